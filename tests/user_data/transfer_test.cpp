// Moving boards between data areas: the plan's table of entries, images that travel or are
// shared, a destination on another file system, and links that must not be followed.
#include "fixture.h"
#include "user_data/user_data.h"

namespace fs = std::filesystem;
using tobrel::testing::moving_leftovers;
using tobrel::testing::parsed;
using tobrel::testing::present;
using tobrel::testing::put;
using tobrel::testing::read_file;
namespace ud = tobrel::user_data;

namespace {

// The tests share one layout on disk: fixture() fills local/ as the source and the area of account
// U as the destination, so that a single transfer meets moved, copied, left-behind and conflicting
// items at once. A test that needs other files adds or replaces them after calling it.
struct Transfer : tobrel::testing::AreasTest {
    // local/: unowned A and B, C of U, D of V, an unsafe id, and E whose file the destination has.
    // Without the unsafe id every staying board can be scanned, so images can move.
    void fixture(bool unsafe_entry = true) {
        // The unsafe entry brings its own trailing comma, so the array stays valid JSON with or
        // without it. B lists its keys in another order than A and points at a parent F that
        // neither list holds, and zz is a key beside the board list; the expected texts below show
        // what becomes of them.
        put(local() / "boards.json",
            std::string(R"({"version":"0.4.0","zz":{"kept":true},"boards":[)"
                        R"({"id":"A","name":"A","sortKey":"a0"},{"name":"B","id":"B","parentId":"F"},)"
                        R"({"id":"C","userId":"U"},{"id":"D","userId":"V"},)") +
                (unsafe_entry ? R"({"id":"a/b"},)" : "") + R"({"id":"E"}]})");
        // A's names lead to different outcomes: shared.png is also used by D, which stays;
        // clash.png exists at the destination too; only-a.png is on disk just as a .webp and a
        // thumbnail. lnk.png has no file here; the test across file systems creates it.
        put(local() / "boards" / "board-A.json",
            board_file("A", {"shared.png", "only-a.png", "clash.png", "lnk.png"}));
        // This reference has a folder prefix while A's are bare names; both must resolve to files
        // directly in images/.
        put(local() / "boards" / "board-B.json", board_file("B", {"images/b.png"}));
        // C has no board file: its entry moves alone.
        put(local() / "boards" / "board-D.json", board_file("D", {"shared.png"}));
        put(local() / "boards" / "board-E.json", board_file("E", {}));
        for (const char* n :
             {"shared.png", "only-a.webp", "only-a_thumb.webp", "clash.png", "b.png", "stray.png"})
            put(local() / "images" / n, std::string("image ") + n);
        // The account's list names X alone, so E collides through this file and not through an
        // entry.
        put(user("U") / "boards" / "board-E.json", "the account's own E");
        put(user("U") / "images" / "clash.png", "the account's clash.png");
        put(user("U") / "boards.json", R"({"version":"0.5.0","boards":[{"id":"X"}]})");
    }
};

TEST_F(Transfer, EntriesOfTheFixture) {
    fixture();
    auto s = ud::transfer_boards(local(), user("U"), "U");
    ASSERT_TRUE(s) << s.error();
    // The unsafe id stays and cannot be scanned, so no image may leave local/: all are copied.
    EXPECT_EQ(*s, (ud::TransferSummary{.boards_moved = 3,
                                       .boards_left_behind = 3,
                                       .images_moved = 0,
                                       .images_copied = 4,
                                       .boards_skipped_conflicts = 1,
                                       .files_skipped_conflicts = 1}));
    // Comparing the whole text pins the merge: X stays first, the moved entries follow in source
    // order, and keys come out sorted, so B's id precedes its name. Moved entries carry userId U,
    // parentId F survives, and the destination keeps its own version 0.5.0 over the source's
    // 0.4.0.
    EXPECT_EQ(
        read_file(user("U") / "boards.json"),
        "{\n  \"boards\": [\n    {\n      \"id\": \"X\"\n    },\n"
        "    {\n      \"id\": \"A\",\n      \"name\": \"A\",\n      \"sortKey\": \"a0\",\n      \"userId\": "
        "\"U\"\n    },\n"
        "    {\n      \"id\": \"B\",\n      \"name\": \"B\",\n      \"parentId\": \"F\",\n      \"userId\": "
        "\"U\"\n    },\n"
        "    {\n      \"id\": \"C\",\n      \"userId\": \"U\"\n    }\n  ],\n  \"version\": \"0.5.0\"\n}");
    // Staying entries keep their source order, and zz remains with the source list.
    EXPECT_EQ(listed(local()), (std::vector<std::string>{"D", "a/b", "E"}));
    EXPECT_NE(read_file(local() / "boards.json").find("\"zz\""), std::string::npos);
    EXPECT_TRUE(logs->has("Left a board with a missing or unsafe id in place during transfer"));
    EXPECT_TRUE(logs->has("Left board E in place - the destination already lists that id"));
    EXPECT_TRUE(logs->has("Transferred 3 board(s) for user U (3 left behind, 0 images moved, 4 copied)"));
    for (const char* n : {"only-a.webp", "only-a_thumb.webp", "b.png", "shared.png"})
        EXPECT_EQ(read_file(local() / "images" / n), read_file(user("U") / "images" / n)) << n;
}

TEST_F(Transfer, ImagesTravelWithTheirBoards) {
    // Now just D and E stay, and both files can be scanned. D still uses shared.png, so that one
    // is copied; the two only-a files and b.png are used by moving boards alone and leave local/.
    fixture(false);
    auto s = ud::transfer_boards(local(), user("U"), "U");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(*s, (ud::TransferSummary{.boards_moved = 3,
                                       .boards_left_behind = 2,
                                       .images_moved = 3,
                                       .images_copied = 1,
                                       .boards_skipped_conflicts = 1,
                                       .files_skipped_conflicts = 1}));
    // The converted twin and the thumbnail of only-a.png travel with it.
    for (const char* moved : {"only-a.webp", "only-a_thumb.webp", "b.png"}) {
        EXPECT_FALSE(present(local() / "images" / moved)) << moved;
        EXPECT_EQ(read_file(user("U") / "images" / moved), std::string("image ") + moved);
    }
    EXPECT_EQ(read_file(local() / "images" / "shared.png"), "image shared.png");
    EXPECT_EQ(read_file(user("U") / "images" / "shared.png"), "image shared.png");
    // No staying board uses clash.png, yet it remains in local/: the account's file is not
    // overwritten, so removing the source would lose a picture.
    EXPECT_EQ(read_file(local() / "images" / "clash.png"), "image clash.png");
    EXPECT_EQ(read_file(user("U") / "images" / "clash.png"), "the account's clash.png");
    // No board refers to stray.png, so no board takes it along.
    EXPECT_TRUE(present(local() / "images" / "stray.png"));
    EXPECT_FALSE(present(user("U") / "images" / "stray.png"));
    // The board file arrives byte for byte, still naming only-a.png although the files on disk are
    // the .webp twins.
    EXPECT_EQ(read_file(user("U") / "boards" / "board-A.json"),
              board_file("A", {"shared.png", "only-a.png", "clash.png", "lnk.png"}));
    EXPECT_FALSE(present(local() / "boards" / "board-A.json"));
    EXPECT_EQ(read_file(user("U") / "boards" / "board-E.json"), "the account's own E");
    EXPECT_TRUE(present(local() / "boards" / "board-E.json"));
    EXPECT_FALSE(present(local() / ud::TRANSFER_JOURNAL_FILE));
    EXPECT_TRUE(logs->has("Skipped image 'clash.png' - already exists in the destination"));
    EXPECT_TRUE(logs->has("Transferred 3 board(s) for user U (2 left behind, 3 images moved, 1 copied)"));

    // A second transfer finds nothing to move.
    auto again = ud::transfer_boards(local(), user("U"), "U");
    ASSERT_TRUE(again);
    // D and E are still in the list, so E's conflict is counted again. The clash.png conflict is
    // not, because A, the board that uses it, has already left.
    EXPECT_EQ(*again, (ud::TransferSummary{.boards_left_behind = 2, .boards_skipped_conflicts = 1}));
}

TEST_F(Transfer, NewDestinationListTakesTheSourceVersion) {
    for (const char* list : {R"({"version":"0.4.0","boards":[{"id":"A"}]})", R"({"boards":[{"id":"A"}]})"}) {
        // Without this the second round would find the account's list from the first, and the
        // version would no longer come from the source.
        fs::remove_all(app());
        put(local() / "boards.json", list);
        auto s = ud::transfer_boards(local(), user("U"), "U");
        ASSERT_TRUE(s) << s.error();
        // A source list without a version yields 0.2.0 in the new list.
        const std::string version = std::string(list).find("0.4.0") != std::string::npos ? "0.4.0" : "0.2.0";
        EXPECT_EQ(read_file(user("U") / "boards.json"),
                  "{\n  \"boards\": [\n    {\n      \"id\": \"A\",\n      \"userId\": \"U\"\n    }\n  ],\n  "
                  "\"version\": \"" +
                      version + "\"\n}");
    }
}

TEST_F(Transfer, RefusalsChangeNothing) {
    // Here boards is an object instead of an array. That no boards folder appears at the
    // destination shows the check runs before anything is created there.
    put(local() / "boards.json", R"({"boards":{"A":{}}})");
    auto bad = ud::transfer_boards(local(), user("U"), "U");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Source boards.json missing boards array");
    EXPECT_FALSE(present(user("U") / "boards"));
    // A missing source list is not an error but a transfer of nothing, with a default summary.
    fs::remove(local() / "boards.json");
    auto none = ud::transfer_boards(local(), user("U"), "U");
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, ud::TransferSummary{});
    // The source list is still missing, so getting an error here shows that the id is checked
    // before that early success.
    EXPECT_EQ(ud::transfer_boards(local(), user("U"), "a/b").error(), "User ID contains invalid characters");
}

// users/ on the shared-memory file system: every rename fails across devices, so each file goes
// by the verified copy.
TEST_F(Transfer, AcrossFileSystemsByVerifiedCopy) {
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm";
    // The process id keeps test runs in parallel apart; the removal below clears what an earlier
    // run with the same id may have left.
    const fs::path shm = fs::path("/dev/shm") / ("tobrel-transfer-" + std::to_string(::getpid()));
    fs::remove_all(shm);
    fs::create_directories(shm);
    fs::create_directories(app());
    // The link has to exist before fixture() writes to the account's area. Otherwise users would
    // already be a real directory beside local/, and creating the link would fail.
    fs::create_directory_symlink(shm, app() / "users");
    fixture(false);
    // An image that is a link pointing out of the data area, and a quarantined folder whose link
    // leads back to its parent.
    put(tmp / "outside" / "target.png", "outside, untouched");
    fs::create_symlink(tmp / "outside" / "target.png", local() / "images" / "lnk.png");
    put(local() / "quarantine" / "q" / "old.png", "quarantined");
    // Followed as a folder, up leads to quarantine/ and from there to q/up again without end, so
    // the move has to treat it as a link.
    fs::create_directory_symlink("..", local() / "quarantine" / "q" / "up");
    put(local() / "images" / "big.png", std::string(3 << 20, 'b'));
    // Replaces the fixture's file for B, so that big.png has a board to travel with.
    put(local() / "boards" / "board-B.json", board_file("B", {"images/b.png", "big.png"}));

    auto reply = parsed(ok("claim_local_boards", R"({"userId":"U"})"));
    EXPECT_EQ(reply.find("boards_count")->as_int(), 3);
    // The reply adds moved and copied images: five moved plus shared.png copied. The skipped
    // clash.png is not counted.
    EXPECT_EQ(reply.find("images_count")->as_int(), 6)
        << "only-a twin and thumbnail, b, big, the link, shared";
    EXPECT_EQ(read_file(user("U") / "images" / "big.png"), std::string(3 << 20, 'b'));
    EXPECT_FALSE(present(local() / "images" / "big.png"));
    // The link itself is recreated with the same target text; its target's contents are neither
    // copied into the account nor removed.
    EXPECT_TRUE(fs::is_symlink(user("U") / "images" / "lnk.png"));
    EXPECT_EQ(fs::read_symlink(user("U") / "images" / "lnk.png"), tmp / "outside" / "target.png");
    EXPECT_FALSE(present(local() / "images" / "lnk.png"));
    EXPECT_EQ(read_file(tmp / "outside" / "target.png"), "outside, untouched");
    EXPECT_EQ(read_file(user("U") / "quarantine" / "q" / "old.png"), "quarantined");
    EXPECT_TRUE(fs::is_symlink(user("U") / "quarantine" / "q" / "up"));
    EXPECT_FALSE(present(local() / "quarantine"));
    // Both sides are searched, since a copy that was not finished or not renamed would show up as
    // a leftover.
    EXPECT_TRUE(moving_leftovers(shm).empty());
    EXPECT_TRUE(moving_leftovers(local()).empty());
    EXPECT_EQ(listed(user("U")), (std::vector<std::string>{"X", "A", "B", "C"}));
    // The fixture's own folder holds just a link to this directory, so removing that folder would
    // not remove what lies behind it.
    fs::remove_all(shm);
}

TEST_F(Transfer, LeftoverOfADeadProcessIsRemovedByTheNextMoveIntoItsFolder) {
    put(local() / "boards.json", R"({"boards":[{"id":"A"}]})");
    put(local() / "boards" / "board-A.json", board_file("A", {}));
    // A process id that no longer runs: a child that has already been reaped.
    const pid_t dead = ::fork();
    // _exit ends the child at once, without running exit handlers or flushing output buffers
    // inherited from the test process.
    if (dead == 0)
        ::_exit(0);
    // Until it is waited for, an ended child still occupies its process id and would look alive to
    // a check by id.
    int status = 0;
    ::waitpid(dead, &status, 0);
    // The name is the target's file name, then .moving., the owner's process id and a number. Z is
    // not part of this transfer, so the cleanup must go by the folder's contents and not by the
    // boards being moved.
    const std::string leftover = "board-Z.json.moving." + std::to_string(dead) + ".0";
    // The owner of this one is running, so its file must survive: it could be a copy in progress.
    const std::string live = "board-Y.json.moving." + std::to_string(::getpid()) + ".7";
    put(user("U") / "boards" / leftover, "half a copy");
    put(user("U") / "boards" / live, "this process");
    ASSERT_TRUE(ud::transfer_boards(local(), user("U"), "U"));
    EXPECT_FALSE(present(user("U") / "boards" / leftover));
    EXPECT_TRUE(present(user("U") / "boards" / live));
}

} // namespace
