// The old top-level layout moving into local/: through the setup hook with the real steps, the
// two commands, clashes, an effective data directory on another file system, a run that fails
// part-way and is taken up again, and runs killed with SIGKILL at random instants.
#include "app/setup.h"
#include "device_config/device_config.h"
#include "fixture.h"
#include "storage/data_area.h"
#include "user_data/user_data.h"

#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <thread>

namespace fs = std::filesystem;
namespace ud = tobrel::user_data;
using tobrel::testing::list_dir;
using tobrel::testing::moving_leftovers;
using tobrel::testing::parsed;
using tobrel::testing::present;
using tobrel::testing::put;
using tobrel::testing::read_file;

namespace {

const std::string LEGACY_STAMPS = R"("createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-01T00:00:00Z")";

// Hex digest of the bytes, two digits per byte with the high half first: 0xa7 becomes "a7", and
// the 32 bytes make 64 characters. Keeping digests spares the fixture a copy of each image.
std::string sha256(const std::string& bytes) {
    unsigned char d[32];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i)
        out += hex[d[i] >> 4], out += hex[d[i] & 15];
    return out;
}

// boards and images record what old_layout wrote, and check_moved compares an area against them. A
// test calls old_layout before anything that migrates.
struct Legacy : tobrel::testing::AreasTest {
    std::map<std::string, std::string> boards; // id -> board file bytes
    std::map<std::string, std::string> images; // name -> sha256
    // The old layout at the top of the application data folder.
    void old_layout(int board_count, int image_count, std::size_t image_bytes = 64) {
        // old_layout(3, 5) writes boards b0 to b2 and the images img-0.png, img-1_thumb.webp,
        // img-2.png, img-3_thumb.webp and img-4.png. The two counts are independent, so there can
        // be images that no board names, and they have to move as well.
        std::string list = R"({"boards":[)";
        for (int i = 0; i < board_count; ++i) {
            const std::string id = "b" + std::to_string(i);
            list += (i ? "," : "") + (R"({"id":")" + id + R"(","name":"Board )" + std::to_string(i) + "\"," +
                                      LEGACY_STAMPS + "}");
            boards[id] = board_file(id, {"img-" + std::to_string(i) + ".png"});
            put(app() / "boards" / ("board-" + id + ".json"), boards[id]);
        }
        put(app() / "boards.json", list + "]}");
        for (int i = 0; i < image_count; ++i) {
            const std::string name =
                i % 2 ? "img-" + std::to_string(i) + "_thumb.webp" : "img-" + std::to_string(i) + ".png";
            // Length and letter both vary with the index, so images with different indexes have
            // different digests: with the default size, image 3 is 67 times 'd'.
            std::string bytes(image_bytes + i, char('a' + i % 26));
            images[name] = sha256(bytes);
            put(app() / "images" / name, bytes);
        }
        put(app() / "sync-state.json", R"({"pendingOperations":[]})");
        put(app() / "quarantine" / "q.png", "quarantined");
    }
    // Every board listed once in `area` with its file; every image there with its bytes.
    void check_moved(const fs::path& area, const std::string& round = "") {
        // Ids are counted, not just collected, so a board listed twice is caught.
        std::map<std::string, int> count;
        for (const auto& id : listed(area))
            ++count[id];
        // Compared before the loop below, because count[id] inserts a zero entry for a board that
        // is not listed and would change the size.
        EXPECT_EQ(count.size(), boards.size()) << round;
        for (const auto& [id, bytes] : boards) {
            EXPECT_EQ(count[id], 1) << round << " " << id;
            ASSERT_TRUE(present(area / "boards" / ("board-" + id + ".json"))) << round << " " << id;
            EXPECT_EQ(read_file(area / "boards" / ("board-" + id + ".json")), bytes) << round << " " << id;
        }
        for (const auto& [name, digest] : images) {
            ASSERT_TRUE(present(area / "images" / name)) << round << " " << name;
            EXPECT_EQ(sha256(read_file(area / "images" / name)), digest) << round << " " << name;
        }
        EXPECT_TRUE(moving_leftovers(area).empty()) << round;
    }
};

// Puts the log outputs back to standard output when the test body ends, also when an ASSERT leaves
// it early. It runs before the fixture's TearDown, which then clears the outputs.
struct RestoreOutputs {
    ~RestoreOutputs() { tobrel::log::set_outputs({tobrel::log::stdout_output()}); }
};

TEST_F(Legacy, StartUpMovesTheOldLayoutThroughTheSetupHook) {
    RestoreOutputs restore;
    old_layout(3, 5);
    tobrel::app::SetupEnv env;
    env.log_dir = tobrel::app::log_dir_in(app());
    env.data_dir = app();
    std::vector<std::function<void()>> spawned;
    // Spawned work is kept instead of run, so the test can check that there is exactly one such
    // task and run it itself once setup_app has returned.
    env.spawn = [&](std::function<void()> fn) { spawned.push_back(std::move(fn)); };
    tobrel::app::use_local_data_steps(env);
    ASSERT_TRUE(tobrel::app::setup_app(env));
    ASSERT_EQ(spawned.size(), 1u); // the data-version migration, detached
    spawned[0]();
    // Joins whatever files the log folder holds, so the test does not depend on how they are
    // named.
    std::string log;
    for (const auto& n : list_dir(app() / "logs"))
        log += read_file(app() / "logs" / n);
    EXPECT_NE(log.find("Legacy migration complete: 3 boards, 5 images"), std::string::npos) << log;
    check_moved(local());
    EXPECT_EQ(read_file(local() / "sync-state.json"), R"({"pendingOperations":[]})");
    EXPECT_EQ(read_file(local() / "quarantine" / "q.png"), "quarantined");
    // Nothing of the old layout may stay at the top level, including the sync state and the
    // quarantine folder that no board refers to.
    for (const char* gone : {"boards.json", "boards", "images", "sync-state.json", "quarantine"})
        EXPECT_FALSE(present(app() / gone)) << gone;
    // The moved list was brought to the current data version afterwards.
    EXPECT_EQ(parsed(read_file(local() / "boards.json")).find("version")->as_string(), "0.5.0");

    // A second run finds no old layout and must answer with a plain "nothing migrated", not an
    // error.
    auto again = parsed(ok("migrate_legacy_data"));
    EXPECT_EQ(again.find("migrated")->as_bool(), false);
    EXPECT_EQ(again.find("boards_count")->as_int(), 0);
}

TEST_F(Legacy, CheckLegacyDataTable) {
    // Each row lists files to create under app() and the expected answer. Old data is reported
    // only when the top-level boards.json exists and local/boards.json does not.
    struct Case {
        std::string name;
        std::vector<std::string> files;
        bool legacy;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, false},
        {"folders without the list", {"boards/board-x.json", "images/a.png"}, false},
        {"the top-level list alone", {"boards.json"}, true},
        {"both lists", {"boards.json", "local/boards.json"}, false},
        {"the local list alone", {"local/boards.json"}, false},
    };
    for (const auto& c : cases) {
        // Each row starts from an empty folder, or files of the row before would decide the
        // answer.
        fs::remove_all(app());
        fs::create_directories(app());
        for (const auto& f : c.files)
            put(app() / f, "{}");
        EXPECT_EQ(ok("check_legacy_data"), c.legacy ? "true" : "false") << c.name;
        // local/ may exist only if the row itself put a file there, which shows that asking has no
        // side effect on disk.
        EXPECT_EQ(present(local()),
                  std::find_if(c.files.begin(), c.files.end(),
                               [](const std::string& f) { return f.starts_with("local/"); }) != c.files.end())
            << c.name << ": the check creates no folder";
    }
}

// With no old list the command still succeeds and fills in its reply, but it must not leave an
// empty local/ behind.
TEST_F(Legacy, NothingToMigrateCreatesNoFolder) {
    auto r = parsed(ok("migrate_legacy_data"));
    EXPECT_EQ(r.find("migrated")->as_bool(), false);
    EXPECT_EQ(r.find("destination")->as_string(), "local");
    EXPECT_EQ(r.find("images_count")->as_int(), 0);
    EXPECT_FALSE(present(local()));
}

TEST_F(Legacy, AClashingImageStaysWithItsFolder) {
    old_layout(3, 5);
    // Same name as an image of the old layout but other bytes, so moving over it would destroy
    // data. The sync state below sets up the same clash for a single file.
    put(local() / "images" / "img-0.png", "already here");
    put(local() / "sync-state.json", R"({"userId":"someone"})");
    auto r = parsed(ok("migrate_legacy_data"));
    EXPECT_EQ(r.find("migrated")->as_bool(), true);
    EXPECT_EQ(r.find("boards_count")->as_int(), 3);
    // The reply gives 5 images and 0 skipped conflicts although img-0.png stays behind, so the
    // clash shows only in the files checked below.
    EXPECT_EQ(r.find("images_count")->as_int(), 5);
    EXPECT_EQ(r.find("files_skipped_conflicts")->as_int(), 0);
    EXPECT_EQ(read_file(local() / "images" / "img-0.png"), "already here");
    // The other four images have moved. The old folder remains because it still holds the one that
    // clashed.
    EXPECT_EQ(list_dir(app() / "images"), std::vector<std::string>{"img-0.png"});
    EXPECT_TRUE(present(app() / "sync-state.json"));
    EXPECT_EQ(read_file(local() / "sync-state.json"), R"({"userId":"someone"})");
    EXPECT_EQ(listed(local()).size(), 3u);
    // What stays behind does not count as old data, since the top-level list is gone and local/
    // has its own. The next start does not try again.
    EXPECT_EQ(ok("check_legacy_data"), "false");
}

TEST_F(Legacy, AnEffectiveDataDirectoryOnAnotherFileSystemIsFilledByCopy) {
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm";
    const fs::path shm = fs::path("/dev/shm") / ("tobrel-legacy-" + std::to_string(::getpid()));
    fs::remove_all(shm);
    fs::create_directories(shm);
    // The old layout is still written under app(): only the destination changes with the custom
    // data directory, not the place the old data is looked for.
    old_layout(4, 6);
    ASSERT_TRUE(tobrel::device_config::set_custom_data_directory(shm.string()));
    auto r = parsed(ok("migrate_legacy_data"));
    EXPECT_EQ(r.find("migrated")->as_bool(), true);
    EXPECT_EQ(r.find("boards_count")->as_int(), 4);
    // The destination is the local folder inside the custom directory, not the fixture's local().
    // The loop below then checks that the sources were removed after the copy.
    check_moved(shm / "local");
    for (const char* gone : {"boards.json", "boards", "images", "sync-state.json", "quarantine"})
        EXPECT_FALSE(present(app() / gone)) << gone;
    fs::remove_all(shm);
}

TEST_F(Legacy, ARunFailingPartWayIsTakenUpAtTheNextStart) {
    old_layout(3, 4);
    // A plain file in the place of the folder makes creating local/images fail, which stops the
    // run with an error instead of a kill.
    put(local() / "images", "a file where the images folder belongs");
    const std::string error = err("migrate_legacy_data");
    EXPECT_EQ(error.rfind("Failed to create local images directory: ", 0), 0u) << error;
    EXPECT_TRUE(present(app() / "boards.json")); // the list moves last, so the old layout still shows
    EXPECT_EQ(ok("check_legacy_data"), "true");
    // Removing the obstacle is the only repair made. The second run must complete from whatever
    // the first one left, and check_moved then looks for all boards and images.
    fs::remove(local() / "images");
    EXPECT_EQ(parsed(ok("migrate_legacy_data")).find("migrated")->as_bool(), true);
    check_moved(local());
}

// Killed at random instants with the data on another file system (every file copied, verified,
// then removed), and once on the same one; the next start always finishes the move.
struct KilledLegacy : Legacy, ::testing::WithParamInterface<bool> {
    // Empty means one file system. area() and fresh_layout() both choose by it, so it has to be
    // set before either is called.
    fs::path shm;
    void TearDown() override {
        Legacy::TearDown();
        if (!shm.empty())
            fs::remove_all(shm);
    }
    fs::path area() const { return shm.empty() ? local() : shm / "local"; }
    // Builds the starting state again for each round, wiping the destination as well, so that
    // nothing from an earlier round can pass for moved data.
    void fresh_layout() {
        tobrel::storage::forget_data_folders_for_tests(); // the folders are made anew: a start of their own
        fs::remove_all(app());
        fs::create_directories(app());
        if (!shm.empty()) {
            fs::remove_all(shm);
            fs::create_directories(shm);
            ASSERT_TRUE(tobrel::device_config::set_custom_data_directory(shm.string()));
        }
        // Twelve boards and forty images of 4096 to 4135 bytes make the run long enough for kills
        // to land at many different steps.
        old_layout(12, 40, 4 * 1024);
    }
    // Does in this process what a start does: forget the known folders, ask whether old data is
    // left, and migrate only if so. A kill that came after the list had moved leaves nothing to do
    // here, and check_moved judges the result either way.
    static void next_start() {
        tobrel::storage::forget_data_folders_for_tests();
        auto legacy = ud::has_legacy_data();
        ASSERT_TRUE(legacy);
        if (!*legacy)
            return;
        auto r = ud::run_legacy_migration();
        ASSERT_TRUE(r) << r.error();
    }
};

TEST_P(KilledLegacy, EachNextStartFinishesTheMove) {
    if (GetParam()) {
        if (!fs::is_directory("/dev/shm"))
            GTEST_SKIP() << "no /dev/shm";
        shm = fs::path("/dev/shm") / ("tobrel-legacy-kill-" + std::to_string(::getpid()));
    }
    // Log outputs are cleared before the first fork, so neither the children nor the later calls
    // in this process write log lines.
    tobrel::log::set_outputs({});
    // The child leaves through _exit, so it neither goes on with the test nor runs cleanup
    // inherited from the parent, such as the fixture's destructors. Its result is ignored, as the
    // parent judges by the files.
    auto child = [] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            (void)ud::run_legacy_migration();
            ::_exit(0);
        }
        return pid;
    };
    fresh_layout();
    const auto t0 = std::chrono::steady_clock::now();
    int status = 0;
    ::waitpid(child(), &status, 0);
    const auto full = std::chrono::steady_clock::now() - t0;
    // An uninterrupted run has to be correct first. Otherwise its duration would be no measure for
    // the kills, and a later failure could not be put down to one.
    check_moved(area(), "uninterrupted");

    std::mt19937 rng(GetParam() ? 251 : 25);
    // The window follows the runs: a kill that came after the end narrows it, one that landed widens it.
    long upper = std::max<long>(1, std::chrono::duration_cast<std::chrono::microseconds>(full).count());
    // Kills go on until enough have landed mid-run (36 across file systems, 16 on one: 52 in all).
    const int wanted = GetParam() ? 36 : 16, most_rounds = 2 * wanted + 10;
    int interrupted = 0, rounds = 0;
    // Ends when enough kills have landed, at the round limit (2 * 36 + 10 = 82 across file
    // systems, 2 * 16 + 10 = 42 on one), or at the first failure. The limit keeps a machine where
    // kills keep missing from looping forever.
    for (int round = 0; interrupted < wanted && round < most_rounds && !HasFailure(); ++round, ++rounds) {
        fresh_layout();
        const pid_t pid = child();
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<long>(0, upper)(rng)));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        // Only a child that was ended by the signal counts. One that finished first exits
        // normally, even though kill was still called on it.
        if (WIFSIGNALED(status)) {
            ++interrupted;
            // From 8000, a kill that landed gives 8000 * 21 / 20 + 1 = 8401. The added 1 matters
            // for small values: 1 * 21 / 20 is 1 in integers, and the window would never grow.
            upper = upper * 21 / 20 + 1;
        } else {
            // From 8000, a miss gives 5333. The lower bound of 1 keeps the window from shrinking
            // to zero, where it would allow no delay at all.
            upper = std::max<long>(1, upper * 2 / 3);
        }
        // A single start must be enough: the files are checked right after it, and the old layout
        // must no longer be reported.
        next_start();
        check_moved(area(), "round " + std::to_string(round));
        EXPECT_EQ(ud::has_legacy_data().value(), false);
    }
    // Running out of rounds with too few kills fails the test, so it cannot pass on runs that
    // mostly finished undisturbed.
    EXPECT_GE(interrupted, wanted) << "too few kills landed mid-run";
    std::printf("%d of %d runs killed mid-way\n", interrupted, rounds);
}

// Named suffixes replace the default numbers, so a failing run shows whether the data crossed file
// systems.
INSTANTIATE_TEST_SUITE_P(FileSystems, KilledLegacy, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AcrossFileSystems" : "OneFileSystem"; });

} // namespace
