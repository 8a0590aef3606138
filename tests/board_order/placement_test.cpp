// Viewer order and the back end's minting of keys for a board entering a folder.
#include <gtest/gtest.h>
#include <mutex>

#include "board_order/board_order.h"
#include "core/log.h"

using namespace tobrel::board_order;
using A = std::vector<KeyAssignment>;

namespace {

struct Capture : tobrel::log::Output {
    std::mutex m;
    std::vector<std::string> lines;
    std::string write_line(std::string_view line) override {
        std::lock_guard lock(m);
        lines.emplace_back(line);
        return {};
    }
};

struct LogCapture {
    std::shared_ptr<Capture> out = std::make_shared<Capture>();
    LogCapture() { tobrel::log::set_outputs({out}); }
    ~LogCapture() { tobrel::log::set_outputs({}); }
};

BoardOrderItem item(std::string id, OptKey key = {}, OptKey parent = {}, OptKey user = {}, OptKey cloud = {},
                    bool is_template = false) {
    return make_order_item(std::move(id), std::move(cloud), std::move(key), std::move(parent),
                           std::move(user), is_template);
}

std::vector<std::string> order_of(const std::vector<BoardOrderItem>& items, const OptKey& viewer) {
    std::vector<std::size_t> idx(items.size());
    for (std::size_t i = 0; i < idx.size(); ++i)
        idx[i] = i;
    sort_in_viewer_order(idx, items, viewer);
    std::vector<std::string> ids;
    for (std::size_t i : idx)
        ids.push_back(items[i].id);
    return ids;
}

} // namespace

TEST(ViewerOrder, OwnershipThenKeysThenCloudIdOrId) {
    OptKey u = "U";
    EXPECT_EQ(order_of({item("B", "a0", {}, "V"), item("A")}, u), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(order_of({item("C", "a1"), item("D", "a0")}, u), (std::vector<std::string>{"D", "C"}));
    EXPECT_EQ(order_of({item("K"), item("J", "a5")}, u), (std::vector<std::string>{"J", "K"}));
    // Keyless ties: cloudId where present, else id ("c0" < "x" < "y").
    EXPECT_EQ(order_of({item("y"), item("z", {}, {}, {}, "c0"), item("x")}, u),
              (std::vector<std::string>{"z", "x", "y"}));
    // Signed out, only boards without an owner are own; empty texts count as absent.
    EXPECT_EQ(order_of({item("P", "a0", {}, "U"), item("Q", "", {}, "")}, std::nullopt),
              (std::vector<std::string>{"Q", "P"}));
}

TEST(Minting, EmptyKeyedAndKeylessFolders) {
    LogCapture logs;
    OptKey u = "U";
    EXPECT_EQ(mint_sort_key({item("new")}, "new", "F", u), (A{{"new", "a0"}}));
    EXPECT_EQ(mint_sort_key({item("s1", "a0", "F"), item("s2", "a1", "F"), item("new")}, "new", "F", u),
              (A{{"new", "a2"}}));
    // Keyless siblings get keys first, in sibling order, and the board goes last.
    std::vector<BoardOrderItem> mixed{item("Y", {}, "F"), item("s", "a0", "F"), item("X", {}, "F"),
                                      item("new")};
    EXPECT_EQ(mint_sort_key(mixed, "new", "F", u), (A{{"X", "a1"}, {"Y", "a2"}, {"new", "a3"}}));
    // Other folders, the template group and foreign boards are not siblings.
    std::vector<BoardOrderItem> scoped{item("o", "b00", "G"), item("t", "a7", "F", {}, {}, true),
                                       item("v", "a9", "F", "V"), item("mine", "a3", "F", "U"), item("new")};
    EXPECT_EQ(mint_sort_key(scoped, "new", "F", u), (A{{"new", "a4"}}));
    EXPECT_EQ(mint_sort_key(scoped, "absent", "F", u), A{});
    EXPECT_TRUE(logs.out->lines.empty());
}

TEST(Minting, ForeignBoardsGetNothingAndSignedOutScope) {
    LogCapture logs;
    std::vector<BoardOrderItem> boards{item("f", {}, {}, "V"), item("own", "a0", "F", "U"),
                                       item("free", "a1", "F"), item("b")};
    EXPECT_EQ(mint_sort_key(boards, "f", "F", std::string("U")), A{});
    EXPECT_EQ(mint_sort_key(boards, "f", "F", std::nullopt), A{});
    EXPECT_TRUE(logs.out->lines.empty());
    // Signed out, the folder holds only boards without an owner: "own" (U) is not counted.
    std::vector<BoardOrderItem> signed_out{item("own", "a5", "F", "U"), item("free", "a1", "F"), item("b")};
    EXPECT_EQ(mint_sort_key(signed_out, "b", "F", std::nullopt), (A{{"b", "a2"}}));
    // The board's own owner is the placement owner even when the viewer is the same user.
    EXPECT_EQ(mint_sort_key(boards, "own", {}, std::string("U")), (A{{"b", "a0"}, {"own", "a1"}}));
}

TEST(Minting, FolderWhoseLastKeyIsAtTheLimitIsRenumbered) {
    LogCapture logs;
    std::string longest = std::string(27, 'z') + std::string(101, 'z');
    ASSERT_EQ(longest.size(), 128u);
    std::vector<BoardOrderItem> boards{item("s2", longest, "F"), item("s1", "a0", "F"), item("k", {}, "F"),
                                       item("new", "a0")};
    EXPECT_EQ(mint_sort_key(boards, "new", "F", std::string("U")),
              (A{{"s1", "a0"}, {"s2", "a1"}, {"k", "a2"}, {"new", "a3"}}));
    ASSERT_EQ(logs.out->lines.size(), 1u);
    EXPECT_NE(
        logs.out->lines[0].find("[INFO][app_lib::board_order] Rebalancing a sibling group of 3 board(s) "
                                "to place board new in it (#3230 §3.8)"),
        std::string::npos)
        << logs.out->lines[0];
}

TEST(Minting, BlankViewerIsRefusedByPlacement) {
    auto r = place_in_folder({}, std::string(""), std::nullopt, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), "viewer_blank");
    EXPECT_EQ(rebalance_folder({item("a")}, "a", std::string(""), std::nullopt, false), A{});
}
