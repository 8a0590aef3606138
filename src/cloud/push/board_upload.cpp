/*
 * Pushes one board to the cloud as a chain of phases that share one BoardPush: read the file,
 * compare it with the cloud row, create the row early if images need it, push the images, choose
 * the document to send, save it, and write the new version back. A phase answers Go to continue,
 * Stop to end with the result gathered so far, or an error that ends the push. Network calls run
 * without the list lock, so local writes are checked against the snapshot taken at the read, which
 * reveals edits, pulls and deletions that landed meanwhile. sync_to_cloud wraps upload_board in
 * the board's sync guard; upload_board takes none itself.
 */
#include "cloud/push/board_upload.h"

#include "cloud/auth/account.h"
#include "cloud/client/board_fetch.h"
#include "cloud/offline_queue/connectivity.h"
#include "cloud/pull/conflict_copy.h"
#include "cloud/pull/convert.h"
#include "cloud/pull/pull.h"
#include "cloud/push/encoding.h"
#include "cloud/push/image_push.h"
#include "cloud/push/own_saves.h"
#include "cloud/push/reconcile.h"
#include "cloud/push/upload_conflict.h"
#include "cloud/push/upload_recovery.h"
#include "cloud/sync/sync_guard.h"
#include "cloud/token_refresh/token_refresh.h"
#include "core/log.h"
#include "core/time_text.h"
#include "images/conversion.h"
#include "security/validate.h"
#include "storage/board_files.h"
#include "storage/board_list.h"
#include "storage/reparent.h"
#include "storage/store.h"
#include "sync_state/sync_state.h"
#include "user_data/user_data.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

namespace tobrel::cloud::push {
namespace fs = std::filesystem;
using sync::SYNC_LOG_TARGET;

namespace {

std::string read_failure_text(const storage::BoardFileFailure& f) {
    return f.message;
}

// True for a local reference and for a cloud path that lies under another board's storage. A path
// already under storage_board_id needs nothing, so an image that went up once does not hold a
// later push back.
bool needs_upload(std::string_view field, std::string_view storage_board_id) {
    return is_local_image_ref(field) || cloud_path_of_other_board(field, std::string(storage_board_id));
}

// Some image field still has to reach this board's storage (conversions still running aside).
bool board_has_pending_local_images(const model::BoardData& board) {
    // Empty for a board that has no cloud id yet.
    const std::optional<std::string> key = board.board.cloud_id;
    for (const auto& e : board.elements) {
        const auto* img = e.as<model::ImageElement>();
        if (!img)
            continue;
        // A field whose conversion still runs does not count, so a board with only such fields
        // gets no early cloud row; push_images defers its save instead.
        auto pending = [&](const std::string& v) {
            return !images::is_conversion_pending(v) &&
                   (is_local_image_ref(v) || cloud_path_of_other_board(v, key));
        };
        if (pending(img->src) || (img->thumbnail_src && pending(*img->thumbnail_src)))
            return true;
    }
    return false;
}

// The two lists cannot overlap: changed ids are present in the document, removed ids are absent
// from it. Both come out of sets, so they are sorted and free of duplicates.
struct DeltaPlan {
    std::vector<std::string> changed_ids;
    std::vector<std::string> removed_ids;
};

// Decides whether the tracked edits alone may be sent; nullopt means the whole board goes up.
// Example: with elements a and b, changed {a, c} and removed {c, d}, the plan changes a and
// removes c and d, since c was edited and then deleted. With changed {a, x} and nothing removed, x
// cannot be explained, so the set is not relied on.
std::optional<DeltaPlan> check_dirty_set(const model::BoardData& board,
                                         const std::optional<storage::TrackedEdits>& dirty,
                                         std::uint64_t uploaded) {
    // A delta needs a cloud row to apply to and a tracked set to draw from. The set was read
    // before the images went up, so it cannot be counted on to name the elements whose paths the
    // upload has just rewritten. A board without elements goes up whole.
    if (!board.board.cloud_id || !dirty || uploaded > 0 || board.elements.empty())
        return std::nullopt;
    // The views point into the board's own element ids, so the board must stay unchanged while
    // this set is in use.
    std::set<std::string_view> present;
    for (const auto& e : board.elements)
        present.insert(e.id());
    const std::set<std::string> removed(dirty->removed.begin(), dirty->removed.end());
    DeltaPlan plan;
    for (const auto& id : std::set<std::string>(dirty->changed.begin(), dirty->changed.end())) {
        if (present.count(id)) {
            plan.changed_ids.push_back(id);
        } else if (!removed.count(id)) {
            log::warn(
                SYNC_LOG_TARGET,
                "Dirty set for board " + board.board.id +
                    " names elements that are neither present nor removed; falling back to a full upload");
            return std::nullopt;
        }
    }
    // An element that was removed and then put back is present again and must not be sent as a
    // removal.
    for (const auto& id : removed)
        if (!present.count(id))
            plan.removed_ids.push_back(id);
    return plan;
}

// Copies the whole payload for its board fields and keeps just the rows of the changed ids. If a
// changed id has no row, the delta would silently leave that edit out, so the answer is nullopt
// and the caller sends the full board.
std::optional<BoardUploadPayload> build_delta_payload(const BoardUploadPayload& payload,
                                                      const std::vector<std::string>& changed_ids) {
    const std::set<std::string_view> wanted(changed_ids.begin(), changed_ids.end());
    BoardUploadPayload delta = payload;
    delta.elements.clear();
    for (const auto& row : payload.elements)
        if (wanted.count(row.id))
            delta.elements.push_back(row);
    // Both sides are counts of ids: with three wanted and two rows found, the sizes differ and the
    // delta is refused.
    if (delta.elements.size() == wanted.size())
        return delta;
    // The sizes are unsigned, so the comparison comes first: should repeated rows make the delta
    // larger than the wanted set, a plain subtraction would wrap round to a huge number.
    const std::size_t missing =
        wanted.size() > delta.elements.size() ? wanted.size() - delta.elements.size() : 0;
    log::warn(SYNC_LOG_TARGET,
              "build_delta_payload: " + std::to_string(missing) + " of " + std::to_string(wanted.size()) +
                  " changed ids have no element in the cloud payload; falling back to the full atomic save");
    return std::nullopt;
}

// Tells whether a whole save is worth trying after a failed delta. The kinds answered with false
// are not cured by sending more elements: a version conflict goes on to resend_over_own_save, a
// refused parent to rehome_refused_parent, and a lost network or a missing row to
// handle_failed_save.
bool delta_failure_retried(CloudErrorKind kind) {
    switch (kind) {
    case CloudErrorKind::Network:
    case CloudErrorKind::SyncVersionConflict:
    case CloudErrorKind::BoardNotFoundOrAccessDenied:
    case CloudErrorKind::ParentRefused:
        return false;
    default:
        return true;
    }
}

// The board's file marked synced at `version` (with the cloud id), and its entry with the
// baseline of the cloud row, under the list lock held by `edit`.
Result<void> settle_as_synced(const storage::BoardListEdit& edit, const fs::path& boards_dir,
                              model::BoardData doc, const CloudBoard& row,
                              std::optional<std::int32_t> version) {
    doc.board.synced = true;
    // Without a version the file keeps its old, lower one. freeze_conflict relies on this: the
    // cloud row still counts as newer, so the pull fetches it.
    if (version)
        doc.board.sync_version = *version;
    // The file is written before the list. If the list write then fails, a synced file stands
    // beside an unsynced entry, a state that settle_entry_of_synced_file mends on a later push.
    if (auto w = storage::write_board_from_cloud(boards_dir, doc); !w)
        return fail(w.error());
    auto list = edit.load();
    if (!list)
        return fail(list.error());
    // A board that is no longer listed gets no new entry here; the list is then saved as it was
    // loaded.
    if (auto* entry = storage::find_board(list->boards, doc.board.id)) {
        entry->synced = true;
        if (version)
            entry->sync_version = *version;
        if (doc.board.cloud_id)
            entry->cloud_id = doc.board.cloud_id;
        storage::record_cloud_metadata_baseline(*list, doc.board.id, row.name, row.parent_id);
    }
    return edit.save(*list);
}

// The cloud holds a newer version than the file. Equal content takes the cloud's version as
// synced; otherwise the local edits become a listed conflict copy and the board is marked synced,
// so the next pull replaces it with the cloud's version.
Result<void> freeze_conflict(const storage::DataArea& area, const CloudConfig& config, std::string_view token,
                             const model::BoardData& pushed, const BoardPushSnapshot& snapshot,
                             const CloudBoard& row, const std::string& storage_id, sync::SyncResult& result) {
    const std::string& id = pushed.board.id;
    log::warn(SYNC_LOG_TARGET, "Conflict detected for board " + id +
                                   ": local=" + std::to_string(pushed.board.sync_version) +
                                   ", remote=" + std::to_string(row.sync_version));
    // Fetched before the list lock is taken, so a slow connection does not block other writers of
    // the list.
    auto fetched = fetch_board_data(config, token, storage_id);
    if (!fetched)
        return fail(fetched.error().to_string());
    // Stays empty when the cloud returns no board. The equality test below is then skipped and the
    // local work is kept as a copy.
    std::optional<model::BoardData> cloud;
    if (*fetched)
        cloud = pull::convert_cloud_elements(**fetched);
    auto dir = area.boards_dir();
    if (!dir)
        return fail(dir.error());

    // The lock is held from the re-read of the file to the last list write, so no other list
    // update can come between making the copy and marking the board synced.
    return storage::update_board_list(area, [&](const storage::BoardListEdit& edit) -> Result<void> {
        // The file is read again instead of copying `pushed`, because the user may have gone on
        // editing while the cloud's version was fetched.
        auto merged = reload_board_for_conflict_copy(*dir, pushed, snapshot);
        if (!merged)
            return fail(merged.error());
        if (std::holds_alternative<MergeDeleted>(*merged)) {
            log::info(SYNC_LOG_TARGET,
                      "Board " + id + " was deleted during the sync; no conflict copy, nothing frozen");
            return {};
        }
        if (std::holds_alternative<MergeAdvancedByCloud>(*merged)) {
            // A pull wrote the cloud's version meanwhile (keeping any local edits as its own copy).
            log::info(SYNC_LOG_TARGET,
                      "Board " + id + " was advanced by the cloud during the sync; nothing frozen");
            return {};
        }
        model::BoardData current = std::move(std::get<MergeLoaded>(*merged).document);
        if (cloud && pull::same_board_content(current, *cloud)) {
            // This device's own save whose answer was lost: nothing to keep apart.
            log::info(SYNC_LOG_TARGET, "Board " + id + " holds the cloud's content at version " +
                                           std::to_string(row.sync_version) +
                                           "; taken as synced, no conflict copy");
            // The file may not know its cloud id if an earlier write-back was lost; the id that
            // was just used for the fetch is stored with it.
            current.board.cloud_id = storage_id;
            return settle_as_synced(edit, *dir, std::move(current), row, row.sync_version);
        }
        // The copy must exist before the board is marked synced below. In the other order, a
        // failure in between would let the next pull replace the local edits with nothing kept of
        // them.
        auto kept = keep_as_listed_copy(edit, *dir, current);
        if (!kept)
            return fail(kept.error());
        sync::SyncConflict conflict = std::move(*kept);
        conflict.remoteVersion = row.sync_version;
        conflict.remoteModifiedAt = row.updated_at;
        // Added before the board is settled, so the copy is reported to the user even if the next
        // write fails.
        result.conflicts.push_back(std::move(conflict));
        // No version is passed, so the file stays behind the row. With the file at 5 and the cloud
        // at 8, the file becomes synced at 5 and the pull sees 8 as newer.
        if (auto s = settle_as_synced(edit, *dir, std::move(current), row, std::nullopt); !s)
            return s;
        log::info(SYNC_LOG_TARGET,
                  "Skipping upload for conflicted board " + id + "; download phase will reconcile");
        return {};
    });
}

// The cloud's version when a version conflict is with this device's own last save: the cloud is
// one version past the one that save expected, and its content is what that save sent, while the
// local board holds more (an edit made since). With the local content in the cloud already the
// ordinary conflict handling takes the cloud's version as synced.
std::optional<std::int32_t> own_save_landed(const CloudConfig& config, std::string_view token,
                                            const storage::DataArea& area, const model::BoardData& local,
                                            const std::string& storage_id, std::int64_t actual) {
    const std::string& board_id = local.board.id;
    // Versions are stored as 32-bit integers, while the cloud's answer arrives as 64-bit. A larger
    // number could not be narrowed at the end without changing its value.
    if (actual > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    std::vector<std::string> sent;
    // A save that expected version 7 leaves the cloud at 8, so only records with expected + 1
    // equal to the actual version can be the one that landed. The sum is done in 64 bits, because
    // adding 1 to the highest 32-bit version would overflow.
    for (const auto& s : own_saves_of(area, board_id))
        if (static_cast<std::int64_t>(s.expected_version) + 1 == actual)
            sent.push_back(s.fingerprint);
    // No own save fits this version, so the fetch below is spared.
    if (sent.empty())
        return std::nullopt;
    auto fetched = fetch_board_data(config, token, storage_id);
    // If the cloud's content cannot be read, nothing proves that the save was ours; the caller
    // then treats it as an ordinary conflict.
    if (!fetched || !*fetched)
        return std::nullopt;
    const model::BoardData cloud = pull::convert_cloud_elements(**fetched);
    const std::string held = pull::board_content_fingerprint(cloud);
    // The version alone proves nothing, since another device could have saved on top of the same
    // one. The cloud's content must also have the fingerprint of a save this device recorded.
    if (std::find(sent.begin(), sent.end(), held) == sent.end() || pull::same_board_content(local, cloud))
        return std::nullopt;
    return static_cast<std::int32_t>(actual);
}

// A save that failed for good (after any re-home): the failure's class decides what is recorded.
void handle_failed_save(const storage::DataArea& area, const CloudConfig& config, std::string_view token,
                        model::BoardData& pushed, const BoardPushSnapshot& snapshot, sync::SyncResult& result,
                        const CloudError& e, std::uint64_t images_uploaded) {
    const std::string id = pushed.board.id;
    // At the integer limit the save procedures cannot step the version: the row cannot take this
    // save, ever. Met as a conflict, the local work is kept as a board of its own (which saves
    // from version 1) and the board takes the cloud's content, instead of failing every cycle.
    if (e.kind != CloudErrorKind::SyncVersionConflict && e.kind != CloudErrorKind::Network &&
        pushed.board.sync_version == std::numeric_limits<std::int32_t>::max()) {
        log::warn(SYNC_LOG_TARGET, "Board " + id + " is at the highest sync_version the cloud can save (" +
                                       e.to_string() + "); keeping its local work as a conflict copy");
        // The cloud reported no newer version, so the board's own one serves as both the expected
        // and the actual version of the conflict.
        const std::int64_t at = pushed.board.sync_version;
        // If the copy cannot be made, control falls through and the error is recorded by its kind
        // like any other failed save.
        if (auto handled = handle_upload_conflict(area, config, token, pushed, snapshot, result, at, at);
            handled)
            return;
    }
    if (e.kind == CloudErrorKind::SyncVersionConflict) {
        auto handled =
            handle_upload_conflict(area, config, token, pushed, snapshot, result, e.expected, e.actual);
        if (handled)
            return;
        // The conflict was not settled, so the entry must stay on offer for the next sync.
        mark_board_unsynced(area, id);
        record_sync_error(result, id, CloudError::sync_version_conflict(e.expected, e.actual), false);
        log::error(SYNC_LOG_TARGET,
                   "Upload conflict handling failed for board " + id + ": " + handled.error());
        return;
    }
    // Only a board that once had a cloud id can have lost its row. One without an id falls through
    // to the general failure handling at the end.
    if (e.kind == CloudErrorKind::BoardNotFoundOrAccessDenied && pushed.board.cloud_id) {
        // The row is gone or no longer ours to write: the board stays local, unsent, until it returns.
        // The text names the board as the user knows it, not by its id.
        result.errors.push_back(
            {id, "board",
             "\"" + pushed.board.name +
                 "\" is no longer in the cloud, or this account may no longer change it there; "
                 "it stays on this computer and is not uploaded again",
             sync_error_code(e), sync::SyncErrorSeverity::Item});
        // The answer tells whether the board was newly recorded. The warning is thus logged the
        // first time, and later runs note it at debug level only.
        auto added = record_cloud_detached(area.root, id);
        if (!added) {
            log::error(SYNC_LOG_TARGET,
                       "Failed to record board " + id + " as cloud-detached: " + added.error());
            sync::push_sync_item_error(result, id, "board", added.error(), false);
        } else if (*added) {
            log::warn(SYNC_LOG_TARGET,
                      "Board " + id +
                          " no longer exists in the cloud or is no longer writable by this account (" +
                          e.to_string() +
                          "); keeping it locally and stopping its uploads. It resumes automatically if "
                          "the cloud row comes back.");
        } else {
            log::debug(SYNC_LOG_TARGET, "Board " + id + " was already detached from the cloud");
        }
        return;
    }
    // Reached when rehome_refused_parent could not move the board or when the second send was
    // refused too. The cloud did answer, so this returns before the failure is counted towards
    // offline mode.
    if (e.kind == CloudErrorKind::ParentRefused) {
        log::error(SYNC_LOG_TARGET,
                   "Board " + id +
                       " could not be uploaded because the cloud refuses its parent: " + e.to_string());
        record_sync_error(result, id, e, false);
        return;
    }
    // Network errors and the kinds not handled above all count here towards offline mode;
    // write_back_save reports its successes to the same tracker.
    if (offline_queue::CONNECTIVITY_TRACKER.record_failure())
        log::warn(SYNC_LOG_TARGET, "Connectivity threshold reached, entering offline mode");
    log::error(SYNC_LOG_TARGET, "Failed to sync board " + id + ": " + e.to_string());
    // Uploaded image paths were written into the file: it must not look synced now.
    if (images_uploaded > 0)
        mark_board_unsynced(area, id);
    record_sync_error(result, id, e, false);
}

// The cloud kept the board under another id than the one its images went under: the images are
// pushed again under the kept id and the board saved once more with those paths.
void repair_cloud_id(const storage::DataArea& area, const CloudConfig& config, std::string_view token,
                     model::BoardData& pushed, const std::string& storage_id, const std::string& saved_id,
                     const std::string& user_id, const std::optional<std::string>& sort_key,
                     WriteBackOutcome outcome, bool sent_current, std::size_t jobs_at_a_time) {
    const std::string id = pushed.board.id;
    log::warn(SYNC_LOG_TARGET, "cloud_id mismatch for board " + id + ": images uploaded under '" +
                                   storage_id + "' but server assigned '" + saved_id + "'. Re-uploading.");
    // Taken before the upload changes `pushed`, so that persist_cloud_paths can compare the file
    // with the paths as they were before this second round.
    BoardPushSnapshot second = build_push_snapshot(pushed);
    // Seen from saved_id, the paths made under storage_id belong to another board, so the images
    // need to go up again.
    BoardImagePushResult images = upload_board_images(area, config, token, saved_id, pushed, jobs_at_a_time);
    // Only with these two outcomes did record_upload_result write the file. After RemoteAdvanced
    // or FileMissing there is no write of ours to correct, and the local file is left alone.
    const bool written_back = outcome == WriteBackOutcome::Synced || outcome == WriteBackOutcome::Raced;
    bool resend_failed = false;
    // With some images still missing under the kept id, no second save is sent, because it would
    // mix paths of both ids.
    if (images.failed > 0) {
        log::warn(SYNC_LOG_TARGET,
                  "Partial reupload failure after cloud_id mismatch for board " + id + "; marking unsynced");
        mark_board_unsynced(area, id);
        resend_failed = true;
    } else if (images.uploaded > 0) {
        auto resaved =
            upload_board_data(config, token, element_payload_for_upload(pushed, user_id, sort_key));
        if (!resaved) {
            log::warn(SYNC_LOG_TARGET,
                      "Failed to re-upload after cloud_id mismatch: " + resaved.error().to_string());
            mark_board_unsynced(area, id);
            resend_failed = true;
        } else {
            // The file learns the version of this second save too, or its next push would meet its
            // own save as a conflict.
            pushed.board.sync_version = resaved->sync_version;
            // The first save sent the file with its newer edits, but this second one was built
            // from `pushed`, which lacks them. The board is left unsynced so that the newer
            // content goes up again.
            if (sent_current) {
                mark_board_unsynced(area, id);
                resend_failed = true;
            }
        }
        if (written_back) {
            // Done even if the second save failed: the images are already in the cloud, and
            // keeping their paths spares the next push from sending them again.
            auto persisted = persist_cloud_paths(area, pushed, second);
            if (!persisted)
                log::error(SYNC_LOG_TARGET,
                           "Failed to persist re-uploaded URLs for board " + id + ": " + persisted.error());
            else if (*persisted == PersistOutcome::AdvancedByCloud)
                log::warn(SYNC_LOG_TARGET,
                          "Board " + id +
                              " was advanced by the cloud after its upload; not persisting re-uploaded "
                              "URLs over it");
            else if (*persisted == PersistOutcome::Deleted)
                log::warn(SYNC_LOG_TARGET,
                          "Board " + id + " was deleted after its upload; not persisting re-uploaded URLs");
            else if (resaved)
                (void)storage::update_board_list(area,
                                                 [&](const storage::BoardListEdit& edit) -> Result<void> {
                                                     // The list entry follows the second save's version
                                                     // so that it agrees with the file. The outcome is
                                                     // not checked; the cloud save itself has already
                                                     // succeeded.
                                                     auto list = edit.load();
                                                     if (!list)
                                                         return fail(list.error());
                                                     auto* entry = storage::find_board(list->boards, id);
                                                     if (!entry)
                                                         return {};
                                                     entry->sync_version = pushed.board.sync_version;
                                                     return edit.save(*list);
                                                 });
        }
    }
    // mark_board_unsynced changes only the list entry. read_board goes by the file's flag, and
    // with a synced file it would stop and turn the entry back to synced, so the file has to be
    // marked as well.
    if (resend_failed && written_back)
        if (auto r = mark_board_file_unsynced(area, id); !r)
            log::error(SYNC_LOG_TARGET,
                       "Failed to mark board " + id + " unsynced after a failed re-send: " + r.error());
}

} // namespace

// Writes the cloud ids and paths found so far into the board file, without making the push depend
// on it. Stop is answered only for a deleted board and only if stop_on_delete is set. The texts
// are halves of log lines: error_text comes before the board id, the other two follow it and
// therefore begin with a space.
Persisted persist_step(const storage::DataArea& area, const model::BoardData& pushed,
                       BoardPushSnapshot& snapshot, const char* error_text, const char* deleted_text,
                       const char* advanced_text, bool stop_on_delete) {
    const std::string& id = pushed.board.id;
    auto outcome = persist_cloud_paths(area, pushed, snapshot);
    // A failed write is logged and the push goes on, since record_upload_result writes the file
    // again after the save.
    if (!outcome) {
        log::error(SYNC_LOG_TARGET, std::string(error_text) + id + ": " + outcome.error());
        return Persisted::Go;
    }
    if (*outcome == PersistOutcome::Deleted) {
        log::warn(SYNC_LOG_TARGET, "Board " + id + deleted_text);
        return stop_on_delete ? Persisted::Stop : Persisted::Go;
    }
    // A pull has put a newer version in the file, so nothing was written over it. The entry is
    // marked unsynced and the push carries on with its own document.
    if (*outcome == PersistOutcome::AdvancedByCloud) {
        log::warn(SYNC_LOG_TARGET, "Board " + id + advanced_text);
        mark_board_unsynced(area, id);
    }
    return Persisted::Go;
}

// Turns an error kind into the code stored with a sync error. Several kinds share a code, so the
// code alone does not tell, for instance, a plain conflict from a version conflict.
std::string sync_error_code(const CloudError& error) {
    switch (error.kind) {
    case CloudErrorKind::PermissionDenied:
        return "AUTH_INVALID";
    case CloudErrorKind::Network:
        return "NETWORK_TIMEOUT";
    case CloudErrorKind::NotFound:
    case CloudErrorKind::BoardNotFoundOrAccessDenied:
        return "NOT_FOUND";
    case CloudErrorKind::Conflict:
    case CloudErrorKind::SyncVersionConflict:
        return "SYNC_CONFLICT";
    case CloudErrorKind::ParentRefused:
        // Of the parent refusals, only a cycle is not a matter of something missing, so it alone
        // gets the general code.
        return error.parent_code == ParentCode::BoardParentCycle ? "UNKNOWN" : "NOT_FOUND";
    case CloudErrorKind::PayloadTooLarge:
        return "STORAGE_FILE_TOO_LARGE";
    case CloudErrorKind::RateLimited:
    case CloudErrorKind::Server:
        return "SERVER_UNAVAILABLE";
    case CloudErrorKind::Client:
    case CloudErrorKind::Told:
    case CloudErrorKind::Unknown:
        return "UNKNOWN";
    }
    // Catches a value outside the listed kinds. The switch has no default case, which lets a
    // compiler point out a kind added later.
    return "UNKNOWN";
}

// Adds the error to the result; only a fatal one also clears `success`. An item error leaves it
// set, so a run over several boards can report one failed board without failing as a whole.
// sync_to_cloud clears it afterwards for its single board.
void record_sync_error(sync::SyncResult& result, const std::string& board_id, const CloudError& error,
                       bool fatal) {
    if (fatal)
        result.success = false;
    result.errors.push_back({board_id, "board", error.to_string(), sync_error_code(error),
                             fatal ? sync::SyncErrorSeverity::Fatal : sync::SyncErrorSeverity::Item});
}

// Clears the synced flag of the list entry, not that of the board file, which has its own flag. An
// entry that is missing or already unsynced causes no write. A failure is only logged, as the
// callers have no other way to act on it.
void mark_board_unsynced(const storage::DataArea& area, const std::string& board_id) {
    auto done = storage::update_board_list(area, [&](const storage::BoardListEdit& edit) -> Result<void> {
        auto list = edit.load();
        if (!list)
            return fail(list.error());
        auto* entry = storage::find_board(list->boards, board_id);
        if (!entry || !entry->synced)
            return {};
        entry->synced = false;
        return edit.save(*list);
    });
    if (!done)
        log::warn(SYNC_LOG_TARGET,
                  "Failed to persist unsynced state for board " + board_id + ": " + done.error());
}

namespace {

// An entry still unsynced beside a synced file (a run stopped between its list write and its file
// write) would be offered to every sync again: it takes the file's state, checked under the lock.
void settle_entry_of_synced_file(const storage::DataArea& area, const fs::path& dir,
                                 const std::string& board_id) {
    auto done = storage::update_board_list(area, [&](const storage::BoardListEdit& edit) -> Result<void> {
        // Read again under the lock, because an edit may have landed since read_board looked. If
        // the file is now unsynced, missing or unreadable, the entry stays as it is.
        auto file = storage::read_board_file_if_present(dir, board_id);
        if (!file || !*file || !(*file)->board.synced)
            return {};
        auto list = edit.load();
        if (!list)
            return fail(list.error());
        auto* entry = storage::find_board(list->boards, board_id);
        if (!entry || entry->synced)
            return {};
        entry->synced = true;
        log::info(SYNC_LOG_TARGET,
                  "Board " + board_id + "'s list entry said unsynced beside its synced file; now synced");
        return edit.save(*list);
    });
    if (!done)
        log::warn(SYNC_LOG_TARGET,
                  "Failed to settle the list entry of board " + board_id + ": " + done.error());
}

} // namespace

// Compares the file as it is now with the document the push works on. Deleted and advanced files
// are reported as such; otherwise the answer is unchanged, changed with the current document, or
// changed in an image field that has not been uploaded. In the last case the current file cannot
// be sent, because its image is not in the cloud yet.
Result<SnapshotCheck> board_snapshot_changed(const fs::path& boards_dir, const model::BoardData& pushed,
                                             const BoardPushSnapshot& snapshot,
                                             std::string_view storage_board_id) {
    auto merged = load_board_for_merge(boards_dir, pushed, snapshot);
    if (!merged)
        return fail(merged.error());
    if (std::holds_alternative<MergeAdvancedByCloud>(*merged))
        return SnapshotCheck{MergeAdvancedByCloud{}};
    if (std::holds_alternative<MergeDeleted>(*merged))
        return SnapshotCheck{MergeDeleted{}};
    model::BoardData current = std::move(std::get<MergeLoaded>(*merged).document);
    if (board_data_to_value(current) == board_data_to_value(pushed))
        return SnapshotCheck{SnapshotUnchanged{}};
    // Images by id as the push holds them. The map points into `pushed`, which outlives it.
    std::map<std::string_view, const model::ImageElement*> sent;
    for (const auto& e : pushed.elements)
        if (const auto* img = e.as<model::ImageElement>())
            sent[img->id] = img;
    for (const auto& e : current.elements) {
        const auto* img = e.as<model::ImageElement>();
        if (!img)
            continue;
        // An image added since the read has no counterpart, so both its fields count as new.
        auto it = sent.find(img->id);
        const model::ImageElement* was = it == sent.end() ? nullptr : it->second;
        const bool src_new = !was || was->src != img->src;
        const bool thumb_new = img->thumbnail_src && (!was || was->thumbnail_src != img->thumbnail_src);
        // Only a field that is both new and not yet in this board's storage blocks sending. A
        // swapped picture with a local reference does; an image that was just moved, or a field
        // set to a path already under this board, does not.
        if ((src_new && needs_upload(img->src, storage_board_id)) ||
            (thumb_new && needs_upload(*img->thumbnail_src, storage_board_id)))
            return SnapshotCheck{SnapshotImageFieldChanged{}};
    }
    return SnapshotCheck{SnapshotChanged{std::move(current)}};
}

// Picks the document for the save. The default SendChoice means the push's own document, a filled
// `current` means the file with its newer edits, and stop means the board is gone. Anything that
// prevents a reliable look at the current file falls back to the push's own document.
SendChoice choose_board_to_send(const fs::path& boards_dir, const model::BoardData& pushed,
                                const BoardPushSnapshot& snapshot, std::string_view storage_board_id,
                                const std::string& snapshot_prefix, std::string_view during) {
    // Edits left out here are not lost: record_upload_result later finds the file different from
    // what was sent and leaves it unsynced, so they go up with the next push.
    auto keep_snapshot = [&](const std::string& why) {
        log::warn(SYNC_LOG_TARGET,
                  snapshot_prefix + ": sending the sync's snapshot, not the current file (" + why + ")");
        return SendChoice{};
    };
    auto check = board_snapshot_changed(boards_dir, pushed, snapshot, storage_board_id);
    if (!check)
        return keep_snapshot(check.error());
    // Sending now could bring a board back into the cloud that the user has just deleted, so the
    // push stops.
    if (std::holds_alternative<MergeDeleted>(*check)) {
        log::warn(SYNC_LOG_TARGET, "Board " + pushed.board.id +
                                       " has no board file while it is still listed (deleted during " +
                                       std::string(during) + "); not uploading");
        return SendChoice{true, std::nullopt};
    }
    if (std::holds_alternative<MergeAdvancedByCloud>(*check))
        return keep_snapshot("the cloud advanced the file");
    if (std::holds_alternative<SnapshotImageFieldChanged>(*check))
        return keep_snapshot("an image field changed since the upload");
    if (auto* changed = std::get_if<SnapshotChanged>(&*check))
        return SendChoice{false, std::move(changed->current)};
    return SendChoice{};
}

std::string_view write_back_outcome_name(WriteBackOutcome outcome) {
    switch (outcome) {
    case WriteBackOutcome::Synced:
        return "Synced";
    case WriteBackOutcome::Raced:
        return "Raced";
    case WriteBackOutcome::RemoteAdvanced:
        return "RemoteAdvanced";
    case WriteBackOutcome::FileMissing:
        return "FileMissing";
    }
    return "Synced";
}

// Writes the saved version to the board file and its list entry. Synced means that nothing changed
// since the read. Raced means that an edit landed during the push: with a save accepted as version
// 8, the entry moves to 8 but stays unsynced, and the next push builds on it. `generation` must
// have been read before the file was, and `sent` is null when `pushed` itself went up.
Result<WriteBackOutcome> record_upload_result(const storage::DataArea& area, model::BoardData& pushed,
                                              const SavedBoardVersion& saved,
                                              const BoardPushSnapshot& snapshot, std::uint64_t generation,
                                              const model::BoardData* sent) {
    if (auto ok = security::validate_id(pushed.board.id, "board"); !ok)
        return fail(ok.error());
    auto dir = area.boards_dir();
    if (!dir)
        return fail(dir.error());
    // Set before the file is merged, so that the merge below works with the id and version the
    // cloud has just given.
    pushed.board.cloud_id = saved.cloud_id;
    pushed.board.sync_version = saved.sync_version;
    const model::BoardData& what_was_sent = sent ? *sent : pushed;

    // From the re-read to the list write no store save can land: it would be overwritten.
    return storage::update_board_list(
        area, [&](const storage::BoardListEdit& edit) -> Result<WriteBackOutcome> {
            auto merged = load_board_for_merge(*dir, pushed, snapshot);
            if (!merged)
                return fail(merged.error());
            if (std::holds_alternative<MergeAdvancedByCloud>(*merged))
                return WriteBackOutcome::RemoteAdvanced;
            if (std::holds_alternative<MergeDeleted>(*merged))
                return WriteBackOutcome::FileMissing;
            model::BoardData doc = std::move(std::get<MergeLoaded>(*merged).document);
            WriteBackOutcome outcome = WriteBackOutcome::Raced;
            // Both tests are needed. The generation reveals an edit that was counted even though
            // the file's content still matches; the comparison reveals a change of the file that
            // raised no generation.
            if (storage::edit_generation(pushed.board.id) == generation &&
                board_data_to_value(doc) == board_data_to_value(what_was_sent)) {
                // One timestamp is used for the file, `pushed` and the list entry, so that the
                // three agree.
                const std::string now = now_rfc3339();
                doc.board.synced = true;
                doc.board.updated_at = now;
                pushed.board.synced = true;
                pushed.board.updated_at = now;
                outcome = WriteBackOutcome::Synced;
            } else {
                // The newer edits remain in the document and are still to be pushed.
                doc.board.synced = false;
            }
            // File and list are written one after the other. If either fails, the whole function
            // can simply be called again, since it reads both afresh; write_back_save does so
            // once.
            if (auto w = storage::write_board_from_cloud(*dir, doc); !w)
                return fail(w.error());
            auto list = edit.load();
            if (!list)
                return fail(list.error());
            if (auto* entry = storage::find_board(list->boards, pushed.board.id)) {
                entry->cloud_id = pushed.board.cloud_id;
                entry->sync_version = pushed.board.sync_version;
                entry->synced = outcome == WriteBackOutcome::Synced;
                if (outcome == WriteBackOutcome::Synced)
                    entry->updated_at = pushed.board.updated_at;
                // The baseline is what the cloud now holds, so it comes from the document that was
                // sent and not from the merged file. A rename made during the push thus still
                // differs from it.
                storage::record_cloud_metadata_baseline(*list, pushed.board.id, what_was_sent.board.name,
                                                        what_was_sent.board.parent_id);
            }
            if (auto s = edit.save(*list); !s)
                return fail(s.error());
            return outcome;
        });
}

// Cloud element ids that the sync state lists for this board; BoardPush::payload_of attaches them
// to the payloads it builds. If they cannot be read, the push goes on with an empty list and a
// warning.
std::vector<std::string> kept_cloud_rows(const storage::DataArea& area, const std::string& board_id) {
    auto kept = sync_state::kept_cloud_element_ids(sync_state::sync_state_path(area.root), board_id);
    if (!kept) {
        log::warn(SYNC_LOG_TARGET,
                  "Could not read the kept cloud elements of board " + board_id + ": " + kept.error());
        return {};
    }
    return std::move(*kept);
}

// Gathers what a push needs: access token, configuration, signed-in user and data area. Any
// missing part fails the push before a board is touched.
Result<SignedInPush> begin_signed_in_push(EventSink& events) {
    auto token = get_valid_access_token(events);
    if (!token)
        return fail(token.error());
    auto config = load_cloud_config();
    if (!config)
        return fail(config.error());
    auto status = restore_session(events, user_data::release_boards_on_sign_out);
    if (!status)
        return fail(status.error());
    if (!status->userId)
        return fail(not_authenticated_error());
    auto area = storage::resolve_data_area();
    if (!area)
        return fail(area.error());
    // The account can change between these calls. Without this check, the boards in one user's
    // data area could be sent under another user's session.
    if (area->user_id != *status->userId)
        return fail(pull::AREA_CHANGED_MESSAGE);
    return SignedInPush{std::move(*token), std::move(*config), *status->userId, std::move(*area)};
}

namespace {

// One board's push, phase by phase: where it runs, the board as read and as it goes up, and the
// result the phases fill in.
struct BoardPush {
    BoardPush(SignedInPush signed_in, const std::string& id, std::size_t jobs)
        : start(std::move(signed_in)), board_id(id), jobs_at_a_time(jobs) {}

    SignedInPush start;
    // A reference, so the string given to the constructor must outlive the run; upload_board's own
    // parameter does.
    const std::string& board_id;
    std::size_t jobs_at_a_time;
    sync::SyncResult result = sync::new_sync_result();
    // The edit counter as it stood before the file was read; the write-back compares it to find
    // edits made during the push.
    std::uint64_t generation = 0;
    fs::path dir;
    model::BoardData pushed;
    // Emptied as soon as it no longer describes the document that goes up, which makes the save a
    // whole one.
    std::optional<storage::TrackedEdits> dirty;
    // Built before any phase changes `pushed`; the later writes are checked against it.
    BoardPushSnapshot snapshot;
    std::string probe_id; // the id the cloud knows the board under
    std::optional<CloudBoard> row;
    // The cloud ahead with this device's own last save (its write-back lost): the board is sent
    // again on top of that version, whole, with whatever was edited since.
    std::optional<std::int32_t> rebased;
    // Read again whenever the document or its parent is replaced, as the board's place may have
    // changed with it.
    std::optional<std::string> sort_key;
    bool is_new_board = false;
    std::string storage_id; // the id its images go under
    BoardImagePushResult images;
    std::optional<model::BoardData> current; // the file as it is now, when its changes may go up
    std::optional<BoardUploadPayload> payload;
    // The outer optional tells whether a save was sent and still counts, the inner result what the
    // cloud answered. Empty therefore means that a whole save is still to be made, while `*saved`
    // tests for success.
    std::optional<CloudResult<SavedBoardVersion>> saved;

    const storage::DataArea& area() const { return start.area; }
    const CloudConfig& config() const { return start.config; }
    const std::string& token() const { return start.token; }
    // `current` takes precedence once it is set. Version, parent and owner changes must then reach
    // both documents, since `pushed` is still used for the write-back.
    model::BoardData& to_send() { return current ? *current : pushed; }
    BoardUploadPayload payload_of(const model::BoardData& board) const {
        BoardUploadPayload p = element_payload_for_upload(board, start.user_id, sort_key);
        p.kept_cloud_ids = kept_cloud_rows(start.area, board.board.id);
        return p;
    }
};

// Stop: the push ends here and its result is the answer.
enum class Next { Go, Stop };

Result<Next> read_board(BoardPush& run) {
    // Must come before the file is read. An edit landing in between then makes the counters differ
    // and the board stays unsynced; in the other order, that edit could pass for part of what was
    // read.
    run.generation = storage::edit_generation(run.board_id);
    if (auto ok = security::validate_id(run.board_id, "board"); !ok)
        return fail(ok.error());
    auto dir = run.area().boards_dir();
    if (!dir)
        return fail(dir.error());
    run.dir = std::move(*dir);
    auto read = storage::read_board_file_if_present(run.dir, run.board_id);
    if (!read)
        return fail(read_failure_text(read.error()));
    if (!*read)
        return fail("Board not found: " + run.board_id);
    run.pushed = std::move(**read);
    // The file's flag decides, not the list entry's. The entry may lag behind, so it is brought
    // into line before the push stops.
    if (run.pushed.board.synced) {
        log::info(SYNC_LOG_TARGET, "Board " + run.board_id + " is already synced");
        settle_entry_of_synced_file(run.area(), run.dir, run.board_id);
        return Next::Stop;
    }
    // Read after the file, so it may already name elements the document lacks. check_dirty_set
    // notices those and asks for a whole save.
    run.dirty = storage::tracked_edits(run.board_id);
    run.snapshot = build_push_snapshot(run.pushed);
    return Next::Go;
}

Result<Next> probe_cloud_row(BoardPush& run) {
    // A board without a stored cloud id is looked up under its own id, because an earlier save may
    // have reached the cloud without its answer being written back.
    run.probe_id = run.pushed.board.cloud_id ? *run.pushed.board.cloud_id : run.board_id;
    auto probe = fetch_board_metadata(run.config(), run.token(), run.probe_id);
    if (!probe)
        return fail(probe.error().to_string());
    run.row = std::move(*probe);
    // No row, or one no newer than the file, means there is nothing to settle first: with the file
    // at 5, a row at 5 goes on, while a row at 6 needs the checks below.
    if (!run.row || run.row->sync_version <= run.pushed.board.sync_version)
        return Next::Go;
    run.rebased = own_save_landed(run.config(), run.token(), run.area(), run.pushed, run.probe_id,
                                  run.row->sync_version);
    if (!run.rebased) {
        if (auto frozen = freeze_conflict(run.area(), run.config(), run.token(), run.pushed, run.snapshot,
                                          *run.row, run.probe_id, run.result);
            !frozen)
            return fail(frozen.error());
        // The edits are now in a listed copy or the file needed none, so there is nothing left to
        // send.
        return Next::Stop;
    }
    log::info(SYNC_LOG_TARGET, "Board " + run.board_id + ": the cloud's version " +
                                   std::to_string(*run.rebased) +
                                   " holds this device's own last save; sending on top of it");
    // The save must name the version the cloud really has, or it would be refused as a conflict
    // with our own earlier save.
    run.pushed.board.sync_version = *run.rebased;
    // The run's set and the store's tracking are both dropped, so that this push sends the whole
    // board.
    run.dirty.reset();
    storage::clear_board_edit_tracking(run.board_id);
    return Next::Go;
}

Result<Next> pre_create_new_board(BoardPush& run) {
    run.sort_key = storage::check_stored_sort_key(run.board_id);
    // A row found under the board's own id means the board is not new, even if the file has lost
    // its cloud id.
    run.is_new_board = !run.pushed.board.cloud_id && !run.row;
    // Image uploads need an existing cloud row. Without pending local images, the ordinary save
    // creates the row and no extra request is made.
    if (!run.is_new_board || !board_has_pending_local_images(run.pushed))
        return Next::Go;
    const std::string& board_id = run.board_id;
    log::info(SYNC_LOG_TARGET,
              "Pre-creating board record for new board " + board_id + " with pending local images");
    // The row is created without elements, so no local image reference gets into the cloud before
    // the images are there.
    model::BoardData empty = run.pushed;
    empty.elements.clear();
    auto created = upload_board_data(run.config(), run.token(), run.payload_of(empty));
    if (!created) {
        log::error(SYNC_LOG_TARGET,
                   "Failed to pre-create board record for " + board_id + ": " + created.error().to_string() +
                       ". Image uploads will likely fail; board will retry next sync cycle.");
        // Not an end to the push: push_images still tries, and it stops the save and reports the
        // error if the images fail.
        return Next::Go;
    }
    // From here on the board counts as existing: images go under this id, and the real save builds
    // on this version.
    run.pushed.board.cloud_id = created->cloud_id;
    run.pushed.board.sync_version = created->sync_version;
    log::info(SYNC_LOG_TARGET, "Pre-created board " + board_id + " with cloud_id=" + created->cloud_id +
                                   ", sync_version=" + std::to_string(created->sync_version));
    // At once: should the images hold the board back, the next push must still know its cloud
    // record instead of creating another one.
    if (persist_step(run.area(), run.pushed, run.snapshot,
                     "Failed to persist the pre-created cloud record of board ",
                     " was deleted after its cloud record was made; nothing to sync",
                     " was advanced by the cloud after its cloud record was made; not persisting over it",
                     true) == Persisted::Stop)
        return Next::Stop;
    return Next::Go;
}

Result<Next> reconcile_sources(BoardPush& run) {
    auto counts = reconcile_legacy_srcs(run.token(), run.config(), run.pushed, run.is_new_board);
    // A failed reconcile is not an error of the push. With nothing adopted the document is
    // unchanged, so there is nothing to write.
    if (!counts || counts->adopted == 0)
        return Next::Go;
    if (persist_step(run.area(), run.pushed, run.snapshot,
                     "Failed to persist reconciled cloud paths for board ",
                     " was deleted during its reconcile; nothing to sync",
                     " was advanced by the cloud during its reconcile; not persisting over it",
                     true) == Persisted::Stop)
        return Next::Stop;
    return Next::Go;
}

Result<Next> push_images(BoardPush& run) {
    const std::string& board_id = run.board_id;
    // The id from a pre-created row is used if there is one. A board without a cloud id uses its
    // own, and write_back_save repairs the paths if the cloud then assigns another.
    run.storage_id = run.pushed.board.cloud_id ? *run.pushed.board.cloud_id : board_id;
    run.images = upload_board_images(run.area(), run.config(), run.token(), run.storage_id, run.pushed,
                                     run.jobs_at_a_time);
    const BoardImagePushResult& images = run.images;
    // The paths are written before the failure check below, so images that did go up need not be
    // sent again after a partial failure. A deletion is not acted on here, because
    // choose_what_to_send looks at the file again and stops.
    if (images.uploaded > 0) {
        log::info(SYNC_LOG_TARGET, "Uploaded " + std::to_string(images.uploaded) + " images for board " +
                                       board_id + " before metadata sync");
        (void)persist_step(
            run.area(), run.pushed, run.snapshot, "Failed to save board data with cloud URLs for board ",
            " was deleted during its image upload; not persisting cloud URLs",
            " was advanced by the cloud during its image upload; not persisting cloud URLs over it", false);
    }
    // Reported before either early stop, so the user learns of these images even when the board is
    // not saved.
    for (auto& r : collect_unuploadable_images(board_id, run.pushed.board.name, images.rejected))
        run.result.rejectedImages.push_back(std::move(r));
    // One missing image holds the whole save back. With three uploaded and one failed, the message
    // says "1 of 4" and the board stays unsynced for the next cycle.
    if (images.failed > 0) {
        const std::string of =
            std::to_string(images.failed) + " of " + std::to_string(images.failed + images.uploaded);
        log::warn(SYNC_LOG_TARGET, "Skipping metadata upload for board " + board_id + ": " +
                                       std::to_string(images.failed) + "/" +
                                       std::to_string(images.failed + images.uploaded) +
                                       " image uploads failed. Board will retry on next sync cycle.");
        mark_board_unsynced(run.area(), board_id);
        std::string message =
            of + " image uploads failed; metadata upload skipped to prevent bare filenames in cloud";
        if (!images.rejected.empty()) {
            std::string list;
            for (const auto& r : images.rejected)
                list += (list.empty() ? "" : ", ") + r.fileName + " (" + r.reason + ")";
            message += ". These can never be uploaded: " + list;
        }
        sync::push_sync_item_error(run.result, board_id, "image_upload", std::move(message), false);
        return Next::Stop;
    }
    if (images.midOptimization > 0) {
        log::info(SYNC_LOG_TARGET,
                  "Deferring metadata upload for board " + board_id + ": " +
                      std::to_string(images.midOptimization) +
                      " image field(s) are mid-optimization. Board will upload once on the next cycle, "
                      "with the converted bytes.");
        mark_board_unsynced(run.area(), board_id);
        // Counted as deferred and not as an error, since the conversion only has to finish first.
        run.result.deferred += images.midOptimization;
        return Next::Stop;
    }
    return Next::Go;
}

Result<Next> choose_what_to_send(BoardPush& run) {
    SendChoice choice = choose_board_to_send(run.dir, run.pushed, run.snapshot, run.storage_id,
                                             "Board " + run.board_id, "the sync");
    if (choice.stop)
        return Next::Stop;
    run.current = std::move(choice.current);
    // The tracked set and the sort key were read for the older document. The newer file is
    // therefore sent whole and with its key read again.
    if (run.current) {
        run.dirty.reset();
        run.sort_key = storage::check_stored_sort_key(run.board_id);
    }
    // The file on disk still has the version from before the rebase. It is raised, never lowered:
    // a file at 7 goes to 8 when the rebase found 8.
    if (run.rebased && run.current && run.current->board.sync_version < *run.rebased)
        run.current->board.sync_version = *run.rebased;
    // Built last, since the payload takes in the document, version and sort key settled above.
    run.payload = run.payload_of(run.to_send());
    return Next::Go;
}

// The edits alone when the tracked set covers them; a delta that failed before the cloud applied
// it, for a reason a whole save may not meet, leaves the save to the whole board.
void try_delta_save(BoardPush& run) {
    const std::string& board_id = run.board_id;
    // Without a usable plan `saved` stays empty, and save_board takes that as the order to send
    // the whole board.
    auto plan = check_dirty_set(run.to_send(), run.dirty, run.images.uploaded);
    if (!plan)
        return;
    auto delta = build_delta_payload(*run.payload, plan->changed_ids);
    if (!delta) {
        // The set named an element that has no row, so it is of no further use, for this push or a
        // later one.
        storage::clear_board_edit_tracking(board_id);
        log::warn(SYNC_LOG_TARGET,
                  "Board " + board_id + ": delta payload was incomplete; sending the full board instead");
        return;
    }
    log::debug(SYNC_LOG_TARGET, "Board " + board_id + ": delta upload of " +
                                    std::to_string(delta->elements.size()) + "/" +
                                    std::to_string(run.payload->elements.size()) + " elements (+" +
                                    std::to_string(plan->removed_ids.size()) + " removals)");
    run.saved = upload_board_delta(run.config(), run.token(), *delta, plan->removed_ids);
    if (*run.saved)
        return;
    // After a failure it is unclear what the cloud holds, so the next push must not rely on this
    // set either.
    storage::clear_board_edit_tracking(board_id);
    const CloudError& e = run.saved->error();
    // A delta the cloud applied is never sent again as a whole.
    if (!e.save_applied && delta_failure_retried(e.kind)) {
        log::warn(SYNC_LOG_TARGET, "Delta upload failed for board " + board_id + " (" + e.to_string() +
                                       "); retrying as a full save");
        // Emptying the result makes save_board send the whole board. In the other cases the error
        // stays for the repair steps that follow.
        run.saved.reset();
    }
}

// A refused parent is repaired once: the board moves to the top level and is sent again.
void rehome_refused_parent(BoardPush& run) {
    const std::string& board_id = run.board_id;
    if (*run.saved || run.saved->error().kind != CloudErrorKind::ParentRefused)
        return;
    // Copied out now, because a second send replaces `saved` and the error with it.
    const std::string why = run.saved->error().to_string();
    auto rehomed = rehome_board_to_top_level(run.area(), run.pushed, run.snapshot);
    // Here and in the next case `saved` keeps the refusal, which handle_failed_save then records.
    if (!rehomed) {
        log::error(SYNC_LOG_TARGET, "Failed to re-home board " + board_id + " to the top level after " + why +
                                        ": " + rehomed.error());
    } else if (*rehomed == Rehomed::No) {
        log::warn(SYNC_LOG_TARGET,
                  "Board " + board_id +
                      " was not re-homed (already at the top level, deleted, or advanced by the "
                      "cloud), so the cloud's refusal (" +
                      why +
                      ") is not about a parent this device can change now; leaving it for "
                      "the next cycle");
    } else {
        log::warn(SYNC_LOG_TARGET,
                  "The cloud refused board " + board_id + "'s parent (" + why +
                      "); the board was moved to the top level locally and is being sent again");
        storage::clear_board_edit_tracking(board_id);
        run.sort_key = storage::check_stored_sort_key(board_id);
        // The current file is a separate document from `pushed`, so its parent has to be cleared
        // by hand, or the second send would repeat the refused one.
        if (run.current)
            run.current->board.parent_id.reset();
        // The payload is built afresh, as run.payload still carries the old parent and sort key.
        run.saved = upload_board_data(run.config(), run.token(), run.payload_of(run.to_send()));
    }
}

// This device's own last save met as a conflict: its answer or its write-back was lost (the app
// killed between the two), so the cloud holds what was sent one version on. The board takes that
// version and goes again, with any edit made since; no copy of the device's own work is made.
void resend_over_own_save(BoardPush& run) {
    if (*run.saved || run.saved->error().kind != CloudErrorKind::SyncVersionConflict)
        return;
    // A copy, not a reference: `saved` is overwritten below.
    const CloudError e = run.saved->error();
    auto at = own_save_landed(run.config(), run.token(), run.area(), run.to_send(), run.storage_id, e.actual);
    if (!at)
        return;
    log::info(SYNC_LOG_TARGET, "Board " + run.board_id + ": the cloud's version " + std::to_string(*at) +
                                   " holds this device's own last save; sending again on top of it");
    // Both documents take the version, since either may be the one that is sent and `pushed` also
    // serves the write-back.
    run.pushed.board.sync_version = *at;
    if (run.current)
        run.current->board.sync_version = *at;
    storage::clear_board_edit_tracking(run.board_id);
    const model::BoardData& again = run.to_send();
    // Recorded before sending, so that a lost answer to this second save can be recognised as
    // well.
    record_own_save(run.area(), run.board_id, *at, again);
    run.saved = upload_board_data(run.config(), run.token(), run.payload_of(again));
}

// Makes the save and its repairs in a fixed order: delta if possible, otherwise whole, then the
// parent repair, then the version repair. The parent comes first because its second send can
// itself meet a version conflict, which the last step can still resolve. Whatever error is left
// goes to handle_failed_save.
Result<Next> save_board(BoardPush& run) {
    // Written down before the first request. If the app stops before the answer is stored, the
    // next push can still tell its own save from another device's.
    record_own_save(run.area(), run.board_id, run.to_send().board.sync_version, run.to_send());
    try_delta_save(run);
    if (!run.saved)
        run.saved = upload_board_data(run.config(), run.token(), *run.payload);
    rehome_refused_parent(run);
    resend_over_own_save(run);
    if (*run.saved)
        return Next::Go;
    // Called once, after the repairs, so an error that was mended on the way is not reported.
    handle_failed_save(run.area(), run.config(), run.token(), run.pushed, run.snapshot, run.result,
                       run.saved->error(), run.images.uploaded);
    return Next::Stop;
}

Result<Next> write_back_save(BoardPush& run) {
    const std::string& board_id = run.board_id;
    const std::string& user_id = run.start.user_id;
    const SavedBoardVersion& saved = **run.saved;
    offline_queue::CONNECTIVITY_TRACKER.record_success();
    // A board without an owner takes the signed-in user, in both documents, so that the written
    // file and the sent one agree.
    if (!run.pushed.board.user_id)
        run.pushed.board.user_id = user_id;
    if (run.current && !run.current->board.user_id)
        run.current->board.user_id = user_id;
    // Null tells record_upload_result that `pushed` itself was sent.
    const model::BoardData* sent = run.current ? &*run.current : nullptr;
    // A failed write-back is tried once more: left undone, the file would keep the old version
    // and meet this very save as a conflict next time.
    auto outcome = record_upload_result(run.area(), run.pushed, saved, run.snapshot, run.generation, sent);
    if (!outcome) {
        log::warn(SYNC_LOG_TARGET, "Writing back the save of board " + board_id + " failed (" +
                                       outcome.error() + "); trying once more");
        outcome = record_upload_result(run.area(), run.pushed, saved, run.snapshot, run.generation, sent);
    }
    if (!outcome)
        return fail(outcome.error());
    // Tracking restarts only when the file equals what the cloud holds. After Raced, a fresh set
    // would lack the edits that are still unsent. Starting from the run's generation keeps the set
    // tied to the state that was sent.
    if (*outcome == WriteBackOutcome::Synced)
        storage::begin_edit_tracking(board_id, run.generation);
    // A board sent without a known cloud id can be given another one than its images were stored
    // under.
    if (saved.cloud_id != run.storage_id)
        repair_cloud_id(run.area(), run.config(), run.token(), run.pushed, run.storage_id, saved.cloud_id,
                        user_id, run.sort_key, *outcome, run.current.has_value(), run.jobs_at_a_time);
    // Counted even if an edit raced with the push, as the save itself did reach the cloud.
    run.result.itemsSynced += 1;
    log::info(SYNC_LOG_TARGET, "Board " + board_id + " synced to cloud (" +
                                   std::to_string(run.pushed.elements.size()) + " elements)");
    return Next::Go;
}

} // namespace

// Runs the phases in order for one board. Sign-in problems fail before the run starts. A phase
// that stops is a normal end, and its result may still hold errors, conflicts or deferred images,
// so callers must look at the result and not just at success of the call.
Result<sync::SyncResult> upload_board(EventSink& events, const std::string& board_id,
                                      std::size_t jobs_at_a_time) {
    auto start = begin_signed_in_push(events);
    if (!start)
        return fail(start.error());
    BoardPush run{std::move(*start), board_id, jobs_at_a_time};
    // The order is fixed: each phase relies on fields the earlier ones filled, such as the storage
    // id from push_images or the payload from choose_what_to_send.
    for (auto phase : {read_board, probe_cloud_row, pre_create_new_board, reconcile_sources, push_images,
                       choose_what_to_send, save_board, write_back_save}) {
        auto next = phase(run);
        if (!next)
            return fail(next.error());
        if (*next == Next::Stop)
            break;
    }
    return std::move(run.result);
}

// Syncs a single board on request. Unlike upload_board, it takes the board's sync guard and
// reports any recorded error as a failed sync.
Result<sync::SyncResult> sync_to_cloud(EventSink& events, const std::string& board_id) {
    if (auto ok = security::validate_id(board_id, "board"); !ok)
        return fail(ok.error());
    // Held until the function returns, so no second sync of this board can start during the push.
    // If it is taken, the call fails at once instead of waiting.
    auto guard = sync::try_begin_board_sync(board_id);
    if (!guard)
        return fail("Board '" + board_id + "' is already being synced or global sync is in progress");
    auto result = upload_board(events, board_id, 5);
    if (!result)
        return result;
    // Item errors do not clear `success` by themselves. With only one board to sync, an item error
    // means the request did not fully succeed.
    if (!result->errors.empty())
        result->success = false;
    return result;
}

} // namespace tobrel::cloud::push
