// Fetching one board with its elements against the stand-in over real HTTP.
#include "cloud/client/board_fetch.h"
#include "cloud_client/standin_account.h"
#include "window_state/log_capture.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace tobrel::cloud;
using namespace tobrel::testing;
using nlohmann::json;

namespace {

void seed_board(Account& a, const std::string& id, int elements, bool deleted = false) {
    // The deletion time is spliced in as SQL text because now() is an expression, which a bound
    // parameter would pass as a plain string. The ids stay bound parameters.
    a.tenant.sql("insert into boards (id, user_id, name, deleted_at) values ($1, $2, 'Board', " +
                     std::string(deleted ? "now()" : "null") + ")",
                 json::array({id, a.user.id}));
    // The division is an integer one, so z 0 holds g 1 to 9 and z 1 starts at g 10. The padding
    // makes the text order of the ids equal their numeric order, and x equals g so that a test can
    // tell an element's place from its value.
    if (elements > 0)
        // z-orders repeat (every ten elements share one) so that the id decides within a z-order.
        a.tenant.sql("insert into elements (board_id, id, user_id, element_type, x, y, width, height, "
                     "rotation, z_index, data) "
                     "select $1, 'e' || lpad(g::text, 5, '0'), $2, 'note', g, 0, 10, 10, 0, g / 10, "
                     "json_build_object('text', 'n' || g) from generate_series(1, $3::int) g",
                     json::array({id, a.user.id, elements}));
}

// Faults pick their requests by these matchers, which give the path without a query, while the
// logged paths include it.
const json BOARDS = {{"method", "GET"}, {"path", "/rest/v1/boards"}};
const json ELEMENTS = {{"method", "GET"}, {"path", "/rest/v1/elements"}};

// Sets no headers, so a case whose reply needs a Content-Range spells out the whole action
// instead.
json fetch_reply(int status, const std::string& body) {
    return {{"type", "reply"}, {"status", status}, {"body", body}};
}

} // namespace

TEST(BoardFetchHttp, BoardAndElementsTogether) {
    auto a = make_account();
    seed_board(a, "b1", 25);
    // The board answers late: the elements request is already in flight meanwhile.
    a.tenant.add_fault(BOARDS, {{"type", "delay"}, {"ms", 500}});
    LogCapture logs;
    auto r = fetch_board_data(a.config, a.token(), "b1");
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->board.id, "b1");
    ASSERT_EQ((*r)->elements.size(), 25u);
    // Sorted by z and then id, indexes 0 to 8 are e00001 to e00009 at z 0, and index 9 is the
    // first one at z 1.
    EXPECT_EQ((*r)->elements[0].id, "e00001");
    EXPECT_EQ((*r)->elements[9].id, "e00010"); // z 1 starts at e00010
    EXPECT_EQ((*r)->elements[9].z_index, 1);
    EXPECT_EQ(tobrel::json::to_text((*r)->elements[0].data).value(), R"({"text":"n1"})");

    const auto board = logged(a.tenant, "/rest/v1/boards");
    const auto elements = logged(a.tenant, "/rest/v1/elements");
    ASSERT_EQ(board.size(), 1u);
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(board[0].at("path"), "/rest/v1/boards?id=eq.b1&deleted_at=is.null&select=*");
    EXPECT_EQ(elements[0].at("path"),
              "/rest/v1/elements?board_id=eq.b1&deleted_at=is.null&select=*&order=z_index.asc,id.asc");
    // This is the proof that the two requests overlap. Sent one after the other, the elements
    // request could only start after the delayed board reply had ended.
    EXPECT_LT(elements[0].at("start").get<std::string>(), board[0].at("end").get<std::string>());
    EXPECT_EQ(logged_header(board[0], "range"), std::nullopt);
    EXPECT_EQ(logged_header(board[0], "prefer"), std::nullopt);
    // Only the elements request asks for an exact count, because a list can be cut short by paging
    // while the board is looked up by its id.
    EXPECT_EQ(logged_header(elements[0], "prefer"), "count=exact");
    bool info = false;
    for (const auto& l : logs.rec->take())
        info = info || l.find("Downloaded board data: board_id=b1, elements=25") != std::string::npos;
    EXPECT_TRUE(info);
}

// Each row of the table runs against a new account, so neither seeded rows nor unspent faults pass
// from one case to the next. A failed ASSERT leaves the whole test, so the cases after it do not
// run.
TEST(BoardFetchHttp, Outcomes) {
    struct Case {
        const char* what;
        std::vector<std::pair<json, json>> faults;
        int board_rows;                     // seeded: 0 none, 1 live, -1 deleted
        std::optional<CloudErrorKind> kind; // nothing: success
        // Compared as a prefix, so an empty string accepts any message.
        const char* message_start;          // for errors
        bool board;                         // for successes: a board, else no board
        std::size_t elements = 0;
    };
    const std::string camel_rows =
        R"([{"id":"e1","boardId":"b1","userId":"u","elementType":"note","x":1,"y":2,"width":3,"height":4,"zIndex":0,"data":null}])";
    // The second row's z_index of 0.5 is not a whole number, which makes that row unreadable while
    // its id e2 can still be reported.
    const std::string bad_rows =
        R"([{"id":"e1","board_id":"b1","user_id":"u","element_type":"note","x":1,"y":2,"width":3,"height":4,"z_index":0,"data":1},)"
        R"({"id":"e2","board_id":"b1","user_id":"u","element_type":"note","x":1,"y":2,"width":3,"height":4,"z_index":0.5,"data":1}])";
    // Neither name is the seeded "Board", so the name in the result shows that the reply was used
    // and which of its rows was taken.
    const std::string two_boards =
        R"([{"id":"b1","name":"First","sync_version":1,"updated_at":"t"},{"id":"b2","name":"Second","sync_version":1,"updated_at":"t"}])";
    // The first and third cases belong together: with no board found, a 500 for the elements is
    // ignored, but a dropped elements connection still fails the fetch as a network error.
    const std::vector<Case> cases = {
        {"[] with elements 500", {{ELEMENTS, fetch_reply(500, "boom")}}, 0, std::nullopt, "", false},
        {"board 404",
         {{BOARDS, fetch_reply(404, R"({"message":"nope"})")}},
         1,
         CloudErrorKind::NotFound,
         R"({"message":"nope"})",
         false},
        {"elements dropped while the board is []",
         {{ELEMENTS, {{"type", "drop"}}}},
         0,
         CloudErrorKind::Network,
         "fetching elements: ",
         false},
        {"board dropped",
         {{BOARDS, {{"type", "drop"}}}},
         1,
         CloudErrorKind::Network,
         "fetching board: ",
         false},
        {"two rows: the first", {{BOARDS, fetch_reply(200, two_boards)}}, 1, std::nullopt, "", true, 3},
        {"a deleted row", {}, -1, std::nullopt, "", false},
        {"camelCase elements",
         {{ELEMENTS,
           {{"type", "reply"},
            {"status", 200},
            {"body", camel_rows},
            {"headers", json::array({json::array({"Content-Range", "0-0/1"})})}}}},
         1,
         std::nullopt,
         "",
         true,
         1},
        // A row this client cannot read is left out by its id (and kept), never the whole board.
        {"one bad element row",
         {{ELEMENTS,
           {{"type", "reply"},
            {"status", 200},
            {"body", bad_rows},
            {"headers", json::array({json::array({"Content-Range", "0-1/2"})})}}}},
         1,
         std::nullopt,
         "",
         true,
         1},
        {"a bad element row without an id",
         {{ELEMENTS, fetch_reply(200, R"([{"element_type":"note","x":"NaN"}])")}},
         1,
         CloudErrorKind::Unknown,
         "Failed to parse elements response: ",
         false},
        {"board body not an array",
         {{BOARDS, fetch_reply(200, R"({"id":"b1"})")}},
         1,
         CloudErrorKind::Unknown,
         "Failed to parse board response: ",
         false},
        {"elements 401",
         {{ELEMENTS, fetch_reply(401, "expired")}},
         1,
         CloudErrorKind::PermissionDenied,
         "expired",
         false},
        {"elements 500 on the first page",
         {{ELEMENTS, fetch_reply(503, "")}},
         1,
         CloudErrorKind::Server,
         "",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = make_account();
        // A live board gets three elements, which is where the count in the "two rows" case comes
        // from, as only its board reply is replaced.
        if (c.board_rows != 0)
            seed_board(a, "b1", 3, c.board_rows < 0);
        for (const auto& [m, act] : c.faults)
            a.tenant.add_fault(m, act);
        LogCapture logs;
        auto r = fetch_board_data(a.config, a.token(), "b1");
        if (c.kind) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().kind, *c.kind) << r.error().to_string();
            EXPECT_EQ(r.error().message.rfind(c.message_start, 0), 0u) << r.error().message;
        } else {
            ASSERT_TRUE(r.ok()) << r.error().to_string();
            // An absent or deleted board is a success without a value, so this check must come
            // before the result is dereferenced.
            ASSERT_EQ(r->has_value(), c.board);
            if (c.board) {
                // The label doubles as a key here and in the two checks below, so rewording a
                // case's label changes what is expected of it.
                EXPECT_EQ((*r)->board.name,
                          std::string(c.what).rfind("two rows", 0) == 0 ? "First" : "Board");
                EXPECT_EQ((*r)->elements.size(), c.elements);
                EXPECT_EQ((*r)->unreadable_ids, std::string(c.what) == "one bad element row"
                                                    ? std::vector<std::string>{"e2"}
                                                    : std::vector<std::string>{});
            }
        }
        if (std::string(c.what) == "board 404") {
            bool named = false;
            // The level and the text must stand in the same record; finding them in two different
            // ones does not count.
            for (const auto& l : logs.rec->take())
                named =
                    named || (l.find("[ERROR]") != std::string::npos &&
                              l.find(R"(Fetch board failed: 404 - {"message":"nope"})") != std::string::npos);
            EXPECT_TRUE(named);
        }
    }
}

// The ids are an empty one, one of 101 characters, one that would add a query parameter and one
// with a slash. They must be refused before a request is built, which the empty log at the end
// confirms.
TEST(BoardFetchHttp, BadIdSendsNothing) {
    auto a = make_account();
    // Drops whatever setting up the account logged, so that an empty log speaks for the fetches
    // alone.
    a.tenant.clear_requests();
    for (const std::string& id :
         {std::string(), std::string(101, 'a'), std::string("b1&select=x"), std::string("b/1")}) {
        auto r = fetch_board_data(a.config, a.token(), id);
        ASSERT_FALSE(r.ok()) << id;
        EXPECT_EQ(r.error().kind, CloudErrorKind::Unknown);
    }
    EXPECT_EQ(fetch_board_data(a.config, a.token(), "").error().message, "board ID cannot be empty");
    EXPECT_TRUE(a.tenant.requests().empty());
}

// With pages capped at 1000 rows, 2500 elements take three requests of 1000, 1000 and 500 rows.
TEST(BoardFetchHttp, ManyElementsArriveWholeOrNotAtAll) {
    auto a = make_account();
    seed_board(a, "b1", 2500);
    const json all_elements = {{"method", "GET"}, {"path", "/rest/v1/elements"}, {"count", 0}};
    const std::string cap = a.tenant.add_fault(all_elements, {{"type", "pageCap"}, {"rows", 1000}});
    auto r = fetch_board_data(a.config, a.token(), "b1");
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    ASSERT_TRUE(r->has_value());
    ASSERT_EQ((*r)->elements.size(), 2500u);
    // Since x was seeded as 1, 2, 3 and so on, this finds a row lost, repeated or out of order
    // where pages meet: index 1000, the first of the second page, must hold 1001.
    for (std::size_t i = 0; i < 2500; ++i)
        ASSERT_EQ((*r)->elements[i].x, static_cast<double>(i + 1)) << i;
    EXPECT_EQ(logged(a.tenant, "/rest/v1/elements").size(), 3u);

    // Without a count the short last page cannot prove the list whole: the fetch fails.
    a.tenant.clear_faults();
    a.tenant.add_fault(all_elements, {{"type", "omitContentRange"}});
    auto cut = fetch_board_data(a.config, a.token(), "b1");
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().kind, CloudErrorKind::Unknown);
    EXPECT_NE(cut.error().message.find("could not be proven complete"), std::string::npos)
        << cut.error().message;
}

// At 4 bytes a second about 120 bytes arrive in 30 seconds. The body is cut off there, so the
// failure shows up as a parse error and not as a network one.
TEST(BoardFetchHttp, TrickleOfTheBoardPastTheLimit) {
    auto a = make_account();
    seed_board(a, "b1", 1);
    a.tenant.add_fault(BOARDS, {{"type", "trickle"}, {"bytesPerSecond", 4}});
    // A steady clock is not moved by changes to the system time, which could otherwise push the
    // measurement out of its bounds.
    const auto start = std::chrono::steady_clock::now();
    auto r = fetch_board_data(a.config, a.token(), "b1");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, CloudErrorKind::Unknown);
    EXPECT_EQ(r.error().message.rfind("Failed to parse board response: ", 0), 0u) << r.error().message;
    // The lower bound shows that the fetch waited for its limit, the upper one that it did not go
    // on waiting for the rest of the body.
    EXPECT_GE(seconds, 29.0);
    EXPECT_LE(seconds, 31.5);
}
