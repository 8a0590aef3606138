/*
 * Reads descriptors to their end through one loop, read_chunks, which read_to_end uses to fill a
 * string. NoFollowFolder owns a folder descriptor and keeps the open's errno, from which its other
 * methods explain a failure.
 */
#include "core/fd_read.h"

#include "core/atomic_write.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tobrel {

int read_chunks(int fd, std::span<char> buffer, const std::function<void(std::string_view)>& sink) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        // The view covers the shared buffer, which the next read overwrites, so a sink must copy
        // what it keeps.
        sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
}

// The size is only a hint for reserving; reading still goes on to the real end. After an error,
// chunks already appended stay in `out`.
int read_to_end(int fd, std::string& out) {
    if (struct stat st{}; ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(out.size() + static_cast<std::size_t>(st.st_size) + 1);
    char buf[65536];
    return read_chunks(fd, buf, [&out](std::string_view chunk) { out.append(chunk); });
}

NoFollowFolder::NoFollowFolder(const std::filesystem::path& dir) {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        error = errno;
}

NoFollowFolder::~NoFollowFolder() {
    if (fd >= 0)
        ::close(fd);
}

bool NoFollowFolder::is_link(const std::filesystem::path& dir) const {
    struct stat st {};
    // Linux can answer ENOTDIR instead of ELOOP for a link opened with O_DIRECTORY, so the name is
    // also checked with lstat.
    return fd < 0 && (error == ELOOP || (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)));
}

std::string NoFollowFolder::failure(const std::filesystem::path& dir, std::string_view name) const {
    if (is_link(dir))
        return "The " + std::string(name) +
               " folder of the data area is a symbolic link, which is not followed";
    return os_error_text(error);
}

} // namespace tobrel
