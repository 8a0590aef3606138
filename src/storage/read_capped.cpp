#include "storage/read_capped.h"

#include "core/atomic_write.h"
#include "core/huge_pages.h"
#include "core/kept_buffers.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tobrel::storage {
namespace {

ReadFileError read_error(int err, std::string_view name) {
    if (err == ELOOP)
        return ReadFileError{
            ReadFileError::Kind::Io,
            "Failed to read " + std::string(name) + ": it is a symbolic link, which is not followed", err};
    return ReadFileError{is_absent_errno(err) ? ReadFileError::Kind::NotFound : ReadFileError::Kind::Io,
                         "Failed to read " + std::string(name) + ": " + os_error_text(err), err};
}

} // namespace

CappedRead read_file_capped(const std::filesystem::path& path, std::string_view display_name) {
    return read_file_capped_at(AT_FDCWD, path.c_str(), display_name);
}

CappedRead read_file_capped_at(int dir_fd, const char* name, std::string_view display_name) {
    // Data files are never links: the file is opened without following one, and its size is
    // read from the descriptor, so a link swapped in after any earlier check is refused too.
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return Err{read_error(errno, display_name)};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return Err{read_error(err, display_name)};
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > MAX_DATA_FILE_BYTES) {
        ::close(fd);
        char mb[32];
        std::snprintf(mb, sizeof mb, "%.1f", static_cast<double>(size) / 1048576.0);
        return Err{ReadFileError{ReadFileError::Kind::TooLarge,
                                 std::string(display_name) + " is " + mb + " MB, above the " +
                                     std::to_string(MAX_DATA_FILE_BYTES / 1048576) +
                                     " MB this app will load. The most likely cause is corruption.",
                                 0}};
    }
    // One byte of room past the size: the read that finds the end then needs no growth (which
    // would double the buffer of a large file while its old copy is still held).
    // A large file goes into a kept buffer when one fits: its pages are already in use.
    std::string bytes;
    const auto room = static_cast<std::size_t>(size) + 1;
    if (room >= KeptBuffers<std::string>::MIN_BYTES)
        if (auto kept = kept_texts().take(room))
            bytes = std::move(*kept);
    bytes.reserve(room);
    advise_huge_pages(bytes.data(), bytes.capacity());
    bytes.resize(room);
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size())
            bytes.resize(bytes.size() + 4096); // the file grew since the stat
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            return Err{read_error(err, display_name)};
        }
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
        if (filled > MAX_DATA_FILE_BYTES) {
            ::close(fd);
            return Err{read_error(EFBIG, display_name)};
        }
    }
    ::close(fd);
    bytes.resize(filled);
    return bytes;
}

Result<Presence> probe_file(const std::filesystem::path& path, std::string_view display_name) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return Presence::Present;
    const int err = errno;
    if (is_absent_errno(err))
        return Presence::Absent;
    return fail("Failed to read " + std::string(display_name) + ": " + os_error_text(err));
}

} // namespace tobrel::storage
