// The team commands through the dispatcher against the stand-in over real HTTP. Team Studio has
// alice (owner), bob (admin) and carol (member); dave is in no team. Every right is the server's:
// what a role may not do is refused with the function's own words and changes no row.
#include "support/signed_in.h"

#include <gtest/gtest.h>

using namespace tobrel::testing;
using nlohmann::json;
namespace app = tobrel::app;

namespace {

// Tests queue prepared replies under this path, in place of what the function would answer.
constexpr const char* TEAM_FN = "/functions/v1/manage-team";
// The lookup of a user's own team reads this table directly and doesn't go through the function.
constexpr const char* MEMBERS = "/rest/v1/team_members";

class Teams : public StudioCase {
protected:
    // The base set-up has to run first, because the rows below refer to the users and the team.
    void SetUp() override {
        StudioCase::SetUp();
        // Everyone owns a board. AB2, BB and DB are left out of the team, so that there is
        // something to add, with and without the right to do so.
        tenant.sql("insert into boards (id, user_id, name) values ('AB', $1, 'Alice board'), ('AB2', $1, "
                   "'Alice two'), "
                   "('BB', $2, 'Bob board'), ('CB', $3, 'Carol board'), ('DB', $4, 'Dave board')",
                   json::array({alice.id, bob.id, carol.id, dave.id}));
        // One board is shared by the owner and one by a plain member, which lets carol be tested
        // on a board of her own and on someone else's.
        tenant.sql(
            "insert into team_boards (board_id, team_id, shared_by) values ('AB', $1, $2), ('CB', $1, $3)",
            json::array({t1, alice.id, carol.id}));
    }

    // Everything of the team a command may change, in a fixed order.
    json team_state() {
        // Each list is sorted inside its aggregate, so two equal states compare as equal. A
        // trashed board keeps its row with deleted_at set, hence the flag. An aggregate over no
        // rows gives null, not an empty array.
        return tenant
            .sql("select json_build_object('name', (select name from teams where id = $1), "
                 "'members', (select json_agg(json_build_object('u', user_id, 'r', role) order by user_id) "
                 "from team_members where team_id = $1), "
                 "'invites', (select json_agg(email order by email) from team_invites where team_id = $1), "
                 "'boards', (select json_agg(json_build_object('b', board_id, 'trash', deleted_at is not "
                 "null) order by board_id) "
                 "from team_boards where team_id = $1)) as s",
                 json::array({t1}))
            .at(0)
            .at("s");
    }
    // Arguments for commands that take the team and one more member, under the name the command
    // expects.
    std::string ids(const std::string& other_key, const std::string& other) {
        return json({{"teamId", t1}, {other_key, other}}).dump();
    }
};

} // namespace

TEST_F(Teams, RoleTableAllowedActionsChangeRowsRefusedOnesChangeNothing) {
    const std::string not_member = "You are not a member of this team.";
    const std::string not_admin = "Only team admins can do this.";
    struct Step {
        const StandInUser* who;
        std::string command;
        std::string args;
        std::string refusal; // empty: allowed
    };
    const std::string team_only = json({{"teamId", t1}}).dump();
    // The steps share one database and build on each other. The refusals come first and meet the
    // seeded rows. Then carol is promoted by bob and demoted by alice, so she is a plain member
    // again when she trashes and restores her own CB. Bob trashes it once more as an admin, which
    // it needs before alice can delete it for good.
    const std::vector<Step> steps = {
        {&dave, "get_team", team_only, not_member},
        {&dave, "list_team_boards", team_only, not_member},
        {&dave, "create_team_board", ids("boardId", "DB"), not_member},
        {&dave, "invite_team_member", ids("email", "x@standin.test"), not_member},
        {&carol, "update_team_name", ids("name", "Mine"), not_admin},
        {&carol, "invite_team_member", ids("email", "erin@standin.test"), not_admin},
        {&carol, "promote_team_member", ids("userId", carol.id), not_admin},
        {&carol, "remove_team_member", ids("userId", bob.id), not_admin},
        {&carol, "soft_delete_team_board", ids("boardId", "AB"),
         "You can only delete boards you own. Contact a team admin."},
        {&carol, "create_team_board", ids("boardId", "BB"), "You can only add boards you own."},
        {&carol, "hard_delete_team_board", ids("boardId", "AB"), not_admin},
        {&bob, "remove_team_member", ids("userId", alice.id), "The team owner cannot be removed."},
        {&bob, "demote_team_member", ids("userId", alice.id), "The team owner's role cannot be changed."},
        {&bob, "hard_delete_team_board", ids("boardId", "AB"),
         "Only boards in the trash can be deleted for good."},
        {&carol, "get_team", team_only, ""},
        {&carol, "list_team_boards", team_only, ""},
        {&bob, "update_team_name", ids("name", "  Studio B  "), ""},
        {&bob, "invite_team_member", ids("email", " erin@standin.test\n"), ""},
        {&bob, "promote_team_member", ids("userId", carol.id), ""},
        {&alice, "demote_team_member", ids("userId", carol.id), ""},
        {&carol, "soft_delete_team_board", ids("boardId", "CB"), ""},
        {&carol, "restore_team_board", ids("boardId", "CB"), ""},
        {&bob, "soft_delete_team_board", ids("boardId", "CB"), ""},
        {&alice, "hard_delete_team_board", ids("boardId", "CB"), ""},
        {&alice, "create_team_board", ids("boardId", "AB2"), ""},
    };
    for (const Step& s : steps) {
        as(*s.who);
        const json before = team_state();
        // Cleared just before the command, so that the count after it covers this command alone.
        tenant.clear_requests();
        app::Reply r = call_command(*d, s.command, s.args);
        const std::string label = s.who->email + " " + s.command;
        if (s.refusal.empty()) {
            // Stops the whole test, since later steps depend on the rows an allowed step leaves
            // behind.
            ASSERT_TRUE(r.ok) << label << ": " << r.body;
            const json reply = json::parse(r.body);
            EXPECT_EQ(reply.at("success"), true) << label;
            // The parsed object iterates in sorted key order, so this holds when "data" is present
            // and no other member sorts before it.
            EXPECT_EQ(reply.begin().key(), "data") << label;
        } else {
            EXPECT_FALSE(r.ok) << label;
            // An error body is a JSON string, so the expected text is put in quotes the same way
            // before comparing.
            EXPECT_EQ(r.body, json(s.refusal).dump()) << label;
            EXPECT_EQ(team_state(), before) << label << " changed something";
        }
        // The state queries made through the tenant don't appear in this log, so taking the state
        // again above doesn't disturb the count.
        EXPECT_EQ(tenant.requests().size(), 1u) << label << ": one request, never retried";
    }
    const json after = team_state();
    // The name was sent with two spaces on each side and is stored without them.
    EXPECT_EQ(after.at("name"), "Studio B");
    EXPECT_EQ(after.at("invites"), json::array({"erin@standin.test"}));
    // CB is gone from the list, not marked as trash, and AB2 has joined it.
    EXPECT_EQ(after.at("boards"), json::parse(R"([{"b":"AB","trash":false},{"b":"AB2","trash":false}])"));
    // Carol was promoted and then demoted, so she must end where she began.
    for (const json& m : after.at("members"))
        if (m.at("u") == carol.id)
            EXPECT_EQ(m.at("r"), "member");
    // Deleting for good removes the board's own row as well as its link to the team.
    EXPECT_TRUE(tenant.sql("select id from boards where id = 'CB'").empty()) << "deleted for good";
}

TEST_F(Teams, BodiesGoOutInKeyOrderWithTrimmedTexts) {
    as(bob);
    // The bodies are compared as one ordered list, so nothing sent earlier may remain in the log.
    tenant.clear_requests();
    (void)err("restore_team_board", ids("boardId", "AB")); // refused (not in the trash); its body counts
    // Tabs are trimmed like spaces, while the space inside the name stays.
    ok("update_team_name", ids("name", " \tNew name  "));
    ok("invite_team_member", ids("email", "  erin@standin.test "));
    ok("promote_team_member", ids("userId", carol.id));
    ok("list_team_boards", json({{"teamId", t1}}).dump());
    std::vector<std::string> bodies;
    for (const json& e : tenant.requests())
        bodies.push_back(e.at("body"));
    // The command names become the function's own actions, such as promote_to_admin for
    // promote_team_member, and the camel case arguments become snake case. The members stand in
    // alphabetical order, so action comes first even though the caller never passes it.
    const std::vector<std::string> expected = {
        R"({"action":"restore_board","board_id":"AB","team_id":")" + t1 + "\"}",
        R"({"action":"update_team","name":"New name","team_id":")" + t1 + "\"}",
        R"({"action":"invite_member","email":"erin@standin.test","team_id":")" + t1 + "\"}",
        R"({"action":"promote_to_admin","team_id":")" + t1 + R"(","user_id":")" + carol.id + "\"}",
        R"({"action":"list_team_boards","team_id":")" + t1 + "\"}",
    };
    EXPECT_EQ(bodies, expected);
    // The address was sent in the third call above, so the log had its chance to pick it up.
    EXPECT_FALSE(logs->contains("erin@standin.test")) << "no address in the log";
}

TEST_F(Teams, RemovedMemberIsRefusedAtOnce) {
    as(carol);
    // Carol doesn't own AB and reaches it through the team. Reading it first shows that the
    // refusal below comes from her removal.
    EXPECT_EQ(ok("load_shared_board", R"({"boardId":"AB"})").at("board").at("id"), "AB");
    // The two boards are AB and CB from the set-up.
    EXPECT_EQ(ok("list_team_boards", json({{"teamId", t1}}).dump()).at("data").size(), 2u);
    as(alice);
    ok("remove_team_member", ids("userId", carol.id));
    as(carol);
    EXPECT_EQ(err("list_team_boards", json({{"teamId", t1}}).dump()), "You are not a member of this team.");
    // The one text covers both a board that doesn't exist and one that is no longer shared.
    EXPECT_EQ(err("load_shared_board", R"({"boardId":"AB"})"), "Board not found or access revoked");
}

TEST_F(Teams, FullSeatsRefuseAnInvitation) {
    // Alice, bob and carol already hold three seats, so a limit of 3 leaves none for erin without
    // adding members first.
    tenant.sql("update teams set seat_limit = 3 where id = $1", json::array({t1}));
    as(bob);
    const json before = team_state();
    EXPECT_EQ(err("invite_team_member", ids("email", "erin@standin.test")),
              "Every seat of this team is taken.");
    // The refusal must not leave an invitation behind, which the compared state would show.
    EXPECT_EQ(team_state(), before);
}

TEST_F(Teams, ChecksComeFirstAndNeedNoSession) {
    // With nobody signed in, a message about the format proves that the arguments are checked
    // before the session.
    signed_out();
    tenant.clear_requests();
    const std::string hundred_one(101, 'a');
    EXPECT_EQ(err("invite_team_member", ids("email", "no-at-sign")), "Invalid email address");
    // This address has its @ but is 255 characters long, 250 and then 5, and is refused for its
    // length.
    EXPECT_EQ(err("invite_team_member", ids("email", std::string(250, 'a') + "@b.cd")),
              "Invalid email address");
    EXPECT_EQ(err("get_team", json({{"teamId", hundred_one}}).dump()), "Invalid team ID format");
    // Both the team id and the name are wrong here; the message shows that the id is checked
    // first.
    EXPECT_EQ(err("update_team_name", json({{"teamId", "a.b"}, {"name", ""}}).dump()),
              "Invalid team ID format");
    // The three spaces are trimmed before the length is measured, which leaves 0 characters.
    EXPECT_EQ(err("update_team_name", ids("name", "   ")), "Team name must be between 1 and 100 characters");
    EXPECT_EQ(err("remove_team_member", ids("userId", "has space")), "Invalid ID format");
    // This command words a bad team id differently from get_team, update_team_name and
    // list_team_boards.
    EXPECT_EQ(err("create_team_board", json({{"teamId", ""}, {"boardId", "AB"}}).dump()),
              "Invalid ID format");
    EXPECT_EQ(err("list_team_boards", json({{"teamId", "a/b"}}).dump()), "Invalid team ID format");
    // A lone @ passes the address check, so the call gets as far as the missing session. That
    // marks the point where the checks on the arguments end.
    EXPECT_EQ(err("invite_team_member", ids("email", "@")), "Not authenticated. Please sign in.");
    EXPECT_EQ(err("get_user_team_id"), "Not authenticated. Please sign in.");
    EXPECT_TRUE(tenant.requests().empty()) << "nothing is sent";
}

TEST_F(Teams, HostileEnvelopesAndRefusals) {
    as(bob);
    const std::string args = json({{"teamId", t1}}).dump();
    // The status decides which failure is reported. On 200 a reply that can't be read strictly
    // gives a parse error, while a readable refusal gives its message or, without one, the general
    // text. On 400, 403 and 500 the error member is used if the body is valid JSON holding one
    // string under that name, and anything else falls back to the general text. Unknown members
    // and a null message or code are accepted; a repeated member or trailing text is not.
    const struct {
        int status;
        std::string body;
        std::string error; // empty: succeeds with data 7
    } cases[] = {
        {200, R"({"success":true,"message":null,"data":7,"extra":{}})", ""},
        {200, " {\"data\":7,\"success\":true}\n", ""},
        {200, R"({"success":false,"message":"refused","data":null})", "refused"},
        {200, R"({"success":false,"data":null})", "Failed to call manage-team"},
        {200, R"({"success":true})", "Failed to parse response"},
        {200, R"({"success":"true","data":7})", "Failed to parse response"},
        {200, R"({"success":null,"data":7})", "Failed to parse response"},
        {200, R"({"success":true,"data":7,"data":8})", "Failed to parse response"},
        {200, R"({"success":true,"data":7} trailing)", "Failed to parse response"},
        {200, R"({"success":true,"message":3,"data":7})", "Failed to parse response"},
        {200, "<html>ok</html>", "Failed to parse response"},
        {200, "", "Failed to parse response"},
        {403, R"({"error":"Only admins","code":"forbidden"})", "Only admins"},
        {400, R"( {"code":null,"error":"Bad name"} )", "Bad name"},
        {500, "<html><body>Internal</body></html>", "Failed to call manage-team"},
        {400, R"({"error":{"text":"x"}})", "Failed to call manage-team"},
        {400, R"({"message":"no error member"})", "Failed to call manage-team"},
        {400, R"({"error":"x"} and more)", "Failed to call manage-team"},
        {400, R"({"error":"x","error":"y"})", "Failed to call manage-team"},
    };
    for (const auto& c : cases) {
        // The prepared reply serves a single call, so it is queued again for each case.
        reply_once(TEAM_FN, c.status, c.body);
        app::Reply r = call_command(*d, "get_team", args);
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok) << c.body << ": " << r.body;
            // The reply is built anew from two members: message and extra are dropped, and the
            // order is the same whichever way they came in.
            EXPECT_EQ(r.body, R"({"data":7,"success":true})") << c.body;
        } else {
            ASSERT_FALSE(r.ok) << c.body;
            const std::string text = json::parse(r.body).get<std::string>();
            // The parser's own words follow the colon, so only the start is compared; the other
            // texts must match in full.
            if (c.error == "Failed to parse response")
                EXPECT_EQ(text.rfind("Failed to parse response: ", 0), 0u) << c.body << " -> " << text;
            else
                EXPECT_EQ(text, c.error) << c.body;
        }
    }
}

TEST_F(Teams, UserTeamIdIsTheActiveMembershipOrNullAndFailsOnRefusal) {
    StandInUser invitee = user("ivy@standin.test", "Ivy");
    // The row has a membership with the status 'invited', so the lookup must go by status and not
    // by the mere presence of a row.
    tenant.sql("insert into team_members (team_id, user_id, status) values ($1, $2, 'invited')",
               json::array({t1, invitee.id}));
    as(alice);
    tenant.clear_requests();
    EXPECT_EQ(ok("get_user_team_id"), t1);
    // The exact query is pinned: active memberships of this user, earliest joined first, one row.
    // Someone in several teams thus gets the one joined first.
    EXPECT_EQ(logged(MEMBERS).at(0).at("path"), std::string(MEMBERS) + "?select=team_id&user_id=eq." +
                                                    alice.id +
                                                    "&status=eq.active&order=joined_at.asc&limit=1");
    as(dave);
    // Having no team is a successful answer of null, not an error.
    EXPECT_EQ(ok("get_user_team_id"), nullptr);
    as(invitee);
    EXPECT_EQ(ok("get_user_team_id"), nullptr) << "a pending invitation is no team";

    as(alice);
    // A refused lookup must fail and not pass for null, which would read as having no team. An
    // empty array is the one reply here that means null. With two rows the first is taken and its
    // extra role ignored, while a null, missing, numeric or repeated team_id is a parse error.
    const struct {
        int status;
        std::string body;
        json answer; // a string: the error text's start
        bool fails;
    } cases[] = {
        {401, R"({"code":"PGRST301","message":"JWT expired"})", "Could not look up your team", true},
        {500, "<html>down</html>", "Could not look up your team", true},
        {200, R"([{"team_id":"x","role":"owner"},{"team_id":"y"}])", "x", false},
        {200, "[]", nullptr, false},
        {200, R"([{"team_id":null}])", "Failed to parse response: ", true},
        {200, R"([{"role":"owner"}])", "Failed to parse response: ", true},
        {200, R"([{"team_id":3}])", "Failed to parse response: ", true},
        {200, R"([{"team_id":"x","team_id":"y"}])", "Failed to parse response: ", true},
        {200, R"({"team_id":"x"})", "Failed to parse response: ", true},
        {200, R"([{"team_id":"x"}] x)", "Failed to parse response: ", true},
        {200, "", "Failed to parse response: ", true},
    };
    for (const auto& c : cases) {
        // Replaces the table's answer for one call, so the rows in the database play no part in
        // these cases.
        reply_once(MEMBERS, c.status, c.body);
        app::Reply r = call_command(*d, "get_user_team_id", "{}");
        EXPECT_EQ(r.ok, !c.fails) << c.body << ": " << r.body;
        const json got = json::parse(r.body);
        // For a failure the answer column holds the beginning of the text, while for a success it
        // is the whole value, including null.
        if (c.fails)
            EXPECT_EQ(got.get<std::string>().rfind(c.answer.get<std::string>(), 0), 0u)
                << c.body << " -> " << got;
        else
            EXPECT_EQ(got, c.answer) << c.body;
    }
}
