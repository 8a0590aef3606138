#pragma once
// The background WebP conversion: the pending-conversion set, the permit-limited queue and the
// conversion of one stored file.
#include "core/events.h"
#include "core/result.h"
#include "images/save.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tobrel::images {

// Hands work to a pool (the runtime's blocking pool in the application).
using Spawn = std::function<void(std::function<void()>)>;

// Names of stored files whose conversion has been scheduled and not yet ended.
class PendingMarker {
public:
    PendingMarker() = default;
    explicit PendingMarker(std::string name) : name_(std::move(name)) {}
    PendingMarker(PendingMarker&& o) noexcept : name_(std::move(o.name_)) { o.name_.reset(); }
    PendingMarker& operator=(PendingMarker&& o) noexcept;
    PendingMarker(const PendingMarker&) = delete;
    PendingMarker& operator=(const PendingMarker&) = delete;
    ~PendingMarker() { release(); }
    void release();

private:
    std::optional<std::string> name_;
};
PendingMarker mark_conversion_pending(const std::string& name);
void clear_conversion_pending(const std::string& name);
bool is_conversion_pending(std::string_view name_or_source);

// At most `permits` conversions run at once; the rest wait in order, holding no thread, until a
// permit is returned.
class ConversionQueue {
public:
    ConversionQueue(std::size_t permits, Spawn spawn);
    // `work` runs on the pool under a permit; the permit is returned before `after` runs.
    void submit(std::function<void()> work, std::function<void()> after = {});
    std::size_t permits() const { return permits_; }
    std::size_t running() const;
    std::size_t waiting() const;
    // Jobs submitted and not yet through their `after` step.
    std::size_t unfinished() const;

private:
    void start(std::function<void()> work, std::function<void()> after);
    void finished();

    const std::size_t permits_;
    Spawn spawn_;
    mutable std::mutex mutex_;
    std::size_t running_ = 0;
    std::size_t unfinished_ = 0;
    std::deque<std::pair<std::function<void()>, std::function<void()>>> waiting_;
};

// Processors available to the process (affinity and CPU quota), or 2 when that cannot be read.
std::size_t available_processors();
// The process-wide queue, created on first use with available_processors() permits and the given
// spawner (a detached thread per job when none is given).
ConversionQueue& conversion_queue(Spawn spawn = {});

Result<std::string> convert_to_webp_blocking(const ConversionJob& job);
// Marks the stored file pending and queues its conversion.
void schedule_background_conversion(ConversionJob job, ConversionQueue& queue, EventSink* events);

namespace detail {
// Every save of an id takes the next generation under that id's lock; a conversion checks under the
// same lock that its generation is still the newest before it writes or deletes anything.
std::mutex& id_lock(std::string_view id);
std::uint64_t next_save_generation(const std::string& id); // caller holds id_lock(id)
std::uint64_t save_generation(const std::string& id);      // caller holds id_lock(id)
} // namespace detail

} // namespace tobrel::images
