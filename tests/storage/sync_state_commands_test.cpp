// The sync-state commands through the dispatcher by name with JSON arguments, against a real
// sync-state.json in a temporary data directory.
#include "app/command_dispatcher.h"
#include "command_fixture.h"
#include "storage/data_area.h"
#include "support/commands.h"
#include "support/temp_dir.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

namespace fs = std::filesystem;
namespace json = tobrel::json;
using tobrel::testing::read_file;
using tobrel::testing::write_file;

namespace {

// Runs commands by name and looks at the file they leave behind. One helper returns the reply body
// and the other the error text, so a test can compare either with a plain string.
struct SyncStateCommands : tobrel::testing::StorageCommandFixture {
    std::string ok(const std::string& name, const std::string& args = "{}") {
        return tobrel::testing::ok_body(*d, name, args);
    }
    std::string err(const std::string& name, const std::string& args) {
        return tobrel::testing::error_text(*d, name, args);
    }
    fs::path state_file() const { return tmp / "app" / "local" / "sync-state.json"; }
    // Parses the file again on each call and returns a temporary value, so anything kept from it
    // must be copied or the value stored first.
    json::Value state() { return json::parse(read_file(state_file())).value(); }
};

TEST_F(SyncStateCommands, GoldenReplies) {
    // A new area: the file is made, the reply has exactly the four keys, in file order, compact.
    ASSERT_FALSE(fs::exists(state_file()));
    // A read-only question is enough to create the file, as the next check shows.
    EXPECT_EQ(ok("get_auto_delete_orphaned_boards"), "false");
    ASSERT_TRUE(fs::exists(state_file()));
    // The id is different for each new area, so it is read from the file and put into the expected
    // reply.
    const std::string device = state().find("deviceId")->as_string();
    EXPECT_EQ(ok("get_sync_state"),
              R"({"deviceId":")" + device +
                  R"(","pendingOperations":[],"autoDeleteOrphanedBoards":false,"boardOrderAdopted":false})");

    EXPECT_EQ(ok("set_auto_delete_orphaned_boards", R"({"enabled":true})"), "null");
    EXPECT_EQ(ok("get_auto_delete_orphaned_boards"), "true");
    EXPECT_EQ(ok("queue_sync_operation",
                 R"({"operationType":"update","targetType":"element","targetId":"e1","boardId":"b1"})"),
              "null");
    // A null boardId is the same as leaving it out: neither entry for b2 has that key in the
    // reply.
    EXPECT_EQ(ok("queue_sync_operation",
                 R"({"operationType":"delete","targetType":"board","targetId":"b2","boardId":null})"),
              "null");
    // Two equal calls queue two entries, in call order.
    ok("queue_sync_operation", R"({"operationType":"delete","targetType":"board","targetId":"b2"})");

    const std::string reply = ok("get_sync_state");
    EXPECT_EQ(reply.find_first_of(" \n\t"), std::string::npos) << reply;
    // The time is the one part that cannot be known in advance. The pattern allows fractions of a
    // second but insists on the +00:00 offset.
    const std::string at = R"("queuedAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00")";
    const std::regex golden(
        R"(\{"deviceId":")" + device + R"(","pendingOperations":\[)" +
        R"(\{"operationType":"update","targetType":"element","targetId":"e1",)" + at +
        R"(,"boardId":"b1"\},)" + R"(\{"operationType":"delete","targetType":"board","targetId":"b2",)" + at +
        R"(\},)" + R"(\{"operationType":"delete","targetType":"board","targetId":"b2",)" + at + R"(\}\],)" +
        R"("autoDeleteOrphanedBoards":true,"boardOrderAdopted":false\})");
    // The whole reply has to match, so an extra key, a different key order or a fourth entry would
    // fail here.
    EXPECT_TRUE(std::regex_match(reply, golden)) << reply;
    const json::Value got = json::parse(reply).value();
    EXPECT_EQ(got.find("autoDeleteOrphanedBoards")->as_bool(), true);

    // Clearing an empty list still rewrites the file with an empty list.
    EXPECT_EQ(ok("clear_pending_operations"), "null");
    EXPECT_TRUE(state().find("pendingOperations")->as_array().empty());
    fs::remove(state_file());
    // This file lacks boardOrderAdopted, and it must still load. The rewrite then adds the missing
    // key and keeps the existing device id.
    write_file(state_file(), R"({"deviceId":"d","pendingOperations":[],"autoDeleteOrphanedBoards":false})");
    EXPECT_EQ(ok("clear_pending_operations"), "null");
    EXPECT_NE(read_file(state_file()).find("boardOrderAdopted"), std::string::npos);
    EXPECT_EQ(state().find("deviceId")->as_string(), "d");
}

TEST_F(SyncStateCommands, RefusalTable) {
    struct Case {
        const char* command;
        std::string args;
        std::string error;
    };
    const std::string q = "queue_sync_operation";
    // The table covers two stages. A missing key or a wrong JSON type is refused while the
    // arguments are read, with the command named in the text. Values of the right type are then
    // refused by the command itself, such as a board id of 101 characters where 100 are allowed.
    const std::vector<Case> cases = {
        {"queue_sync_operation", R"({"operationType":"Create","targetType":"board","targetId":"b"})",
         "Invalid operation type: Create"},
        {"queue_sync_operation", R"({"operationType":"create","targetType":"boards","targetId":"b"})",
         "Invalid target type: boards"},
        // The type checks come before the id checks.
        {"queue_sync_operation", R"({"operationType":"Create","targetType":"board","targetId":""})",
         "Invalid operation type: Create"},
        {"queue_sync_operation", R"({"operationType":"create","targetType":"board","targetId":""})",
         "target ID cannot be empty"},
        {"queue_sync_operation",
         R"({"operationType":"create","targetType":"board","targetId":"b","boardId":")" +
             std::string(101, 'a') + R"("})",
         "board ID exceeds maximum length of 100 characters"},
        {"queue_sync_operation",
         R"({"operationType":"create","targetType":"board","targetId":"b","boardId":"../x"})",
         "Invalid board ID format"},
        {"queue_sync_operation", R"({"operationType":"create","targetType":"board"})",
         "invalid args `targetId` for command `queue_sync_operation`: command queue_sync_operation missing "
         "required "
         "key targetId"},
        {"queue_sync_operation",
         R"({"operationType":"create","targetType":"board","targetId":"b","boardId":5})",
         "invalid args `boardId` for command `queue_sync_operation`: invalid type: integer `5`, expected a "
         "string"},
        {"set_auto_delete_orphaned_boards", R"({"enabled":"yes"})",
         "invalid args `enabled` for command `set_auto_delete_orphaned_boards`: invalid type: string "
         "\"yes\", "
         "expected a boolean"},
    };
    // Makes sure the file exists, so that there is content to compare after the refusals.
    ok("get_sync_state");
    const std::string before = read_file(state_file());
    for (const auto& c : cases)
        EXPECT_EQ(err(c.command, c.args), c.error) << c.command << " " << c.args;
    // A refused command must not add an entry or rewrite the file.
    EXPECT_EQ(read_file(state_file()), before);

    // A file that does not parse: every command fails with the parse text and leaves it whole.
    write_file(state_file(), "{not json");
    // Searching backwards from position 0 can only match at the start, so a result of 0 means the
    // text begins with this prefix. The parser's own wording after it is left open.
    for (const char* name : {"get_sync_state", "get_auto_delete_orphaned_boards", "clear_pending_operations"})
        EXPECT_EQ(err(name, "{}").rfind("Failed to parse sync-state.json: ", 0), 0u) << name;
    EXPECT_EQ(err("set_auto_delete_orphaned_boards", R"({"enabled":true})")
                  .rfind("Failed to parse sync-state.json: ", 0),
              0u);
    // These arguments are valid, so the only thing left to fail is reading the file.
    EXPECT_EQ(err(q, R"({"operationType":"create","targetType":"board","targetId":"b"})")
                  .rfind("Failed to parse sync-state.json: ", 0),
              0u);
    // Writing a fresh state over a damaged file would lose its device id and pending operations,
    // so the bytes must be as they were.
    EXPECT_EQ(read_file(state_file()), "{not json");
}

TEST_F(SyncStateCommands, ConcurrentQueueingLosesNoEntry) {
    // Creates the file before the threads start, so they compete only over adding entries.
    ok("get_sync_state");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 50; ++i) {
                // Thread and round together make each id unique, for example t3-17, so a lost
                // entry can be noticed.
                const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
                auto r = tobrel::testing::call_command(
                    *d, "queue_sync_operation",
                    R"({"operationType":"create","targetType":"element","targetId":")" + id +
                        R"(","boardId":"b"})");
                EXPECT_TRUE(r.ok) << r.body;
            }
        });
    for (auto& th : threads)
        th.join();
    std::set<std::string> ids;
    // Kept in a variable because the loop below walks an array inside it; a temporary could be
    // destroyed before the loop starts.
    const json::Value saved = state();
    for (const auto& op : saved.find("pendingOperations")->as_array())
        ids.insert(op.find("targetId")->as_string());
    // 8 threads times 50 calls. If two calls read the same old list and both wrote it back, one
    // entry would be missing here.
    EXPECT_EQ(ids.size(), 400u);
    // The set hides repeats, so the length of the list is checked too: 400 in both means that no
    // entry was stored twice.
    EXPECT_EQ(state().find("pendingOperations")->as_array().size(), 400u);
}

} // namespace
