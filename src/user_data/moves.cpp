// Moving files between data areas. Nothing here follows a symbolic link: a link is moved (or
// recreated) as a link, so a link pointing out of the data area never drags its target along,
// and a link cycle is never walked. A copy is flushed and compared with its source (size and
// SHA-256) before anything may remove the source.
#include "storage/store.h"
#include "user_data/internal.h"
#include "user_data/user_data.h"

#include "board_purge/board_purge.h"
#include "core/atomic_write.h"
#include "core/fd_read.h"
#include "core/log.h"
#include "core/utf8.h"
#include "storage/read_capped.h"
#include "json/text_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace tobrel::user_data {
namespace fs = std::filesystem;
using namespace detail;

namespace {

// Numbers the temporary names of copies within this process.
std::atomic<std::uint64_t> MOVE_COUNTER{0};

constexpr std::size_t COPY_CHUNK = 1 << 20;

// One copy buffer per thread, allocated once (a fresh zeroed megabyte per file would cost more
// than copying a small image).
std::vector<char>& copy_buffer() {
    thread_local std::vector<char> buf(COPY_CHUNK);
    return buf;
}

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

std::string err_text(int err) {
    return os_error_text(err);
}

int rename_no_replace(const fs::path& from, const fs::path& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

using Digest = std::array<unsigned char, 32>;

struct Hasher {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
    Hasher() { EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr); }
    void update(const char* p, std::size_t n) { EVP_DigestUpdate(ctx.get(), p, n); }
    Digest done() {
        Digest d{};
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx.get(), d.data(), &len);
        return d;
    }
};

// SHA-256 and size of what is stored at an open descriptor, read from its start.
Result<std::pair<Digest, std::uint64_t>> hash_fd(int fd) {
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return fail(err_text(errno));
    Hasher h;
    std::vector<char>& buf = copy_buffer();
    std::uint64_t total = 0;
    const int err = read_chunks(fd, buf, [&](std::string_view chunk) {
        h.update(chunk.data(), chunk.size());
        total += chunk.size();
    });
    if (err != 0)
        return fail(err_text(err));
    return std::pair{h.done(), total};
}

// Copies one regular file to `to` (which must not exist), hashing as it reads, then flushes the
// copy and reads it back: "the copy does not match the source" when size or digest differ.
Result<void> copy_regular(const fs::path& from, const fs::path& to) {
    Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.fd < 0)
        return fail(err_text(errno));
    struct stat st {};
    if (::fstat(in.fd, &st) != 0)
        return fail(err_text(errno));
    Fd out(::open(to.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777));
    if (out.fd < 0)
        return fail(err_text(errno));
    Hasher h;
    std::vector<char>& buf = copy_buffer();
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(in.fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(err_text(errno));
        if (n == 0)
            break;
        h.update(buf.data(), std::size_t(n));
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.fd, buf.data() + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return fail(err_text(errno));
            done += w;
        }
        total += std::uint64_t(n);
    }
    // The copy reaches the disk with the caller's one flush of the file system (flush_to_disk),
    // before any source is removed.
    const Digest want = h.done();
    auto got = hash_fd(out.fd);
    if (!got)
        return fail(got.error());
    if (got->second != total || got->first != want || std::uint64_t(st.st_size) != total)
        return fail("the copy does not match the source");
    return {};
}

// Copies an entry (file, link, or folder with everything in it) to `to`, never following links.
Result<void> copy_entry(const fs::path& from, const fs::path& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0)
        return fail("Failed to copy file: " + err_text(errno));
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> target(std::size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
        if (n < 0)
            return fail("Failed to copy file: " + err_text(errno));
        if (::symlink(std::string(target.data(), std::size_t(n)).c_str(), to.c_str()) != 0)
            return fail("Failed to copy file: " + err_text(errno));
        return {};
    }
    if (S_ISREG(st.st_mode)) {
        if (auto r = copy_regular(from, to); !r)
            return fail("Failed to copy file: " + r.error());
        return {};
    }
    if (!S_ISDIR(st.st_mode))
        return fail("Failed to copy file: not a file, folder or link");
    if (::mkdir(to.c_str(), (st.st_mode & 07777) | 0700) != 0)
        return fail("Failed to create directory: " + err_text(errno));
    const Listing listing = list_entries(from);
    if (listing.open_error != 0)
        return fail("Failed to read directory: " + err_text(listing.open_error));
    if (listing.read_error != 0)
        return fail("Failed to read entry: " + err_text(listing.read_error));
    for (const auto& n : listing.names)
        if (auto r = copy_entry(from / n, to / n); !r)
            return r;
    return {};
}

fs::path moving_temp_for(const fs::path& destination) {
    std::string name = destination.has_filename() ? lossy(destination.filename()) : std::string("entry");
    name += ".moving." + std::to_string(::getpid()) + "." + std::to_string(MOVE_COUNTER.fetch_add(1));
    return destination.parent_path() / name;
}

// The writer's process id of a ".moving.{pid}.{n}" name.
std::optional<long> moving_writer(std::string_view name) {
    const auto at = name.rfind(".moving.");
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = name.substr(at + 8);
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == rest.size())
        return std::nullopt;
    long pid = 0;
    for (char c : rest.substr(0, dot)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        pid = pid * 10 + (c - '0');
        if (pid > 1L << 30)
            return std::nullopt;
    }
    for (char c : rest.substr(dot + 1))
        if (c < '0' || c > '9')
            return std::nullopt;
    return pid;
}

} // namespace

namespace detail {

Listing list_entries(const fs::path& dir) {
    Listing out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        out.open_error = errno;
        return out;
    }
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            out.names.emplace_back(e->d_name);
        errno = 0;
    }
    out.read_error = errno;
    ::closedir(d);
    return out;
}

std::unordered_set<std::string> board_file_ids(const fs::path& boards_dir) {
    std::unordered_set<std::string> ids;
    for (const std::string& n : list_entries(boards_dir).names)
        if (n.size() >= 11 && n.starts_with("board-") && n.ends_with(".json") && utf8::is_valid(n))
            ids.emplace(n.substr(6, n.size() - 11));
    return ids;
}

void sync_dir(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

void flush_to_disk(const std::vector<fs::path>& dirs, bool copied) {
    if (dirs.empty())
        return;
    const int fd = copied ? ::open(dirs.front().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (fd >= 0) {
        (void)::syncfs(fd);
        ::close(fd);
    }
    for (const auto& d : dirs)
        sync_dir(d);
}

ListLocks lock_two_lists(const fs::path& a, const fs::path& b) {
    const std::string ka = a.lexically_normal().string(), kb = b.lexically_normal().string();
    ListLocks locks;
    if (ka == kb) {
        locks.first = storage::lock_board_list(a);
    } else if (ka < kb) {
        locks.first = storage::lock_board_list(a);
        locks.second = storage::lock_board_list(b);
    } else {
        locks.first = storage::lock_board_list(b);
        locks.second = storage::lock_board_list(a);
    }
    return locks;
}

bool same_area(const fs::path& a, const fs::path& b) {
    return a.lexically_normal().string() == b.lexically_normal().string();
}

bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

std::string lossy(const fs::path& name) {
    const std::string s = name.string();
    std::string clean;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const std::size_t len = utf8::decode_at(s, i, cp);
        if (len == 0) {
            clean += "\xEF\xBF\xBD"; // a byte that is not UTF-8
            ++i;
        } else {
            clean.append(s, i, len);
            i += len;
        }
    }
    return clean;
}

Result<void> copy_verified(const fs::path& source, const fs::path& destination) {
    const fs::path temp = moving_temp_for(destination);
    if (auto r = copy_entry(source, temp); !r) {
        (void)remove_no_follow(temp);
        return r;
    }
    if (const int e = rename_no_replace(temp, destination); e != 0) {
        (void)remove_no_follow(temp);
        return fail("Failed to place copied file: " + err_text(e));
    }
    return {};
}

Result<Placed> place_path(const fs::path& source, const fs::path& destination) {
    const int rename_err = rename_no_replace(source, destination);
    if (rename_err == 0)
        return Placed::Renamed;
    auto copied = copy_verified(source, destination);
    if (copied)
        return Placed::Copied;
    const std::string name = source.has_filename() ? lossy(source.filename()) : lossy(source);
    return fail("Failed to move " + name + ": rename: " + err_text(rename_err) + ", copy: " + copied.error());
}

Result<void> remove_no_follow(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return errno == ENOENT ? Result<void>{} : fail(err_text(errno));
    std::error_code ec;
    if (S_ISDIR(st.st_mode)) {
        fs::remove_all(p, ec); // removes links inside as links
        if (ec)
            return fail(err_text(ec.value()));
    } else if (::unlink(p.c_str()) != 0) {
        return fail(err_text(errno));
    }
    return {};
}

void remove_moving_leftovers(const fs::path& dir) {
    std::vector<std::string> gone;
    for (const std::string& name : list_entries(dir).names) {
        auto pid = moving_writer(name);
        if (!pid || *pid == ::getpid())
            continue;
        if (::kill(pid_t(*pid), 0) == 0 || errno != ESRCH)
            continue; // its writer still runs
        gone.push_back(name);
    }
    for (const auto& n : gone)
        if (auto r = remove_no_follow(dir / n); !r)
            log::warn(LOG_TARGET, "Could not remove the leftover " + lossy(fs::path(n)) + ": " + r.error());
}

} // namespace detail

Result<void> move_path(const fs::path& source, const fs::path& destination) {
    remove_moving_leftovers(destination.parent_path());
    auto placed = place_path(source, destination);
    if (!placed)
        return fail(placed.error());
    flush_to_disk({destination.parent_path(), source.parent_path()}, *placed == Placed::Copied);
    if (*placed == Placed::Renamed)
        return {};
    struct stat st {};
    const bool dir = ::lstat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (auto r = remove_no_follow(source); !r)
        return fail(std::string(dir ? "Failed to remove source dir: " : "Failed to remove source file: ") +
                    r.error());
    return {};
}

Result<std::uint64_t> move_dir_contents(const fs::path& source, const fs::path& destination) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0)
        return std::uint64_t{0};
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec)
        return fail("Failed to create destination directory: " + err_text(ec.value()));
    const Listing listing = list_entries(source);
    if (listing.open_error != 0)
        return fail("Failed to read source directory: " + err_text(listing.open_error));
    if (listing.read_error != 0)
        return fail("Failed to read directory entry: " + err_text(listing.read_error));
    remove_moving_leftovers(destination);
    // Entries are placed in batches and both folders are flushed once per batch; only then do
    // the sources of that batch's copies go, so a source is never removed before its copy is on
    // disk. A run killed part-way leaves each entry renamed, or copied beside its still-present
    // source (which the next run skips as already there); the batch bounds how many such
    // sources a kill can leave.
    constexpr std::size_t BATCH = 256;
    std::uint64_t skipped = 0;
    std::size_t placed_in_batch = 0;
    std::vector<std::string> copied;
    auto flush_and_remove_copied = [&]() -> Result<void> {
        if (placed_in_batch == 0)
            return {};
        placed_in_batch = 0;
        flush_to_disk({destination, source}, !copied.empty());
        for (const auto& n : copied) {
            struct stat entry {};
            const bool dir = ::lstat((source / n).c_str(), &entry) == 0 && S_ISDIR(entry.st_mode);
            if (auto r = remove_no_follow(source / n); !r)
                return fail(
                    std::string(dir ? "Failed to remove source dir: " : "Failed to remove source file: ") +
                    r.error());
        }
        copied.clear();
        return {};
    };
    for (const auto& n : listing.names) {
        if (exists_no_follow(destination / n)) {
            log::info(LOG_TARGET,
                      "Skipped local file '" + lossy(fs::path(n)) + "' - already exists in cloud data");
            ++skipped;
            continue;
        }
        auto placed = place_path(source / n, destination / n);
        if (!placed) {
            // What was placed before the failure is flushed and its copied sources go, as if moved
            // one at a time.
            (void)flush_and_remove_copied();
            return fail(placed.error());
        }
        if (*placed == Placed::Copied)
            copied.push_back(n);
        if (++placed_in_batch == BATCH)
            if (auto r = flush_and_remove_copied(); !r)
                return fail(r.error());
    }
    if (auto r = flush_and_remove_copied(); !r)
        return fail(r.error());
    return skipped;
}

std::uint64_t count_listed_boards(const fs::path& boards_json) {
    auto bytes = storage::read_file_capped(boards_json, "boards.json");
    if (!bytes)
        return 0;
    auto doc = json::parse(*bytes);
    if (!doc)
        return 0;
    const json::Value* boards = doc->find("boards");
    return boards && boards->is_array() ? boards->as_array().size() : 0;
}

std::uint64_t count_regular_files(const fs::path& dir) {
    std::uint64_t n = 0;
    for (const std::string& name : list_entries(dir).names) {
        struct stat st {};
        if (::stat((dir / name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ++n;
    }
    return n;
}

} // namespace tobrel::user_data
