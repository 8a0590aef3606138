// The C++ side of the stand-in: tenants, users, grants, faults, holds and the request log over
// real HTTP, as client tests will use them.
#include "support/devbackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

using nlohmann::json;
using tobrel::testing::http_request;
using tobrel::testing::StandIn;

namespace {

// The tenant's key goes with every request, and the bearer header only if a token is given, so a
// sign-in can be sent with the key alone.
std::vector<std::pair<std::string, std::string>> api_headers(const tobrel::testing::StandInTenant& t,
                                                             const std::string& token = {}) {
    std::vector<std::pair<std::string, std::string>> h{{"apikey", t.anon_key()}};
    if (!token.empty())
        h.emplace_back("Authorization", "Bearer " + token);
    return h;
}

} // namespace

TEST(DevBackend, PasswordSignInAndRowsAreTenantScoped) {
    auto a = StandIn::get().new_tenant();
    auto b = StandIn::get().new_tenant();
    auto alice = a.create_user("alice@example.test", "password-1", true, "Alice");
    // The row is inserted directly by SQL, with alice's id bound to $1, so the later read depends
    // on her token matching the row's owner.
    a.sql("insert into boards (id, user_id, name) values ('b1', $1, 'One')", json::array({alice.id}));

    auto h = api_headers(a);
    h.emplace_back("Content-Type", "application/json");
    // The address is in a different letter case from the one registered, so the sign-in has to
    // ignore case.
    auto grant = http_request("POST", a.url() + "/auth/v1/token?grant_type=password", h,
                              R"({"email":"ALICE@example.test","password":"password-1"})");
    ASSERT_EQ(grant.status, 200) << grant.body;
    auto token = grant.json().at("access_token").get<std::string>();

    auto rows = http_request("GET", a.url() + "/rest/v1/boards?select=id,name", api_headers(a, token));
    EXPECT_EQ(rows.status, 200);
    EXPECT_EQ(rows.json(), json::parse(R"([{"id":"b1","name":"One"}])"));
    // The request carries b's own key, so the refusal can only be due to the token from a.
    auto other = http_request("GET", b.url() + "/rest/v1/boards?select=id", api_headers(b, token));
    EXPECT_EQ(other.status, 401) << "a token of one tenant is refused by another";
}

TEST(DevBackend, FaultRulesHoldsAndTheRequestLog) {
    auto t = StandIn::get().new_tenant();
    auto u = t.create_user("bob@example.test");
    // With nth at 2 the rule acts on the second matching GET alone, so the three requests below
    // give 200, 401 and 200.
    t.add_fault({{"method", "GET"}, {"path", "/rest/v1/boards"}, {"nth", 2}},
                {{"type", "reply"}, {"status", 401}, {"body", R"({"message":"no"})"}});
    auto url = t.url() + "/rest/v1/boards?select=id";
    EXPECT_EQ(http_request("GET", url, api_headers(t, u.access_token)).status, 200);
    EXPECT_EQ(http_request("GET", url, api_headers(t, u.access_token)).status, 401);
    EXPECT_EQ(http_request("GET", url, api_headers(t, u.access_token)).status, 200) << "the rule is spent";

    // With no nth, this rule catches the next request to the path. That request needs a thread of
    // its own, because it doesn't return until release is called below.
    auto rule = t.add_fault({{"path", "/rest/v1/boards"}}, {{"type", "hold"}});
    auto pending = std::async(std::launch::async,
                              [&] { return http_request("GET", url, api_headers(t, u.access_token)); });
    ASSERT_TRUE(t.wait_for_holds(1));
    // Still no answer after 100 ms: the request is really held, not just counted.
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(t.release(rule), 1);
    EXPECT_EQ(pending.get().status, 200);

    auto log = t.requests();
    // Three requests from the fault part and the held one. Creating the user adds no entry, so
    // log[1] is the one answered by the fault rule.
    ASSERT_EQ(log.size(), 4u);
    // Headers are logged as a list of name and value pairs, so the name has to be searched for.
    // The Authorization entry must be present, but without the token in its value.
    auto auth = std::find_if(log[0]["headers"].begin(), log[0]["headers"].end(),
                             [](const json& kv) { return kv[0] == "Authorization"; });
    ASSERT_NE(auth, log[0]["headers"].end());
    EXPECT_EQ((*auth)[1].get<std::string>().find(u.access_token), std::string::npos) << "no token in the log";
    EXPECT_EQ(log[1]["status"], 401);
}
