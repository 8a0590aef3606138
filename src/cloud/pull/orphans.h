#pragma once
// Boards the cloud no longer lists: detached boards whose row is back (they sync again), orphans
// (deleted in the cloud, still here), revoked boards (orphans of another account, which this one
// can no longer read: purged from this device), and, when the user switched it on, the automatic
// deletion of orphans that hold no local work. Local work is never deleted: an orphan that may
// hold some is kept, and a revoked board's unsynced edits are kept first as a board of this account.
#include "board_purge/board_purge.h"
#include "cloud/sync/sync_result.h"
#include "core/result.h"
#include "storage/board_list.h"
#include "storage/data_area.h"
#include "sync_state/sync_state.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tobrel::cloud::pull {

using sync::BoardRef;

void prune_cloud_metadata_baselines(storage::BoardList& working);

std::vector<std::string> find_reattached_boards(const std::vector<model::Board>& boards,
                                                const std::vector<std::string>& detached,
                                                const std::set<std::string>& cloud_ids,
                                                const std::optional<std::string>& current_user);
// Under SYNC_STATE_LOCK: removes every occurrence of the ids from cloudDetachedBoardIds and saves
// (also when nothing was removed); answers how many entries went.
Result<std::size_t> clear_cloud_detached_ids(const std::filesystem::path& sync_state_file,
                                             const std::vector<std::string>& ids);

// Empty, with the warning, when the id listing was not proven complete.
std::vector<BoardRef> detect_orphaned_boards(const std::vector<model::Board>& boards,
                                             const std::set<std::string>& cloud_ids, bool complete);

struct RevokedSplit {
    std::vector<BoardRef> revoked, remaining;
};
RevokedSplit split_revoked_boards(const std::vector<model::Board>& boards, std::vector<BoardRef> orphans,
                                  const std::optional<std::string>& current_user);

// Whether a pending operation of the sync state is about this board (by boardId, or by targetId
// naming its id or cloud id).
bool has_pending_operation(const std::vector<sync_state::PendingOperation>& ops, const model::Board& board);

struct OrphanPartition {
    std::vector<BoardRef> deletable, kept;
    // The edit generation of each deletable board when it was judged: an edit after it keeps the board.
    std::map<std::string, std::uint64_t> generations;
};
OrphanPartition partition_orphans_for_auto_delete(const std::vector<model::Board>& boards_now,
                                                  std::vector<BoardRef> orphans,
                                                  const sync_state::SyncState& state);

struct AutoDeleteOutcome {
    std::size_t deleted = 0;
    std::vector<BoardRef> kept_late; // found holding local work at the deletion itself
};
// Under the area's board-list lock: tests each deletable orphan once more against boards.json
// as it is, the board file's synced flag and the edit generation, removes the rest from the
// working list, writes the merged list, then deletes their files.
Result<AutoDeleteOutcome> auto_delete_orphans(const storage::DataArea& area,
                                              const std::filesystem::path& boards_dir,
                                              storage::BoardList& base, storage::BoardList& working,
                                              const OrphanPartition& partition);

std::vector<BoardRef> find_set_aside_board_files(std::vector<BoardRef> orphans,
                                                 const std::vector<std::string>& quarantined_ids,
                                                 const storage::DataArea& area);

// The detached, orphan, revoked and auto-delete steps of the pull, in order. `state` is the sync
// state as read at the start of the pull. Fails only where the pull must end.
Result<void> settle_unlisted_boards(const storage::DataArea& area, storage::BoardList& base,
                                    storage::BoardList& working, const std::set<std::string>& cloud_ids,
                                    bool cloud_ids_complete, const sync_state::SyncState& state,
                                    sync::SyncResult& result);

#ifdef TOBREL_TEST_HOOKS
// Test builds only: runs between the keep tests of the automatic deletion and the deletion.
inline std::function<void()> AUTO_DELETE_PAUSE_FOR_TESTS;
#endif

// A board the cloud no longer has (deleted there while this device kept it, or no longer
// writable by this account) kept as a new board of this account: a new id, no cloud link and not
// synced, in the same place of the list with the same name and elements, so the next sync uploads
// it as new. The old id leaves the list, its file and the sync state's detached and retry records;
// its folder's boards follow it. Answers the new list entry.
Result<model::Board> keep_board_as_new(const storage::DataArea& area, const std::string& board_id);

} // namespace tobrel::cloud::pull
