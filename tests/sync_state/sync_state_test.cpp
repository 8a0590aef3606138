/*
 * Checks how sync state passes between its file, the SyncState struct and JSON text. The
 * file-based tests load, save and update one sync-state.json in a temporary folder, then look at
 * the bytes on disk as well as the returned result. The text-based tests call the parser and the
 * serializer directly, using tables that pair an input with its exact output or error. Together
 * they pin down a fixed field order, the optional fields that are left out, the position given in
 * parse errors, and the rule that a file which cannot be read is left as it was.
 */
#include "sync_state/sync_state.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace tobrel::sync_state;
using tobrel::testing::read_file;
using tobrel::testing::write_file;

namespace {

// GoogleTest builds a new fixture object for each test, so state written by one test cannot reach
// another.
class SyncStateTest : public ::testing::Test {
protected:
    // Gives only the path. Nothing exists there until a test writes the file or a call under test
    // creates it.
    fs::path file() const { return tmp / "sync-state.json"; }
    tobrel::testing::TempDir tmp;
};

// Loading is not read-only: when the file is missing, the call makes a new state, saves it and
// returns it. The second load must find that saved file.
TEST_F(SyncStateTest, MissingFileIsCreatedOnceWithADeviceId) {
    auto first = load_sync_state(file());
    ASSERT_TRUE(first.ok()) << first.error();
    // A UUID in text form has 32 hex digits and 4 hyphens, 36 characters in all.
    EXPECT_EQ(first->deviceId.size(), 36u);
    // Index 14 is the version digit: 8 digits, a hyphen, 4 digits and a hyphen come before it (8 +
    // 1 + 4 + 1 = 14). A '4' marks a random UUID.
    EXPECT_EQ(first->deviceId[14], '4');
    // The new file is indented by two spaces and has no newline at its end. The empty
    // pendingOperations list is written, while unset optional values have no line at all.
    EXPECT_EQ(read_file(file()),
              "{\n  \"deviceId\": \"" + first->deviceId +
                  "\",\n  \"pendingOperations\": [],\n  \"autoDeleteOrphanedBoards\": false,\n"
                  "  \"boardOrderAdopted\": false\n}");
    // If the first load had not saved its id, this one would make another and the two would
    // differ.
    EXPECT_EQ(load_sync_state(file())->deviceId, first->deviceId);
}

// Covers which texts are accepted and how each error begins. Unknown fields are skipped with their
// nested values, and null passes for lastPullWatermark but not for a boolean.
TEST_F(SyncStateTest, ReaderTable) {
    struct Case {
        std::string text;
        // Only the start of the message is compared, so a row need not give the line and column.
        std::string error_start; // empty: loads
    };
    // The counts must fit 32 unsigned bits: 4294967296 is one more than the largest such value,
    // 4294967295, and -1 is below zero. Empty and blank texts are errors too, not an empty state.
    const std::vector<Case> cases = {
        {R"({"deviceId":"d"})", ""},
        {R"({"deviceId":"d","extra":{"x":[1,2]},"lastPullWatermark":null})", ""},
        {R"({"lastSyncAt":"x"})", "missing field `deviceId`"},
        {R"({"deviceId":"d","deviceId":"e"})", "duplicate field `deviceId`"},
        {R"({"deviceId":"d","autoDeleteOrphanedBoards":null})", "invalid type: null, expected a boolean"},
        {R"({"deviceId":"d","boardMetadataFailureCounts":{"b":4294967296}})",
         "invalid value: integer `4294967296`"},
        {R"({"deviceId":"d","boardMetadataFailureCounts":{"b":-1}})", "invalid value: integer `-1`"},
        {R"({"deviceId":"d","pendingOperations":[{"operationType":"delete"}]})",
         "missing field `targetType`"},
        {R"({"deviceId":"d"} x)", "trailing characters"},
        {"", "EOF while parsing a value"},
        {"  \n ", "EOF while parsing a value"},
    };
    for (const auto& c : cases) {
        auto r = parse_sync_state(c.text);
        if (c.error_start.empty()) {
            EXPECT_TRUE(r.ok()) << c.text << ": " << r.error();
        } else {
            // This must stop the test, because the next two checks read r.error(), which is there
            // only when parsing failed.
            ASSERT_FALSE(r.ok()) << c.text;
            // rfind with position 0 can match only at the very start, so a result of 0 means the
            // message begins with error_start.
            EXPECT_EQ(r.error().rfind(c.error_start, 0), 0u) << r.error();
            // Each error must also say where in the text it arose, whatever its kind.
            EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
        }
    }
}

// Only a missing file may be replaced by a new state. Writing over a damaged one would lose its
// device id and its pending operations.
TEST_F(SyncStateTest, RefusedFileIsNeverReplaced) {
    // The empty text matters here: a file of zero bytes exists, so it must not be treated as
    // missing.
    for (std::string bad : {"", "{\"deviceId\":\"d\",\"autoDeleteOrphanedBoards\":null}"}) {
        write_file(file(), bad);
        auto r = load_sync_state(file());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().rfind("Failed to parse sync-state.json: ", 0), 0u) << r.error();
        // Comparing the bytes after the failed load shows that the error path wrote nothing.
        EXPECT_EQ(read_file(file()), bad);
    }
    // The byte 0xFF cannot occur in UTF-8. It is refused with the "Failed to read" message, not
    // the "Failed to parse" one, although the JSON around it is well formed.
    write_file(file(), "{\"deviceId\":\"\xff\"}");
    EXPECT_EQ(load_sync_state(file()).error().rfind("Failed to read sync-state.json: ", 0), 0u);
    // A status failure other than "missing" is an error, not a reason to start over.
    fs::create_symlink(tmp / "loop", tmp / "loop");
    // The link points to itself, so following it ends in an error other than "not found".
    auto loop = load_sync_state(tmp / "loop");
    ASSERT_FALSE(loop.ok());
    EXPECT_EQ(loop.error().rfind("Failed to read sync-state.json: ", 0), 0u);
}

// Sends a state through load, change and save, so the output shows what the writer itself decides:
// the order of fields and map keys, and what is dropped.
TEST_F(SyncStateTest, WriterOrderAndOmissions) {
    write_file(
        file(),
        R"({"deviceId":"d","unknown":1,"boardMetadataFailureCounts":{"b":2,"a":1},"cloudDetachedBoardIds":[],
        "pendingOperations":[{"operationType":"delete","targetType":"board","targetId":"c1","queuedAt":"t","boardId":null}]})");
    auto st = load_sync_state(file());
    ASSERT_TRUE(st.ok()) << st.error();
    // Set in reverse alphabetical order on purpose: if the writer sorted lists as it does map
    // keys, "y" would come first.
    st->quarantinedBoardIds = {"z", "y"};
    ASSERT_TRUE(save_sync_state(file(), *st));
    // Compared with the input: the unknown field is gone, the map keys are sorted from b, a to a,
    // b, and the null boardId and the empty cloudDetachedBoardIds are left out.
    EXPECT_EQ(read_file(file()), R"({
  "deviceId": "d",
  "pendingOperations": [
    {
      "operationType": "delete",
      "targetType": "board",
      "targetId": "c1",
      "queuedAt": "t"
    }
  ],
  "autoDeleteOrphanedBoards": false,
  "boardMetadataFailureCounts": {
    "a": 1,
    "b": 2
  },
  "quarantinedBoardIds": [
    "z",
    "y"
  ],
  "boardOrderAdopted": false
})");
}

// A candidate watermark is the given time less 30 seconds, so 12:34:56 becomes 12:34:26. The rest
// of the test shows when such a candidate is stored.
TEST_F(SyncStateTest, Watermark) {
    // Digits past the microseconds are cut, not rounded: .123456789 gives .123456, where rounding
    // would give .123457. The Z is written as +00:00.
    EXPECT_EQ(watermark_candidate("2024-05-01T12:34:56.123456789Z"), "2024-05-01T12:34:26.123456+00:00");
    // The offset is kept and not converted to UTC. Taking 30 seconds from 00:00:10 crosses
    // midnight into the day before, and a missing fraction is written as six zeros.
    EXPECT_EQ(watermark_candidate("2024-05-01T00:00:10+02:00"), "2024-04-30T23:59:40.000000+02:00");
    // Going back from 1 March lands on 29 February because 2024 is a leap year, and -00:00 comes
    // out as +00:00.
    EXPECT_EQ(watermark_candidate("2024-03-01T00:00:00-00:00"), "2024-02-29T23:59:30.000000+00:00");
    // Text that is not a time is returned unchanged instead of failing.
    EXPECT_EQ(watermark_candidate("yesterday"), "yesterday");
    // The largest value stands in the middle, so taking the first or the last entry would fail.
    EXPECT_EQ(latest_updated_at({"2024-01-02", "2024-01-10", "2024-01-09"}), "2024-01-10");
    EXPECT_EQ(latest_updated_at({}), std::nullopt);

    const std::string latest = "2024-05-01T12:34:56.123456+00:00";
    // With true as the last argument the call succeeds but returns no value, and the next load
    // shows that no watermark was stored.
    auto none = advance_pull_watermark(file(), latest, true);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, std::nullopt);
    EXPECT_EQ(load_sync_state(file())->lastPullWatermark, std::nullopt);
    // The same time with false is accepted, and the call returns the new watermark, which is the
    // candidate and not the time passed in.
    EXPECT_EQ(advance_pull_watermark(file(), latest, false).value(), "2024-05-01T12:34:26.123456+00:00");
    // The candidate here is 11:59:30, earlier than the stored 12:34:26, so the watermark does not
    // move back and no value is returned.
    EXPECT_EQ(advance_pull_watermark(file(), "2024-05-01T12:00:00+00:00", false).value(), std::nullopt);
    // "zzz" is not a time, so it is its own candidate. It is accepted over the stored value, as a
    // comparison of text would have it, since "z" sorts after "2".
    EXPECT_EQ(advance_pull_watermark(file(), "zzz", false).value(), "zzz");
}

// Marking must work with no file present and again once the flag is set, so a caller may repeat it
// without checking first.
TEST_F(SyncStateTest, BoardOrderAdoption) {
    EXPECT_EQ(sync_state_path(tmp.path()), file());
    ASSERT_TRUE(mark_board_order_adopted(file()));
    ASSERT_TRUE(mark_board_order_adopted(file()));
    EXPECT_TRUE(load_sync_state(file())->boardOrderAdopted);
}

} // namespace

// The file's exact bytes, pretty and compact, for a few states; each reads back as the same state.
TEST(SyncStateText, WrittenBytesTable) {
    // Only the id is set, so this state shows the defaults: both flags false, and the pending list
    // written though empty.
    SyncState bare;
    bare.deviceId = "d";
    SyncState full;
    full.userId = "u";
    full.deviceId = "d";
    full.lastSyncAt = "2024-01-01T00:00:00+00:00";
    // The values stand in the order operationType, targetType, targetId, queuedAt, boardId. The
    // first operation has no boardId and so no such key in its text; the second has one.
    full.pendingOperations = {{"delete", "board", "c1", "t1", std::nullopt},
                              {"update", "element", "e1", "t2", "b1"}};
    full.autoDeleteOrphanedBoards = true;
    full.lastPullWatermark = "w";
    full.cloudDetachedBoardIds = {"x"};
    // Given out of order, and b holds the largest 32-bit count. The text must list a before b and
    // show 4294967295 unchanged. The 0 for a is written too.
    full.boardMetadataFailureCounts = {{"b", 4294967295u}, {"a", 0}};
    // The key is the letter q and a quote mark, so the writer has to escape keys as well as
    // values: it becomes q\" in the text.
    full.boardMetadataUnparseableCounts = {{R"(q")", 1}};
    full.pendingBoardMetadataRefresh = {{"r", 2}};
    full.quarantinedBoardIds = {"z", "y"};
    full.boardOrderAdopted = true;
    SyncState emptied = full; // present but empty lists and maps are left out, the others written
    emptied.pendingOperations.clear();
    emptied.cloudDetachedBoardIds.clear();
    emptied.boardMetadataFailureCounts.clear();
    emptied.boardMetadataUnparseableCounts.clear();
    emptied.pendingBoardMetadataRefresh.clear();
    emptied.quarantinedBoardIds.clear();
    struct Case {
        // Points at the states above, so rows can share one. Those locals must outlive the table.
        const SyncState* state;
        bool pretty;
        std::string text;
    };
    const std::vector<Case> cases = {
        {&bare, false,
         R"({"deviceId":"d","pendingOperations":[],"autoDeleteOrphanedBoards":false,"boardOrderAdopted":false})"},
        {&bare, true,
         R"({
  "deviceId": "d",
  "pendingOperations": [],
  "autoDeleteOrphanedBoards": false,
  "boardOrderAdopted": false
})"},
        {&full, false,
         R"({"userId":"u","deviceId":"d","lastSyncAt":"2024-01-01T00:00:00+00:00","pendingOperations":[{"operationType":"delete","targetType":"board","targetId":"c1","queuedAt":"t1"},{"operationType":"update","targetType":"element","targetId":"e1","queuedAt":"t2","boardId":"b1"}],"autoDeleteOrphanedBoards":true,"lastPullWatermark":"w","cloudDetachedBoardIds":["x"],"boardMetadataFailureCounts":{"a":0,"b":4294967295},"boardMetadataUnparseableCounts":{"q\"":1},"pendingBoardMetadataRefresh":{"r":2},"quarantinedBoardIds":["z","y"],"boardOrderAdopted":true})"},
        {&full, true,
         R"({
  "userId": "u",
  "deviceId": "d",
  "lastSyncAt": "2024-01-01T00:00:00+00:00",
  "pendingOperations": [
    {
      "operationType": "delete",
      "targetType": "board",
      "targetId": "c1",
      "queuedAt": "t1"
    },
    {
      "operationType": "update",
      "targetType": "element",
      "targetId": "e1",
      "queuedAt": "t2",
      "boardId": "b1"
    }
  ],
  "autoDeleteOrphanedBoards": true,
  "lastPullWatermark": "w",
  "cloudDetachedBoardIds": [
    "x"
  ],
  "boardMetadataFailureCounts": {
    "a": 0,
    "b": 4294967295
  },
  "boardMetadataUnparseableCounts": {
    "q\"": 1
  },
  "pendingBoardMetadataRefresh": {
    "r": 2
  },
  "quarantinedBoardIds": [
    "z",
    "y"
  ],
  "boardOrderAdopted": true
})"},
        {&emptied, false,
         R"({"userId":"u","deviceId":"d","lastSyncAt":"2024-01-01T00:00:00+00:00","pendingOperations":[],"autoDeleteOrphanedBoards":true,"lastPullWatermark":"w","boardOrderAdopted":true})"},
    };
    for (const auto& c : cases) {
        auto text = serialize_sync_state(*c.state, c.pretty);
        ASSERT_TRUE(text.ok()) << text.error();
        EXPECT_EQ(*text, c.text);
        auto back = parse_sync_state(*text);
        ASSERT_TRUE(back.ok()) << back.error();
        // Fields left out of the text must read back equal to what they were. For emptied, this
        // means a missing list or map reads as an empty one.
        EXPECT_EQ(*back, *c.state);
    }
}

// What a text reads as: the state's compact bytes, or the reader's whole failure text.
TEST(SyncStateText, ReadingTable) {
    // Columns count from 1 and point at the last character read: in {"deviceId":5} the 5 is
    // character 13. An array in place of the state is refused at column 0. A repeated known field
    // is an error, but repeated map keys keep the last value (b becomes 2), and repeated unknown
    // fields are ignored.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"deviceId":"d","x":1,"x":[2],"deviceId2":null})",
         R"({"deviceId":"d","pendingOperations":[],"autoDeleteOrphanedBoards":false,"boardOrderAdopted":false})"},
        {R"({"deviceId":"d","pendingBoardMetadataRefresh":{"b":1,"a":3,"b":2}})",
         R"({"deviceId":"d","pendingOperations":[],"autoDeleteOrphanedBoards":false,"pendingBoardMetadataRefresh":{"a":3,"b":2},"boardOrderAdopted":false})"},
        {R"({"deviceId":"d","userId":null,"lastSyncAt":null,"pendingOperations":[{"operationType":"a","targetType":"b","targetId":"c","queuedAt":"t","boardId":null,"x":1}]})",
         R"({"deviceId":"d","pendingOperations":[{"operationType":"a","targetType":"b","targetId":"c","queuedAt":"t"}],"autoDeleteOrphanedBoards":false,"boardOrderAdopted":false})"},
        {R"({"deviceId":"d","cloudDetachedBoardIds":[],"boardMetadataFailureCounts":{}})",
         R"({"deviceId":"d","pendingOperations":[],"autoDeleteOrphanedBoards":false,"boardOrderAdopted":false})"},
        {"[]", "invalid type: sequence, expected struct SyncState at line 1 column 0"},
        {R"(["d"])", "invalid type: sequence, expected struct SyncState at line 1 column 0"},
        {"{}", "missing field `deviceId` at line 1 column 2"},
        {R"({"deviceId":5})", "invalid type: integer `5`, expected a string at line 1 column 13"},
        {R"({"deviceId":null})", "invalid type: null, expected a string at line 1 column 16"},
        {R"({"deviceId":"d","userId":5})",
         "invalid type: integer `5`, expected a string at line 1 column 26"},
        {R"({"deviceId":"d","boardOrderAdopted":"true"})",
         R"(invalid type: string "true", expected a boolean at line 1 column 42)"},
        {R"({"deviceId":"d","pendingOperations":null})",
         "invalid type: null, expected a sequence at line 1 column 40"},
        {R"({"deviceId":"d","pendingOperations":[["delete","board","c","t"]]})",
         "invalid type: sequence, expected struct PendingOperation at line 1 column 37"},
        {R"({"deviceId":"d","pendingOperations":[{"operationType":"a","operationType":"b"}]})",
         "duplicate field `operationType` at line 1 column 73"},
        {R"({"deviceId":"d","pendingOperations":[{"operationType":"a","targetType":"b","targetId":"c","queuedAt":"t","boardId":7}]})",
         "invalid type: integer `7`, expected a string at line 1 column 116"},
        {R"({"deviceId":"d","pendingOperations":[{"operationType":"a","targetType":"b","targetId":"c"}]})",
         "missing field `queuedAt` at line 1 column 90"},
        {R"({"deviceId":"d","cloudDetachedBoardIds":null})",
         "invalid type: null, expected a sequence at line 1 column 44"},
        {R"({"deviceId":"d","quarantinedBoardIds":["a",1]})",
         "invalid type: integer `1`, expected a string at line 1 column 44"},
        {R"({"deviceId":"d","boardMetadataFailureCounts":[]})",
         "invalid type: sequence, expected a map at line 1 column 45"},
        {R"({"deviceId":"d","boardMetadataFailureCounts":null})",
         "invalid type: null, expected a map at line 1 column 49"},
        {R"({"deviceId":"d","boardMetadataUnparseableCounts":{"b":1.0}})",
         "invalid type: floating point `1.0`, expected u32 at line 1 column 57"},
        {R"({"deviceId":"d","pendingBoardMetadataRefresh":{"b":-1}})",
         "invalid value: integer `-1`, expected u32 at line 1 column 53"},
        {R"({"deviceId":"d","pendingBoardMetadataRefresh":{"b":18446744073709551615}})",
         "invalid value: integer `18446744073709551615`, expected u32 at line 1 column 71"},
        {R"({"deviceId":"d","pendingBoardMetadataRefresh":{"b":"1"}})",
         R"(invalid type: string "1", expected u32 at line 1 column 54)"},
        {R"({"deviceId":"d","pendingBoardMetadataRefresh":{"b" 1}})", "expected `:` at line 1 column 52"},
        {R"({"deviceId":"d","autoDeleteOrphanedBoards":true,"autoDeleteOrphanedBoards":false})",
         "duplicate field `autoDeleteOrphanedBoards` at line 1 column 74"},
        {R"({"deviceId":"d"}
 x)",
         "trailing characters at line 2 column 2"},
    };
    for (const auto& [text, expected] : cases) {
        auto r = parse_sync_state(text);
        // Turns either outcome into one string, so a row that should fail but loads shows the
        // state it produced, and the other way round.
        EXPECT_EQ(r ? serialize_sync_state(*r, false).value() : r.error(), expected) << text;
    }
}
