/*
 * Gives an image job everything around its own encoding: the session, the source bytes, bounded
 * parallel work and the upload of the result. A job calls start_image_job once, filters its paths
 * with is_renderable_storage_path and lets run_in_chunks spread the images over the blocking pool.
 * Within a step, image_source_bytes prefers a local file to a signed download, and post_attach
 * sends the JSON that carries the base64 text. No state is kept here between calls.
 */
#include "cloud/publication_renditions/image_jobs.h"

#include "cloud/client/edge_function.h"
#include "cloud/client/http.h"
#include "cloud/client/outcome.h"
#include "cloud/client/signed_download.h"
#include "cloud/token_refresh/token_refresh.h"
#include "core/ascii.h"
#include "core/log.h"
#include "core/runtime.h"
#include "images/names.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <latch>
#include <unistd.h>

namespace tobrel::cloud {
namespace {

// The whole file, at most MAX_SOURCE_BYTES of it.
Result<std::string> read_local_copy(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(std::string(std::strerror(errno)));
    std::string out;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt the read before a byte arrives; that is no failure, so the read
        // is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // close may overwrite errno, so the value is saved first for the message.
            const int e = errno;
            ::close(fd);
            return fail(std::string(std::strerror(e)));
        }
        if (n == 0)
            break;
        // Tested before the append, so `out` never grows past the cap: a file of exactly
        // 52,428,800 bytes passes, one byte more fails.
        if (out.size() + std::size_t(n) > MAX_SOURCE_BYTES) {
            ::close(fd);
            return fail("the file is larger than " + std::to_string(MAX_SOURCE_BYTES) + " bytes");
        }
        out.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return out;
}

} // namespace

bool is_renderable_storage_path(std::string_view path) {
    if (!images::is_cloud_storage_path(path))
        return false;
    // Compares whole segments: "a/../b" is refused at its second segment, while "a..b/c" passes.
    for (std::size_t start = 0;;) {
        const std::size_t end = path.find('/', start);
        if (path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == "..")
            return false;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    // Without this the subtraction below would wrap on a path shorter than four characters.
    if (path.size() < 4)
        return true;
    return ascii::lower(path.substr(path.size() - 4)) != ".svg";
}

CloudResult<std::optional<ImageJobContext>> start_image_job(EventSink& events, std::string_view log_target,
                                                            std::string_view skipped) {
    auto token = get_valid_access_token(events);
    if (!token) {
        log::debug(log_target, skipped);
        // A success holding an empty optional: callers test the result for an error first, then
        // the optional for a session.
        return std::optional<ImageJobContext>();
    }
    auto config = load_cloud_config();
    if (!config)
        return fail(CloudError::told(config.error()));
    auto dir = images::images_dir();
    if (!dir)
        return fail(CloudError::told(dir.error()));
    return std::optional<ImageJobContext>(
        ImageJobContext{std::move(*token), std::move(*config), std::move(*dir)});
}

Result<std::string> image_source_bytes(const CloudConfig& config, std::string_view token,
                                       std::string_view storage_path,
                                       const std::filesystem::path& images_dir) {
    const std::size_t slash = storage_path.rfind('/');
    const std::string name(slash == std::string_view::npos ? storage_path : storage_path.substr(slash + 1));
    // The local copy is taken by its last segment alone: safe while the backend names every
    // object uniquely (its paths end in a fresh uuid), as it does.
    if (!name.empty() && name != "." && name != "..") {
        // With an error code passed in, a failed lookup does not throw but counts as no local copy
        // and leads to the download.
        std::error_code ec;
        const std::filesystem::path file = images_dir / name;
        if (std::filesystem::is_regular_file(file, ec)) {
            // Once a local file is found, a failure to read it ends this image; the download is
            // not tried after it.
            auto bytes = read_local_copy(file);
            if (!bytes)
                return fail("failed to read local copy: " + bytes.error());
            return bytes;
        }
    }
    auto downloaded = download_image_via_signed_url(config, token, storage_path);
    if (!downloaded)
        return fail("download failed: " + downloaded.error().to_string());
    return std::move(downloaded).value();
}

void run_in_chunks(std::size_t count, const std::function<void(std::size_t)>& job) {
    for (std::size_t first = 0; first < count; first += IMAGES_IN_FLIGHT) {
        const std::size_t n = std::min(IMAGES_IN_FLIGHT, count - first);
        // The spawned jobs hold references to this latch, so the wait must end before the
        // iteration does. A count of 7 runs as chunks of 3, 3 and 1, and the latch starts at the
        // chunk's own size.
        std::latch done{std::ptrdiff_t(n)};
        for (std::size_t i = first; i < first + n; ++i)
            runtime::spawn_blocking([&job, &done, i] {
                job(i);
                done.count_down();
            });
        done.wait();
    }
}

std::string base64_text(std::string_view bytes) {
    // Four characters for each started group of three bytes: 5 bytes give 4 * (7 / 3) = 8.
    // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator and is
    // not counted in its return value.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(std::size_t(n));
    return out;
}

CloudResult<std::string> post_attach(const CloudConfig& config, std::string_view token, std::string body,
                                     std::string_view what, std::string_view mode,
                                     std::string_view storage_path) {
    auto call =
        call_edge_function(config, token, {.function = "upload-to-wasabi", .json_body = std::move(body)});
    Transfer& t = *call;
    if (auto failure = transfer_failure(
            t, {.network = std::string(what) + ": ",
                .refused_log = std::string(mode) + " failed for '" + std::string(storage_path) + "': ",
                .unread = "Failed to parse " + std::string(mode) + " response: "}))
        return fail(std::move(*failure));
    return t.take_body();
}

} // namespace tobrel::cloud
