#pragma once
// Teams in the cloud: the team with its members, the boards it shares and which team the
// signed-in user belongs to. Every right is the server's: the commands check only the form of
// their arguments, send one request and hand the server's refusal to the page unchanged.
#include "cloud/client/errors.h"
#include "core/events.h"
#include "core/result.h"
#include "json/record.h"
#include "json/value.h"

#include <optional>
#include <string>
#include <string_view>

namespace tobrel::cloud {

inline constexpr std::string_view TEAM_LOG_TARGET = "app_lib::cloud::team";
inline constexpr std::size_t MAX_TEAM_NAME_CHARS = 100;
inline constexpr const char* INVALID_ID_PAIR_MESSAGE = "Invalid ID format";
inline constexpr const char* INVALID_TEAM_ID_MESSAGE = "Invalid team ID format";
inline constexpr const char* TEAM_NAME_MESSAGE = "Team name must be between 1 and 100 characters";
inline constexpr const char* TEAM_LOOKUP_FAILED_MESSAGE = "Could not look up your team";

// A successful reply of `manage-team` or `manage-team-boards`.
struct EdgeResponse {
    bool success = false;
    std::optional<std::string> message;
    json::Value data; // null accepted, but the key must be there
};
constexpr auto json_record(json::Of<EdgeResponse>) {
    using namespace json::describe;
    using R = EdgeResponse;
    return record<R>("struct EdgeResponse", field("success", &R::success, required, needs_value),
                     field("message", &R::message, optional, may_leave_off),
                     field("data", &R::data, required, needs_value));
}

// One row of the membership lookup.
struct TeamMemberRow {
    std::string team_id;
};
constexpr auto json_record(json::Of<TeamMemberRow>) {
    using namespace json::describe;
    return record<TeamMemberRow>("struct TeamMemberRow",
                                 field("team_id", &TeamMemberRow::team_id, required, needs_value));
}

// At most 100 bytes and the identifier pattern, for both ids ("Invalid ID format") or the one
// team id ("Invalid team ID format"). Unlike validate_id no letter or digit is required.
Result<void> validate_id_pair(std::string_view first, std::string_view second);
Result<void> validate_team_id(std::string_view team_id);

// The team name as sent: trimmed of white space, 1 to 100 characters (code points).
Result<std::string> checked_team_name(std::string_view typed);

// POSTs `body` to the function and answers {"data": the reply's data, "success": true}. A
// refused call fails with the body's `error` text, else "Failed to call {function}"; a 2xx reply
// whose `success` is false fails with its `message` (else the same fallback), as it did nothing.
CloudResult<json::Value> call_team_edge_function(EventSink& events, std::string_view function,
                                                 const json::Value& body);

CloudResult<json::Value> list_team_boards(EventSink& events, std::string_view team_id);
CloudResult<json::Value> create_team_board(EventSink& events, std::string_view team_id,
                                           std::string_view board_id);
CloudResult<json::Value> soft_delete_team_board(EventSink& events, std::string_view team_id,
                                                std::string_view board_id);
CloudResult<json::Value> restore_team_board(EventSink& events, std::string_view team_id,
                                            std::string_view board_id);
CloudResult<json::Value> hard_delete_team_board(EventSink& events, std::string_view team_id,
                                                std::string_view board_id);

CloudResult<json::Value> get_team(EventSink& events, std::string_view team_id);
CloudResult<json::Value> update_team_name(EventSink& events, std::string_view team_id, std::string_view name);
CloudResult<json::Value> invite_team_member(EventSink& events, std::string_view team_id,
                                            std::string_view email);
CloudResult<json::Value> remove_team_member(EventSink& events, std::string_view team_id,
                                            std::string_view user_id);
CloudResult<json::Value> promote_team_member(EventSink& events, std::string_view team_id,
                                             std::string_view user_id);
CloudResult<json::Value> demote_team_member(EventSink& events, std::string_view team_id,
                                            std::string_view user_id);

// The signed-in user's active team (the earliest joined), or nothing when there is none. A
// refused lookup (an expired token, a server fault) fails: it says nothing about membership.
CloudResult<std::optional<std::string>> get_user_team_id(EventSink& events);

} // namespace tobrel::cloud
