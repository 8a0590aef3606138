#pragma once
// The offline queue commands over one resolved data area, and the connectivity commands' replies.
// The four that change the queue hold OFFLINE_QUEUE_LOCK from before their load until after their
// save; the four that report load without it. A command that fails leaves the file unchanged.
// Sending the operations is the caller's business: nothing here acts on their state.
#include "cloud/offline_queue/connectivity.h"
#include "cloud/offline_queue/offline_queue.h"
#include "core/time_text.h"
#include "json/record.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::cloud::offline_queue {

// Operations of any status count towards the size limit.
inline constexpr std::size_t MAX_QUEUE_SIZE = 1000;
// A failed operation is retry-ready only while its retryCount is below this.
inline constexpr std::int32_t MAX_RETRY_COUNT = 10;
inline constexpr std::array<std::int64_t, 5> RETRY_DELAYS_SECS{5, 5, 30, 120, 600};
inline constexpr std::int64_t RETRY_DELAY_CAP_SECS = 3600;

// The table entry for a count of 0 to 4, the cap for any other count (negative ones included).
std::int64_t retry_delay_secs(std::int32_t retry_count);

struct QueueSummary {
    bool completed = true;
    std::uint64_t successCount = 0;   // "completed"
    std::uint64_t failureCount = 0;   // "failed"
    std::uint64_t conflictCount = 0;  // "conflicted"
    std::uint64_t remainingCount = 0; // "pending" and "processing"
    std::vector<std::string> errors;  // "[{id}] {lastError}" of each failed operation that has one
};

constexpr auto json_record(json::Of<QueueSummary>) {
    using namespace json::describe;
    return record<QueueSummary>("struct QueueSummary",
                                field("completed", &QueueSummary::completed, required, needs_value),
                                field("successCount", &QueueSummary::successCount, required, needs_value),
                                field("failureCount", &QueueSummary::failureCount, required, needs_value),
                                field("conflictCount", &QueueSummary::conflictCount, required, needs_value),
                                field("remainingCount", &QueueSummary::remainingCount, required, needs_value),
                                field("errors", &QueueSummary::errors, required, needs_value));
}

// Adds an operation, or merges its data and createdAt into the first pending operation of the
// same type, board and element; answers the id of the operation that now holds the data.
Result<std::string> queue_operation(const storage::DataArea& area, std::string_view operation_type,
                                    std::string_view board_id, const std::optional<std::string>& element_id,
                                    json::Value data);
Result<std::vector<OfflineOperation>> pending_operations(const storage::DataArea& area);
Result<std::uint64_t> pending_count(const storage::DataArea& area);
// Failed operations below MAX_RETRY_COUNT whose nextRetryAt is at or before `now`, in queue order.
Result<std::vector<OfflineOperation>> retry_ready_operations(const storage::DataArea& area, Instant now);
// Sets status and lastError (none removes it); "failed" also raises retryCount and schedules
// nextRetryAt from now.
Result<void> update_operation_status(const storage::DataArea& area, std::string_view operation_id,
                                     std::string_view status, const std::optional<std::string>& error);
Result<void> remove_operation(const storage::DataArea& area, std::string_view operation_id);
// Replaces the queue with a fresh one; answers how many operations it held.
Result<std::uint64_t> clear_queue(const storage::DataArea& area);
Result<QueueSummary> queue_summary(const storage::DataArea& area);

struct OfflineConfig {
    std::uint64_t maxQueueSize = MAX_QUEUE_SIZE;
    std::uint64_t maxRetryCount = MAX_RETRY_COUNT;
    std::uint64_t offlineFailureThreshold = OFFLINE_FAILURE_THRESHOLD;
};

constexpr auto json_record(json::Of<OfflineConfig>) {
    using namespace json::describe;
    return record<OfflineConfig>(
        "struct OfflineConfig", field("maxQueueSize", &OfflineConfig::maxQueueSize, required, needs_value),
        field("maxRetryCount", &OfflineConfig::maxRetryCount, required, needs_value),
        field("offlineFailureThreshold", &OfflineConfig::offlineFailureThreshold, required, needs_value));
}

struct ConnectivityStatus {
    bool isOnline = true;
    std::uint64_t failureCount = 0;          // saturated to 32 bits
    std::optional<std::string> lastOnlineAt; // now, only while online
    std::string lastCheckedAt;               // now
};

constexpr auto json_record(json::Of<ConnectivityStatus>) {
    using namespace json::describe;
    return record<ConnectivityStatus>(
        "struct ConnectivityStatus", field("isOnline", &ConnectivityStatus::isOnline, required, needs_value),
        field("failureCount", &ConnectivityStatus::failureCount, required, needs_value),
        field("lastOnlineAt", &ConnectivityStatus::lastOnlineAt, optional, may_leave_off),
        field("lastCheckedAt", &ConnectivityStatus::lastCheckedAt, required, needs_value));
}

// The process-wide tracker's state with the times taken now.
ConnectivityStatus connectivity_status();

} // namespace tobrel::cloud::offline_queue
