// The publishing commands through the dispatcher against the stand-in over real HTTP. Team Studio
// has alice (owner), bob (admin) and carol (member); dave is in no team. Alice's board MB is a
// team board; the public page is fetched as a stranger would, without any token.
#include "support/signed_in.h"

#include <gtest/gtest.h>

using namespace tobrel::testing;
using nlohmann::json;
namespace app = tobrel::app;

namespace {

constexpr const char* PUBLISH_FN = "/functions/v1/publish-board";

// Two boards belong to the same owner and team. The tests publish MB, while OB lies beside it so
// that content reaching the wrong page would be noticed.
class Publishing : public StudioCase {
protected:
    // The base class runs first, because the rows below need the tenant, alice's ID and the
    // team's.
    void SetUp() override {
        StudioCase::SetUp();
        tenant.sql(
            "insert into boards (id, user_id, name) values ('MB', $1, 'My board'), ('OB', $1, 'Other board')",
            json::array({alice.id}));
        tenant.sql(
            "insert into team_boards (board_id, team_id, shared_by) values ('MB', $1, $2), ('OB', $1, $2)",
            json::array({t1, alice.id}));
        // The first note carries markup, to show that the page escapes it. The second carries a
        // phrase found nowhere else, which the leak check of the public page searches for.
        tenant.sql("insert into elements (board_id, id, user_id, element_type, z_index, data) values "
                   "('MB', 'n1', $1, 'note', 1, '{\"text\":\"<script>x</script>\"}'), "
                   "('OB', 'n2', $1, 'note', 1, '{\"text\":\"secret other board\"}')",
                   json::array({alice.id}));
    }

    // Sends no headers at all, so a page that comes back is open to everyone. The tenant is picked
    // by the host name, and the port is taken from the end of its address.
    HttpResult page(const std::string& slug) {
        const std::string port = tenant.url().substr(tenant.url().rfind(':') + 1);
        return http_request("GET", "http://" + tenant.id() + ".pub.standin.localhost:" + port + "/b/" + slug);
    }
    // Gives the arguments for publishing as well as renaming, as both commands take the same two
    // fields and always act on MB here.
    std::string board_slug(const std::string& slug) {
        return json({{"boardId", "MB"}, {"slug", slug}}).dump();
    }
};

} // namespace

// The steps build on one another: each address exists only because of the publish or rename before
// it, so they cannot be reordered.
TEST_F(Publishing, PublishServesTheCopyOfThatMomentUntilRegeneratedRenamedOrUnpublished) {
    as(alice);
    tenant.clear_requests();
    EXPECT_EQ(ok("publish_board", board_slug("my-board")),
              json::parse(R"({"slug":"my-board","status":"published","oldAddressStillLive":false})"));
    // The log keeps the body as text, so this comparison also fixes the order of the keys sent to
    // the function.
    EXPECT_EQ(logged(PUBLISH_FN).at(0).at("body"),
              R"({"action":"publish","board_id":"MB","slug":"my-board"})");
    json state = ok("get_board_publish_state", R"({"boardId":"MB"})");
    EXPECT_EQ(state.at("status"), "published");
    EXPECT_EQ(state.at("slug"), "my-board");
    EXPECT_EQ(state.at("teamId"), t1);
    EXPECT_EQ(state.at("isTeamAdmin"), true);
    std::vector<std::string> keys;
    // The key order can only be checked on the raw reply through ordered_json, since the plain
    // json type sorts its keys.
    const auto in_order =
        nlohmann::ordered_json::parse(ok_body(*d, "get_board_publish_state", R"({"boardId":"MB"})"));
    for (auto it = in_order.begin(); it != in_order.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"teamId", "teamName", "isTeamAdmin", "entitled", "used", "quota",
                                        "seats", "slug", "status", "publishedAt", "updatedAt"}));

    HttpResult html = page("my-board");
    ASSERT_EQ(html.status, 200);
    EXPECT_NE(html.body.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos) << html.body;
    EXPECT_EQ(html.body.find("<script>"), std::string::npos) << "the note shows as text";
    // Neither the owner's identity nor the neighbouring board may appear on a page that strangers
    // can read.
    for (const std::string& leak :
         {alice.id, alice.email, std::string("secret other board"), std::string("Other board")})
        EXPECT_EQ(html.body.find(leak), std::string::npos) << leak;

    // A later cloud edit reaches the page only once the copy is regenerated.
    tenant.sql(
        "update elements set data = '{\"text\":\"edited later\"}' where board_id = 'MB' and id = 'n1'");
    // The row has changed but the page still shows the copy made at publishing, so an edit alone
    // does not become public.
    EXPECT_EQ(page("my-board").body.find("edited later"), std::string::npos);
    EXPECT_EQ(ok("regenerate_published_board", R"({"boardId":"MB"})"),
              json::parse(R"({"slug":"my-board","status":"published","unchanged":false})"));
    EXPECT_NE(page("my-board").body.find("edited later"), std::string::npos);
    // Nothing was edited since the last regeneration, so the same call now answers that the copy
    // is unchanged; the first call answered false.
    EXPECT_EQ(ok("regenerate_published_board", R"({"boardId":"MB"})").at("unchanged"), true);

    // A rename that keeps the old address live, then one that stops it at once.
    EXPECT_EQ(ok("rename_published_board", board_slug("my-board-2")).at("oldAddressStillLive"), true);
    // While the old address is kept it answers with a redirect, not with the page itself.
    EXPECT_EQ(page("my-board").status, 301);
    tenant.settings({{"renameKeepsOldSlug", false}});
    EXPECT_EQ(ok("rename_published_board", board_slug("my-board-3")),
              json::parse(R"({"slug":"my-board-3","status":"published","oldAddressStillLive":false})"));
    EXPECT_EQ(page("my-board-2").status, 404);
    EXPECT_EQ(page("my-board-3").status, 200);

    // Success carries no data, hence null. The board's state remains readable afterwards and says
    // unpublished, so it does not fall back to that of a board never published.
    EXPECT_EQ(ok("unpublish_board", R"({"boardId":"MB"})"), nullptr);
    EXPECT_EQ(page("my-board-3").status, 404) << "down at once";
    EXPECT_EQ(ok("get_board_publish_state", R"({"boardId":"MB"})").at("status"), "unpublished");
}

TEST_F(Publishing, RefusalsPassThroughByteForByte) {
    as(dave);
    // Dave is in no team, and he is told that the board is not found, not that he lacks the right
    // to publish it.
    const std::string outsider = err("publish_board", board_slug("daves-page"));
    EXPECT_EQ(json::parse(outsider).at("code"), "BOARD_NOT_FOUND");
    as(carol);
    EXPECT_EQ(
        err("publish_board", board_slug("carols-page")),
        R"({"error":"Only the board's owner or a team admin can publish it.","code":"PUBLISH_NOT_ALLOWED"})");
    // Bob is an admin and may publish, so he gets past the refusal that stopped carol and reaches
    // the quota check. With a quota of 0 it is full at 0 used.
    as(bob);
    tenant.sql("insert into publication_quotas (team_id, quota, seats) values ($1, 0, 5)", json::array({t1}));
    EXPECT_EQ(
        err("publish_board", board_slug("full-one")),
        R"({"error":"The team's publication quota is full.","code":"PUBLISH_QUOTA_FULL","used":0,"quota":0,"seats":5})");
    // The three refusals above must not have left a row behind.
    EXPECT_TRUE(tenant.sql("select 1 from publications").empty());

    // A refusal is handed on unchanged, down to its spaces and line break, if the whole body is a
    // JSON object with an `error` or a `code`; even a null code is enough. Everything else is
    // replaced by the command's own sentence. Status 300 counts as a failure, although its body
    // looks like a successful outcome.
    const struct {
        int status;
        std::string body;
        std::string error; // empty: the body itself
    } cases[] = {
        {403, R"({ "error" : "Limit", "code":"quota", "used":3 })", ""},
        {409, R"({"code":null})", ""},
        {400, " {\"error\":\"e\"}\n", ""},
        {500, "<html>Bad gateway</html>", R"({"error":"Could not publish this board"})"},
        {400, R"({"message":"no code or error"})", R"({"error":"Could not publish this board"})"},
        {400, R"([{"error":"in an array"}])", R"({"error":"Could not publish this board"})"},
        {400, R"("just a string")", R"({"error":"Could not publish this board"})"},
        {400, R"({"error":"e"} trailing)", R"({"error":"Could not publish this board"})"},
        {400, "", R"({"error":"Could not publish this board"})"},
        {300, R"({"slug":"x","status":"published"})", R"({"error":"Could not publish this board"})"},
    };
    for (const auto& c : cases) {
        // The scripted reply serves a single request, so it must be set again before each command.
        reply_once(PUBLISH_FN, c.status, c.body);
        EXPECT_EQ(err("publish_board", board_slug("scripted")), c.error.empty() ? c.body : c.error) << c.body;
    }
    // Success bodies that are no outcome.
    reply_once(
        PUBLISH_FN, 299,
        R"({"slug":"s","status":"published","oldAddressStillLive":true,"old_address_still_live":true})");
    // Status 299 still counts as success, so the body is read as an outcome and fails on the two
    // spellings of one field. The command then answers with a read error instead of a result.
    const std::string dup = err("rename_published_board", board_slug("scripted"));
    EXPECT_EQ(dup.rfind(R"({"error":"Could not read the response: duplicate field `oldAddressStillLive`)", 0),
              0u)
        << dup;
    reply_once(PUBLISH_FN, 200, "");
    EXPECT_EQ(err("regenerate_published_board", R"({"boardId":"MB"})")
                  .rfind(R"({"error":"Could not read the response: )", 0),
              0u);
    reply_once(PUBLISH_FN, 200, "<html>ok</html>");
    // A page of HTML under status 200 would fail the other publishing commands, but this one goes
    // by the status alone.
    EXPECT_EQ(ok("unpublish_board", R"({"boardId":"MB"})"), nullptr) << "unpublish reads no success body";
    reply_once(PUBLISH_FN, 502, "<html></html>");
    // The fallback sentence depends on the command, so unpublishing and renaming each have their
    // own.
    EXPECT_EQ(err("unpublish_board", R"({"boardId":"MB"})"), R"({"error":"Could not unpublish this board"})");
    reply_once(PUBLISH_FN, 502, "<html></html>");
    EXPECT_EQ(err("rename_published_board", board_slug("abc")),
              R"({"error":"Could not change this board's address"})");
}

// The log is cleared once at the start and checked twice, so the second check also covers the
// calls made while signed out.
TEST_F(Publishing, ChecksBeforeAnyRequest) {
    as(alice);
    tenant.clear_requests();
    const std::string slug_refusal =
        R"({"error":"slug must be 3-63 characters of lowercase letters, digits and hyphens, not )"
        R"(starting or ending with a hyphen"})";
    // Each slug breaks the rule in one way: too short, a hyphen at either end, a capital, a space
    // inside or in front, a letter outside ASCII, and nothing at all.
    for (const char* slug : {"ab", "-ab", "ab-", "Abc", "a b", " abc",
                             "\xc3\xa4"
                             "bc",
                             ""})
        EXPECT_EQ(err("publish_board", board_slug(slug)), slug_refusal) << slug;
    EXPECT_EQ(err("rename_published_board", board_slug(std::string(64, 'a'))), slug_refusal);
    // Both arguments are bad here and the complaint is about the board, so the ID is checked
    // before the slug. ID errors are plain text, whereas slug errors are JSON.
    EXPECT_EQ(err("publish_board", json({{"boardId", "a/b"}, {"slug", "A"}}).dump()),
              "Invalid board ID format");
    EXPECT_EQ(err("unpublish_board", R"({"boardId":""})"), "board ID cannot be empty");
    EXPECT_EQ(err("list_team_publications", R"({"teamId":"a b"})"), "Invalid team ID format");
    // Hyphens are allowed characters, so the format check lets "--" through, and a separate rule
    // asks for at least one letter or digit.
    EXPECT_EQ(err("get_team_publication_usage", R"({"teamId":"--"})"),
              "team ID must contain at least one alphanumeric character");
    EXPECT_EQ(err("get_board_publish_state", R"({"boardId":"a.b"})"), "Invalid board ID format");
    EXPECT_TRUE(tenant.requests().empty());
    signed_out();
    for (const char* name : {"list_my_publications"})
        EXPECT_EQ(err(name), "Not authenticated. Please sign in.");
    EXPECT_EQ(err("publish_board", board_slug("fine")), "Not authenticated. Please sign in.");
    EXPECT_EQ(err("get_board_publish_state", R"({"boardId":"MB"})"), "Not authenticated. Please sign in.");
    EXPECT_TRUE(tenant.requests().empty());
}

TEST_F(Publishing, ListsUsageAndStateWithTheirErrors) {
    as(alice);
    // All the listings below depend on this one published board.
    ok("publish_board", board_slug("my-board"));
    json mine = ok("list_my_publications");
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].at("boardId"), "MB");
    EXPECT_EQ(mine[0].at("boardName"), "My board");
    EXPECT_EQ(mine[0].at("teamName"), "Studio");
    // A listed row has ten fields, and absent ones are sent as null instead of being left out, so
    // the size stays the same.
    EXPECT_EQ(mine[0].size(), 10u);
    as(carol);
    EXPECT_EQ(ok("list_team_publications", json({{"teamId", t1}}).dump()).at(0).at("slug"), "my-board");
    // Carol has published nothing herself, so her own list is empty even though the team's list
    // shows her alice's board.
    EXPECT_EQ(ok("list_my_publications"), json::array());
    // The one publication in use is alice's, published at the start of this test.
    EXPECT_EQ(ok("get_team_publication_usage", json({{"teamId", t1}}).dump()),
              json::parse(R"({"used":1,"quota":3,"seats":5,"entitled":true})"));
    EXPECT_EQ(ok("get_board_publish_state", R"({"boardId":"MB"})").at("isTeamAdmin"), false);
    // A board in no team: the backend answers its flags and counter, which read as themselves.
    tenant.sql("insert into boards (id, user_id, name) values ('NT', $1, 'No team')",
               json::array({carol.id}));
    json teamless = ok("get_board_publish_state", R"({"boardId":"NT"})");
    // The five values are gathered in an array, so that one comparison shows them all when it
    // fails.
    EXPECT_EQ(json::array({teamless.at("teamId"), teamless.at("isTeamAdmin"), teamless.at("entitled"),
                           teamless.at("used"), teamless.at("slug")}),
              json::parse(R"([null,false,false,0,null])"));
    as(dave);
    // Errors from database calls also carry sqlstate, which the refusals of the publishing
    // function do not have.
    EXPECT_EQ(
        err("list_team_publications", json({{"teamId", t1}}).dump()),
        R"({"error":"You are not a member of this team.","code":"not_team_member","sqlstate":"42501"})");
    EXPECT_EQ(
        err("get_board_publish_state", R"({"boardId":"MB"})"),
        R"({"error":"The board does not exist or you cannot read it.","code":"BOARD_NOT_FOUND","sqlstate":"P0002"})");

    as(carol);
    const std::string usage = json({{"teamId", t1}}).dump();
    // An empty array means different things here: the usage and state commands need one row and
    // turn it into an error, while a listing returns it as an empty list. An empty object is a row
    // with nothing but defaults.
    const struct {
        std::string path, command, args;
        int status;
        std::string body, answer; // answer: the reply, or the error text
        bool fails;
    } cases[] = {
        {"/rest/v1/rpc/team_publication_usage", "get_team_publication_usage", usage, 200, "[]",
         R"({"error":"team_publication_usage returned no row"})", true},
        {"/rest/v1/rpc/team_publication_usage", "get_team_publication_usage", usage, 200, "[{}]",
         R"({"used":0,"quota":null,"seats":null,"entitled":false})", false},
        {"/rest/v1/rpc/board_publish_state", "get_board_publish_state", R"({"boardId":"MB"})", 200, "[]",
         R"({"error":"board_publish_state returned no row"})", true},
        {"/rest/v1/rpc/list_my_publications", "list_my_publications", "{}", 502, "<html>down</html>",
         R"({"error":"Could not list your published boards"})", true},
        {"/rest/v1/rpc/list_team_publications", "list_team_publications", usage, 200, "[]", "[]", false},
    };
    for (const auto& c : cases) {
        reply_once(c.path, c.status, c.body);
        app::Reply r = call_command(*d, c.command, c.args);
        EXPECT_EQ(r.ok, !c.fails) << c.command << " " << c.body;
        // An error body is a JSON string, so it is parsed once to reach the text inside. A success
        // is compared as raw text, which also fixes the order and spelling of its fields.
        EXPECT_EQ(c.fails ? json::parse(r.body).get<std::string>() : r.body, c.answer)
            << c.command << " " << c.body;
    }
}

// The service answers at most 1,000 rows at once: both publication listings read every page, each
// board once and newest first.
TEST_F(Publishing, MorePublicationsThanOneResponseHoldsAreAllListed) {
    // With 1,234 rows the listing needs a full page of 1,000 and a second one of 234.
    tenant.sql("insert into boards (id, user_id, name) select 'P' || i, $1, 'Board ' || i from "
               "generate_series(1, 1234) i",
               json::array({alice.id}));
    tenant.sql("insert into team_boards (board_id, team_id, shared_by) select 'P' || i, $1, $2 from "
               "generate_series(1, 1234) i",
               json::array({t1, alice.id}));
    // Board Pi is published i seconds before now, and now() stays the same within a statement. All
    // times therefore differ, and newest first means P1, P2 and so on up to P1234.
    tenant.sql(
        "insert into publications (board_id, team_id, slug, status, published_by, published_at, "
        "content_hash, copy) "
        "select 'P' || i, $1, 'slug-' || i, 'published', $2, now() - i * interval '1 second', 'h', '{}' "
        "from generate_series(1, 1234) i",
        json::array({t1, alice.id}));
    // Alice reads her own list and carol the team's, and both must give the same rows. The
    // arguments are std::string in both tuples because the elements of a braced list need one
    // common type.
    for (const auto& [user, command, args] :
         {std::tuple{&alice, "list_my_publications", std::string("{}")},
          std::tuple{&carol, "list_team_publications", json({{"teamId", t1}}).dump()}}) {
        as(*user);
        tenant.clear_requests();
        json rows = ok(command, args);
        ASSERT_EQ(rows.size(), 1234u) << command;
        // Comparing by position catches a missing board, a repeated one and a wrong order at the
        // same time, above all where the two pages meet. ASSERT stops at the first mismatch, which
        // spares hundreds of follow-up failures.
        for (std::size_t i = 0; i < rows.size(); ++i)
            ASSERT_EQ(rows[i].at("boardId"), "P" + std::to_string(i + 1)) << command << " " << i;
        std::size_t pages = 0;
        for (const auto& e : tenant.requests())
            pages += e.at("path") == std::string("/rest/v1/rpc/") + command;
        // The second page is short, so reading stops there without a third request to find the
        // end.
        EXPECT_EQ(pages, 2u) << command;
    }
}
