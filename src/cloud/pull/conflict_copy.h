#pragma once
// Conflict copies: when a board changed on this device and in the cloud, the local version is
// kept as a new board (new board and element ids, references between elements carried over,
// sync state reset) listed next to its source, and reported as a "keep_both" conflict.
#include "cloud/sync/sync_result.h"
#include "model/board_data.h"
#include "storage/board_list.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tobrel::cloud::pull {

struct ConflictCopy {
    model::BoardData document; // written as board-{new id}.json by the caller
    model::Board entry;        // equal to document.board
    sync::SyncConflict conflict;
};

// Old element id -> new one.
using ElementIdTable = std::unordered_map<std::string_view, std::string_view>;

// Replaces `id` by its new id; leaves it (with a warning) when the table does not hold it.
void remap_element_id(const ElementIdTable& table, std::string& id);

// "{name} (Conflict Copy)", the name cut at a character boundary so the whole stays within the
// board-name limit.
std::string conflict_copy_name(const std::string& name);

ConflictCopy make_conflict_copy(const model::BoardData& local);

// Appends the copy's entry at the end of the folder of its source (a sort key of its own;
// keyless siblings get keys and placementPending); answers the conflict record.
sync::SyncConflict insert_conflict_copy_entry(storage::BoardList& list, ConflictCopy copy,
                                              const std::optional<std::string>& viewer);

} // namespace tobrel::cloud::pull
