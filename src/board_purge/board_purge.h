#pragma once
// Removing boards from a data area: their board files, the images no remaining board uses, their
// queued cloud operations and their pending sync operations, and the store's memory of them.
// The board list itself is the caller's: it drops the entries first, so a purge cut off half-way
// leaves no entry pointing at a deleted file.
//
// Also the generic JSON reader and writer for the files the data-management code handles as
// whole documents (board lists and sync state, whose unknown members must survive a rewrite).
#include "core/result.h"
#include "images/cleanup.h"
#include "json/value.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tobrel::board_purge {

// The file through the capped reader (labelled with its last path component), parsed whole:
// the reader's text, or "Failed to parse {label}: {parser text}".
Result<json::Value> read_json_file(const std::filesystem::path& path);
// Two-space indentation, members in key byte order, no final line break; a non-finite number
// is written as null (a parsed document never holds one), so this cannot fail.
std::string to_pretty_json(const json::Value& document);

// Adds the image references of the boards' files (boards_folder/board-{id}.json) to refs.
// Answers false when any id is unsafe or any file could not be read or understood (each logged);
// the references of the others are kept either way.
bool scan_board_image_refs(const std::filesystem::path& boards_folder, const std::vector<std::string>& ids,
                           images::ImageRefs& refs);

using IdSet = std::unordered_set<std::string>;
// Whether a pending operation of sync-state.json concerns one of the boards: by its "boardId",
// or as a "board" target by its "targetId".
bool pending_op_targets_boards(const IdSet& ids, const json::Value& operation);

struct PurgeReport {
    std::vector<std::pair<std::string, std::string>> purged; // (id, name); filled by the caller
    std::uint64_t images_deleted = 0;
    std::uint64_t unsafe_ids_skipped = 0;
    std::uint64_t queued_ops_dropped = 0;
    std::uint64_t pending_ops_dropped = 0;
    bool sweep_failed = false;
    bool operator==(const PurgeReport&) const = default;
};

// Drops the queued operations of `board_ids` from the area's offline_queue.json (by "boardId",
// under OFFLINE_QUEUE_LOCK) and then the pending operations of `board_ids` and `extra_ids` from
// its sync-state.json (under SYNC_STATE_LOCK); never both locks at once. Files with nothing to
// drop are not rewritten; a failed sweep is logged and sets sweep_failed.
PurgeReport drop_board_operations(const std::filesystem::path& area_root, const IdSet& board_ids,
                                  const IdSet& extra_ids);

// Purges `purge_ids` from the data area at `area_root`; `surviving_ids` are the boards that stay
// listed there (their images are kept), `extra_ids` (cloud ids) are matched against pending
// operations only. Fails only when a board file cannot be resolved or deleted.
Result<PurgeReport> purge_boards(const std::filesystem::path& area_root,
                                 const std::vector<std::string>& purge_ids,
                                 const std::vector<std::string>& surviving_ids,
                                 const std::vector<std::string>& extra_ids);

} // namespace tobrel::board_purge
