// The data-version migration of a 10,000-board list killed with SIGKILL at random instants: the
// list on disk always parses and is the old list or the migrated one, every backup holds the old
// bytes, and after the next start's run at most three backups remain and the list is current.
#include "migration/migration.h"
#include "user_data/fixture.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <thread>

namespace fs = std::filesystem;
namespace mg = tobrel::migration;
namespace json = tobrel::json;
using tobrel::testing::list_dir;
using tobrel::testing::put;
using tobrel::testing::read_file;

namespace {

struct Quiet : tobrel::log::Output {
    std::string write_line(std::string_view) override { return {}; }
};

// The document without the times the steps stamp on it.
json::Value timeless(json::Value doc) {
    if (!doc.is_object())
        return doc;
    doc.as_object().set("lastMigration", json::Value());
    if (json::Value* h = doc.as_object().find("migrationHistory"); h && h->is_array())
        for (auto& r : h->as_array())
            if (r.is_object())
                r.as_object().set("timestamp", json::Value());
    return doc;
}

struct KilledMigration : tobrel::testing::AreasTest {
    void SetUp() override {
        AreasTest::SetUp();
        tobrel::log::set_outputs({std::make_shared<Quiet>()}); // 20,000 lines per run otherwise
    }
};

TEST_F(KilledMigration, TheListIsAlwaysOldOrMigrated) {
    std::string list = R"({"boards":[)";
    for (int i = 0; i < 10000; ++i)
        list += (i ? "," : "") +
                (R"({"id":"b)" + std::to_string(i) + R"(","parentId":"f)" + std::to_string(i % 7) + R"("})");
    list += R"(],"note":"old"})";
    auto expected = json::parse(list);
    ASSERT_TRUE(expected);
    ASSERT_TRUE(mg::migrate_document(*expected));
    const json::Value migrated = timeless(*expected);
    const fs::path file = local() / "boards.json";

    auto run_child = [&] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            mg::run_data_migration();
            ::_exit(0);
        }
        return pid;
    };
    put(file, list);
    const auto t0 = std::chrono::steady_clock::now();
    int status = 0;
    ::waitpid(run_child(), &status, 0);
    const auto full = std::chrono::steady_clock::now() - t0;
    std::printf("one run: %lld ms\n",
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(full).count());
    ASSERT_EQ(timeless(*json::parse(read_file(file))), migrated);

    // Each child takes up what the one before it left, as the next start would; once a run has
    // finished, the old list is put back. Every sixth kill is followed by a whole run here.
    std::mt19937 rng(131);
    const long us = std::chrono::duration_cast<std::chrono::microseconds>(full).count();
    // The window follows the runs: a kill that came after the end narrows it, one that landed widens it.
    long upper = std::max<long>(4, us);
    // Kills go on until 52 have landed mid-run (a loaded machine lets some runs finish first).
    const int wanted = 52, most_rounds = 90;
    int rounds = 0;
    int interrupted = 0, old_seen = 0, migrated_seen = 0;
    put(file, list);
    auto backups_ok = [&](const std::string& r) {
        int n = 0;
        for (const auto& name : list_dir(local()))
            if (mg::is_backup_name(name)) {
                ++n;
                EXPECT_TRUE(read_file(local() / name) == list) << r << " " << name;
            }
        EXPECT_LE(n, 3) << r;
    };
    for (int round = 0; interrupted < wanted && round < most_rounds && !HasFailure(); ++round, ++rounds) {
        const std::string r = "round " + std::to_string(round);
        const pid_t pid = run_child();
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<long>(upper / 4, upper)(rng)));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        if (WIFSIGNALED(status)) {
            ++interrupted;
            upper = upper * 21 / 20 + 1;
        } else {
            upper = std::max<long>(4, upper * 2 / 3);
        }
        const std::string now = read_file(file);
        if (now == list) {
            ++old_seen;
        } else {
            auto doc = json::parse(now);
            ASSERT_TRUE(doc) << r << ": the list does not parse";
            EXPECT_EQ(timeless(*doc), migrated) << r;
            ++migrated_seen;
        }
        backups_ok(r);
        if (round % 6 == 5) {
            mg::run_data_migration(); // the next start finishes it
            EXPECT_EQ(timeless(*json::parse(read_file(file))), migrated) << r;
            backups_ok(r + ", after the next start");
        }
        if (read_file(file) != list)
            put(file, list);
    }
    EXPECT_GE(interrupted, wanted) << "too few kills landed mid-run";
    EXPECT_GT(old_seen, 0);
    std::printf("%d of %d runs killed mid-way; %d left the old list, %d the migrated one\n", interrupted,
                rounds, old_seen, migrated_seen);
}

} // namespace
