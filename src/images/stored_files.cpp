// Loading, listing and deleting stored images (the load_image, list_images and delete_image commands).
#include "core/atomic_write.h"
#include "storage/area_gate.h"
#include "core/log.h"
#include "core/utf8.h"
#include "images/store.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tobrel::images {
namespace fs = std::filesystem;

namespace {

// Stored images are never links: a link is neither listed nor read, whatever it points at.
bool regular_file(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<std::string> read_whole(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail("Failed to read image file: " + os_error_text(errno));
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return fail("Failed to read image file: " + os_error_text(err));
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

} // namespace

Result<std::string> load_image(std::string_view name, const ImageStore& store) {
    const auto hold = storage::enter_area_gate(); // the folder stays the one in use until the end
    auto dir = store.images_dir();
    if (!dir) return fail(dir.error());
    if (auto v = validate_image_path(name); !v) return fail(v.error());
    auto path = image_file_path(*dir, name);
    if (!path) return fail(path.error());
    if (regular_file(*path)) return read_whole(*path);
    // A background conversion may have replaced the file by its WebP twin while an element still
    // names the original.
    auto twin = webp_twin_name(name);
    if (!twin) return fail("Image not found: " + std::string(name));
    auto twin_path = image_file_path(*dir, *twin);
    if (!twin_path) return fail(twin_path.error());
    if (!regular_file(*twin_path)) return fail("Image not found: " + std::string(name));
    log::info("app_lib::images", "Image " + std::string(name) + " is gone and its optimized " + *twin +
                                     " is on disk; reading that instead (#3043)");
    return read_whole(*twin_path);
}

Result<std::vector<std::string>> list_images(const ImageStore& store) {
    const auto hold = storage::enter_area_gate();
    auto dir = store.images_dir();
    if (!dir) return fail(dir.error());
    std::vector<std::string> names;
    struct stat st {};
    if (::stat(dir->c_str(), &st) != 0) return names;
    std::error_code ec;
    fs::directory_iterator it(*dir, ec);
    if (ec) return fail("Failed to read images directory: " + os_error_text(ec.value()));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail("Failed to read directory entry: " + os_error_text(ec.value()));
        const std::string name = it->path().filename().string();
        if (regular_file(it->path()) && utf8::is_valid(name) && validate_image_path(name)) names.push_back(name);
    }
    if (ec) return fail("Failed to read directory entry: " + os_error_text(ec.value()));
    return names;
}

Result<void> delete_image(std::string_view name, const ImageStore& store) {
    if (auto v = validate_image_path(name); !v) return fail(v.error());
    const auto hold = storage::enter_area_gate();
    auto dir = store.images_dir();
    if (!dir) return fail(dir.error());
    auto path = image_file_path(*dir, name);
    if (!path) return fail(path.error());
    // unlink never follows a link, so even one swapped in after the check removes only itself.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
        return fail("Failed to delete image file: " + os_error_text(errno));
    return {};
}

} // namespace tobrel::images
