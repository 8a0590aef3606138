// A data move killed with SIGKILL at 20 varying instants, each in its own process; then a new
// process runs the application's start-up (the real setup steps) and nothing else. After each
// restart the move is finished or undone without any command, the user is told what was done, and
// a move to the same folder again works.
#include "app/setup.h"
#include "fixture.h"
#include "storage/data_notices.h"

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

struct StartupRecovery : tobrel::testing::LocationTest {
    fs::path target() const { return tmp / "target"; }
    void reset_round() {
        fs::remove_all(target());
        put(target() / "old.txt", "the user's file");
        for (const char* f :
             {"config.json", "migration_state.json", "migration_entries.json", "replaced_data.json"})
            fs::remove(app() / f);
        fs::remove(tmp / "told.txt");
    }
    pid_t start_move() {
        const pid_t pid = ::fork();
        if (pid == 0) {
            (void)call("change_data_location", move_args(target()));
            ::_exit(0);
        }
        return pid;
    }
    // The next start of the application: its setup steps, in a process of their own; what the
    // user would be told goes to told.txt.
    void restart() {
        const pid_t pid = ::fork();
        if (pid == 0) {
            (void)tobrel::storage::take_data_notices(); // a new process starts with none
            tobrel::app::SetupEnv env;
            env.log_dir = tmp / "logs";
            env.data_dir = app();
            tobrel::app::use_local_data_steps(env);
            env.run_data_migration = nullptr;
            const bool ok = tobrel::app::setup_app(env).ok();
            std::string told;
            for (const auto& n : tobrel::storage::take_data_notices())
                told += n.title + "\n" + n.message + "\n";
            tobrel::testing::write_file(tmp / "told.txt", told);
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    bool switched() {
        return fs::exists(app() / "config.json") &&
               read_file(app() / "config.json").find(quoted(target().string())) != std::string::npos;
    }
};

TEST_F(StartupRecovery, TwentyKilledMovesAreRecoveredByTheNextStartAndCanBeRetried) {
    write_data(app());
    for (int i = 0; i < 2; ++i)
        put(app() / "local" / "images" / ("big-" + std::to_string(i) + ".webp"),
            std::string(512 << 10, char('k' + i)));
    for (int i = 0; i < 60; ++i)
        put(app() / "local" / "boards" / ("board-s" + std::to_string(i) + ".json"),
            std::string(300 + i, 's'));
    const auto source = snapshot(app() / "local");

    int status = 0;
    auto full = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 2; ++i) {
        reset_round();
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t first = start_move();
        ::waitpid(first, &status, 0);
        full = std::min(full, std::chrono::steady_clock::now() - t0);
        ASSERT_TRUE(switched());
    }

    std::mt19937 rng(20261217);
    // Within the first half of a move once its state is written, where the copy runs and most
    // kills leave it unfinished. Counted from the state file, not from the fork: a fast copy
    // would otherwise end most rounds before the move began.
    std::uniform_int_distribution<long> when(
        0, std::chrono::duration_cast<std::chrono::microseconds>(full).count() / 2);
    std::map<std::string, int> outcomes;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        reset_round();
        const pid_t pid = start_move();
        const auto begun_by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        bool reaped = false;
        while (!fs::exists(app() / "migration_state.json") && !reaped &&
               std::chrono::steady_clock::now() < begun_by) {
            reaped = ::waitpid(pid, &status, WNOHANG) == pid;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        if (!reaped) {
            std::this_thread::sleep_for(std::chrono::microseconds(when(rng)));
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        const bool interrupted = fs::exists(app() / "migration_state.json");

        restart();
        EXPECT_FALSE(fs::exists(app() / "migration_state.json"));
        ASSERT_EQ(snapshot(app() / "local"), source);
        const std::string told = read_file(tmp / "told.txt");
        if (interrupted)
            EXPECT_NE(
                told.find("Tobrel was stopped while it was moving your data folder to " + target().string()),
                std::string::npos)
                << told;
        else
            EXPECT_EQ(told, "");

        if (switched()) {
            ++outcomes[interrupted ? "finished" : "ended before the kill"];
            if (interrupted)
                EXPECT_NE(told.find("Data move finished"), std::string::npos) << told;
            auto in_target = snapshot(target());
            EXPECT_EQ(in_target.erase("old.txt"), 1u);
            EXPECT_EQ(in_target.erase("local"), 1u);
            std::map<std::string, std::string> copied;
            for (auto& [k, v] : in_target)
                copied[k.substr(6)] = v; // "local/"
            EXPECT_EQ(copied, source);
            continue;
        }
        ++outcomes[interrupted ? "undone" : "killed before it began"];
        if (interrupted)
            EXPECT_NE(told.find("Data move undone"), std::string::npos) << told;
        EXPECT_EQ(snapshot(target()), (std::map<std::string, std::string>{{"old.txt", "f:the user's file"}}));
        // The same folder again: the move goes through.
        const pid_t retry = start_move();
        ::waitpid(retry, &status, 0);
        EXPECT_TRUE(switched());
        EXPECT_FALSE(fs::exists(app() / "migration_state.json"));
        EXPECT_EQ(snapshot(target() / "local"), source);
    }
    std::cout << "one move: " << std::chrono::duration_cast<std::chrono::milliseconds>(full).count()
              << " ms; after restart:";
    for (auto& [o, n] : outcomes)
        std::cout << " " << o << "=" << n;
    std::cout << std::endl;
    EXPECT_GE(outcomes["finished"] + outcomes["undone"], 10);
    EXPECT_GE(outcomes["undone"], 1);
}

} // namespace
