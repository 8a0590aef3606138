#include "sync_state/sync_state.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace tobrel::sync_state;
using tobrel::testing::read_file;
using tobrel::testing::write_file;

namespace {

class SyncStateTest : public ::testing::Test {
protected:
    fs::path file() const { return tmp / "sync-state.json"; }
    tobrel::testing::TempDir tmp;
};

TEST_F(SyncStateTest, MissingFileIsCreatedOnceWithADeviceId) {
    auto first = load_sync_state(file());
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first->deviceId.size(), 36u);
    EXPECT_EQ(first->deviceId[14], '4');
    EXPECT_EQ(read_file(file()),
              "{\n  \"deviceId\": \"" + first->deviceId +
                  "\",\n  \"pendingOperations\": [],\n  \"autoDeleteOrphanedBoards\": false,\n"
                  "  \"boardOrderAdopted\": false\n}");
    EXPECT_EQ(load_sync_state(file())->deviceId, first->deviceId);
}

TEST_F(SyncStateTest, ReaderTable) {
    struct Case {
        std::string text;
        std::string error_start; // empty: loads
    };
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
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_EQ(r.error().rfind(c.error_start, 0), 0u) << r.error();
            EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
        }
    }
}

TEST_F(SyncStateTest, RefusedFileIsNeverReplaced) {
    for (std::string bad : {"", "{\"deviceId\":\"d\",\"autoDeleteOrphanedBoards\":null}"}) {
        write_file(file(), bad);
        auto r = load_sync_state(file());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().rfind("Failed to parse sync-state.json: ", 0), 0u) << r.error();
        EXPECT_EQ(read_file(file()), bad);
    }
    write_file(file(), "{\"deviceId\":\"\xff\"}");
    EXPECT_EQ(load_sync_state(file()).error().rfind("Failed to read sync-state.json: ", 0), 0u);
    // A status failure other than "missing" is an error, not a reason to start over.
    fs::create_symlink(tmp / "loop", tmp / "loop");
    auto loop = load_sync_state(tmp / "loop");
    ASSERT_FALSE(loop.ok());
    EXPECT_EQ(loop.error().rfind("Failed to read sync-state.json: ", 0), 0u);
}

TEST_F(SyncStateTest, WriterOrderAndOmissions) {
    write_file(
        file(),
        R"({"deviceId":"d","unknown":1,"boardMetadataFailureCounts":{"b":2,"a":1},"cloudDetachedBoardIds":[],
        "pendingOperations":[{"operationType":"delete","targetType":"board","targetId":"c1","queuedAt":"t","boardId":null}]})");
    auto st = load_sync_state(file());
    ASSERT_TRUE(st.ok()) << st.error();
    st->quarantinedBoardIds = {"z", "y"};
    ASSERT_TRUE(save_sync_state(file(), *st));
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

TEST_F(SyncStateTest, Watermark) {
    EXPECT_EQ(watermark_candidate("2024-05-01T12:34:56.123456789Z"), "2024-05-01T12:34:26.123456+00:00");
    EXPECT_EQ(watermark_candidate("2024-05-01T00:00:10+02:00"), "2024-04-30T23:59:40.000000+02:00");
    EXPECT_EQ(watermark_candidate("2024-03-01T00:00:00-00:00"), "2024-02-29T23:59:30.000000+00:00");
    EXPECT_EQ(watermark_candidate("yesterday"), "yesterday");
    EXPECT_EQ(latest_updated_at({"2024-01-02", "2024-01-10", "2024-01-09"}), "2024-01-10");
    EXPECT_EQ(latest_updated_at({}), std::nullopt);

    const std::string latest = "2024-05-01T12:34:56.123456+00:00";
    auto none = advance_pull_watermark(file(), latest, true);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, std::nullopt);
    EXPECT_EQ(load_sync_state(file())->lastPullWatermark, std::nullopt);
    EXPECT_EQ(advance_pull_watermark(file(), latest, false).value(), "2024-05-01T12:34:26.123456+00:00");
    EXPECT_EQ(advance_pull_watermark(file(), "2024-05-01T12:00:00+00:00", false).value(), std::nullopt);
    EXPECT_EQ(advance_pull_watermark(file(), "zzz", false).value(), "zzz");
}

TEST_F(SyncStateTest, BoardOrderAdoption) {
    EXPECT_EQ(sync_state_path(tmp.path()), file());
    ASSERT_TRUE(mark_board_order_adopted(file()));
    ASSERT_TRUE(mark_board_order_adopted(file()));
    EXPECT_TRUE(load_sync_state(file())->boardOrderAdopted);
}

} // namespace
