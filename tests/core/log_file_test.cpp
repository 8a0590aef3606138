/*
 * Drives the log's file output against real temporary directories: opening, permissions, rotation
 * by size, pruning and failures. Some tests call write_line on an opened output, which answers
 * with an empty string on success; others install the output and log through the ordinary
 * functions. Installed outputs are shared by the whole process, so those tests hold a
 * RestoreOutputs. Rotated files are named from the clock in the settings, which the tests fix or
 * step by hand so that names compare literally.
 */
#include "core/log_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <sys/stat.h>

using namespace tobrel;
using tobrel::testing::list_dir;
using tobrel::testing::read_file;
using tobrel::testing::TempDir;
using tobrel::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Puts the default output back whatever a test installed.
struct RestoreOutputs {
    // Runs on a failed ASSERT too, since that returns from the test body, so the next test does
    // not log into a directory that is gone.
    ~RestoreOutputs() { log::set_outputs({log::stdout_output()}); }
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

const std::regex RECORD(R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[(ERROR|WARN|INFO)\]\[[^\]]+\] .*$)");

// The default clock stands at 2026-03-07 09:05:01 UTC, the time seen in the rotated names below.
// It is captured by value, so the settings may outlive this call; max_bytes keeps its default
// unless a test lowers it.
log::FileSettings settings_for(const fs::path& dir, long long now = 1772874301) {
    log::FileSettings s;
    s.dir = dir;
    s.utc_seconds = [now] { return now; };
    return s;
}

} // namespace

TEST(LogFile, SameRecordOnStdoutAndInFileAndNoDebug) {
    RestoreOutputs restore;
    TempDir tmp;
    const fs::path dir = tmp / "deep/logs"; // created with its parents
    // Capturing starts after this, so the equality of both texts also demands that installing
    // leaves no record of its own in the file.
    ASSERT_TRUE(log::install_file_logging(settings_for(dir)));
    ::testing::internal::CaptureStdout();
    log::info("app_lib", "Cloud sync: Cloud sync is configured and ready");
    log::debug("app_lib", "No legacy data structure found");
    log::write_from_page(log::Level::Warn, "x.ts:3", "from page\nforged [INFO] line");
    log::write_from_page(log::Level::Info, "", "no location");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string file = read_file(dir / "Tobrel.log");
    EXPECT_EQ(out, file);
    const auto lines = lines_of(file);
    // Four calls, three records: the debug one is dropped. The newline in the page's message has
    // become a space, or there would be a line more.
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& l : lines)
        EXPECT_TRUE(std::regex_match(l, RECORD)) << l;
    EXPECT_NE(lines[0].find("[INFO][app_lib] Cloud sync: Cloud sync is configured and ready"),
              std::string::npos);
    EXPECT_NE(lines[1].find("[WARN][webview:x.ts:3] from page forged [INFO] line"), std::string::npos);
    EXPECT_NE(lines[2].find("[INFO][webview] no location"), std::string::npos);
}

TEST(LogFile, LeftoverOverLimitRotatesAtStartAndOldRotationsArePruned) {
    TempDir tmp;
    const std::string big(6'000'000, 'x');
    write_file(tmp / "Tobrel.log", big);
    // Five names carry date and time and count as rotations; other.log and the name without a time
    // do not. With the one made at opening there are six, of which 01-03, 01-04 and 03-07 stay.
    for (const char* name : {"Tobrel_2026-01-01_00-00-00.log", "Tobrel_2026-01-03_00-00-00.log",
                             "Tobrel_2025-12-31_23-59-59.log", "Tobrel_2026-01-02_00-00-00.log",
                             "Tobrel_2026-01-04_00-00-00.log", "other.log", "Tobrel_2026-01-01.log"})
        write_file(tmp / name, "old\n");

    auto out = log::open_file_output(settings_for(tmp.path()));
    ASSERT_TRUE(out);
    // The leftover got the rotation time's name; the 3 newest rotations remain, foreign names stay.
    EXPECT_EQ(list_dir(tmp.path()),
              (std::vector<std::string>{"Tobrel.log", "Tobrel_2026-01-01.log",
                                        "Tobrel_2026-01-03_00-00-00.log", "Tobrel_2026-01-04_00-00-00.log",
                                        "Tobrel_2026-03-07_09-05-01.log", "other.log"}));
    EXPECT_EQ(read_file(tmp / "Tobrel_2026-03-07_09-05-01.log"), big);
    EXPECT_EQ(read_file(tmp / "Tobrel.log"), "");
    EXPECT_EQ((*out)->write_line("first"), "");
    EXPECT_EQ(read_file(tmp / "Tobrel.log"), "first\n");
}

TEST(LogFile, FileAndDirectoriesAreTheUsersOnlyAndLeftoversAreNarrowed) {
    TempDir tmp;
    const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
    // With this mask plain creation would give 755 and 644, so the owner-only modes have to come
    // from the log code.
    const mode_t old_mask = ::umask(022);
    auto fresh = log::open_file_output(settings_for(tmp / "fresh" / "logs"));
    ASSERT_TRUE(fresh);
    EXPECT_EQ((*fresh)->write_line("x"), "");
    EXPECT_EQ(mode(tmp / "fresh" / "logs"), fs::perms::owner_all);
    EXPECT_EQ(mode(tmp / "fresh" / "logs" / "Tobrel.log"), fs::perms::owner_read | fs::perms::owner_write);

    // What an older build left readable by others is narrowed when the log opens, and a rotation
    // keeps the narrowed file and opens its successor the same way.
    fs::create_directories(tmp / "old" / "logs");
    // 91 bytes stay under the limit of 100 set below, so opening narrows the file without rotating
    // it; the 21 bytes written later make 112 and do rotate.
    write_file(tmp / "old" / "logs" / "Tobrel.log", std::string(90, 'o') + "\n");
    fs::permissions(tmp / "old" / "logs", fs::perms::owner_all | fs::perms::group_read |
                                              fs::perms::group_exec | fs::perms::others_read |
                                              fs::perms::others_exec);
    fs::permissions(tmp / "old" / "logs" / "Tobrel.log", fs::perms::owner_read | fs::perms::owner_write |
                                                             fs::perms::group_read | fs::perms::others_read);
    auto s = settings_for(tmp / "old" / "logs");
    s.max_bytes = 100;
    auto old = log::open_file_output(s);
    ::umask(old_mask);
    ASSERT_TRUE(old);
    EXPECT_EQ(mode(tmp / "old" / "logs"), fs::perms::owner_all);
    EXPECT_EQ(mode(tmp / "old" / "logs" / "Tobrel.log"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ((*old)->write_line(std::string(20, 'n')), ""); // passes the limit: rotates
    EXPECT_EQ(mode(tmp / "old" / "logs" / "Tobrel_2026-03-07_09-05-01.log"),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(mode(tmp / "old" / "logs" / "Tobrel.log"), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(LogFile, RecordThatWouldPassTheLimitGoesToANewFile) {
    TempDir tmp;
    long long now = 1772874301;
    auto s = settings_for(tmp.path());
    s.max_bytes = 100;
    // Read by reference: stepping now moves the output's clock, and now must live as long as the
    // output.
    s.utc_seconds = [&now] { return now; };
    auto out = log::open_file_output(s);
    ASSERT_TRUE(out);
    const std::string rec(49, 'a'); // 50 bytes with the newline
    EXPECT_EQ((*out)->write_line(rec), "");
    EXPECT_EQ((*out)->write_line(rec), ""); // exactly at the limit: stays
    EXPECT_EQ(read_file(tmp / "Tobrel.log").size(), 100u);
    EXPECT_EQ((*out)->write_line("b"), ""); // would pass it: rotates first
    EXPECT_EQ(read_file(tmp / "Tobrel.log"), "b\n");
    EXPECT_EQ(read_file(tmp / "Tobrel_2026-03-07_09-05-01.log").size(), 100u);

    // A second rotation in the same second moves the older file aside instead of replacing it.
    EXPECT_EQ((*out)->write_line(std::string(120, 'c')), ""); // oversized record in a non-empty file
    // The clock has not moved, so both rotations want the same name: the newer holds it, the 100
    // bytes from before end in the .bak.
    EXPECT_EQ(read_file(tmp / "Tobrel_2026-03-07_09-05-01.log"), "b\n");
    EXPECT_EQ(read_file(tmp / "Tobrel_2026-03-07_09-05-01.log.bak").size(), 100u);
    EXPECT_EQ(read_file(tmp / "Tobrel.log").size(), 121u); // an oversized record is still written whole

    // Later rotations keep the three newest dated files.
    for (int i = 1; i <= 4; ++i) {
        // A new minute gives each rotation its own name, 09:06:01 to 09:09:01. With 09:05:01 that
        // makes five, so two have to go.
        now += 60;
        EXPECT_EQ((*out)->write_line(std::string(60, 'x')), ""); // each one passes the limit
    }
    int dated = 0;
    for (const auto& n : list_dir(tmp.path()))
        if (n.size() == std::string("Tobrel_2026-03-07_09-05-01.log").size() && n != "Tobrel.log")
            ++dated;
    EXPECT_EQ(dated, 3);
}

TEST(LogFile, ConcurrentRecordsStayWholeLines) {
    RestoreOutputs restore;
    TempDir tmp;
    auto out = log::open_file_output(settings_for(tmp.path()));
    ASSERT_TRUE(out);
    log::set_outputs({*out});
    constexpr int THREADS = 8, RECORDS = 10'000;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([t] {
            const std::string msg = "thread " + std::to_string(t) + " " + std::string(40, char('a' + t));
            for (int i = 0; i < RECORDS; ++i)
                log::info("app_lib::storage", msg);
        });
    for (auto& th : threads)
        th.join();
    std::string all; // about 7 MB: the file rotated on the way
    for (const auto& name : list_dir(tmp.path()))
        all += read_file(tmp / name);
    // Name order need not be time order, which is fine because lines are checked one by one; the
    // total shows that no record was lost in a rotation.
    const auto lines = lines_of(all);
    ASSERT_EQ(lines.size(), std::size_t(THREADS * RECORDS));
    // The back-reference wants the same letter 40 times, so a record with another thread's bytes
    // mixed in fails; the digit then has to fit the letter, as 2 goes with c.
    const std::regex whole(
        R"(^\[[-0-9]{10}\]\[[:0-9]{8}\]\[INFO\]\[app_lib::storage\] thread (\d) ([a-h])\2{39}$)");
    for (const auto& l : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, whole)) << l;
        ASSERT_EQ(m[2].str()[0], char('a' + std::stoi(m[1].str())));
    }
}

TEST(LogFile, FullDiskIsReportedOnStderrAndLoggingGoesOn) {
    RestoreOutputs restore;
    TempDir tmp;
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // Opening /dev/full works but writes to it fail with ENOSPC, error 28 on Linux, so the output
    // opens normally and the failure shows at the first record.
    fs::create_symlink("/dev/full", tmp / "Tobrel.log");
    auto out = log::open_file_output(settings_for(tmp.path()));
    ASSERT_TRUE(out);
    log::set_outputs({*out});
    ::testing::internal::CaptureStderr();
    log::warn("app_lib", "first");
    log::warn("app_lib", "second");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(
        err.find("Error performing logging.\n\tattempted to log: first\n\trecord: WARN app_lib\n\tlogging "
                 "error: No space left on device (os error 28)\n"),
        std::string::npos)
        << err;
    EXPECT_NE(err.find("attempted to log: second"), std::string::npos);
}

TEST(LogFile, UnusableDirectoryFails) {
    TempDir tmp;
    // A file already holds the directory's name, so the directory can't be created; the failure
    // comes back as a value whose text names the path.
    write_file(tmp / "logs", "a file, not a directory");
    auto out = log::open_file_output(settings_for(tmp / "logs"));
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().find("logs"), std::string::npos);
}
