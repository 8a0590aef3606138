/*
 * Changes and queries the offline operation queue, which each command loads afresh from its file.
 * Commands that change it go through change_queue, which holds one lock from load to save; queries
 * work on their own loaded copy. An operation enters as Pending through queue_operation, and
 * update_operation_status moves it on. A Failed one gets a retry time, which
 * retry_ready_operations later compares with the given moment.
 */
#include "cloud/offline_queue/commands.h"

#include "core/log.h"
#include "core/uuid.h"
#include "security/validate.h"

#include <chrono>
#include <limits>

namespace tobrel::cloud::offline_queue {
namespace {

constexpr std::string_view LOG_TARGET = "app_lib::cloud::offline_queue";

// Load, change and save under the lock; `change` fails the command (nothing written) or edits the
// loaded copy. The lock is taken before the load, so no other change lands in between.
template <typename Change> Result<void> change_queue(const std::filesystem::path& file, Change&& change) {
    // The guard lives until the function returns, so the save is covered too. Released earlier,
    // another command could load the old file and overwrite this change.
    auto guard = OFFLINE_QUEUE_LOCK.lock();
    if (!guard)
        return fail(queue_lock_poisoned_error(guard.error()));
    auto queue = load_offline_queue(file);
    if (!queue)
        return fail(queue.error());
    // Returning here skips the save, so a refused change leaves the file and its lastModified as
    // they were.
    if (auto r = change(*queue); !r)
        return r;
    queue->lastModified = now_rfc3339();
    return save_offline_queue(file, *queue);
}

} // namespace

// Counts inside the table pick their own delay; a negative count or one past the end gets the cap,
// so no value from the file can index outside the table.
std::int64_t retry_delay_secs(std::int32_t retry_count) {
    if (retry_count >= 0 && static_cast<std::size_t>(retry_count) < RETRY_DELAYS_SECS.size())
        return RETRY_DELAYS_SECS[static_cast<std::size_t>(retry_count)];
    return RETRY_DELAY_CAP_SECS;
}

// Merges with a waiting operation of the same type, board and element instead of adding a second
// one. Two changes to one element queued in a row leave a single entry with the first one's id and
// the second one's data. The arguments are checked before the lock is taken and the file loaded.
Result<std::string> queue_operation(const storage::DataArea& area, std::string_view operation_type,
                                    std::string_view board_id, const std::optional<std::string>& element_id,
                                    json::Value data) {
    // Only the pattern: nothing sends these operations, so the ids never reach a path or a query here.
    if (!security::id_pattern_matches(board_id))
        return fail("Invalid board ID format");
    if (element_id && !security::id_pattern_matches(*element_id))
        return fail("Invalid element ID format");
    const auto type = operation_type_from_text(operation_type);
    if (!type)
        return fail("Invalid operation type: " + std::string(operation_type));

    OfflineOperation op;
    op.id = new_uuid_v4();
    op.operationType = *type;
    op.boardId = std::string(board_id);
    op.elementId = element_id;
    op.data = std::move(data);
    op.createdAt = now_rfc3339();

    // The id of the operation that ends up holding the data: the existing one after a merge,
    // otherwise the new one.
    std::string holder;
    auto r = change_queue(offline_queue_path(area), [&](OfflineQueue& q) -> Result<void> {
        // Tested before the search, so a full queue refuses a merge as well.
        if (q.operations.size() >= MAX_QUEUE_SIZE)
            return fail("Offline queue is full (max " + std::to_string(MAX_QUEUE_SIZE) + " operations)");
        for (auto& existing : q.operations) {
            // Only Pending entries are merged into; one in any other status keeps its data and a
            // new entry is added. Two absent element ids compare equal, so operations on the board
            // itself merge too.
            if (existing.status != OperationStatus::Pending || existing.operationType != op.operationType ||
                existing.boardId != op.boardId || existing.elementId != op.elementId)
                continue;
            // The entry keeps its id and its place in the queue; only the data and the creation
            // time are replaced.
            existing.data = std::move(op.data);
            existing.createdAt = std::move(op.createdAt);
            holder = existing.id;
            log::info(LOG_TARGET, "Updated existing operation " + holder + " in queue");
            return {};
        }
        // Copied before op is moved into the queue, as its id is not usable afterwards.
        holder = op.id;
        q.operations.push_back(std::move(op));
        log::info(LOG_TARGET, "Queued new operation " + holder);
        return {};
    });
    if (!r)
        return fail(r.error());
    return holder;
}

// Returns the operations in queue order. They are moved out of a loaded copy, so the stored queue
// is not touched.
Result<std::vector<OfflineOperation>> pending_operations(const storage::DataArea& area) {
    auto q = load_offline_queue(offline_queue_path(area));
    if (!q)
        return fail(q.error());
    std::vector<OfflineOperation> out;
    for (auto& op : q->operations)
        if (op.status == OperationStatus::Pending)
            out.push_back(std::move(op));
    return out;
}

Result<std::uint64_t> pending_count(const storage::DataArea& area) {
    auto q = load_offline_queue(offline_queue_path(area));
    if (!q)
        return fail(q.error());
    std::uint64_t n = 0;
    for (const auto& op : q->operations)
        n += op.status == OperationStatus::Pending;
    return n;
}

// Picks Failed operations below the retry limit whose time has come. A missing or unreadable time
// is logged and only that operation skipped, so one bad entry does not hide the others.
Result<std::vector<OfflineOperation>> retry_ready_operations(const storage::DataArea& area, Instant now) {
    auto q = load_offline_queue(offline_queue_path(area));
    if (!q)
        return fail(q.error());
    std::vector<OfflineOperation> out;
    for (auto& op : q->operations) {
        if (op.status != OperationStatus::Failed || op.retryCount >= MAX_RETRY_COUNT)
            continue;
        if (!op.nextRetryAt) {
            log::warn(LOG_TARGET, "Operation " + op.id + " has status Failed but no next_retry_at");
            continue;
        }
        auto at = parse_rfc3339(*op.nextRetryAt);
        if (!at) {
            log::error(LOG_TARGET, "Invalid next_retry_at for operation " + op.id + ": " + at.error());
            continue;
        }
        // Inclusive: an operation due exactly at `now` is ready.
        if (*at <= now)
            out.push_back(std::move(op));
    }
    return out;
}

Result<void> update_operation_status(const storage::DataArea& area, std::string_view operation_id,
                                     std::string_view status, const std::optional<std::string>& error) {
    // Parsed before change_queue, so an unknown status fails without taking the lock or loading
    // the file.
    const auto new_status = operation_status_from_text(status);
    if (!new_status)
        return fail("Invalid status: " + std::string(status));
    return change_queue(offline_queue_path(area), [&](OfflineQueue& q) -> Result<void> {
        for (auto& op : q.operations) {
            if (op.id != operation_id)
                continue;
            op.status = *new_status;
            // Overwritten on every update, so a call without an error clears the former text.
            op.lastError = error;
            // The count is raised before the delay is looked up: an operation with count 0 that
            // fails goes to 1 and waits for the delay at index 1. Other statuses leave the count
            // and the retry time alone, which does no harm as retry_ready_operations reads them
            // only for Failed entries.
            if (*new_status == OperationStatus::Failed) {
                // A hand-written count at the top of the range stays there instead of wrapping.
                if (op.retryCount < std::numeric_limits<std::int32_t>::max())
                    ++op.retryCount;
                op.nextRetryAt = format_rfc3339(std::chrono::system_clock::now() +
                                                std::chrono::seconds(retry_delay_secs(op.retryCount)));
            }
            return {};
        }
        return fail("Operation not found: " + std::string(operation_id));
    });
}

Result<void> remove_operation(const storage::DataArea& area, std::string_view operation_id) {
    auto r = change_queue(offline_queue_path(area), [&](OfflineQueue& q) -> Result<void> {
        const auto removed =
            std::erase_if(q.operations, [&](const OfflineOperation& op) { return op.id == operation_id; });
        // Failing here keeps change_queue from rewriting the file when nothing was removed.
        if (removed == 0)
            return fail("Operation not found: " + std::string(operation_id));
        return {};
    });
    if (!r)
        return r;
    log::info(LOG_TARGET, "Removed operation " + std::string(operation_id) + " from queue");
    return {};
}

Result<std::uint64_t> clear_queue(const storage::DataArea& area) {
    std::uint64_t count = 0;
    auto r = change_queue(offline_queue_path(area), [&](OfflineQueue& q) -> Result<void> {
        // Counted before the queue is replaced. The load in change_queue still comes first, so a
        // queue that cannot be loaded is not cleared and the command fails.
        count = q.operations.size();
        q = new_offline_queue();
        return {};
    });
    if (!r)
        return fail(r.error());
    log::info(LOG_TARGET, "Cleared " + std::to_string(count) + " operations from queue");
    return count;
}

// Counts each operation once by its status; Pending and Processing both count as remaining. The
// error list can be shorter than failureCount, because a failed operation without a lastError adds
// no line.
Result<QueueSummary> queue_summary(const storage::DataArea& area) {
    auto q = load_offline_queue(offline_queue_path(area));
    if (!q)
        return fail(q.error());
    QueueSummary s;
    for (const auto& op : q->operations) {
        switch (op.status) {
        case OperationStatus::Completed:
            ++s.successCount;
            break;
        case OperationStatus::Failed:
            ++s.failureCount;
            if (op.lastError)
                s.errors.push_back("[" + op.id + "] " + *op.lastError);
            break;
        case OperationStatus::Conflicted:
            ++s.conflictCount;
            break;
        case OperationStatus::Pending:
        case OperationStatus::Processing:
            ++s.remainingCount;
            break;
        }
    }
    return s;
}

// Reports what the tracker holds and makes no connection attempt itself.
ConnectivityStatus connectivity_status() {
    ConnectivityStatus s;
    s.isOnline = CONNECTIVITY_TRACKER.is_online();
    // A count above UINT32_MAX is reported as that maximum instead of wrapping to a small number.
    s.failureCount = std::min<std::uint64_t>(CONNECTIVITY_TRACKER.failure_count(), UINT32_MAX);
    // While online, the last online time is simply now; while offline the field keeps its default.
    if (s.isOnline)
        s.lastOnlineAt = now_rfc3339();
    s.lastCheckedAt = now_rfc3339();
    return s;
}

} // namespace tobrel::cloud::offline_queue
