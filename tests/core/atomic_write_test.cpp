/*
 * Tests that replacing a file gives either the whole new content or the untouched old one. Most
 * cases call atomic_write with a FileOps table, in which single system calls are swapped for ones
 * that fail or record what they were given. The content goes to a temporary file beside the
 * target, is flushed, and is then renamed over it. The cases check the target, the error text and
 * the names left in the folder, and also cover planted links, many threads and a killed writer.
 */
#include "core/atomic_write.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tobrel;
using tobrel::testing::list_dir;
using tobrel::testing::read_file;
using tobrel::testing::TempDir;
using tobrel::testing::write_file;

namespace {

// Each row breaks one system call the way the kernel can, through the file-operations seam.
enum class Fault { None, WriteErr, WriteZero, WriteNoSpace, FsyncErr, RenameErr };
// Read by the faulty functions on each call. Being per thread, it affects only writes made by the
// thread that set it.
thread_local Fault FAULT = Fault::None;

long faulty_write(int fd, const void* buf, unsigned long len) {
    switch (FAULT) {
    case Fault::WriteErr:
        errno = EIO;
        return -1;
    // Zero is no error for write, so errno is left alone; the caller has to give up by itself
    // instead of trying forever.
    case Fault::WriteZero:
        return 0;
    case Fault::WriteNoSpace: {
        // Part of the buffer lands, then the disk is full.
        static thread_local bool first = true;
        // For the payload of 100000 bytes the first call writes 50000 and the second fails. A
        // length of 1 is not halved, as that would ask for a write of zero bytes.
        if (first && len > 1) {
            first = false;
            return ::write(fd, buf, len / 2);
        }
        // Set back so that the next use of this fault starts with a partial write again.
        first = true;
        errno = ENOSPC;
        return -1;
    }
    default:
        return ::write(fd, buf, len);
    }
}
int faulty_fsync(int fd) {
    if (FAULT == Fault::FsyncErr) {
        errno = EIO;
        return -1;
    }
    return ::fsync(fd);
}
int faulty_rename(const char* a, const char* b) {
    if (FAULT == Fault::RenameErr) {
        // The error the kernel gives for a rename between file systems; it is number 18 in the
        // expected text.
        errno = EXDEV;
        return -1;
    }
    return ::rename(a, b);
}

// Starts from the real table, so calls that are not replaced here still reach the system.
FileOps faulty_ops() {
    FileOps ops = system_file_ops();
    ops.write = faulty_write;
    ops.fsync = faulty_fsync;
    ops.rename = faulty_rename;
    return ops;
}

// The span does not own the bytes, so the string must outlive it. A temporary made in the call's
// argument lives until the full call ends, which is long enough for atomic_write.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

} // namespace

// The last extension is replaced by .tmp, the counter and the process id, in that order.
// archive.tar.gz therefore keeps .tar, and .config counts as a name without an extension.
TEST(AtomicWrite, TemporaryNameShape) {
    struct Row {
        const char* target;
        const char* temp;
    } rows[] = {
        {"/d/boards.json", "/d/boards.tmp.0.4242"},       {"/d/archive.tar.gz", "/d/archive.tar.tmp.0.4242"},
        {"/d/.config", "/d/.config.tmp.0.4242"},          {"/d/data", "/d/data.tmp.0.4242"},
        {"window-state.json", "window-state.tmp.0.4242"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(temp_path_for(r.target, 0, 4242).string(), r.temp) << r.target;
    EXPECT_EQ(temp_path_for("/d/x.json", 17, 9).string(), "/d/x.tmp.17.9");
}

TEST(AtomicWrite, WritesAndStamps) {
    TempDir dir;
    const auto target = dir / "window-state.json";
    auto r = atomic_write(target, std::string_view("{\"a\":1}"));
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r.value().has_value());
    EXPECT_EQ(r.value()->size, 7u);
    EXPECT_EQ(read_file(target), "{\"a\":1}");
    // The returned stamp must equal one taken from the target afterwards, so a caller can keep it
    // to recognise its own write.
    EXPECT_EQ(*file_stamp(target), *r.value());
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"window-state.json"});

    // Empty content is a valid write that leaves a file of size 0, not an error.
    auto empty = atomic_write(target, std::string_view(""));
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty.value()->size, 0u);
    EXPECT_EQ(read_file(target), "");
}

// Each row makes one step fail and expects the error text of that step. Afterwards the folder may
// hold only what was there before, with the old content.
TEST(AtomicWrite, FailureRowsLeaveTargetAndNoTemporary) {
    struct Row {
        const char* name;
        Fault fault;
        bool target_is_dir;
        bool missing_dir;
        const char* prefix;
    } rows[] = {
        {"missing directory", Fault::None, false, true,
         "Failed to create temp file: No such file or directory (os error 2)"},
        {"target is a directory", Fault::None, true, false, "Failed to rename temp file: "},
        {"failing write", Fault::WriteErr, false, false,
         "Failed to write to temp file: Input/output error (os error 5)"},
        {"write accepts nothing", Fault::WriteZero, false, false,
         "Failed to write to temp file: failed to write whole buffer"},
        {"disk full mid-write", Fault::WriteNoSpace, false, false,
         "Failed to write to temp file: No space left on device (os error 28)"},
        {"failed flush", Fault::FsyncErr, false, false,
         "Failed to sync temp file: Input/output error (os error 5)"},
        {"failed rename", Fault::RenameErr, false, false,
         "Failed to rename temp file: Invalid cross-device link (os error 18)"},
    };
    const FileOps ops = faulty_ops();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        auto target = dir / "boards.json";
        if (row.missing_dir)
            target = dir / "nope" / "boards.json";
        // A plain file cannot be renamed over a directory, so this row fails in the real rename
        // without a fault. The file inside shows that the directory was left alone.
        if (row.target_is_dir) {
            std::filesystem::create_directory(target);
            write_file(target / "inside", "keep");
        } else if (!row.missing_dir) {
            write_file(target, "old content");
        }
        FAULT = row.fault;
        const std::string payload(100'000, 'n');
        auto r = atomic_write(target, bytes_of(payload), ops);
        // Cleared before the first ASSERT, which could leave the test and carry the fault into
        // later cases.
        FAULT = Fault::None;
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().rfind(row.prefix, 0), 0u) << r.error();
        if (row.target_is_dir) {
            EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"boards.json"});
            EXPECT_EQ(read_file(target / "inside"), "keep");
        } else if (row.missing_dir) {
            EXPECT_TRUE(list_dir(dir.path()).empty());
        } else {
            EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"boards.json"});
            EXPECT_EQ(read_file(target), "old content");
        }
    }
}

namespace {
std::string LAST_OPENED;
// Only opens that may create a file are recorded, so opening the folder for its flush does not
// replace the temporary's name.
int recording_open(const char* path, int flags, unsigned mode) {
    if (flags & O_CREAT)
        LAST_OPENED = path;
    return ::open(path, flags, mode);
}
} // namespace

TEST(AtomicWrite, PlantedLinkAtTemporaryNameIsNeverFollowed) {
    TempDir dir;
    const auto target = dir / "boards.json";
    FileOps ops = system_file_ops();
    ops.open = recording_open;
    ASSERT_TRUE(atomic_write(target, bytes_of("first"), ops).ok());
    // The counter moves on by one per call; plant links at the next few names.
    const std::string used = LAST_OPENED;
    // Moves past ".tmp." to the counter. For boards.tmp.7.4242 the number parsed is 7, as stoull
    // stops at the next dot.
    const auto dot = used.rfind(".tmp.") + 5;
    const std::uint64_t n = std::stoull(used.substr(dot));
    write_file(dir / "victim", "secret");
    for (std::uint64_t k = n + 1; k <= n + 4; ++k)
        std::filesystem::create_symlink(dir / "victim", temp_path_for(target, k, ::getpid()));
    // The next four names are taken by links to victim. Following one would overwrite that file
    // with "second"; the write has to succeed under a different name instead.
    auto r = atomic_write(target, bytes_of("second"), ops);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_file(target), "second");
    EXPECT_EQ(read_file(dir / "victim"), "secret");
    EXPECT_NE(LAST_OPENED, temp_path_for(target, n + 1, ::getpid()).string());
}

// Each thread has its own target, so reading it back needs no lock and any mix-up must come from
// the temporary names.
TEST(AtomicWrite, SixteenThreadsNeverShareATemporaryName) {
    TempDir dir;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
            const auto target = dir / ("t" + std::to_string(t) + ".json");
            for (int i = 0; i < 100; ++i) {
                const std::string body = std::to_string(t) + ":" + std::to_string(i);
                auto r = atomic_write(target, bytes_of(body));
                if (!r.ok() || read_file(target) != body)
                    ++failures;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(list_dir(dir.path()).size(), 16u); // no temporary left behind
}

TEST(AtomicWrite, KilledWriterLeavesOneWholeVersion) {
    TempDir dir;
    const auto target = dir / "board.json";
    // Two versions of 1 MiB, each of one repeated letter, make a torn or shortened file easy to
    // tell from a whole one.
    const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
    ASSERT_TRUE(atomic_write(target, bytes_of(a)).ok());
    std::mt19937 rng(12345);
    for (int round = 0; round < 100; ++round) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child writes until it is killed and does not return into the test framework.
            for (unsigned i = 0;; ++i)
                (void)atomic_write(target, bytes_of(i % 2 ? a : b));
        }
        // The fixed seed repeats the same delays on each run, from 0 to 19999 microseconds, to
        // spread the kills over different points of a write.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        kill(pid, SIGKILL);
        int status = 0;
        // Waiting makes sure the child is gone before the target is read. A killed child may leave
        // its temporary behind, so the folder's listing is not checked here.
        waitpid(pid, &status, 0);
        const std::string now = read_file(target);
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": size " << now.size();
    }
}

namespace {
std::vector<std::string> FLUSHED; // "file" or "folder", in order
int recording_fsync(int fd) {
    struct stat st {};
    // The kind is taken from the open descriptor, before the flush; a failed fstat is counted as a
    // file.
    FLUSHED.push_back(::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? "folder" : "file");
    return ::fsync(fd);
}
} // namespace

// The file's bytes are always flushed before the rename makes them the target; only the rename's
// own flush (the folder's) may be left out.
TEST(AtomicWrite, TheFileIsFlushedBeforeItsRenameWithOrWithoutTheFoldersFlush) {
    TempDir dir;
    const auto target = dir / "sync-state.json";
    FileOps ops = system_file_ops();
    ops.fsync = recording_fsync;
    for (const bool folder : {true, false}) {
        // Each pass starts with an empty record and its own text, so neither check can pass on
        // what the first pass left.
        FLUSHED.clear();
        const std::string body = folder ? "flushed" : "unflushed rename";
        auto r = atomic_write(target, bytes_of(body), ops, folder);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(read_file(target), body);
        const std::vector<std::string> expected =
            folder ? std::vector<std::string>{"file", "folder"} : std::vector<std::string>{"file"};
        EXPECT_EQ(FLUSHED, expected);
    }
    // This call takes no FileOps, so only its result can be checked here and not its flushes.
    ASSERT_TRUE(atomic_write_unflushed_rename(target, "plain").ok());
    EXPECT_EQ(read_file(target), "plain");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"sync-state.json"});
}
