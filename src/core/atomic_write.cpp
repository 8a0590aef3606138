/*
 * Replaces a file by writing a temporary beside it, flushing that and renaming it over the target.
 * The path-based overloads all end in the one taking a FileOps table, while atomic_write_at takes
 * the same steps relative to an open folder. Both draw temporary names from one process-wide
 * counter through temp_path_for, and temp_file_writer reads that form back so that
 * remove_orphaned_temp_files can tell whose leftovers it sees. A failure up to the rename is
 * answered as an error; a failed folder flush after it is only logged.
 */
#include "core/atomic_write.h"

#include "core/log.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tobrel {
namespace {

// Shared by both writers and every thread, so two writes in this process draw different numbers
// even for the same target. Only uniqueness counts, not ordering against other memory, so relaxed
// increments are enough.
std::atomic<std::uint64_t> TEMP_COUNTER{0};

// The system's open is variadic and cannot be stored in the table's three-argument pointer, so
// this gives it a fixed signature.
int sys_open(const char* path, int flags, unsigned mode) {
    return ::open(path, flags, mode);
}
long sys_write(int fd, const void* buf, unsigned long len) {
    return ::write(fd, buf, len);
}
int sys_stat(const char* path, struct stat* st) {
    return ::stat(path, st);
}

const FileOps SYSTEM_OPS{sys_open, sys_write, ::fsync, ::close, ::rename, ::unlink, sys_stat};

// Repeats only when a signal interrupted the flush; after another error errno is left for the
// caller to report.
int fsync_retrying(const FileOps& ops, int fd) {
    int rc;
    do {
        rc = ops.fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

std::optional<FileStamp> stamp_of(const FileOps& ops, const char* path) {
    struct stat st {};
    if (ops.stat(path, &st) != 0)
        return std::nullopt;
    return stamp_of_status(st);
}

} // namespace

std::optional<FileStamp> stamp_of_status(const struct stat& st) {
    // Checked before the casts below, which would turn a negative size or nanosecond count into a
    // large unsigned number.
    auto valid = [](const timespec& t) { return t.tv_nsec >= 0 && t.tv_nsec <= 999'999'999; };
    if (st.st_size < 0 || !valid(st.st_mtim) || !valid(st.st_ctim))
        return std::nullopt;
    return FileStamp{
        static_cast<std::uint64_t>(st.st_size),         static_cast<std::int64_t>(st.st_mtim.tv_sec),
        static_cast<std::uint32_t>(st.st_mtim.tv_nsec), static_cast<std::uint64_t>(st.st_dev),
        static_cast<std::uint64_t>(st.st_ino),          static_cast<std::int64_t>(st.st_ctim.tv_sec),
        static_cast<std::uint32_t>(st.st_ctim.tv_nsec)};
}

const FileOps& system_file_ops() {
    return SYSTEM_OPS;
}

std::string os_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// The counter and process id take the place of the extension: "a.png" with n 3 and pid 42 gives
// "a.tmp.3.42". A name without an extension is extended instead, so "notes" gives
// "notes.tmp.3.42". The result stays in the target's folder, since a rename cannot cross file
// systems.
std::filesystem::path temp_path_for(const std::filesystem::path& target, std::uint64_t n, long pid) {
    const std::string ext = "tmp." + std::to_string(n) + "." + std::to_string(pid);
    std::string name = target.filename().string();
    const auto dot = name.rfind('.');
    // A dot at position 0 marks a hidden file, not an extension: ".conf" becomes ".conf.tmp.3.42"
    // and keeps its stem.
    const bool has_ext = !name.empty() && name != ".." && dot != std::string::npos && dot != 0;
    if (has_ext) {
        name.resize(dot + 1);
        name += ext;
    } else {
        name += "." + ext;
    }
    return target.parent_path() / name;
}

// Reads from the end, because the stem may itself hold dots and digits. In "a.tmp.3.42" the pid
// starts at 8 and the counter at 6, with ".tmp." at 1 to 5, so the answer is 42.
std::optional<long> temp_file_writer(std::string_view name) {
    // "{stem}.tmp.{digits}.{digits}" with a non-empty stem.
    auto digits_back = [&](std::size_t end) {
        std::size_t i = end;
        while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9')
            --i;
        return i;
    };
    const std::size_t pid_at = digits_back(name.size());
    // Nine digits at most keep the sum below from overflowing, as 999,999,999 fits a 32-bit
    // process id.
    if (pid_at == name.size() || pid_at == 0 || name[pid_at - 1] != '.' || name.size() - pid_at > 9)
        return std::nullopt;
    const std::size_t n_at = digits_back(pid_at - 1);
    // The test for n_at below 5 has to come before the subtraction, which would wrap around in an
    // unsigned type.
    if (n_at == pid_at - 1 || n_at < 5 || name.substr(n_at - 5, 5) != ".tmp.")
        return std::nullopt;
    if (n_at - 5 == 0)
        return std::nullopt;
    long pid = 0;
    for (std::size_t i = pid_at; i < name.size(); ++i)
        pid = pid * 10 + (name[i] - '0');
    // Zero is refused because kill with pid 0 addresses the caller's whole process group, not one
    // process.
    return pid > 0 ? std::optional<long>(pid) : std::nullopt;
}

std::size_t remove_orphaned_temp_files(const std::filesystem::path& dir) {
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0)
        return 0;
    // The stream owns the duplicate, which closedir closes; dfd remains separate for the fstatat
    // and unlinkat calls and is closed on its own.
    DIR* d = ::fdopendir(::dup(dfd));
    std::size_t removed = 0;
    if (d) {
        const long self = static_cast<long>(::getpid());
        while (dirent* e = ::readdir(d)) {
            const std::string_view name = e->d_name;
            const auto pid = temp_file_writer(name);
            // A file carrying our own pid may belong to a write under way on another thread.
            if (!pid || *pid == self)
                continue;
            // ESRCH only: a process that runs (or that we may not signal) keeps its file.
            if (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH)
                continue;
            // The entry itself is examined, not what a link points to, so a link with a matching
            // name is left alone.
            struct stat st {};
            if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                continue;
            if (::unlinkat(dfd, e->d_name, 0) == 0)
                ++removed;
        }
        ::closedir(d);
    }
    ::close(dfd);
    if (removed > 0)
        log::info("app_lib::core::atomic_write", "Removed " + std::to_string(removed) +
                                                     " temporary file(s) left by an interrupted write in " +
                                                     dir.string());
    return removed;
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    return stamp_of(SYSTEM_OPS, path.c_str());
}

WriteResult atomic_write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         const FileOps& ops, bool flush_folder) {
    const long pid = static_cast<long>(::getpid());

    // The temporary is created exclusively and never through a link, so a file or symlink
    // planted at the predictable name is neither followed nor truncated; a taken name moves
    // on to the next counter value.
    std::filesystem::path tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 64; ++attempt) {
        tmp = temp_path_for(target, TEMP_COUNTER.fetch_add(1, std::memory_order_relaxed), pid);
        fd = ops.open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int err = errno;
        // EEXIST means the last name tried belongs to another file, which must not be removed.
        if (err != EEXIST)
            ops.unlink(tmp.c_str());
        return fail("Failed to create temp file: " + os_error_text(err));
    }

    // Callers pass errno as an argument, so it is read before close and unlink can overwrite it.
    auto abandon = [&](const char* prefix, int err) -> WriteResult {
        ops.close(fd);
        ops.unlink(tmp.c_str());
        return fail(std::string(prefix) + os_error_text(err));
    };

    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    // One write may take fewer bytes than asked: if 4 of 10 are taken, p moves on by 4 and the
    // loop goes on with 6.
    while (left > 0) {
        const long n = ops.write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return abandon("Failed to write to temp file: ", errno);
        }
        // A write of nothing sets no errno, so this case has fixed text; it also keeps the loop
        // from spinning without progress.
        if (n == 0) {
            ops.close(fd);
            ops.unlink(tmp.c_str());
            return fail("Failed to write to temp file: failed to write whole buffer");
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }

    // Must come before the rename, or a power loss could leave the target's name on content that
    // never reached the disk.
    if (fsync_retrying(ops, fd) != 0)
        return abandon("Failed to sync temp file: ", errno);

    if (ops.rename(tmp.c_str(), target.c_str()) != 0)
        return abandon("Failed to rename temp file: ", errno);
    // Taken from the descriptor after the rename, which changes the file's change time.
    std::optional<FileStamp> stamp;
    // The descriptor still refers to the file written here, even if another writer has already
    // replaced the target by name.
    if (struct stat st{}; ::fstat(fd, &st) == 0)
        stamp = stamp_of_status(st);

    const std::filesystem::path dir = target.parent_path();
    // A bare file name has an empty parent path, and the folder flush is then skipped.
    if (flush_folder && !dir.empty()) {
        // Flushing the folder makes the rename itself durable; the earlier fsync covered only the
        // file.
        const int dfd = ops.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (dfd >= 0) {
            if (fsync_retrying(ops, dfd) != 0) {
                // The new content is in place; only its survival of a power loss is in doubt.
                log::warn("app_lib::core::atomic_write", "directory flush failed after replacing " +
                                                             target.string() + ": " + os_error_text(errno));
            }
            ops.close(dfd);
        }
    }
    ops.close(fd);
    return stamp;
}

// Uses the system calls directly instead of a FileOps table. The caller keeps ownership of dir_fd,
// which is flushed here but not closed.
WriteResult atomic_write_at(int dir_fd, const std::string& name, std::string_view bytes) {
    const long pid = static_cast<long>(::getpid());
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 64; ++attempt) {
        // A plain name has no parent path, so the temporary is a plain name too and resolves
        // inside dir_fd.
        tmp = temp_path_for(name, TEMP_COUNTER.fetch_add(1, std::memory_order_relaxed), pid).string();
        fd = ::openat(dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            break;
    }
    if (fd < 0)
        return fail("Failed to create temp file: " + os_error_text(errno));
    auto abandon = [&](const char* prefix, int err) -> WriteResult {
        ::close(fd);
        ::unlinkat(dir_fd, tmp.c_str(), 0);
        return fail(std::string(prefix) + os_error_text(err));
    };
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return abandon("Failed to write to temp file: ", errno);
        }
        // EIO stands in for the errno that a zero-length write does not set.
        if (n == 0)
            return abandon("Failed to write to temp file: ", EIO);
        done += static_cast<std::size_t>(n);
    }
    if (fsync_retrying(SYSTEM_OPS, fd) != 0)
        return abandon("Failed to sync temp file: ", errno);
    if (::renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) != 0)
        return abandon("Failed to rename temp file: ", errno);
    std::optional<FileStamp> stamp;
    if (struct stat st{}; ::fstat(fd, &st) == 0)
        stamp = stamp_of_status(st);
    ::close(fd);
    if (fsync_retrying(SYSTEM_OPS, dir_fd) != 0)
        log::warn("app_lib::core::atomic_write",
                  "directory flush failed after replacing " + name + ": " + os_error_text(errno));
    return stamp;
}

// The prefixes must match the texts the writers above put in front. "Failed to sync temp file: X"
// gives "X", and a text with none of them comes back whole. The answer is a view into `error`,
// which must outlive it.
std::string_view write_failure_cause(std::string_view error) {
    for (std::string_view step : {"Failed to create temp file: ", "Failed to write to temp file: ",
                                  "Failed to sync temp file: ", "Failed to rename temp file: "})
        if (error.substr(0, step.size()) == step)
            return error.substr(step.size());
    return error;
}

WriteResult atomic_write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    return atomic_write(target, bytes, SYSTEM_OPS);
}

namespace {
std::span<const std::uint8_t> byte_span(std::string_view bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}
} // namespace

WriteResult atomic_write(const std::filesystem::path& target, std::string_view bytes) {
    return atomic_write(target, byte_span(bytes), SYSTEM_OPS);
}

WriteResult atomic_write_unflushed_rename(const std::filesystem::path& target, std::string_view bytes) {
    return atomic_write(target, byte_span(bytes), SYSTEM_OPS, false);
}

} // namespace tobrel
