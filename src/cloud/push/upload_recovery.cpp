/*
 * Repairs local state after a refused save: moves a board out of its parent, notes a board as
 * detached from the cloud, or clears a board file's synced flag. The functions are independent of
 * one another, and each does its read, change and write under a single hold of a lock. Board files
 * and the list share the board-list lock, while the sync state has a lock of its own.
 */
#include "cloud/push/upload_recovery.h"

#include "board_order/board_order.h"
#include "cloud/sync/sync_guard.h"
#include "core/log.h"
#include "security/validate.h"
#include "storage/board_files.h"
#include "storage/board_list.h"
#include "storage/store.h"
#include "sync_state/sync_state.h"

#include <algorithm>

namespace tobrel::cloud::push {
using sync::SYNC_LOG_TARGET;

Result<Rehomed> rehome_board_to_top_level(const storage::DataArea& area, model::BoardData& pushed,
                                          const BoardPushSnapshot& snapshot) {
    const std::string id = pushed.board.id;
    const std::optional<std::string> viewer = storage::current_user_id();
    // The list is held from its read to its write, and the file is re-read under it, so neither a
    // store save nor a pull can land in between and be overwritten.
    return storage::update_board_list(area, [&](const storage::BoardListEdit& edit) -> Result<Rehomed> {
        auto list = edit.load();
        if (!list)
            return fail(list.error());
        model::Board* entry = storage::find_board(list->boards, id);
        // A missing or empty parent both count as top level, so a repeated call ends here without
        // minting another key.
        if (!entry || !entry->parent_id || entry->parent_id->empty())
            return Rehomed::No;
        std::vector<board_order::BoardOrderItem> views;
        views.reserve(list->boards.size());
        for (const model::Board& b : list->boards)
            views.push_back(board_order::order_item(b));
        // Minting can return keys for other boards as well as this one, so each returned key is
        // applied to its own entry and marked as a placement still pending.
        for (const auto& k : board_order::mint_sort_key(views, id, std::nullopt, viewer)) {
            if (model::Board* b = storage::find_board(list->boards, k.board_id)) {
                b->sort_key = k.sort_key;
                b->placement_pending = true;
            }
        }
        // `entry` points into the list's boards, so this is its last use before the sort, which
        // may put another board in that position.
        entry->parent_id.reset();
        storage::sort_in_viewer_order(list->boards, viewer);

        auto dir = area.boards_dir();
        if (!dir)
            return fail(dir.error());
        // The list has so far changed in memory alone. If the file turns out to be gone or too
        // new, returning without a save discards the new keys and the cleared parent together.
        auto read = storage::read_board_file_if_present(*dir, id);
        if (!read)
            return fail(read.error().message);
        if (!*read) {
            log::warn(SYNC_LOG_TARGET, "Board " + id + " was deleted during the sync; it is not re-homed");
            return Rehomed::No;
        }
        model::BoardData& file = **read;
        // With a baseline of 7, a file at version 8 was advanced by a pull and is left as it is,
        // while a file still at 7 is re-homed.
        if (file.board.sync_version > snapshot.expected_sync_version) {
            log::warn(SYNC_LOG_TARGET, "Board " + id +
                                           " was advanced by the cloud during the sync (file version " +
                                           std::to_string(file.board.sync_version) + ", the sync's " +
                                           std::to_string(snapshot.expected_sync_version) +
                                           "); it is not re-homed, the next cycle decides");
            return Rehomed::No;
        }
        // The file is rewritten just when it still names a parent; one already at the top level
        // needs no write.
        if (file.board.parent_id && !file.board.parent_id->empty()) {
            file.board.parent_id.reset();
            if (auto w = storage::write_board_from_cloud(*dir, file); !w)
                return fail(w.error());
        }
        pushed.board.parent_id.reset();
        if (auto s = edit.save(*list); !s)
            return fail(s.error());
        return Rehomed::Yes;
    });
}

Result<bool> record_cloud_detached(const std::filesystem::path& area_root, const std::string& board_id) {
    const auto path = sync_state::sync_state_path(area_root);
    // Held from load to save, so that two callers adding different ids cannot each write back a
    // list lacking the other's.
    std::lock_guard lock(sync_state::SYNC_STATE_LOCK);
    auto state = sync_state::load_sync_state(path);
    if (!state)
        return fail(state.error());
    auto& ids = state->cloudDetachedBoardIds;
    // The id is appended once at most, and the return value tells a first detachment from a
    // repeated one. The state is saved in either case.
    const bool added = std::find(ids.begin(), ids.end(), board_id) == ids.end();
    if (added)
        ids.push_back(board_id);
    if (auto s = sync_state::save_sync_state(path, *state); !s)
        return fail(s.error());
    return added;
}

Result<void> mark_board_file_unsynced(const storage::DataArea& area, const std::string& board_id) {
    // Checked first because the id selects which board file is read and rewritten.
    if (auto ok = security::validate_id(board_id, "board"); !ok)
        return ok;
    auto dir = area.boards_dir();
    if (!dir)
        return fail(dir.error());
    // Under the list lock, which every store save holds for its write.
    return storage::update_board_list(area, [&](const storage::BoardListEdit&) -> Result<void> {
        // The list itself is not edited here; update_board_list is used for its lock, so a save
        // cannot land between this read and the write and be overwritten by the older content.
        auto read = storage::read_board_file_if_present(*dir, board_id);
        if (!read)
            return fail(read.error().message);
        if (!*read)
            return {};
        (*read)->board.synced = false;
        if (auto w = storage::write_board_from_cloud(*dir, **read); !w)
            return w;
        return {};
    });
}

} // namespace tobrel::cloud::push
