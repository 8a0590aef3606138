/*
 * Settles a refused save by fetching the cloud's board first, with no list lock held, then doing
 * the local part under one hold of that lock: re-read the file, keep the local work as a listed
 * copy, write the cloud's board over the file, refresh its list entry. The copy comes before the
 * overwrite, so a copy that cannot be made leaves the board file as it was. Functions taking a
 * BoardListEdit run inside a lock already held; their DataArea counterparts wrap them in
 * update_board_list.
 */
#include "cloud/push/upload_conflict.h"

#include "cloud/client/board_fetch.h"
#include "cloud/pull/board_images.h"
#include "cloud/pull/conflict_copy.h"
#include "cloud/pull/convert.h"
#include "cloud/pull/pull.h"
#include "cloud/sync/sync_guard.h"
#include "core/log.h"
#include "core/time_text.h"
#include "storage/board_files.h"
#include "storage/board_list.h"
#include "storage/store.h"

#include <limits>
#include <optional>
#include <variant>

namespace tobrel::cloud::push {
namespace fs = std::filesystem;
using sync::SYNC_LOG_TARGET;

Result<sync::SyncConflict> keep_as_listed_copy(const storage::BoardListEdit& edit, const fs::path& dir,
                                               const model::BoardData& source) {
    auto list = edit.load();
    if (!list)
        return fail(list.error());
    // Built before the lookup because its conflict record is returned on either path; when a
    // listed copy already fits, just the id in the record is swapped and the new document is
    // dropped unwritten.
    pull::ConflictCopy copy = pull::make_conflict_copy(source);
    if (auto kept = pull::listed_copy_holding(*list, dir, source)) {
        log::info(SYNC_LOG_TARGET, "Conflict copy " + *kept + " holds the local work of board " +
                                       source.board.id + " already; no second copy");
        copy.conflict.conflictCopyId = *kept;
        return std::move(copy.conflict);
    }
    // The file is written before its list entry is saved, so a failure here leaves the list
    // without an entry that has no file behind it.
    if (auto w = storage::write_conflict_copy(dir, copy.document); !w)
        return fail(w.error());
    // Taken now, because `copy` is moved into the list on the next step and the id is still needed
    // for the cleanup and the log.
    const std::string copy_id = copy.entry.id;
    sync::SyncConflict conflict =
        pull::insert_conflict_copy_entry(*list, std::move(copy), edit.area().user_id);
    if (auto s = edit.save(*list); !s) {
        // Unlisted, the copy would be a file no list shows; the board itself still holds its content.
        if (auto path = storage::board_file_path(dir, copy_id))
            (void)storage::remove_board_file(*path);
        // The caller gets the reason the listing failed; the outcome of the removal is discarded
        // so that it cannot hide that reason.
        return fail(s.error());
    }
    log::info(SYNC_LOG_TARGET, "Created conflict copy: " + source.board.id + " -> " + copy_id);
    return conflict;
}

// The range is checked on the 64-bit value, since a cast made first would already have changed it:
// 12 stays 12, 3000000000 becomes 2147483647. A value below the 32-bit minimum also ends up as the
// maximum.
std::int32_t saturated_remote_version(std::int64_t actual) {
    if (actual > std::numeric_limits<std::int32_t>::max() ||
        actual < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(actual);
}

Result<MergeLoad> reload_board_for_conflict_copy(const fs::path& boards_dir, const model::BoardData& pushed,
                                                 const BoardPushSnapshot& snapshot) {
    return load_board_for_merge(boards_dir, pushed, snapshot);
}

Result<sync::SyncConflict> create_conflict_copy(const storage::DataArea& area,
                                                const model::BoardData& source) {
    // Resolved before the list lock is requested, so a missing directory fails without holding up
    // other writers.
    auto dir = area.boards_dir();
    if (!dir)
        return fail(dir.error());
    return storage::update_board_list(
        area, [&](const storage::BoardListEdit& edit) { return keep_as_listed_copy(edit, *dir, source); });
}

Result<void> update_board_list_entry(const storage::BoardListEdit& edit, const model::BoardData& document) {
    // Loads the list again instead of taking one from the caller: handle_upload_conflict may just
    // have saved a conflict copy's entry under the same lock, and saving an older list would drop
    // it.
    auto list = edit.load();
    if (!list)
        return fail(list.error());
    storage::mark_board_synced_in_list(*list, document.board);
    return edit.save(*list);
}

Result<void> update_board_list_entry(const storage::DataArea& area, const model::BoardData& document) {
    return storage::update_board_list(
        area, [&](const storage::BoardListEdit& edit) { return update_board_list_entry(edit, document); });
}

Result<void> handle_upload_conflict(const storage::DataArea& area, const CloudConfig& config,
                                    std::string_view access_token, model::BoardData& pushed,
                                    const BoardPushSnapshot& snapshot, sync::SyncResult& result,
                                    std::int64_t expected, std::int64_t actual) {
    const std::string id = pushed.board.id;
    // A board without a cloud id is looked up under its local id, and that key is later stored as
    // the pulled document's cloud id.
    const std::string key = pushed.board.cloud_id ? *pushed.board.cloud_id : id;
    const std::string versions =
        "expected=" + std::to_string(expected) + ", actual=" + std::to_string(actual);
    log::warn(SYNC_LOG_TARGET,
              "Upload conflict for board " + id + ": expected sync_version=" + std::to_string(expected) +
                  ", actual=" + std::to_string(actual) + ". Pulling remote, then creating a conflict copy.");
    // The fetch, the conversion and the image download run before the list lock is taken, so saves
    // of other boards do not wait on the network. A failed fetch or conversion returns with the
    // board file and the list not yet touched by this function.
    auto fetched = fetch_board_data(config, access_token, key);
    if (!fetched) {
        const std::string text = fetched.error().to_string();
        log::error(SYNC_LOG_TARGET, "Failed to pull remote board " + id + " after upload conflict: " + text);
        return fail("Pull failed after upload conflict for board " + id + ": " + text);
    }
    // Stays empty when the cloud has no such board. The local work is then still kept as a
    // conflict copy, but the board file is not replaced and `pushed` keeps its content.
    std::optional<model::BoardData> pulled;
    if (!*fetched) {
        log::warn(SYNC_LOG_TARGET,
                  "Board " + id + " not found in cloud after upload conflict (" + versions + ")");
    } else {
        auto converted = pull::kept_cloud_board_document(area, id, **fetched);
        if (!converted) {
            log::error(SYNC_LOG_TARGET, "Board " + id + " after upload conflict: " + converted.error());
            return fail(converted.error());
        }
        pulled = std::move(converted->doc);
        // The document must carry the local id, because the board file and the list entry are
        // found by it; the cloud's key is kept beside it in `cloud_id`.
        pulled->board.id = id;
        pulled->board.cloud_id = key;
        pulled->board.updated_at = now_rfc3339();
        (void)pull::download_board_images(access_token, 5, area.root, config, *pulled);
    }
    auto dir = area.boards_dir();
    if (!dir)
        return fail(dir.error());

    // From the re-read to the last list write no store save can land between the copy and the
    // pulled board: it would be lost under the cloud's version.
    bool replaced = false;
    auto done = storage::update_board_list(area, [&](const storage::BoardListEdit& edit) -> Result<void> {
        auto merged = load_board_for_merge(*dir, pushed, snapshot);
        if (!merged)
            return fail("Failed to read board " + id + " for its conflict copy: " + merged.error());
        // Ends before any write: putting the pulled board on disk here would bring back a board
        // the user deleted while the sync ran.
        if (std::holds_alternative<MergeDeleted>(*merged)) {
            log::info(SYNC_LOG_TARGET,
                      "Board " + id + " was deleted during the sync; no conflict copy, remote not applied");
            return {};
        }
        // When a pull advanced the file, it holds the cloud's version, so the local work is taken
        // from `pushed`. Otherwise the file as just re-read is the source, which also covers edits
        // saved since the push read it.
        const model::BoardData source = std::holds_alternative<MergeAdvancedByCloud>(*merged)
                                            ? pushed
                                            : std::move(std::get<MergeLoaded>(*merged).document);
        // Equal content skips just the copy; the pulled board is still written below. With nothing
        // pulled there is nothing to compare with, and the copy is made.
        if (pulled && pull::same_board_content(source, *pulled)) {
            // The cloud already holds this content (another device saved the same): nothing to keep apart.
            log::info(SYNC_LOG_TARGET, "Board " + id + " holds the cloud's content; no conflict copy");
        } else {
            auto conflict = keep_as_listed_copy(edit, *dir, source);
            // Returning here is what protects the local work: the overwrite below must not run
            // unless the copy exists.
            if (!conflict)
                return fail("Failed to create conflict copy for board " + id + ": " + conflict.error());
            if (actual > std::numeric_limits<std::int32_t>::max() ||
                actual < std::numeric_limits<std::int32_t>::min())
                log::warn(SYNC_LOG_TARGET, "Saturating remote_version for board " + id +
                                               ": actual=" + std::to_string(actual) + " exceeds i32 range");
            conflict->remoteVersion = saturated_remote_version(actual);
            result.conflicts.push_back(std::move(*conflict));
        }
        if (!pulled)
            return {};
        if (auto w = storage::write_board_from_cloud(*dir, *pulled); !w) {
            log::error(SYNC_LOG_TARGET,
                       "Failed to write pulled remote board " + id + " after upload conflict: " + w.error());
            return {};
        }
        // Set once the file really holds the pulled board, so `pushed` is not replaced by
        // something the disk does not have. A list entry that fails to update afterwards is just
        // logged, as the file is already in place.
        replaced = true;
        if (auto s = update_board_list_entry(edit, *pulled); !s)
            log::warn(SYNC_LOG_TARGET,
                      "Failed to update board list after upload conflict pull for " + id + ": " + s.error());
        log::info(SYNC_LOG_TARGET, "Pulled remote board " + id +
                                       " (sync_version=" + std::to_string(pulled->board.sync_version) +
                                       ") after upload conflict");
        return {};
    });
    if (!done)
        return done;
    // Moved out after the locked step, which still reads both `pulled` and `pushed`.
    if (replaced)
        pushed = std::move(*pulled);
    return {};
}

} // namespace tobrel::cloud::push
