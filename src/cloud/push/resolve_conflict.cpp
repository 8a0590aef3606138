/*
 * Settles a board's version conflict in one of three ways. resolve_conflict checks the id and
 * takes the sync guard, then resolve_board_conflict picks the path by name: put the cloud board
 * over the local file, mark the board as settled beside its conflict copy, or upload the local
 * version. The upload path may first restore the board from the copy, and it lets the copy go only
 * near its end. A failed Result means the attempt broke off with an error, while a withheld or
 * refused upload is reported inside the SyncResult that is returned.
 */
#include "cloud/push/resolve_conflict.h"

#include "cloud/auth/account.h"
#include "cloud/client/board_fetch.h"
#include "cloud/client/board_save.h"
#include "cloud/client/config.h"
#include "cloud/pull/board_images.h"
#include "cloud/pull/convert.h"
#include "cloud/pull/pull.h"
#include "cloud/push/board_upload.h"
#include "cloud/push/encoding.h"
#include "cloud/push/image_push.h"
#include "cloud/push/reconcile.h"
#include "cloud/push/upload_conflict.h"
#include "cloud/sync/sync_guard.h"
#include "cloud/token_refresh/token_refresh.h"
#include "core/log.h"
#include "core/time_text.h"
#include "security/validate.h"
#include "storage/board_files.h"
#include "storage/board_list.h"
#include "storage/board_store.h"
#include "storage/reparent.h"
#include "storage/store.h"

namespace tobrel::cloud::push {
namespace fs = std::filesystem;
using sync::SYNC_LOG_TARGET;

namespace {

// The board file, or the reader's text ("Board not found: {}" when there is none).
Result<model::BoardData> read_board(const fs::path& dir, const std::string& id) {
    // There are two layers to check: the outer result is a failed read, the inner optional a file
    // that is not there. Callers of this helper need the board, so both become errors.
    auto read = storage::read_board_file_if_present(dir, id);
    if (!read)
        return fail(read.error().message);
    if (!*read)
        return fail("Board not found: " + id);
    return std::move(**read);
}

// Has to run inside update_board_list, since it loads and saves through that edit. A board without
// an entry is no error: the list is then saved just as it was loaded.
Result<void> mark_resolved(const storage::BoardListEdit& edit, const std::string& board_id,
                           const std::string& updated_at) {
    auto list = edit.load();
    if (!list)
        return fail(list.error());
    if (auto* entry = storage::find_board(list->boards, board_id)) {
        entry->synced = true;
        entry->updated_at = updated_at;
        list->cloud_metadata_baselines.erase(board_id);
    }
    return edit.save(*list);
}

Result<sync::SyncResult> keep_remote(EventSink& events, const std::string& board_id,
                                     sync::SyncResult result) {
    log::info(SYNC_LOG_TARGET, "Resolving conflict for board " + board_id + ": keeping remote");
    auto token = get_valid_access_token(events);
    if (!token)
        return fail(token.error());
    auto config = load_cloud_config();
    if (!config)
        return fail(config.error());
    auto area = storage::resolve_data_area();
    if (!area)
        return fail(area.error());
    auto dir = area->boards_dir();
    if (!dir)
        return fail(dir.error());
    // Fetched by the id the cloud knows the board under, which may differ from the local one.
    auto local = storage::read_board_file_if_present(*dir, board_id);
    if (!local)
        return fail(local.error().message);
    // With no local file, or one that has no cloud id yet, the local id serves as the cloud key.
    const std::string key = *local && (*local)->board.cloud_id ? *(*local)->board.cloud_id : board_id;
    auto fetched = fetch_board_data(*config, *token, key);
    if (!fetched)
        return fail(fetched.error().to_string());
    if (!*fetched)
        return fail("Remote board not found: " + board_id);
    // Counted before the conversion, so the closing log line tells how many elements the cloud
    // sent, whatever the converted document holds.
    const std::size_t rows = (*fetched)->elements.size();
    auto converted = pull::kept_cloud_board_document(*area, board_id, **fetched);
    if (!converted)
        return fail(converted.error());
    model::BoardData doc = std::move(converted->doc);
    // The local id keeps the document in this board's own file, and storing the key as its cloud
    // id lets a later resolution find the same cloud board again.
    doc.board.id = board_id;
    doc.board.cloud_id = key;
    doc.board.updated_at = now_rfc3339();
    // Runs before the list edit is opened, so slow downloads do not hold up other edits. `doc` is
    // passed along because it is the document written below.
    if (std::size_t n = pull::download_board_images(*token, 5, area->root, *config, doc); n > 0)
        log::info(SYNC_LOG_TARGET, "Downloaded " + std::to_string(n) +
                                       " images while resolving conflict for board " + board_id);
    // The cloud document replaces the file without a merge, because this choice gives up the local
    // version. Edit tracking is cleared only once the write has worked, and the list entry is then
    // updated from the same document, so file and list agree.
    auto written = storage::update_board_list(*area, [&](const storage::BoardListEdit& edit) -> Result<void> {
        if (auto w = storage::write_board_from_cloud(*dir, doc); !w)
            return w;
        storage::clear_board_edit_tracking(board_id);
        return update_board_list_entry(edit, doc);
    });
    if (!written)
        return fail(written.error());
    result.itemsSynced = 1;
    log::info(SYNC_LOG_TARGET, "Conflict resolved for board " + board_id + ": remote applied (" +
                                   std::to_string(rows) + " elements)");
    return result;
}

// Works on local files alone, with no token and no cloud call. The copy must be proven to exist
// before the board is marked synced, because that mark ends the conflict and the copy is what
// holds the local version.
Result<sync::SyncResult> keep_both(const std::string& board_id, const std::optional<std::string>& copy_id,
                                   sync::SyncResult result) {
    log::info(SYNC_LOG_TARGET, "Resolving conflict for board " + board_id + ": keeping both");
    if (!copy_id)
        return fail(no_conflict_copy_error());
    auto area = storage::resolve_data_area();
    if (!area)
        return fail(area.error());
    auto dir = area->boards_dir();
    if (!dir)
        return fail(dir.error());
    // Checked before the id is used to find a file. A malformed id gets the same error as a
    // missing copy.
    if (!security::validate_id(*copy_id, "board"))
        return fail(conflict_copy_missing_error(*copy_id));
    // A copy that cannot be read counts as missing, since the local version cannot be confirmed
    // either way. Nothing has been written up to here.
    if (auto copy = storage::read_board_file_if_present(*dir, *copy_id); !copy || !*copy)
        return fail(conflict_copy_missing_error(*copy_id));
    log::info(SYNC_LOG_TARGET, "Verified conflict copy exists: " + *copy_id);
    auto done = storage::update_board_list(*area, [&](const storage::BoardListEdit& edit) -> Result<void> {
        // Read inside the edit, so the document written back is the current one and not one from
        // before the lock.
        auto board = read_board(*dir, board_id);
        if (!board)
            return fail(board.error());
        board->board.synced = true;
        board->board.updated_at = now_rfc3339();
        if (auto w = storage::write_board_from_cloud(*dir, *board); !w)
            return w;
        // Passes on the timestamp just written to the file, so the board file and its list entry
        // carry the same one.
        return mark_resolved(edit, board_id, board->board.updated_at);
    });
    if (!done)
        return fail(done.error());
    result.itemsSynced = 1;
    log::info(SYNC_LOG_TARGET, "Conflict resolved for board " + board_id + ": both versions kept");
    return result;
}

// The copy's elements and viewport written back as the board (under its own id, cloud id, name
// and version), unsynced, so the push below sends the local version. The entry is marked unsynced
// before the file is written: interrupted in between, the next sync still pushes the board.
Result<void> restore_from_copy(const storage::DataArea& area, const fs::path& dir,
                               const std::string& board_id, const model::BoardData& copy) {
    return storage::update_board_list(area, [&](const storage::BoardListEdit& edit) -> Result<void> {
        auto board = read_board(dir, board_id);
        if (!board)
            return fail(board.error());
        auto list = edit.load();
        if (!list)
            return fail(list.error());
        // The list is saved only when the flag really changes. An entry that is already unsynced,
        // or no entry at all, needs no write.
        if (auto* entry = storage::find_board(list->boards, board_id); entry && entry->synced) {
            entry->synced = false;
            if (auto s = edit.save(*list); !s)
                return s;
        }
        board->elements = copy.elements;
        board->viewport = copy.viewport;
        board->board.synced = false;
        board->board.updated_at = now_rfc3339();
        if (auto w = storage::write_board_from_cloud(dir, *board); !w)
            return w;
        // Reached only after the restored file is written. keep_local reads the edit generation
        // after this call, so its number belongs to the restored board.
        storage::clear_board_edit_tracking(board_id);
        return {};
    });
}

// The copy is gone once the board holds its content in the cloud, unless it was edited meanwhile.
void retire_copy(const storage::DataArea& area, const fs::path& dir, const std::string& board_id,
                 const model::BoardData& copy_then) {
    const std::string& copy_id = copy_then.board.id;
    auto now = storage::read_board_file_if_present(dir, copy_id);
    if (!now || !*now)
        return;
    // The viewport is compared besides the content, so a copy whose view alone was moved also
    // stays.
    if (!pull::same_board_content(**now, copy_then) || !((*now)->viewport == copy_then.viewport)) {
        log::info(SYNC_LOG_TARGET, "Conflict copy " + copy_id + " of board " + board_id +
                                       " was edited during the resolution; it stays");
        return;
    }
    // A failed delete is only logged. By now the local work is held elsewhere, so a leftover copy
    // repeats content but does not undo the resolution.
    if (auto d = storage::delete_board(area, copy_id); !d)
        log::warn(SYNC_LOG_TARGET,
                  "Failed to delete conflict copy " + copy_id + " of board " + board_id + ": " + d.error());
    else
        log::info(SYNC_LOG_TARGET, "Deleted conflict copy " + copy_id + " of board " + board_id);
}

Result<sync::SyncResult> keep_local(EventSink& events, const std::string& board_id,
                                    const std::optional<std::string>& copy_id, sync::SyncResult result) {
    log::info(SYNC_LOG_TARGET, "Resolving conflict for board " + board_id + ": keeping local");
    auto start = begin_signed_in_push(events);
    if (!start)
        return fail(start.error());
    // These pointers and references look into `start`, which must live until the function returns.
    const std::string* token = &start->token;
    const CloudConfig* config = &start->config;
    const std::string& user_id = start->user_id;
    const storage::DataArea* area = &start->area;
    auto dir = area->boards_dir();
    if (!dir)
        return fail(dir.error());

    // The local version lives in the copy once a sync kept it apart: it becomes the board again.
    std::optional<model::BoardData> copy;
    // Without a copy id the board file itself is taken as the local version. With one, `copy`
    // keeps the content as read here, and retire_copy compares the file against it at the end to
    // notice later edits.
    if (copy_id) {
        if (!security::validate_id(*copy_id, "board"))
            return fail(conflict_copy_missing_error(*copy_id));
        auto read = storage::read_board_file_if_present(*dir, *copy_id);
        if (!read || !*read)
            return fail(conflict_copy_missing_error(*copy_id));
        copy = std::move(**read);
        if (auto r = restore_from_copy(*area, *dir, board_id, *copy); !r)
            return fail(r.error());
    }

    // Taken before the file is read. The other way round, an edit landing between the two steps
    // would be covered by the number without being in the document that is pushed.
    const std::uint64_t generation = storage::edit_generation(board_id);
    auto read = read_board(*dir, board_id);
    if (!read)
        return fail(read.error());
    model::BoardData pushed = std::move(*read);
    BoardPushSnapshot snapshot = build_push_snapshot(pushed);
    std::optional<std::string> sort_key = storage::check_stored_sort_key(board_id);

    // A board without a cloud id is passed as new, which makes the reconcile return nothing. The
    // file is written only when at least one path was adopted.
    if (auto counts = reconcile_legacy_srcs(*token, *config, pushed, !pushed.board.cloud_id);
        counts && counts->adopted > 0) {
        if (persist_step(*area, pushed, snapshot, "Failed to persist reconciled cloud paths for board ",
                         " was deleted during its reconcile; nothing to resolve",
                         " was advanced by the cloud during its reconcile; not persisting over it",
                         true) == Persisted::Stop)
            return result;
    }
    // The same key is used for the image upload and for choosing the board to send, so both speak
    // of one cloud board.
    const std::string key = pushed.board.cloud_id ? *pushed.board.cloud_id : board_id;
    BoardImagePushResult images = upload_board_images(*area, *config, *token, key, pushed, 5);
    if (images.uploaded > 0) {
        log::info(SYNC_LOG_TARGET, "Uploaded " + std::to_string(images.uploaded) + " images for board " +
                                       board_id + " before the keep_local push");
        if (persist_step(*area, pushed, snapshot, "Failed to persist cloud URLs for board ",
                         " was deleted during its image upload; nothing to resolve",
                         " was advanced by the cloud during its image upload; not persisting over it",
                         true) == Persisted::Stop)
            return result;
    }
    // Rejected images are reported to the caller but do not hold the push back by themselves; only
    // the two counts tested below do.
    for (auto& r : collect_unuploadable_images(board_id, pushed.board.name, images.rejected))
        result.rejectedImages.push_back(std::move(r));
    // Serves as both flag and message: an empty text means the push may go on. Failed uploads are
    // named before fields in mid-optimization. With 2 failed and 3 uploaded it reads "2 of 5 image
    // uploads failed".
    std::string withheld;
    if (images.failed > 0)
        withheld = std::to_string(images.failed) + " of " + std::to_string(images.failed + images.uploaded) +
                   " image uploads failed";
    else if (images.midOptimization > 0)
        withheld = std::to_string(images.midOptimization) + " image field(s) are mid-optimization";
    if (!withheld.empty()) {
        log::warn(SYNC_LOG_TARGET,
                  "Withholding the keep_local push for board " + board_id + ": " + withheld +
                      ". The conflict stays unresolved and the board is left for a later cycle.");
        // Returning from here leaves the conflict copy in place, as retire_copy is not reached.
        // The board is marked unsynced, and the caller learns the reason from the item error added
        // next.
        mark_board_unsynced(*area, board_id);
        sync::push_sync_item_error(
            result, board_id, "image_upload",
            withheld + "; the local board was not pushed, to keep bare filenames out of the cloud", true);
        return result;
    }

    // Decides what really goes out, now that the uploads have taken time. Either `pushed` is sent,
    // or the document in `choice.current` takes its place, or the resolution stops with nothing
    // sent.
    SendChoice choice = choose_board_to_send(*dir, pushed, snapshot, key, "keep_local for board " + board_id,
                                             "the resolution");
    if (choice.stop)
        return result;
    // The first sort key was read along with `pushed`. When another document is sent instead, the
    // key is read again to go with it.
    if (choice.current)
        sort_key = storage::check_stored_sort_key(board_id);
    const model::BoardData& to_send = choice.current ? *choice.current : pushed;
    BoardUploadPayload payload = element_payload_for_upload(to_send, user_id, sort_key);
    payload.kept_cloud_ids = kept_cloud_rows(*area, board_id);
    auto saved = upload_board_data(*config, *token, payload);

    if (saved) {
        // Fills in a missing user id only after the cloud took the save. Both documents get it
        // because both are handed to record_upload_result.
        if (!pushed.board.user_id)
            pushed.board.user_id = user_id;
        if (choice.current && !choice.current->board.user_id)
            choice.current->board.user_id = user_id;
        auto outcome = record_upload_result(*area, pushed, *saved, snapshot, generation,
                                            choice.current ? &*choice.current : nullptr);
        // The cloud has already accepted the save at this point, so this error concerns the local
        // record alone. The copy stays.
        if (!outcome)
            return fail(outcome.error());
        if (*outcome != WriteBackOutcome::Synced)
            log::warn(SYNC_LOG_TARGET, "keep_local upload for board " + board_id + " finished as " +
                                           std::string(write_back_outcome_name(*outcome)) +
                                           ": the file was not marked synced");
        else
            storage::begin_edit_tracking(board_id, generation);
        // Only a board the cloud now holds as its own lets the copy go.
        if (copy && *outcome == WriteBackOutcome::Synced)
            retire_copy(*area, *dir, board_id, *copy);
        // Counts the accepted upload and not the write-back, so it is 1 even when the file was not
        // marked synced.
        result.itemsSynced = 1;
        log::info(SYNC_LOG_TARGET, "Conflict resolved for board " + board_id + ": local uploaded (" +
                                       std::to_string(payload.elements.size()) + " elements)");
        return result;
    }
    const CloudError& e = saved.error();
    // Another save reached the cloud first. The conflict is handled anew from here, and what comes
    // of it is collected in `result`.
    if (e.kind == CloudErrorKind::SyncVersionConflict) {
        log::warn(SYNC_LOG_TARGET,
                  "keep_local resolution for board " + board_id +
                      " encountered a concurrent save (expected=" + std::to_string(e.expected) +
                      ", actual=" + std::to_string(e.actual) + "); falling back to conflict-copy + pull");
        auto handled =
            handle_upload_conflict(*area, *config, *token, pushed, snapshot, result, e.expected, e.actual);
        // The failure is recorded as the version conflict it started from, while the handler's own
        // error goes to the log. The early return keeps the old copy, which may still be the only
        // holder of the local work.
        if (!handled) {
            record_sync_error(result, board_id, CloudError::sync_version_conflict(e.expected, e.actual),
                              true);
            log::error(SYNC_LOG_TARGET, "Conflict handling failed during keep_local resolution for board " +
                                            board_id + ": " + handled.error());
            return result;
        }
        // The local work sits in a new copy (or the cloud holds it already): the old copy would only
        // repeat it. A conflict that names the old copy again keeps it: it is the only holder.
        bool named_again = false;
        // If the old copy is c1 and a new conflict names c1, it stays. If the conflicts name only
        // c2, or there are none, c1 is handed to retire_copy, which still keeps it if it was
        // edited.
        for (const auto& c : result.conflicts)
            named_again = named_again || (copy && c.conflictCopyId == copy->board.id);
        if (copy && !named_again)
            retire_copy(*area, *dir, board_id, *copy);
        return result;
    }
    // Other upload errors end up in the result and not as a failed Result, so a caller has to look
    // at the recorded errors as well. The copy is left alone.
    log::error(SYNC_LOG_TARGET, "Failed to resolve conflict for board " + board_id + ": " + e.to_string());
    record_sync_error(result, board_id, e, true);
    return result;
}

} // namespace

std::string no_conflict_copy_error() {
    return "Cannot keep both versions: this conflict names no conflict copy, so the copy holding your local "
           "version cannot be verified. No board was changed -- sync again to detect the conflict afresh.";
}

std::string conflict_copy_missing_error(const std::string& copy_id) {
    return "Conflict copy '" + copy_id + "' not found. The copy may have been deleted.";
}

// Takes no guard and does not check the board id, so a caller must have done both, as
// resolve_conflict does. The strategy has to match one of the three names exactly; any other text
// is refused before a file is touched.
Result<sync::SyncResult> resolve_board_conflict(EventSink& events, const std::string& board_id,
                                                const std::string& strategy,
                                                const std::optional<std::string>& conflict_copy_id) {
    sync::SyncResult result = sync::new_sync_result();
    // The copy id is not passed on here, so this choice leaves an existing conflict copy where it
    // is.
    if (strategy == "keep_remote")
        return keep_remote(events, board_id, std::move(result));
    if (strategy == "keep_local")
        return keep_local(events, board_id, conflict_copy_id, std::move(result));
    if (strategy == "keep_both")
        return keep_both(board_id, conflict_copy_id, std::move(result));
    return fail("Invalid resolution strategy: " + strategy);
}

Result<sync::SyncResult> resolve_conflict(EventSink& events, const std::string& board_id,
                                          const std::string& strategy,
                                          const std::optional<std::string>& conflict_copy_id) {
    // The id is checked first because it later names the board file and appears in the guard.
    if (auto ok = security::validate_id(board_id, "board"); !ok)
        return fail(ok.error());
    // Kept in a local so that it lives until the resolution has returned. If a sync already holds
    // the board, the call fails at once instead of waiting.
    auto guard = sync::try_begin_board_sync(board_id);
    if (!guard)
        return fail("Board '" + board_id + "' is already being synced or global sync is in progress");
    return resolve_board_conflict(events, board_id, strategy, conflict_copy_id);
}

} // namespace tobrel::cloud::push
