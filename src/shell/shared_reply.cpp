/*
 * Puts bytes into sealed memory files and reads bytes back from a descriptor, carrying on after
 * short or interrupted transfers.
 */
#include "shell/shared_reply.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace tobrel::shell {

// Without MFD_ALLOW_SEALING the later F_ADD_SEALS would fail.
int new_memory_file() {
    return ::memfd_create("tobrel-reply", MFD_CLOEXEC | MFD_ALLOW_SEALING);
}

// The contents must be complete first, as F_SEAL_WRITE refuses later writes; F_SEAL_SEAL keeps the
// set of seals from changing.
bool seal_memory_file(int fd) {
    return ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
}

int sealed_memory_file(std::string_view bytes) {
    const int fd = new_memory_file();
    if (fd < 0)
        return -1;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    if (!seal_memory_file(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string file_bytes(int fd, std::uint64_t size) {
    std::string out(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < out.size()) {
        // pread takes its own offset, so the descriptor's position neither matters nor moves.
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // An early end or an error leaves `done` short; the unread zero padding is cut off.
    out.resize(done);
    return out;
}

} // namespace tobrel::shell
