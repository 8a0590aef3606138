#pragma once
// The one error type of every cloud operation: a kind the callers react to, the HTTP status where
// there is one, and a message. Its text form (`to_string`) is what logs and the page see; it
// becomes plain text only at the command boundary.
#include "core/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tobrel::cloud {

// The numbering is fixed: callers derive sync error codes from it.
enum class CloudErrorKind : std::uint8_t {
    PermissionDenied = 0,
    Network = 1,
    NotFound = 2,
    Conflict = 3,
    SyncVersionConflict = 4,
    BoardNotFoundOrAccessDenied = 5,
    ParentRefused = 6,
    PayloadTooLarge = 7,
    RateLimited = 8,
    Server = 9,
    Client = 10,
    Unknown = 11,
    // A sentence for the user, told as it is: a refusal before or beside the backend's answer
    // (a bad argument, a missing sign-in, a local file that cannot be read).
    Told = 12,
};

// Why the server refused a board's parent.
enum class ParentCode : std::uint8_t { BoardParentCycle, InvalidParentBoard };
std::string_view parent_code_text(ParentCode code); // "board_parent_cycle", "invalid_parent_board"

struct CloudError {
    CloudErrorKind kind = CloudErrorKind::Unknown;
    std::uint16_t status = 0;                                // the status kinds only
    std::string message;                                     // every kind but SyncVersionConflict
    std::int64_t expected = 0;                               // SyncVersionConflict only
    std::int64_t actual = 0;                                 // SyncVersionConflict only
    ParentCode parent_code = ParentCode::InvalidParentBoard; // ParentRefused only
    // A save that the cloud applied although its outcome could not be learnt (its new version):
    // sending it again as unsaved would meet the caller's own save as a conflict.
    bool save_applied = false;
    // Told only: a code the page reacts to ("REAUTH_REQUIRED"), put before the message.
    std::string code = {};

    static CloudError network(std::string message);
    static CloudError unknown(std::string message);
    static CloudError told(std::string message, std::string code = {});
    static CloudError board_not_found(std::string message);
    static CloudError sync_version_conflict(std::int64_t expected, std::int64_t actual);
    static CloudError parent_refused(ParentCode code, std::string message);
    // One of the kinds that carry a status.
    static CloudError with_status(CloudErrorKind kind, std::uint16_t status, std::string message);

    bool has_status() const;
    std::string to_string() const; // "Not found (HTTP 404): ..." and the like
};

template <typename T> using CloudResult = Result<T, CloudError>;
using tobrel::fail;
inline Err<CloudError> fail(CloudError e) {
    return Err<CloudError>{std::move(e)};
}

// The error of a response whose status lies outside 200 to 299, from the status and its body
// text (kept whole; the callers bound what they read).
CloudError classify_http_error(std::uint16_t status, std::string body);

} // namespace tobrel::cloud

namespace tobrel::cloud {
// "401 Unauthorized": the status number and its standard reason phrase (the number alone when
// the status has none).
std::string status_with_reason(std::uint16_t status);
} // namespace tobrel::cloud
