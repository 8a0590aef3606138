// The browser sign-in through the command table: the browser is a temporary default handler for
// http addresses reached through the shell's real opener; when told to, it follows the authorize
// address to the stand-in and its redirect back to the loopback listener, as a browser would.
#include "app/command_dispatcher.h"
#include "cloud/oauth/flow.h"
#include "cloud_auth/session_support.h"
#include "shell/plugins/opener.h"
#include "storage/data_area.h"
#include "support/commands.h"
#include "support/temp_dir.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

namespace app = tobrel::app;
namespace fs = std::filesystem;
using tobrel::EventSink;
using namespace tobrel::cloud;
using namespace tobrel::testing;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Names no expected account, so a sign-in with these arguments runs without the account guard.
const std::string GOOGLE = R"({"provider":"google"})";

// Answers 0 when something listens on the port, else the negated errno. The errno is taken in the
// same expression as the connect, before close could overwrite it. A port with no listener gives
// -ECONNREFUSED.
int connect_result(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : -errno;
    ::close(fd);
    return rc;
}

// The desktop's default handler for http(s), made before GLib first reads the XDG directories
// (each case runs in a process of its own). Like a real browser it sends no publishable key: the
// client is pointed at the tenant's own host name, which names the tenant as a hosted project's
// host does.
struct TestBrowser {
    // Holds the whole set-up: the handler script, its desktop entry, the log of opened addresses,
    // the "follow" marker and curl's error log.
    TempDir dir;
    TestBrowser() {
        fs::create_directories(dir / "data" / "applications");
        fs::create_directories(dir / "config");
        // The script records the address before it looks for the marker, so an address is logged
        // whether or not it is followed. With the marker there, curl follows redirects (-L) past
        // any proxy setting, and its errors go to browser.log. The temporary stream is destroyed
        // at the end of the statement, so the file is complete before anything can run it.
        std::ofstream(dir / "browser.sh")
            << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (dir / "opened.txt").string() << "'\nif [ -f '"
            << (dir / "follow").string() << "' ]; then exec curl -sSL --noproxy '*' -o /dev/null \"$1\" 2>> '"
            << (dir / "browser.log").string() << "'; fi\n";
        // Exec names sh explicitly, so the script needs no execute permission. The launcher
        // replaces %u with the one address being opened, which reaches the script as $1.
        std::ofstream(dir / "data" / "applications" / "tobrel-test-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=sh "
            << (dir / "browser.sh").string()
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
        std::ofstream(dir / "config" / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/http=tobrel-test-browser.desktop\n"
               "x-scheme-handler/https=tobrel-test-browser.desktop\n";
        // The final 1 replaces values inherited from the environment. Pointing both data variables
        // at the temporary directory keeps the handlers installed on the machine out of the
        // lookup.
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (dir / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        // Goes through the shell's own opener rather than running the script directly, so the
        // launch path is tested too. A case may put its own opener in place of this one later.
        set_url_opener(
            [](const std::string& url) { return tobrel::shell::plugins::open_in_default_handler(url); });
    }
    // The script tests that the marker exists and ignores its content. It is looked up at each
    // launch, so this has to come before the sign-in, and removing the file turns following off
    // again.
    void follow() { std::ofstream(dir / "follow") << "1"; }
    // One entry per recorded line, read afresh on each call. Before the first launch the file does
    // not exist; the read then fails at once and the list is empty.
    std::vector<std::string> opened() {
        std::vector<std::string> out;
        std::ifstream in(dir / "opened.txt");
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    // Polls until n addresses have been recorded since the case began, counting earlier ones: a
    // second sign-in waits for 2, not 1. The last read after the loop decides, so a launch
    // recorded just at the 20 second limit still counts.
    bool wait_opened(std::size_t n) {
        const auto until = Clock::now() + 20s;
        while (opened().size() < n && Clock::now() < until)
            std::this_thread::sleep_for(10ms);
        return opened().size() >= n;
    }
};

class OAuthFlow : public ::testing::Test {
public:
    TestBrowser browser; // first: before anything reads the XDG directories
    TempDir tmp;
    SignedIn s;
    // Declared last and therefore destroyed first, while the event sink inside s that it points to
    // is still alive. It is built in SetUp, once the data directory and the service address are
    // set.
    std::unique_ptr<app::CommandDispatcher> d;

    void SetUp() override {
        fs::create_directories(tmp / "app");
        tobrel::storage::set_app_data_dir(tmp / "app");
        // Starts the case with no current user. A fatal failure in SetUp makes the test framework
        // skip the test body, so no case runs on top of a leftover user.
        ASSERT_TRUE(tobrel::storage::set_current_user(std::nullopt));
        setenv(SUPABASE_URL_VAR, base_url().c_str(), 1);
        auto commands = std::make_shared<app::Commands>();
        app::bind_registered(*commands);
        // The sink belongs to the fixture, so the shared pointer gets a deleter that does nothing;
        // a normal one would delete a member of s. The last argument runs a posted function at
        // once on the calling thread, so the cases need no event loop.
        d = std::make_unique<app::CommandDispatcher>(app::CommandDispatcher::Options{
            commands, std::shared_ptr<EventSink>(&s.events, [](EventSink*) {}),
            app::Paths{tmp / "app", tmp / "logs"}, [](std::function<void()> fn) { fn(); }});
    }
    // The browser's curl errors are printed just for a failed case, where they may explain a
    // callback that did not arrive.
    void TearDown() override {
        if (HasFailure() && fs::exists(browser.dir / "browser.log"))
            std::cerr << "browser: " << read_file(browser.dir / "browser.log") << "\n";
        (void)tobrel::storage::set_current_user(std::nullopt);
        tobrel::storage::set_app_data_dir({});
    }
    // http://{tenant}.api.standin.localhost:{port}, which the HTTP client resolves to loopback.
    std::string base_url() const {
        const std::string& url = s.tenant.url();
        return "http://" + s.tenant.id() + ".api.standin.localhost:" + url.substr(url.rfind(':') + 1);
    }
    void provider_signs_in(const std::string& email) { s.tenant.settings({{"oauthUser", email}}); }
    // Blocks until the flow has ended and answered. The arguments are JSON text, as the command
    // table takes them, so their parsing is part of what is tested.
    app::Reply sign_in(const std::string& args = GOOGLE) {
        return call_command(*d, "sign_in_with_oauth", args);
    }
    // The arguments are copied because the new thread may outlive the caller's string. The
    // destructor of a std::async future waits for its task, so a case that leaves early still
    // stays until the flow has ended by itself.
    std::future<app::Reply> sign_in_async(const std::string& args = GOOGLE) {
        return std::async(std::launch::async, [this, args] { return sign_in(args); });
    }
    // For replies that must be errors. The body is a JSON string; parsing it removes the quotes
    // and escapes, so cases compare with the plain message.
    std::string text(const app::Reply& r) {
        EXPECT_FALSE(r.ok) << r.body;
        return json::parse(r.body).get<std::string>();
    }
    std::vector<json> requests(const std::string& prefix) {
        std::vector<json> out;
        for (const auto& e : s.tenant.requests())
            if (e.at("path").get<std::string>().rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }
    // Empty when nobody is signed in. A failed read also gives empty but marks the case as failed,
    // so it cannot pass for a signed-out state. Absent fields become empty strings, which lets two
    // results be compared field by field.
    std::optional<StoredCredentials> stored() {
        auto r = read_stored_credentials();
        EXPECT_TRUE(r.ok());
        if (!r || !r->user_id)
            return std::nullopt;
        return StoredCredentials{*r->user_id, r->access_token.value_or(""), r->refresh_token.value_or(""),
                                 r->expires_at.value_or(""), r->user_email.value_or("")};
    }
};

// Two absent sessions are equal, and an absent one differs from a present one. Otherwise all five
// fields count, so a renewed token for the same user is already a difference.
bool same(const std::optional<StoredCredentials>& a, const std::optional<StoredCredentials>& b) {
    if (!a || !b)
        return !a && !b;
    return a->user_id == b->user_id && a->access_token == b->access_token &&
           a->refresh_token == b->refresh_token && a->expires_at == b->expires_at &&
           a->user_email == b->user_email;
}

} // namespace

TEST_F(OAuthFlow, TheWholeSignInThroughTheBrowser) {
    browser.follow();
    provider_signs_in("browser-user@example.test");
    const app::Reply r = sign_in();
    ASSERT_TRUE(r.ok) << r.body;
    const json reply = json::parse(r.body);
    const std::string user_id = reply.at("userId").get<std::string>();
    // Compared as text, because a parsed object would not show the key order or an extra key.
    // dump() puts back the quotes and escapes of the two values not known beforehand.
    EXPECT_EQ(r.body, "{\"userId\":" + json(user_id).dump() + ",\"expiresAt\":" +
                          reply.at("expiresAt").dump() + ",\"email\":\"browser-user@example.test\"}")
        << "exactly the three keys, in order, no token";

    // The authorize address: the four pairs in order, the redirect to this listener with its state.
    const auto opened = browser.opened();
    // Needs no wait: the script records the address before it follows it, and the sign-in could
    // not have succeeded without the visit.
    ASSERT_EQ(opened.size(), 1u);
    const std::string& url = opened[0];
    ASSERT_EQ(url.rfind(base_url() + "/auth/v1/authorize?provider=google&redirect_to=", 0), 0u) << url;
    const auto pairs_at = url.find('?') + 1;
    std::vector<std::pair<std::string, std::string>> pairs;
    // Splits the query at each "&" and decodes a value after the split, so an encoded "&" stays
    // inside its value. For the last piece find returns npos, min turns that into the length, and
    // at moves past the end. With "a=1&b=2", at goes 0, 4, 8 and the loop stops, as 8 is above the
    // length 7.
    for (std::size_t at = pairs_at; at <= url.size();) {
        const auto amp = std::min(url.find('&', at), url.size());
        const std::string piece = url.substr(at, amp - at);
        pairs.emplace_back(piece.substr(0, piece.find('=')), url_decode(piece.substr(piece.find('=') + 1)));
        at = amp + 1;
    }
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[0], std::make_pair(std::string("provider"), std::string("google")));
    EXPECT_EQ(pairs[1].first, "redirect_to");
    EXPECT_EQ(pairs[2].first, "code_challenge");
    // An S256 challenge is a SHA-256 hash in base64url without padding: 32 bytes are 256 bits, and
    // at 6 bits a character that takes 43 characters.
    EXPECT_EQ(pairs[2].second.size(), 43u);
    EXPECT_EQ(pairs[3], std::make_pair(std::string("code_challenge_method"), std::string("s256")));
    const std::string& redirect = pairs[1].second;
    const std::string prefix = "http://127.0.0.1:";
    ASSERT_EQ(redirect.rfind(prefix, 0), 0u) << redirect;
    const auto path_at = redirect.find("/callback?state=");
    ASSERT_NE(path_at, std::string::npos);
    const int port = std::stoi(redirect.substr(prefix.size(), path_at - prefix.size()));
    // 16 is the length of "/callback?state="; the state is the rest of the redirect address.
    const std::string state = redirect.substr(path_at + 16);
    EXPECT_EQ(state.size(), 22u);
    EXPECT_EQ(connect_result(port), -ECONNREFUSED) << "the listener closed with the result";

    // The browser's visit carried no key, as a real browser's does.
    const auto visits = requests("/auth/v1/authorize?");
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].at("status"), 302);
    EXPECT_EQ(visits[0].at("sentApikey"), false);

    // One PKCE grant, accepted; the session stored and announced; no secret of the flow logged.
    const auto grants = requests("/auth/v1/token?grant_type=pkce");
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].at("status"), 200);
    EXPECT_EQ(grants[0].at("method"), "POST");
    const auto session = stored();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->user_id, user_id);
    EXPECT_EQ(session->user_email, "browser-user@example.test");
    s.seen(session->access_token);
    s.seen(session->refresh_token);
    EXPECT_EQ(tobrel::storage::current_user_id(), user_id);
    // Has to be fatal: the next check reads the last event, and back() on an empty list is
    // undefined. Earlier events are allowed, as long as the token change comes last.
    ASSERT_GE(s.events.count(), 1u);
    EXPECT_EQ(s.events.events.back().first, "auth-token-changed");
    EXPECT_TRUE(s.logs->contains("OAuth sign-in started (provider=google); waiting for browser"));
    EXPECT_TRUE(s.logs->contains("User signed in with google: " + user_id));
    EXPECT_FALSE(s.logs->contains(state));
    EXPECT_FALSE(s.logs->contains(pairs[2].second));
}

TEST_F(OAuthFlow, AnAccountWithoutEmailAnswersAnEmptyOne) {
    browser.follow();
    const std::string token = s.tenant.mint_token(s.user.id);
    s.seen(token);
    s.tenant.add_fault({{"method", "POST"}, {"path", "/auth/v1/token"}, {"count", 1}},
                       {{"type", "reply"},
                        {"status", 200},
                        {"body", json({{"access_token", token},
                                       {"refresh_token", "refresh-without-mail-0123456789"},
                                       {"expires_in", 3600},
                                       {"token_type", "bearer"},
                                       {"user", {{"id", s.user.id}, {"created_at", "2026-01-01T00:00:00Z"}}}})
                                     .dump()}});
    const app::Reply r = sign_in();
    ASSERT_TRUE(r.ok) << r.body;
    EXPECT_EQ(json::parse(r.body).at("email"), "");
    // The parsed value alone would not show the place of the key: email still closes the object
    // when it is empty.
    EXPECT_NE(r.body.find("\"email\":\"\"}"), std::string::npos);
}

TEST_F(OAuthFlow, OnlyGoogleIsAccepted) {
    // The name is matched exactly, so "Google" with a capital is refused like a foreign or empty
    // one. The checks after the loop show that the refusal comes before a browser launch or a log
    // line.
    for (const std::string provider : {"Google", "github", ""}) {
        EXPECT_EQ(text(sign_in(json({{"provider", provider}}).dump())), "Unsupported sign-in provider");
    }
    EXPECT_TRUE(browser.opened().empty());
    EXPECT_FALSE(s.logs->contains("OAuth sign-in"));
    // A provider of the wrong JSON type fails while the arguments are read, with a different
    // message from that of an unsupported name.
    EXPECT_EQ(text(sign_in(R"({"provider":1})")).rfind("invalid args `provider`", 0), 0u);
}

TEST_F(OAuthFlow, CancellingAWaitingSignIn) {
    // The browser is not told to follow, so no callback arrives and the sign-in stays waiting
    // until it is cancelled.
    auto pending = sign_in_async();
    ASSERT_TRUE(browser.wait_opened(1));
    // Taken after the browser has opened, so the bound covers the cancel and the end of the flow
    // but not the launch time.
    const auto start = Clock::now();
    const app::Reply cancelled = call_command(*d, "cancel_oauth_sign_in", "{}");
    EXPECT_TRUE(cancelled.ok);
    EXPECT_EQ(cancelled.body, "null");
    EXPECT_EQ(text(pending.get()), OAUTH_CANCELLED_MESSAGE);
    // Typically a few milliseconds; the bound only keeps a loaded machine from failing the case.
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_EQ(s.logs->count("OAuth sign-in cancelled by user"), 1u);
    EXPECT_TRUE(s.logs->contains("OAuth sign-in did not complete (provider=google): " +
                                 std::string(OAUTH_CANCELLED_MESSAGE)));
    // Nothing is waiting any more: a second cancel, and one with nothing ever started, log nothing.
    EXPECT_EQ(call_command(*d, "cancel_oauth_sign_in", "{}").body, "null");
    EXPECT_EQ(s.logs->count("OAuth sign-in cancelled by user"), 1u);
    EXPECT_FALSE(stored());
}

TEST_F(OAuthFlow, ACancelBeforeTheBrowserOpenedStillCancels) {
    // Cancels from inside the opener, which is after the flow has begun and before the address is
    // handed to the browser. The callback that follows must not win over a cancel that was already
    // set.
    set_url_opener([](const std::string& url) {
        cancel_oauth_sign_in();
        return tobrel::shell::plugins::open_in_default_handler(url);
    });
    browser.follow(); // the callback would arrive; the cancel was first
    EXPECT_EQ(text(sign_in()), OAUTH_CANCELLED_MESSAGE);
    // The launch does not wait for the browser's own start, which may come after the reply.
    EXPECT_TRUE(browser.wait_opened(1)) << "the browser is still opened";
    EXPECT_EQ(browser.opened().size(), 1u);
    EXPECT_FALSE(stored());
}

TEST_F(OAuthFlow, ANewerSignInCancelsTheOlderAndTheCancelReachesOnlyTheNewer) {
    auto older = sign_in_async();
    ASSERT_TRUE(browser.wait_opened(1));
    auto newer = sign_in_async();
    // Returns without a cancel call from this case: starting the newer sign-in was enough to end
    // the older. The newer one may not have reached its browser yet, hence the wait for a second
    // address below.
    EXPECT_EQ(text(older.get()), OAUTH_CANCELLED_MESSAGE);
    ASSERT_TRUE(browser.wait_opened(2));
    EXPECT_EQ(newer.wait_for(200ms), std::future_status::timeout) << "the newer one still waits";
    cancel_oauth_sign_in();
    EXPECT_EQ(text(newer.get()), OAUTH_CANCELLED_MESSAGE);
    // One line for two cancelled sign-ins: being replaced by a newer one is not logged as a cancel
    // by the user.
    EXPECT_EQ(s.logs->count("OAuth sign-in cancelled by user"), 1u);
}

TEST_F(OAuthFlow, ACancelDuringTheCodeExchangeDropsTheRequest) {
    browser.follow();
    s.tenant.add_fault({{"method", "POST"}, {"path", "/auth/v1/token"}, {"count", 1}}, {{"type", "hold"}});
    auto pending = sign_in_async();
    ASSERT_TRUE(s.tenant.wait_for_holds(1));
    cancel_oauth_sign_in();
    // Answers while the request is still held, which shows that the sign-in does not wait for the
    // server. The holds are released afterwards, and nothing may have been stored even so.
    EXPECT_EQ(text(pending.get()), OAUTH_CANCELLED_MESSAGE);
    for (const auto& h : s.tenant.holds())
        s.tenant.release(h.at("id").get<std::string>());
    EXPECT_FALSE(stored());
    EXPECT_FALSE(tobrel::storage::current_user_id());
}

TEST_F(OAuthFlow, ALateCancelAdoptsNothingAndRevokesTheGrantedSession) {
    browser.follow();
    provider_signs_in(s.user.email);
    OAuthFlowOptions options;
    // Runs once the code has been exchanged, so the cancel finds a session already granted but not
    // yet adopted. The flow is called directly because the command's arguments have no place for
    // this hook.
    options.after_exchange = [] { cancel_oauth_sign_in(); };
    auto r = run_oauth_flow(s.events, std::nullopt, "google", options);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), OAUTH_CANCELLED_MESSAGE);
    EXPECT_FALSE(stored());
    // The granted session is given back with one logout in local scope, as otherwise it would live
    // on at the service with nobody holding it.
    EXPECT_EQ(requests("/auth/v1/logout?scope=local").size(), 1u);
    EXPECT_EQ(s.events.count(), 0u);
}

TEST_F(OAuthFlow, AProviderErrorAndTheDeadline) {
    browser.follow();
    s.tenant.settings(
        {{"oauthError", {{"error", "access_denied"}, {"error_description", "The user said no"}}}});
    // The answer joins the provider's error and its error code; none was sent here, so the second
    // part is "unknown". The free-text description reaches neither the answer nor the log.
    EXPECT_EQ(text(sign_in()), "OAUTH_PROVIDER_ERROR:access_denied:unknown");
    EXPECT_TRUE(s.logs->contains(
        "OAuth sign-in failed at provider (provider=google): OAUTH_PROVIDER_ERROR:access_denied:unknown"));
    EXPECT_FALSE(s.logs->contains("The user said no"));

    fs::remove(browser.dir / "follow"); // the browser never comes back
    OAuthFlowOptions options;
    // The time limit is part of the message, so the text expected below depends on this value.
    options.callback_timeout = 1s;
    auto r = run_oauth_flow(s.events, std::nullopt, "google", options);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "OAUTH_TIMEOUT: no sign-in callback within 1s");
    EXPECT_TRUE(s.logs->contains("OAuth sign-in did not complete (provider=google): OAUTH_TIMEOUT"));
}

TEST_F(OAuthFlow, TheAccountGuardAdoptsOnlyTheExpectedAccount) {
    browser.follow();
    s.store(in_seconds(3600));
    // A snapshot to compare with after each refused sign-in; the same account with new tokens
    // would already count as a change.
    const auto before = stored();
    const auto other = s.tenant.create_user("other@example.test");
    provider_signs_in(other.email);
    // An empty expected id is still a guard, one that no account matches, and so differs from
    // null. The third case also makes the revocation fail, which must change the log but not the
    // answer.
    struct Case {
        std::string expected;
        bool revoke_fails;
    } cases[] = {{s.user.id, false}, {"", false}, {s.user.id, true}};
    std::size_t logouts = 0;
    for (const auto& c : cases) {
        if (c.revoke_fails)
            // Twice: the HTTP client sends once more when a kept-alive connection dies unanswered.
            s.tenant.add_fault({{"method", "POST"}, {"path", "/auth/v1/logout"}, {"count", 2}},
                               {{"type", "drop"}});
        EXPECT_EQ(text(sign_in(json({{"provider", "google"}, {"expectedUserId", c.expected}}).dump())),
                  OAUTH_ACCOUNT_MISMATCH_MESSAGE)
            << c.expected;
        EXPECT_TRUE(same(stored(), before)) << "the stored session is untouched";
        const std::size_t now = requests("/auth/v1/logout?scope=local").size();
        // Greater rather than exactly one more, because a dropped logout may be sent twice and
        // then adds two requests. The count runs on through the whole case, hence the running
        // total in logouts.
        EXPECT_GT(now, logouts) << "the new session was revoked";
        logouts = now;
    }
    // Of the three refused sign-ins one had its logout dropped, so the line appears once.
    EXPECT_EQ(s.logs->count("Could not revoke the session from a mismatched re-authentication"), 1u);

    // The expected account itself is adopted (null means no guard at all).
    provider_signs_in(s.user.email);
    const app::Reply same_account =
        sign_in(json({{"provider", "google"}, {"expectedUserId", s.user.id}}).dump());
    ASSERT_TRUE(same_account.ok) << same_account.body;
    EXPECT_EQ(json::parse(same_account.body).at("userId"), s.user.id);
    EXPECT_FALSE(same(stored(), before)) << "the new session replaced the old one";
    provider_signs_in(other.email);
    const app::Reply unguarded = sign_in(R"({"provider":"google","expectedUserId":null})");
    ASSERT_TRUE(unguarded.ok) << unguarded.body;
    EXPECT_EQ(json::parse(unguarded.body).at("userId"), other.id);
    EXPECT_EQ(stored()->user_id, other.id);
    s.seen(stored()->access_token);
    s.seen(stored()->refresh_token);
}

TEST_F(OAuthFlow, CodeExchangeFailuresBecomeOneSentence) {
    const auto config = s.config();
    const json token = {{"method", "POST"}, {"path", "/auth/v1/token"}};
    // Adds a fault for the next count token requests. The shared matcher is copied first, so the
    // count of one case does not carry over into the next.
    const auto once = [&](json action, int count = 1) {
        json m = token;
        m["count"] = count;
        s.tenant.add_fault(m, std::move(action));
    };
    const auto reply = [](int status, const std::string& body) {
        return json{{"type", "reply"}, {"status", status}, {"body", body}};
    };
    // JSON left open right after "expires_in":, so each use adds the value and the closing brace:
    // "-60}" completes an answer with a lifetime of minus 60 seconds.
    const std::string lifetime_prefix =
        R"({"access_token":"a.b.c","refresh_token":"r","token_type":"bearer",)"
        R"("user":{"id":"u1","created_at":"2026-01-01T00:00:00Z"},"expires_in":)";
    struct Case {
        json action;
        int count;
        std::string answer;
        std::string logged;
    } cases[] = {
        {reply(500, R"({"error":"boom"})"), 1, OAUTH_EXCHANGE_FAILED_MESSAGE,
         "OAuth code exchange failed with status 500 Internal Server Error"},
        {reply(200, "not json"), 1, AUTH_UNREADABLE_MESSAGE,
         "Failed to parse OAuth code exchange response: "},
        {reply(200, lifetime_prefix + "\"3600\"}"), 1, AUTH_UNREADABLE_MESSAGE,
         "Failed to parse OAuth code exchange"},
        {reply(200, lifetime_prefix + "9223372036854775807}"), 1, AUTH_UNREADABLE_MESSAGE,
         "Failed to parse OAuth code exchange"},
        {json{{"type", "drop"}}, 2, AUTH_UNREACHABLE_MESSAGE,
         "The OAuth code exchange request did not reach the server"},
    };
    for (const auto& c : cases) {
        once(c.action, c.count);
        // Calls the exchange without the browser part. The verifier is 43 characters long, the
        // shortest that PKCE allows.
        auto r = exchange_oauth_code(config, "some-code", std::string(43, 'v'));
        ASSERT_FALSE(r.ok()) << c.action;
        EXPECT_EQ(r.error(), c.answer) << c.action;
        EXPECT_TRUE(s.logs->contains(c.logged)) << c.logged;
        // A fault that was not used up, such as a drop set for two requests of which one was sent,
        // would otherwise hit the next case.
        s.tenant.clear_faults();
    }
    // The service's own refusal of a code it does not know.
    EXPECT_EQ(exchange_oauth_code(config, "unknown-code", std::string(43, 'v')).error(),
              OAUTH_EXCHANGE_FAILED_MESSAGE);
    // A lifetime of 0 or below is already due: the expiry is no later than the exchange.
    once(reply(200, lifetime_prefix + "-60}"));
    auto due = exchange_oauth_code(config, "some-code", std::string(43, 'v'));
    ASSERT_TRUE(due.ok()) << due.error();
    EXPECT_TRUE(is_token_expiring(due->expires_at));
    EXPECT_EQ(due->user_email, "");
    // The request itself: the body holds the code and verifier, in that order, and no bearer.
    const auto grants = requests("/auth/v1/token?grant_type=pkce");
    ASSERT_FALSE(grants.empty());
    // The last grant is that of the exchange just made. Unlike the browser's visit, the client's
    // own request carries the publishable key.
    EXPECT_FALSE(grants.back().at("sentAuthorization").get<bool>());
    EXPECT_TRUE(grants.back().at("sentApikey").get<bool>());
    const std::string body = grants.back().at("body").get<std::string>();
    EXPECT_EQ(body.rfind("{\"auth_code\":", 0), 0u) << body;
    EXPECT_NE(body.find(",\"code_verifier\":"), std::string::npos) << body;
}

TEST_F(OAuthFlow, TwoCallbacksAtOnceSignInOnce) {
    browser.follow();
    s.tenant.settings({{"oauthDoubleRedirect", true}});
    const app::Reply r = sign_in();
    // Both checks are needed: the second callback must not spoil the sign-in, and it must not lead
    // to a second grant either.
    ASSERT_TRUE(r.ok) << r.body;
    EXPECT_EQ(requests("/auth/v1/token?grant_type=pkce").size(), 1u)
        << "one code exchanged, the other dropped";
    const auto session = stored();
    ASSERT_TRUE(session);
    s.seen(session->access_token);
    s.seen(session->refresh_token);
}
