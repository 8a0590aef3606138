#pragma once
// The board record, shared by the board file, the board list, command replies and arguments.
#include "core/result.h"
#include "model/settings.h"
#include "json/record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tobrel::model {

struct Board {
    std::string id;
    std::string name;
    std::string created_at; // texts as given; never parsed
    std::string updated_at;
    std::optional<BoardSettings> settings;
    std::optional<std::string> parent_id; // absent at the top level of the board tree
    std::optional<bool> is_collapsed;
    std::int32_t sync_version = 1;
    bool synced = false;
    std::optional<std::string> cloud_id;
    std::optional<std::string> user_id;
    std::optional<bool> is_template;
    std::optional<std::string> sort_key;
    std::optional<bool> placement_pending;
    bool operator==(const Board&) const = default;
};

// The order of the fields is the written key order and the order of the array form.
// clang-format off
constexpr auto json_record(json::Of<Board>) {
    using namespace json::describe;
    return record<Board>("struct Board",
        //    key                 member                     rule                array form
        field("id",               &Board::id,                required,           needs_value),
        field("name",             &Board::name,              required,           needs_value),
        field("createdAt",        &Board::created_at,        required,           needs_value),
        field("updatedAt",        &Board::updated_at,        required,           needs_value),
        field("settings",         &Board::settings,          optional,           needs_value),
        field("parentId",         &Board::parent_id,         optional,           needs_value),
        field("isCollapsed",      &Board::is_collapsed,      optional,           needs_value),
        field("syncVersion",      &Board::sync_version,      required_or(1),     may_leave_off),
        field("synced",           &Board::synced,            required_or(false), may_leave_off),
        field("cloudId",          &Board::cloud_id,          optional,           needs_value),
        field("userId",           &Board::user_id,           optional,           needs_value),
        field("isTemplate",       &Board::is_template,       optional,           may_leave_off),
        field("sortKey",          &Board::sort_key,          optional,           may_leave_off),
        field("placementPending", &Board::placement_pending, optional,           may_leave_off));
}
// clang-format on

enum class BoardField {
    Id,
    Name,
    CreatedAt,
    UpdatedAt,
    Settings,
    ParentId,
    IsCollapsed,
    SyncVersion,
    Synced,
    CloudId,
    UserId,
    IsTemplate,
    SortKey,
    PlacementPending,
};
std::optional<BoardField> board_field_from_name(std::string_view key);

// Appends the compact object. Never fails: a board holds no floats.
void serialize_board(const Board& board, std::string& out);
// The same members as a generic object (held in key order).
json::Value board_to_value(const Board& board);

// Reads a board at the reader's position (board files, board-list entries).
bool deserialize_board(json::TextReader& in, Board& out);
// From a parsed value: a board file read through a generic value, a merged board.
Result<Board> board_from_value(const json::Value& v);
// From a command argument.
Result<Board> deserialize_patch_board(const json::Value& v);

inline Board clone_board(const Board& board) {
    return board;
}

} // namespace tobrel::model
