/*
 * Makes a directory, then opens it to confirm that it is one and to narrow its mode to the owner.
 */
#include "core/private_dir.h"

#include "core/atomic_write.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tobrel {

Result<void> make_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    // Errors here are left to mkdir, which fails in turn when a parent is missing. The root is its
    // own parent and is skipped.
    if (dir.has_parent_path() && dir.parent_path() != dir)
        std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(os_error_text(errno));
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail(os_error_text(errno));
    struct stat st {};
    // Through the opened descriptor, so a swapped path cannot redirect the change.
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::fchmod(fd, st.st_mode & 0700);
    ::close(fd);
    return {};
}

} // namespace tobrel
