#pragma once
// offline_queue.json: a caller's list of cloud operations with their payloads, states and retry
// bookkeeping, one file per data area. Each use loads the whole file, changes the copy and writes
// it back whole; every change of the file holds OFFLINE_QUEUE_LOCK from before its load until
// after its save, while reading alone takes no lock.
//
// A file the reader refuses is never reset or replaced: every use fails with the parse text
// until the file is mended or removed.
#include "core/result.h"
#include "storage/data_area.h"
#include "json/value.h"
#include "json/writer.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tobrel::cloud::offline_queue {

enum class OperationType : std::uint8_t {
    CreateBoard,
    UpdateBoard,
    DeleteBoard,
    CreateElement,
    UpdateElement,
    DeleteElement,
    UploadImage,
    DeleteImage,
};
enum class OperationStatus : std::uint8_t { Pending, Processing, Completed, Failed, Conflicted };

// A type read back from its stored text ("update_element"), a status to and from its own ("failed");
// exact, case-sensitive.
std::optional<OperationType> operation_type_from_text(std::string_view text);
std::string_view operation_status_text(OperationStatus status);
std::optional<OperationStatus> operation_status_from_text(std::string_view text);

struct OfflineOperation {
    std::string id;
    OperationType operationType = OperationType::CreateBoard;
    std::string boardId;
    std::optional<std::string> elementId; // written as null when absent
    json::Value data;                     // the caller's payload; never looked into
    std::string createdAt;
    std::int32_t retryCount = 0;
    OperationStatus status = OperationStatus::Pending;
    std::optional<std::string> lastError;
    std::optional<std::string> nextRetryAt;
    bool operator==(const OfflineOperation&) const = default;
};

struct OfflineQueue {
    std::string version = "1.0.0";
    std::vector<OfflineOperation> operations; // in queue order
    std::string lastModified;
    bool operator==(const OfflineQueue&) const = default;
};

// Version "1.0.0", no operations, lastModified now. Nothing is written.
OfflineQueue new_offline_queue();

// The strict reader: one object and nothing after it, duplicate keys refused ("duplicate field
// `status`"), required keys ("missing field `operations`"), the exact enumeration texts and a
// signed 32-bit retryCount. Unknown keys are skipped and not kept. Objects inside `data` keep the
// last of repeated keys. The error is the reader's text with its position.
Result<OfflineQueue> parse_offline_queue(std::string_view text);
// Two-space pretty text, keys in the record orders, elementId null when absent, lastError and
// nextRetryAt left out when absent, no line break after the final brace. The error is the writer's.
Result<std::string> serialize_offline_queue(const OfflineQueue& queue);
// "Failed to serialize offline queue: {}", for every caller that words a serialisation failure.
std::string offline_queue_serialize_error(std::string_view writer_error);
// One operation at the writer's place, as in the file.
void write_offline_operation(json::Writer& w, const OfflineOperation& op);

// offline_queue.json of a data area. Callers resolve the area once per operation and use this one
// path for its load and its save, so a sign-in or sign-out in between cannot send one area's
// queue into the other's file.
std::filesystem::path offline_queue_path(const storage::DataArea& area);

// A fresh queue when the file does not exist (ENOENT/ENOTDIR; nothing is written); any other
// failure to reach the file fails ("Failed to read offline queue: {}"), as does a file above the
// data-file cap or one that is not UTF-8; a refused text gives "Failed to parse offline queue: {}".
Result<OfflineQueue> load_offline_queue(const std::filesystem::path& file);
// Writes the queue as handed (lastModified is the caller's) through atomic_write, so a killed
// process or a power cut leaves the old or the new queue.
Result<void> save_offline_queue(const std::filesystem::path& file, const OfflineQueue& queue);

// A process-wide mutex that remembers a holder which ended by an exception while holding it;
// from then on every lock() is refused for the rest of the process's life, because the file
// work that holder was doing may have been left half done.
class PoisoningMutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard();

    private:
        friend class PoisoningMutex;
        Guard(PoisoningMutex* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
        PoisoningMutex* owner_;
        int exceptions_;
    };

    // The guard, or the lock's own text when it is poisoned.
    Result<Guard> lock();
    bool poisoned() const { return poisoned_.load(); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
};

// Held around every read-modify-write of an offline_queue.json (the locking queue commands and
// the board purge's sweep), only around the file work itself.
inline PoisoningMutex OFFLINE_QUEUE_LOCK;

// "Queue lock poisoned: {}" with the lock's text.
std::string queue_lock_poisoned_error(std::string_view lock_error);

} // namespace tobrel::cloud::offline_queue
