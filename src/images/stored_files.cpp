// Loading, listing and deleting stored images (the load_image, list_images and delete_image commands).
#include "core/atomic_write.h"
#include "core/fd_read.h"
#include "core/log.h"
#include "core/utf8.h"
#include "images/store.h"
#include "storage/store.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tobrel::images {
namespace fs = std::filesystem;

namespace {

// The images folder as it was when opened: a folder swapped for a link afterwards is never read
// or written through.
struct ImagesFolder : NoFollowFolder {
    explicit ImagesFolder(const fs::path& dir) : NoFollowFolder(dir) {}
    std::string failure(const fs::path& dir) const { return NoFollowFolder::failure(dir, "images"); }
};

// Stored images are never links: a link is neither listed nor read, whatever it points at.
bool regular_file_at(int dir_fd, const std::string& name) {
    struct stat st {};
    return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

Result<std::string> read_whole_at(int dir_fd, const std::string& name) {
    const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return fail("Failed to read image file: " + os_error_text(errno));
    std::string data;
    const int err = read_to_end(fd, data);
    ::close(fd);
    if (err != 0)
        return fail("Failed to read image file: " + os_error_text(err));
    return data;
}

} // namespace

Result<std::string> load_image(std::string_view name, const ImageStore& store) {
    const auto hold = storage::hold_data_areas(); // the folder stays the one in use until the end
    auto dir = store.images_dir();
    if (!dir)
        return fail(dir.error());
    if (auto v = validate_image_path(name); !v)
        return fail(v.error());
    auto path = image_file_path(*dir, name);
    if (!path)
        return fail(path.error());
    const ImagesFolder folder(*dir);
    if (folder.fd < 0) {
        if (folder.is_link(*dir))
            return fail(folder.failure(*dir));
        return fail("Image not found: " + std::string(name));
    }
    const std::string file(name);
    if (regular_file_at(folder.fd, file))
        return read_whole_at(folder.fd, file);
    // A background conversion may have replaced the file by its WebP twin while an element still
    // names the original.
    auto twin = webp_twin_name(name);
    if (!twin)
        return fail("Image not found: " + std::string(name));
    auto twin_path = image_file_path(*dir, *twin);
    if (!twin_path)
        return fail(twin_path.error());
    if (!regular_file_at(folder.fd, *twin))
        return fail("Image not found: " + std::string(name));
    log::info("app_lib::images", "Image " + std::string(name) + " is gone and its optimized " + *twin +
                                     " is on disk; reading that instead (#3043)");
    return read_whole_at(folder.fd, *twin);
}

Result<std::vector<std::string>> list_images(const ImageStore& store) {
    const auto hold = storage::hold_data_areas();
    auto dir = store.images_dir();
    if (!dir)
        return fail(dir.error());
    std::vector<std::string> names;
    const ImagesFolder folder(*dir);
    if (folder.fd < 0) {
        if (folder.error == ENOENT || folder.error == ENOTDIR)
            return names;
        return fail("Failed to read images directory: " + folder.failure(*dir));
    }
    const int listing_fd = ::dup(folder.fd);
    DIR* d = listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr;
    if (!d) {
        const int err = errno;
        if (listing_fd >= 0)
            ::close(listing_fd);
        return fail("Failed to read images directory: " + os_error_text(err));
    }
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && regular_file_at(folder.fd, name) && utf8::is_valid(name) &&
            validate_image_path(name))
            names.push_back(name);
        errno = 0;
    }
    const int err = errno;
    ::closedir(d);
    if (err != 0)
        return fail("Failed to read directory entry: " + os_error_text(err));
    return names;
}

Result<void> delete_image(std::string_view name, const ImageStore& store) {
    if (auto v = validate_image_path(name); !v)
        return fail(v.error());
    const auto hold = storage::hold_data_areas();
    auto dir = store.images_dir();
    if (!dir)
        return fail(dir.error());
    auto path = image_file_path(*dir, name);
    if (!path)
        return fail(path.error());
    const ImagesFolder folder(*dir);
    if (folder.fd < 0) {
        if (folder.error == ENOENT || folder.error == ENOTDIR)
            return {};
        return fail("Failed to delete image file: " + folder.failure(*dir));
    }
    // unlinkat never follows a link at the file's name, so even one swapped in after the check
    // removes only itself.
    if (::unlinkat(folder.fd, std::string(name).c_str(), 0) != 0 && errno != ENOENT && errno != ENOTDIR)
        return fail("Failed to delete image file: " + os_error_text(errno));
    return {};
}

} // namespace tobrel::images
