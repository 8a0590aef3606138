// get_valid_access_token and the single-flight refresh against the stand-in's token endpoint,
// with the session in the case's own gnome-keyring.
#include "cloud_auth/session_support.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

using namespace tobrel::cloud;
using namespace tobrel::testing;
using nlohmann::json;

TEST(TokenRefresh, FiftyConcurrentCallersWithAnExpiringTokenShareOneRefresh) {
    SignedIn s;
    s.store(in_seconds(60));
    std::vector<std::string> answers(50);
    std::vector<std::thread> threads;
    for (int i = 0; i < 50; ++i)
        threads.emplace_back([&, i] {
            auto r = get_valid_access_token(s.events);
            answers[i] = r.ok() ? *r : "error: " + r.error();
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(s.refreshes(), 1);
    EXPECT_EQ(s.token_posts(), 1u);
    s.seen(answers[0]);
    // (The access token may equal the old one: the stand-in's tokens minted in the same second
    // carry the same claims. The rotated refresh token below shows the refresh.)
    EXPECT_EQ(std::count(answers.begin(), answers.end(), answers[0]), 50) << answers[0];
    EXPECT_EQ(s.events.count(), 50u);
    EXPECT_EQ(s.events.events[0].first, "auth-token-changed");
    EXPECT_EQ(s.events.events[0].second, "{\"access_token\":\"" + answers[0] + "\"}");
    auto stored = read_stored_credentials();
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->access_token, answers[0]);
    s.seen(*stored->refresh_token);
    EXPECT_NE(stored->refresh_token, s.user.refresh_token);
    EXPECT_FALSE(is_token_expiring(stored->expires_at));
    // Now fresh: answered from the store, nothing sent, nothing announced.
    EXPECT_EQ(*get_valid_access_token(s.events), answers[0]);
    EXPECT_EQ(s.token_posts(), 1u);
    EXPECT_EQ(s.events.count(), 50u);
}

TEST(TokenRefresh, WaitersOfARejectedRefreshShareItsVerdictAndALaterCallAsksAgain) {
    SignedIn s;
    s.store(in_seconds(10));
    // The stored refresh token is spent elsewhere first, so the service rejects it.
    ASSERT_FALSE(s.spend_refresh_token().empty());
    s.tenant.clear_requests();
    const std::string rule = s.tenant.add_fault(token_post_once(), {{"type", "hold"}});
    std::string first, w1, w2;
    std::thread t0([&] { first = get_valid_access_token(s.events).error(); });
    ASSERT_TRUE(s.tenant.wait_for_holds(1));
    std::thread t1([&] { w1 = get_valid_access_token(s.events).error(); });
    std::thread t2([&] { w2 = get_valid_access_token(s.events).error(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // both parked on the refresh lock
    s.tenant.release(rule);
    t0.join();
    t1.join();
    t2.join();
    for (const auto& e : {first, w1, w2})
        EXPECT_EQ(e, SESSION_EXPIRED_MESSAGE);
    EXPECT_EQ(s.token_posts(), 1u);
    EXPECT_TRUE(s.logs->contains("Token refresh rejected by the server (refresh_token_already_used)"));
    EXPECT_EQ(s.events.count(), 0u);
    EXPECT_EQ(get_valid_access_token(s.events).error(), SESSION_EXPIRED_MESSAGE);
    EXPECT_EQ(s.token_posts(), 2u);
    EXPECT_TRUE(read_stored_credentials()->refresh_token) << "a rejection clears nothing";
}

TEST(TokenRefresh, RefusalsAreClassifiedByStatusAndErrorCode) {
    SignedIn s;
    auto config = s.config();
    struct Case {
        int status;
        std::string body;
        const char* answer;
    };
    std::vector<Case> cases;
    for (const char* code : REFRESH_REJECTION_CODES) {
        cases.push_back(
            {400, json{{"code", 400}, {"error_code", code}, {"msg", "x"}}.dump(), SESSION_EXPIRED_MESSAGE});
        cases.push_back({401, json{{"error", code}}.dump(), SESSION_EXPIRED_MESSAGE});
    }
    cases.push_back({403, R"({"error_code":"session_not_found"})", SESSION_EXPIRED_MESSAGE});
    cases.push_back({400, R"({"error_code":null,"error":"invalid_grant"})", AUTH_NO_VERDICT_MESSAGE});
    cases.push_back({400, R"({"error_code":"Invalid_Grant"})", AUTH_NO_VERDICT_MESSAGE});
    cases.push_back({400, R"({"error_code":"bad_json"})", AUTH_NO_VERDICT_MESSAGE});
    cases.push_back({500, R"({"error_code":"session_expired"})", AUTH_NO_VERDICT_MESSAGE});
    cases.push_back({503, "", AUTH_NO_VERDICT_MESSAGE});
    cases.push_back({401, "", AUTH_NO_VERDICT_MESSAGE});
    cases.push_back({401, "<html>no</html>", AUTH_NO_VERDICT_MESSAGE});
    cases.push_back({400, "[\"invalid_grant\"]", AUTH_NO_VERDICT_MESSAGE});
    for (const auto& c : cases) {
        s.tenant.add_fault(token_post_once(), {{"type", "reply"}, {"status", c.status}, {"body", c.body}});
        auto r = refresh_session(config, s.user.refresh_token);
        ASSERT_FALSE(r.ok()) << c.body;
        EXPECT_EQ(r.error(), c.answer) << c.status << " " << c.body;
    }
    EXPECT_EQ(s.token_posts(), cases.size())
        << "every attempt started after the last one ended sends its own";
    // A new configuration (new connections, as every operation has): on a reused connection the
    // HTTP client re-sends a request whose connection closed before any byte.
    s.tenant.add_fault(token_post_once(), {{"type", "drop"}});
    auto dropped = refresh_session(s.config(), s.user.refresh_token);
    ASSERT_FALSE(dropped.ok());
    EXPECT_EQ(dropped.error(), AUTH_UNREACHABLE_MESSAGE);
    EXPECT_TRUE(s.logs->contains("The token refresh request did not reach the server: "));
    EXPECT_TRUE(s.logs->contains(
        "Token refresh returned 503 Service Unavailable; treating as no verdict on the grant"));
    EXPECT_TRUE(s.logs->contains(
        "Token refresh returned 400 with error code none, which is not a known grant rejection"));
    EXPECT_EQ(s.refreshes(), 0) << "no fault let a refresh through";
}

TEST(TokenRefresh, AStalledServerFailsTheRefreshAtTheRequestLimit) {
    SignedIn s;
    s.tenant.add_fault(TOKEN_POST, {{"type", "delay"}, {"ms", 35000}});
    const auto t0 = std::chrono::steady_clock::now();
    auto r = refresh_session(s.config(), s.user.refresh_token);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.error(), AUTH_UNREACHABLE_MESSAGE);
    // The limit is 30 s and the stalled reply would come at 35 s: anything between the two is the
    // limit firing, with room for a loaded machine's scheduling.
    EXPECT_GE(secs, 29.0);
    EXPECT_LT(secs, 34.0);
}

TEST(TokenRefresh, UnreadableSuccessRepliesStoreNothingAndTheNextCallerAsksAgain) {
    SignedIn s;
    s.store(in_seconds(10));
    const std::string user = R"({"id":"u","email":null,"created_at":"x"})";
    auto body = [&](const std::string& expires, bool with_user = true) {
        return R"({"access_token":"n.e.w","token_type":"bearer","expires_in":)" + expires +
               R"(,"refresh_token":"newrefresh")" + (with_user ? ",\"user\":" + user : std::string()) + "}";
    };
    const std::string cases[] = {
        body("\"3600\""),
        body("3600.0"),
        body("1000000000000000"),
        body("3600", false),
        R"({"access_token":"a","access_token":"b","token_type":"t","expires_in":1,"refresh_token":"r","user":)" +
            user + "}",
        body("3600").substr(0, 50)};
    std::size_t posts = 0;
    for (const auto& c : cases) {
        s.tenant.add_fault(token_post_once(), {{"type", "reply"}, {"status", 200}, {"body", c}});
        EXPECT_EQ(get_valid_access_token(s.events).error(), AUTH_UNREADABLE_MESSAGE) << c;
        EXPECT_EQ(s.token_posts(), ++posts);
    }
    s.tenant.add_fault(token_post_once(),
                       {{"type", "huge"}, {"bytes", 2LL << 30}, {"contentLength", false}, {"json", true}});
    EXPECT_EQ(get_valid_access_token(s.events).error(), AUTH_UNREADABLE_MESSAGE);
    auto stored = read_stored_credentials();
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->access_token, s.user.access_token) << "nothing was stored";
    EXPECT_EQ(s.events.count(), 0u);
    EXPECT_TRUE(s.logs->contains("Failed to parse token refresh response: "));
    // The real service answers the next caller.
    auto r = get_valid_access_token(s.events);
    ASSERT_TRUE(r.ok()) << r.error();
    s.seen(*r);
}

TEST(TokenRefresh, AStoreThatTimesOutLeavesTheNewSessionInTheMemoForTheNextCaller) {
    SignedIn s;
    s.store(in_seconds(10));
    int pid = secret_service_pid();
    ASSERT_GT(pid, 0);
    kill(pid, SIGSTOP);
    auto r = refresh_and_announce(s.events, s.user.refresh_token);
    kill(pid, SIGCONT);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "PLATFORM_KEYRING_UNAVAILABLE: Keyring store timed out after 5s. On Linux, ensure a secrets "
              "service (gnome-keyring, kwallet) is running.");
    EXPECT_EQ(s.events.count(), 0u);
    EXPECT_EQ(s.token_posts(), 1u);
    // The next caller with the old refresh token is answered from the memo: no request.
    auto again = refresh_and_announce(s.events, s.user.refresh_token);
    ASSERT_TRUE(again.ok()) << again.error();
    s.seen(*again);
    EXPECT_TRUE(s.logs->contains("Reusing the session an overlapping refresh obtained"));
    EXPECT_EQ(s.token_posts(), 1u);
    EXPECT_EQ(s.events.count(), 1u);
    EXPECT_EQ(*get_valid_access_token(s.events), *again);
}

TEST(TokenRefresh, ASpentTokenIsRedirectedToTheMemoSessionAndAFifthSpentTokenDropsTheOldest) {
    SignedIn s;
    s.tenant.settings({{"tokenTtl", 100}}); // every new session is already expiring
    auto config = s.config();
    const std::string r0 = s.user.refresh_token;
    for (int i = 1; i <= 5; ++i) {
        auto r = refresh_session(config, r0);
        ASSERT_TRUE(r.ok()) << i << ": " << r.error();
        s.seen(r->session.access_token);
        s.seen(r->session.refresh_token);
    }
    EXPECT_EQ(s.logs->count("The stored refresh token is spent and the session that replaced it has expired"),
              4u);
    EXPECT_EQ(s.refreshes(), 5);
    // r0 has dropped out of the four remembered tokens: it is sent as it is, and refused.
    EXPECT_EQ(refresh_session(config, r0).error(), SESSION_EXPIRED_MESSAGE);
    EXPECT_EQ(s.token_posts(), 6u);
}

TEST(TokenRefresh, OnlyThreePartTokensAreHandedOutUnrefreshed) {
    SignedIn s;
    s.store(in_seconds(3600), "a..b");
    EXPECT_EQ(*get_valid_access_token(s.events), "a..b");
    EXPECT_EQ(s.token_posts(), 0u);
    s.store(in_seconds(3600), "a.b");
    auto r = get_valid_access_token(s.events);
    ASSERT_TRUE(r.ok()) << r.error();
    s.seen(*r);
    EXPECT_TRUE(
        s.logs->contains("Stored access_token is not a valid JWT (len=3, parts=2), forcing token refresh"));
    EXPECT_EQ(s.token_posts(), 1u);
    ASSERT_TRUE(clear_credentials_with_timeout().ok());
    EXPECT_EQ(get_valid_access_token(s.events).error(), NOT_AUTHENTICATED_MESSAGE);
}

TEST(TokenRefresh, ResetForgetsTheRememberedSessionAndKeepsTheAttemptCount) {
    SignedIn s;
    auto config = s.config();
    const std::string r0 = s.user.refresh_token;
    auto first = refresh_session(config, r0);
    ASSERT_TRUE(first.ok()) << first.error();
    s.seen(first->session.access_token);
    s.seen(first->session.refresh_token);
    // While remembered, the spent token is answered from the memo without a request.
    auto again = refresh_session(config, r0);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->session.refresh_token, first->session.refresh_token);
    EXPECT_EQ(s.token_posts(), 1u);
    const auto attempts = refresh_generation();
    reset_refresh_state();
    EXPECT_EQ(refresh_generation(), attempts);
    // Forgotten: the spent token goes to the service, which answers the parent of its active token
    // with that active token, rotating nothing.
    auto asked = refresh_session(config, r0);
    ASSERT_TRUE(asked.ok()) << asked.error();
    EXPECT_EQ(asked->session.refresh_token, first->session.refresh_token);
    EXPECT_EQ(s.token_posts(), 2u);
    EXPECT_EQ(refresh_generation(), attempts + 1);
    // Forgotten again after one more rotation: the token is now older than the active token's
    // parent, so the service refuses it and ends the session with it.
    reset_refresh_state();
    auto next = refresh_session(config, first->session.refresh_token);
    ASSERT_TRUE(next.ok()) << next.error();
    s.seen(next->session.access_token);
    s.seen(next->session.refresh_token);
    reset_refresh_state();
    EXPECT_EQ(refresh_session(config, r0).error(), SESSION_EXPIRED_MESSAGE);
    reset_refresh_state();
    EXPECT_EQ(refresh_session(config, next->session.refresh_token).error(), SESSION_EXPIRED_MESSAGE);
}
