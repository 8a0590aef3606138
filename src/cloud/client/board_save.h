#pragma once
// Saving one board to the backend: the whole-board save procedures (an existing board under its
// expected version, a new board created), the delta save of changed elements, the three-request
// upload for databases without the create procedure, the board-row requests around a save (the
// version, the viewport and sort key, the metadata probe), and the reading of refused saves.
#include "cloud/client/config.h"
#include "cloud/client/errors.h"
#include "cloud/client/rows.h"
#include "json/value.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tobrel::cloud {

// One board prepared for a save: the board's own fields, the viewport, the caller's user id and
// sort key, and one cloud element row per element in document order.
struct BoardUploadPayload {
    // Filing and order are the owner's: for a board of another account the save sends neither
    // the folder nor the sort key.
    bool owned = true;
    std::optional<double> zoom;
    std::optional<double> pan_x;
    std::optional<double> pan_y;
    std::string id;
    std::string name;
    std::string updated_at;
    std::optional<std::string> cloud_id;
    std::optional<std::string> user_id;
    std::optional<std::string> parent_id;
    std::optional<std::string> sort_key;
    std::int32_t sync_version = 1;
    bool synced = false;
    std::optional<bool> is_template;
    std::vector<CloudElement> elements;
    // Live cloud rows this device does not show: a whole save of an existing board removes only
    // the live rows that are neither sent nor named here.
    std::vector<std::string> kept_cloud_ids;
};

// The answer of a successful save: the board's row id in the cloud and its version after it.
struct SavedBoardVersion {
    std::string cloud_id;
    std::int32_t sync_version = 0;
    bool operator==(const SavedBoardVersion&) const = default;
};

// Set once the database answers that the create procedure is not deployed; creates then use the
// three-request upload for the rest of the run.
inline std::atomic<bool> UPSERT_BOARD_ATOMIC_MISSING{false};

inline constexpr const char* TEMPLATE_COLUMN_MISSING_MESSAGE =
    "This account's database is missing the boards.is_template column, so templates cannot be synced. Apply "
    "migration 20260929120000_boards_is_template.sql, then sign in again.";

// A signed 32-bit integer out of a JSON value: an integer number in range, or a text that is, once
// trimmed of white space, an optional sign and decimal digits in range. Nothing otherwise.
std::optional<std::int32_t> fits_i32(const json::Value& value);

// The new version in the body of a save's reply: the value itself, the first entry of an array,
// and of an object its member `sync_version` first, then the first member (by name) that counts.
// Nothing for a body that is not JSON or holds no such value.
std::optional<std::int32_t> sync_version_in_reply(std::string_view body);
// The "id" member (a valid board id) of a create reply's object, or of its first row.
std::optional<std::string> cloud_id_in_reply(std::string_view body);

// (expected, actual) from "expected=4, actual=6"; nothing unless both are read.
std::optional<std::pair<std::int64_t, std::int64_t>> parse_version_conflict_details(std::string_view details);

// The three save-specific refusals in the body of a refused save (version conflict, board missing
// or not writable, parent refused); nothing for any other body.
std::optional<CloudError> classify_sync_error_body(std::string_view body);

// The checks a time stamp passes before it enters a restore query; the first failure's text.
std::optional<std::string> validate_timestamp(std::string_view stamp);

// The element rows as the save procedures take them (id, element type, box, z-order, lock, data).
json::Array element_rows_payload(const std::vector<CloudElement>& rows);
// The rows of the legacy insert: also the board id given here, the user id and a null deletion mark.
json::Array legacy_element_rows_payload(const std::vector<CloudElement>& rows, std::string_view board_id);

// The board's `sync_version` in the cloud.
CloudResult<std::int32_t> fetch_board_sync_version(const CloudConfig& config, std::string_view access_token,
                                                   std::string_view board_id);
// Writes the payload's viewport and well-formed sort key into the board row (nothing to write: no
// request).
CloudResult<void> patch_board_viewport(const CloudConfig& config, std::string_view access_token,
                                       std::string_view board_id, const BoardUploadPayload& payload);

// The live board row of that id with its name, version, update time and parent; none when the
// cloud has no live row of that id.
CloudResult<std::optional<CloudBoard>>
fetch_board_metadata(const CloudConfig& config, std::string_view access_token, std::string_view board_id);

// A whole-board save: an existing board (a cloud id) under its expected version, else a create.
// An existing board with kept cloud rows is saved as a delta of every element that removes only
// the live rows neither sent nor kept (their ids read first), never by a replace of the set.
// A failure whose `save_applied` is set was saved in the cloud although its new version could not
// be learnt; the caller must not send it again as if it had not been.
CloudResult<SavedBoardVersion> upload_board_data(const CloudConfig& config, std::string_view access_token,
                                                 const BoardUploadPayload& payload);
// The three-request upload for databases without the create procedure.
CloudResult<SavedBoardVersion> upload_board_data_legacy(const CloudConfig& config,
                                                        std::string_view access_token,
                                                        const BoardUploadPayload& payload);
// The delta save: `payload` holds only the changed rows; `removed_ids` the removed elements.
CloudResult<SavedBoardVersion> upload_board_delta(const CloudConfig& config, std::string_view access_token,
                                                  const BoardUploadPayload& payload,
                                                  const std::vector<std::string>& removed_ids);

} // namespace tobrel::cloud
