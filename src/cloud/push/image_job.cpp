// One job of a board's image push: the upload of a local file or the adoption of another board's
// object, and the process-wide memories of what the cloud or the local checks refused for good.
#include "cloud/client/image_upload.h"
#include "cloud/push/image_push.h"
#include "cloud/push/push_snapshot.h"
#include "cloud/sync/sync_guard.h"
#include "core/atomic_write.h"
#include "core/fd_read.h"
#include "core/log.h"
#include "images/names.h"
#include "security/validate.h"
#include "json/json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>

namespace tobrel::cloud::push {
namespace fs = std::filesystem;
namespace {

using sync::RejectedImageCause;
using sync::SYNC_LOG_TARGET;

// One version of a local file: its size and modification time.
struct UploadStamp {
    std::uint64_t size = 0;
    std::int64_t sec = 0;
    std::uint32_t nsec = 0;
    bool operator==(const UploadStamp&) const = default;
};

struct UploadRefusal {
    std::string reason;
    // Absent for a reference that names no file this process can ever read: it holds as long as
    // the process runs.
    std::optional<UploadStamp> stamp;
    RejectedImageCause cause = RejectedImageCause::Unreadable;
};

template <typename T> struct Guarded {
    std::shared_mutex mutex;
    T value;
};

// REFUSED_UPLOADS: resolved path text -> the refusal of that file version.
Guarded<std::map<std::string, UploadRefusal>>& refused_uploads() {
    static auto* m = new Guarded<std::map<std::string, UploadRefusal>>();
    return *m;
}
// REFUSED_ADOPTIONS: sources whose adoption the backend refuses permanently.
Guarded<std::set<std::string, std::less<>>>& refused_adoptions() {
    static auto* s = new Guarded<std::set<std::string, std::less<>>>();
    return *s;
}

std::optional<UploadStamp> stamp_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return UploadStamp{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                       static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

// The text after the last "/", unless it is empty, "." or "..".
std::optional<std::string> last_segment(std::string_view path) {
    const auto slash = path.rfind('/');
    std::string_view seg = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (seg.empty() || seg == "." || seg == "..")
        return std::nullopt;
    return std::string(seg);
}

ImageJobOutcome remember_refused_upload(const fs::path& path, const std::optional<UploadStamp>& stamp,
                                        bool stamp_required, const std::string& file_name,
                                        const std::string& reason, RejectedImageCause cause) {
    if (stamp_required && !stamp)
        return ImageJobLeft{};
    const std::string key = path.string();
    bool newly = true;
    {
        auto& m = refused_uploads();
        std::unique_lock lock(m.mutex);
        auto it = m.value.find(key);
        if (it != m.value.end() && it->second.stamp == stamp)
            newly = false;
        m.value[key] = UploadRefusal{reason, stamp, cause};
    }
    if (newly)
        log::warn(SYNC_LOG_TARGET, "Will not try to upload " + key + " again this session: " + reason +
                                       ". It stays on this computer, and nothing is presigned for it again");
    return ImageJobRefused{ImageRejection{file_name, reason, newly, true, cause}};
}

std::optional<ImageJobOutcome> recorded_refusal(const fs::path& path, const std::optional<UploadStamp>& stamp,
                                                const std::string& file_name) {
    auto& m = refused_uploads();
    std::shared_lock lock(m.mutex);
    auto it = m.value.find(path.string());
    if (it == m.value.end() || it->second.stamp != stamp)
        return std::nullopt;
    return ImageJobRefused{ImageRejection{file_name, it->second.reason, false, true, it->second.cause}};
}

// A reference no sync on this computer can upload (a "file:" address, a drive letter, a path
// outside the images folder): refused once, without holding up the rest of the board.
ImageJobOutcome unusable_reference(const fs::path& path, std::string_view source) {
    const std::string name = last_segment(path.string()).value_or(std::string(source));
    const std::string reason = "it is not in this computer's image folder";
    if (auto known = recorded_refusal(path, std::nullopt, name)) {
        std::get<ImageJobRefused>(*known).rejection.blocksSync = false;
        return *known;
    }
    auto out =
        remember_refused_upload(path, std::nullopt, false, name, reason, RejectedImageCause::Unreadable);
    if (auto* r = std::get_if<ImageJobRefused>(&out))
        r->rejection.blocksSync = false;
    return out;
}

bool starts_with_drive_letter(std::string_view s) {
    return s.size() >= 2 && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z')) && s[1] == ':';
}

} // namespace

Result<bool> write_mirror(const fs::path& images_dir, const std::string& name, std::string_view bytes) {
    if (auto ok = security::validate_file_name(name); !ok)
        return fail(ok.error());
    if (auto ok = images::confine_path(images_dir, images_dir / name); !ok)
        return fail(ok.error());
    const NoFollowFolder folder(images_dir);
    if (folder.fd < 0)
        return fail(folder.failure(images_dir, "images"));
    struct stat st {};
    if (::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return false;
    if (auto w = atomic_write_at(folder.fd, name, bytes); !w)
        return fail(w.error());
    return true;
}

namespace {

Result<std::string> read_cached(const fs::path& images_dir, const std::string& name) {
    const NoFollowFolder folder(images_dir);
    if (folder.fd < 0)
        return fail(folder.failure(images_dir, "images"));
    const int fd = ::openat(folder.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail(std::string(std::strerror(errno)));
    std::string out;
    const int err = read_to_end(fd, out);
    ::close(fd);
    if (err != 0)
        return fail(std::string(std::strerror(err)));
    return out;
}

struct JobContext {
    const CloudConfig& config;
    std::string_view token;
    std::string_view board_id;
    const fs::path& images_dir;
};

ImageJobOutcome upload_local_image(const JobContext& c, std::string_view source) {
    fs::path path;
    if (source.substr(0, 5) == "file:" || starts_with_drive_letter(source))
        return unusable_reference(c.images_dir / source, source);
    if (!source.empty() && source[0] == '/') {
        path = fs::path(source);
    } else {
        path = c.images_dir / source;
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) {
            if (auto twin = images::webp_twin_name(source);
                twin && fs::is_regular_file(c.images_dir / *twin, ec)) {
                log::info(SYNC_LOG_TARGET, "Image " + std::string(source) + " is gone and its optimized " +
                                               *twin + " is on disk; uploading that instead (#3043)");
                path = c.images_dir / *twin;
            }
        }
    }
    if (auto ok = images::confine_path(c.images_dir, path); !ok) {
        log::warn(SYNC_LOG_TARGET, "Image path outside images directory, skipping: " + std::string(source));
        return unusable_reference(path, source);
    }
    const auto stamp = stamp_of(path);
    const auto segment = last_segment(path.string());
    const std::string file_name = segment.value_or(std::string(source));
    const std::string upload_name = segment.value_or("image.png");
    if (stamp)
        if (auto known = recorded_refusal(path, stamp, file_name))
            return *known;

    auto read = read_image_for_upload(path);
    if (!read) {
        const auto& e = read.error();
        if (e.kind == ImageReadErrorKind::Io) {
            log::warn(SYNC_LOG_TARGET, "Could not read image file " + file_name +
                                           " (the filesystem, not the file): " + e.message);
            return ImageJobLeft{};
        }
        if (e.kind == ImageReadErrorKind::TaskFailed) {
            log::error(SYNC_LOG_TARGET, "Image read task failed for " + std::string(source) +
                                            " (not a problem with the file): " + e.message);
            return ImageJobLeft{};
        }
        log::warn(SYNC_LOG_TARGET, "Invalid or undecodable image file " + file_name + " (offered as " +
                                       std::string(source) + "): " + e.message);
        if (e.kind == ImageReadErrorKind::Missing)
            return ImageJobLeft{};
        RejectedImageCause cause = RejectedImageCause::Unreadable;
        if (e.kind == ImageReadErrorKind::FileTooLarge)
            cause = RejectedImageCause::FileTooLarge;
        if (e.kind == ImageReadErrorKind::UnsupportedType)
            cause = RejectedImageCause::UnsupportedType;
        if (e.kind == ImageReadErrorKind::TooManyPixels)
            cause = RejectedImageCause::Oversize;
        return remember_refused_upload(path, stamp, true, file_name, rejection_reason_text(e), cause);
    }
    const ImageForUpload& image = *read;
    std::optional<std::pair<std::string, RejectedImageCause>> refusal;
    static const std::set<std::string_view> accepted = {"image/jpeg", "image/png", "image/webp", "image/gif"};
    if (!accepted.count(image.mime_type)) {
        refusal.emplace("the cloud does not accept " + image.mime_type +
                            " files (only JPEG, PNG, WebP and GIF)",
                        RejectedImageCause::UnsupportedType);
    } else if (image.width > MAX_CLOUD_IMAGE_DIMENSION || image.height > MAX_CLOUD_IMAGE_DIMENSION) {
        const std::string limit = std::to_string(MAX_CLOUD_IMAGE_DIMENSION);
        refusal.emplace("it is " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                            " pixels, over the cloud's " + limit + "x" + limit + " limit",
                        RejectedImageCause::Oversize);
    }
    if (refusal) {
        log::warn(SYNC_LOG_TARGET, "Not offering " + file_name + " to the cloud: " + refusal->first);
        return remember_refused_upload(path, stamp, true, file_name, refusal->first, refusal->second);
    }

    auto stored = upload_image_bytes(c.config, c.token, c.board_id, image.bytes, upload_name, image.mime_type,
                                     image.width, image.height);
    if (!stored) {
        const CloudError& e = stored.error();
        log::warn(SYNC_LOG_TARGET, "Failed to upload image " + std::string(source) + ": " + e.to_string());
        if (e.kind == CloudErrorKind::Client && e.status == 400 && error_body_code(e) == "image_unsupported")
            return remember_refused_upload(path, stamp, true, file_name,
                                           "the cloud will not accept this image",
                                           RejectedImageCause::CloudRefused);
        return ImageJobLeft{};
    }
    if (!is_own_cloud_path(*stored, c.board_id)) {
        log::warn(SYNC_LOG_TARGET,
                  "Upload of image " + std::string(source) +
                      " answered a storage path that is not this board's; leaving the element untouched");
        return ImageJobLeft{};
    }
    log::info(SYNC_LOG_TARGET, "Uploaded image " + std::string(source) + " -> " + *stored);
    if (auto name = last_segment(*stored)) {
        if (auto w = write_mirror(c.images_dir, *name, image.bytes); !w)
            log::warn(SYNC_LOG_TARGET, "Failed to mirror local file to cloud-keyed name " +
                                           (c.images_dir / *name).string() + ": " + w.error());
    }
    return ImageJobStored{std::move(*stored)};
}

void remember_refused_adoption(std::string_view source, const CloudError& error) {
    bool inserted;
    {
        auto& s = refused_adoptions();
        std::unique_lock lock(s.mutex);
        inserted = s.value.emplace(source).second;
    }
    if (inserted)
        log::warn(SYNC_LOG_TARGET,
                  "Will not ask to adopt " + std::string(source) +
                      " again this session: the server refuses it permanently (" + error.to_string() +
                      "). A locally cached copy, if there is one, is still re-uploaded instead");
}

ImageJobOutcome refused_adoption_fallback(const JobContext& c, std::string_view source,
                                          const CloudError* reason) {
    const std::string why = reason ? reason->to_string() : "refused earlier this session";
    auto cached = cached_copy_name(source, c.images_dir);
    if (!cached) {
        log::warn(SYNC_LOG_TARGET, "Cannot adopt " + std::string(source) + ": the server will not copy it (" +
                                       why +
                                       ") and there is no local cache file; leaving the element untouched");
        return ImageJobLeft{};
    }
    log::info(SYNC_LOG_TARGET, "Adoption of " + std::string(source) + " refused (" + why +
                                   "); re-uploading the cached file instead");
    return upload_local_image(c, *cached);
}

} // namespace

std::optional<std::string> error_body_code(const CloudError& error) {
    if (error.kind == CloudErrorKind::SyncVersionConflict ||
        error.kind == CloudErrorKind::BoardNotFoundOrAccessDenied ||
        error.kind == CloudErrorKind::ParentRefused)
        return std::nullopt;
    auto v = json::parse(error.message);
    if (!v || !v->is_object())
        return std::nullopt;
    const json::Value* code = v->find("code");
    if (!code || !code->is_string())
        return std::nullopt;
    return code->as_string();
}

std::string rejection_reason_text(const ImageReadError& e) {
    switch (e.kind) {
    case ImageReadErrorKind::Missing:
        return "it is not on this computer";
    case ImageReadErrorKind::FileTooLarge:
        return "it is larger than 50 MB";
    case ImageReadErrorKind::Empty:
        return "it is empty";
    case ImageReadErrorKind::UnsupportedType:
        return "its file type is not supported";
    case ImageReadErrorKind::TooManyPixels:
        return "it is too large to open (" + std::to_string(e.width) + "\xc3\x97" + std::to_string(e.height) +
               " pixels)";
    case ImageReadErrorKind::Undecodable:
    default:
        return "it is not a readable image";
    }
}

bool is_adoption_refused(std::string_view source) {
    auto& s = refused_adoptions();
    std::shared_lock lock(s.mutex);
    return s.value.find(source) != s.value.end();
}

std::optional<std::string> cached_copy_name(std::string_view source, const fs::path& images_dir) {
    auto name = last_segment(source);
    if (!name)
        return std::nullopt;
    struct stat st {};
    if (::lstat((images_dir / *name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return name;
}

ImageJobOutcome run_image_job(const CloudConfig& config, std::string_view access_token,
                              std::string_view storage_board_id, std::string_view source,
                              const fs::path& images_dir, bool adopt) {
    const JobContext c{config, access_token, storage_board_id, images_dir};
    if (!adopt)
        return upload_local_image(c, source);
    if (is_adoption_refused(source))
        return refused_adoption_fallback(c, source, nullptr);

    auto adopted = adopt_image(config, access_token, storage_board_id, source);
    if (adopted && !is_own_cloud_path(*adopted, storage_board_id)) {
        log::warn(SYNC_LOG_TARGET,
                  "Adoption of " + std::string(source) +
                      " answered a storage path that is not this board's; leaving the element untouched");
        return ImageJobLeft{};
    }
    if (adopted) {
        const std::string& p = *adopted;
        log::info(SYNC_LOG_TARGET, "Adopted image " + std::string(source) + " onto board " +
                                       std::string(storage_board_id) + " as " + p);
        auto from = last_segment(source);
        auto to = last_segment(p);
        if (from && to && cached_copy_name(source, images_dir)) {
            struct stat st {};
            if (::lstat((images_dir / *to).c_str(), &st) != 0) {
                auto bytes = read_cached(images_dir, *from);
                auto w = bytes ? write_mirror(images_dir, *to, *bytes) : Result<bool>(fail(bytes.error()));
                if (!w)
                    log::warn(SYNC_LOG_TARGET, "Failed to mirror adopted image cache to " +
                                                   (images_dir / *to).string() + ": " + w.error());
            }
        }
        return ImageJobStored{p};
    }
    const CloudError& e = adopted.error();
    if (e.kind == CloudErrorKind::Client && e.status == 415 && error_body_code(e) == "source_unsupported")
        remember_refused_adoption(source, e);
    if (!is_adoption_refused(source) && e.kind != CloudErrorKind::PermissionDenied &&
        e.kind != CloudErrorKind::NotFound) {
        log::warn(SYNC_LOG_TARGET,
                  "Adoption of " + std::string(source) + " deferred (transient): " + e.to_string());
        return ImageJobLeft{};
    }
    return refused_adoption_fallback(c, source, &e);
}

} // namespace tobrel::cloud::push
