// The connectivity commands over the process-wide tracker, and the queue lock's poisoned state.
#include "cloud/offline_queue/connectivity.h"
#include "cloud/offline_queue/offline_queue.h"
#include "queue_fixture.h"

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
namespace json = tobrel::json;
namespace oq = tobrel::cloud::offline_queue;
using tobrel::testing::read_file;

namespace {

using Offline = tobrel::testing::OfflineCommands;

TEST_F(Offline, ConnectivityTable) {
    // The tracker is shared by the whole process, so a success first clears any failures that an
    // earlier test left in it.
    ASSERT_TRUE(ok("offline_record_success").is_null());
    const json::Value start = ok("offline_get_connectivity_status");
    EXPECT_TRUE(start.find("isOnline")->as_bool());
    EXPECT_EQ(start.find("failureCount")->as_int(), 0);
    EXPECT_TRUE(tobrel::parse_rfc3339(start.find("lastOnlineAt")->as_string()).ok());
    EXPECT_TRUE(tobrel::parse_rfc3339(start.find("lastCheckedAt")->as_string()).ok());

    // Each row builds on the state left by the rows before it, so their order matters. The reply
    // to a failure tells whether the count has reached the threshold of 3, not whether the tracker
    // is offline: after offline is set by hand at count 1, the next failure makes 2 and still
    // answers false. Setting offline keeps the count, while setting online clears it.
    struct Step {
        std::string command, args, reply;
        bool online;
        int count;
    } steps[] = {
        {"offline_record_failure", "{}", "false", true, 1},
        {"offline_record_failure", "{}", "false", true, 2},
        {"offline_record_failure", "{}", "true", false, 3},
        {"offline_record_failure", "{}", "true", false, 4},
        {"offline_record_success", "{}", "null", true, 0},
        {"offline_record_failure", "{}", "false", true, 1},
        {"offline_set_online", R"({"online":false})", "null", false, 1},
        {"offline_record_failure", "{}", "false", false, 2},
        {"offline_record_failure", "{}", "true", false, 3},
        {"offline_record_failure", "{}", "true", false, 4},
        {"offline_record_failure", "{}", "true", false, 5},
        {"offline_set_online", R"({"online":true})", "null", true, 0},
    };
    for (const auto& s : steps) {
        const tobrel::app::Reply r = call(s.command, s.args);
        ASSERT_TRUE(r.ok) << s.command << ": " << r.body;
        // The raw reply text is compared, so a JSON null and a false are told apart.
        EXPECT_EQ(r.body, s.reply) << s.command;
        const json::Value status = ok("offline_get_connectivity_status");
        EXPECT_EQ(status.find("isOnline")->as_bool(), s.online);
        EXPECT_EQ(status.find("failureCount")->as_int(), s.count);
        // Offline: no lastOnlineAt at all, not a null.
        EXPECT_EQ(status.find("lastOnlineAt") != nullptr, s.online);
        EXPECT_NE(status.find("lastCheckedAt"), nullptr);
    }
    // The last step left the count at 0, and going offline by hand does not raise it. The prefix
    // below also fixes the key order and shows lastCheckedAt directly after failureCount, with no
    // lastOnlineAt between them.
    ok("offline_set_online", R"({"online":false})");
    EXPECT_EQ(call("offline_get_connectivity_status")
                  .body.rfind(R"({"isOnline":false,"failureCount":0,"lastCheckedAt":")", 0),
              0u);

    EXPECT_EQ(call("offline_get_config").body,
              R"({"maxQueueSize":1000,"maxRetryCount":10,"offlineFailureThreshold":3})");
    // A missing or non-boolean argument is refused before the tracker is touched.
    EXPECT_EQ(err("offline_set_online", R"({"online":"yes"})")
                  .rfind("invalid args `online` for command `offline_set_online`", 0),
              0u);
    EXPECT_EQ(
        err("offline_set_online", "{}").rfind("invalid args `online` for command `offline_set_online`", 0),
        0u);
    EXPECT_FALSE(oq::CONNECTIVITY_TRACKER.is_online());
    EXPECT_EQ(logs->count("Connectivity"), 0u); // the commands log nothing
}

TEST(ConnectivityTracker, ConcurrentFailuresAreEachCounted) {
    // A tracker of its own keeps these 8000 failures out of the process-wide one that the commands
    // use.
    oq::ConnectivityTracker tracker;
    std::atomic<int> answered_true{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // A true answer adds 1. The sum is exact only if each call answers from the count that
            // its own increment produced; reading the counter again afterwards could let a thread
            // that made count 2 see 3 and answer true.
            for (int i = 0; i < 1000; ++i)
                answered_true += tracker.record_failure();
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(tracker.failure_count(), 8000u);
    EXPECT_EQ(answered_true.load(), 8000 - 2); // only the first two failures stay below the threshold
    EXPECT_FALSE(tracker.is_online());
}

TEST_F(Offline, AHolderThatThrowsPoisonsTheQueueLockForGood) {
    // The queued operation gives the child a real id to update and remove, and a file whose bytes
    // can be compared afterwards.
    const std::string id = queue("create_board", "b");
    const std::string before = read_file(queue_file());
    // In a child process, since the poisoned state lasts for the rest of the process's life.
    const auto poisoned_child = [&] {
        try {
            // The guard lives inside the try block, so the exception destroys it while the stack
            // unwinds. That is what poisons the lock; a guard declared outside the try would end
            // normally.
            auto guard = oq::OFFLINE_QUEUE_LOCK.lock();
            // Code 3 tells a lock that could not be taken at all from code 1, which means a wrong
            // answer later on.
            if (!guard)
                std::_Exit(3);
            throw std::runtime_error("a holder fails mid-change");
        } catch (const std::runtime_error&) {
        }
        int bad = 0;
        // The arguments are valid for each command, so a refusal can come only from the lock and
        // not from the argument checks.
        const std::pair<std::string, std::string> locking[] = {
            {"offline_queue_operation", R"({"operationType":"create_board","boardId":"c","data":1})"},
            {"offline_update_operation_status", R"({"operationId":")" + id + R"(","status":"failed"})"},
            {"offline_remove_operation", R"({"operationId":")" + id + R"("})"},
            {"offline_clear_queue", "{}"},
        };
        // The second round shows that a refused attempt does not clear the poisoned state.
        for (int round = 0; round < 2; ++round)
            for (const auto& [name, args] : locking) {
                const tobrel::app::Reply r = call(name, args);
                // The error body is a JSON string, so the expected prefix begins with its opening
                // quote.
                if (r.ok || r.body.rfind("\"Queue lock poisoned: ", 0) != 0) {
                    std::fprintf(stderr, "%s answered %s\n", name.c_str(), r.body.c_str());
                    ++bad;
                }
            }
        // Reading takes no lock and still works.
        if (!call("offline_get_pending_count").ok)
            ++bad;
        if (read_file(queue_file()) != before)
            ++bad;
        // _Exit skips static destructors and exit handlers, so the child ends without running the
        // cleanup that belongs to the test program.
        std::_Exit(bad == 0 ? 0 : 1);
    };
    EXPECT_EXIT(poisoned_child(), ::testing::ExitedWithCode(0), "");
    // The child shares the file with this process but not its memory, so the file has to be
    // compared here too, while the lock must still be usable for later tests.
    EXPECT_EQ(read_file(queue_file()), before);
    EXPECT_FALSE(oq::OFFLINE_QUEUE_LOCK.poisoned());
}

TEST(QueueLock, AnOrdinaryReturnOrAFailureResultDoesNotPoison) {
    {
        auto guard = oq::OFFLINE_QUEUE_LOCK.lock();
        ASSERT_TRUE(guard.ok());
    }
    // An exception caught inside the holder's own scope does not end it abnormally.
    {
        // Here the guard outlives the try block, so unwinding has finished by the time it is
        // destroyed.
        auto guard = oq::OFFLINE_QUEUE_LOCK.lock();
        try {
            throw std::runtime_error("handled");
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_FALSE(oq::OFFLINE_QUEUE_LOCK.poisoned());
    // The guard returned here is a temporary and gives the lock back at the end of the statement.
    EXPECT_TRUE(oq::OFFLINE_QUEUE_LOCK.lock().ok());
}

} // namespace
