/*
 * Provides two locks of different reach: a mutex per data area for threads of this process, and a
 * flock on a file in the data directory against other instances. The mutex is released with the
 * returned unique_lock, the flock when InstanceLock closes its descriptor.
 */
#include "storage/locks.h"

#include "core/atomic_write.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/file.h>
#include <unistd.h>

namespace tobrel::storage {

std::unique_lock<std::mutex> detail::lock_board_list(const std::filesystem::path& area_root) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::mutex* m;
    {
        // Held only for the lookup, so waiting for one area's mutex does not block callers of
        // another.
        std::lock_guard guard(registry_mutex);
        auto& slot = locks[area_root.lexically_normal().string()];
        if (!slot)
            slot = std::make_unique<std::mutex>();
        // The pointer stays valid after the guard ends, since slots are never erased.
        m = slot.get();
    }
    return std::unique_lock<std::mutex>(*m);
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        // Closing the descriptor gives up the lock held so far before the other one is taken over.
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

Result<InstanceLock> lock_data_directory(const std::filesystem::path& data_dir) {
    const auto path = data_dir / INSTANCE_LOCK_FILE;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0 && (errno == EROFS || errno == EACCES)) {
        // A data directory that cannot be written: its boards are still read, and nothing can
        // be written by any instance. The lock file of an earlier run still locks; without one
        // there is nothing to hold.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        // Success without a lock: the caller gets an object whose held() is false.
        if (fd < 0 && (errno == ENOENT || errno == EACCES))
            return InstanceLock();
    }
    if (fd < 0)
        return fail("Failed to open the data directory lock " + path.string() + ": " + os_error_text(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close may change errno.
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return fail("Another instance of the application is already running with the data directory " +
                        data_dir.string() + ". Close it and try again.");
        return fail("Failed to lock the data directory " + data_dir.string() + ": " + os_error_text(err));
    }
    return InstanceLock(fd);
}

} // namespace tobrel::storage
