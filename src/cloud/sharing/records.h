#pragma once
// The records of sharing: what the edge functions and the share tables answer, read strictly
// (a key given twice, or under both of its spellings, refuses the record; integers take no
// fraction or exponent; nothing but white space may follow the value), and what the page gets.
#include "cloud/client/rows.h"
#include "json/record.h"
#include "json/value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::cloud {

// ---- Edge-function replies. --------------------------------------------------------------------

// A successful reply of `manage-board-shares`.
struct EdgeBoardShareResponse {
    bool success = false;
    std::optional<std::string> message;
    std::optional<json::Value> data; // absent or null: none
};
constexpr auto json_record(json::Of<EdgeBoardShareResponse>) {
    using namespace json::describe;
    using R = EdgeBoardShareResponse;
    return record<R>("struct EdgeBoardShareResponse", field("success", &R::success, required, needs_value),
                     field("message", &R::message, optional, may_leave_off),
                     field("data", &R::data, optional, may_leave_off));
}

// The body of a refused edge-function call.
struct EdgeErrorResponse {
    std::string error;
    std::optional<std::string> code; // read, not used
};
constexpr auto json_record(json::Of<EdgeErrorResponse>) {
    using namespace json::describe;
    using R = EdgeErrorResponse;
    return record<R>("struct EdgeErrorResponse", field("error", &R::error, required, needs_value),
                     field("code", &R::code, optional, may_leave_off));
}

// The `error` text of a refused call's body when it reads as EdgeErrorResponse, else `fallback`.
std::string edge_error_message(std::string_view body, std::string_view fallback);

// ---- Per-user shares. --------------------------------------------------------------------------

struct BoardShare {
    std::string id;
    std::string board_id;
    std::string shared_with_id;
    std::string shared_with_email;
    std::optional<std::string> shared_with_name;
    std::string access_level = "view";
    std::string created_at;
    bool operator==(const BoardShare&) const = default;
};
// The page's form (camelCase, every member present); the backend's is read by parse_board_share.
constexpr auto json_record(json::Of<BoardShare>) {
    using namespace json::describe;
    using S = BoardShare;
    return record<S>("struct BoardShare", field("id", &S::id, required, needs_value),
                     field("boardId", &S::board_id, required, needs_value),
                     field("sharedWithId", &S::shared_with_id, required, needs_value),
                     field("sharedWithEmail", &S::shared_with_email, required, needs_value),
                     field("sharedWithName", &S::shared_with_name, optional_written_null, needs_value),
                     field("accessLevel", &S::access_level, required, needs_value),
                     field("createdAt", &S::created_at, required, needs_value));
}

// One share from the backend's snake_case object. Never fails: each key that is not a text (or
// a value that is not an object) gives that field's default.
BoardShare parse_board_share(const json::Value& value);

struct CreateBoardShareRequest {
    std::string board_id;
    std::string email;
    std::optional<std::string> access_level;
};
constexpr auto json_record(json::Of<CreateBoardShareRequest>) {
    using namespace json::describe;
    using R = CreateBoardShareRequest;
    return record<R>("struct CreateBoardShareRequest", field("boardId", &R::board_id, required, needs_value),
                     field("email", &R::email, required, needs_value),
                     field("accessLevel", &R::access_level, optional, may_leave_off));
}

// ---- Share links. ------------------------------------------------------------------------------

struct CreateShareLinkRequest {
    std::string board_id;
    std::optional<std::string> access_level;
    std::optional<std::int64_t> expires_in_seconds;
    std::optional<std::string> password;
    std::optional<std::int64_t> max_uses;
};
constexpr auto json_record(json::Of<CreateShareLinkRequest>) {
    using namespace json::describe;
    using R = CreateShareLinkRequest;
    return record<R>("struct CreateShareLinkRequest", field("boardId", &R::board_id, required, needs_value),
                     field("accessLevel", &R::access_level, optional, may_leave_off),
                     field("expiresInSeconds", &R::expires_in_seconds, optional, may_leave_off),
                     field("password", &R::password, optional, may_leave_off),
                     field("maxUses", &R::max_uses, optional, may_leave_off));
}

struct CreateShareLinkResponse {
    std::string id;
    std::string token;
    std::string url;
    std::string access_level;
    std::string expires_at;
    std::optional<std::int64_t> max_uses;
    std::string created_at;
    bool operator==(const CreateShareLinkResponse&) const = default;
};
constexpr auto json_record(json::Of<CreateShareLinkResponse>) {
    using namespace json::describe;
    using R = CreateShareLinkResponse;
    return record<R>("struct CreateShareLinkResponse", field("id", &R::id, required, needs_value),
                     field("token", &R::token, required, needs_value),
                     field("url", &R::url, required, needs_value),
                     field("accessLevel", &R::access_level, required, needs_value).also("access_level"),
                     field("expiresAt", &R::expires_at, required, needs_value).also("expires_at"),
                     field("maxUses", &R::max_uses, optional_written_null, needs_value).also("max_uses"),
                     field("createdAt", &R::created_at, required, needs_value).also("created_at"));
}

// One row of `share_links` as the listing reads it. The password hash is never asked for: the
// page learns only whether the link has a password.
struct ShareLinkDetails {
    std::string id;
    std::string board_id;
    std::string token;
    std::string access_level;
    std::string expires_at;
    bool has_password = false;
    std::optional<std::int64_t> max_uses;
    std::int64_t use_count = 0;
    std::string created_by;
    std::string created_at;
    bool operator==(const ShareLinkDetails&) const = default;
};
constexpr auto json_record(json::Of<ShareLinkDetails>) {
    using namespace json::describe;
    using L = ShareLinkDetails;
    return record<L>("struct ShareLinkDetails", field("id", &L::id, required, needs_value),
                     field("boardId", &L::board_id, required, needs_value).also("board_id"),
                     field("token", &L::token, required, needs_value),
                     field("accessLevel", &L::access_level, required, needs_value).also("access_level"),
                     field("expiresAt", &L::expires_at, required, needs_value).also("expires_at"),
                     field("hasPassword", &L::has_password, required, needs_value).also("has_password"),
                     field("maxUses", &L::max_uses, optional_written_null, needs_value).also("max_uses"),
                     field("useCount", &L::use_count, required, needs_value).also("use_count"),
                     field("createdBy", &L::created_by, required, needs_value).also("created_by"),
                     field("createdAt", &L::created_at, required, needs_value).also("created_at"));
}

// The same row from a backend whose table lacks `has_password`: only whether the hash is set is
// kept; the hash itself is dropped as soon as the row is read.
struct ShareLinkHashRow {
    std::string id;
    std::string board_id;
    std::string token;
    std::string access_level;
    std::string expires_at;
    std::optional<std::string> password_hash;
    std::optional<std::int64_t> max_uses;
    std::int64_t use_count = 0;
    std::string created_by;
    std::string created_at;
};
constexpr auto json_record(json::Of<ShareLinkHashRow>) {
    using namespace json::describe;
    using L = ShareLinkHashRow;
    return record<L>("struct ShareLinkDetails", field("id", &L::id, required, needs_value),
                     field("boardId", &L::board_id, required, needs_value).also("board_id"),
                     field("token", &L::token, required, needs_value),
                     field("accessLevel", &L::access_level, required, needs_value).also("access_level"),
                     field("expiresAt", &L::expires_at, required, needs_value).also("expires_at"),
                     field("passwordHash", &L::password_hash, optional, needs_value).also("password_hash"),
                     field("maxUses", &L::max_uses, optional, needs_value).also("max_uses"),
                     field("useCount", &L::use_count, required, needs_value).also("use_count"),
                     field("createdBy", &L::created_by, required, needs_value).also("created_by"),
                     field("createdAt", &L::created_at, required, needs_value).also("created_at"));
}
// A listing body of such rows, as the page's records.
Result<std::vector<ShareLinkDetails>> read_share_link_rows_with_hash(std::string_view body);

// The columns the listing names (`select=*` would hand the password hash to the client).
inline constexpr std::string_view SHARE_LINK_COLUMNS =
    "id,board_id,token,access_level,expires_at,has_password,max_uses,use_count,created_by,created_at";
inline constexpr std::string_view SHARE_LINK_COLUMNS_WITH_HASH =
    "id,board_id,token,access_level,expires_at,password_hash,max_uses,use_count,created_by,created_at";

// ---- Boards shared with the user. --------------------------------------------------------------

struct OwnerProfileJoin {
    std::optional<std::string> display_name;
    std::optional<std::string> email;
};
constexpr auto json_record(json::Of<OwnerProfileJoin>) {
    using namespace json::describe;
    using P = OwnerProfileJoin;
    return record<P>("struct OwnerProfileJoin",
                     field("display_name", &P::display_name, optional, may_leave_off),
                     field("email", &P::email, optional, may_leave_off));
}

struct BoardJoin {
    std::string name;
    std::string user_id;
    std::optional<OwnerProfileJoin> user_profiles;
};
constexpr auto json_record(json::Of<BoardJoin>) {
    using namespace json::describe;
    using B = BoardJoin;
    return record<B>("struct BoardJoin", field("name", &B::name, required, needs_value),
                     field("user_id", &B::user_id, required, needs_value),
                     field("user_profiles", &B::user_profiles, optional, may_leave_off));
}

struct SharedWithMeRow {
    std::string id;
    std::string board_id;
    std::string access_level;
    std::string created_at;
    std::optional<BoardJoin> boards;
};
constexpr auto json_record(json::Of<SharedWithMeRow>) {
    using namespace json::describe;
    using R = SharedWithMeRow;
    return record<R>("struct SharedWithMeRow", field("id", &R::id, required, needs_value),
                     field("board_id", &R::board_id, required, needs_value),
                     field("access_level", &R::access_level, required, needs_value),
                     field("created_at", &R::created_at, required, needs_value),
                     field("boards", &R::boards, optional, may_leave_off));
}

struct SharedWithMeBoard {
    std::string board_id;
    std::string board_name;
    std::optional<std::string> owner_name;
    std::string owner_email;
    std::string access_level;
    std::string shared_at;
    bool operator==(const SharedWithMeBoard&) const = default;
};
constexpr auto json_record(json::Of<SharedWithMeBoard>) {
    using namespace json::describe;
    using S = SharedWithMeBoard;
    return record<S>("struct SharedWithMeBoard", field("boardId", &S::board_id, required, needs_value),
                     field("boardName", &S::board_name, required, needs_value),
                     field("ownerName", &S::owner_name, optional_written_null, needs_value),
                     field("ownerEmail", &S::owner_email, required, needs_value),
                     field("accessLevel", &S::access_level, required, needs_value),
                     field("sharedAt", &S::shared_at, required, needs_value));
}

// The page's items, in row order; a row without a board is left out.
std::vector<SharedWithMeBoard> shared_with_me_items(std::vector<SharedWithMeRow> rows);

// ---- The people of a board, as live collaboration shows them. ----------------------------------

// A row of `board_collaborators`: the board's owner, the people it is shared with and the active
// members of the teams that hold it, with their profiles' names.
struct BoardCollaboratorRow {
    std::string user_id;
    std::optional<std::string> display_name;
};
constexpr auto json_record(json::Of<BoardCollaboratorRow>) {
    using namespace json::describe;
    using R = BoardCollaboratorRow;
    return record<R>("struct BoardCollaboratorRow", field("user_id", &R::user_id, required, needs_value),
                     field("display_name", &R::display_name, optional, may_leave_off));
}

struct BoardCollaborator {
    std::string user_id;
    std::optional<std::string> display_name;
    bool operator==(const BoardCollaborator&) const = default;
};
constexpr auto json_record(json::Of<BoardCollaborator>) {
    using namespace json::describe;
    using C = BoardCollaborator;
    return record<C>("struct BoardCollaborator", field("userId", &C::user_id, required, needs_value),
                     field("displayName", &C::display_name, optional_written_null, needs_value));
}

// ---- A shared board as the cloud holds it. -----------------------------------------------------

struct SharedBoardContent {
    CloudBoard board;
    std::vector<CloudElement> elements;
};
constexpr auto json_record(json::Of<SharedBoardContent>) {
    using namespace json::describe;
    using C = SharedBoardContent;
    return record<C>("struct SharedBoardContent", field("board", &C::board, required, needs_value),
                     field("elements", &C::elements, required, needs_value));
}

} // namespace tobrel::cloud
