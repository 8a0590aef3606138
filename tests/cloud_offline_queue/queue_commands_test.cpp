// The eight queue commands: merging, limits, the retry schedule, removal and the summary, and
// that each data area keeps its own queue.
#include "cloud/offline_queue/commands.h"
#include "queue_fixture.h"

#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <thread>

namespace fs = std::filesystem;
namespace json = tobrel::json;
namespace oq = tobrel::cloud::offline_queue;
using tobrel::testing::read_file;
using tobrel::testing::write_file;

namespace {

using Queue = tobrel::testing::OfflineCommands;

// Negative for a time in the past. Fractions are dropped on both sides, so the result can be off
// by almost a second, and the text must be a valid RFC 3339 time.
std::int64_t seconds_from_now(const std::string& text) {
    const auto at = tobrel::parse_rfc3339(text).value();
    return at.seconds - tobrel::to_instant(std::chrono::system_clock::now()).seconds;
}

// The parts are joined without escaping, so they must not contain quotes or backslashes. An empty
// next_retry_at leaves the key out altogether, which is how an unscheduled failure is made. All
// these operations share the target update_board on board "b" with no element.
std::string operation_json(const std::string& id, const std::string& status, int retry_count,
                           const std::string& next_retry_at = "") {
    std::string op =
        R"({"id":")" + id +
        R"(","operationType":"update_board","boardId":"b","data":null,"createdAt":"t","retryCount":)" +
        std::to_string(retry_count) + R"(,"status":")" + status + "\"";
    if (!next_retry_at.empty())
        op += R"(,"nextRetryAt":")" + next_retry_at + "\"";
    return op + "}";
}

// Writes the file directly instead of going through the commands, which lets a test start from
// states such as a full queue, repeated ids or a negative retry count. It replaces whatever queue
// was there.
void write_queue(const fs::path& file, const std::vector<std::string>& operations) {
    std::string text = R"({"version":"1.0.0","operations":[)";
    for (std::size_t i = 0; i < operations.size(); ++i)
        text += (i ? "," : "") + operations[i];
    fs::create_directories(file.parent_path());
    write_file(file, text + R"(],"lastModified":"m"})");
}

// Keeps the list's order and any repeated ids, so comparisons also check the order.
std::vector<std::string> ids_of(const json::Value& list) {
    std::vector<std::string> ids;
    for (const auto& op : list.as_array())
        ids.push_back(op.find("id")->as_string());
    return ids;
}

// An operation's target is its type, board and element together. A call merges only into a pending
// operation with the same three, and then returns that operation's id instead of a new one.
TEST_F(Queue, PendingOperationOfTheSameTargetTakesTheNewData) {
    const std::string first = queue("update_element", "b1", "e1", R"({"x":1})");
    // A version 4 UUID in text form has 36 characters, and its version digit stands at index 14,
    // after 8 digits, a hyphen, 4 digits and another hyphen.
    ASSERT_EQ(first.size(), 36u);
    EXPECT_EQ(first[14], '4');
    EXPECT_EQ(queue("update_element", "b1", "e1", R"({"x":2})"), first);
    ASSERT_EQ(file_operations().size(), 1u);
    EXPECT_EQ(file_operations()[0].find("data")->find("x")->as_int(), 2);

    // Another element, no element, another type: each its own operation.
    const std::set<std::string> others = {queue("update_element", "b1", "e2"), queue("update_element", "b1"),
                                          queue("create_element", "b1", "e1")};
    EXPECT_EQ(others.size(), 3u);
    EXPECT_FALSE(others.contains(first));

    // Once the first is no longer pending, a call for its target appends.
    set_status(first, "failed", "boom");
    const std::string third = queue("update_element", "b1", "e1", R"({"x":3})");
    EXPECT_NE(third, first);
    // The first operation, the three others and the new one make 5, and a new one goes to the end,
    // at index 4. The failed operation keeps its old data, so x stays 2 there.
    ASSERT_EQ(file_operations().size(), 5u);
    EXPECT_EQ(file_operations()[4].find("id")->as_string(), third);
    EXPECT_EQ(file_operations()[0].find("data")->find("x")->as_int(), 2);

    // Of the 5 operations the failed first one is left out, so index 0 is the one for "e2" and
    // index 1 the one without an element.
    const json::Value pending = ok("offline_get_pending_operations");
    EXPECT_EQ(pending.as_array().size(), 4u);
    EXPECT_TRUE(pending.as_array()[0].find("elementId")->is_string());
    EXPECT_TRUE(pending.as_array()[1].find("elementId")->is_null()); // written as null, not left out
    // Unlike elementId, a missing lastError is left out rather than written as null.
    EXPECT_EQ(pending.as_array()[0].find("lastError"), nullptr);
}

// 999 completed operations and one pending make 1000, so finished operations count towards the
// limit too. The limit is checked before a merge target is looked for: "p" matches the second call
// exactly, yet that call is refused although it would add nothing.
TEST_F(Queue, FullQueueRefusesEvenAMerge) {
    std::vector<std::string> ops;
    for (int i = 0; i < 999; ++i)
        ops.push_back(operation_json("c" + std::to_string(i), "completed", 0));
    ops.push_back(operation_json("p", "pending", 0));
    write_queue(queue_file(), ops);
    const std::string before = read_file(queue_file());
    EXPECT_EQ(err("offline_queue_operation", R"({"operationType":"create_board","boardId":"new","data":1})"),
              "Offline queue is full (max 1000 operations)");
    EXPECT_EQ(err("offline_queue_operation", R"({"operationType":"update_board","boardId":"b","data":1})"),
              "Offline queue is full (max 1000 operations)");
    EXPECT_EQ(read_file(queue_file()), before);
    ok("offline_remove_operation", R"({"operationId":"c0"})");
    EXPECT_EQ(queue("update_board", "b"), "p"); // 999 now: the merge goes through
}

TEST_F(Queue, ArgumentChecksComeFirstInTheirOrder) {
    fs::create_directories(local());
    write_file(queue_file(), "not json"); // none of these reaches the file
    const std::string long_id(300, 'a');
    struct Case {
        std::string args, error;
    } cases[] = {
        {R"({"operationType":"nope","boardId":"","data":1})", "Invalid board ID format"},
        {R"({"operationType":"nope","boardId":"a.b","data":1})", "Invalid board ID format"},
        {R"({"operationType":"nope","boardId":"a b","data":1})", "Invalid board ID format"},
        {R"({"operationType":"nope","boardId":"b","elementId":"x/y","data":1})", "Invalid element ID format"},
        {R"({"operationType":"Update_board","boardId":"b","data":1})",
         "Invalid operation type: Update_board"},
        {R"({"operationType":"update_board","boardId":")" + long_id + R"(","data":1})",
         "Failed to parse offline queue: "},
        {R"({"operationType":"\u0075pdate_board","boardId":"b","data":1})",
         "Failed to parse offline queue: "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(err("offline_queue_operation", c.args).rfind(c.error, 0), 0u) << c.args;
    EXPECT_EQ(err("offline_update_operation_status", R"({"operationId":"a","status":"Failed"})"),
              "Invalid status: Failed");
    EXPECT_EQ(
        err("offline_queue_operation", R"({"operationType":"update_board","boardId":"b"})"),
        "invalid args `data` for command `offline_queue_operation`: command offline_queue_operation missing "
        "required key data");
    // A queue that cannot be parsed is left as it was, not replaced by an empty one.
    EXPECT_EQ(read_file(queue_file()), "not json");
}

TEST_F(Queue, RetrySchedule) {
    // Only the counts 0 to 4 have delays of their own. Everything else, negative counts included,
    // gets the longest delay of 3600 seconds.
    for (int count : {-2, -1, 0, 1, 2, 3, 4, 5, 100})
        EXPECT_EQ(oq::retry_delay_secs(count), count == 0   ? 5
                                               : count == 1 ? 5
                                               : count == 2 ? 30
                                               : count == 3 ? 120
                                               : count == 4 ? 600
                                                            : 3600)
            << count;

    const std::string id = queue("delete_element", "b", "e");
    // A failure raises retryCount first and then takes the delay for the new count: the first
    // failure makes 1 and waits 5 seconds, the third makes 3 and waits 120, the fifth makes 5 and
    // waits 3600.
    const std::int64_t expected[] = {5, 30, 120, 600, 3600};
    for (int i = 0; i < 5; ++i) {
        set_status(id, "failed", "attempt " + std::to_string(i));
        const json::Value op = file_operations()[0];
        EXPECT_EQ(op.find("retryCount")->as_int(), i + 1);
        // The tolerance covers the time between the command's clock reading and this one, and the
        // dropped fractions.
        EXPECT_NEAR(static_cast<double>(seconds_from_now(op.find("nextRetryAt")->as_string())),
                    static_cast<double>(expected[i]), 2.0);
    }
    // Another status keeps the schedule; a failure without error removes the old one.
    set_status(id, "pending");
    EXPECT_EQ(file_operations()[0].find("retryCount")->as_int(), 5);
    EXPECT_NE(file_operations()[0].find("nextRetryAt"), nullptr);
    set_status(id, "failed");
    EXPECT_EQ(file_operations()[0].find("lastError"), nullptr);
    EXPECT_EQ(file_operations()[0].find("retryCount")->as_int(), 6);
    const json::Value summary = ok("offline_get_queue_summary");
    // This counts operations whose status is failed, not attempts, so one operation that failed
    // six times gives 1. It adds nothing to errors because it has no lastError.
    EXPECT_EQ(summary.find("failureCount")->as_int(), 1);
    EXPECT_TRUE(summary.find("errors")->as_array().empty());
    EXPECT_EQ(err("offline_update_operation_status", R"({"operationId":"nope","status":"failed"})"),
              "Operation not found: nope");
}

TEST_F(Queue, RetryReadiness) {
    const auto now = std::chrono::system_clock::now();
    const std::string past = tobrel::format_rfc3339(now - std::chrono::hours(24));
    // The current time written in another offset; by the time the command reads the clock it is
    // at or after it.
    const auto t = tobrel::to_instant(now);
    // 5 h 30 min are 19800 seconds. Adding them to the UTC seconds gives the wall clock of that
    // offset, so the text with "+05:30" names the same instant as now. Comparing times as text, or
    // ignoring the offset, would put it in the future.
    const auto local = tobrel::utc_from_unix(t.seconds + 5 * 3600 + 30 * 60, 0);
    char now_plus_0530[64];
    std::snprintf(now_plus_0530, sizeof now_plus_0530, "%04lld-%02u-%02uT%02u:%02u:%02u.%09u+05:30",
                  static_cast<long long>(local.year), local.month, local.day, local.seconds_of_day / 3600,
                  local.seconds_of_day / 60 % 60, local.seconds_of_day % 60, t.nanos);
    // Ready means failed, fewer than 10 retries and a readable time that has been reached. So 9
    // retries pass and 10 do not, -5 passes as being below the limit, and the pending operation is
    // left out although its time is past.
    write_queue(queue_file(),
                {
                    operation_json("ready", "failed", 9, past),
                    operation_json("exhausted", "failed", 10, past),
                    operation_json("now-elsewhere", "failed", 0, now_plus_0530),
                    operation_json("later", "failed", 1, tobrel::format_rfc3339(now + std::chrono::hours(1))),
                    operation_json("unscheduled", "failed", 1),
                    operation_json("garbled", "failed", 1, "yesterday"),
                    operation_json("negative", "failed", -5, past),
                    operation_json("pending", "pending", 0, past),
                });
    const std::vector<std::string> expected = {"ready", "now-elsewhere", "negative"};
    // The second call gives the same answer because listing does not change the operations. Each
    // call logs its warnings again, hence the counts of 2 below.
    EXPECT_EQ(ids_of(ok("offline_get_retry_ready_operations")), expected);
    EXPECT_EQ(ids_of(ok("offline_get_retry_ready_operations")), expected);
    EXPECT_EQ(logs->count("Operation unscheduled has status Failed but no next_retry_at"), 2u);
    EXPECT_EQ(logs->count("Invalid next_retry_at for operation garbled: "), 2u);

    // At exactly the stored instant, given in another offset, an operation is ready.
    const auto area = tobrel::storage::resolve_data_area().value();
    write_queue(queue_file(), {operation_json("edge", "failed", 0, "2026-01-01T05:30:00.25+05:30")});
    // 05:30:00.25 at +05:30 is midnight UTC plus 250,000,000 nanoseconds, and 1767225600 is that
    // midnight. The equal instant is ready and one nanosecond earlier is not. The function is
    // called directly because the command takes its time from the clock.
    EXPECT_EQ(oq::retry_ready_operations(area, tobrel::Instant{1767225600, 250'000'000}).value().size(), 1u);
    EXPECT_EQ(oq::retry_ready_operations(area, tobrel::Instant{1767225600, 249'999'999}).value().size(), 0u);
}

TEST_F(Queue, CountsSummaryRemovalAndClearing) {
    write_queue(
        queue_file(),
        {
            operation_json("p1", "pending", 0),
            operation_json("w", "processing", 0),
            operation_json("c", "completed", 0),
            operation_json("k", "conflicted", 0),
            R"({"id":"f","operationType":"delete_image","boardId":"b","data":[],"createdAt":"t","status":"failed","lastError":"gone"})",
            operation_json("dup", "pending", 0),
            operation_json("dup", "failed", 0),
        });
    // "p1" and the pending "dup"; the operation in processing does not count here.
    EXPECT_EQ(ok("offline_get_pending_count").as_int(), 2);
    // The 7 operations split into 1 completed, 2 failed ("f" and the second "dup"), 1 conflicted
    // and 3 remaining, which are the two pending ones and "w". Only "f" has an error text to list.
    // completed is true even while operations remain.
    EXPECT_EQ(
        call("offline_get_queue_summary").body,
        R"({"completed":true,"successCount":1,"failureCount":2,"conflictCount":1,"remainingCount":3,"errors":["[f] gone"]})");

    const std::string before = read_file(queue_file());
    EXPECT_EQ(err("offline_remove_operation", R"({"operationId":"missing"})"),
              "Operation not found: missing");
    EXPECT_EQ(read_file(queue_file()), before); // lastModified included
    // Removal takes out every operation with the id, whatever its status, so both "dup" entries go
    // and 7 become 5, with a single log line.
    EXPECT_TRUE(ok("offline_remove_operation", R"({"operationId":"dup"})").is_null());
    EXPECT_EQ(ids_of(*file_json().find("operations")), (std::vector<std::string>{"p1", "w", "c", "k", "f"}));
    EXPECT_EQ(logs->count("Removed operation dup from queue"), 1u);

    // The reply is the number of operations removed. The file stays in place with its version and
    // an empty list.
    EXPECT_EQ(ok("offline_clear_queue").as_int(), 5);
    EXPECT_TRUE(file_operations().empty());
    EXPECT_EQ(file_json().find("version")->as_string(), "1.0.0");
    EXPECT_EQ(logs->count("Cleared 5 operations from queue"), 1u);
}

TEST_F(Queue, EachDataAreaHasItsOwnQueue) {
    ASSERT_TRUE(tobrel::storage::set_current_user("user-1").ok());
    const std::string signed_in = queue("create_board", "b");
    EXPECT_TRUE(fs::exists(tmp / "app" / "users" / "user-1" / "offline_queue.json"));
    ASSERT_TRUE(tobrel::storage::set_current_user(std::nullopt).ok());
    // The operation queued above belongs to user-1's area, so with nobody signed in the count
    // starts at 0. The same target then gets a new id because merging looks only in the current
    // area's queue.
    EXPECT_EQ(ok("offline_get_pending_count").as_int(), 0);
    EXPECT_NE(queue("create_board", "b"), signed_in);
    EXPECT_EQ(file_operations().size(), 1u);
}

TEST_F(Queue, ConcurrentCallsLoseNothing) {
    // Each of the 8 × 100 calls has its own board, so no two can merge and 800 stays below the
    // limit of 1000. If two calls read the same file and both wrote it back, one board would be
    // missing.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 100; ++i)
                queue("create_board", "b" + std::to_string(t) + "-" + std::to_string(i));
        });
    for (auto& th : threads)
        th.join();
    std::set<std::string> boards;
    for (const auto& op : file_operations())
        boards.insert(op.find("boardId")->as_string());
    EXPECT_EQ(boards.size(), 800u);
    EXPECT_EQ(ok("offline_get_pending_count").as_int(), 800);
}

TEST_F(Queue, ASignInOrOutMidCommandNeverCrossesAreas) {
    // The switcher counts up while it changes the user (odd) and again when done (even); after 2k
    // steps the user is "user-1" for odd k and nobody for even k.
    std::atomic<std::uint64_t> epoch{0};
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> call_us{1000}; // a running mean of one call's duration
    std::thread switcher([&] {
        // The seed fixes the sequence of pauses, not how they fall against the calls.
        std::mt19937 rng(7);
        for (std::uint64_t k = 1; !stop.load(); ++k) {
            // The counter must rise before the user changes and again after. Then an equal, even
            // value on both sides of a call proves that no switch ran in between.
            epoch.fetch_add(1);
            (void)tobrel::storage::set_current_user(k % 2 ? std::optional<std::string>("user-1")
                                                          : std::nullopt);
            epoch.fetch_add(1);
            // Paced by the commands' own duration (a flushed write, slow under sanitizers), so that
            // calls both straddle and miss switches whatever the machine's speed.
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % (2 * call_us.load() + 1)));
        }
    });
    std::map<std::string, std::string> stable; // board id -> the area that was current throughout
    std::set<std::string> all;
    // 1000 distinct boards fit even if they all land in one area, so the queue's limit cannot
    // refuse a call.
    for (int i = 0; i < 1000; ++i) {
        const std::string board = "b" + std::to_string(i);
        const std::uint64_t before = epoch.load();
        const auto started = std::chrono::steady_clock::now();
        queue("create_board", board);
        const auto took =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
        const std::uint64_t after = epoch.load();
        // The old mean weighs 7 parts and the new duration 1: 1000 and 200 give (7000 + 200) / 8 =
        // 900. Only this thread writes the value, so the separate load and store lose no update.
        call_us = (call_us.load() * 7 + took.count()) / 8;
        all.insert(board);
        // An odd value means that a switch was under way, so the area is unknown even if the value
        // did not change. For example, 2 on both sides gives k = 1 and user-1, and 4 gives k = 2
        // and local.
        if (before == after && before % 2 == 0)
            stable[board] = (before / 2) % 2 ? "users/user-1" : "local";
    }
    // The thread must be joined before the assertions below, since one that fails returns from the
    // test at once and destroying a running thread ends the process.
    stop = true;
    switcher.join();

    std::map<std::string, std::string> found;
    // Both files are read directly, because the commands see only the area that is current.
    for (const std::string area : {"local", "users/user-1"}) {
        const fs::path file = tmp / "app" / area / "offline_queue.json";
        ASSERT_TRUE(fs::exists(file)) << area;
        const json::Value queue = json::parse(read_file(file)).value();
        for (const auto& op : queue.find("operations")->as_array()) {
            const std::string board = op.find("boardId")->as_string();
            EXPECT_TRUE(found.emplace(board, area).second) << board << " is in both areas";
        }
    }
    // Together with the emplace check above, equal sizes mean that each board was saved exactly
    // once.
    EXPECT_EQ(found.size(), all.size());
    std::set<std::string> stable_areas;
    for (const auto& [board, area] : stable)
        stable_areas.insert(area);
    // Without calls seen in both areas, and enough of them, the comparison below could pass while
    // checking almost nothing.
    EXPECT_EQ(stable_areas.size(), 2u);
    EXPECT_GT(stable.size(), 100u);
    EXPECT_LT(stable.size(), all.size()); // some calls did straddle a switch
    for (const auto& [board, area] : stable)
        EXPECT_EQ(found[board], area) << board;
}

} // namespace
