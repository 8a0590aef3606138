// Moving the data directory: check, copy with progress, verify every file, switch config.json,
// and remove only what the move created when it fails or is cancelled.
#include "core/atomic_write.h"
#include "core/fd_read.h"
#include "core/log.h"
#include "data_location/data_location.h"
#include "data_location/internal.h"
#include "device_config/device_config.h"
#include "storage/store.h"
#include "json/json.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace tobrel::data_location {
namespace fs = std::filesystem;
using namespace detail;
namespace dc = device_config;

namespace detail {

// Stored form of MoveEntries; save_move_entries and load_move_entries convert between the two.
struct MoveEntriesFile {
    std::string target;
    std::vector<std::string> names;
};
constexpr auto json_record(json::Of<MoveEntriesFile>) {
    using namespace json::describe;
    return record<MoveEntriesFile>("struct MoveEntries",
                                   field("target", &MoveEntriesFile::target, required, needs_value),
                                   field("names", &MoveEntriesFile::names, required, needs_value));
}

// Must succeed before the first entry is created in the target: change_data_location gives up when
// it fails, so a copy does not start without a list of what it may leave behind.
Result<void> save_move_entries(const MoveEntries& entries) {
    auto app = dc::app_data_dir();
    if (!app)
        return fail(app.error());
    auto text = json::to_pretty_text(MoveEntriesFile{entries.target, entries.names});
    if (!text)
        return fail(text.error());
    if (auto w = atomic_write(*app / MOVE_ENTRIES_FILE, *text); !w)
        return fail(w.error());
    return {};
}

// No value stands both for an absent record and for one that cannot be read or parsed. Only the
// log tells a damaged one apart, so a caller cannot conclude from it that no move was cut off.
std::optional<MoveEntries> load_move_entries() {
    auto app = dc::app_data_dir();
    if (!app)
        return std::nullopt;
    const int fd = ::open((*app / MOVE_ENTRIES_FILE).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    const int err = read_to_end(fd, text);
    ::close(fd);
    auto file =
        err == 0 ? json::from_text<MoveEntriesFile>(text) : Result<MoveEntriesFile>(fail(os_error_text(err)));
    if (!file) {
        log::warn(TARGET, "Ignoring an unreadable record of a move's entries: " + file.error());
        return std::nullopt;
    }
    return MoveEntries{std::move(file->target), std::move(file->names)};
}

// Reports nothing: a file that is already gone is the wanted outcome, and a failed unlink does not
// change the result of the move.
void clear_move_entries() {
    if (auto app = dc::app_data_dir())
        ::unlink((*app / MOVE_ENTRIES_FILE).c_str());
}

} // namespace detail

namespace {

// DATA_LOCATION_LOCK and its slot: the cancel flag of the running move, or nothing.
std::shared_mutex DATA_LOCATION_LOCK;
// Null means that no move runs. change_data_location fills it and SlotRelease empties it under the
// exclusive lock; cancel_data_move raises the flag under the shared one. The flag is shared with
// the local pointer of the running move.
std::shared_ptr<std::atomic<bool>> SLOT;

void emit(EventSink& events, const DataMoveProgress& p) {
    events.emit(DATA_MOVE_PROGRESS_EVENT, serialize_progress(p));
}

// Copies entries into the target and keeps the running totals. copy_entry chooses between
// copy_file and copy_dir, and copy_dir calls copy_entry for each child. One instance has to serve
// the whole move, because seen, transferred and files build up across the top-level names.
struct Copier {
    Copier(EventSink& e, const std::atomic<bool>& c) : events(e), cancel(c) {}
    EventSink& events;
    // Set from another thread by cancel_data_move. It is read before each entry and not inside
    // copy_file, so a file already being copied is finished first.
    const std::atomic<bool>& cancel;
    std::uint64_t total = 0;
    std::uint64_t transferred = 0;
    std::chrono::steady_clock::time_point last_event;
    std::string current_file;
    Visited seen;
    std::vector<std::string> files; // relative paths of the copied files, in copy order
    std::unique_ptr<char[]> buf{new char[CHUNK]};

    // Sends at most one event per 100 ms, however fast the chunks come. transferred covers the
    // finished files and copied the current one: with total 200, transferred 50 and copied 50, the
    // event says 50 percent.
    void report(std::uint64_t copied, std::uint64_t file_size) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= last_event && now - last_event >= std::chrono::milliseconds(100)) {
            last_event = now;
            const std::uint64_t done = transferred + copied;
            double pct = total == 0 ? 100.0 : static_cast<double>(done) / static_cast<double>(total) * 100.0;
            // The share can pass 100 when files grow after total was measured. The bound is what a
            // uint8_t holds, because converting a larger double to it would be undefined.
            if (pct > 255.0)
                pct = 255.0;
            if (pct < 0)
                pct = 0;
            emit(events,
                 {"copying", static_cast<std::uint8_t>(pct), current_file, total, done, std::nullopt});
        }
        // Each step adds at most 1 MiB, so with full chunks the sum meets a multiple of 10,485,760
        // every tenth step.
        if (copied % 10'485'760 == 0 && file_size > CHUNK && copied > 0)
            log::debug(TARGET, "Copying " + debug_quoted(current_file) + ": " + std::to_string(copied) + "/" +
                                   std::to_string(file_size));
    }

    // name goes to openat unchanged, while its lossy_text form serves messages and events. rel is
    // the path below the source, kept so that verify_copies can find both files again.
    Result<void> copy_file(const fs::path& src, int dst_dir, const std::string& name,
                           const std::string& rel) {
        current_file = dc::lossy_text(name);
        auto failed = [&](int err) {
            return fail("Failed to copy " + debug_quoted(current_file) + ": " + os_error_text(err));
        };
        const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            return failed(errno);
        struct stat st;
        if (::fstat(in, &st) != 0) {
            // Saved first, because close may overwrite errno.
            const int err = errno;
            ::close(in);
            return failed(err);
        }
        // Created here, never through a link or over an entry that was already there.
        const int out =
            ::openat(dst_dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) {
            const int err = errno;
            ::close(in);
            return failed(err);
        }
        // Answers with the result of closing the written file, since a write error can show up
        // only at that point; the success path checks it.
        auto close_both = [&] {
            ::close(in);
            return ::close(out);
        };
        std::uint64_t copied = 0;
        // Only steers the reports and the test for a refused kernel copy. The loop runs until a
        // call returns 0, so a file that grew or shrank after fstat is copied to its actual end.
        const auto size = static_cast<std::uint64_t>(st.st_size);
        // A file without bytes leaves the loop before the report at its foot, so it is reported
        // here.
        if (size == 0)
            report(0, 0);
        // The kernel copies between the two files without the bytes passing through this
        // process; where it refuses (another file system, say) the rest goes through the buffer.
        // Both ways advance the same file offsets, so the switch can come at any point.
        bool kernel = true;
        for (;;) {
            ssize_t n;
            if (kernel) {
                n = ::copy_file_range(in, nullptr, out, nullptr, CHUNK, 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if ((n < 0 && (errno == EXDEV || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL ||
                               errno == EPERM || errno == ETXTBSY)) ||
                    (n == 0 && copied == 0 && size != 0)) {
                    // Refused, or a file whose reported size the kernel copy does not see.
                    kernel = false;
                    // Nothing was copied in this round, so it is repeated with read and write. The
                    // switch holds for the rest of this file; the next file tries the kernel copy
                    // again.
                    continue;
                }
                if (n < 0) {
                    const int err = errno;
                    close_both();
                    return failed(err);
                }
            } else {
                n = ::read(in, buf.get(), CHUNK);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    const int err = errno;
                    close_both();
                    return failed(err);
                }
                // write may take less than it is offered: if it accepts 1,000,000 of 1,048,576
                // bytes, the next round sends the remaining 48,576.
                for (ssize_t off = 0; off < n;) {
                    const ssize_t w = ::write(out, buf.get() + off, static_cast<std::size_t>(n - off));
                    if (w < 0 && errno == EINTR)
                        continue;
                    if (w <= 0) {
                        // A write that returns 0 sets no errno, so EIO stands in for it; going on
                        // instead could loop without progress.
                        const int err = w < 0 ? errno : EIO;
                        close_both();
                        return failed(err);
                    }
                    off += w;
                }
            }
            if (n == 0)
                break;
            copied += static_cast<std::uint64_t>(n);
            report(copied, size);
        }
        // The file was created with 0600, which keeps other users out while it is incomplete. It
        // gets the source's permission bits only now, and by fchmod, which the umask does not
        // reduce.
        if (::fchmod(out, st.st_mode & 07777) != 0) {
            const int err = errno;
            close_both();
            return failed(err);
        }
        if (close_both() != 0)
            return failed(errno);
        struct stat now;
        // Advances the progress base by the source's present size; a source that has vanished
        // since adds 0 and does not fail the copy.
        transferred += ::stat(src.c_str(), &now) == 0 ? static_cast<std::uint64_t>(now.st_size) : 0;
        // Added only after the close succeeded, so the list handed to verify_copies holds finished
        // copies.
        files.push_back(rel);
        return {};
    }

    // stat follows links, so a link to a directory is copied as a directory and a link to a file
    // as that file's contents. When stat fails, as for a dangling link, copy_file is tried and its
    // open reports the error.
    Result<void> copy_entry(const fs::path& src, int dst_dir, const std::string& name, const std::string& rel,
                            const fs::path& dst_path) {
        // Keep the word "cancelled" in this text: change_data_location searches the failure for it
        // to choose between the "cancelled" and the "error" event.
        if (cancel.load())
            return fail("Operation cancelled");
        struct stat st;
        if (::stat(src.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return copy_dir(src, st, dst_dir, name, rel, dst_path);
        return copy_file(src, dst_dir, name, rel);
    }

    // The work goes through the open handle dst_parent and name; dst_path serves only the failure
    // texts.
    Result<void> copy_dir(const fs::path& src, const struct stat& st, int dst_parent, const std::string& name,
                          const std::string& rel, const fs::path& dst_path) {
        if (cancel.load())
            return fail("Operation cancelled");
        // Each directory once: a link back to an ancestor (or to a directory already copied)
        // is not followed again, so a cycle ends.
        if (!seen.insert({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)})
                 .second)
            return {};
        // Fails when the name exists, so the copy is not merged into a directory that was already
        // there.
        if (::mkdirat(dst_parent, name.c_str(), 0777) != 0)
            return fail("Failed to create directory " + debug_quoted(dst_path.native()) + ": " +
                        os_error_text(errno));
        // The children are created relative to this handle. O_NOFOLLOW with O_DIRECTORY refuses a
        // link put in place of the new directory, so the copy is not led elsewhere.
        const int dst = ::openat(dst_parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dst < 0)
            return fail("Failed to create directory " + debug_quoted(dst_path.native()) + ": " +
                        os_error_text(errno));
        DIR* d = ::opendir(src.c_str());
        if (!d) {
            const int err = errno;
            ::close(dst);
            return fail("Failed to read directory " + debug_quoted(src.native()) + ": " + os_error_text(err));
        }
        std::vector<std::string> names;
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it has to be cleared before the loop.
        errno = 0;
        while (dirent* e = ::readdir(d)) {
            std::string_view n = e->d_name;
            if (n != "." && n != "..")
                names.emplace_back(n);
        }
        const int list_err = errno;
        ::closedir(d);
        // Starts as success. A listing error skips the loop and the first failing child ends it;
        // in both cases dst is still closed before the return.
        Result<void> r;
        if (list_err != 0)
            r = fail("Failed to read entry: " + os_error_text(list_err));
        for (std::size_t i = 0; r && i < names.size(); ++i)
            r = copy_entry(src / names[i], dst, names[i], rel + "/" + names[i], dst_path / names[i]);
        ::close(dst);
        return r;
    }
};

// Reads up to `want` bytes, fewer only at the end of the file; the count, or -errno.
ssize_t read_full(int fd, char* buf, std::size_t want) {
    // A single read may return less than asked before the end of the file. compare_one needs full
    // blocks from both sides, or a short read on one would look like a difference.
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(fd, buf + got, want - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// The outcome of comparing one copied file with its source.
struct Compared {
    // Missing and Differs are verdicts on the copy, which verify_copies answers with false;
    // Unreadable means there is no verdict and becomes a failure.
    enum Kind { Same, Missing, Differs, Unreadable } kind = Same;
    std::string text; // the failure text when unreadable
};

// a and b are the caller's buffers of CHUNK bytes each; every worker of verify_copies brings its
// own pair, so calls can run side by side.
Compared compare_one(const fs::path& source, const fs::path& target, const std::string& rel, char* a,
                     char* b) {
    // The copier creates regular files, so a link in a copy's place is not followed: the open
    // fails with ELOOP and the copy counts as missing. Links in the source are followed, as they
    // were during the copy.
    const int tfd = ::open((target / rel).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (tfd < 0)
        return {errno == ENOENT || errno == ELOOP ? Compared::Missing : Compared::Unreadable,
                "Failed to open file for checksum: " + os_error_text(errno)};
    const int sfd = ::open((source / rel).c_str(), O_RDONLY | O_CLOEXEC);
    if (sfd < 0) {
        const int err = errno;
        ::close(tfd);
        return {Compared::Unreadable, "Failed to open file for checksum: " + os_error_text(err)};
    }
    ::posix_fadvise(sfd, 0, 0, POSIX_FADV_SEQUENTIAL);
    ::posix_fadvise(tfd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Compared out;
    struct stat ss, ts;
    // Unequal sizes settle the matter without reading. If either fstat fails, the blocks decide.
    if (::fstat(sfd, &ss) == 0 && ::fstat(tfd, &ts) == 0 && ss.st_size != ts.st_size)
        out.kind = Compared::Differs;
    while (out.kind == Compared::Same) {
        const ssize_t na = read_full(sfd, a, CHUNK), nb = read_full(tfd, b, CHUNK);
        if (na < 0 || nb < 0) {
            out = {Compared::Unreadable, "Failed to read file for checksum: " +
                                             os_error_text(static_cast<int>(na < 0 ? -na : -nb))};
            break;
        }
        if (na != nb || std::memcmp(a, b, static_cast<std::size_t>(na)) != 0)
            out.kind = Compared::Differs;
        // A short block is the end of the file. Files of exactly 2 MiB take a third round with na
        // = nb = 0, which compares nothing and stops here.
        if (na < static_cast<ssize_t>(CHUNK))
            break;
    }
    ::close(sfd);
    ::close(tfd);
    return out;
}

// Every copied file is read back from the target and compared byte for byte with its source,
// in 1 MiB blocks, several files at once. False when one is missing or differs; a failure text
// when one cannot be read.
Result<bool> verify_copies(const fs::path& source, const fs::path& target,
                           const std::vector<std::string>& files) {
    // hardware_concurrency may return 0 and files may be empty, hence the floor of 1. With 8
    // hardware threads and 3 files the least of 4, 8 and 3 gives 3 workers: two new threads and
    // the calling one.
    const std::size_t workers = std::max<std::size_t>(
        1, std::min<std::size_t>({4, std::thread::hardware_concurrency(), files.size()}));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex m;
    // One past the last index, which stands for "nothing bad found".
    std::size_t first_bad = files.size();
    Compared bad;
    auto work = [&] {
        std::unique_ptr<char[]> a(new char[CHUNK]), b(new char[CHUNK]);
        // fetch_add hands each index to one worker. stop is looked at between files, so after a
        // bad one the other workers still finish the file they are on.
        for (std::size_t i; !stop.load() && (i = next.fetch_add(1)) < files.size();) {
            Compared c = compare_one(source, target, files[i], a.get(), b.get());
            if (c.kind == Compared::Same)
                continue;
            std::lock_guard lock(m);
            // Several workers can each find a bad file before they see stop; of those found, the
            // one earliest in copy order is reported.
            if (i < first_bad) {
                first_bad = i;
                bad = std::move(c);
            }
            stop = true;
        }
    };
    std::vector<std::thread> pool;
    for (std::size_t k = 1; k < workers; ++k)
        pool.emplace_back(work);
    // The calling thread works too. first_bad and bad are read without the mutex further down,
    // which is correct only because the other threads are joined first.
    work();
    for (auto& t : pool)
        t.join();
    if (first_bad == files.size())
        return true;
    const std::string& rel = files[first_bad];
    switch (bad.kind) {
    case Compared::Missing:
        log::error(TARGET, "Critical file missing after migration: " + rel);
        return false;
    case Compared::Differs:
        log::error(TARGET, "Content mismatch for " + rel + " between source and copy");
        return false;
    default:
        return fail(bad.text);
    }
}

// boards.json and local/boards.json by SHA-256, each where the source has it.
Result<bool> verify_critical_files(const fs::path& source, const fs::path& target) {
    for (const char* rel : {"boards.json", "local/boards.json"}) {
        struct stat st;
        if (::stat((source / rel).c_str(), &st) != 0)
            continue;
        if (::lstat((target / rel).c_str(), &st) != 0) {
            log::error(TARGET, std::string("Critical file missing after migration: ") + rel);
            return false;
        }
        // Both digests are taken from the files as they are now, not from sums kept during the
        // copy. A failure to read either side is passed on as a failure, apart from the false that
        // means a mismatch.
        auto from = sha256_file_hex(source / rel);
        if (!from)
            return fail(from.error());
        auto to = sha256_file_hex(target / rel);
        if (!to)
            return fail(to.error());
        if (*from != *to) {
            log::error(TARGET,
                       std::string("Checksum mismatch for ") + rel + ": source=" + *from + ", dest=" + *to);
            return false;
        }
        log::debug(TARGET, std::string("Checksum verified for ") + rel + ": " + *from);
    }
    return true;
}

// names must be the list that change_data_location checked against the target before copying: none
// of them existed there, so removing by name takes away what the move created. A target that
// cannot be found counts as cleaned up.
Result<void> cleanup_partial_copy(const fs::path& target, const std::vector<std::string>& names) {
    struct stat st;
    if (::stat(target.c_str(), &st) != 0)
        return {};
    if (auto r = remove_entries(target, names); !r)
        return fail("Failed to cleanup partial copy: " + r.error());
    log::info(TARGET, "Cleaned up partial copy at " + debug_quoted(target.native()));
    return {};
}

// Empties the slot when the move ends, however it ends.
struct SlotRelease {
    // Without this a refused or failed move would leave SLOT set, and later calls of
    // change_data_location would be told that a move is in progress.
    ~SlotRelease() {
        std::unique_lock lock(DATA_LOCATION_LOCK);
        SLOT.reset();
    }
};

} // namespace

bool detail::move_running() {
    std::shared_lock lock(DATA_LOCATION_LOCK);
    return SLOT != nullptr;
}

// Optional members are written as null and not left out, so each event carries the same six keys.
std::string serialize_progress(const DataMoveProgress& p) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("phase");
    w.string(p.phase);
    w.key("progress");
    w.integer(std::uint64_t{p.progress});
    w.key("currentFile");
    if (p.current_file)
        w.string(*p.current_file);
    else
        w.null();
    w.key("totalBytes");
    w.integer(p.total_bytes);
    w.key("transferredBytes");
    w.integer(p.transferred_bytes);
    w.key("error");
    if (p.error)
        w.string(*p.error);
    else
        w.null();
    w.end_object();
    return out;
}

// The order of steps makes an interrupted move recoverable: names recorded, migration state
// started, entries copied and flushed, copies compared, configuration switched, and only then the
// state and the names cleared. Until the switch the source stays the data location and is only
// read. Without move_data, or without an existing source, the configuration is changed and nothing
// is copied.
Result<void> change_data_location(EventSink& events, const std::string& new_path, bool move_data) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        std::unique_lock lock(DATA_LOCATION_LOCK);
        // One move at a time: two would copy into and clean up after each other, and a cancel
        // could reach only one of them.
        if (SLOT)
            return fail("A data move is already in progress");
        SLOT = cancel;
    }
    // Created only once the slot is taken, so a second caller refused above cannot empty the first
    // one's slot. It stands outside the locked block because its destructor takes the same lock.
    SlotRelease release_slot;
    emit(events, {"preparing", 0, std::nullopt, 0, 0, std::nullopt});

    fs::path target;
    // target receives the canonical path that was judged, and the copy then works on that path
    // instead of resolving new_path again.
    auto check = check_candidate_canonical(new_path, target);
    if (!check)
        return fail(check.error());
    if (!check->valid) {
        const std::string text = check->error.value_or("Invalid location");
        emit(events, {"error", 0, std::nullopt, 0, 0, text});
        return fail(text);
    }
    auto source_dir = dc::effective_data_dir();
    if (!source_dir)
        return fail(source_dir.error());
    const fs::path source = canonical_or_same(*source_dir);
    auto app = dc::app_data_dir();
    if (!app)
        return fail(app.error());
    const bool source_is_app_dir = source == canonical_or_same(*app);

    struct stat st;
    const bool copying = move_data && ::stat(source.c_str(), &st) == 0;
    auto refuse = [&](const std::string& text) -> Result<void> {
        emit(events, {"error", 0, std::nullopt, 0, 0, text});
        return fail(text);
    };
    // With /d as the source and /d/new as the target, the copy would run into its own output.
    if (copying && (same_or_inside(target, source) || same_or_inside(source, target)))
        return refuse("The new location cannot be the current data location, lie inside it or contain it");

    std::optional<storage::ClosedDataAreas> gate;
    std::vector<std::string> names;
    int target_fd = -1;
    if (copying) {
        // Opened once and kept: the check for existing names and the creation of the top-level
        // entries go through this handle, so both concern the same directory even if the path is
        // replaced meanwhile.
        target_fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (target_fd < 0)
            return refuse("Invalid location");
        // Store writers wait from here until config.json names the target or the move ends.
        gate = storage::close_data_areas([&] { return cancel->load(); });
        names = data_names(source, source_is_app_dir);
        // This check is what allows a later clean-up by name, since an entry found under one of
        // these names is then the move's own. AT_SYMLINK_NOFOLLOW also finds a dangling link,
        // which a lookup through the link would report as absent.
        for (const auto& n : names) {
            struct stat existing;
            if (::fstatat(target_fd, n.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
                ::close(target_fd);
                return refuse("The new location already holds " + debug_quoted(n) +
                              ", which the move would create. Choose another folder.");
            }
        }
    }
    // Refers to target_fd and closes it on each return from here on; the returns above it close
    // the handle themselves or have none. It stays -1 when nothing is copied.
    struct FdCloser {
        int& fd;
        ~FdCloser() {
            if (fd >= 0)
                ::close(fd);
        }
    } close_target{target_fd};

    const std::uint64_t total = dir_size(source);
    std::vector<RecordedEntry> replaced;
    if (copying) {
        auto state_path = dc::migration_state_path();
        if (!state_path)
            return fail(state_path.error());
        // Names before state: a crash between the two leaves a list without a started migration,
        // while the other order could leave a started migration without a list of what to remove.
        if (auto r = save_move_entries({target.native(), names}); !r)
            return fail(r.error());
        if (auto r = dc::start_migration_state(source, target); !r) {
            clear_move_entries();
            return r;
        }
        Copier copier(events, *cancel);
        copier.total = total;
        // Set back by the reporting interval, so the first report is sent at once.
        copier.last_event = std::chrono::steady_clock::now() - std::chrono::milliseconds(100);
        // No gate at this point means that close_data_areas, which was given the cancel flag to
        // poll, did not close the areas; this is treated as a cancellation. The flag is then
        // tested once more, as it may have been raised since.
        Result<void> copied = gate ? Result<void>{} : fail("Operation cancelled");
        if (copied && cancel->load())
            copied = fail("Operation cancelled");
        for (std::size_t i = 0; copied && i < names.size(); ++i)
            copied = copier.copy_entry(source / names[i], target_fd, names[i], names[i], target / names[i]);
        if (!copied) {
            // The results of the clean-up steps below are dropped, so the caller learns why the
            // copy failed and not what followed from it.
            const std::string& text = copied.error();
            (void)dc::clear_migration_state(*state_path);
            (void)cleanup_partial_copy(target, names);
            clear_move_entries();
            const bool cancelled = text.find("cancelled") != std::string::npos;
            emit(events,
                 {cancelled ? "cancelled" : "error", 0, std::nullopt, total, copier.transferred, text});
            return fail(text);
        }
        ::syncfs(target_fd); // the copies are re-read from the target after reaching the disk

        // The phase is stored before the step it names begins, so a move cut off during the
        // comparison is found as Verifying, with the source still in use.
        if (auto r = dc::set_migration_phase(dc::MigrationPhase::Verifying); !r)
            return r;
        emit(events, {"verifying", 95, std::nullopt, total, total, std::nullopt});
        // Compares names and sizes first, which needs no reading of contents. It also notices
        // entries that are absent or extra, which the list of copied files alone would not show.
        if (!trees_match(source, target, names)) {
            (void)dc::clear_migration_state(*state_path);
            (void)cleanup_partial_copy(target, names);
            clear_move_entries();
            const std::string text = "Verification failed. Data was not moved.";
            emit(events, {"error", 0, std::nullopt, total, 0, text});
            return fail(text);
        }
        // Holds three outcomes: true, false for a missing or differing copy, and a failure for a
        // file that could not be read. verify_copies runs only after the hashes agreed.
        auto same = verify_critical_files(source, target);
        if (same && *same)
            same = verify_copies(source, target, copier.files);
        if (!same)
            return fail(same.error());
        if (!*same) {
            (void)cleanup_partial_copy(target, names);
            const std::string text = "Critical file checksum mismatch. Data was not moved.";
            emit(events, {"error", 0, std::nullopt, total, 0, text});
            return fail(text);
        }
        // Stored only after the comparisons held, so finding this phase after a crash means that
        // the target had received a verified copy.
        if (auto r = dc::set_migration_phase(dc::MigrationPhase::UpdatingConfig); !r)
            return r;
        // Taken while the data areas are still closed, so the entries describe the source as it
        // was copied. delete_old_data later measures the old directory against them.
        replaced = record_entries(source, names);
    }

    storage::forget_data_folder(new_path); // its areas are the copies just made, not what was there
    if (auto r = dc::set_custom_data_directory(new_path); !r)
        return r;
    // Must follow the switch of the configuration: a writer let in earlier would still resolve the
    // source, and its change would be missing from the copy.
    if (gate)
        gate->reopen(); // waiting writers now resolve the new directory
    if (auto state_path = dc::migration_state_path()) {
        if (dc::clear_migration_state(*state_path))
            log::info("app_lib::device_config", "Migration completed successfully");
    }
    if (copying) {
        clear_move_entries();
        // Only a warning, since the data has already moved. Without the record, delete_old_data
        // refuses the old directory, which then simply stays.
        if (auto r = record_replaced(source, target, replaced); !r)
            log::warn(TARGET, "Could not record the replaced data directory: " + r.error());
    }
    emit(events, {"cleanup", 98, std::nullopt, total, total, std::nullopt});
    emit(events, {"complete", 100, std::nullopt, total, total, std::nullopt});
    log::info(TARGET, "Data location changed to: " + new_path);
    return {};
}

// Raises the flag and returns without waiting for the move to stop. The copier notices it before
// its next entry and the move then cleans up; once the last entry has been started the flag is not
// read again, and the move runs on.
Result<void> cancel_data_move() {
    // The shared lock is enough because SLOT itself is not changed, only the atomic it points to.
    // It also keeps SlotRelease from emptying the slot between the test and the exchange.
    std::shared_lock lock(DATA_LOCATION_LOCK);
    if (!SLOT)
        return fail("No data move operation in progress");
    SLOT->exchange(true);
    log::info(TARGET, "Data move operation cancelled");
    return {};
}

} // namespace tobrel::data_location
