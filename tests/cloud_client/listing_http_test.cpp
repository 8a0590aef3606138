// Paged listing and the cloud board list against the stand-in over real HTTP: counts, server
// page caps, empty results, 416, rows shifting between pages, page limits, failures on a later
// page, and the fall-back for databases without the newer board columns.
#include "cloud/client/listing.h"
#include "cloud_client/standin_account.h"
#include "window_state/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

using namespace tobrel::cloud;
using namespace tobrel::testing;
using nlohmann::json;

namespace {

std::string board_url(const Account& a) {
    return build_board_list_url(a.config.base_url, std::nullopt, BOARD_LIST_BASE_COLUMNS);
}

// Keeps the normal page size, so expected ranges go in steps of 1000; only the page limit can be
// lowered.
CloudResult<Listing<CloudBoard>> list(Account& a, std::size_t max_pages = LIST_MAX_PAGES) {
    return list_paginated<CloudBoard>(a.config, board_url(a), a.token(), "boards", LIST_PAGE_SIZE, max_pages);
}

// A request without a Range header still adds a "-", so the length of the result equals the number
// of board requests.
std::vector<std::string> ranges(Account& a) {
    std::vector<std::string> out;
    for (const auto& e : logged(a.tenant, "/rest/v1/boards"))
        out.push_back(logged_header(e, "range").value_or("-"));
    return out;
}

// Counts lines, not occurrences: a line that holds the text twice counts once.
int count_containing(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// The rows the stand-in itself answers for a range, to replay in a reply of our own making.
std::string rows_text(Account& a, int from, int to) {
    auto r = http_request("GET", board_url(a),
                          {{"apikey", a.tenant.anon_key()},
                           {"Authorization", "Bearer " + a.token()},
                           {"Range", std::to_string(from) + "-" + std::to_string(to)}});
    return r.body;
}

} // namespace

TEST(ListingHttp, TwoThousandFiveHundredBoardsWithACount) {
    auto a = make_account();
    seed_boards(a, 2500);
    LogCapture logs;
    auto r = list(a);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(r->rows.size(), 2500u);
    EXPECT_TRUE(r->complete);
    EXPECT_EQ(r->rows.front().id, "b00001");
    EXPECT_EQ(r->rows.back().id, "b02500");
    const auto requests = logged(a.tenant, "/rest/v1/boards");
    ASSERT_EQ(requests.size(), 3u);
    // The third request still asks for a full page although 500 rows remain. The total from the
    // first reply shows that row 2500 is the last, so no fourth request follows.
    EXPECT_EQ(ranges(a), (std::vector<std::string>{"0-999", "1000-1999", "2000-2999"}));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto& e = requests[i];
        EXPECT_EQ(e.at("method"), "GET");
        EXPECT_EQ(logged_header(e, "range-unit"), "items");
        // Only the first page asks for an exact count; later pages rely on the total learned
        // there.
        EXPECT_EQ(logged_header(e, "prefer"),
                  i == 0 ? std::optional<std::string>("count=exact") : std::nullopt);
        EXPECT_TRUE(e.at("sentApikey").get<bool>());
        EXPECT_TRUE(e.at("sentAuthorization").get<bool>());
        EXPECT_EQ(logged_header(e, "content-type"), std::nullopt) << "no body, no content type";
        // Our headers in the conventional order.
        auto names = logged_header_names(e);
        std::vector<std::string> ours;
        // Other headers are skipped, so only the relative order of these five is fixed.
        for (const auto& n : names)
            if (n == "apikey" || n == "authorization" || n == "range-unit" || n == "range" || n == "prefer")
                ours.push_back(n);
        std::vector<std::string> expected = {"apikey", "authorization", "range-unit", "range"};
        if (i == 0)
            expected.push_back("prefer");
        EXPECT_EQ(ours, expected);
    }
    // A warning marks a listing whose completeness is in doubt, so a fully counted one must log
    // none.
    EXPECT_EQ(count_containing(logs.rec->take(), "WARN"), 0);
}

TEST(ListingHttp, PagingCases) {
    struct Case {
        const char* what;
        int boards;
        std::vector<std::pair<json, json>> faults; // (match, action) for GET /rest/v1/boards
        std::size_t rows;
        bool complete;
        std::vector<std::string> ranges;
        const char* warning; // a warn record that must appear once, or nullptr for none
    };
    // A `count` of 0 keeps the rule active for every matching request, which the cases with
    // several pages need.
    const json all_pages = {{"method", "GET"}, {"path", "/rest/v1/boards"}, {"count", 0}};
    const json first_page = {{"method", "GET"}, {"path", "/rest/v1/boards"}};
    const std::vector<Case> cases = {
        {"exactly 1000 with a count", 1000, {}, 1000, true, {"0-999"}, nullptr},
        {"page cap 500 with a count",
         1200,
         {{all_pages, {{"type", "pageCap"}, {"rows", 500}}}},
         1200,
         true,
         {"0-999", "500-1499", "1000-1999"},
         nullptr},
        {"empty with a count of 0", 0, {}, 0, true, {"0-999"}, nullptr},
        {"empty without a count",
         0,
         {{all_pages, {{"type", "omitContentRange"}}}},
         0,
         false,
         {"0-999"},
         "empty first page with no exact count"},
        {"short page without a count",
         700,
         {{all_pages, {{"type", "omitContentRange"}}}},
         700,
         false,
         {"0-999"},
         "stopped on a short page (700 rows)"},
        {"full pages without a count",
         2000,
         {{all_pages, {{"type", "omitContentRange"}}}},
         2000,
         true,
         {"0-999", "1000-1999", "2000-2999"},
         nullptr},
        {"416 with */0",
         5,
         {{first_page,
           {{"type", "reply"},
            {"status", 416},
            {"headers", json::array({json::array({"Content-Range", "*/0"})})},
            {"body", ""}}}},
         0,
         true,
         {"0-999"},
         nullptr},
        {"416 without a range",
         5,
         {{first_page, {{"type", "reply"}, {"status", 416}, {"body", ""}}}},
         0,
         false,
         {"0-999"},
         "416 with no usable exact count (0 rows fetched)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = make_account();
        if (c.boards > 0)
            seed_boards(a, c.boards);
        for (const auto& [m, act] : c.faults)
            a.tenant.add_fault(m, act);
        LogCapture logs;
        auto r = list(a);
        ASSERT_TRUE(r.ok()) << r.error().to_string();
        EXPECT_EQ(r->rows.size(), c.rows);
        EXPECT_EQ(r->complete, c.complete);
        EXPECT_EQ(ranges(a), c.ranges);
        const auto lines = logs.rec->take();
        // The total number of warnings is checked before the text, so an additional, unexpected
        // warning fails too.
        EXPECT_EQ(count_containing(lines, "WARN"), c.warning ? 1 : 0);
        if (c.warning) {
            EXPECT_EQ(count_containing(lines, c.warning), 1);
        }
    }
}

TEST(ListingHttp, ContentRangeVariantsOnTheWire) {
    // Replies of our own making with the stand-in's real rows and a given content-range.
    struct Case {
        const char* content_range;
        bool complete;
    };
    // The total may have blanks round it or a leading plus. A star, a negative number and "5e3"
    // count as no total, and then two rows on a page of 1000 are a short page that proves nothing.
    const Case cases[] = {{"0-1/2", true},  {"0-1/ 2 ", true}, {"0-1/+2", true},
                          {"0-1/*", false}, {"0-1/-1", false}, {"0-1/5e3", false}};
    auto a = make_account();
    seed_boards(a, 2);
    // Fetched once, before any fault exists, so these are genuine rows and each case differs only
    // in its header.
    const std::string body = rows_text(a, 0, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content_range);
        a.tenant.add_fault({{"method", "GET"}, {"path", "/rest/v1/boards"}},
                           {{"type", "reply"},
                            {"status", 200},
                            {"headers", json::array({json::array({"Content-Type", "application/json"}),
                                                     json::array({"Content-Range", c.content_range})})},
                            {"body", body}});
        auto r = list(a);
        ASSERT_TRUE(r.ok()) << r.error().to_string();
        // An unusable total costs only the completeness claim; the rows are still returned.
        EXPECT_EQ(r->rows.size(), 2u);
        EXPECT_EQ(r->complete, c.complete);
    }
    // A server that caps pages at 500 and does not count: the short first page ends the listing.
    seed_boards(a, 1198, 3);
    // The rows_text argument is evaluated before add_fault runs, so that request reaches the real
    // data and not this rule. Of 1200 boards the reply holds 500, fewer than the 1000 asked for,
    // with no total to show that more exist.
    a.tenant.add_fault({{"method", "GET"}, {"path", "/rest/v1/boards"}},
                       {{"type", "reply"},
                        {"status", 206},
                        {"headers", json::array({json::array({"Content-Type", "application/json"}),
                                                 json::array({"Content-Range", "0-499/*"})})},
                        {"body", rows_text(a, 0, 499)}});
    LogCapture logs;
    auto r = list(a);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->rows.size(), 500u);
    EXPECT_FALSE(r->complete);
    EXPECT_EQ(count_containing(logs.rec->take(), "stopped on a short page (500 rows)"), 1);
}

TEST(ListingHttp, RowInsertedBetweenPagesIsNotComplete) {
    auto a = make_account();
    seed_boards(a, 1500);
    // Holds the second page request at the server, which opens a gap between the pages in which
    // the table can change.
    const std::string rule =
        a.tenant.add_fault({{"method", "GET"}, {"path", "/rest/v1/boards"}, {"nth", 2}}, {{"type", "hold"}});
    // The listing blocks while its request is held, so it runs on another thread and leaves this
    // one free to insert the row and release it.
    auto pending = std::async(std::launch::async, [&] { return list(a); });
    // Once the hold is reached, the first page has been read with its total of 1500. Inserting
    // earlier could change the first page instead.
    ASSERT_TRUE(a.tenant.wait_for_holds(1));
    // Sorts before every other id: the second page starts one row earlier than it would have.
    a.tenant.sql("insert into boards (id, user_id, name) values ('a0000', $1, 'New')",
                 json::array({a.user.id}));
    a.tenant.release(rule);
    LogCapture logs;
    auto r = pending.get();
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    // The first page gave b00001 to b01000. With a0000 in front, offset 1000 now falls on b01000,
    // so the second page gives b01000 to b01500, which is 501 rows. The sum of 1501 even equals
    // the new size of the table, so counting rows alone cannot show that one is missing.
    EXPECT_EQ(r->rows.size(), 1501u);
    EXPECT_FALSE(r->complete) << "b01000 came twice and a0000 never";
    EXPECT_EQ(ranges(a), (std::vector<std::string>{"0-999", "1000-1999"}));
}

TEST(ListingHttp, PageLimitRefusesAPartialResult) {
    auto a = make_account();
    seed_boards(a, 2500);
    LogCapture logs;
    // Two pages hold at most 2000 of the 2500 rows, so the listing would need a third.
    auto r = list(a, 2);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, CloudErrorKind::Unknown);
    EXPECT_EQ(r.error().message, "List boards exceeded 2 pages");
    // The limit takes effect before a third request is sent.
    EXPECT_EQ(ranges(a).size(), 2u);
    EXPECT_EQ(count_containing(logs.rec->take(), "List boards: pagination exceeded 2 pages (2000 rows "
                                                 "fetched); refusing to return a partial result"),
              1);
}

TEST(ListingHttp, FailureOnPageTwoAnswersNoRows) {
    struct Case {
        const char* what;
        json action;
        CloudErrorKind kind;
        const char* message_start;
    };
    // The 401 keeps the reply body as its message. The other replies fail while the body is read
    // or parsed, and even a cut connection is reported as a parse failure of kind Unknown, not as
    // Network, because its headers had already arrived.
    const Case cases[] = {
        {"401",
         {{"type", "reply"}, {"status", 401}, {"body", R"({"code":"PGRST301","message":"JWT expired"})"}},
         CloudErrorKind::PermissionDenied,
         R"({"code":"PGRST301","message":"JWT expired"})"},
        {"truncated JSON",
         {{"type", "badJson"}},
         CloudErrorKind::Unknown,
         "Failed to parse boards response: "},
        {"an HTML page",
         {{"type", "reply"},
          {"status", 200},
          {"headers", json::array({json::array({"Content-Type", "text/html"})})},
          {"body", "<html><body>Bad gateway</body></html>"}},
         CloudErrorKind::Unknown,
         "Failed to parse boards response: "},
        {"a 2 GiB body",
         {{"type", "huge"}, {"bytes", 2147483648LL}, {"json", true}},
         CloudErrorKind::Unknown,
         "Failed to parse boards response: "}, // over 128 MiB, or the time limit on a loaded machine
        {"cut mid-body",
         {{"type", "truncateAt"}, {"bytes", 100}},
         CloudErrorKind::Unknown,
         "Failed to parse boards response: "},
    };
    auto a = make_account();
    seed_boards(a, 2500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first page succeeds with 1000 rows, so an error here also shows that rows already
        // fetched are not handed out.
        a.tenant.add_fault({{"method", "GET"}, {"path", "/rest/v1/boards"}, {"nth", 2}}, c.action);
        auto r = list(a);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, c.kind) << r.error().to_string();
        EXPECT_EQ(r.error().message.rfind(c.message_start, 0), 0u) << r.error().message;
        // The account is shared by all the cases, so the rule must go before the next one adds its
        // own for the same request.
        a.tenant.clear_faults();
    }
}

TEST(ListingHttp, ControlCharacterInTheKeySendsNothing) {
    auto a = make_account();
    a.config.anon_key += "\n";
    a.tenant.clear_requests();
    auto r = list(a);
    ASSERT_FALSE(r.ok());
    // The refusal comes back as a Network error although nothing was sent, so this kind does not
    // prove that a connection was tried.
    EXPECT_EQ(r.error().kind, CloudErrorKind::Network);
    EXPECT_NE(r.error().message.find("control character"), std::string::npos);
    // The key still ends in a line feed here, so this call is refused even before its token
    // matters.
    auto b = list_paginated<CloudBoard>(a.config, board_url(a), "token\r\nX: y", "boards");
    EXPECT_EQ(b.error().kind, CloudErrorKind::Network);
    // The log was cleared before the first call, so this covers both listings.
    EXPECT_TRUE(a.tenant.requests().empty());
}

TEST(ListingHttp, CloudBoardsWithEveryColumnAndSince) {
    // The flags outlive a test, and LegacyDatabaseDropsColumnsOncePerRun leaves them true. Without
    // this reset the two columns might not be requested at all.
    BOARDS_IS_TEMPLATE_MISSING = false;
    BOARDS_SORT_KEY_MISSING = false;
    auto a = make_account();
    seed_boards(a, 3);
    a.tenant.sql("update boards set is_template = true, sort_key = 'a1' where id = 'b00002'");
    a.tenant.sql("insert into boards (id, user_id, name, deleted_at) values ('gone', $1, 'Gone', now())",
                 json::array({a.user.id}));
    auto r = list_cloud_boards(a.config, a.token(), std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    ASSERT_EQ(r->size(), 3u) << "deleted boards are not listed";
    // Rows come in id order, so index 1 is b00002, the one updated above.
    EXPECT_EQ((*r)[1].is_template, true);
    EXPECT_EQ((*r)[1].sort_key, "a1");
    EXPECT_EQ((*r)[0].is_template, false);
    auto since = list_cloud_boards(a.config, a.token(), std::string("2024-05-01T10:00:00+02:00"));
    ASSERT_TRUE(since.ok()) << since.error().to_string();
    EXPECT_EQ(since->size(), 3u);
    auto last = logged(a.tenant, "/rest/v1/boards").back();
    // The plus of the time zone has to be sent as %2B, because a bare plus in a query can be read
    // as a blank and would spoil the timestamp.
    EXPECT_NE(last.at("path").get<std::string>().find("&updated_at=gt.2024-05-01T10%3A00%3A00%2B02%3A00"),
              std::string::npos);
    EXPECT_NE(last.at("path").get<std::string>().find(
                  "select=id,name,sync_version,updated_at,parent_id,user_id,is_template,sort_key&"),
              std::string::npos);
    auto later = list_cloud_boards(a.config, a.token(), std::string("2999-01-01T00:00:00+00:00"));
    ASSERT_TRUE(later.ok());
    // No newer boards is a successful, empty answer, not an error.
    EXPECT_TRUE(later->empty());
}

TEST(ListingHttp, LegacyDatabaseDropsColumnsOncePerRun) {
    BOARDS_IS_TEMPLATE_MISSING = false;
    BOARDS_SORT_KEY_MISSING = false;
    auto a = make_account("legacy");
    seed_boards(a, 3);
    LogCapture logs;
    // Four listings run at once on one account, so several can meet the missing columns before
    // either flag is set.
    std::vector<std::future<CloudResult<std::vector<CloudBoard>>>> runs;
    for (int i = 0; i < 4; ++i)
        runs.push_back(std::async(std::launch::async,
                                  [&] { return list_cloud_boards(a.config, a.token(), std::nullopt); }));
    for (auto& f : runs) {
        auto r = f.get();
        // Every caller gets its rows, also one that found a column missing itself: the failed
        // request is repeated without that column.
        ASSERT_TRUE(r.ok()) << r.error().to_string();
        EXPECT_EQ(r->size(), 3u);
        EXPECT_FALSE(r->at(0).is_template);
        EXPECT_FALSE(r->at(0).sort_key);
    }
    const auto lines = logs.rec->take();
    // Exactly one line for four listings: only the thread that first sets the flag may log it.
    EXPECT_EQ(count_containing(lines, "boards.is_template is missing from this database; dropping it from "
                                      "the board-list projection for this session"),
              1);
    EXPECT_EQ(count_containing(lines, "boards.sort_key is missing from this database"), 1);
    EXPECT_TRUE(BOARDS_IS_TEMPLATE_MISSING && BOARDS_SORT_KEY_MISSING);

    a.tenant.clear_requests();
    auto again = list_cloud_boards(a.config, a.token(), std::nullopt);
    ASSERT_TRUE(again.ok());
    const auto requests = logged(a.tenant, "/rest/v1/boards");
    // With both flags set, the shorter column list is used from the first request on, so there is
    // no failed attempt to repeat.
    ASSERT_EQ(requests.size(), 1u) << "no column is tried again";
    const std::string path = requests[0].at("path");
    EXPECT_EQ(path.find("is_template"), std::string::npos);
    EXPECT_EQ(path.find("sort_key"), std::string::npos);
    EXPECT_EQ(count_containing(logs.rec->take(), "WARN"), 0);
}

// The pull sends the board list beside the id listing in one session and reads its local list
// once both requests are out: the two-step form answers what the one call does, the fallback for
// a database without the newer columns included.
TEST(ListingHttp, TheBoardListInTwoStepsAnswersWhatTheOneCallDoes) {
    // Runs both database shapes, with the flags cleared each time so that the legacy round really
    // has to discover the missing columns.
    for (const bool legacy : {false, true}) {
        BOARDS_IS_TEMPLATE_MISSING = false;
        BOARDS_SORT_KEY_MISSING = false;
        auto a = legacy ? make_account("legacy") : make_account();
        seed_boards(a, 3);
        CloudBoardListing listing(a.config, a.token(), std::nullopt);
        Transfer* first = listing.first();
        ASSERT_NE(first, nullptr);
        // Creating the listing only prepares the request; nothing is sent until a session starts
        // it.
        EXPECT_FALSE(first->request_sent());
        Session session;
        session.start(*first);
        // Runs only until the request is out, without waiting for the reply, which leaves the
        // caller time for other work.
        session.run([&] { return first->request_sent(); });
        EXPECT_TRUE(first->request_sent());
        // Uses the same session to collect the reply and, on the legacy database, to send the
        // further requests without the missing columns.
        auto r = listing.finish(session);
        ASSERT_TRUE(r.ok()) << r.error().to_string();
        ASSERT_EQ(r->size(), 3u);
        // Only the legacy round may set the flags; on the newer database a true value would mean
        // that a column was dropped for no reason.
        EXPECT_EQ(BOARDS_SORT_KEY_MISSING.load(), legacy);
        EXPECT_EQ(BOARDS_IS_TEMPLATE_MISSING.load(), legacy);
        // In the legacy round the flags are set by now, so this call asks for the shorter list
        // straight away. The comparison below thus sets a result reached by fall-back against a
        // direct one, row order included.
        auto once = list_cloud_boards(a.config, a.token(), std::nullopt);
        ASSERT_TRUE(once.ok()) << once.error().to_string();
        EXPECT_EQ(*r, *once);
    }
    // Leaves the flags clear for tests that run later in the same process. A failed ASSERT above
    // skips these lines, so other tests cannot rely on them.
    BOARDS_IS_TEMPLATE_MISSING = false;
    BOARDS_SORT_KEY_MISSING = false;
}
