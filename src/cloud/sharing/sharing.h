#pragma once
// Sharing a cloud board: with named people (the `manage-board-shares` function), by link (the
// `create-share-link` function and the `share_links` table), the boards others share with the
// user and the opening of one of them, and the base address share links are built on.
//
// Each command checks its arguments first, then takes the access token, then the configuration,
// sends one request and never retries. Nothing is kept or written locally. Passwords, link
// tokens, e-mail addresses and request bodies never reach the log; a refused reply's body is
// logged at debug level only, redacted and cut.
#include "cloud/client/config.h"
#include "cloud/client/errors.h"
#include "cloud/sharing/records.h"
#include "cloud/sharing/replies.h"
#include "cloud/token_refresh/token_refresh.h"
#include "core/events.h"
#include "core/result.h"
#include "json/value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::cloud {

inline constexpr std::string_view SHARING_LOG_TARGET = "app_lib::cloud::sharing";
inline constexpr const char* SHARE_LINK_NOT_FOUND_MESSAGE = "Share link not found or already deleted";
inline constexpr const char* SHARED_BOARD_GONE_MESSAGE = "Board not found or access revoked";
inline constexpr std::int64_t DEFAULT_SHARE_LINK_SECONDS = 604800;

// One POST of `body` (members in key order) to the `manage-board-shares` function.
// One signed-in POST of `body` to the edge function `function`; the reply as it came.
CloudResult<EdgeReply> send_edge(EventSink& events, std::string_view function, const json::Value& body);
CloudResult<EdgeReply> send_board_share_request(EventSink& events, const json::Value& body);

// A successful reply read as the function's envelope; one whose `success` is false fails with
// its `message`, or `refused` when it has none.
CloudResult<EdgeBoardShareResponse> read_board_share_envelope(const EdgeReply& reply,
                                                              std::string_view refused);

CloudResult<std::vector<BoardShare>> list_board_shares(EventSink& events, std::string_view board_id);
CloudResult<BoardShare> create_board_share(EventSink& events, const CreateBoardShareRequest& request);
CloudResult<void> update_board_share(EventSink& events, std::string_view share_id,
                                     std::string_view access_level);
CloudResult<void> delete_board_share(EventSink& events, std::string_view share_id);

// The body `create_share_link` sends, defaults filled in.
json::Value share_link_request_body(const CreateShareLinkRequest& request);
CloudResult<CreateShareLinkResponse> create_share_link(EventSink& events,
                                                       const CreateShareLinkRequest& request);
CloudResult<std::vector<ShareLinkDetails>> list_share_links(EventSink& events, std::string_view board_id);
CloudResult<void> delete_share_link(EventSink& events, std::string_view link_id);

// The signed-in user's list: only shares made to them, newest first.
CloudResult<std::vector<SharedWithMeBoard>> get_shared_with_me_boards(EventSink& events);
CloudResult<SharedBoardContent> load_shared_board(EventSink& events, std::string_view board_id);

// The request steps of three commands on their own, from a token and a configuration (the ids
// already checked, the user id valid).
CloudResult<std::vector<ShareLinkDetails>> fetch_share_links(const AuthorizedConfig& auth,
                                                             std::string_view board_id);
CloudResult<std::vector<SharedWithMeBoard>> fetch_shared_with_me(const AuthorizedConfig& auth,
                                                                 std::string_view user_id);
CloudResult<SharedBoardContent> fetch_shared_board(const AuthorizedConfig& auth, std::string_view board_id);

// Who may be shown as present on a board, with their profiles' names (the presence service takes
// the names and ids a window announces on trust); empty for a board the user may not read.
CloudResult<std::vector<BoardCollaborator>> list_board_collaborators(EventSink& events,
                                                                     std::string_view board_id);

// The base address, handed out only while the backend is configured.
CloudResult<std::string> get_share_base_url();

} // namespace tobrel::cloud
