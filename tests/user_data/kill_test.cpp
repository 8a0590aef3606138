// Claims and releases killed with SIGKILL at random instants, on one file system and across two
// (users/ on the shared-memory file system, so every file goes by the verified copy). After each
// kill one more call of the same kind must leave every board listed exactly once, in the area
// that holds its unchanged file and its images, with no ".moving." leftover and no journal.
#include "fixture.h"
#include "user_data/user_data.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using tobrel::testing::moving_leftovers;
using tobrel::testing::present;
using tobrel::testing::put;
using tobrel::testing::read_file;
namespace ud = tobrel::user_data;

namespace {

// Keep this at 100 or less: check() takes ids of up to three characters starting with 'b' as the
// prepared boards, and "b100" would lose its image checks.
constexpr int BOARDS = 30;
const std::string STAMPS = R"("createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-01T00:00:00Z")";

// Lays out BOARDS unowned boards in local/ plus V1, which is listed with userId "V". Claims and
// releases for U must leave V1 listed exactly once while the others travel back and forth.
struct ManyBoards : tobrel::testing::AreasTest {
    fs::path shm;
    std::map<std::string, std::string> files; // board id -> board file bytes
    void prepare(bool across) {
        if (across) {
            if (!fs::is_directory("/dev/shm"))
                GTEST_SKIP() << "no /dev/shm";
            // This folder lies outside the fixture's temporary folder, so TearDown removes it
            // separately. The process id keeps test processes running side by side apart.
            shm = fs::path("/dev/shm") / ("tobrel-kill-" + std::to_string(::getpid()));
            fs::remove_all(shm);
            fs::create_directories(shm);
            fs::create_directories(app());
            // With users/ a link into another file system, a rename from local/ to a user's area
            // cannot succeed and the files have to be copied.
            fs::create_directory_symlink(shm, app() / "users");
        }
        std::string list =
            R"({"version":"0.5.0","boards":[{"id":"V1","name":"V","userId":"V",)" + STAMPS + "}";
        // V1 and all the numbered boards name shared.png, so that image has to be there for boards
        // on either side of a move.
        put(local() / "boards" / "board-V1.json", board_file("V1", {"shared.png"}));
        for (int i = 0; i < BOARDS; ++i) {
            const std::string id = "b" + std::to_string(i);
            list += R"(,{"id":")" + id + R"(","name":"Board )" + std::to_string(i) + "\"," + STAMPS + "}";
            // The trailing spaces are valid JSON whitespace. A move that parsed and rewrote the
            // file would lose them and fail the byte comparison in check(), and each index gets
            // its own padding: 2003 spaces for b3.
            files[id] = board_file(id, {"img-" + std::to_string(i) + ".png", "shared.png"}) +
                        std::string(2000 + i, ' ');
            put(local() / "boards" / ("board-" + id + ".json"), files[id]);
            // The length encodes the index, so check() can tell a truncated or swapped image by
            // size alone: img-7.png has 4007 bytes.
            put(local() / "images" / ("img-" + std::to_string(i) + ".png"),
                std::string(4000 + i, char('a' + i % 26)));
        }
        put(local() / "images" / "shared.png", "shared");
        put(local() / "boards.json", list + "]}");
    }
    void TearDown() override {
        AreasTest::TearDown();
        if (!shm.empty())
            fs::remove_all(shm);
    }
    // Runs one move to its end in this process. A release works for the signed-in user, so U is
    // set just before it and cleared afterwards, leaving no current user for the next claim.
    void run(bool claim) {
        if (claim) {
            auto r = ud::claim_local_boards("U");
            ASSERT_TRUE(r) << r.error();
        } else {
            ASSERT_TRUE(tobrel::storage::set_current_user("U"));
            ud::release_boards_on_sign_out(events);
            ASSERT_TRUE(tobrel::storage::set_current_user(std::nullopt));
        }
    }
    // Runs the same move in a forked child. _exit keeps the child from returning into the test
    // body or running destructors and exit handlers inherited from the parent. The move's own
    // result is dropped: callers look at the files and at whether a signal ended the child.
    pid_t start_child(bool claim) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (claim)
                (void)ud::claim_local_boards("U");
            else {
                (void)tobrel::storage::set_current_user("U");
                ud::release_boards_on_sign_out(events);
            }
            ::_exit(0);
        }
        return pid;
    }
    // Every board listed once, where its file and images are (in `expected_area` unless empty).
    void check(const fs::path& expected_area, const std::string& round) {
        // Counts over both areas, so a board listed in local/ and in users/U shows up as 2.
        std::map<std::string, int> count;
        for (const fs::path& area : {local(), user("U")})
            for (const auto& id : listed(area)) {
                ++count[id];
                // V1 is counted but its place and files are not checked, since it does not follow
                // expected_area.
                if (id == "V1")
                    continue;
                if (!expected_area.empty())
                    EXPECT_EQ(area, expected_area) << round << " board " << id;
                ASSERT_TRUE(present(area / "boards" / ("board-" + id + ".json"))) << round << " " << id;
                EXPECT_EQ(read_file(area / "boards" / ("board-" + id + ".json")), files[id])
                    << round << " " << id;
                if (id.size() > 3 || id[0] != 'b')
                    continue; // a board created by the test has no images
                // The index is read back from the id: b7 gives img-7.png and an expected size of
                // 4000 + 7 = 4007 bytes.
                const std::string img = "img-" + id.substr(1) + ".png";
                EXPECT_EQ(read_file(area / "images" / img).size(), 4000u + std::stoul(id.substr(1)))
                    << round << " " << img;
                EXPECT_TRUE(present(area / "images" / "shared.png")) << round;
            }
        // The extra one is V1, which is not in files.
        EXPECT_EQ(count.size(), files.size() + 1) << round;
        for (const auto& [id, n] : count)
            EXPECT_EQ(n, 1) << round << " board " << id << " listed " << n << " times";
        EXPECT_EQ(count["V1"], 1);
        EXPECT_TRUE(moving_leftovers(app()).empty()) << round;
        if (!shm.empty())
            EXPECT_TRUE(moving_leftovers(shm).empty()) << round;
        // A claim moves out of local/ and a release out of users/U, so both areas are checked for
        // a journal left behind.
        EXPECT_FALSE(present(local() / ud::TRANSFER_JOURNAL_FILE)) << round;
        EXPECT_FALSE(present(user("U") / ud::TRANSFER_JOURNAL_FILE)) << round;
    }
};

struct Killed : ManyBoards, ::testing::WithParamInterface<bool> {
    void SetUp() override {
        ManyBoards::SetUp();
        prepare(GetParam());
    }
};

TEST_P(Killed, ClaimAndReleaseConvergeAfterSigkill) {
    // How long a claim plus a release take here, uninterrupted.
    const auto t0 = std::chrono::steady_clock::now();
    // The claim is waited for before the release starts, so the boards end up back in local/,
    // where the rounds below begin.
    for (bool claim : {true, false}) {
        int status = 0;
        ::waitpid(start_child(claim), &status, 0);
    }
    const auto full = std::chrono::steady_clock::now() - t0;
    check(local(), "uninterrupted");

    // Fixed seeds repeat the same delays on each run, though where a kill lands still depends on
    // the machine.
    std::mt19937 rng(GetParam() ? 29 : 2029);
    // full covers a claim and a release, so half of it approximates one move: 40000 microseconds
    // measured gives delays from 0 to 20000.
    std::uniform_int_distribution<long> when(
        0, std::chrono::duration_cast<std::chrono::microseconds>(full).count() / 2);
    const int rounds = 26;
    int interrupted = 0;
    for (int round = 0; round < rounds; ++round) {
        // Even rounds claim and odd rounds release, so each round starts from the area the
        // previous one filled.
        const bool claim = round % 2 == 0;
        const pid_t pid = start_child(claim);
        std::this_thread::sleep_for(std::chrono::microseconds(when(rng)));
        ::kill(pid, SIGKILL);
        // Until it is waited for, an ended child keeps its process id, so a late kill cannot hit
        // another process. It also changes nothing in the status, and WIFSIGNALED then stays
        // false.
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFSIGNALED(status))
            ++interrupted;
        // The same move is run again on whatever the kill left, and has to finish it: boards in
        // users/U after a claim, in local/ after a release.
        run(claim);
        check(claim ? user("U") : local(), "round " + std::to_string(round));
        // A failed ASSERT inside run() or check() only leaves that helper, so the loop has to stop
        // by itself.
        if (HasFailure())
            break;
    }
    EXPECT_GT(interrupted, 0) << "no kill landed mid-run";
    std::printf("%d of %d runs were killed mid-way\n", interrupted, rounds);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, Killed, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AcrossFileSystems" : "OneFileSystem"; });

struct Concurrent : ManyBoards {
    void SetUp() override {
        ManyBoards::SetUp();
        prepare(false);
    }
};

// Boards created while a claim runs are never dropped: each ends listed once beside its file.
TEST_F(Concurrent, CreateBoardDuringAClaimSurvives) {
    // The claim runs on its own thread while this one creates boards through the dispatcher, so
    // both work on local/ at the same time.
    std::vector<std::string> created;
    std::thread claim([&] { run(true); });
    for (int i = 0; i < 20; ++i) {
        auto v = tobrel::testing::parsed(ok("create_board", R"({"name":"New )" + std::to_string(i) + "\"}"));
        ASSERT_TRUE(v.find("id")) << "create_board reply";
        const std::string id = v.find("id")->as_string();
        created.push_back(id);
    }
    claim.join();
    // The bytes of a created board are not known beforehand, so they are taken from wherever its
    // file ended up. A board whose file is in neither area adds no entry, and the size check below
    // fails.
    for (const auto& id : created)
        for (const fs::path& area : {local(), user("U")})
            if (present(area / "boards" / ("board-" + id + ".json")))
                files[id] = read_file(area / "boards" / ("board-" + id + ".json"));
    ASSERT_EQ(files.size(), std::size_t(BOARDS + 20));
    // No area is expected, as a board may be created before or after the claim takes its list.
    check({}, "after the claim");
}

TEST_F(Concurrent, TwoClaimsAtOnceListEachBoardOnce) {
    // Both start as failures, so the ASSERT below holds only if each thread stored a success.
    tobrel::Result<ud::ClaimResult> a = tobrel::fail(""), b = tobrel::fail("");
    std::thread first([&] { a = ud::claim_local_boards("U"); });
    std::thread second([&] { b = ud::claim_local_boards("U"); });
    first.join();
    second.join();
    ASSERT_TRUE(a && b);
    // How the boards split between the claims is open: 30 + 0 and 12 + 18 both pass. A board
    // counted by both, or by neither, breaks the sum.
    EXPECT_EQ(a->boards_count + b->boards_count, std::uint64_t(BOARDS));
    check(user("U"), "two claims");
}

} // namespace
