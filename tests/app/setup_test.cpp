/*
 * Drives setup_app with a SetupEnv whose steps are lambdas and whose desktop is a fake, then
 * judges start-up by what it leaves behind: log records, a shown window, a registered tracker, a
 * spawned task and data notices. Log output is captured from stdout or stderr, or read back from
 * the log file, and compared as parsed records. setup_app replaces the process-wide log outputs,
 * so each test begins with a RestoreOutputs guard. Steps left unset in the environment are simply
 * absent from a run, which lets a test look at one part of start-up alone.
 */
#include "app/setup.h"

#include "core/log.h"
#include "device_config/device_config.h"
#include "storage/data_notices.h"

#include "support/temp_dir.h"
#include "window_state/fake_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>

using namespace tobrel;
using namespace tobrel::app;
using tobrel::testing::read_file;
using tobrel::testing::TempDir;
using tobrel::testing::write_file;
using window_state::FakeDesktop;
using window_state::FakeWindow;

namespace {

// Puts logging back on stdout when a test ends, also when a failed ASSERT returns early. Without
// it, later tests would keep writing to the outputs of a finished one. Being declared first in
// each test, it is destroyed last.
struct RestoreOutputs {
    ~RestoreOutputs() { log::set_outputs({log::stdout_output()}); }
};

// Removes one environment variable for the life of the object, so that a value in the developer's
// shell cannot change the expected records.
struct Unset {
    std::string name;
    std::optional<std::string> old;
    explicit Unset(std::string n) : name(std::move(n)) {
        // The value is copied into a string before unsetenv, because the pointer from getenv may
        // not stay valid once the environment changes.
        if (const char* o = std::getenv(name.c_str()))
            old = o;
        ::unsetenv(name.c_str());
    }
    ~Unset() {
        // A variable that was absent at the start has no old value, so nothing is set for it; one
        // that was set to empty text is restored as empty.
        if (old)
            ::setenv(name.c_str(), old->c_str(), 1);
    }
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // getline yields no extra entry for a final newline: "a\nb\n" gives two lines and empty text
    // gives none. A blank line in the middle is kept and would then fail the record pattern.
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// The message of each line, after "[date][time][LEVEL][target] ".
std::vector<std::string> records(const std::string& text) {
    std::vector<std::string> out;
    // The pattern admits ERROR, WARN and INFO only, so a Debug record reaching the output fails
    // the test. "[2026-03-07][09:05:01][WARN][app_lib] text" becomes "WARN app_lib text".
    const std::regex rec(
        R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[(ERROR|WARN|INFO)\]\[([^\]]+)\] (.*)$)");
    for (const auto& l : lines_of(text)) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(l, m, rec)) << l;
        // A line that does not match still adds an entry, with empty groups, so the record count
        // stays equal to the line count and the indexes in the tests do not shift.
        out.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str());
    }
    return out;
}

} // namespace

TEST(Setup, StepsInOrderWithLegacyMove) {
    RestoreOutputs restore;
    // Both variables must be absent for the two "not set" records expected below.
    Unset url("TOBREL_SUPABASE_URL"), key("TOBREL_SUPABASE_ANON_KEY");
    TempDir tmp;
    std::filesystem::create_directory(tmp / "logs");
    write_file(tmp / "logs" / "Tobrel.log", std::string(6'000'000, 'x')); // left from an earlier run
    FakeWindow w;
    FakeDesktop d;
    d.list = {&w};
    std::shared_ptr<window_state::WindowStateTracker> tracker;
    std::vector<std::function<void()>> spawned;
    bool migrated = false;
    SetupEnv env;
    env.log_dir = log_dir_in(tmp.path());
    env.data_dir = tmp.path();
    env.desktop = &d;
    env.tracker = &tracker;
    // Tasks are stored instead of run, which lets the test tell "handed over" from "already
    // executed".
    env.spawn = [&](std::function<void()> fn) { spawned.push_back(std::move(fn)); };
    env.has_legacy_data = [] { return Result<bool>(true); };
    env.run_legacy_migration = [] { return Result<LegacyMigration>(LegacyMigration{true, 1, 2}); };
    env.run_data_migration = [&] { migrated = true; };
    // A fixed time makes the rotated name predictable: 1772874301 seconds is 2026-03-07 09:05:01
    // in UTC, the stamp in the file name checked below.
    env.log_clock = [] { return 1772874301LL; };

    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(setup_app(env));
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_TRUE(w.shown);
    ASSERT_TRUE(tracker);
    EXPECT_TRUE(tracker->snapshot().maximized);
    // The leftover was rotated before the first record; the same lines are on stdout and in the file.
    EXPECT_EQ(read_file(tmp / "logs" / "Tobrel_2026-03-07_09-05-01.log").size(), 6'000'000u);
    // Read before the second setup_app call, whose own records are not part of the six counted
    // here.
    const std::string file = read_file(tmp / "logs" / "Tobrel.log");
    EXPECT_EQ(file, out);
    const auto got = records(file);
    ASSERT_EQ(got.size(), 6u) << file;
    // rfind with position 0 is a prefix test; the rest of the placement record is left open.
    EXPECT_EQ(got[0].rfind("INFO app_lib::window_state::desktop Main window placement: Maximize", 0), 0u);
    EXPECT_EQ(got[1], "WARN app_lib Cloud sync disabled: Cloud sync is not configured. Set environment "
                      "variables to enable.");
    EXPECT_EQ(got[2], "WARN app_lib   - TOBREL_SUPABASE_URL environment variable not set");
    EXPECT_EQ(got[3], "WARN app_lib   - TOBREL_SUPABASE_ANON_KEY environment variable not set");
    EXPECT_EQ(got[4], "INFO app_lib Legacy data structure detected, migrating to local/...");
    EXPECT_EQ(got[5], "INFO app_lib Legacy migration complete: 1 boards, 2 images");
    // The migration is started as a task, not run by the hook.
    EXPECT_FALSE(migrated);
    ASSERT_EQ(spawned.size(), 1u);
    spawned[0]();
    EXPECT_TRUE(migrated);

    // A tracker already registered stays.
    auto before = tracker;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(setup_app(env));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(tracker, before);
}

TEST(Setup, LegacyOutcomes) {
    RestoreOutputs restore;
    TempDir tmp;
    // One combination of the check's answer and the move's answer. When the check fails or says
    // false, the move result is only a filler, and the expected records show no migration being
    // started.
    struct Row {
        Result<bool> check;
        Result<LegacyMigration> move;
        std::vector<std::string> expected; // the legacy records
    };
    const std::vector<Row> rows = {
        {fail("Failed to get app data directory: nope"),
         LegacyMigration{},
         {"WARN app_lib Could not check legacy data structure: Failed to get app data directory: nope"}},
        {false, LegacyMigration{}, {}}, // the Debug record is dropped
        {true,
         fail("Failed to create local boards directory: denied"),
         {"INFO app_lib Legacy data structure detected, migrating to local/...",
          "ERROR app_lib Legacy migration failed: Failed to create local boards directory: denied"}},
        {true,
         LegacyMigration{false, 0, 0},
         {"INFO app_lib Legacy data structure detected, migrating to local/...",
          "INFO app_lib Legacy migration skipped (already migrated)"}},
    };
    for (const Row& row : rows) {
        // A new folder for each row, so the file read back holds the records of that row alone.
        TempDir logs;
        SetupEnv env;
        env.log_dir = logs.path();
        env.has_legacy_data = [&] { return row.check; };
        env.run_legacy_migration = [&] { return row.move; };
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(setup_app(env));
        ::testing::internal::GetCapturedStdout();
        auto got = records(read_file(logs / "Tobrel.log"));
        // This test leaves the environment variables as they are, so the cloud records depend on
        // the machine and are dropped before comparing. No desktop is set either, hence no
        // placement record to remove.
        std::erase_if(got, [](const std::string& r) {
            return r.find("Cloud sync") != std::string::npos || r.find("  - ") != std::string::npos;
        });
        EXPECT_EQ(got, row.expected);
    }
}

// A log folder that cannot be made (a read-only or full disk, a file in its place) no longer
// ends start-up: the records go to standard error and the window opens, so the user can be told.
TEST(Setup, UnusableLogDirectoryLogsToStandardErrorAndOpensTheWindow) {
    RestoreOutputs restore;
    TempDir tmp;
    // A regular file under the name of the directory makes creating it fail whatever the user's
    // rights are, which a permission change would not do for root.
    write_file(tmp / "logs", "a file where the directory should be");
    FakeWindow w;
    FakeDesktop d;
    d.list = {&w};
    bool spawned = false;
    SetupEnv env;
    env.log_dir = tmp / "logs";
    env.desktop = &d;
    env.spawn = [&](std::function<void()>) { spawned = true; };
    env.run_data_migration = [] {};
    ::testing::internal::CaptureStderr();
    const Result<void> r = setup_app(env);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error();
    EXPECT_NE(err.find("No log file (Failed to create log directory"), std::string::npos) << err;
    EXPECT_NE(err.find("logging to standard error only"), std::string::npos) << err;
    EXPECT_TRUE(w.shown);
    EXPECT_TRUE(spawned);
    EXPECT_EQ(read_file(tmp / "logs"), "a file where the directory should be");

    // An environment with no log directory at all takes the same fallback, with its own message,
    // and still counts as a successful start.
    SetupEnv unresolved;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(setup_app(unresolved));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Failed to resolve the log directory"),
              std::string::npos);
}

TEST(Setup, AChosenDataFolderThatCannotBeReachedIsTold) {
    RestoreOutputs restore;
    TempDir tmp;
    device_config::set_app_data_dir(tmp / "app");
    std::filesystem::create_directories(tmp / "app");
    const std::filesystem::path usb = tmp / "usb";
    // The disconnected pass has to come first, since the other one creates the folder and leaves
    // it there. The second pass also shows that the notice taken in the first does not come back.
    for (bool connected : {false, true}) {
        SCOPED_TRACE(connected);
        if (connected)
            std::filesystem::create_directories(usb);
        // Written anew for each pass, so both start from the same setting and differ only in
        // whether the folder exists.
        write_file(tmp / "app" / "config.json",
                   R"({"version":"1.0.0","dataDirectory":")" + usb.string() + R"("})");
        SetupEnv env;
        env.log_dir = tmp / "logs";
        use_local_data_steps(env);
        env.run_data_migration = [] {};
        env.spawn = [](std::function<void()>) {};
        ASSERT_TRUE(setup_app(env));
        const auto notices = storage::take_data_notices();
        if (connected) {
            EXPECT_TRUE(notices.empty());
            continue;
        }
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].title, "Your data folder is not available");
        EXPECT_NE(notices[0].message.find("Tobrel cannot find " + usb.string()), std::string::npos);
        // Nothing was made where the folder was.
        EXPECT_FALSE(std::filesystem::exists(usb));
    }
    // The directory override is process-wide; an empty path keeps later tests from being pointed
    // at this temporary folder.
    device_config::set_app_data_dir({});
}
