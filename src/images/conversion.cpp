#include "images/conversion.h"
#include "core/allocator.h"
#include "core/atomic_write.h"
#include "core/fd_read.h"
#include "core/log.h"
#include "images/codec.h"
#include "images/names.h"
#include "storage/store.h"
#include "json/json.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <fstream>
#include <sched.h>
#include <set>
#include <thread>
#include <unordered_map>

namespace tobrel::images {

namespace {

constexpr std::string_view LOG_TARGET = "app_lib::images";

struct PendingSet {
    std::mutex mutex;
    std::set<std::string, std::less<>> names;
};
PendingSet& pending() {
    static PendingSet set;
    return set;
}

struct Generations {
    std::array<std::mutex, 64> stripes;
    std::mutex map_mutex;
    std::unordered_map<std::string, std::uint64_t> by_id;
};
Generations& generations() {
    static Generations g;
    return g;
}

} // namespace

namespace detail {
std::mutex& id_lock(std::string_view id) {
    return generations().stripes[std::hash<std::string_view>{}(id) % generations().stripes.size()];
}
std::uint64_t next_save_generation(const std::string& id) {
    std::lock_guard l(generations().map_mutex);
    return ++generations().by_id[id];
}
std::uint64_t save_generation(const std::string& id) {
    std::lock_guard l(generations().map_mutex);
    auto it = generations().by_id.find(id);
    return it == generations().by_id.end() ? 0 : it->second;
}
} // namespace detail

// --- pending set ---------------------------------------------------------------------------------

PendingMarker& PendingMarker::operator=(PendingMarker&& o) noexcept {
    if (this != &o) {
        release();
        name_ = std::move(o.name_);
        o.name_.reset();
    }
    return *this;
}
void PendingMarker::release() {
    if (name_)
        clear_conversion_pending(*name_);
    name_.reset();
}
PendingMarker mark_conversion_pending(const std::string& name) {
    std::lock_guard l(pending().mutex);
    pending().names.insert(name);
    return PendingMarker(name);
}
void clear_conversion_pending(const std::string& name) {
    std::lock_guard l(pending().mutex);
    pending().names.erase(name);
}
bool is_conversion_pending(std::string_view text) {
    std::lock_guard l(pending().mutex);
    return pending().names.find(text) != pending().names.end();
}

// --- permits -------------------------------------------------------------------------------------

ConversionQueue::ConversionQueue(std::size_t permits, Spawn spawn)
    : permits_(permits ? permits : 1), spawn_(std::move(spawn)) {
    if (!spawn_)
        spawn_ = [](std::function<void()> f) { std::thread(std::move(f)).detach(); };
}

void ConversionQueue::submit(std::function<void()> work, std::function<void()> after) {
    {
        std::lock_guard l(mutex_);
        ++unfinished_;
        if (running_ >= permits_) {
            waiting_.emplace_back(std::move(work), std::move(after));
            return;
        }
        ++running_;
    }
    start(std::move(work), std::move(after));
}

void ConversionQueue::start(std::function<void()> work, std::function<void()> after) {
    spawn_([this, work = std::move(work), after = std::move(after)]() mutable {
        try {
            work();
        } catch (...) {
            // work reports its own failures; a stray exception must not keep the permit
        }
        finished();
        if (after)
            after();
        std::lock_guard l(mutex_);
        --unfinished_;
    });
}

void ConversionQueue::finished() {
    std::function<void()> work, after;
    {
        std::lock_guard l(mutex_);
        if (waiting_.empty()) {
            --running_;
            return;
        }
        std::tie(work, after) = std::move(waiting_.front());
        waiting_.pop_front();
    }
    start(std::move(work), std::move(after)); // the permit passes straight to the next job
}

std::size_t ConversionQueue::running() const {
    std::lock_guard l(mutex_);
    return running_;
}
std::size_t ConversionQueue::unfinished() const {
    std::lock_guard l(mutex_);
    return unfinished_;
}
std::size_t ConversionQueue::waiting() const {
    std::lock_guard l(mutex_);
    return waiting_.size();
}

std::size_t available_processors() {
    std::size_t n = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        n = std::size_t(CPU_COUNT(&set));
    // A cgroup v2 CPU quota ("quota period" in cpu.max) caps what the process may use.
    std::ifstream in("/sys/fs/cgroup/cpu.max");
    std::string quota;
    long long period = 0;
    if (in >> quota >> period && quota != "max" && period > 0) {
        long long q = 0; // stays 0 (no cap) unless the quota is a number
        std::from_chars(quota.data(), quota.data() + quota.size(), q);
        if (q > 0) {
            std::size_t cap = std::size_t((q + period - 1) / period);
            if (n == 0 || cap < n)
                n = cap;
        }
    }
    return n ? n : 2;
}

ConversionQueue& conversion_queue(Spawn spawn) {
    static ConversionQueue queue(available_processors(), std::move(spawn));
    return queue;
}

// --- conversion ----------------------------------------------------------------------------------

Result<std::string> convert_to_webp_blocking(const ConversionJob& job) {
    const allocator::HeavyWork work;
    auto decoded = decode_image(job.bytes);
    if (!decoded)
        return fail(decoded.error());
    auto webp = encode_webp(*decoded, WEBP_QUALITY);
    if (!webp)
        return fail(webp.error());
    const std::string webp_name = job.image_id + ".webp";
    auto target = image_file_path(job.images_dir, webp_name);
    if (!target)
        return fail(target.error());

    // Held on this thread for the write and the removal, so a data move does not copy the folder
    // meanwhile.
    const auto hold = storage::hold_data_areas();
    // A newer save of the same id wins: its files are neither overwritten nor deleted here.
    std::lock_guard lock(detail::id_lock(job.image_id));
    if (detail::save_generation(job.image_id) != job.save_generation)
        return fail("the image was saved again while it was converted; keeping the newer files");
    // Inside the images folder as it is opened here, never through a link swapped in at its name.
    const NoFollowFolder folder(job.images_dir);
    if (folder.fd < 0)
        return fail("Failed to write optimized image: " + folder.failure(job.images_dir, "images"));
    auto w = atomic_write_at(folder.fd, webp_name, std::string_view(*webp));
    if (!w)
        return fail("Failed to write optimized image: " + std::string(write_failure_cause(w.error())));
    if (job.stored_name == webp_name)
        return webp_name;
    // Only the stored file itself goes; a link put in its place is left alone.
    struct stat st {};
    if (::fstatat(folder.fd, job.stored_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        ::unlinkat(folder.fd, job.stored_name.c_str(), 0) != 0)
        log::warn(LOG_TARGET, "Failed to remove original file after optimization: " + os_error_text(errno));
    return webp_name;
}

namespace {

Result<std::string> convert_catching(const ConversionJob& job) {
    try {
        return convert_to_webp_blocking(job);
    } catch (const std::exception& e) {
        return fail(std::string("conversion task failed to join: ") + e.what());
    }
}

// Logs the outcome and, after a success, tells the page which file now holds the image.
void report(const ConversionJob& job, const Result<std::string>& result, EventSink* events) {
    if (!result) {
        log::error(LOG_TARGET,
                   "Background WebP conversion failed for image " + job.image_id + ": " + result.error());
        return;
    }
    log::info(LOG_TARGET, "Background WebP conversion completed for image " + job.image_id);
    if (!events)
        return;
    std::string payload;
    json::Writer w(payload);
    w.begin_object();
    w.key("image_id"), w.string(job.image_id);
    w.key("original_path"), w.string(job.stored_name);
    w.key("optimized_path"), w.string(result.value());
    w.end_object();
    try {
        events->emit("image-optimized", std::move(payload));
    } catch (...) {
        // the page may be gone; the conversion itself succeeded
    }
}

} // namespace

void schedule_background_conversion(ConversionJob job, ConversionQueue& queue, EventSink* events) {
    auto marker = std::make_shared<PendingMarker>(mark_conversion_pending(job.stored_name));
    auto shared_job = std::make_shared<ConversionJob>(std::move(job));
    auto result = std::make_shared<Result<std::string>>(fail("conversion task failed to join: not run"));
    queue.submit([shared_job, result] { *result = convert_catching(*shared_job); },
                 [shared_job, result, marker, events] {
                     // The permit is back; the name leaves the pending set before the event.
                     marker->release();
                     report(*shared_job, *result, events);
                 });
}

} // namespace tobrel::images
