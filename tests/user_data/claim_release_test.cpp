// Claiming signed-out data, deleting it, and releasing an account's boards at sign-out.
#include "fixture.h"
#include "user_data/user_data.h"

namespace fs = std::filesystem;
using tobrel::testing::parsed;
using tobrel::testing::present;
using tobrel::testing::put;
using tobrel::testing::read_file;
namespace ud = tobrel::user_data;

namespace {

// Builds one pending operation on a board as JSON. The arguments go in unescaped, so they must
// hold no quotes or backslashes. The target may be a board's own id or its cloud id.
std::string op(const std::string& type, const std::string& target, const std::string& queued) {
    return R"({"operationType":")" + type + R"(","targetType":"board","targetId":")" + target +
           R"(","queuedAt":")" + queued + "\"}";
}

// Builds a whole offline queue file with one waiting update for the given board. This queue names
// the board in boardId, unlike the sync state, which uses targetId.
std::string queue_with(const std::string& board) {
    return R"({"version":"1.0.0","operations":[{"id":"q1","operationType":"update_board","boardId":")" +
           board +
           R"(","elementId":null,"data":{},"createdAt":"2026-01-01T00:00:00Z","retryCount":0,"status":"pending"}],)"
           R"("lastModified":"2026-01-01T00:00:00Z"})";
}

struct Claim : tobrel::testing::AreasTest {};

// One claim that meets most cases at once: operations to merge, boards with and without an owner,
// an image, and quarantined files with and without a namesake in the account.
TEST_F(Claim, CarriesOperationsBoardsAndQuarantine) {
    // Four operations are queued here. The update of S is also in the account's state below under
    // another time, so it counts as the same operation and only three are carried over.
    put(local() / "sync-state.json", R"({"deviceId":"local-device","pendingOperations":[)" +
                                         op("update", "A", "1") + "," + op("delete", "B", "2") + "," +
                                         op("update", "S", "other-time") + "," + op("create", "C", "3") +
                                         "]}");
    put(user("U") / "sync-state.json",
        R"({"deviceId":"user-device","lastPullWatermark":"w","pendingOperations":[)" +
            op("update", "S", "t") + "]}");
    // A has no owner and B already names U. Both are claimed, even though B has no board file,
    // which makes boards_count 2.
    put(local() / "boards.json", R"({"boards":[{"id":"A"},{"id":"B","userId":"U"}]})");
    put(local() / "boards" / "board-A.json", board_file("A", {"a.png"}));
    put(local() / "images" / "a.png", "a");
    // clash.png exists on both sides with different contents, while fresh.png is only on the local
    // side.
    put(local() / "quarantine" / "clash.png", "local quarantined");
    put(local() / "quarantine" / "fresh.png", "fresh");
    put(user("U") / "quarantine" / "clash.png", "account's quarantined");

    // The raw reply is kept next to the parsed one, because the key order is read from the text.
    const std::string reply = ok("claim_local_boards", R"({"userId":"U"})");
    auto v = parsed(reply);
    std::vector<std::string> keys;
    // The reply's keys in their written order.
    for (std::size_t at = 0; (at = reply.find("\"", at)) != std::string::npos;) {
        // A quoted string is a key when a colon follows its closing quote. In "destination":"U"
        // the first is taken and "U" is passed over. This works as long as no string in the reply
        // holds an escaped quote.
        const auto end = reply.find("\"", at + 1);
        if (reply[end + 1] == ':')
            keys.push_back(reply.substr(at + 1, end - at - 1));
        // Steps past the closing quote, which would otherwise be taken for the next opening one.
        at = end + 1;
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"migrated", "boards_count", "images_count", "destination",
                                        "timestamp", "boards_skipped_conflicts", "files_skipped_conflicts"}));
    EXPECT_TRUE(v.find("migrated")->as_bool());
    EXPECT_EQ(v.find("boards_count")->as_int(), 2);
    EXPECT_EQ(v.find("images_count")->as_int(), 1);
    EXPECT_EQ(v.find("destination")->as_string(), "U");
    EXPECT_EQ(v.find("boards_skipped_conflicts")->as_int(), 0);
    // The one skipped file is clash.png; fresh.png had no namesake and moved.
    EXPECT_EQ(v.find("files_skipped_conflicts")->as_int(), 1);

    auto state = parsed(read_file(user("U") / "sync-state.json"));
    std::vector<std::string> targets;
    for (const auto& o : state.find("pendingOperations")->as_array())
        targets.push_back(o.find("targetId")->as_string());
    // The account's own operation stays first, and the carried ones follow in the order they were
    // queued. A second S would show that the time was wrongly part of the comparison.
    EXPECT_EQ(targets, (std::vector<std::string>{"S", "A", "B", "C"}));
    // The merge takes only operations: the device id and the watermark remain the account's own.
    EXPECT_EQ(state.find("deviceId")->as_string(), "user-device");
    EXPECT_EQ(state.find("lastPullWatermark")->as_string(), "w");
    // The local state must go once it is carried over, or a later claim could carry it again.
    EXPECT_FALSE(present(local() / "sync-state.json"));
    EXPECT_TRUE(
        logs->has("Carried 3 pending operation(s) queued while signed out into the user's sync state"));
    EXPECT_EQ(listed(user("U")), (std::vector<std::string>{"A", "B"}));
    // The local list remains as a file with no boards; it is not deleted.
    EXPECT_EQ(read_file(local() / "boards.json"), "{\n  \"boards\": []\n}");
    EXPECT_EQ(read_file(user("U") / "quarantine" / "fresh.png"), "fresh");
    EXPECT_EQ(read_file(user("U") / "quarantine" / "clash.png"), "account's quarantined");
    // On a clash neither copy is lost: the account keeps its file and the local one stays where it
    // was.
    EXPECT_EQ(read_file(local() / "quarantine" / "clash.png"), "local quarantined");
    EXPECT_TRUE(logs->has("Migration conflicts: 0 boards skipped, 1 files skipped (cloud versions kept)"));

    // A repeated claim is harmless. The clash.png still lying in the local quarantine does not
    // make it count as a migration.
    auto second = parsed(ok("claim_local_boards", R"({"userId":"U"})"));
    EXPECT_FALSE(second.find("migrated")->as_bool());
    EXPECT_EQ(second.find("boards_count")->as_int(), 0);
}

TEST_F(Claim, SyncStateOfAnotherAccountStaysAndAMissingOneMovesWhole) {
    // This state names V as its owner, so a claim by U must leave it alone and report nothing
    // migrated.
    put(local() / "sync-state.json", R"({"userId":"V","pendingOperations":[]})");
    EXPECT_FALSE(parsed(ok("claim_local_boards", R"({"userId":"U"})")).find("migrated")->as_bool());
    EXPECT_TRUE(present(local() / "sync-state.json"));
    // No owner is named and U has no state yet, so the file moves as it is. The operation {"x":1}
    // lacks the usual fields, yet arrives byte for byte.
    put(local() / "sync-state.json", R"({"deviceId":"d","pendingOperations":[{"x":1}]})");
    ok("claim_local_boards", R"({"userId":"U"})");
    EXPECT_EQ(read_file(user("U") / "sync-state.json"), R"({"deviceId":"d","pendingOperations":[{"x":1}]})");
    EXPECT_FALSE(present(local() / "sync-state.json"));
    EXPECT_EQ(err("claim_local_boards", R"({"userId":"a b"})"), "User ID contains invalid characters");
}

TEST_F(Claim, DeleteLocalData) {
    // One board with an owner is enough to refuse the whole deletion, including A, which has none.
    put(local() / "boards.json", R"({"boards":[{"id":"A","cloudId":"cA"},{"id":"B","userId":"X"}]})");
    put(local() / "boards" / "board-A.json", board_file("A", {}));
    EXPECT_EQ(err("delete_local_data"),
              "Local boards belong to a signed-in account and were not deleted. Sign in to "
              "that account to manage them.");
    // The owner check comes before any removal, so a refusal leaves the list and the board files
    // in place.
    EXPECT_TRUE(present(local() / "boards.json"));
    EXPECT_TRUE(present(local() / "boards" / "board-A.json"));

    // A null userId counts as no owner, and the entry 7, which is not an object, does not stop the
    // deletion.
    put(local() / "boards.json", R"({"boards":[{"id":"A","cloudId":"cA","userId":null},7]})");
    put(local() / "images" / "a.png", "a");
    put(local() / "quarantine" / "q.png", "q");
    // The first operation refers to board A by its cloud id cA, so it must go with the board. The
    // one for "keep" belongs to no deleted board and must stay.
    put(local() / "sync-state.json", R"({"deviceId":"d","pendingOperations":[)" + op("update", "cA", "1") +
                                         "," + op("update", "keep", "2") + "]}");
    // The queue refers to the same board by its local id A, so both ids have to be matched.
    put(local() / "offline_queue.json", queue_with("A"));
    EXPECT_EQ(ok("delete_local_data"), "null");
    for (const char* gone : {"boards.json", "boards", "images", "quarantine"})
        EXPECT_FALSE(present(local() / gone)) << gone;
    auto state = parsed(read_file(local() / "sync-state.json"));
    // Stops the test if the count is wrong, since the next line reads element 0.
    ASSERT_EQ(state.find("pendingOperations")->as_array().size(), 1u);
    EXPECT_EQ(state.find("pendingOperations")->as_array()[0].find("targetId")->as_string(), "keep");
    EXPECT_TRUE(parsed(read_file(local() / "offline_queue.json")).find("operations")->as_array().empty());
    EXPECT_TRUE(logs->has("Deleted all local boards"));
    // With nothing left to delete the command still succeeds.
    EXPECT_EQ(ok("delete_local_data"), "null");
    put(local() / "boards.json", "[1,2]"); // not an object: deleted without the check
    EXPECT_EQ(ok("delete_local_data"), "null");
    // When the list cannot be parsed its owners are unknown, so the command fails and keeps the
    // file.
    put(local() / "boards.json", "{broken");
    EXPECT_EQ(err("delete_local_data").rfind("Failed to parse boards.json: ", 0), 0u);
    EXPECT_TRUE(present(local() / "boards.json"));
}

struct Release : tobrel::testing::AreasTest {};

TEST_F(Release, OwnBoardsGoToLocalOthersArePurgedUnlessUnsent) {
    // The release call takes no user id; it works on the user set here.
    ASSERT_TRUE(tobrel::storage::set_current_user("U"));
    // A is U's own board; B and C belong to V. B has no name, which shows up in the event below.
    put(user("U") / "boards.json",
        R"({"boards":[{"id":"A","name":"Mine","userId":"U"},)"
        R"({"id":"B","userId":"V","cloudId":"cB"},{"id":"C","name":"Team","userId":"V"}]})");
    put(user("U") / "boards" / "board-A.json", board_file("A", {"a.png"}));
    put(user("U") / "boards" / "board-B.json", board_file("B", {"b.png"}));
    put(user("U") / "boards" / "board-C.json", board_file("C", {"c.png"}));
    for (const char* n : {"a.png", "b.png", "c.png"})
        put(user("U") / "images" / n, n);
    // C has an operation waiting in the queue; B has a pending operation under its cloud id, which
    // counts as unsent too. Only after the queue is sent would B be purged.
    put(user("U") / "offline_queue.json", queue_with("C"));
    // Only C has unsent work here, through the queue. No sync state is written in this test, so
    // nothing holds B back and it is purged.
    tobrel::user_data::release_boards_on_sign_out(events);

    EXPECT_EQ(listed(local()), (std::vector<std::string>{"A"}));
    EXPECT_EQ(read_file(local() / "boards" / "board-A.json"), board_file("A", {"a.png"}));
    EXPECT_EQ(read_file(local() / "images" / "a.png"), "a.png");
    // A has moved to local and B is purged, so only C is left in the account's folder.
    EXPECT_EQ(listed(user("U")), (std::vector<std::string>{"C"}));
    EXPECT_FALSE(present(user("U") / "boards" / "board-B.json"));
    // b.png is used only by the purged board B, so it goes with it; c.png is still needed by C.
    EXPECT_FALSE(present(user("U") / "images" / "b.png"));
    EXPECT_TRUE(present(user("U") / "boards" / "board-C.json"));
    EXPECT_TRUE(present(user("U") / "images" / "c.png"));
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].first, "team-boards-purged");
    // A board with no name is reported as "Untitled".
    EXPECT_EQ(events.events[0].second, R"({"count":1,"boardNames":["Untitled"]})");
    EXPECT_TRUE(logs->has("Kept board C of another account: it has changes that were not sent yet"));
    // The release step counts both B and C as left behind, as the purge of B is counted in the
    // next message.
    EXPECT_TRUE(
        logs->has("Sign-out released 1 board(s) to local/ (2 left behind, 1 images moved, 0 copied, 0 board "
                  "conflicts, 0 file conflicts)"));
    EXPECT_TRUE(
        logs->has("Sign-out purged 1 board(s) owned by another account (1 images deleted, 0 skipped for an "
                  "unsafe id, 0 queued ops and 0 pending ops dropped)"));
}

TEST_F(Release, PendingOperationKeepsTheBoardAndNobodySignedInDoesNothing) {
    // No user has been set yet, so the call must return without even creating the local folder.
    tobrel::user_data::release_boards_on_sign_out(events);
    EXPECT_FALSE(present(local()));
    EXPECT_TRUE(events.events.empty());

    ASSERT_TRUE(tobrel::storage::set_current_user("U"));
    put(user("U") / "boards.json", R"({"boards":[{"id":"B","userId":"V","cloudId":"cB","name":""}]})");
    put(user("U") / "boards" / "board-B.json", board_file("B", {}));
    // The operation names B by its cloud id cB. That alone must keep the board, its file and the
    // event list untouched.
    put(user("U") / "sync-state.json", R"({"pendingOperations":[)" + op("update", "cB", "1") + "]}");
    tobrel::user_data::release_boards_on_sign_out(events);
    EXPECT_EQ(listed(user("U")), (std::vector<std::string>{"B"}));
    EXPECT_TRUE(present(user("U") / "boards" / "board-B.json"));
    EXPECT_TRUE(events.events.empty());
    // Once sent, the board goes; an empty name is listed as it is. A board of another account
    // with an unsafe id stays, and since it cannot be scanned no image is deleted.
    put(user("U") / "sync-state.json", R"({"pendingOperations":[]})");
    // The id x/y contains a path separator, so no file name may be built from it.
    put(user("U") / "boards.json", R"({"boards":[{"id":"B","userId":"V","cloudId":"cB","name":""},)"
                                   R"({"id":"x/y","userId":"V"}]})");
    put(user("U") / "boards" / "board-B.json", board_file("B", {"b.png"}));
    put(user("U") / "images" / "b.png", "b");
    // The user is not set again: this call still acts for U, so the release itself does not end
    // the user context.
    tobrel::user_data::release_boards_on_sign_out(events);
    EXPECT_EQ(listed(user("U")), (std::vector<std::string>{"x/y"}));
    EXPECT_FALSE(present(user("U") / "boards" / "board-B.json"));
    // The board x/y might use b.png, so the image stays although B, which lists it, is gone.
    EXPECT_TRUE(present(user("U") / "images" / "b.png"));
    EXPECT_TRUE(logs->has("Left a board with a missing or unsafe id in place during purge"));
    EXPECT_TRUE(logs->has("(0 images deleted, 1 skipped for an unsafe id"));
    ASSERT_EQ(events.events.size(), 1u);
    // An empty name is kept as "", unlike a missing one, which becomes "Untitled". The two earlier
    // calls added no event, so this is the first.
    EXPECT_EQ(events.events[0].second, R"({"count":1,"boardNames":[""]})");
}

} // namespace
