// The purge works in a fixed order (board files, images, the offline queue, sync-state.json) and
// leans towards keeping: any doubt about which images the staying boards use deletes none.
#include "board_purge/board_purge.h"

#include "cloud/offline_queue/offline_queue.h"
#include "core/atomic_write.h"
#include "core/fd_read.h"
#include "core/log.h"
#include "core/time_text.h"
#include "images/names.h"
#include "security/validate.h"
#include "storage/board_files.h"
#include "storage/read_capped.h"
#include "storage/store.h"
#include "sync_state/sync_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tobrel::board_purge {
namespace fs = std::filesystem;
namespace oq = cloud::offline_queue;

namespace {

constexpr std::string_view LOG_TARGET = "app_lib::board_purge";
constexpr std::string_view QUEUE_LOG_TARGET = "app_lib::cloud::offline_queue";

// Images are deleted only inside the images folder as it was when opened, and a name that is a
// link is kept: neither a folder nor a file swapped for a link sends a delete elsewhere.
void delete_unused_images(const fs::path& area_root, const images::ImageRefs& purged_refs,
                          const images::ImageRefs& kept_refs, PurgeReport& report) {
    if (purged_refs.empty())
        return;
    const fs::path images_folder = area_root / "images";
    // Opened once; the look and the delete below both go through this descriptor.
    const NoFollowFolder folder(images_folder);
    if (folder.fd < 0) {
        // A folder that cannot be opened for other reasons, such as not existing, is passed over
        // quietly; only a link is worth a warning.
        if (folder.is_link(images_folder))
            log::warn(LOG_TARGET, "Not deleting any images: " + folder.failure(images_folder, "images"));
        return;
    }
    for (const std::string& name : purged_refs) {
        // A name with a separator could lead out of the folder even when resolved against its
        // descriptor.
        if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
            continue;
        // An image shared with a staying board is kept: with purged names x.png and y.png and
        // y.png also in use, only x.png is a candidate.
        if (kept_refs.count(name))
            continue;
        if (!images::validate_image_path(name))
            continue;
        struct stat file {};
        // The flag makes this describe a link itself and not its target, which the link test below
        // depends on. A name without a file, possible for derived names, is skipped here.
        if (::fstatat(folder.fd, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISLNK(file.st_mode)) {
            log::warn(LOG_TARGET,
                      "Not deleting image " + name + ": it is a symbolic link, which is not followed");
            continue;
        }
        if (!S_ISREG(file.st_mode))
            continue;
        if (::unlinkat(folder.fd, name.c_str(), 0) != 0) {
            log::warn(LOG_TARGET, "Failed to delete image " + name + ": " + os_error_text(errno));
            continue;
        }
        // Counted only after the unlink succeeded, so skipped and failed images are not in the
        // report.
        ++report.images_deleted;
    }
}

// Drops the queued operations of the purged boards; the error when the sweep failed.
Result<void> sweep_offline_queue(const fs::path& area_root, const IdSet& purged, PurgeReport& report) {
    // Held until the function returns. Reading, filtering and writing must happen under one lock,
    // or an operation queued in between would be lost by the rewrite.
    auto guard = oq::OFFLINE_QUEUE_LOCK.lock();
    if (!guard)
        return fail(oq::queue_lock_poisoned_error(guard.error()));
    const fs::path file = area_root / "offline_queue.json";
    auto presence = storage::probe_file(file, "offline queue");
    if (presence && *presence == storage::Presence::Absent)
        return {};
    auto bytes = storage::read_file_capped(file, "offline queue");
    if (!bytes) {
        // The file can disappear after the probe, and a failed probe also ends up here, so absence
        // is accepted a second time.
        if (bytes.error().kind == storage::ReadFileError::Kind::NotFound)
            return {};
        return fail(bytes.error().message);
    }
    auto queue = oq::parse_offline_queue(*bytes);
    // A queue that cannot be parsed is not a failed sweep: the file keeps its contents and the
    // report is not marked.
    if (!queue) {
        log::warn(LOG_TARGET, "Offline queue is unreadable, leaving it alone during purge: " + queue.error());
        return {};
    }
    const std::size_t before = queue->operations.size();
    std::erase_if(queue->operations,
                  [&](const oq::OfflineOperation& op) { return purged.count(op.boardId) > 0; });
    const std::size_t dropped = before - queue->operations.size();
    if (dropped == 0)
        return {};
    // The time changes only when something was dropped.
    queue->lastModified = now_rfc3339();
    auto text = oq::serialize_offline_queue(*queue);
    if (!text)
        return fail(oq::offline_queue_serialize_error(text.error()));
    if (auto w = atomic_write(file, *text); !w)
        return fail(w.error());
    log::info(QUEUE_LOG_TARGET,
              "Dropped " + std::to_string(dropped) + " queued operation(s) for purged boards");
    // Set after the write, so a failed write leaves the count at zero.
    report.queued_ops_dropped = dropped;
    return {};
}

Result<void> sweep_pending_operations(const fs::path& area_root, const IdSet& purged, PurgeReport& report) {
    const fs::path file = sync_state::sync_state_path(area_root);
    struct stat st {};
    // Checked before taking the lock: when the file cannot be found there is nothing to drop, and
    // that is a success.
    if (::stat(file.c_str(), &st) != 0)
        return {};
    // Covers the read as well as the write, for the same reason as in the queue sweep.
    std::lock_guard lock(sync_state::SYNC_STATE_LOCK);
    auto doc = read_json_file(file);
    if (!doc)
        return fail(doc.error());
    // A document of another shape is left as it is, without an error, and so is one whose
    // operations are not a list.
    if (!doc->is_object())
        return {};
    json::Value* ops = doc->as_object().find("pendingOperations");
    if (!ops || !ops->is_array() || ops->as_array().empty())
        return {};
    const std::size_t before = ops->as_array().size();
    std::erase_if(ops->as_array(),
                  [&](const json::Value& op) { return pending_op_targets_boards(purged, op); });
    const std::size_t dropped = before - ops->as_array().size();
    if (dropped == 0)
        return {};
    // The whole document is written back, so members this code knows nothing about are carried
    // along.
    if (auto w = atomic_write(file, to_pretty_json(*doc)); !w)
        return fail(w.error());
    report.pending_ops_dropped = dropped;
    return {};
}

} // namespace

// The two sweeps are independent: a failure in the first does not stop the second, and either one
// sets the same flag. The first lock is released when its sweep returns, before the second is
// taken.
PurgeReport drop_board_operations(const fs::path& area_root, const IdSet& board_ids, const IdSet& extra_ids) {
    PurgeReport report;
    if (auto r = sweep_offline_queue(area_root, board_ids, report); !r) {
        log::error(LOG_TARGET,
                   "Purged the boards but could not sweep the offline queue; stale entries for them may "
                   "remain and will be refused by the server: " +
                       r.error());
        report.sweep_failed = true;
    }
    // The extra ids join only now, after the queue sweep has run with the board ids alone.
    IdSet purged = board_ids;
    purged.insert(extra_ids.begin(), extra_ids.end());
    if (auto r = sweep_pending_operations(area_root, purged, report); !r) {
        log::error(LOG_TARGET,
                   "Purged the boards but could not sweep sync-state pending ops; stale entries for them "
                   "may remain: " +
                       r.error());
        report.sweep_failed = true;
    }
    return report;
}

// The references must be collected before the board files go, since those files are their only
// source here. Unsafe ids are counted and skipped, not treated as a failure.
Result<PurgeReport> purge_boards(const fs::path& area_root, const std::vector<std::string>& purge_ids,
                                 const std::vector<std::string>& surviving_ids,
                                 const std::vector<std::string>& extra_ids) {
    PurgeReport report;
    std::vector<std::string> safe;
    for (const std::string& id : purge_ids) {
        if (security::validate_id(id, "board")) {
            safe.push_back(id);
        } else {
            log::warn(LOG_TARGET, "Refusing to purge a board with an unsafe id: " + id);
            ++report.unsafe_ids_skipped;
        }
    }
    // With no usable id nothing else happens, so extra ids alone do not start a sweep.
    if (safe.empty())
        return report;

    const fs::path boards_folder = area_root / "boards";
    images::ImageRefs purged_refs, kept_refs;
    (void)scan_board_image_refs(boards_folder, safe, purged_refs);
    // Only this answer is kept. An unread purged board just adds no names, so its images stay on
    // disk, while an unread surviving board may use any image and blocks the deletion altogether.
    const bool all_read = scan_board_image_refs(boards_folder, surviving_ids, kept_refs);
    // The converted twin and the thumbnail of an image belong to the board that names it.
    images::add_derived_image_names(purged_refs);
    // The kept names need the same derivation, because delete_unused_images compares exact names
    // and would otherwise not recognise a thumbnail that is still in use.
    images::add_derived_image_names(kept_refs);

    // The first failure ends the purge with an error. Boards handled before it stay deleted, and
    // neither images nor operations have been touched yet.
    for (const std::string& id : safe) {
        auto path = storage::board_file_path(boards_folder, id);
        if (!path)
            return fail(path.error());
        if (auto r = storage::remove_board_file(*path); !r)
            return fail("Failed to delete board file " + id + ": " + r.error());
        // Done for each board once its file is removed, so a later failure does not leave the
        // store remembering boards that are already gone.
        storage::forget_board(id);
    }

    if (!all_read)
        log::warn(LOG_TARGET,
                  "Not deleting any images: a surviving board could not be scanned, so the set of "
                  "images still in use is unknown");
    else
        delete_unused_images(area_root, purged_refs, kept_refs, report);

    // Runs even when the images were kept. It fills a report of its own, so its three fields are
    // copied over and the image and skipped-id counts gathered here remain.
    const PurgeReport swept = drop_board_operations(area_root, IdSet(safe.begin(), safe.end()),
                                                    IdSet(extra_ids.begin(), extra_ids.end()));
    report.queued_ops_dropped = swept.queued_ops_dropped;
    report.pending_ops_dropped = swept.pending_ops_dropped;
    report.sweep_failed = swept.sweep_failed;
    return report;
}

} // namespace tobrel::board_purge
