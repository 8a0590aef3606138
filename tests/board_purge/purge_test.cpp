// The board purge over real data areas.
#include "board_purge/board_purge.h"
#include "storage/store.h"
#include "user_data/fixture.h"

namespace fs = std::filesystem;
using tobrel::testing::parsed;
using tobrel::testing::present;
using tobrel::testing::put;
using tobrel::testing::read_file;
namespace bp = tobrel::board_purge;

namespace {

// Builds one pending queue entry as text. Only the two ids vary, since the tests tell entries
// apart by id and the purge selects them by boardId.
std::string queue_op(const std::string& id, const std::string& board) {
    return R"({"id":")" + id + R"(","operationType":"update_board","boardId":")" + board +
           R"(","elementId":null,"data":{},"createdAt":"2026-01-01T00:00:00Z","retryCount":0,"status":"pending"})";
}

struct Purge : tobrel::testing::AreasTest {
    fs::path area() const { return local(); }
    // Board P (to purge) and survivor S, their images, a queue and a sync state.
    void fixture() {
        // P names its images in three forms: a relative path, a path that climbs out of the
        // folder, and a URL whose last part is also an image of S. The third list supplies a
        // thumbnail name.
        put(area() / "boards" / "board-P.json",
            board_file("P", {"images/abc.webp", "../x.webp", "https://cdn/y.webp"},
                       {"", "", "t_thumb.webp"}));
        put(area() / "boards" / "board-S.json", board_file("S", {"y.webp"}));
        // Each file holds its own name as content. other.png and y_thumb.webp are named by neither
        // board, so they show whether the purge touches files it has no claim on.
        for (const char* n : {"abc.webp", "x.webp", "y.webp", "t_thumb.webp", "other.png", "y_thumb.webp"})
            put(area() / "images" / n, n);
        put(area() / "offline_queue.json", R"({"version":"1.0.0","operations":[)" + queue_op("q1", "P") +
                                               "," + queue_op("q2", "S") + "," + queue_op("q3", "P") +
                                               R"(],"lastModified":"2026-01-01T00:00:00Z"})");
        // Four entries, each tied to a board in its own way: by cloud id, by boardId on an
        // element, by local id as target with a null boardId, and one for S that must survive. The
        // unsorted extra members "zeta" and "alpha" show whether unknown data is carried through a
        // rewrite.
        put(area() / "sync-state.json",
            R"({"zeta":1,"deviceId":"d","pendingOperations":[)"
            R"({"operationType":"update","targetType":"board","targetId":"cloud-P","queuedAt":"t"},)"
            R"({"operationType":"update","targetType":"element","targetId":"e1","boardId":"P","queuedAt":"t"},)"
            R"({"operationType":"update","targetType":"board","targetId":"P","boardId":null,"queuedAt":"t"},)"
            R"({"operationType":"update","targetType":"board","targetId":"S","queuedAt":"t"}],"alpha":{"b":2,"a":1}})");
    }
};

TEST_F(Purge, BoardsImagesQueueAndPendingOperations) {
    fixture();
    // Gives P a recorded version, so that its absence after the purge proves something.
    tobrel::storage::record_board_version_for_tests("P", 4);
    auto report = bp::purge_boards(area(), {"P"}, {"S"}, {"cloud-P"});
    ASSERT_TRUE(report) << report.error();
    // Fields not set here keep their defaults, and the whole report is compared, so an unexpected
    // skipped id would fail too.
    bp::PurgeReport want;
    want.images_deleted = 3;
    want.queued_ops_dropped = 2;
    want.pending_ops_dropped = 3;
    EXPECT_EQ(*report, want);
    EXPECT_FALSE(present(area() / "boards" / "board-P.json"));
    EXPECT_TRUE(present(area() / "boards" / "board-S.json"));
    // "../x.webp" leads to the deletion of x.webp inside the images folder: only the last part of
    // the path counts.
    for (const char* gone : {"abc.webp", "x.webp", "t_thumb.webp"})
        EXPECT_FALSE(present(area() / "images" / gone)) << gone;
    // y.webp stays because the survivor S still uses it.
    for (const char* kept : {"y.webp", "other.png", "y_thumb.webp"})
        EXPECT_TRUE(present(area() / "images" / kept)) << kept;
    EXPECT_FALSE(tobrel::storage::baseline_version_for_tests("P"));

    auto queue = parsed(read_file(area() / "offline_queue.json"));
    ASSERT_EQ(queue.find("operations")->as_array().size(), 1u);
    EXPECT_EQ(queue.find("operations")->as_array()[0].find("id")->as_string(), "q2");
    EXPECT_NE(queue.find("lastModified")->as_string(), "2026-01-01T00:00:00Z");
    EXPECT_TRUE(logs->has("Dropped 2 queued operation(s) for purged boards"));
    // Of four pending operations only the one for S is left. The file is compared as text, which
    // also pins the sorted, indented form and the kept extra members.
    EXPECT_EQ(read_file(area() / "sync-state.json"),
              "{\n  \"alpha\": {\n    \"a\": 1,\n    \"b\": 2\n  },\n  \"deviceId\": \"d\",\n  "
              "\"pendingOperations\": [\n"
              "    {\n      \"operationType\": \"update\",\n      \"queuedAt\": \"t\",\n      \"targetId\": "
              "\"S\",\n"
              "      \"targetType\": \"board\"\n    }\n  ],\n  \"zeta\": 1\n}");
}

TEST_F(Purge, UnreadableSurvivorKeepsEveryImage) {
    fixture();
    // S can no longer be parsed and "gone" has no file, so nobody can say which images are still
    // in use. The purge then keeps them all but still removes the board and its queued operations.
    put(area() / "boards" / "board-S.json", "{broken");
    auto report = bp::purge_boards(area(), {"P"}, {"S", "gone"}, {});
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->images_deleted, 0u);
    EXPECT_EQ(report->queued_ops_dropped, 2u);
    // One less than in the full purge: no cloud id is passed, so the entry aimed at "cloud-P" does
    // not match.
    EXPECT_EQ(report->pending_ops_dropped, 2u);
    EXPECT_FALSE(present(area() / "boards" / "board-P.json"));
    for (const char* kept : {"abc.webp", "x.webp", "y.webp", "t_thumb.webp"})
        EXPECT_TRUE(present(area() / "images" / kept));
    EXPECT_TRUE(logs->has("Not deleting any images: a surviving board could not be scanned"));
}

TEST_F(Purge, UnparsableQueueLeftAloneAndNothingMatchedRewritesNothing) {
    fixture();
    // Valid JSON, but without the operations list and with a number for the version, so it does
    // not read as a queue.
    put(area() / "offline_queue.json", "{\"version\":1}");
    struct stat q0 {
    }, s0{};
    ::stat((area() / "offline_queue.json").c_str(), &q0);
    ::stat((area() / "sync-state.json").c_str(), &s0);
    auto report = bp::purge_boards(area(), {"nobody-lists-this"}, {"P", "S"}, {"no-cloud-id"});
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(*report, bp::PurgeReport{});
    EXPECT_TRUE(logs->has("Offline queue is unreadable, leaving it alone during purge"));
    struct stat q1 {
    }, s1{};
    ::stat((area() / "offline_queue.json").c_str(), &q1);
    ::stat((area() / "sync-state.json").c_str(), &s1);
    // A file replaced through a rename gets another inode, and the time stamp would reveal a write
    // in place. Equal values therefore mean that sync-state.json was not rewritten with the same
    // content.
    EXPECT_EQ(q1.st_ino, q0.st_ino);
    EXPECT_EQ(s1.st_ino, s0.st_ino);
    EXPECT_EQ(s1.st_mtim.tv_nsec, s0.st_mtim.tv_nsec);
    EXPECT_EQ(read_file(area() / "offline_queue.json"), "{\"version\":1}");
}

TEST_F(Purge, UnsafeIdsAndAMissingBoardsFolder) {
    fixture();
    const auto before = read_file(area() / "sync-state.json");
    auto report = bp::purge_boards(area(), {"a/b", ""}, {}, {});
    // An id with a path separator and an empty id are counted and skipped, while the call as a
    // whole succeeds and leaves the sync state byte for byte the same.
    ASSERT_TRUE(report);
    bp::PurgeReport want;
    want.unsafe_ids_skipped = 2;
    EXPECT_EQ(*report, want);
    EXPECT_EQ(read_file(area() / "sync-state.json"), before);
    // A missing data area is an error for the whole call, unlike a bad id, which only adds to the
    // report.
    auto missing = bp::purge_boards(tmp / "nowhere", {"P"}, {}, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Invalid path configuration"); // the boards folder cannot be resolved
}

} // namespace
