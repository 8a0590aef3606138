// The edge-function calls' bodies against the stand-in, signed in through the case's own
// gnome-keyring.
#include "cloud/edge_functions/edge_functions.h"
#include "cloud_auth/session_support.h"

#include <gtest/gtest.h>

using namespace tobrel::cloud;
using namespace tobrel::testing;
using nlohmann::json;

namespace {

using Account = SignedInAccount;

bool has_header(const json& entry, const std::string& lower) {
    for (const auto& h : entry.at("headers")) {
        std::string k = h.at(0).get<std::string>();
        // Only the logged name is folded, so the name searched for must be given in lower case.
        // The cast is needed because tolower is undefined for negative char values.
        for (auto& c : k)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (k == lower)
            return true;
    }
    return false;
}

// Each rule counts for one request, so a test queues as many rules as it makes calls.
json fn(const std::string& name) {
    return {{"path", "/functions/v1/" + name}, {"count", 1}};
}

} // namespace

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
        a.tenant.add_fault(fn("cancel-deletion"),
                           {{"type", "reply"}, {"status", 200}, {"body", "{\"ok\":true}"}});
    // Exactly the limit, and not JSON: the body is passed on without being parsed.
    EXPECT_TRUE(invoke_edge_function(a.events, "cancel-deletion", "post", std::string(1048576, 'x')).ok());
    EXPECT_TRUE(invoke_edge_function(a.events, "cancel-deletion", "POST", std::nullopt).ok());
    EXPECT_TRUE(invoke_edge_function(a.events, "cancel-deletion", "POST", std::string()).ok());

    auto get = a.calls("/functions/v1/delete-my-data");
    ASSERT_EQ(get.size(), 1u);
    EXPECT_EQ(get[0].at("method"), "GET");
    // The caller gave a body, but a GET is sent without it and without a content type.
    EXPECT_EQ(get[0].at("bodyLength"), 0);
    EXPECT_FALSE(has_header(get[0], "content-type"));
    EXPECT_TRUE(get[0].at("sentApikey").get<bool>());
    EXPECT_TRUE(get[0].at("sentAuthorization").get<bool>());
    auto post = a.calls("/functions/v1/export-my-data");
    ASSERT_EQ(post.size(), 1u);
    EXPECT_EQ(post[0].at("method"), "POST");
    auto cancel = a.calls("/functions/v1/cancel-deletion");
    ASSERT_EQ(cancel.size(), 3u);
    EXPECT_EQ(cancel[0].at("bodyLength"), 1048576);
    EXPECT_TRUE(has_header(cancel[0], "content-type"));
    // No body and an empty body both have length 0; the content-type header tells them apart. It
    // is absent for nullopt and present for the empty string.
    EXPECT_EQ(cancel[1].at("bodyLength"), 0);
    EXPECT_FALSE(has_header(cancel[1], "content-type"));
    EXPECT_EQ(cancel[2].at("bodyLength"), 0);
    EXPECT_TRUE(has_header(cancel[2], "content-type"));
}

TEST(EdgeFunctionsHttp, RefusalsBecomeOneSentence) {
    Account a;
    // A known code in the body goes before the status: INVALID_PASSWORD gives the same sentence
    // with 400 and 401. It must be a string at the top level, so the number 401 and the code
    // nested under "error" are passed over and the status decides.
    struct Case {
        int status;
        std::string body;
        std::string answer;
    } cases[] = {
        {403, R"({"error":"x","code":"REAUTH_REQUIRED"})",
         "REAUTH_REQUIRED: Please sign in again to confirm."},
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
        // Compares the value or the error, whichever there is, so the 204 row with its empty
        // answer fits the same table.
        EXPECT_EQ(r.ok() ? *r : r.error(), c.answer) << c.status << " " << c.body;
    }
    a.tenant.add_fault(fn("export-my-data"), {{"type", "truncateAt"}, {"bytes", 5}});
    auto cut = invoke_edge_function(a.events, "export-my-data", "POST", std::string("{}"));
    ASSERT_FALSE(cut.ok());
    // A reply cut after five bytes must be an error, not a shortened answer.
    EXPECT_EQ(cut.error().rfind("Failed to read response: ", 0), 0u) << cut.error();
}
