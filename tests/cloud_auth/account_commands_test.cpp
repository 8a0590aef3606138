// The account commands through the command table, against the stand-in's auth service over real
// HTTP, with the session in the case's own gnome-keyring and a data directory of its own.
#include "app/command_dispatcher.h"
#include "cloud/auth/account.h"
#include "cloud/client/frontend_url.h"
#include "cloud_auth/session_support.h"
#include "storage/data_area.h"
#include "support/commands.h"
#include "support/temp_dir.h"
#include "user_data/user_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace app = tobrel::app;
namespace storage = tobrel::storage;
using tobrel::EventSink;
using namespace tobrel::cloud;
using namespace tobrel::testing;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// The five usernames under which one session lives in the keyring, as seen from outside the
// program. items() looks them up in this order, and nothing_stored() judges by these five, so a
// new session item must be added here to be covered.
const char* const ITEMS[] = {"refresh_token", "user_id", "user_email", "access_token", "expires_at"};
// Compared as whole text, so this also pins the field order and the absence of userId and email
// from a signed-out answer.
const std::string SIGNED_OUT = R"({"isAuthenticated":false,"needsRefresh":false})";
// The {} stands for the operation name and is filled in by timed_out().
const std::string KEYRING_TIMEOUT =
    "PLATFORM_KEYRING_UNAVAILABLE: Keyring {} timed out after 5s. On Linux, ensure "
    "a secrets service (gnome-keyring, kwallet) is running.";
const std::string BREAKER_OPEN =
    "PLATFORM_KEYRING_UNAVAILABLE: Keyring circuit breaker open — too many consecutive "
    "timeouts. Restart the app to retry.";

// Builds the expected text for one keyring operation: timed_out("read") gives "Keyring read timed
// out after 5s." inside the full message.
std::string timed_out(const std::string& operation) {
    // Work on a copy, because replace() edits in place and the constant has to keep its {} for the
    // next call.
    std::string t = KEYRING_TIMEOUT;
    return t.replace(t.find("{}"), 2, operation);
}

// Going through json rather than joining strings keeps the arguments valid when an address or
// password holds a quote or a backslash.
std::string credentials(const std::string& email, const std::string& password) {
    return json{{"email", email}, {"password", password}}.dump();
}

// The decoded `redirect_to` of a logged request's query.
std::string redirect_of(const json& entry) {
    const std::string path = entry.at("path").get<std::string>();
    // The text searched for is 12 characters long, which is the 12 skipped below.
    const auto at = path.find("redirect_to=");
    // When redirect_to is the last parameter, find('&') gives npos; the length is then far larger
    // than what remains, and substr stops at the end of the path. A path without the parameter
    // gives an empty string, so a comparison with a real address fails plainly.
    return at == std::string::npos ? std::string()
                                   : url_decode(path.substr(at + 12, path.find('&', at) - at - 12));
}

class AccountCommands : public ::testing::Test {
public:
    // A failed assertion here ends SetUp before the dispatcher exists; GoogleTest then skips the
    // case body but still runs TearDown.
    void SetUp() override {
        fs::create_directories(app_dir());
        storage::set_app_data_dir(app_dir());
        // The current user is state of the process, not of this object, so each case has to begin
        // by clearing it.
        ASSERT_TRUE(storage::set_current_user(std::nullopt));
        // Written before every case, so the values that the sign-up case puts into this variable
        // do not carry over.
        setenv(FRONTEND_URL_VAR, s.tenant.frontend_url().c_str(), 1);
        s.seen(s.user.password);
        auto commands = std::make_shared<app::Commands>();
        app::bind_registered(*commands);
        // The event sink belongs to s, so the shared pointer gets a deleter that does nothing. The
        // last option runs the function it is given at once on the calling thread instead of
        // handing it to another one.
        d = std::make_unique<app::CommandDispatcher>(app::CommandDispatcher::Options{
            commands, std::shared_ptr<EventSink>(&s.events, [](EventSink*) {}),
            app::Paths{app_dir(), tmp / "logs"}, [](std::function<void()> fn) { fn(); }});
    }
    // Clears the user while the data directory is still set, then lets go of the directory before
    // tmp is destroyed with the fixture. The result is dropped on purpose, since the case has
    // already been judged.
    void TearDown() override {
        (void)storage::set_current_user(std::nullopt);
        storage::set_app_data_dir({});
    }
    // A subdirectory of tmp, with the logs directory beside it and not inside it.
    fs::path app_dir() const { return tmp.path() / "app"; }
    std::string ok(const std::string& name, const std::string& args = "{}") {
        return ok_body(*d, name, args);
    }
    std::string err(const std::string& name, const std::string& args = "{}") {
        return error_text(*d, name, args);
    }
    // Each item as secret-tool sees it; empty when missing.
    std::vector<std::string> items() {
        std::vector<std::string> out;
        // One secret-tool process per item, so the check does not rely on the program's own
        // keyring code. It needs a secret service that answers, which is why the cases look at the
        // items outside any Stopped scope.
        for (const char* n : ITEMS)
            out.push_back(run_output(std::string("secret-tool lookup service com.tobrel.desktop username ") +
                                     n + " 2>/dev/null"));
        return out;
    }
    // True when all five lookups come back empty. The opposite result is weaker: it says that at
    // least one item is left, not that the session is complete.
    bool nothing_stored() {
        for (const auto& i : items())
            if (!i.empty())
                return false;
        return true;
    }
    // Returns copies of the logged requests whose path begins with the prefix, in log order. The
    // path includes the query, so a prefix may end at the path, or go on into the query to pick
    // out one grant type.
    std::vector<json> logged(const std::string& prefix) {
        std::vector<json> out;
        for (const auto& e : s.tenant.requests())
            if (e.at("path").get<std::string>().rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }
    // Gives the payload of the newest event, not its name, and an empty string when there was
    // none. The lock is the sink's own, because events can be added from other threads.
    std::string last_event() {
        std::lock_guard lock(s.events.m);
        return s.events.events.empty() ? "" : s.events.events.back().second;
    }
    // A board of the account in its data area, to see the release at sign-out move it.
    void give_board(const std::string& user_id) {
        const fs::path area = app_dir() / "users" / user_id;
        fs::create_directories(area / "boards");
        write_file(area / "boards.json",
                   R"({"boards":[{"id":"A","name":"Mine","userId":")" + user_id + R"("}]})");
        write_file(area / "boards" / "board-A.json", R"({"board":{"id":"A"},"elements":[]})");
    }
    // Looks at the destination of the move and not at the account's area.
    bool board_released() const { return fs::exists(app_dir() / "local" / "boards" / "board-A.json"); }

    // The order of these members matters. They are destroyed in reverse, so the dispatcher goes
    // first, while the event sink inside s that it points to without owning still exists.
    TempDir tmp;
    SignedIn s;
    std::unique_ptr<app::CommandDispatcher> d;
};

// Header names are lowered before the comparison but the name argument is not, so callers must
// pass it in lower case. A missing header gives a JSON null, which the cases test with is_null();
// with repeated headers the first one wins.
json header_of(const json& entry, std::string name) {
    for (const auto& h : entry.at("headers")) {
        std::string k = h.at(0).get<std::string>();
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF.
        for (char& c : k)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (k == name)
            return h.at(1);
    }
    return nullptr;
}

} // namespace

// Follows one successful sign-in through its effects: the reply, the five keyring items, the
// single event, the current user and the request that was sent.
TEST_F(AccountCommands, SignInStoresTheSessionAnnouncesItAndAnswersOnlyWhoIsSignedIn) {
    const std::string reply = ok("sign_in", credentials(s.user.email, s.user.password));
    auto stored = read_stored_credentials();
    ASSERT_TRUE(stored.ok()) << stored.error();
    // These have to be present before they are dereferenced below, hence an assertion that ends
    // the case.
    ASSERT_TRUE(stored->access_token && stored->refresh_token && stored->expires_at);
    s.seen(*stored->access_token);
    s.seen(*stored->refresh_token);
    // A comparison of the whole text shows that neither token is in the reply, which carries just
    // the user id, the expiry and the address.
    EXPECT_EQ(reply, R"({"userId":")" + s.user.id + R"(","expiresAt":")" + *stored->expires_at +
                         R"(","email":"owner@example.test"})");
    EXPECT_FALSE(is_token_expiring(stored->expires_at));
    EXPECT_EQ(stored->user_id, s.user.id);
    EXPECT_EQ(stored->user_email, "owner@example.test");
    for (const auto& item : items())
        EXPECT_FALSE(item.empty()) << "secret-tool sees every item";
    // Asserted, not merely expected, because the next lines index the first event.
    ASSERT_EQ(s.events.count(), 1u);
    EXPECT_EQ(s.events.events[0].first, "auth-token-changed");
    EXPECT_EQ(s.events.events[0].second, R"({"access_token":")" + *stored->access_token + "\"}");
    EXPECT_EQ(storage::current_user_id(), s.user.id);

    // The query is part of the prefix, so a refresh grant would not be counted here.
    auto grants = logged("/auth/v1/token?grant_type=password");
    ASSERT_EQ(grants.size(), 1u);
    const std::string body = grants[0].at("body").get<std::string>();
    // The prefix fixes the order of the two fields, and the size check below rules out a third
    // one.
    EXPECT_EQ(body.rfind(R"({"email":"owner@example.test","password":)", 0), 0u) << body;
    EXPECT_EQ(json::parse(body).size(), 2u) << body;
    EXPECT_FALSE(header_of(grants[0], "apikey").is_null());
    EXPECT_EQ(header_of(grants[0], "content-type"), "application/json");
    // No session exists yet at this point, so the request identifies the application through
    // apikey and carries no bearer token.
    EXPECT_TRUE(header_of(grants[0], "authorization").is_null());
}

// Fifteen attempts fail at the service and one fails before it. None of them may leave a keyring
// item, an event or a current user behind.
TEST_F(AccountCommands, SignInRefusalsAndUnreadableRepliesChangeNothing) {
    const std::string unreadable =
        "Could not read the response from the authentication server. Please try again.";
    const auto args = credentials(s.user.email, s.user.password);
    struct Case {
        int status;
        const char* answer;
    };
    // Four client errors share one answer, so the user is not told which part was wrong. 429 has
    // its own text, and a server error says nothing about the credentials, so it must not be
    // reported as a wrong password.
    for (const Case& c : {Case{400, INVALID_CREDENTIALS_MESSAGE}, Case{401, INVALID_CREDENTIALS_MESSAGE},
                          Case{403, INVALID_CREDENTIALS_MESSAGE}, Case{422, INVALID_CREDENTIALS_MESSAGE},
                          Case{429, SIGN_IN_RATE_LIMITED_MESSAGE}, Case{500, AUTH_NO_VERDICT_MESSAGE},
                          Case{503, AUTH_NO_VERDICT_MESSAGE}}) {
        s.tenant.add_fault(TOKEN_POST,
                           {{"type", "reply"}, {"status", c.status}, {"body", R"({"error_code":"x"})"}});
        EXPECT_EQ(err("sign_in", args), c.answer) << c.status;
    }
    // These replies do not fit the expected shape in one respect or another. They must be refused
    // as a whole, with nothing stored from the parts that could be read.
    for (const char* mode : {"expires_in_float", "expires_in_string", "expires_in_huge", "user_missing",
                             "duplicate_access_token", "empty", "trailing_text"}) {
        s.tenant.settings({{"tokenReply", mode}});
        EXPECT_EQ(err("sign_in", args), unreadable) << mode;
    }
    // Back to the normal reply first, so that the truncated JSON is the sole reason for the next
    // failure.
    s.tenant.settings({{"tokenReply", nullptr}});
    s.tenant.add_fault(TOKEN_POST, {{"type", "badJson"}});
    EXPECT_EQ(err("sign_in", args), unreadable) << "truncated JSON";
    // Seven is the number of refusal statuses above. The eight unreadable replies do not add to
    // it, as they are logged with a text of their own.
    EXPECT_EQ(s.logs->count("Auth failed for user attempt"), 7u);
    EXPECT_TRUE(s.logs->contains("Failed to parse sign-in response: "));
    EXPECT_TRUE(nothing_stored());
    EXPECT_EQ(s.events.count(), 0u);
    EXPECT_FALSE(storage::current_user_id());

    // The address is checked before the network is used, which shows in a request count that stays
    // the same.
    const auto sent = s.tenant.requests().size();
    EXPECT_EQ(err("sign_in", credentials("no-at-sign", s.user.password)), "Invalid email format");
    EXPECT_EQ(s.tenant.requests().size(), sent) << "a refused address sends nothing";
}

// Unlike the malformed replies of the previous case, these four are accepted. A lifetime of zero
// or less still signs in, with a session that is already due, and a missing address is replaced by
// the typed one with its capitals kept.
TEST_F(AccountCommands, SignInReplyModesChangeOnlyTheExpiryAndTheEmail) {
    // Typed in another case than the account's, so "the address as typed" is visible.
    const auto args = credentials("OWNER@example.test", s.user.password);
    struct Case {
        const char* mode;
        bool expired;
        const char* email;
    };
    for (const Case& c : {Case{"expires_in_zero", true, "owner@example.test"},
                          Case{"expires_in_negative", true, "owner@example.test"},
                          Case{"email_null", false, "OWNER@example.test"},
                          Case{"email_absent", false, "OWNER@example.test"}}) {
        s.tenant.settings({{"tokenReply", c.mode}});
        auto reply = json::parse(ok("sign_in", args));
        EXPECT_EQ(reply.at("email"), c.email) << c.mode;
        const std::string expires = reply.at("expiresAt");
        EXPECT_EQ(is_token_expiring(expires), c.expired) << c.mode;
        if (c.expired) {
            // Both sides are text, so this compares character by character. That follows time as
            // long as both are written in the same fixed format.
            EXPECT_LE(expires, in_seconds(0)) << c.mode;
        }
        auto stored = read_stored_credentials();
        ASSERT_TRUE(stored.ok());
        s.seen(*stored->access_token);
        s.seen(*stored->refresh_token);
        EXPECT_EQ(stored->user_email, c.email);
        EXPECT_EQ(stored->expires_at, expires);
    }
    // One event for each of the four sign-ins.
    EXPECT_EQ(s.events.count(), 4u);
}

// The reply arrives at 20 bytes a second, so 30 seconds bring about 600 bytes. Bytes keep coming,
// which means that a limit on idle time alone would not end this request; the limit has to cover
// the whole exchange.
TEST_F(AccountCommands, SignInPastTheRequestLimitChangesNothing) {
    s.tenant.add_fault(TOKEN_POST, {{"type", "trickle"}, {"bytesPerSecond", 20}});
    const auto t0 = Clock::now();
    const std::string e = err("sign_in", credentials(s.user.email, s.user.password));
    // Either text is accepted, since the cut may be reported as a failed connection or as a reply
    // that could not be read.
    EXPECT_TRUE(e == AUTH_UNREACHABLE_MESSAGE || e == AUTH_UNREADABLE_MESSAGE) << e;
    // The lower bound shows that the time limit ended the call and not some earlier refusal. It
    // also makes this a slow case, of about half a minute.
    EXPECT_GE(seconds_since(t0), 29.0);
    EXPECT_TRUE(nothing_stored());
    EXPECT_EQ(s.events.count(), 0u);
}

// The service grants a session that cannot be kept because the keyring does not answer. The
// command has to fail, leave the earlier user in place and end the granted session at the service,
// where it would otherwise live on with nobody holding it.
TEST_F(AccountCommands, SignInWithAStalledSecretStoreKeepsTheUserAndEndsTheNewSession) {
    ASSERT_TRUE(read_stored_credentials().ok()); // connected before the daemon stops
    ASSERT_TRUE(storage::set_current_user("earlier-user"));
    {
        // The secret service is stopped for this block and answers again after it.
        Stopped stopped;
        const std::string e = err("sign_in", credentials(s.user.email, s.user.password));
        EXPECT_EQ(e, timed_out("read"));
    }
    EXPECT_EQ(storage::current_user_id(), "earlier-user");
    EXPECT_EQ(s.events.count(), 0u);
    auto revokes = logged("/auth/v1/logout");
    ASSERT_EQ(revokes.size(), 1u);
    // The scope limits the logout to the new session, so other sessions of the same user are not
    // ended by a failed sign-in.
    EXPECT_EQ(revokes[0].at("path"), "/auth/v1/logout?scope=local");
    EXPECT_EQ(revokes[0].at("status"), 204);
}

// One long walk through the states of a session: none, fresh, due, due with the service failing,
// missing configuration, and rejected. The steps build on each other, because each one starts from
// the keyring and the user that the one before it left.
TEST_F(AccountCommands, AuthStatusFollowsTheStoredSessionAndTheRefreshVerdict) {
    // Nothing stored: the account that was current is signed out here, its boards released.
    ASSERT_TRUE(storage::set_current_user(s.user.id));
    give_board(s.user.id);
    EXPECT_EQ(ok("get_auth_status"), SIGNED_OUT);
    EXPECT_FALSE(storage::current_user_id());
    EXPECT_TRUE(board_released());
    EXPECT_TRUE(nothing_stored()) << "nothing written";

    const std::string signed_in = R"({"isAuthenticated":true,"userId":")" + s.user.id +
                                  R"(","email":"owner@example.test","needsRefresh":false})";
    // Ten minutes left is not due, so the answer comes from the keyring without a token request.
    // The 240 seconds used further down are due, so the threshold lies between the two.
    s.store(in_seconds(600));
    EXPECT_EQ(ok("get_auth_status"), signed_in);
    EXPECT_EQ(storage::current_user_id(), s.user.id);
    // Checked before the next step, where the same counter has to rise to exactly one.
    EXPECT_EQ(s.token_posts(), 0u);

    s.store(in_seconds(240));
    EXPECT_EQ(ok("get_auth_status"), signed_in);
    EXPECT_EQ(s.token_posts(), 1u);
    auto stored = read_stored_credentials();
    ASSERT_TRUE(stored.ok());
    s.seen(*stored->access_token);
    s.seen(*stored->refresh_token);
    // A refresh announces the new access token, so that whoever holds the old one can replace it.
    EXPECT_EQ(last_event(), R"({"access_token":")" + *stored->access_token + "\"}");
    // Taken here so the 503 step can show that it added no event.
    const auto events = s.events.count();

    // Due again, with the rotated tokens: a 503 is no verdict. (The record is written here as
    // another process would; this one's memo of the session it refreshed is emptied.)
    reset_refresh_state();
    // Sixty seconds left makes the session due again. The rotated tokens have to be used, since
    // the first refresh token was spent by the refresh above.
    ASSERT_TRUE(store_credentials_with_timeout(
                    {s.user.id, *stored->access_token, *stored->refresh_token, in_seconds(60), s.user.email})
                    .ok());
    s.tenant.add_fault(TOKEN_POST, {{"type", "reply"}, {"status", 503}, {"body", "{}"}});
    // Still signed in, with needsRefresh set: a server failure does not prove that the session has
    // ended, so it must not cost the user their sign-in.
    EXPECT_EQ(ok("get_auth_status"), R"({"isAuthenticated":true,"userId":")" + s.user.id +
                                         R"(","email":"owner@example.test","needsRefresh":true})");
    EXPECT_EQ(s.events.count(), events);
    EXPECT_FALSE(nothing_stored());

    // Without the service address the command answers an error and not "signed out", so a broken
    // setup is not mistaken for a lost session. The variable is put back because the rejection
    // below needs the service again.
    unsetenv(SUPABASE_URL_VAR);
    EXPECT_EQ(err("get_auth_status"), CONFIG_MISSING_MESSAGE);
    setenv(SUPABASE_URL_VAR, s.tenant.url().c_str(), 1);

    // Rejected: signed out here, items deleted, boards released, null announced.
    give_board(s.user.id);
    // A 400 with this error code is a verdict on the session, unlike the 503 above, and leads to a
    // local sign-out.
    s.tenant.add_fault(
        TOKEN_POST, {{"type", "reply"}, {"status", 400}, {"body", R"({"error_code":"session_not_found"})"}});
    EXPECT_EQ(ok("get_auth_status"), SIGNED_OUT);
    EXPECT_TRUE(nothing_stored());
    EXPECT_TRUE(board_released());
    EXPECT_FALSE(storage::current_user_id());
    EXPECT_EQ(last_event(), R"({"access_token":null})");
    EXPECT_TRUE(s.logs->contains(
        "Token refresh rejected by the server; signing out: Session expired. Please sign in again."));
    // Asking again after the sign-out finds an empty keyring and gives the same answer as the
    // first step.
    EXPECT_EQ(ok("get_auth_status"), SIGNED_OUT);
}

// Ten threads find the same session due at the same moment. One of them asks the service, and the
// others must take over its outcome without sending a request or releasing the boards again.
TEST_F(AccountCommands, TenStatusCallsSharingARejectedRefreshReleaseTheBoardsOnce) {
    s.store(in_seconds(60));
    ASSERT_TRUE(storage::set_current_user(s.user.id));
    give_board(s.user.id);
    // The stored refresh token is spent elsewhere first, so the service rejects it.
    ASSERT_FALSE(s.spend_refresh_token().empty());
    // Spending the token was itself a token request, so the log is emptied to make the count below
    // start at zero.
    s.tenant.clear_requests();
    const std::string rule = s.tenant.add_fault(token_post_once(), {{"type", "hold"}});
    // Sized before the threads start. Each thread writes its own element, so no lock is needed and
    // the vector never reallocates under them.
    std::vector<std::string> answers(10);
    std::vector<std::thread> threads;
    for (int i = 0; i < 10; ++i)
        threads.emplace_back([&, i] {
            auto r = restore_session(s.events, tobrel::user_data::release_boards_on_sign_out);
            // A status becomes "1" or "0" and a failure keeps its text, so a failed call shows its
            // reason in the comparison below.
            answers[i] = r.ok() ? std::to_string(r->isAuthenticated) : r.error();
        });
    ASSERT_TRUE(s.tenant.wait_for_holds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the rest parked on the refresh lock
    s.tenant.release(rule);
    for (auto& t : threads)
        t.join();
    for (const auto& a : answers)
        EXPECT_EQ(a, "0");
    EXPECT_EQ(s.token_posts(), 1u);
    // Counted in the log, because a second release would find the boards already moved and leave
    // no trace in the files.
    EXPECT_EQ(s.logs->count("Sign-out released "), 1u);
    EXPECT_TRUE(board_released());
    EXPECT_TRUE(nothing_stored());
}

// A sign-out that comes while a restore is between reading the stored session and taking its user
// is not undone by it: the restore answers signed out and leaves no user behind.
TEST_F(AccountCommands, ASignOutDuringARestoreIsNotUndoneByIt) {
    // An hour left keeps any refresh out of this case, so the sign-out is the one thing that can
    // change the result.
    s.store(in_seconds(3600));
    // The hook runs the sign-out on the restoring thread at the exact point of the race, so the
    // case needs no second thread and no timing.
    set_restore_read_hook_for_tests(
        [&] { ASSERT_TRUE(local_sign_out(s.events, tobrel::user_data::release_boards_on_sign_out).ok()); });
    auto r = restore_session(s.events, tobrel::user_data::release_boards_on_sign_out);
    // Removed before the second restore below, which has to run undisturbed.
    set_restore_read_hook_for_tests({});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->isAuthenticated);
    EXPECT_FALSE(storage::current_user_id());
    EXPECT_TRUE(nothing_stored());
    // Without a sign-out the same restore signs the stored user in.
    s.store(in_seconds(3600));
    auto again = restore_session(s.events, tobrel::user_data::release_boards_on_sign_out);
    ASSERT_TRUE(again.ok()) << again.error();
    // The contrast matters: it shows that the signed-out answer above came from the sign-out and
    // not from a restore that never signs anybody in.
    EXPECT_TRUE(again->isAuthenticated);
    EXPECT_EQ(storage::current_user_id(), s.user.id);
}

// Checks the request that ends the session, then the local effects, then that another session of
// the same user survives, and last that a failing service cannot prevent the local sign-out.
TEST_F(AccountCommands, SignOutEndsOnlyThisSessionAtTheServiceAndThenLocally) {
    ok("sign_in", credentials(s.user.email, s.user.password));
    auto stored = read_stored_credentials();
    s.seen(*stored->access_token);
    s.seen(*stored->refresh_token);
    // A second session of the same user, as another device would hold it.
    auto other = http_request("POST", s.tenant.url() + "/auth/v1/token?grant_type=password",
                              {{"apikey", s.tenant.anon_key()}, {"Content-Type", "application/json"}},
                              credentials(s.user.email, s.user.password));
    ASSERT_EQ(other.status, 200);
    const std::string other_refresh = other.json().at("refresh_token");
    s.seen(other_refresh);
    s.seen(other.json().at("access_token").get<std::string>());
    give_board(s.user.id);

    EXPECT_EQ(ok("sign_out"), "null");
    auto logouts = logged("/auth/v1/logout");
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_EQ(logouts[0].at("method"), "POST");
    EXPECT_EQ(logouts[0].at("path"), "/auth/v1/logout?scope=local");
    // The request has no body and hence no content type; the bearer token in its authorization
    // header says which session is to end.
    EXPECT_EQ(logouts[0].at("bodyLength"), 0);
    EXPECT_FALSE(header_of(logouts[0], "apikey").is_null());
    EXPECT_FALSE(header_of(logouts[0], "authorization").is_null());
    EXPECT_TRUE(header_of(logouts[0], "content-type").is_null());
    EXPECT_TRUE(nothing_stored());
    EXPECT_TRUE(board_released());
    EXPECT_FALSE(storage::current_user_id());
    EXPECT_EQ(last_event(), R"({"access_token":null})");
    EXPECT_TRUE(s.logs->contains("User signed out"));
    // A refresh with the second session's token is the proof that it is alive, since a logout of
    // all sessions would make the service refuse it.
    auto still = http_request("POST", s.tenant.url() + "/auth/v1/token?grant_type=refresh_token",
                              {{"apikey", s.tenant.anon_key()}, {"Content-Type", "application/json"}},
                              json{{"refresh_token", other_refresh}}.dump());
    EXPECT_EQ(still.status, 200) << "the other device's session lives on";
    s.seen(still.json().value("refresh_token", ""));
    s.seen(still.json().value("access_token", ""));

    // Whatever the service answers, the local sign-out runs.
    for (const json& action :
         {json{{"type", "reply"}, {"status", 401}, {"body", "{}"}}, json{{"type", "drop"}}}) {
        // Signs in again each time, because the previous sign-out emptied the keyring.
        ok("sign_in", credentials(s.user.email, s.user.password));
        stored = read_stored_credentials();
        s.seen(*stored->access_token);
        s.seen(*stored->refresh_token);
        s.tenant.add_fault({{"method", "POST"}, {"path", "/auth/v1/logout"}}, action);
        EXPECT_EQ(ok("sign_out"), "null") << action.dump();
        EXPECT_TRUE(nothing_stored());
    }
    EXPECT_TRUE(s.logs->contains("Server sign out failed, proceeding with local sign out"));
    EXPECT_TRUE(s.logs->contains("The sign-out request did not reach the server: "));
}

// The breaker's state carries over from call to call, so the cases in the list have to run in this
// order.
TEST_F(AccountCommands, SignOutWithAHungSecretStoreTimesOutThenMeetsTheBreaker) {
    s.store(in_seconds(3600));
    ASSERT_TRUE(storage::set_current_user(s.user.id));
    give_board(s.user.id);
    // Declared in the case's own scope, so the service stays stopped through every check up to the
    // end.
    Stopped stopped;
    struct Case {
        double from, to;
        std::string answer;
    };
    // The windows fit waits of 5 seconds each: two in the first call, one in the second, none in
    // the third. The second call still waits once but already answers with the breaker's text, and
    // the third is turned away at once.
    for (const Case& c :
         {Case{9.9, 11.0, timed_out("clear")}, Case{4.9, 5.5, BREAKER_OPEN}, Case{0, 0.1, BREAKER_OPEN}}) {
        const auto t0 = Clock::now();
        EXPECT_EQ(err("sign_out"), c.answer);
        const double took = seconds_since(t0);
        EXPECT_GE(took, c.from);
        // The upper bound is what proves the breaker: without it the third call would wait for the
        // keyring again.
        EXPECT_LT(took, c.to);
    }
    // With the breaker open the status fails at once, and nothing of the account is moved.
    const auto t0 = Clock::now();
    EXPECT_EQ(err("get_auth_status"), BREAKER_OPEN);
    EXPECT_LT(seconds_since(t0), 0.1);
    // A sign-out that could not clear the keyring must not go halfway, so the user, the boards and
    // the listeners see no change.
    EXPECT_EQ(storage::current_user_id(), s.user.id);
    EXPECT_FALSE(board_released());
    EXPECT_EQ(s.events.count(), 0u);
}

// The refresh is held at the stand-in while the secret service stops, so the write that follows
// its outcome times out: a refreshed session that cannot be stored, and a rejection whose
// delete cannot run, each answer the store's text and keep the account as it was.
TEST_F(AccountCommands, AuthStatusAfterARefreshWhoseWriteTimesOutKeepsTheAccount) {
    // The first refresh token is spent elsewhere, so the service rejects it, and with it every
    // token of its session; the refresh token of a second session refreshes.
    ASSERT_FALSE(s.spend_refresh_token().empty());
    // Requested directly from the service and not through the command, so the keyring and the
    // current user are not touched.
    auto second = http_request("POST", s.tenant.url() + "/auth/v1/token?grant_type=password",
                               {{"apikey", s.tenant.anon_key()}, {"Content-Type", "application/json"}},
                               nlohmann::json{{"email", s.user.email}, {"password", s.user.password}}.dump());
    ASSERT_EQ(second.status, 200);
    const std::string successor = second.json().at("refresh_token").get<std::string>();
    s.seen(second.json().at("access_token").get<std::string>());
    s.seen(successor);
    struct Case {
        std::string refresh_token, answer;
    };
    // The stored refresh token decides the path. The spent one is rejected, so the write that
    // fails is the clear; the successor is accepted, so it is the store of the new tokens.
    for (const Case& c :
         {Case{s.user.refresh_token, timed_out("clear")}, Case{successor, timed_out("store")}}) {
        // Sixty seconds left makes the restore refresh. The access token is the same in both cases
        // and plays no part in the outcome.
        ASSERT_TRUE(store_credentials_with_timeout(
                        {s.user.id, s.user.access_token, c.refresh_token, in_seconds(60), s.user.email})
                        .ok());
        ASSERT_TRUE(storage::set_current_user(s.user.id));
        give_board(s.user.id);
        const auto events = s.events.count();
        // The hold marks a known moment: the restore has read the session and asked the service,
        // but has written nothing yet.
        const std::string held = s.tenant.add_fault(token_post_once(), {{"type", "hold"}});
        std::string answer;
        // Runs on its own thread because it blocks until the held request is released, and this
        // thread has to do the releasing.
        std::thread restore([&] {
            auto r = restore_session(s.events, tobrel::user_data::release_boards_on_sign_out);
            // The marker text matches neither expected answer, so an unexpected success fails the
            // comparison.
            answer = r.ok() ? "answered a status" : r.error();
        });
        ASSERT_TRUE(s.tenant.wait_for_holds(1));
        {
            // The stop has to come before the release; the other way round, the write could finish
            // before the service stops. The join stays inside the block so the service remains
            // stopped until the restore has given up, and it also makes reading answer afterwards
            // sound.
            Stopped stopped;
            s.tenant.release(held);
            restore.join();
        }
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(storage::current_user_id(), s.user.id);
        EXPECT_FALSE(board_released());
        EXPECT_EQ(s.events.count(), events) << "nothing announced";
        // The store is asked again once the service is running; a failed read or a missing token
        // is passed over, since neither is what this case judges.
        if (auto stored = read_stored_credentials(); stored && stored->refresh_token) {
            s.seen(*stored->refresh_token);
            s.seen(stored->access_token.value_or(""));
        }
    }
}

// Runs through the answers to a sign-up: a session granted at once, a confirmation by mail, the
// refusals, and the return address sent along with the request.
TEST_F(AccountCommands, SignUpAdoptsAGrantedSessionOrWaitsForTheConfirmation) {
    const std::string password = "Abcdefgh1234";
    s.seen(password);
    const std::string reply = ok("sign_up", credentials("new@example.test", password));
    auto stored = read_stored_credentials();
    ASSERT_TRUE(stored.ok() && stored->access_token);
    s.seen(*stored->access_token);
    s.seen(*stored->refresh_token);
    // The session is nested under a status field, so a caller can tell this answer from
    // confirmationRequired, which has no session.
    EXPECT_EQ(reply, R"({"status":"signedIn","session":{"userId":")" + *stored->user_id +
                         R"(","expiresAt":")" + *stored->expires_at + R"(","email":"new@example.test"}})");
    EXPECT_EQ(storage::current_user_id(), *stored->user_id);
    EXPECT_EQ(last_event(), R"({"access_token":")" + *stored->access_token + "\"}");
    auto signups = logged("/auth/v1/signup");
    ASSERT_EQ(signups.size(), 1u);
    EXPECT_EQ(redirect_of(signups[0]), s.tenant.frontend_url() + "/signin");
    // "/auth/v1/signup" is 15 characters long, so a match at 15 means that redirect_to is the
    // first parameter. The pattern also shows that the colon and slashes of the address are
    // percent-encoded.
    EXPECT_EQ(signups[0].at("path").get<std::string>().find("?redirect_to=https%3A%2F%2F"), 15u);

    // Confirmation off: a taken address is refused as taken.
    EXPECT_EQ(err("sign_up", credentials(s.user.email, password)), ACCOUNT_EXISTS_MESSAGE);

    s.tenant.settings({{"signupMode", "confirm"}});
    const auto events = s.events.count();
    EXPECT_EQ(ok("sign_up", credentials("later@example.test", password)),
              R"({"status":"confirmationRequired","email":"later@example.test"})");
    // The account from the first sign-up is still the stored one. A pending confirmation must not
    // replace or clear it.
    EXPECT_EQ(read_stored_credentials()->user_id, stored->user_id) << "nothing stored";
    EXPECT_EQ(s.events.count(), events);
    // Confirmation on: the service answers a taken address as a new one, so the answer is the same.
    EXPECT_EQ(ok("sign_up", credentials(s.user.email, password)),
              R"({"status":"confirmationRequired","email":")" + s.user.email + R"("})");
    EXPECT_EQ(read_stored_credentials()->user_id, stored->user_id) << "nothing stored";
    EXPECT_EQ(s.events.count(), events);
    // The password used here has letters and digits but no symbol, so the stricter rule makes the
    // service refuse it.
    s.tenant.settings({{"passwordRequireSymbol", true}});
    EXPECT_EQ(err("sign_up", credentials("weak@example.test", password)), WEAK_PASSWORD_MESSAGE);
    s.tenant.add_fault({{"path", "/auth/v1/signup"}}, {{"type", "reply"}, {"status", 429}, {"body", "{}"}});
    EXPECT_EQ(err("sign_up", credentials("x@example.test", password)), SIGN_UP_RATE_LIMITED_MESSAGE);
    s.tenant.add_fault({{"path", "/auth/v1/signup"}}, {{"type", "reply"}, {"status", 500}, {"body", "{}"}});
    EXPECT_EQ(err("sign_up", credentials("x@example.test", password)), SIGN_UP_FAILED_MESSAGE);
    EXPECT_TRUE(s.logs->contains("Signup failed with status: 500 Internal Server Error"));

    // An unusable front-end address gives the built-in one.
    for (const char* value : {"", "http://app.example.test"}) {
        // The dispatcher is not rebuilt, so the address has to be read from the environment at the
        // time of each sign-up. A plain http address is among the values not accepted.
        setenv(FRONTEND_URL_VAR, value, 1);
        s.tenant.clear_requests();
        // The reply is forced to fail because only the request matters here; no account is
        // created, and the result of the command is ignored.
        s.tenant.add_fault({{"path", "/auth/v1/signup"}},
                           {{"type", "reply"}, {"status", 500}, {"body", "{}"}});
        err("sign_up", credentials("y@example.test", password));
        auto sent = logged("/auth/v1/signup");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(redirect_of(sent[0]), std::string(built_in_frontend_url()) + "/signin") << value;
    }
}

// Checks the mail that results and not merely the request, then shows that a failure gives the
// same text whatever the status.
TEST_F(AccountCommands, ResetPasswordAsksForTheMailAndAnswersOneTextForEveryRefusal) {
    EXPECT_EQ(ok("reset_password", json{{"email", s.user.email}}.dump()), "null");
    auto outbox = s.tenant.outbox();
    ASSERT_EQ(outbox.size(), 1u);
    EXPECT_EQ(outbox[0].at("kind"), "recovery");
    // The link carries the return address percent-encoded, so it is decoded before the search.
    EXPECT_NE(
        url_decode(outbox[0].at("link").get<std::string>()).find(s.tenant.frontend_url() + "/auth/reset"),
        std::string::npos)
        << outbox[0].dump();
    // A 204 without a body counts as success too, so the command must not insist on a reply it can
    // parse.
    s.tenant.add_fault({{"path", "/auth/v1/recover"}}, {{"type", "reply"}, {"status", 204}});
    EXPECT_EQ(ok("reset_password", json{{"email", s.user.email}}.dump()), "null");
    // One text for all four, so the answer does not reveal whether the address has an account.
    for (int status : {400, 404, 429, 500}) {
        s.tenant.add_fault({{"path", "/auth/v1/recover"}},
                           {{"type", "reply"}, {"status", status}, {"body", "{}"}});
        EXPECT_EQ(err("reset_password", json{{"email", s.user.email}}.dump()), RESET_FAILED_MESSAGE)
            << status;
    }
    const auto sent = s.tenant.requests().size();
    // A domain ending in a dot is refused before anything is sent, which the unchanged request
    // count confirms.
    EXPECT_EQ(err("reset_password", R"({"email":"a@b."})"), "Invalid email format");
    EXPECT_EQ(s.tenant.requests().size(), sent);
    EXPECT_TRUE(s.logs->contains("Password reset email requested"));
}
