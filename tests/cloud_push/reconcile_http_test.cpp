// The legacy source reconcile against the stand-in's element rows over real HTTP.
#include "cloud/push/image_push.h"
#include "cloud/push/reconcile.h"
#include "cloud_client/standin_account.h"
#include "cloud_push/image_element.h"

#include <gtest/gtest.h>

using namespace tobrel;
using namespace tobrel::cloud::push;
using namespace tobrel::testing;
using Json = nlohmann::json;

namespace {

// Checks the reconcile of bare image names with the cloud's element rows, from the rows it lists
// to the board it changes. The constructor makes an account and inserts cloud board c1, to which
// row() then adds elements by plain SQL, so a test can store data of unusual shape. run() passes
// the board by reference, so the tests compare both the returned counts and the board itself. One
// test covers which rows are adopted and what request is sent, the other the calls that give no
// counts and leave the board as it was.
struct Reconcile {
    Account a = make_account();
    Reconcile() {
        a.tenant.sql("insert into boards (id, user_id, name) values ('c1', $1, 'B')",
                     Json::array({a.user.id}));
    }
    void row(const std::string& id, const std::string& type, const Json& data, bool deleted = false) {
        a.tenant.sql(
            "insert into elements (board_id, id, user_id, element_type, x, y, width, height, z_index, data, "
            "deleted_at) values ('c1', $1, $2, $3, 0, 0, 10, 10, 0, $4::jsonb, $5)",
            Json::array({id, a.user.id, type, data.dump(), deleted ? Json("2026-01-01T00:00:00Z") : Json()}));
    }
    std::optional<ReconcileCounts> run(model::BoardData& b, bool is_new = false) {
        return reconcile_legacy_srcs(a.token(), a.config, b, is_new);
    }
};

// The board's own id is local1, unlike the cloud id, so the logged query shows which of the two
// the listing asks for.
model::BoardData cloud_board_of(std::optional<std::string> cloud_id,
                                std::vector<model::ImageElement> images) {
    model::BoardData b;
    b.board.id = "local1";
    b.board.name = "B";
    b.board.cloud_id = std::move(cloud_id);
    for (auto& i : images)
        b.elements.emplace_back(std::move(i));
    return b;
}

const std::string& src_of(const model::BoardData& b, std::size_t i) {
    return std::get<model::ImageElement>(b.elements.at(i).kind).src;
}

} // namespace

// Only e1 has a live image row whose path ends in exactly the local name. The others differ by
// letter case, a dot-dot segment, a full URL, the element type, a deleted row or data that is no
// object, and e6 has no row.
TEST(ReconcileHttp, AdoptsOnlyAnExactCloudPathOfTheSameName) {
    Reconcile r;
    r.row("e1", "image", {{"src", "u1/c1/abc.png"}, {"thumbnailSrc", "u1/c1/other.png"}});
    r.row("e2", "image", {{"src", "u1/c1/ABC.png"}});
    r.row("e3", "image", {{"src", "u1/../abc.png"}});
    r.row("e4", "image", {{"src", "https://x/abc.png"}});
    r.row("e5", "note", {{"src", "u1/c1/abc.png"}});
    r.row("e7", "image", {{"src", "u1/c1/abc.png"}}, true);
    r.row("e8", "image", Json("not an object"));
    auto b = cloud_board_of("c1", {image("e1", "abc.png", "abc_t.png"), image("e2", "abc.png"),
                                   image("e3", "abc.png"), image("e4", "abc.png"), image("e5", "abc.png"),
                                   image("e6", "abc.png"), image("e7", "abc.png"), image("e8", "abc.png"),
                                   image("e9", "u1/c1/kept.png", "/abs/t.png")});
    // Drops what the setup logged, so the single request expected below is the reconcile's own.
    r.a.tenant.clear_requests();
    auto counts = r.run(b);
    ASSERT_TRUE(counts);
    // Bare names are counted by field, not by element: e1 has two and e2 to e8 one each, nine in
    // all. One is adopted and eight stay; e9's cloud path and absolute thumbnail path count in
    // neither number.
    EXPECT_EQ(*counts, (ReconcileCounts{1, 8}));
    EXPECT_EQ(src_of(b, 0), "u1/c1/abc.png");
    EXPECT_EQ(std::get<model::ImageElement>(b.elements[0].kind).thumbnail_src, "abc_t.png");
    for (std::size_t i = 1; i < 8; ++i)
        EXPECT_EQ(src_of(b, i), "abc.png") << i;
    EXPECT_EQ(src_of(b, 8), "u1/c1/kept.png");

    const auto log = logged(r.a.tenant, "/rest/v1/elements");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].at("path"),
              "/rest/v1/elements?board_id=eq.c1&deleted_at=is.null&select=id,element_type,data&order=id");
    // The range includes both ends, so this asks for up to 1000 rows.
    EXPECT_EQ(logged_header(log[0], "range"), "0-999");
    EXPECT_EQ(logged_header(log[0], "range-unit"), "items");
    EXPECT_EQ(logged_header(log[0], "prefer"), "count=exact");
    EXPECT_EQ(log[0].at("sentAuthorization"), true);
    EXPECT_EQ(log[0].at("sentApikey"), true);
}

TEST(ReconcileHttp, SkipsWithoutARequestOrOnAFailedListing) {
    Reconcile r;
    // This row would match abc.png, so the new board's skip cannot come from a missing match.
    r.row("e1", "image", {{"src", "u1/c1/abc.png"}});
    struct Case {
        const char* name;
        std::optional<std::string> cloud_id;
        std::string src;
        bool is_new;
        bool requested;
    };
    const Case cases[] = {
        {"new board", "c1", "abc.png", true, false},
        {"no cloud id", std::nullopt, "abc.png", false, false},
        {"no legacy field", "c1", "https://x/abc.png", false, false},
        {"absolute path", "c1", "/home/u/abc.png", false, false},
        {"invalid cloud id", "c1&x=1", "abc.png", false, false},
        {"listing refused", "c1", "abc.png", false, true},
    };
    // Just the last case gets as far as this reply. The earlier ones also return nothing, so the
    // request count is what tells a skip from a failed listing.
    r.a.tenant.add_fault({{"method", "GET"}, {"path", "/rest/v1/elements"}},
                         {{"type", "reply"}, {"status", 500}, {"body", R"({"message":"down"})"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        r.a.tenant.clear_requests();
        auto b = cloud_board_of(c.cloud_id, {image("e1", c.src)});
        const auto before = b;
        EXPECT_FALSE(r.run(b, c.is_new));
        EXPECT_EQ(b, before);
        EXPECT_EQ(logged(r.a.tenant, "/rest/v1/elements").size(), c.requested ? 1u : 0u);
    }
}
