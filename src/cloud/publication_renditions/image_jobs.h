#pragma once
// What the two image jobs (publication renditions, thumbnail backfill) share: which cloud paths
// they render, where an image's bytes come from, the work in chunks of three on the blocking
// pool, the attach request and its reply.
#include "cloud/client/config.h"
#include "cloud/client/errors.h"
#include "core/events.h"
#include "core/result.h"

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::cloud {

inline constexpr std::size_t IMAGES_IN_FLIGHT = 3;
// A local copy is read up to the download's own cap; a larger file fails that image only.
inline constexpr std::size_t MAX_SOURCE_BYTES = 52'428'800;

// A cloud storage path with no ".." segment that does not end in ".svg" (any case).
bool is_renderable_storage_path(std::string_view path);

// What every image of one job call works with.
struct ImageJobContext {
    std::string token;
    CloudConfig config;
    std::filesystem::path images_dir;
};
// The token first: nobody signed in is no error but nothing to do (nothing, after the debug line
// `skipped` under `log_target`); then the configuration and the images folder, whose failures are
// the job's.
CloudResult<std::optional<ImageJobContext>> start_image_job(EventSink& events, std::string_view log_target,
                                                            std::string_view skipped);

// run_in_chunks over `count` steps whose results land in `results[i]`; a step that throws ends
// with "{what} task failed to join: {}".
template <typename T, typename Step>
void run_steps_in_chunks(std::vector<Result<T>>& results, std::string_view what, Step step);

// The image's bytes: the regular file named by the path's last segment in the images folder
// (links followed), read whole on the blocking pool; otherwise a signed download. Failure texts
// "failed to read local copy: {}" and "download failed: {}".
Result<std::string> image_source_bytes(const CloudConfig& config, std::string_view token,
                                       std::string_view storage_path,
                                       const std::filesystem::path& images_dir);

// Runs job(0 .. count-1) on the blocking pool, IMAGES_IN_FLIGHT at a time: a chunk's jobs run
// together and the next chunk starts only once all of them have ended. `job` must not throw.
void run_in_chunks(std::size_t count, const std::function<void(std::size_t)>& job);

template <typename T, typename Step>
void run_steps_in_chunks(std::vector<Result<T>>& results, std::string_view what, Step step) {
    run_in_chunks(results.size(), [&](std::size_t i) {
        try {
            results[i] = step(i);
        } catch (const std::exception& e) {
            results[i] = fail(std::string(what) + " task failed to join: " + e.what());
        } catch (...) {
            results[i] = fail(std::string(what) + " task failed to join: unknown failure");
        }
    });
}

std::string base64_text(std::string_view bytes);

// POSTs `body` to upload-to-wasabi. `what` names the request in messages ("attaching
// thumbnail"), `mode` in the error log ("attach_thumbnail failed for '{path}': ..."). Answers
// the 2xx body.
CloudResult<std::string> post_attach(const CloudConfig& config, std::string_view token, std::string body,
                                     std::string_view what, std::string_view mode,
                                     std::string_view storage_path);

} // namespace tobrel::cloud
