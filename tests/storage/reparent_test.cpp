// Placement and re-parenting on real files in a temporary data area.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "model/board_data.h"
#include "storage/board_list.h"
#include "storage/data_area.h"
#include "storage/reparent.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace tobrel::storage;
using tobrel::testing::read_file;
using tobrel::testing::TempDir;
using tobrel::testing::write_file;

namespace {

// One board for the test data. An empty parent, key or user leaves that field out of the JSON
// altogether, so the board is at the root, has no sort key or has no owner.
struct B {
    std::string id;
    std::string parent;
    std::string key;
    std::string user;
};

// Builds the JSON by joining strings without escaping, so the values must not contain quotes or
// backslashes. The fixed updatedAt lets a test see that a move has changed it.
std::string entry(const B& b) {
    std::string s =
        R"({"id":")" + b.id +
        R"(","name":"N","createdAt":"2024-01-01T00:00:00+00:00","updatedAt":"2024-01-01T00:00:00+00:00")";
    if (!b.parent.empty())
        s += R"(,"parentId":")" + b.parent + "\"";
    if (!b.user.empty())
        s += R"(,"userId":")" + b.user + "\"";
    if (!b.key.empty())
        s += R"(,"sortKey":")" + b.key + "\"";
    return s + "}";
}

class Reparent : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path area;
    void SetUp() override {
        tobrel::storage::set_app_data_dir(tmp / "app");
        // With no current user the data area is the local folder, which is why the paths below are
        // built from it.
        ASSERT_TRUE(tobrel::storage::set_current_user(std::nullopt).ok());
        area = tmp / "app" / "local";
        fs::create_directories(area / "boards");
    }
    void TearDown() override {
        // The hook of a test may hold references to that test's local variables, which are gone by
        // now, so it is removed before anything else runs.
        set_reparent_probe_hook({});
        (void)tobrel::storage::set_current_user(std::nullopt);
        tobrel::storage::set_app_data_dir({});
    }
    // Writes the list and the board files from the same entry text, so both copies of a board
    // agree at the start of a test.
    void boards(const std::vector<B>& list, bool with_files = true) {
        std::string s;
        for (const B& b : list) {
            s += (s.empty() ? "" : ",") + entry(b);
            if (with_files)
                write_file(area / "boards" / ("board-" + b.id + ".json"),
                           R"({"board":)" + entry(b) + R"(,"elements":[]})");
        }
        write_file(area / "boards.json", R"({"version":"0.5.0","boards":[)" + s + "]}");
    }
    // Reads the list from disk on each call, so it shows what was really written. An id that is
    // not listed fails the test and gives back a default board, which lets the remaining checks
    // run.
    tobrel::model::Board listed(const std::string& id) {
        auto list = tobrel::storage::read_board_list_at(area / "boards.json");
        EXPECT_TRUE(list.ok());
        for (const auto& b : list->boards)
            if (b.id == id)
                return b;
        ADD_FAILURE() << id << " not listed";
        return {};
    }
    std::string board_file(const std::string& id) {
        return read_file(area / "boards" / ("board-" + id + ".json"));
    }
};

} // namespace

TEST_F(Reparent, PlacementChecksBeforeAnyWrite) {
    boards({{"m", "", "a0", ""}});
    // Exactly 2000 siblings, the largest number accepted. Keys repeat every ten items, so s7 and
    // s17 both get a7V.
    std::vector<SortKeyItem> many;
    for (int i = 0; i < 2000; ++i)
        many.push_back({"s" + std::to_string(i), "a" + std::string(1, "0123456789"[i % 10]) + "V"});
    // Unlisted siblings are ignored by the move; the count limit is what is checked here.
    std::sort(many.begin(), many.end(), [](auto& a, auto& b) { return a.id < b.id; });
    EXPECT_TRUE(set_board_placement("m", std::nullopt, "a1", many).ok());
    EXPECT_EQ(listed("m").sort_key, "a1");
    EXPECT_EQ(listed("m").placement_pending, true);
    // The 2001st item is refused although none of the siblings is listed, so the limit applies to
    // what is passed in and not to what would be changed.
    many.push_back({"extra", "a5"});
    EXPECT_EQ(set_board_placement("m", std::nullopt, "a2", many).error(),
              "A placement may carry at most 2000 sibling sort key(s); got 2001");
    // The moved board counts as part of the placement, so naming it once among the siblings is
    // already a duplicate.
    EXPECT_EQ(set_board_placement("m", std::nullopt, "a2", std::vector<SortKeyItem>{{"m", "a3"}}).error(),
              "Board m appears twice in one placement (the moved board included)");
    EXPECT_EQ(set_board_placement("m", std::nullopt, "a00", std::nullopt).error(),
              "Invalid sort key for board m: a00");
    EXPECT_EQ(set_board_placement("m", std::nullopt, "a2", std::vector<SortKeyItem>{{"", "a3"}}).error(),
              "sibling board ID cannot be empty");
    // Still the key from the one accepted call; none of the refused calls got as far as writing a2
    // or a00.
    EXPECT_EQ(listed("m").sort_key, "a1");
}

TEST_F(Reparent, RefusedMovesWriteNothingAndTheSameParentChangesNothing) {
    // A chain in which A holds B and B holds C. Moving A into C would close a loop through B, so
    // the check has to look further than the direct parent.
    boards({{"A", "", "a0", ""}, {"B", "A", "a0", ""}, {"C", "B", "a0", ""}});
    const std::string before = read_file(area / "boards.json");
    EXPECT_EQ(update_board_parent("A", "A").error(), "A board cannot be its own parent");
    EXPECT_EQ(update_board_parent("A", "C").error(), "Board A cannot be moved into its own sub-board C");
    EXPECT_EQ(update_board_parent("A", "nope").error(), "Board not found: nope");
    EXPECT_EQ(update_board_parent("zz", std::nullopt).error(), "Board not found: zz");

    // Inode numbers are compared as well as content, because a file replaced by an identical copy
    // has the same bytes but a new inode.
    struct stat list_st {
    }, file_st{};
    ::stat((area / "boards.json").c_str(), &list_st);
    ::stat((area / "boards" / "board-C.json").c_str(), &file_st);
    const std::string file_before = board_file("C");
    ASSERT_TRUE(update_board_parent("C", "B").ok());
    struct stat list_after {
    }, file_after{};
    ::stat((area / "boards.json").c_str(), &list_after);
    ::stat((area / "boards" / "board-C.json").c_str(), &file_after);
    // The text was read before the refused moves, so this comparison covers them as well as the
    // move to the same parent.
    EXPECT_EQ(read_file(area / "boards.json"), before);
    EXPECT_EQ(list_after.st_ino, list_st.st_ino);
    EXPECT_EQ(file_after.st_ino, file_st.st_ino);
    EXPECT_EQ(board_file("C"), file_before);
}

TEST_F(Reparent, MovingMintsKeysAndMarksBothCopies) {
    // Keys only need to be in order among boards with the same parent, so F, x and others can hold
    // a0 at the same time.
    boards({{"F", "", "a0", ""},
            {"G", "", "a1", ""},
            {"x", "G", "a0", ""},
            {"k", "G", "", ""},
            {"m", "", "a2", ""}});
    ASSERT_TRUE(update_board_parent("m", "F").ok()); // an empty folder
    auto m = listed("m");
    EXPECT_EQ(m.parent_id, "F");
    // With no siblings to follow, the board gets the first key, a0, and its old key a2 is not
    // carried over.
    EXPECT_EQ(m.sort_key, "a0");
    EXPECT_EQ(m.placement_pending, true);
    EXPECT_FALSE(m.synced);
    auto doc = tobrel::model::parse_board_data(board_file("m"));
    ASSERT_TRUE(doc.ok()) << doc.error();
    EXPECT_EQ(doc->board.parent_id, "F");
    EXPECT_FALSE(doc->board.synced);
    // The list and the board file must carry the same time for one move, and the next check shows
    // that it is a new one.
    EXPECT_EQ(doc->board.updated_at, m.updated_at);
    EXPECT_NE(m.updated_at, "2024-01-01T00:00:00+00:00");

    // Into a keyed folder with a keyless sibling: the sibling gets a key first.
    ASSERT_TRUE(update_board_parent("m", "G").ok());
    EXPECT_EQ(listed("k").sort_key, "a1");
    EXPECT_EQ(listed("m").sort_key, "a2");

    // A board whose file is missing still moves in the list.
    fs::remove(area / "boards" / "board-m.json");
    ASSERT_TRUE(update_board_parent("m", std::nullopt).ok());
    EXPECT_EQ(listed("m").parent_id, std::nullopt);
    EXPECT_FALSE(fs::exists(area / "boards" / "board-m.json"));
}

TEST_F(Reparent, FolderAtTheKeyLimitIsRenumbered) {
    // A key at the length limit leaves no room to append after it. The folder is numbered afresh
    // in its existing order instead: s1 gets a0, s2 gets a1 and the moved board comes last with
    // a2.
    const std::string longest(128, 'z');
    boards({{"F", "", "a0", ""}, {"s1", "F", "a0", ""}, {"s2", "F", longest, ""}, {"m", "", "a1", ""}});
    ASSERT_TRUE(update_board_parent("m", "F").ok());
    EXPECT_EQ(listed("s1").sort_key, "a0");
    EXPECT_EQ(listed("s2").sort_key, "a1");
    EXPECT_EQ(listed("m").sort_key, "a2");
}

TEST_F(Reparent, ChangingBoardFileIsRetriedThenGivenUp) {
    boards({{"F", "", "a0", ""}, {"m", "", "a1", ""}});
    const std::string list_before = read_file(area / "boards.json");
    // Both hooks below capture this by reference, so no move may run after the test body ends
    // while a hook is still set.
    int calls = 0;
    // Adds one, two and then three spaces, so the file differs at each attempt yet remains valid
    // JSON.
    set_reparent_probe_hook([&](const fs::path& p) {
        ++calls;
        write_file(p, read_file(p) + std::string(calls, ' ')); // another writer, every time
    });
    EXPECT_EQ(update_board_parent("m", "F").error(),
              "Board file for m changed while the move was being written; gave up after 3 attempts");
    EXPECT_EQ(calls, 3);
    // The list is unchanged after giving up, so a move that cannot write its board file leaves no
    // half-done change in the list.
    EXPECT_EQ(read_file(area / "boards.json"), list_before);

    // A writer that lands once is survived: the move starts over from its content.
    calls = 0;
    set_reparent_probe_hook([&](const fs::path& p) {
        if (++calls == 1)
            write_file(p, read_file(p) + "   ");
    });
    ASSERT_TRUE(update_board_parent("m", "F").ok());
    // One call for the attempt that was disturbed and one for the attempt that succeeded.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(listed("m").parent_id, "F");
}

TEST_F(Reparent, OwnerRuleForSiblingsOfAnotherAccount) {
    boards({{"m", "", "a0", "U"}, {"v", "", "a1", "V"}, {"free", "", "a2", ""}});
    ASSERT_TRUE(tobrel::storage::set_current_user(std::string("U")).ok());
    // Signing in switches to the user's own folder, so the list has to be copied there for the
    // moves to find these boards. The board files are not copied, and a move can do without them.
    fs::create_directories(tmp / "app" / "users" / "U" / "boards");
    fs::copy(area / "boards.json", tmp / "app" / "users" / "U" / "boards.json");
    area = tmp / "app" / "users" / "U";
    EXPECT_EQ(set_board_placement("m", std::nullopt, "a5", std::vector<SortKeyItem>{{"v", "a6"}}).error(),
              "Board v is owned by someone else; only its owner may change where it sits in the list");
    // A board without an owner may be given a new key by anyone, unlike v above.
    EXPECT_TRUE(set_board_placement("m", std::nullopt, "a5", std::vector<SortKeyItem>{{"free", "a6"}}).ok());

    ASSERT_TRUE(tobrel::storage::set_current_user(std::nullopt).ok());
    area = tmp / "app" / "local";
    // With nobody signed in, a board that has an owner counts as someone else's, even as a sibling
    // of a board that is free to move.
    EXPECT_EQ(set_board_placement("free", std::nullopt, "a5", std::vector<SortKeyItem>{{"m", "a6"}}).error(),
              "Board m is owned by someone else; only its owner may change where it sits in the list");
}
