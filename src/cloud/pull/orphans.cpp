/*
 * Settles the boards that the local list still links to the cloud although the cloud no longer
 * lists them. settle_unlisted_boards drives the pull's part: it clears outdated detached marks,
 * finds orphans by comparing cloud ids, splits off those of another account for purging, and
 * passes the rest to the optional automatic deletion or just reports them. The steps share the
 * base and working lists, so a step sees the removals made before it, and the list on disk is
 * shortened before files are deleted. keep_board_as_new stands apart and turns one linked board
 * into a fresh, unlinked one.
 */
#include "cloud/pull/orphans.h"

#include "cloud/offline_queue/offline_queue.h"
#include "cloud/pull/board_list_commit.h"
#include "cloud/pull/conflict_copy.h"
#include "cloud/sync/sync_guard.h"
#include "core/log.h"
#include "core/time_text.h"
#include "core/uuid.h"
#include "security/validate.h"
#include "storage/board_files.h"
#include "storage/board_store.h"
#include "storage/reparent.h"
#include "storage/store.h"

#include <algorithm>
#include <unordered_set>

namespace tobrel::cloud::pull {

namespace fs = std::filesystem;
using sync::SYNC_LOG_TARGET;

namespace {

// An empty id counts as no id, so callers that compare owners need only one test and an empty
// account id cannot match a board whose user_id is also empty.
std::optional<std::string> non_empty(const std::optional<std::string>& s) {
    return s && !s->empty() ? s : std::nullopt;
}

std::string joined(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids)
        out += (out.empty() ? "" : ", ") + id;
    return out;
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

// Drops the baselines of boards that have left the list. The set holds views into the ids of
// working.boards, so that vector must not change while the set is in use; only the baselines are
// altered here.
void prune_cloud_metadata_baselines(storage::BoardList& working) {
    std::unordered_set<std::string_view> listed;
    listed.reserve(working.boards.size());
    for (const auto& b : working.boards)
        listed.insert(b.id);
    std::erase_if(working.cloud_metadata_baselines,
                  [&](const auto& entry) { return !listed.contains(entry.first); });
}

// Answers the detached ids whose mark no longer serves: the board is gone from the list, has no
// cloud id, or is listed by the cloud again. With A missing locally, B linked to a listed cloud id
// and C linked to an unlisted one, A and B are answered and C stays detached. No proof that the
// cloud set is complete is needed, because finding an id in it is proof enough.
std::vector<std::string> find_reattached_boards(const std::vector<model::Board>& boards,
                                                const std::vector<std::string>& detached,
                                                const std::set<std::string>& cloud_ids,
                                                const std::optional<std::string>& current_user) {
    const auto user = non_empty(current_user);
    std::vector<std::string> out;
    for (const auto& id : detached) {
        const model::Board* b = storage::find_board(boards, id);
        // A listed row counts only for a known account, and only if the board is that account's or
        // has no recorded owner. While no account is known, a linked board stays detached.
        const bool back = b && b->cloud_id && !cloud_ids.empty() && cloud_ids.contains(*b->cloud_id) &&
                          user && (!b->user_id || *b->user_id == *user);
        if (!b || !b->cloud_id || back)
            out.push_back(id);
    }
    return out;
}

Result<std::size_t> clear_cloud_detached_ids(const fs::path& sync_state_file,
                                             const std::vector<std::string>& ids) {
    // The lock spans load, change and save, so a change made by another holder of it cannot fall
    // between the read and the write and be overwritten.
    std::lock_guard lock(sync_state::SYNC_STATE_LOCK);
    auto state = sync_state::load_sync_state(sync_state_file);
    if (!state)
        return fail(state.error());
    const std::size_t removed =
        std::erase_if(state->cloudDetachedBoardIds, [&](const std::string& id) { return contains(ids, id); });
    if (auto s = sync_state::save_sync_state(sync_state_file, *state); !s)
        return fail(s.error());
    return removed;
}

std::vector<BoardRef> detect_orphaned_boards(const std::vector<model::Board>& boards,
                                             const std::set<std::string>& cloud_ids, bool complete) {
    // Being an orphan is judged by absence from the set, so a truncated listing would prove
    // nothing. The empty answer therefore also means "not checked"; settle_unlisted_boards records
    // the difference in orphanCheckSkipped.
    if (!complete) {
        log::warn(SYNC_LOG_TARGET,
                  "Skipping orphaned-board handling this cycle: the cloud board id set could not be "
                  "proven complete (no exact count), and treating a possibly-truncated set as the "
                  "whole cloud would report live boards as deleted");
        return {};
    }
    std::vector<BoardRef> out;
    // A board without a cloud id is not tied to a cloud row and so cannot be an orphan. With an
    // empty set each linked board becomes one; settle_unlisted_boards has to decide whether such
    // an empty answer can be believed.
    for (const auto& b : boards)
        if (b.cloud_id && !(!cloud_ids.empty() && cloud_ids.contains(*b.cloud_id)))
            out.push_back({b.id, b.name, *b.cloud_id, std::nullopt});
    return out;
}

// Sorts orphans by the owner recorded in the local list, keeping their order within each half.
// Without a current user ownership cannot be judged, so all go to remaining and none is purged.
RevokedSplit split_revoked_boards(const std::vector<model::Board>& boards, std::vector<BoardRef> orphans,
                                  const std::optional<std::string>& current_user) {
    RevokedSplit split;
    const auto user = non_empty(current_user);
    if (!user) {
        split.remaining = std::move(orphans);
        return split;
    }
    // Only a recorded owner that differs from the user makes a board revoked. For user u1, a board
    // of u2 is revoked, while one of u1 or one without a user_id remains an ordinary orphan.
    std::set<std::string> others;
    for (const auto& b : boards)
        if (b.user_id && *b.user_id != *user)
            others.insert(b.id);
    for (auto& o : orphans)
        (others.contains(o.boardId) ? split.revoked : split.remaining).push_back(std::move(o));
    return split;
}

bool has_pending_operation(const std::vector<sync_state::PendingOperation>& ops, const model::Board& board) {
    for (const auto& op : ops)
        if ((op.boardId && *op.boardId == board.id) || op.targetId == board.id ||
            (board.cloud_id && op.targetId == *board.cloud_id))
            return true;
    return false;
}

// Judges each orphan against the list and sync state passed in and keeps it at the first sign of
// local work. The order of the tests only decides which reason is logged. This is a first verdict:
// auto_delete_orphans tests the deletable ones again under the list lock.
OrphanPartition partition_orphans_for_auto_delete(const std::vector<model::Board>& boards_now,
                                                  std::vector<BoardRef> orphans,
                                                  const sync_state::SyncState& state) {
    OrphanPartition p;
    for (auto& o : orphans) {
        const model::Board* b = storage::find_board(boards_now, o.boardId);
        const char* why = nullptr;
        // An orphan no longer in the list has no flags to judge by, so it is kept rather than
        // deleted.
        if (!b) {
            p.kept.push_back(std::move(o));
            continue;
        }
        if (contains(state.quarantinedBoardIds, b->id))
            why = "its board file was set aside as unreadable and may hold work that was never uploaded "
                  "(#3285)";
        else if (!b->synced)
            why = "it has local changes that were never uploaded";
        else if (contains(state.cloudDetachedBoardIds, b->id))
            why = "it is cloud-detached (#3203)";
        else if (has_pending_operation(state.pendingOperations, *b))
            why = "it still has queued sync operations";
        if (why) {
            log::info(SYNC_LOG_TARGET, "Keeping orphaned board '" + b->name + "' (" + b->id + "): " + why);
            p.kept.push_back(std::move(o));
        } else {
            // The generation has to be noted before the move below empties o. If it is 4 here and
            // 5 at the deletion, the board was edited in between and stays.
            p.generations[o.boardId] = storage::edit_generation(o.boardId);
            p.deletable.push_back(std::move(o));
        }
    }
    return p;
}

Result<AutoDeleteOutcome> auto_delete_orphans(const storage::DataArea& area, const fs::path& boards_dir,
                                              storage::BoardList& base, storage::BoardList& working,
                                              const OrphanPartition& partition) {
    // ref points into partition.deletable, so the partition must outlive the deletion and stay
    // unchanged during it.
    struct Deletion {
        const BoardRef* ref;
        fs::path path;
    };
    std::vector<Deletion> deletions;
    for (const auto& o : partition.deletable) {
        // The id becomes part of a file path that is later deleted, so it is validated first. A
        // skipped orphan stays in the working list, and by that settle_unlisted_boards reports it
        // as still present.
        if (auto v = security::validate_id(o.boardId, "board"); !v) {
            log::error(SYNC_LOG_TARGET, "Skipping auto-delete of orphan with invalid board_id '" + o.boardId +
                                            "': " + v.error());
            continue;
        }
        auto path = storage::board_file_path(boards_dir, o.boardId);
        if (!path) {
            log::error(SYNC_LOG_TARGET,
                       "Path validation failed for orphan board " + o.boardId + ": " + path.error());
            continue;
        }
        deletions.push_back({&o, *path});
    }
    AutoDeleteOutcome out;
    if (deletions.empty())
        return out;
#ifdef TOBREL_TEST_HOOKS
    if (AUTO_DELETE_PAUSE_FOR_TESTS)
        AUTO_DELETE_PAUSE_FOR_TESTS();
#endif
    // The last keep test and the deletion under the list lock that every board save also holds:
    // a board edited after it was judged deletable stays.
    return storage::update_board_list(
        area, [&](const storage::BoardListEdit& edit) -> Result<AutoDeleteOutcome> {
            // The list is read again under the lock, because the one the partition was judged on
            // may be out of date by now.
            auto current = edit.load();
            if (!current)
                return fail(current.error());
            std::vector<const Deletion*> go;
            for (const auto& d : deletions) {
                const std::string& id = d.ref->boardId;
                const model::Board* now = storage::find_board(current->boards, id);
                auto judged = partition.generations.find(id);
                // Either sign is enough: the entry on disk is now unsynced, or the edit generation
                // moved since the verdict. The second catches an edit that the list does not show
                // yet.
                bool local_work = (now && !now->synced) || (judged != partition.generations.end() &&
                                                            storage::edit_generation(id) != judged->second);
                if (!local_work) {
                    auto file = storage::read_board_file_if_present(boards_dir, id);
                    // A file that exists but cannot be read counts as local work, since nobody can
                    // tell what it holds. A missing file does not, so such a board can still leave
                    // the list.
                    local_work = !file || (*file && !(*file)->board.synced);
                }
                if (local_work) {
                    log::info(SYNC_LOG_TARGET, "Keeping orphaned board '" + d.ref->boardName + "' (" + id +
                                                   "): it has local changes that were never uploaded");
                    out.kept_late.push_back(*d.ref);
                    continue;
                }
                go.push_back(&d);
            }
            // When all candidates turned out to hold work, neither list nor file is touched, and
            // the answer carries them in kept_late with deleted at 0.
            if (go.empty())
                return out;
            std::set<std::string> gone;
            for (const auto* d : go)
                gone.insert(d->ref->boardId);
            // The boards leave the working list first and the result is merged with what
            // boards.json holds now, so that changes saved there since the pull read it are taken
            // into account. If the save fails, no file has been deleted yet.
            std::erase_if(working.boards, [&](const model::Board& b) { return gone.contains(b.id); });
            if (auto s = edit.save(merge_board_list_view(base, working, *current).view); !s)
                return fail(s.error());
            base = working;
            count_base_replaced();
            // Files go only after the shortened list is saved. A stop halfway then leaves a stray
            // file, not a listed board without its file.
            for (const auto* d : go) {
                std::error_code ec;
                if (fs::exists(d->path, ec)) {
                    if (auto r = storage::remove_board_file(d->path); !r)
                        log::error(SYNC_LOG_TARGET,
                                   "Failed to auto-delete board file for " + d->ref->boardId + ": " +
                                       r.error() +
                                       ". The board is already out of boards.json; the file is leaked until "
                                       "a board reuses its id.");
                    storage::forget_board_edits(d->ref->boardId);
                }
                log::info(SYNC_LOG_TARGET, "Auto-deleted orphaned board '" + d->ref->boardName + "' (" +
                                               d->ref->boardId + ")");
            }
            // Counts the boards taken off the list, including one whose file could not be removed.
            out.deleted = go.size();
            return out;
        });
}

// Fills in quarantinedFile for the orphans whose id is quarantined and answers the same orphans in
// the same order. If no id is quarantined or the boards directory is unavailable, they come back
// unchanged.
std::vector<BoardRef> find_set_aside_board_files(std::vector<BoardRef> orphans,
                                                 const std::vector<std::string>& quarantined_ids,
                                                 const storage::DataArea& area) {
    if (quarantined_ids.empty())
        return orphans;
    auto dir = area.boards_dir();
    if (!dir)
        return orphans;
    std::vector<std::string> names;
    bool listed = false;
    for (auto& o : orphans) {
        if (!contains(quarantined_ids, o.boardId))
            continue;
        // The directory is read at most once, and only when the first quarantined orphan turns up.
        // A read error ends the listing without throwing, and the names found so far are used.
        if (!listed) {
            listed = true;
            std::error_code ec;
            for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec))
                names.push_back(it->path().filename().string());
        }
        // Of several set-aside files the greatest name as text wins: with the suffixes 10 and 20,
        // the one ending in 20 is taken. If none matches, the field is set to no value.
        const std::string prefix = "board-" + o.boardId + ".json.corrupt-";
        std::optional<std::string> best;
        for (const auto& n : names)
            if (n.rfind(prefix, 0) == 0 && (!best || n > *best))
                best = n;
        o.quarantinedFile = best;
    }
    return orphans;
}

namespace {

// The answer of a purge that got past the list commit. A failed purge also arrives here, with
// sweep_failed set in the report, rather than as an error.
struct RevokedPurge {
    board_purge::PurgeReport report;
    std::set<std::string> put_back; // entries listed again because their purge did not happen
};

// The ids that operations of the area's offline queue name. The purge drops those operations, so
// a revoked board one of them names holds local work. An unreadable queue names none: the purge
// leaves such a file as it is.
std::set<std::string> offline_queue_board_ids(const storage::DataArea& area) {
    namespace oq = cloud::offline_queue;
    auto queue = oq::load_offline_queue(oq::offline_queue_path(area));
    if (!queue) {
        log::warn(SYNC_LOG_TARGET,
                  "Could not read the offline queue to look for work of revoked boards: " + queue.error());
        return {};
    }
    std::set<std::string> ids;
    for (const auto& op : queue->operations)
        ids.insert(op.boardId);
    return ids;
}

// Keeps the unsynced work of revoked boards as boards of this account (no cloud id, so the next
// push creates them), then takes the boards off the list and purges them. Boards whose work
// cannot be read to keep it are left out of the purge.
Result<RevokedPurge> purge_revoked_boards(const storage::DataArea& area, storage::BoardList& base,
                                          storage::BoardList& working, std::vector<BoardRef>& revoked,
                                          std::vector<BoardRef>& not_purged,
                                          const sync_state::SyncState& state) {
    // Collected before the loop, because the entries of revoked are moved away in it while the
    // parent check below still needs all their ids.
    std::set<std::string> revoked_ids;
    for (const auto& r : revoked)
        revoked_ids.insert(r.boardId);
    auto dir = area.boards_dir();
    if (!dir)
        return fail(dir.error());
    const std::set<std::string> offline_ids = offline_queue_board_ids(area);
    // An operation may name a board by its local or its cloud id, so both are looked up.
    auto queued_offline = [&](const model::Board& b) {
        return offline_ids.contains(b.id) || (b.cloud_id && offline_ids.contains(*b.cloud_id));
    };
    std::vector<BoardRef> purge;
    for (auto& r : revoked) {
        const model::Board* b = storage::find_board(working.boards, r.boardId);
        // Four signs of local work: an unsynced entry, a pending operation, an offline queue
        // operation, or a quarantined file. Boards with none of them go straight to the purge,
        // without their file being read.
        const bool local_work = b && (!b->synced || has_pending_operation(state.pendingOperations, *b) ||
                                      queued_offline(*b) || contains(state.quarantinedBoardIds, b->id));
        if (!local_work) {
            purge.push_back(std::move(r));
            continue;
        }
        // An unreadable file sends the board to not_purged, so it stays listed. A readable one is
        // copied first and then purged; a missing one is purged without a copy.
        auto file = storage::read_board_file_if_present(*dir, r.boardId);
        if (!file) {
            log::warn(SYNC_LOG_TARGET, "Not purging revoked board '" + r.boardName + "' (" + r.boardId +
                                           "): it holds local work that could not be read to keep a copy: " +
                                           file.error().message);
            not_purged.push_back(std::move(r));
            continue;
        }
        if (*file) {
            ConflictCopy copy = make_conflict_copy(**file);
            // The file and the list entry describe the same board and must get the same owner,
            // cloud link and parent. A parent that is itself revoked is cleared, since the copy
            // would otherwise sit in a folder about to leave the list.
            for (auto* board : {&copy.document.board, &copy.entry}) {
                board->user_id = area.user_id;
                board->cloud_id.reset();
                if (board->parent_id && revoked_ids.contains(*board->parent_id))
                    board->parent_id.reset();
            }
            // The copy's file is written before its entry is added, so the list does not gain a
            // board without a file. A failed write ends the purge before any original has been
            // taken off the list.
            if (auto w = storage::write_conflict_copy(*dir, copy.document); !w)
                return fail(w.error());
            log::info(SYNC_LOG_TARGET, "Kept the local work of revoked board '" + r.boardName + "' (" +
                                           r.boardId + ") as board '" + copy.entry.name + "' (" +
                                           copy.entry.id + ")");
            (void)insert_conflict_copy_entry(working, std::move(copy), area.user_id);
        }
        purge.push_back(std::move(r));
    }
    // The caller's vector now holds only the boards to purge; the caller counts and reports from
    // it afterwards.
    revoked = std::move(purge);
    if (revoked.empty())
        return RevokedPurge{};

    std::vector<std::string> ids, cloud_ids;
    std::set<std::string> purge_ids;
    for (const auto& r : revoked) {
        ids.push_back(r.boardId);
        cloud_ids.push_back(r.cloudId);
        purge_ids.insert(r.boardId);
    }
    // The removed entries are set aside, not dropped, because a failed commit or purge has to list
    // them again. The others keep their order; entries put back go to the end.
    std::vector<model::Board> taken;
    std::vector<model::Board> kept;
    for (auto& b : working.boards)
        (purge_ids.contains(b.id) ? taken : kept).push_back(std::move(b));
    working.boards = std::move(kept);
    // Moves matching entries out of taken, so it may run only once per purge; each branch that
    // calls it returns afterwards. The id is recorded before the move empties the entry.
    auto put_back = [&](const std::function<bool(const model::Board&)>& which, RevokedPurge& out) {
        for (auto& b : taken)
            if (which(b)) {
                out.put_back.insert(b.id);
                working.boards.push_back(std::move(b));
            }
    };
    // The shortened list is committed before anything is deleted. If that fails, all entries
    // return to working and the purge is not started.
    if (auto c = commit_merged_board_list(area, base, working); !c) {
        RevokedPurge ignored;
        put_back([](const model::Board&) { return true; }, ignored);
        return fail(c.error());
    }
    // Built after the removal, so it names the boards that stay, including the copies just made of
    // revoked work.
    std::vector<std::string> surviving;
    for (const auto& b : working.boards)
        surviving.push_back(b.id);
    auto purged = board_purge::purge_boards(area.root, ids, surviving, cloud_ids);
    RevokedPurge out;
    if (purged) {
        out.report = *purged;
        return out;
    }
    log::error(SYNC_LOG_TARGET,
               "Revoked-board purge failed after boards.json was already shortened: " + purged.error() +
                   ". The boards are gone from the index; their files, images or queue entries may remain.");
    // Boards whose file is still there are listed again by the pull's final write.
    put_back(
        [&](const model::Board& b) {
            // The file decides: a board whose file is still there is listed again, while one
            // without a file, or without a valid path, stays off the list and is reported as
            // revoked.
            auto path = storage::board_file_path(*dir, b.id);
            std::error_code ec;
            return path && fs::exists(*path, ec);
        },
        out);
    // Tells the caller to record an item error while the pull goes on.
    out.report.sweep_failed = true;
    return out;
}

} // namespace

Result<void> settle_unlisted_boards(const storage::DataArea& area, storage::BoardList& base,
                                    storage::BoardList& working, const std::set<std::string>& cloud_ids,
                                    bool cloud_ids_complete, const sync_state::SyncState& state,
                                    sync::SyncResult& result) {
    const auto user = non_empty(area.user_id);
    const fs::path state_path = sync_state::sync_state_path(area.root);
    const auto reattached =
        find_reattached_boards(working.boards, state.cloudDetachedBoardIds, cloud_ids, user);
    // A failure here is only logged: the marks stay in the file and the next pull finds the same
    // boards again.
    if (!reattached.empty()) {
        auto cleared = clear_cloud_detached_ids(state_path, reattached);
        if (!cleared)
            log::error(SYNC_LOG_TARGET, "Failed to clear cloud-detached board ids: " + cleared.error());
        else if (*cleared > 0)
            log::info(SYNC_LOG_TARGET,
                      std::to_string(*cleared) +
                          " board(s) are no longer cloud-detached and resume syncing (#3203): " +
                          joined(reattached));
    }

    auto orphans = detect_orphaned_boards(working.boards, cloud_ids, cloud_ids_complete);
    if (!cloud_ids_complete)
        result.orphanCheckSkipped = true;
    // An empty answer is doubted only if a board here is both synced and linked. With three such
    // boards and no cloud ids, all three are still reported as orphans but neither purged nor
    // deleted. If no board is both synced and linked, the empty answer is accepted.
    const bool guard = cloud_ids.empty() && std::any_of(working.boards.begin(), working.boards.end(),
                                                        [](const auto& b) { return b.synced && b.cloud_id; });
    if (guard) {
        result.orphanCheckSkipped = true;
        log::error(SYNC_LOG_TARGET,
                   "The cloud returned NO board ids while this device holds synced cloud boards; "
                   "treating that as a failed read rather than a deleted library -- no board will be "
                   "removed this cycle");
    }
    if (!orphans.empty()) {
        log::info(SYNC_LOG_TARGET, "Detected " + std::to_string(orphans.size()) +
                                       " orphaned board(s) (deleted in cloud but still local)");
        for (const auto& o : orphans)
            log::info(SYNC_LOG_TARGET,
                      "  Orphaned: '" + o.boardName + "' (local=" + o.boardId + ", cloud=" + o.cloudId + ")");
    }
    // Under the guard the owner split is skipped as well, since a revoked board would be purged
    // whatever the auto-delete setting says.
    RevokedSplit split;
    if (guard)
        split.remaining = std::move(orphans);
    else
        split = split_revoked_boards(working.boards, std::move(orphans), user);

    if (!split.revoked.empty()) {
        log::info(SYNC_LOG_TARGET, "Purging " + std::to_string(split.revoked.size()) +
                                       " board(s) owned by another account that are no longer readable");
        std::vector<BoardRef> not_purged;
        auto purged = purge_revoked_boards(area, base, working, split.revoked, not_purged, state);
        // Boards whose work could not be read rejoin the ordinary orphans, whether or not the
        // purge of the others succeeded, so they are still reported.
        split.remaining.insert(split.remaining.end(), not_purged.begin(), not_purged.end());
        if (!purged) {
            log::error(SYNC_LOG_TARGET, "Failed to purge revoked boards: " + purged.error());
            sync::push_sync_item_error(result, "purge", "board", "Failed to purge: " + purged.error());
        } else {
            const auto& rep = purged->report;
            if (!split.revoked.empty())
                log::info(SYNC_LOG_TARGET, "Purged " + std::to_string(split.revoked.size()) +
                                               " revoked board(s) (" + std::to_string(rep.images_deleted) +
                                               " images deleted, " + std::to_string(rep.queued_ops_dropped) +
                                               " queued ops and " + std::to_string(rep.pending_ops_dropped) +
                                               " pending ops dropped)");
            if (rep.sweep_failed) {
                log::error(SYNC_LOG_TARGET,
                           "A post-deletion sweep failed for the revoked boards; their queued or "
                           "pending operations may not have been dropped");
                sync::push_sync_item_error(result, "purge", "board",
                                           "Revoked boards were removed, but a follow-up sweep failed");
            }
            // A board listed again after a failed purge is still on this device, so it is reported
            // as an orphan and not as revoked.
            for (auto& r : split.revoked)
                (purged->put_back.contains(r.boardId) ? split.remaining : result.revokedBoards)
                    .push_back(std::move(r));
        }
    }

    // Read afresh because state dates from the start of the pull: detached marks may have been
    // cleared above, operations may have been dropped or added, and the user may have changed the
    // setting.
    auto now_state = sync_state::load_sync_state_locked(state_path);
    if (!now_state)
        return fail(now_state.error());
    result.autoDeleteOrphanedBoardsEnabled = now_state->autoDeleteOrphanedBoards;
    std::vector<BoardRef> remaining = std::move(split.remaining);
    // With the setting off, or under the guard, the orphans are only reported. The warning is for
    // users who switched deletion on and would otherwise wonder why nothing went.
    if (!now_state->autoDeleteOrphanedBoards || guard) {
        if (now_state->autoDeleteOrphanedBoards)
            log::warn(SYNC_LOG_TARGET,
                      "Auto-delete is on, but the cloud id set came back empty while synced cloud "
                      "boards are present -- keeping all " +
                          std::to_string(remaining.size()) + " orphan(s) and warning instead");
    } else if (!remaining.empty()) {
        // Judged on the list on disk and not on working, so that edits saved while the pull was
        // running count.
        auto now = storage::load_board_list(area);
        if (!now)
            return fail(now.error());
        auto partition = partition_orphans_for_auto_delete(now->boards, std::move(remaining), *now_state);
        log::info(SYNC_LOG_TARGET, "Auto-deleting " + std::to_string(partition.deletable.size()) +
                                       " orphaned board(s) and keeping " +
                                       std::to_string(partition.kept.size()) +
                                       " with local work (autoDeleteOrphanedBoards=true)");
        auto dir = area.boards_dir();
        if (!dir)
            return fail(dir.error());
        auto deleted = auto_delete_orphans(area, *dir, base, working, partition);
        if (!deleted)
            return fail(deleted.error());
        result.boardsAutoDeleted += deleted->deleted;
        // The partition may be taken apart only now, because auto_delete_orphans works with
        // pointers into it.
        remaining = std::move(partition.kept);
        // Presence in the working list tells the outcome. Orphans skipped for an invalid id or
        // path, or kept at the last test, are still there and are reported as remaining; the
        // others were deleted.
        for (auto& o : partition.deletable)
            (storage::find_board(working.boards, o.boardId) ? remaining : result.autoDeletedBoards)
                .push_back(std::move(o));
    }
    // Done last, so that orphans kept by any of the steps above get their set-aside file named.
    result.orphanedBoards =
        find_set_aside_board_files(std::move(remaining), now_state->quarantinedBoardIds, area);
    return {};
}

Result<model::Board> keep_board_as_new(const storage::DataArea& area, const std::string& board_id) {
    if (auto ok = security::validate_id(board_id, "board"); !ok)
        return fail(ok.error());
    auto dir = area.boards_dir();
    if (!dir)
        return fail(dir.error());
    auto old_path = storage::board_file_path(*dir, board_id);
    if (!old_path)
        return fail(old_path.error());
    // Filled under the list lock and used after it is released. If the save fails, the function
    // returns before using it.
    std::vector<std::string> children;
    auto kept =
        storage::update_board_list(area, [&](const storage::BoardListEdit& edit) -> Result<model::Board> {
            auto list = edit.load();
            if (!list)
                return fail(list.error());
            model::Board* entry = storage::find_board(list->boards, board_id);
            if (!entry)
                return fail("Board not found: " + board_id);
            // Only a board with a cloud link can be kept as new; one without a link has nothing to
            // be cut from.
            if (!entry->cloud_id || entry->cloud_id->empty())
                return fail("Board '" + entry->name + "' is not linked to a cloud board");
            auto doc = storage::read_board_file_if_present(*dir, board_id);
            if (!doc)
                return fail(doc.error().message);
            // An entry without a file is refused, because its elements could not be carried over.
            if (!*doc)
                return fail("Board not found: " + board_id);
            // The elements come from the file, but name and place come from the list entry, which
            // wins where the two differ. The cleared link, synced = false and sync version 1 make
            // the copy look like a board that was never uploaded.
            model::BoardData copy = std::move(**doc);
            copy.board.id = new_uuid_v4();
            copy.board.name = entry->name;
            copy.board.parent_id = entry->parent_id;
            copy.board.sort_key = entry->sort_key;
            copy.board.placement_pending = entry->placement_pending;
            copy.board.cloud_id.reset();
            copy.board.user_id = area.user_id && !area.user_id->empty() ? area.user_id : std::nullopt;
            copy.board.synced = false;
            copy.board.sync_version = 1;
            copy.board.updated_at = now_rfc3339();
            // The new file is written before the list names it, and the old file is removed only
            // after the list is saved. If the save fails, the new file is removed again and the
            // old board is left as it was.
            if (auto w = storage::write_conflict_copy(*dir, copy); !w)
                return fail(w.error());
            // Overwriting the entry in place keeps its position in the list and drops the old id
            // in the same step.
            model::Board fresh = copy.board;
            *entry = fresh;
            // The children are only noted here and still name the old id; the loop after the lock
            // moves them to the new one.
            for (auto& b : list->boards)
                if (b.parent_id == board_id)
                    children.push_back(b.id);
            // The baseline is stored under the old id and belongs to the cloud link that the new
            // board does not have.
            list->cloud_metadata_baselines.erase(board_id);
            if (auto w = edit.save(*list); !w) {
                (void)storage::remove_board_file(*storage::board_file_path(*dir, fresh.id));
                return fail(w.error());
            }
            // From here on problems are only logged: the saved list already names the new board,
            // so the call has succeeded.
            if (auto r = storage::remove_board_file(*old_path); !r)
                log::warn(SYNC_LOG_TARGET, "Kept board " + board_id + " as " + fresh.id +
                                               " but could not remove its old file: " + r.error());
            storage::forget_board_and_edits(board_id);
            return fresh;
        });
    if (!kept)
        return kept;
    // Outside the list lock: the move routine takes it itself.
    for (const auto& child : children)
        if (auto r = storage::reparent_board(child, kept->id, std::nullopt, area.user_id, area); !r)
            log::warn(SYNC_LOG_TARGET, "Board " + child + " could not follow its folder " + board_id +
                                           " to " + kept->id + ": " + r.error());
    // The sync state is cleaned up under its old id after the list lock is released. A failure
    // leaves a leftover record and does not undo the kept board.
    const auto state = sync_state::sync_state_path(area.root);
    if (auto r = clear_cloud_detached_ids(state, {board_id}); !r)
        log::warn(SYNC_LOG_TARGET,
                  "Could not clear board " + board_id + "'s cloud-detached mark: " + r.error());
    if (auto r = storage::clear_board_sync_retry_state(state, board_id); !r)
        log::warn(SYNC_LOG_TARGET, "Could not clear board " + board_id + "'s retry state: " + r.error());
    log::info(SYNC_LOG_TARGET, "Kept board '" + kept->name + "' (" + board_id +
                                   "), gone from the cloud, as the new board " + kept->id);
    return kept;
}

} // namespace tobrel::cloud::pull
