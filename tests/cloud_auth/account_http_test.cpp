// The edge-function and preference commands' bodies against the stand-in, signed in through the
// case's own gnome-keyring.
#include "cloud/edge_functions/edge_functions.h"
#include "cloud/preferences/preferences.h"
#include "cloud_auth/session_support.h"
#include "json/text_reader.h"
#include "storage/data_area.h"

#include <gtest/gtest.h>

using namespace tobrel::cloud;
using namespace tobrel::testing;
using nlohmann::json;

namespace {

// A signed-in account for one test: the constructor stores a session and makes its user the
// current one, so the functions under test can be called right away.
struct Account : SignedIn {
    Account() {
        // An hour left means that the calls of a test do not set off a refresh.
        store(in_seconds(3600));
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(tobrel::storage::set_current_user(user.id).ok());
        // Done last, so calls() counts the requests of the test and none from the preparation.
        tenant.clear_requests();
    }
    // Matches by the beginning of the path, so requests are found whatever query follows.
    std::vector<json> calls(const std::string& prefix) {
        std::vector<json> out;
        for (const auto& e : tenant.requests())
            if (e.at("path").get<std::string>().rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }
};

// Lowers the logged name but not the argument, which therefore has to be given in lower case.
bool has_header(const json& entry, const std::string& lower) {
    for (const auto& h : entry.at("headers")) {
        std::string k = h.at(0).get<std::string>();
        for (auto& c : k)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (k == lower)
            return true;
    }
    return false;
}

// The rule serves one request and is then used up, so a test that makes three calls has to add it
// three times.
json fn(const std::string& name) { return {{"path", "/functions/v1/" + name}, {"count", 1}}; }

} // namespace

// Covers the mapping of method and body: the method is accepted in any case and sent in capitals,
// a GET drops its body, and a POST tells a missing body from an empty one.
TEST(EdgeFunctionsHttp, MethodsAndBodiesReachTheFunctionAsSent) {
    Account a;
    auto state = invoke_edge_function(a.events, "delete-my-data", "get", std::string("{\"ignored\":1}"));
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_NE(state->find("hasPendingDeletion"), std::string::npos);
    auto exported = invoke_edge_function(a.events, "export-my-data", "Post", std::string("{}"));
    ASSERT_TRUE(exported.ok()) << exported.error();
    // Bodies of exactly the limit, null and empty; replies are answered by rule (the function's
    // own answer does not matter here).
    for (int i = 0; i < 3; ++i)
        a.tenant.add_fault(fn("cancel-deletion"), {{"type", "reply"}, {"status", 200}, {"body", "{\"ok\":true}"}});
    // 1048576 is 1024 times 1024, the largest body still accepted.
    EXPECT_TRUE(invoke_edge_function(a.events, "cancel-deletion", "post", std::string(1048576, 'x')).ok());
    // No body at all sends no content type, whereas the empty string in the next call still sends
    // one. Both have length 0, so the header is the one difference checked below.
    EXPECT_TRUE(invoke_edge_function(a.events, "cancel-deletion", "POST", std::nullopt).ok());
    EXPECT_TRUE(invoke_edge_function(a.events, "cancel-deletion", "POST", std::string()).ok());

    auto get = a.calls("/functions/v1/delete-my-data");
    ASSERT_EQ(get.size(), 1u);
    EXPECT_EQ(get[0].at("method"), "GET");
    // The body passed in with the GET was not sent, and neither was a content type for it.
    EXPECT_EQ(get[0].at("bodyLength"), 0);
    EXPECT_FALSE(has_header(get[0], "content-type"));
    EXPECT_TRUE(get[0].at("sentApikey").get<bool>());
    EXPECT_TRUE(get[0].at("sentAuthorization").get<bool>());
    auto post = a.calls("/functions/v1/export-my-data");
    ASSERT_EQ(post.size(), 1u);
    EXPECT_EQ(post[0].at("method"), "POST");
    auto cancel = a.calls("/functions/v1/cancel-deletion");
    // The three requests are logged in call order: full size, missing, empty.
    ASSERT_EQ(cancel.size(), 3u);
    EXPECT_EQ(cancel[0].at("bodyLength"), 1048576);
    EXPECT_TRUE(has_header(cancel[0], "content-type"));
    EXPECT_EQ(cancel[1].at("bodyLength"), 0);
    EXPECT_FALSE(has_header(cancel[1], "content-type"));
    EXPECT_EQ(cancel[2].at("bodyLength"), 0);
    EXPECT_TRUE(has_header(cancel[2], "content-type"));
}

// A known code in the body decides before the status does: INVALID_PASSWORD gives the same
// sentence with 401 and with 400. A numeric or null code, or a body that is not JSON, falls back
// to the text for the status. A code nested inside error is not looked at, so the 500 gets the
// general text with the function's name.
TEST(EdgeFunctionsHttp, RefusalsBecomeOneSentence) {
    Account a;
    struct Case {
        int status;
        std::string body;
        std::string answer;
    } cases[] = {
        {403, R"({"error":"x","code":"REAUTH_REQUIRED"})", "REAUTH_REQUIRED: Please sign in again to confirm."},
        {401, R"({"error":"x","code":"INVALID_PASSWORD"})", "Incorrect password."},
        {400, R"({"code":"INVALID_PASSWORD"})", "Incorrect password."},
        {401, R"({"code":401,"message":"Invalid JWT"})", "Authentication expired. Please sign in again."},
        {401, "not json", "Authentication expired. Please sign in again."},
        {409, R"({"error":"pending","code":null})", "A deletion request already exists."},
        {429, "", "Rate limit exceeded. Please try again later."},
        {500, R"({"error":{"code":"REAUTH_REQUIRED"}})", "Edge function 'export-my-data' failed (500)"},
        {204, "", ""},
    };
    for (const auto& c : cases) {
        a.tenant.add_fault(fn("export-my-data"), {{"type", "reply"}, {"status", c.status}, {"body", c.body}});
        auto r = invoke_edge_function(a.events, "export-my-data", "POST", std::string("{}"));
        // Compares the body on success and the error otherwise, which lets the 204 sit in the same
        // table: it succeeds with an empty body.
        EXPECT_EQ(r.ok() ? *r : r.error(), c.answer) << c.status << " " << c.body;
    }
    // The connection ends after 5 bytes of the reply. This has to be an error, not a short body
    // passed on as if it were whole.
    a.tenant.add_fault(fn("export-my-data"), {{"type", "truncateAt"}, {"bytes", 5}});
    auto cut = invoke_edge_function(a.events, "export-my-data", "POST", std::string("{}"));
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().rfind("Failed to read response: ", 0), 0u) << cut.error();
}

TEST(PreferencesHttp, WriteAndReadTheSignedInAccountsRow) {
    Account a;
    auto none = get_account_preferences(a.events, a.user.id);
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_TRUE(none->is_null()) << "null preferences read as null";
    // The frame {"k":""} takes 8 characters, so 8192 - 8 letters make a text of exactly 8192, the
    // largest size accepted.
    const std::string exact = "{\"k\":\"" + std::string(8192 - 8, 'x') + "\"}";
    ASSERT_TRUE(set_account_preferences(a.events, a.user.id, *tobrel::json::parse(exact)).ok());
    auto got = get_account_preferences(a.events, a.user.id);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*tobrel::json::to_text(*got), exact);
    auto patch = a.calls("/rest/v1/user_profiles");
    // One read, one write and one more read, so index 1 is the write.
    ASSERT_EQ(patch.size(), 3u);
    EXPECT_EQ(patch[1].at("method"), "PATCH");
    // The filter limits the write to the user's own row, and select=id makes the reply list the
    // rows changed, so an update that hit none can be noticed.
    EXPECT_EQ(patch[1].at("path"), "/rest/v1/user_profiles?id=eq." + a.user.id + "&select=id");
    EXPECT_EQ(patch[1].at("body"), "{\"preferences\":" + exact + "}");

    // One letter more gives 8193 characters, the smallest size refused.
    const std::string over = "{\"k\":\"" + std::string(8192 - 7, 'x') + "\"}";
    EXPECT_EQ(set_account_preferences(a.events, a.user.id, *tobrel::json::parse(over)).error(),
              "Preferences are too large");
    // Both ids are well formed, the second at the full 128 characters, but neither is the
    // signed-in user. With 129 characters the format check answers instead.
    for (const std::string other : {std::string("someone-else"), std::string(128, 'a')}) {
        EXPECT_EQ(get_account_preferences(a.events, other).error(), NOT_SIGNED_IN_ACCOUNT_MESSAGE);
        EXPECT_EQ(set_account_preferences(a.events, other, *tobrel::json::parse("{}")).error(),
                  NOT_SIGNED_IN_ACCOUNT_MESSAGE);
    }
    EXPECT_EQ(get_account_preferences(a.events, std::string(129, 'a')).error(), "Invalid user ID format");
    // Still the three from above: size, account and format are all checked before a request goes
    // out.
    EXPECT_EQ(a.calls("/rest/v1/user_profiles").size(), 3u) << "refused arguments send nothing";

    // With the row gone, a read gives null as for an account without preferences, while a write
    // must fail, because reporting success would hide that nothing was saved.
    a.tenant.sql("delete from user_profiles where id = $1", json::array({a.user.id}));
    auto gone = get_account_preferences(a.events, a.user.id);
    ASSERT_TRUE(gone.ok());
    EXPECT_TRUE(gone->is_null());
    EXPECT_EQ(set_account_preferences(a.events, a.user.id, *tobrel::json::parse("{}")).error(), "No profile was updated");
}

TEST(PreferencesHttp, RefusalsAndUnreadableReplies) {
    Account a;
    // The rule names no method, so it answers a read or a write, whichever comes next.
    const json rest = {{"path", "/rest/v1/user_profiles"}, {"count", 1}};
    a.tenant.add_fault(rest, {{"type", "reply"}, {"status", 401}, {"body", "{}"}});
    // The rule is used up by one request, so a repeated attempt would reach the real row. The
    // error shows that a 401 is taken as final.
    EXPECT_EQ(get_account_preferences(a.events, a.user.id).error(), "Failed to read preferences (401 Unauthorized)");
    a.tenant.add_fault(rest, {{"type", "reply"}, {"status", 401}, {"body", "{}"}});
    EXPECT_EQ(set_account_preferences(a.events, a.user.id, *tobrel::json::parse("{}")).error(),
              "Failed to save preferences (401 Unauthorized)");
    // A success status alone is not enough for a write. An empty body cannot be read, whereas the
    // empty list further down can be and means that no row matched.
    a.tenant.add_fault(rest, {{"type", "reply"}, {"status", 200}, {"body", ""}});
    EXPECT_EQ(set_account_preferences(a.events, a.user.id, *tobrel::json::parse("{}")).error(),
              "Could not read the save response");
    a.tenant.add_fault(rest, {{"type", "reply"}, {"status", 200}, {"body", "[]"}});
    EXPECT_EQ(set_account_preferences(a.events, a.user.id, *tobrel::json::parse("{}")).error(),
              "No profile was updated");
    // An object in place of a list of rows is an error, but a list whose entry is not an object,
    // as in the last step, reads as null.
    a.tenant.add_fault(rest, {{"type", "reply"}, {"status", 200}, {"body", "{\"preferences\":1}"}});
    EXPECT_EQ(get_account_preferences(a.events, a.user.id).error(), "Could not read the preferences response");
    a.tenant.add_fault(rest, {{"type", "reply"}, {"status", 200}, {"body", "[7]"}});
    EXPECT_TRUE(get_account_preferences(a.events, a.user.id)->is_null());
}
