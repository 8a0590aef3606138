// The sharing and snapshot commands through the dispatcher, by name with JSON arguments as the
// page calls them, against the stand-in over real HTTP. Two accounts, alice (who owns board B)
// and bob, take turns on this case's keyring; the data directory is a fresh temporary one.
#include "app/command_dispatcher.h"
#include "cloud/auth/desktop_store.h"
#include "cloud/client/config.h"
#include "cloud/client/frontend_url.h"
#include "cloud/token_refresh/token_refresh.h"
#include "cloud_auth/keyring_support.h"
#include "core/time_text.h"
#include "storage/data_area.h"
#include "support/commands.h"
#include "support/devbackend.h"
#include "support/env_var.h"
#include "support/temp_dir.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>

using namespace tobrel::testing;
using nlohmann::json;
namespace app = tobrel::app;
namespace cloud = tobrel::cloud;
namespace storage = tobrel::storage;

namespace {

// Dumping a string through json adds the surrounding quotes and escapes what needs it, so the
// result can be spliced into raw JSON text: s1 becomes "s1" with its quotes. The tests use it for
// ids taken from earlier replies.
std::string quoted(const std::string& s) {
    return json(s).dump();
}

// One fresh tenant with two accounts per case, and one dispatcher through which both accounts
// issue commands. Which account a command acts for depends on the last call of as() or
// signed_out(), not on an argument, so a test must switch before it calls.
class Sharing : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared: tenant has to stand above alice and
    // bob, whose initialisers call it.
    StandInTenant tenant = StandIn::get().new_tenant();
    StandInUser alice = tenant.create_user("alice@standin.test", "password-1", true, "Alice Owner");
    StandInUser bob = tenant.create_user("bob@standin.test", "password-1", true, "Bob Reader");
    // Capturing begins before SetUp builds the dispatcher, so what is logged from then on is there
    // for the search in TearDown.
    std::shared_ptr<LogCapture> logs = capture_log();
    TempDir tmp;
    std::unique_ptr<app::CommandDispatcher> d;

    void SetUp() override {
        // Each case runs in a process of its own (under the keyring launcher).
        setenv(cloud::SUPABASE_URL_VAR, tenant.url().c_str(), 1);
        setenv(cloud::SUPABASE_ANON_KEY_VAR, tenant.anon_key().c_str(), 1);
        setenv(cloud::FRONTEND_URL_VAR, tenant.frontend_url().c_str(), 1);
        // Both the data directory and the Paths given to the dispatcher lie under tmp, which lets
        // a test list that one tree to see whether a command wrote anything.
        storage::set_app_data_dir(tmp / "app");
        auto commands = std::make_shared<app::Commands>();
        app::bind_registered(*commands);
        // The last option is handed a function and runs it at once on the calling thread, so
        // nothing given to it is still waiting when that call returns.
        d = std::make_unique<app::CommandDispatcher>(
            app::CommandDispatcher::Options{commands, nullptr, app::Paths{tmp / "app", tmp / "logs"},
                                            [](std::function<void()> fn) { fn(); }});
        // Board B of alice with three live elements (one of them of a kind no page knows) and a
        // deleted one.
        tenant.sql("insert into boards (id, user_id, name, zoom) values ('B', $1, 'Board B', 1.5)",
                   json::array({alice.id}));
        // Ids and z_index rise together, so elements[0] to elements[2] are e1, e2 and e3 by either
        // order. The data column holds an object, a JSON null and a bare number, to show that a
        // payload need not be an object. The row 'gone' differs by its deleted_at, which keeps it
        // out of the expected three.
        tenant.sql(
            "insert into elements (board_id, id, user_id, element_type, x, y, width, height, rotation, "
            "z_index, data, deleted_at) values "
            "('B', 'e1', $1, 'note', 1, 2, 3, 4, 0, 1, '{\"text\":\"hi\"}', null), "
            "('B', 'e2', $1, 'hologram', 0, 0, 1, 1, 0, 2, 'null', null), "
            "('B', 'e3', $1, 'swatch', 0, 0, 1, 1, 0, 3, '7', null), "
            "('B', 'gone', $1, 'note', 0, 0, 1, 1, 0, 4, '{}', now())",
            json::array({alice.id}));
    }
    // Runs after each case, so every test in this fixture also checks that the four tokens issued
    // to the two accounts stayed out of the log. A new test gets this check without asking for it.
    void TearDown() override {
        // EXPECT rather than ASSERT: a token found in the log is reported, and the clean-up below
        // still runs.
        for (const std::string& secret :
             {alice.access_token, alice.refresh_token, bob.access_token, bob.refresh_token})
            EXPECT_FALSE(logs->contains(secret)) << "a token reached the log";
        (void)storage::set_current_user(std::nullopt);
        storage::set_app_data_dir({});
    }

    // Signs `u` in on this machine, as a sign-in would leave it.
    void as(const StandInUser& u) {
        // The expiry is set an hour ahead, so the stored token is still current for the length of
        // a case and needs no refresh, which would add requests to the ones the tests count.
        cloud::StoredCredentials c{
            u.id, u.access_token, u.refresh_token,
            tobrel::format_rfc3339(std::chrono::system_clock::now() + std::chrono::hours(1)), u.email};
        // A failed ASSERT in a helper leaves only the helper. The test that called as() is marked
        // as failed but carries on, so later failures in the same case may merely follow from this
        // one.
        ASSERT_TRUE(cloud::store_credentials_with_timeout(c).ok());
        // The refresh state belongs to the process, not to an account. It is reset after the
        // credentials change so that what was remembered for the previous user isn't applied to
        // this one.
        cloud::reset_refresh_state();
        ASSERT_TRUE(storage::set_current_user(u.id).ok());
    }
    // Undoes the three steps of as() in the same order: credentials, refresh state, current user.
    // Leaving one out would give a half signed-in state in which the refusal texts could differ.
    void signed_out() {
        ASSERT_TRUE(cloud::clear_credentials_with_timeout().ok());
        cloud::reset_refresh_state();
        ASSERT_TRUE(storage::set_current_user(std::nullopt).ok());
    }

    // Parsing the body makes comparisons independent of key order and spacing. A test that cares
    // about the exact text calls ok_body itself, as the snapshot test does for a payload. A
    // command without a result compares equal to nullptr, which is JSON null.
    json ok(const std::string& name, const std::string& args = "{}") {
        return json::parse(ok_body(*d, name, args));
    }
    // The counterpart of ok() for commands expected to fail: it gives the error text as a plain
    // string, ready to compare whole or by its beginning.
    std::string err(const std::string& name, const std::string& args = "{}") {
        return error_text(*d, name, args);
    }

    std::vector<json> logged(const std::string& prefix) {
        std::vector<json> out;
        for (const auto& e : tenant.requests())
            if (e.at("path").get<std::string>().rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }
    // One reply by rule to the next request of `path` (a prefix, without the query).
    void reply_once(const std::string& path, int status, const std::string& body) {
        tenant.add_fault({{"path", path}, {"count", 1}},
                         {{"type", "reply"}, {"status", status}, {"body", body}});
    }
};

constexpr const char* SHARES = "/functions/v1/manage-board-shares";
constexpr const char* LINKS_FN = "/functions/v1/create-share-link";

} // namespace

TEST_F(Sharing, BobSeesWhatAliceSharesUntilSheRevokesIt) {
    as(alice);
    // Empties the log after signing in, so that the count below covers only what the command
    // itself sent.
    tenant.clear_requests();
    // The address carries a leading space and an escaped newline, and no access level is given.
    // The request must go out with the address trimmed and the level filled in as "view".
    json share = ok("create_board_share", R"({"request":{"boardId":"B","email":" bob@standin.test\n"}})");
    auto creates = logged(SHARES);
    ASSERT_EQ(creates.size(), 1u);
    // The body is compared as text, so this also fixes the key order (alphabetical) and the
    // absence of spaces.
    EXPECT_EQ(creates[0].at("body"),
              R"({"access_level":"view","action":"create","board_id":"B","email":"bob@standin.test"})");
    EXPECT_EQ(share.at("sharedWithEmail"), "bob@standin.test");
    EXPECT_EQ(share.at("sharedWithId"), bob.id);
    EXPECT_EQ(share.at("accessLevel"), "view");
    // The keys are counted because at() only proves that a field is there. Seven leaves no room
    // for an extra field from the service to slip through to the page.
    std::vector<std::string> keys;
    for (auto it = share.begin(); it != share.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys.size(), 7u);
    // The listed share must equal the created one field for field, so both commands have to turn
    // the service's row into the same shape.
    EXPECT_EQ(ok("list_board_shares", R"({"boardId":"B"})"), json::array({share}));
    // Alice's own outgoing share is not "shared with" her.
    EXPECT_EQ(ok("get_shared_with_me_boards"), json::array());
    // Both are the board's people, under their profiles' names, the owner first.
    const json people = json::array({{{"userId", alice.id}, {"displayName", "Alice Owner"}},
                                     {{"userId", bob.id}, {"displayName", "Bob Reader"}}});
    EXPECT_EQ(ok("list_board_collaborators", R"({"boardId":"B"})"), people);

    as(bob);
    // The same list, owner first, although bob is now asking: the order doesn't depend on who is
    // signed in.
    EXPECT_EQ(ok("list_board_collaborators", R"({"boardId":"B"})"), people);
    json mine = ok("get_shared_with_me_boards");
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].at("boardId"), "B");
    EXPECT_EQ(mine[0].at("boardName"), "Board B");
    EXPECT_EQ(mine[0].at("ownerName"), "Alice Owner");
    EXPECT_EQ(mine[0].at("ownerEmail"), "alice@standin.test");
    EXPECT_EQ(mine[0].at("accessLevel"), "view");
    // Taken before the first load and compared twice, right after it and at the end of the test,
    // so a file left by any command in between would show.
    const auto before = list_dir(tmp.path());
    json board = ok("load_shared_board", R"({"boardId":"B"})");
    EXPECT_EQ(list_dir(tmp.path()), before) << "nothing of a shared board is stored";
    EXPECT_EQ(board.at("board").at("id"), "B");
    EXPECT_EQ(board.at("board").at("userId"), alice.id);
    EXPECT_EQ(board.at("board").at("zoom"), 1.5);
    // The insert in SetUp gives no value for these. They must be left out of the reply, not sent
    // as null, and contains() tells the two apart where a comparison with null would not.
    for (const char* absent : {"cloudId", "parentId", "sortKey", "panX", "panY"})
        EXPECT_FALSE(board.at("board").contains(absent)) << absent;
    // Three, not four: the deleted element stays out, while the one of an unknown kind is passed
    // on.
    ASSERT_EQ(board.at("elements").size(), 3u);
    EXPECT_EQ(board.at("elements")[0].at("data"), json({{"text", "hi"}}));
    EXPECT_EQ(board.at("elements")[1].at("elementType"), "hologram");
    // at() throws when the key is absent, so this shows that data is present and holds null,
    // unlike the board's empty fields above, which are dropped.
    EXPECT_EQ(board.at("elements")[1].at("data"), nullptr);
    EXPECT_EQ(board.at("elements")[2].at("data"), 7);
    // Bob may not manage alice's shares; the function's own words reach him.
    EXPECT_EQ(
        err("update_board_share", R"({"shareId":)" + quoted(share.at("id")) + R"(,"accessLevel":"edit"})"),
        "Share not found");

    as(alice);
    EXPECT_EQ(
        ok("update_board_share", R"({"shareId":)" + quoted(share.at("id")) + R"(,"accessLevel":"edit"})"),
        nullptr);
    as(bob);
    // Read again as bob, since the update returned only null: this is where the new level is seen
    // to have taken effect for the person it concerns.
    EXPECT_EQ(ok("get_shared_with_me_boards")[0].at("accessLevel"), "edit");

    as(alice);
    EXPECT_EQ(ok("delete_board_share", R"({"shareId":)" + quoted(share.at("id")) + "}"), nullptr);
    EXPECT_EQ(ok("list_board_shares", R"({"boardId":"B"})"), json::array());
    as(bob);
    // The same text that a board id which doesn't exist gets in a later test, so the reply doesn't
    // tell bob whether the board is still there.
    EXPECT_EQ(err("load_shared_board", R"({"boardId":"B"})"), "Board not found or access revoked");
    EXPECT_EQ(ok("get_shared_with_me_boards"), json::array());
    // A board bob may no longer read names no one to him, not even its owner.
    EXPECT_EQ(ok("list_board_collaborators", R"({"boardId":"B"})"), json::array());
    EXPECT_EQ(list_dir(tmp.path()), before);
}

TEST_F(Sharing, ShareLinkOpensWithItsPasswordUntilUsedUpExpiredOrDeleted) {
    as(alice);
    tenant.clear_requests();
    json link = ok("create_share_link",
                   R"({"request":{"boardId":"B","password":"pw-1","maxUses":2,"expiresInSeconds":3600}})");
    EXPECT_EQ(logged(LINKS_FN).at(0).at("body").get<std::string>().find("pw-1"), std::string::npos);
    const std::string token = link.at("token");
    EXPECT_EQ(link.at("url"), ok("get_share_base_url").get<std::string>() + "/shared/" + token);
    EXPECT_EQ(link.at("maxUses"), 2);
    EXPECT_EQ(link.at("accessLevel"), "view");

    // Opens the link by a direct POST, as a visitor would, and not through a command. Without a
    // bearer the visitor is anonymous; without a password the field is left out altogether. Only
    // the status is returned, as that is all the checks compare.
    const auto open = [&](const std::optional<std::string>& password, const std::string* bearer) {
        json body = {{"token", token}};
        if (password)
            body["password"] = *password;
        std::vector<std::pair<std::string, std::string>> headers = {{"apikey", tenant.anon_key()},
                                                                    {"Content-Type", "application/json"}};
        if (bearer)
            headers.emplace_back("Authorization", "Bearer " + *bearer);
        return http_request("POST", tenant.url() + "/functions/v1/open-share-link", headers, body.dump())
            .status;
    };
    // With maxUses 2 the order of these five matters. The two refusals, no password and a wrong
    // one, must not use up the link: the next two openings still succeed, signed in and anonymous
    // alike, and only the one after them gets 410.
    EXPECT_EQ(open(std::nullopt, &bob.access_token), 401);
    EXPECT_EQ(open(std::string("pw-2"), nullptr), 401);
    EXPECT_EQ(open(std::string("pw-1"), &bob.access_token), 200);
    EXPECT_EQ(open(std::string("pw-1"), nullptr), 200);
    EXPECT_EQ(open(std::string("pw-1"), nullptr), 410) << "a third use";

    json links = ok("list_share_links", R"({"boardId":"B"})");
    ASSERT_EQ(links.size(), 1u);
    // Two uses after five attempts: neither the refused passwords nor the opening past the limit
    // was counted.
    EXPECT_EQ(links[0].at("useCount"), 2);
    EXPECT_EQ(links[0].at("hasPassword"), true);
    EXPECT_FALSE(links[0].contains("passwordHash"));
    EXPECT_EQ(links[0].at("token"), token);

    // A fresh link: refused once the stand-in's clock passes its expiry, and at once when deleted.
    json second = ok("create_share_link", R"({"request":{"boardId":"B","expiresInSeconds":3600}})");
    json third = ok("create_share_link", R"({"request":{"boardId":"B"}})");
    std::string t2 = second.at("token"), t3 = third.at("token");
    const auto open_token = [&](const std::string& t) {
        return http_request("POST", tenant.url() + "/functions/v1/open-share-link",
                            {{"apikey", tenant.anon_key()}, {"Content-Type", "application/json"}},
                            json({{"token", t}}).dump())
            .status;
    };
    // Opened once while it still exists, so that the 404 after the deletion can only come from the
    // deletion.
    EXPECT_EQ(open_token(t3), 200);
    EXPECT_EQ(ok("delete_share_link", R"({"linkId":)" + quoted(third.at("id")) + "}"), nullptr);
    EXPECT_EQ(open_token(t3), 404);
    // Deleting twice is an error and not a silent success, so the page can tell that nothing was
    // removed this time.
    EXPECT_EQ(err("delete_share_link", R"({"linkId":)" + quoted(third.at("id")) + "}"),
              "Share link not found or already deleted");
    // One second past the 3600 the second link was given. The clock goes back to 0 right after the
    // check, so that the requests that follow run at the ordinary time.
    tenant.set_clock(3601);
    EXPECT_EQ(open_token(t2), 410);
    tenant.set_clock(0);

    // Bob cannot see alice's links, nor delete one: the deletion says so.
    as(bob);
    // An empty list and not an error: to bob, alice's links look as if there were none. Deleting
    // one gives him the same words as for a link already gone.
    EXPECT_EQ(ok("list_share_links", R"({"boardId":"B"})"), json::array());
    EXPECT_EQ(err("delete_share_link", R"({"linkId":)" + quoted(second.at("id")) + "}"),
              "Share link not found or already deleted");
    as(alice);
    // The first and second links remain. A link that is used up is still listed; only the deleted
    // third is gone. Bob's failed attempt removed nothing.
    EXPECT_EQ(ok("list_share_links", R"({"boardId":"B"})").size(), 2u);

    // The whole log is flattened to one string, so a secret would be found in a path, a body or
    // any other logged field.
    const std::string log_dump = tenant.requests().dump();
    for (const std::string& secret : {std::string("pw-1"), token, t2, t3}) {
        EXPECT_EQ(log_dump.find(secret), std::string::npos) << "a link secret in the stand-in's log";
        EXPECT_FALSE(logs->contains(secret)) << "a link secret in our log";
    }
    // The paths include the selected columns, so this shows that the hash isn't even requested
    // when the service can say by itself whether a link has a password. The last test covers the
    // other case.
    for (const auto& e : tenant.requests())
        EXPECT_EQ(e.at("path").get<std::string>().find("password_hash"), std::string::npos) << e.at("path");
}

TEST_F(Sharing, LinksHaveDistinctLongTokens) {
    as(alice);
    std::set<std::string> tokens;
    for (int i = 0; i < 200; ++i) {
        const std::string token = ok("create_share_link", R"({"request":{"boardId":"B"}})").at("token");
        // With 64 possible symbols each character carries 6 bits: 22 characters hold 132 bits,
        // while 21 would hold 126, just short of 128.
        EXPECT_GE(token.size(), 22u);
        // The URL-safe base64 alphabet without padding, so a token can stand in a link's path with
        // no escaping.
        EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        tokens.insert(token);
    }
    // A set drops duplicates, so the size equals the number of rounds only if no token came twice.
    EXPECT_EQ(tokens.size(), 200u);
    EXPECT_EQ(ok("list_share_links", R"({"boardId":"B"})").size(), 200u);
}

TEST_F(Sharing, RequestsCarryTheDocumentedBodies) {
    as(alice);
    tenant.clear_requests();
    // 250 letters and the four characters "@b.c" make 254, the longest address that is sent. The
    // refusal test uses 251 letters, 255 in all, and is turned away locally. Results are discarded
    // in the calls below, because only the bodies sent matter here, whether or not the service
    // accepts them.
    const std::string at254 = std::string(250, 'a') + "@b.c";
    (void)call_command(*d, "create_board_share",
                       R"({"request":{"boardId":"B","email":")" + at254 + R"(","accessLevel":"odd"}})");
    (void)call_command(*d, "create_board_share",
                       R"({"request":{"boardId":"B","email":"@","accessLevel":null}})");
    (void)call_command(*d, "create_share_link",
                       R"({"request":{"boardId":"B","expiresInSeconds":null,"password":""}})");
    (void)call_command(
        *d, "create_share_link",
        R"({"request":{"boardId":"B","accessLevel":"edit","expiresInSeconds":-5,"maxUses":0,"extra":1}})");
    (void)call_command(*d, "list_board_shares", R"({"boardId":")" + std::string(300, 'x') + R"("})");
    (void)call_command(*d, "delete_board_share", R"({"shareId":"__--"})");
    // One body per call, in the order of the six calls above. Anything sent elsewhere than to a
    // function is left out, so it cannot shift the positions.
    std::vector<std::string> bodies;
    for (const auto& e : tenant.requests())
        if (e.at("path").get<std::string>().rfind("/functions/v1/", 0) == 0)
            bodies.push_back(e.at("body"));
    // Shows what is passed on as given and what is not: the level "odd", the lifetime -5 and the
    // limit 0 go out unchanged for the service to judge, a null level becomes "view", and the
    // unknown field "extra" is dropped. The third body is compared with itself here and checked by
    // its beginning below; the size test keeps a short list from being indexed past its end.
    EXPECT_EQ(
        bodies,
        (std::vector<std::string>{
            R"({"access_level":"odd","action":"create","board_id":"B","email":")" + at254 + R"("})",
            R"({"access_level":"view","action":"create","board_id":"B","email":"@"})",
            // The stand-in's log shows a password only as its fingerprint.
            bodies.size() > 2 ? bodies[2] : "",
            R"({"access_level":"edit","board_id":"B","expires_in_seconds":-5,"max_uses":0,"password":null})",
            R"({"action":"list","board_id":")" + std::string(300, 'x') + R"("})",
            R"({"action":"delete","share_id":"__--"})"}));
    // An ASSERT, because the lines below index the third body and must not run without it.
    ASSERT_GT(bodies.size(), 2u);
    // A null lifetime turns into the default of 604800 seconds, which is 7 days of 86400.
    EXPECT_TRUE(bodies[2].starts_with(
        R"({"access_level":"view","board_id":"B","expires_in_seconds":604800,"max_uses":null,"password":)"))
        << bodies[2];
    // The password is the last key, so a null one would end the body in "null}". An empty password
    // must stay distinct from none: the fourth body, where none was given, does end that way.
    EXPECT_EQ(bodies[2].find("null}"), std::string::npos) << "an empty password is sent as text";
    for (const auto& e : logged(SHARES)) {
        EXPECT_TRUE(e.at("sentApikey").get<bool>());
        EXPECT_TRUE(e.at("sentAuthorization").get<bool>());
    }
}

TEST_F(Sharing, RefusedArgumentsAndTheSignedOutSendNothing) {
    // Signing out first gives the table two uses: a malformed argument must be reported even
    // without a session, and a well-formed one must then fail for want of a session.
    signed_out();
    tenant.clear_requests();
    // Rows worth noting: a blank address counts as empty after trimming; the access level is
    // neither trimmed nor matched without regard to case, so " edit" and "Edit" both fail; "a/b"
    // with the level "bad" reports the id, so the id is checked first. A snapshot id of 101
    // characters is too long, while the row with 100 gets as far as the session check.
    const struct {
        const char* command;
        // A std::string because some rows build their argument at run time, such as an id of 101
        // letters; the other two fields are literals.
        std::string args;
        const char* text;
    } refused[] = {
        {"list_board_shares", R"({"boardId":""})", "Invalid board ID format"},
        {"list_board_shares", R"({"boardId":"a b"})", "Invalid board ID format"},
        {"list_board_shares", R"({"boardId":"a\n"})", "Invalid board ID format"},
        {"create_board_share", R"({"request":{"boardId":"a.b","email":"x"}})", "Invalid board ID format"},
        {"create_board_share", R"({"request":{"boardId":"B","email":"  "}})", "Invalid email address"},
        {"create_board_share",
         R"({"request":{"boardId":"B","email":")" + std::string(251, 'a') + R"(@b.c"}})",
         "Invalid email address"},
        {"update_board_share", R"({"shareId":"a/b","accessLevel":"bad"})", "Invalid share ID format"},
        {"update_board_share", R"({"shareId":"s1","accessLevel":"Edit"})",
         "Invalid access level. Must be 'view' or 'edit'"},
        {"update_board_share", R"({"shareId":"s1","accessLevel":" edit"})",
         "Invalid access level. Must be 'view' or 'edit'"},
        {"delete_board_share", R"({"shareId":"a b"})", "Invalid share ID format"},
        {"create_share_link", R"({"request":{"boardId":"a&b"}})", "Invalid board ID format"},
        {"list_share_links", R"({"boardId":"a=b"})", "Invalid board ID format"},
        {"delete_share_link", R"({"linkId":"a.b"})", "Invalid link ID format"},
        {"load_shared_board", R"({"boardId":"b\u00e4"})", "Invalid board ID format"},
        {"load_shared_board", R"({"boardId":""})", "Invalid board ID format"},
        {"list_board_collaborators", R"({"boardId":"a b"})", "Invalid board ID format"},
        {"get_board_snapshot", R"({"snapshotId":""})", "snapshot ID cannot be empty"},
        {"get_board_snapshot", R"({"snapshotId":")" + std::string(101, 'a') + R"("})",
         "snapshot ID exceeds maximum length of 100 characters"},
        {"get_board_snapshot", R"({"snapshotId":"a b"})", "Invalid snapshot ID format"},
        {"get_board_snapshot", R"({"snapshotId":"-_-"})",
         "snapshot ID must contain at least one alphanumeric character"},
        {"list_board_snapshots", R"({"boardId":""})", "board ID cannot be empty"},
        // Signed out: the session text, after the local checks.
        {"list_board_shares", R"({"boardId":"B"})", "Not authenticated. Please sign in."},
        {"create_board_share", R"({"request":{"boardId":"B","email":"a@b"}})",
         "Not authenticated. Please sign in."},
        {"update_board_share", R"({"shareId":"s1","accessLevel":"view"})",
         "Not authenticated. Please sign in."},
        {"delete_board_share", R"({"shareId":"s1"})", "Not authenticated. Please sign in."},
        {"create_share_link", R"({"request":{"boardId":"B"}})", "Not authenticated. Please sign in."},
        {"list_share_links", R"({"boardId":"B"})", "Not authenticated. Please sign in."},
        {"delete_share_link", R"({"linkId":"l1"})", "Not authenticated. Please sign in."},
        {"get_shared_with_me_boards", "{}", "Not authenticated. Please sign in."},
        {"load_shared_board", R"({"boardId":"B"})", "Not authenticated. Please sign in."},
        {"list_board_collaborators", R"({"boardId":"B"})", "Not authenticated. Please sign in."},
        {"get_board_snapshot", R"({"snapshotId":")" + std::string(100, 'a') + R"("})",
         "Not authenticated. Please sign in."},
        {"list_board_snapshots", R"({"boardId":"B"})", "Not authenticated. Please sign in."},
    };
    // Each row is judged on its own, and the arguments are cut to 80 characters so that the long
    // ids don't flood a failure message.
    for (const auto& r : refused)
        EXPECT_EQ(err(r.command, r.args), r.text) << r.command << " " << r.args.substr(0, 80);
    // Checked once for the whole table: no row, including the well-formed ones, may have caused a
    // request.
    EXPECT_EQ(tenant.requests().size(), 0u);
    // A number with a decimal point is not taken as an integer, even when its value is whole. The
    // error names the argument and the command; the rest of the wording is left open, hence a
    // search and not a comparison.
    EXPECT_NE(err("create_share_link", R"({"request":{"boardId":"B","expiresInSeconds":3600.0}})")
                  .find("invalid args `request` for command `create_share_link`"),
              std::string::npos);

    // With the configuration missing too, the token's text still comes first.
    EnvVar no_url(cloud::SUPABASE_URL_VAR, "");
    EnvVar no_key(cloud::SUPABASE_ANON_KEY_VAR, "");
    EXPECT_EQ(err("list_board_snapshots", R"({"boardId":"B"})"), "Not authenticated. Please sign in.");
    EXPECT_EQ(err("get_board_snapshot", R"({"snapshotId":"s1"})"), "Not authenticated. Please sign in.");
    // This command needs no session, so it gets past sign-in and reports the configuration
    // instead. The frontend address from SetUp is still set, but doesn't help without the other
    // two.
    EXPECT_EQ(err("get_share_base_url"), cloud::CONFIG_MISSING_MESSAGE);
}

TEST_F(Sharing, IdsPastTheSharingPatternReachTheFetchChecks) {
    as(alice);
    tenant.clear_requests();
    // The sharing check looks only at which characters an id has and lets 101 letters or "__"
    // through. A second check, made before anything is sent, limits the length and asks for a
    // letter or digit; its text arrives with "Unknown error: " in front.
    EXPECT_EQ(err("load_shared_board", R"({"boardId":")" + std::string(101, 'b') + R"("})"),
              "Unknown error: board ID exceeds maximum length of 100 characters");
    EXPECT_EQ(err("load_shared_board", R"({"boardId":"__"})"),
              "Unknown error: board ID must contain at least one alphanumeric character");
    EXPECT_EQ(tenant.requests().size(), 0u);
    // A well-formed id passes both checks, so only the service can say that there is no such
    // board.
    EXPECT_EQ(err("load_shared_board", R"({"boardId":"nope"})"), "Board not found or access revoked");
    tenant.sql("insert into boards (id, user_id, name) values ('Empty', $1, 'E')", json::array({alice.id}));
    // A board without elements gives an empty list; a missing key would make at() throw.
    EXPECT_EQ(ok("load_shared_board", R"({"boardId":"Empty"})").at("elements"), json::array());
}

TEST_F(Sharing, HostileRepliesGiveThePartsTexts) {
    as(alice);
    const std::string parse = "Failed to parse response: ";
    // Each row is one reply to one command. The patterns to keep: a repeated key is a parse
    // failure, also when one field comes under both its spellings (expires_at and expiresAt), and
    // so is 3.0 for a count. On an error status, create, update and delete show the service's own
    // "error" text if the body can be read, else a general one; list shows the general one even
    // for a readable body.
    const struct {
        const char* path;
        int status;
        // The body also decides which text an error status gives: with "code":null the service's
        // words are used, but with "code":5 the body doesn't fit and the command falls back to its
        // general text.
        std::string body;
        const char* command;
        const char* args;
        std::string expected; // a prefix for parse failures
    } cases[] = {
        // manage-board-shares: list
        {SHARES, 200, R"({"success":true,"success":true,"data":[]})", "list_board_shares",
         R"({"boardId":"B"})", parse},
        {SHARES, 200, "<html>ok</html>", "list_board_shares", R"({"boardId":"B"})", parse},
        {SHARES, 200, R"({"success":true,"data":[]} trailing)", "list_board_shares", R"({"boardId":"B"})",
         parse},
        {SHARES, 200, R"({"success":null,"data":[]})", "list_board_shares", R"({"boardId":"B"})", parse},
        {SHARES, 200, R"({"success":false,"message":"refused"})", "list_board_shares", R"({"boardId":"B"})",
         "refused"},
        {SHARES, 200, R"({"success":false,"data":[]})", "list_board_shares", R"({"boardId":"B"})",
         "Failed to list board shares"},
        {SHARES, 403, R"({"error":"server words"})", "list_board_shares", R"({"boardId":"B"})",
         "Failed to list board shares"},
        // create
        {SHARES, 200, R"({"success":true})", "create_board_share",
         R"({"request":{"boardId":"B","email":"a@b"}})", "No data in response"},
        {SHARES, 200, R"({"success":true,"data":null})", "create_board_share",
         R"({"request":{"boardId":"B","email":"a@b"}})", "No data in response"},
        {SHARES, 200, R"({"success":false,"message":"quota"})", "create_board_share",
         R"({"request":{"boardId":"B","email":"a@b"}})", "quota"},
        {SHARES, 400, R"({"error":"No user with that address","code":"x"})", "create_board_share",
         R"({"request":{"boardId":"B","email":"a@b"}})", "No user with that address"},
        {SHARES, 500, "<html>bad gateway</html>", "create_board_share",
         R"({"request":{"boardId":"B","email":"a@b"}})", "Failed to create board share"},
        // update and delete: a 2xx envelope reporting failure fails; other 2xx bodies are done
        {SHARES, 200, R"({"success":false,"message":"not yours"})", "update_board_share",
         R"({"shareId":"s1","accessLevel":"view"})", "not yours"},
        {SHARES, 200, R"({"success":false})", "delete_board_share", R"({"shareId":"s1"})",
         "Failed to delete board share"},
        {SHARES, 404, R"({"error":"gone"})", "update_board_share", R"({"shareId":"s1","accessLevel":"view"})",
         "gone"},
        {SHARES, 500, "<html></html>", "update_board_share", R"({"shareId":"s1","accessLevel":"view"})",
         "Failed to update board share"},
        {SHARES, 403, R"({"error":"X","code":"Y"})", "delete_board_share", R"({"shareId":"s1"})", "X"},
        {SHARES, 500, "plain text", "delete_board_share", R"({"shareId":"s1"})",
         "Failed to delete board share"},
        {SHARES, 500, "", "delete_board_share", R"({"shareId":"s1"})", "Failed to delete board share"},
        // create-share-link
        {LINKS_FN, 200, R"({"id":"l","token":"t","access_level":"view","expires_at":"e","created_at":"c"})",
         "create_share_link", R"({"request":{"boardId":"B"}})", parse},
        {LINKS_FN, 200,
         R"({"id":"l","token":"t","url":"u","access_level":"view","expires_at":"e","expiresAt":"e","created_at":"c"})",
         "create_share_link", R"({"request":{"boardId":"B"}})", parse},
        {LINKS_FN, 200,
         R"({"id":"l","token":"t","url":"u","access_level":"view","expires_at":"e","created_at":"c","max_uses":3.0})",
         "create_share_link", R"({"request":{"boardId":"B"}})", parse},
        {LINKS_FN, 400, R"({"error":"Too long","code":null})", "create_share_link",
         R"({"request":{"boardId":"B"}})", "Too long"},
        {LINKS_FN, 500, R"({"error":"x","code":5})", "create_share_link", R"({"request":{"boardId":"B"}})",
         "Failed to create share link"},
        // share_links table
        {"/rest/v1/share_links", 200,
         R"([{"id":"l","board_id":"B","token":"t","access_level":"view","expires_at":"e","has_password":false,"created_by":"u","created_at":"c"}])",
         "list_share_links", R"({"boardId":"B"})", parse},
        {"/rest/v1/share_links", 200, R"({"id":"l"})", "list_share_links", R"({"boardId":"B"})", parse},
        {"/rest/v1/share_links", 401, "{}", "list_share_links", R"({"boardId":"B"})",
         "Failed to list share links"},
        {"/rest/v1/share_links", 500, "{}", "delete_share_link", R"({"linkId":"l1"})",
         "Failed to delete share link"},
        // board_shares table
        {"/rest/v1/board_shares", 200, R"([{"id":"s","board_id":"b","created_at":"c","boards":null}])",
         "get_shared_with_me_boards", "{}", parse},
        {"/rest/v1/board_shares", 200,
         R"([{"id":"s","board_id":"b","access_level":"v","created_at":"c"},{"id":"s","id":"t","board_id":"b","access_level":"v","created_at":"c"}])",
         "get_shared_with_me_boards", "{}", parse},
        {"/rest/v1/board_shares", 401, "{}", "get_shared_with_me_boards", "{}",
         "Failed to fetch shared boards"},
        // snapshot procedures
        {"/rest/v1/rpc/list_board_snapshots", 200,
         R"([{"id":"s","board_id":"B","boardId":"B","created_at":"c","expires_at":"e","content_hash":"h"}])",
         "list_board_snapshots", R"({"boardId":"B"})", parse},
        {"/rest/v1/rpc/list_board_snapshots", 200,
         R"([{"id":"s","board_id":"B","created_at":"c","expires_at":"e","content_hash":"h","element_count":3.0}])",
         "list_board_snapshots", R"({"boardId":"B"})", parse},
        {"/rest/v1/rpc/list_board_snapshots", 200, "null", "list_board_snapshots", R"({"boardId":"B"})",
         parse},
        {"/rest/v1/rpc/list_board_snapshots", 500, R"({"message":"x"})", "list_board_snapshots",
         R"({"boardId":"B"})", "Failed to list board snapshots"},
        {"/rest/v1/rpc/get_board_snapshot", 200,
         R"([{"id":"s","board_id":"B","created_at":"c","expires_at":"e"}])", "get_board_snapshot",
         R"({"snapshotId":"s1"})", parse},
        {"/rest/v1/rpc/get_board_snapshot", 200, "", "get_board_snapshot", R"({"snapshotId":"s1"})", parse},
        {"/rest/v1/rpc/get_board_snapshot", 404, "{}", "get_board_snapshot", R"({"snapshotId":"s1"})",
         "Failed to load board snapshot"},
        {"/rest/v1/rpc/get_board_snapshot", 401, "{}", "get_board_snapshot", R"({"snapshotId":"s1"})",
         "Failed to load board snapshot"},
    };
    for (const auto& c : cases) {
        // The reply is set up just before the command, which is otherwise valid and made as alice,
        // so the reply is the only reason for it to fail.
        reply_once(c.path, c.status, c.body);
        const std::string got = err(c.command, c.args);
        // Rows that expect a parse failure hold just the common beginning. What follows it is the
        // parser's own wording, which this test doesn't fix; other rows must match exactly.
        if (c.expected == parse)
            EXPECT_TRUE(got.starts_with(parse)) << c.command << " " << c.body << " -> " << got;
        else
            EXPECT_EQ(got, c.expected) << c.command << " " << c.body;
        // Drops a rule that was not used, for instance because the command failed before sending.
        // Left in place, it would answer a later row on the same path and blame the wrong case.
        tenant.clear_faults();
    }

    // Replies that are no failure.
    const struct {
        const char* path;
        int status;
        std::string body;
        const char* command;
        const char* args;
        // Braced pairs become a JSON object, and nullptr becomes JSON null. The rows show how
        // lenient reading is: a list item that is not an object, here 1, gives a share with empty
        // texts and the level "view"; data that is missing or not a list gives no shares. Update
        // and delete accept an empty or HTML body with a 2xx status, which for a listing would be
        // a parse failure.
        json expected;
    } fine[] = {
        {SHARES, 200, R"({"success":true,"data":[1],"extra":{}})", "list_board_shares", R"({"boardId":"B"})",
         json::array({{{"id", ""},
                       {"boardId", ""},
                       {"sharedWithId", ""},
                       {"sharedWithEmail", ""},
                       {"sharedWithName", nullptr},
                       {"accessLevel", "view"},
                       {"createdAt", ""}}})},
        {SHARES, 200, R"({"success":true,"data":{"id":"x"}})", "list_board_shares", R"({"boardId":"B"})",
         json::array()},
        {SHARES, 200, R"({"success":true})", "list_board_shares", R"({"boardId":"B"})", json::array()},
        {SHARES,
         200,
         R"({"success":true,"data":[1]})",
         "create_board_share",
         R"({"request":{"boardId":"B","email":"a@b"}})",
         {{"id", ""},
          {"boardId", ""},
          {"sharedWithId", ""},
          {"sharedWithEmail", ""},
          {"sharedWithName", nullptr},
          {"accessLevel", "view"},
          {"createdAt", ""}}},
        {SHARES, 204, "", "delete_board_share", R"({"shareId":"s1"})", nullptr},
        {SHARES, 200, "<html>fine</html>", "update_board_share", R"({"shareId":"s1","accessLevel":"edit"})",
         nullptr},
        {"/rest/v1/rpc/get_board_snapshot", 200, "[]", "get_board_snapshot", R"({"snapshotId":"s1"})",
         nullptr},
        {"/rest/v1/rpc/list_board_snapshots", 200, " [ ] ", "list_board_snapshots", R"({"boardId":"B"})",
         json::array()},
    };
    for (const auto& c : fine) {
        reply_once(c.path, c.status, c.body);
        EXPECT_EQ(ok(c.command, c.args), c.expected) << c.command << " " << c.body;
        tenant.clear_faults();
    }
}

TEST_F(Sharing, SnapshotsOfAliceAreHersAlone) {
    // The older snapshot is inserted first, so "newest first" below cannot come about by insertion
    // order. The second payload is a JSON null, to set a snapshot without content apart from a
    // snapshot that isn't found.
    tenant.sql(
        "insert into board_snapshots (id, board_id, created_at, content_hash, element_count, image_count, "
        "payload) values "
        "('00000000-0000-0000-0000-000000000001', 'B', now() - interval '2 hours', 'h1', 2, 0, "
        "'{\"elements\":[1,2.5,\"x\"]}'), "
        "('00000000-0000-0000-0000-000000000002', 'B', now() - interval '1 hour', 'h2', 3, 1, 'null')");
    as(alice);
    json list = ok("list_board_snapshots", R"({"boardId":"B"})");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].at("id"), "00000000-0000-0000-0000-000000000002") << "server order: newest first";
    EXPECT_EQ(list[0].at("contentHash"), "h2");
    EXPECT_EQ(list[0].at("elementCount"), 3);
    EXPECT_EQ(list[0].at("imageCount"), 1);
    EXPECT_EQ(list[1].at("boardId"), "B");
    // Read as raw text, since parsing would hide a change in how numbers or spacing are written: 1
    // must not come back as 1.0.
    const std::string first =
        ok_body(*d, "get_board_snapshot", R"({"snapshotId":"00000000-0000-0000-0000-000000000001"})");
    EXPECT_NE(first.find(R"("payload":{"elements":[1,2.5,"x"]})"), std::string::npos) << first;
    // Here the snapshot exists and its payload is null; for the unknown id below, the whole reply
    // is null.
    EXPECT_EQ(
        ok("get_board_snapshot", R"({"snapshotId":"00000000-0000-0000-0000-000000000002"})").at("payload"),
        nullptr);
    EXPECT_EQ(ok("get_board_snapshot", R"({"snapshotId":"00000000-0000-0000-0000-000000000009"})"), nullptr);
    // Summaries without counts (an older backend) come with 0.
    reply_once(
        "/rest/v1/rpc/list_board_snapshots", 200,
        R"([{"id":"s","board_id":"B","created_at":"c","expires_at":"e","content_hash":"h","user_id":"u"}])");
    // Compared as a whole, so the user_id in the service's row must not be passed on to the page.
    EXPECT_EQ(ok("list_board_snapshots", R"({"boardId":"B"})"), json::array({{{"id", "s"},
                                                                              {"boardId", "B"},
                                                                              {"createdAt", "c"},
                                                                              {"expiresAt", "e"},
                                                                              {"contentHash", "h"},
                                                                              {"elementCount", 0},
                                                                              {"imageCount", 0}}}));

    as(bob);
    // Bob gets an empty list, and null for an id that exists: the same answers as if there were no
    // such snapshots, and no error.
    EXPECT_EQ(ok("list_board_snapshots", R"({"boardId":"B"})"), json::array());
    EXPECT_EQ(ok("get_board_snapshot", R"({"snapshotId":"00000000-0000-0000-0000-000000000001"})"), nullptr);
}

// The service answers at most 1,000 rows at once: a board with more snapshots is read in pages,
// every snapshot once and in the server's order.
TEST_F(Sharing, MoreSnapshotsThanOneResponseHoldsAreAllListed) {
    // Row i is dated i seconds back, so 'h1' is the newest and 'h2345' the oldest, and the
    // expected position of each row can be read from its hash.
    tenant.sql(
        "insert into board_snapshots (board_id, created_at, content_hash, element_count, image_count, "
        "payload) "
        "select 'B', now() - i * interval '1 second', 'h' || i, 0, 0, '{}' from generate_series(1, 2345) i");
    as(alice);
    tenant.clear_requests();
    json list = ok("list_board_snapshots", R"({"boardId":"B"})");
    ASSERT_EQ(list.size(), 2345u);
    // Index 0 must hold "h1", index 1000 "h1001": a row skipped or repeated where two pages meet
    // shifts all that follow. ASSERT stops at the first mismatch, which spares thousands of
    // reports of the same slip.
    for (std::size_t i = 0; i < list.size(); ++i)
        ASSERT_EQ(list[i].at("contentHash"), "h" + std::to_string(i + 1)) << i;
    // Adds 1 for each matching entry, as a bool counts as 0 or 1. The path is compared whole here,
    // not by prefix, so an entry with a query would not be counted.
    std::size_t pages = 0;
    for (const auto& e : tenant.requests())
        pages += e.at("path") == "/rest/v1/rpc/list_board_snapshots";
    // 1000, 1000 and 345 rows. The short third page shows that the end is reached, so no fourth
    // request is made.
    EXPECT_EQ(pages, 3u);
}

// Table reads past one response's 1,000 rows: a board's links and the boards shared with a user,
// made in one instant so that only the unique key keeps the pages apart.
TEST_F(Sharing, MoreLinksAndSharesThanOneResponseHoldsAreAllListed) {
    // 1100 rows need two pages, 1000 and 100. now() has one value throughout a statement, so the
    // expiry is the same for all of them and cannot serve to tell rows apart either.
    tenant.sql(
        "insert into share_links (board_id, token, access_level, expires_at, created_by) "
        "select 'B', 'tok-' || i, 'view', now() + interval '1 day', $1 from generate_series(1, 1100) i",
        json::array({alice.id}));
    // Boards S1 to S1100 belong to alice; the next statement shares each of them with bob by
    // building the same ids. Each board is shared once, so the board id can serve as the key for
    // his rows.
    tenant.sql("insert into boards (id, user_id, name) select 'S' || i, $1, 'Shared ' || i from "
               "generate_series(1, 1100) i",
               json::array({alice.id}));
    tenant.sql("insert into board_shares (board_id, shared_with_id, shared_with_email, access_level) "
               "select 'S' || i, $1, 'bob@standin.test', 'view' from generate_series(1, 1100) i",
               json::array({bob.id}));
    const struct {
        const StandInUser* user;
        // key names the reply's field that differs from row to row, and path the table whose
        // requests are counted.
        std::string command, args, path, key;
    } cases[] = {
        {&alice, "list_share_links", R"({"boardId":"B"})", "/rest/v1/share_links", "id"},
        {&bob, "get_shared_with_me_boards", "{}", "/rest/v1/board_shares", "boardId"},
    };
    for (const auto& c : cases) {
        as(*c.user);
        tenant.clear_requests();
        json rows = ok(c.command, c.args);
        ASSERT_EQ(rows.size(), 1100u) << c.command;
        std::set<std::string> keys;
        for (const auto& r : rows)
            keys.insert(r.at(c.key).get<std::string>());
        // The row count alone would miss one row lost and another repeated. 1100 rows with 1100
        // different keys rule out both.
        EXPECT_EQ(keys.size(), 1100u) << c.command << ": every row once";
        // The page of 100 rows ends the reading, so there are exactly two requests to the table.
        EXPECT_EQ(logged(c.path).size(), 2u) << c.command;
    }
}

TEST_F(Sharing, ShareBaseAddressFollowsTheEnvironmentWhileConfigured) {
    const std::string built_in(cloud::built_in_frontend_url());
    const struct {
        // A null pointer stands for a variable that is not set, "" for one that is set but empty;
        // both give the built-in address. Trailing slashes are removed, all three of them, but a
        // leading space is not trimmed and makes the value unusable. Plain http is refused for an
        // ordinary host and accepted for the loopback address.
        const char* value;
        std::string expected;
    } cases[] = {
        {nullptr, built_in},
        {"https://x.test///", "https://x.test"},
        {"", built_in},
        {" https://x.test", built_in},
        {"javascript:alert(1)", built_in},
        {"http://evil.test", built_in},
        {"http://127.0.0.1:5", "http://127.0.0.1:5"},
    };
    for (const auto& c : cases) {
        // The dispatcher stays the same across the rows while the value changes, so the address
        // has to be looked up on each call and not kept from the first.
        EnvVar v(cloud::FRONTEND_URL_VAR, c.value);
        EXPECT_EQ(ok("get_share_base_url"), c.expected) << (c.value ? c.value : "unset");
    }
}

TEST_F(Sharing, ABackendWithoutTheDerivedColumnStillGivesOnlyWhetherALinkHasAPassword) {
    as(alice);
    // The link with a password is made first, so it comes second in the list, which is newest
    // first.
    ok("create_share_link", R"({"request":{"boardId":"B","password":"pw-9"}})");
    ok("create_share_link", R"({"request":{"boardId":"B"}})");
    reply_once(
        "/rest/v1/share_links", 400,
        R"({"code":"42703","details":null,"hint":null,"message":"column share_links.has_password does not exist"})");
    // Clears the log only; the reply set up just before stays in force for the listing below.
    tenant.clear_requests();
    json links = ok("list_share_links", R"({"boardId":"B"})");
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].at("hasPassword"), false) << "newest first";
    EXPECT_EQ(links[1].at("hasPassword"), true);
    for (const auto& l : links)
        EXPECT_FALSE(l.contains("passwordHash"));
    // bcrypt hashes begin with "$2", so searching the whole reply finds one under any field name,
    // not just passwordHash.
    EXPECT_EQ(links.dump().find("$2"), std::string::npos) << "no hash reaches the page";
    auto asked = logged("/rest/v1/share_links");
    // The first request is the one refused for the unknown column, the second the retry. The retry
    // asks for password_hash instead, and only whether there is one may come through, as
    // hasPassword.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[1].at("path").get<std::string>().find("password_hash"), std::string::npos);
}
