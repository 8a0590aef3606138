#pragma once
// Moving a board to another parent and storing planned keys: the one routine that changes a
// board's parent and keys consistently in its board file and in boards.json, and the two
// commands built on it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board_order/board_order.h"
#include "core/result.h"
#include "model/board.h"
#include "storage/data_area.h"
#include "json/record.h"

namespace tobrel::storage {

using board_order::KeyAssignment;

// One planned key as the page sends it.
struct SortKeyItem {
    std::string id;
    std::string sort_key;
};
constexpr auto json_record(json::Of<SortKeyItem>) {
    using namespace json::describe;
    return record<SortKeyItem>("struct SortKeyItem", field("id", &SortKeyItem::id, required, needs_value),
                               field("sortKey", &SortKeyItem::sort_key, required, needs_value));
}

inline constexpr std::size_t MAX_PLACEMENT_SIBLINGS = 2000;
inline constexpr int REPARENT_ATTEMPTS = 3;

// The move routine. `assignments` are explicit keys (a placement); without them, a board whose
// parent changes is given a key by minting.
Result<void> reparent_board(const std::string& board_id, const std::optional<std::string>& new_parent,
                            const std::optional<std::vector<KeyAssignment>>& assignments,
                            const std::optional<std::string>& viewer, const DataArea& area);

// Both resolve the current data area once and take the viewer from it (the user it was resolved
// for), so a sign-in between the two cannot pair one user's area with another's ownership rule.
Result<void> set_board_placement(const std::string& board_id, const std::optional<std::string>& parent_id,
                                 const std::string& sort_key,
                                 const std::optional<std::vector<SortKeyItem>>& siblings);
Result<void> update_board_parent(const std::string& board_id, const std::optional<std::string>& parent_id);

// The board's stored key when it is valid; none otherwise (a malformed one is logged).
std::optional<std::string> check_stored_sort_key(const std::string& board_id);

// For tests: called in each attempt after the board file was read and changed in memory and
// before its stamp is taken again, with the file's path.
void set_reparent_probe_hook(std::function<void(const std::filesystem::path&)> hook);

} // namespace tobrel::storage
