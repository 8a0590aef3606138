/*
 * Brings a board's cloud images into the local images folder. download_board_images collects the
 * distinct paths of the document and hands them in batches to download_cloud_image, which settles
 * the local name and expected format before touching disk or network, skips a name already
 * present, and stores bytes only after checking them. A failed check logs a warning and yields no
 * file, so the remaining images still get their turn. Tasks of a batch share the path list, config
 * and folder by reference, and each batch is waited for before the next starts.
 */
#include "cloud/pull/board_images.h"

#include "cloud/client/signed_download.h"
#include "cloud/sync/sync_guard.h"
#include "core/atomic_write.h"
#include "core/fd_read.h"
#include "core/log.h"
#include "images/codec.h"
#include "images/names.h"
#include "security/image_names.h"

#include <fcntl.h>
#include <future>
#include <set>
#include <sys/stat.h>

namespace tobrel::cloud::pull {

using sync::SYNC_LOG_TARGET;

std::vector<std::string> board_image_paths(const model::BoardData& document) {
    std::vector<std::string> out;
    // The views point into the document's strings, which stay put during the call; views into out
    // would dangle when the vector grows and moves its strings.
    std::set<std::string_view> seen;
    auto add = [&](const std::string& s) {
        if (security::is_cloud_storage_path(s) && seen.insert(s).second)
            out.push_back(s);
    };
    for (const auto& e : document.elements)
        if (const auto* img = e.as<model::ImageElement>()) {
            // The source goes first, so images (a, thumbnail b) and (b, thumbnail c) give a, b, c.
            add(img->src);
            if (img->thumbnail_src)
                add(*img->thumbnail_src);
        }
    return out;
}

std::optional<std::string> local_image_name(std::string_view path) {
    // A path ending in "." or ".." names a folder, not a file: refused rather than given a name.
    std::string_view last, last_raw;
    std::size_t i = 0;
    while (i < path.size()) {
        // Without a further slash, find gives npos and min turns it into the path's length; i then
        // becomes length + 1 and the loop ends.
        const std::size_t j = std::min(path.find('/', i), path.size());
        const std::string_view part = path.substr(i, j - i);
        if (!part.empty())
            last_raw = part;
        // last skips "." segments while last_raw keeps them, so the end of the path can be judged
        // as it was written. Empty segments count for neither: "a//pic.png/" still gives
        // "pic.png".
        if (!part.empty() && part != ".")
            last = part;
        i = j + 1;
    }
    // For "a/pic.png/." last is "pic.png" but last_raw is ".", so the path is refused. An empty
    // path, or one of slashes only, leaves last empty and is refused too.
    if (last.empty() || last_raw == "." || last_raw == "..")
        return std::nullopt;
    return std::string(last);
}

namespace {

// The raster formats a stored image name may carry, by extension.
std::optional<images::ImageFormat> raster_format_of(std::string_view name) {
    // Without a dot, npos + 1 wraps to 0 and the whole name is compared. The comparison is
    // case-sensitive, so "PNG" matches no format.
    const auto ext = name.substr(name.rfind('.') + 1);
    if (ext == "png")
        return images::ImageFormat::Png;
    if (ext == "jpg" || ext == "jpeg")
        return images::ImageFormat::Jpeg;
    if (ext == "gif")
        return images::ImageFormat::Gif;
    if (ext == "webp")
        return images::ImageFormat::WebP;
    if (ext == "bmp")
        return images::ImageFormat::Bmp;
    return std::nullopt;
}

} // namespace

std::optional<CloudImageFile> download_cloud_image(const CloudConfig& config, std::string_view access_token,
                                                   std::string_view storage_path,
                                                   const std::filesystem::path& images_dir) {
    // A cloud path is outside input (a shared board's paths come from another person): only a
    // plain raster name of the store's own form may become a file, never "..", a folder or SVG.
    auto name = local_image_name(storage_path);
    if (!name) {
        log::warn(SYNC_LOG_TARGET, "Invalid filename extracted from cloud path: the path names no file");
        return std::nullopt;
    }
    if (auto ok = images::validate_image_path(*name); !ok) {
        log::warn(SYNC_LOG_TARGET, "Invalid filename extracted from cloud path: " + ok.error());
        return std::nullopt;
    }
    // Serves twice: it limits which names are accepted, and it is the format the downloaded bytes
    // must later show.
    const auto format = raster_format_of(*name);
    if (!format) {
        log::warn(SYNC_LOG_TARGET,
                  "Invalid filename extracted from cloud path: only raster images are downloaded");
        return std::nullopt;
    }
    auto target = images::image_file_path(images_dir, *name);
    if (!target) {
        log::warn(SYNC_LOG_TARGET, "Invalid filename extracted from cloud path: " + target.error());
        return std::nullopt;
    }
    // The presence check and the write both work inside the images folder as it was when opened,
    // so a folder swapped for a link meanwhile never receives the download.
    const NoFollowFolder folder(target->parent_path());
    if (folder.fd < 0) {
        log::warn(SYNC_LOG_TARGET,
                  "Failed to write temp image file: " + folder.failure(target->parent_path(), "images"));
        return std::nullopt;
    }
    struct stat st {};
    // Any entry of this name counts as present, even a link whose target is gone, because the link
    // itself is examined. Its content is not read, and the result says downloaded = false so the
    // caller does not count it.
    if (::fstatat(folder.fd, name->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return CloudImageFile{*name, false};

    auto bytes = download_image_via_signed_url(config, access_token, storage_path);
    if (!bytes) {
        log::warn(SYNC_LOG_TARGET,
                  "Failed to download image: " + sync::redact_error_text(bytes.error().to_string()));
        return std::nullopt;
    }
    // An empty file must not be stored: the presence check above would then take it for the image
    // on every later call.
    if (bytes->empty()) {
        log::warn(SYNC_LOG_TARGET, "Downloaded empty image data for cloud path");
        return std::nullopt;
    }
    // PNG bytes under a ".jpg" name are dropped here. Nothing is left on disk, so a later call
    // tries the download again.
    if (images::sniff_format(*bytes) != format) {
        log::warn(SYNC_LOG_TARGET,
                  "Downloaded image " + *name + " is not the image its name says; it was not stored");
        return std::nullopt;
    }
    // Flushed before it counts, so the pull watermark never passes an image that is not on disk.
    if (auto w = atomic_write_at(folder.fd, *name, *bytes); !w) {
        log::warn(SYNC_LOG_TARGET, "Failed to write temp image file: " + w.error());
        return std::nullopt;
    }
    log::info(SYNC_LOG_TARGET,
              "Downloaded cloud image -> " + *name + " (" + std::to_string(bytes->size()) + " bytes)");
    return CloudImageFile{*name, true};
}

std::size_t download_board_images(std::string_view access_token, std::size_t concurrency,
                                  const std::filesystem::path& area_root, const CloudConfig& config,
                                  const model::BoardData& document) {
    auto dir = images::images_dir_in(area_root);
    if (!dir) {
        log::warn(SYNC_LOG_TARGET,
                  "Cannot resolve images directory, skipping image downloads: " + dir.error());
        return 0;
    }
    // Must outlive the tasks below, which read it by reference.
    const auto paths = board_image_paths(document);
    std::size_t count = 0;
    // A concurrency of 0 becomes 1; a step of 0 would keep the loop below at the same place
    // forever.
    const std::size_t width = std::max<std::size_t>(concurrency, 1);
    // Five paths at width 2 run as 0-1, 2-3 and 4. A batch lasts as long as its slowest download.
    for (std::size_t at = 0; at < paths.size(); at += width) {
        std::vector<std::future<std::optional<CloudImageFile>>> batch;
        for (std::size_t i = at; i < paths.size() && i < at + width; ++i) {
            // At width 1 the downloads run on the calling thread and batch stays empty.
            if (width == 1) {
                auto r = download_cloud_image(config, access_token, paths[i], *dir);
                count += r && r->downloaded;
                continue;
            }
            // i is captured by value because the loop changes it while tasks run. launch::async
            // makes each task start on its own rather than wait for get().
            batch.push_back(std::async(std::launch::async, [&, i] {
                return download_cloud_image(config, access_token, paths[i], *dir);
            }));
        }
        for (auto& f : batch) {
            // get() rethrows what its task threw. Swallowing it here leaves that image uncounted
            // and lets the other results of the batch still be collected.
            try {
                auto r = f.get();
                count += r && r->downloaded;
            } catch (...) {
            }
        }
    }
    return count;
}

} // namespace tobrel::cloud::pull
