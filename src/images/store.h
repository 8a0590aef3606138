#pragma once
// The image store's commands as plain functions: saving (raw body with x-image-* headers, or the
// JSON form), the background WebP conversion with its permit limit, and loading, listing and
// deleting stored images. The images folder comes from a resolver called once per operation, so a
// sign-in or sign-out between two commands moves the later one to the other data area.
#include "core/atomic_write.h"
#include "core/events.h"
#include "core/result.h"
#include "images/names.h"
#include "json/writer.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::images {

inline constexpr std::size_t MAX_IMAGE_BYTES = 52'428'800; // 50 MiB

using DirResolver = std::function<Result<std::filesystem::path>()>;
// Hands work to a pool (the runtime's blocking pool in the application).
using Spawn = std::function<void(std::function<void()>)>;

// SVG detection and sanitising; the module's own sanitiser unless a caller chooses otherwise.
struct SvgSupport {
    std::function<bool(std::string_view)> is_svg;
    std::function<Result<std::string>(std::string_view)> sanitize;
};
SvgSupport default_svg_support();

struct SaveImageRequest {
    std::string id;
    std::string bytes;
    std::optional<std::string> format;  // "webp" asks for WebP
    std::optional<bool> background;     // with "webp": store now, convert later
};

// Header names compare without regard to case; a value counts only when every byte is a tab or
// visible ASCII.
Result<SaveImageRequest> read_save_image_raw(std::string body, const std::map<std::string, std::string>& headers);
Result<SaveImageRequest> read_save_image_json(std::string_view json_text);

struct ConversionJob {
    std::string image_id;
    std::string stored_name;
    std::string bytes; // exactly what was written to stored_name
    std::filesystem::path images_dir;
    std::uint64_t save_generation = 0; // which save of the id wrote it
};

struct ProcessResult {
    std::string id;
    std::string path;
    std::optional<std::string> thumbnail_path;
    std::uint32_t width = 0, height = 0;
    std::optional<bool> pending_optimization;
    std::optional<ConversionJob> job;
};

Result<ProcessResult> process_image_blocking(const std::string& id, const std::string& bytes,
                                             const std::filesystem::path& images_dir, bool convert, bool background,
                                             const SvgSupport& svg = default_svg_support());
// The reply object, keys in order: id, path, width, height, thumbnail_path?, pending_optimization?.
void write_save_image_reply(json::Writer& w, const ProcessResult& result);
std::string save_image_reply(const ProcessResult& result);

// --- background conversion ---------------------------------------------------------------------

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
// Converts, drops the marker, logs, and on success emits image-optimized to `events` (when set).
void run_background_webp_conversion(const ConversionJob& job, PendingMarker marker, EventSink* events);
// Marks the stored file pending and queues its conversion.
void schedule_background_conversion(ConversionJob job, ConversionQueue& queue, EventSink* events);

namespace detail {
// Every save of an id takes the next generation under that id's lock; a conversion checks under the
// same lock that its generation is still the newest before it writes or deletes anything.
std::mutex& id_lock(std::string_view id);
std::uint64_t next_save_generation(const std::string& id); // caller holds id_lock(id)
std::uint64_t save_generation(const std::string& id);      // caller holds id_lock(id)
} // namespace detail

// --- the commands --------------------------------------------------------------------------------

struct ImageStore {
    DirResolver images_dir = [] { return tobrel::images::images_dir(); };
    SvgSupport svg = default_svg_support();
    EventSink* events = nullptr;
    ConversionQueue* queue = nullptr; // the process-wide queue when null
};

// The stored image's names and size (its conversion, if any, already scheduled), or the error.
Result<ProcessResult> save_image(const SaveImageRequest& request, const ImageStore& store);
// The stored file's bytes; a file replaced by its WebP twin is answered with the twin's bytes.
Result<std::string> load_image(std::string_view image_path, const ImageStore& store);
Result<std::vector<std::string>> list_images(const ImageStore& store);
Result<void> delete_image(std::string_view image_path, const ImageStore& store);

} // namespace tobrel::images
