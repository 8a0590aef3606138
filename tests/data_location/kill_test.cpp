// A moving child process killed with SIGKILL at random instants (52 rounds) over every phase; a new process
// then recovers. The source never changes, and either config.json names a byte-identical target,
// or it is unchanged and the target holds only its old entries.
#include "fixture.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <iostream>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using tobrel::testing::put;
using tobrel::testing::read_file;
using tobrel::testing::snapshot;

namespace {

struct KilledMove : tobrel::testing::LocationTest {
    fs::path target() const { return tmp / "target"; }
    void reset_round() {
        fs::remove_all(target());
        put(target() / "old.txt", "the user's file");
        for (const char* f :
             {"config.json", "migration_state.json", "migration_entries.json", "replaced_data.json"})
            fs::remove(app() / f);
    }
    // Starts the move in a child process; answers its process id.
    pid_t start_child() {
        const pid_t pid = ::fork();
        if (pid == 0) {
            (void)call("change_data_location", move_args(target()));
            ::_exit(0);
        }
        return pid;
    }
    std::string phase_now() {
        const fs::path s = app() / "migration_state.json";
        if (!fs::exists(s))
            return fs::exists(app() / "config.json") ? "after-config" : "before-state";
        const std::string text = read_file(s);
        for (const char* p : {"copying", "verifying", "updatingConfig"})
            if (text.find(std::string("\"") + p + "\"") != std::string::npos)
                return p;
        return "other";
    }
};

TEST_F(KilledMove, RecoveryAfterSigkillAtRandomInstants) {
    write_data(app());
    for (int i = 0; i < 2; ++i)
        put(app() / "local" / "images" / ("big-" + std::to_string(i) + ".webp"),
            std::string(512 << 10, char('k' + i)));
    for (int i = 0; i < 100; ++i)
        put(app() / "local" / "boards" / ("board-s" + std::to_string(i) + ".json"),
            std::string(300 + i, 's'));
    const auto source = snapshot(app() / "local");

    // How long one uninterrupted move takes here (the quickest of three, with warm caches).
    int status = 0;
    auto full = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 3; ++i) {
        reset_round();
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t first = start_child();
        ::waitpid(first, &status, 0);
        full = std::min(full, std::chrono::steady_clock::now() - t0);
        ASSERT_TRUE(fs::exists(app() / "config.json"));
    }

    std::mt19937 rng(20261215);
    std::uniform_int_distribution<long> when(
        0, std::chrono::duration_cast<std::chrono::microseconds>(full).count());
    std::map<std::string, int> phases, actions;
    // At least 52 rounds, and more while fewer than ten kills have landed in the copy or its
    // check: on a loaded machine a child starts later than the calibrated move, so the random
    // instants fall early more often.
    const int rounds = 52, most_rounds = 200;
    for (int round = 0;
         round < rounds || (round < most_rounds && phases["copying"] + phases["verifying"] < 10); ++round) {
        reset_round();
        const pid_t pid = start_child();
        std::this_thread::sleep_for(std::chrono::microseconds(when(rng)));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ++phases[phase_now()];

        auto reply = tobrel::json::parse(ok("check_and_recover_migration"));
        ASSERT_TRUE(reply);
        const auto* action = reply->find("action");
        ++actions[action->is_null() ? "nothing" : action->as_string()];
        EXPECT_TRUE(reply->find("error")->is_null()) << round;
        EXPECT_FALSE(fs::exists(app() / "migration_state.json"));

        ASSERT_EQ(snapshot(app() / "local"), source) << "round " << round;
        const bool switched =
            fs::exists(app() / "config.json") &&
            read_file(app() / "config.json").find(quoted(target().string())) != std::string::npos;
        auto in_target = snapshot(target());
        if (switched) {
            EXPECT_EQ(in_target.erase("old.txt"), 1u);
            EXPECT_EQ(in_target.erase("local"), 1u);
            std::map<std::string, std::string> copied;
            for (auto& [k, v] : in_target)
                copied[k.substr(6)] = v; // "local/"
            EXPECT_EQ(copied, source) << "round " << round;
        } else {
            EXPECT_FALSE(fs::exists(app() / "config.json")) << "round " << round;
            EXPECT_EQ(in_target, (std::map<std::string, std::string>{{"old.txt", "f:the user's file"}}))
                << "round " << round;
        }
    }
    std::cout << "one move: " << std::chrono::duration_cast<std::chrono::milliseconds>(full).count()
              << " ms; killed in:";
    for (auto& [p, n] : phases)
        std::cout << " " << p << "=" << n;
    std::cout << "; recovery:";
    for (auto& [a, n] : actions)
        std::cout << " " << a << "=" << n;
    std::cout << std::endl;
    EXPECT_GE(phases["copying"] + phases["verifying"], 10);
}

} // namespace
