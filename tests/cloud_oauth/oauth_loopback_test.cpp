// The loopback listener of a browser sign-in over real sockets: what each request gets, the
// limits under a flood, and how the wait ends.
#include "cloud/oauth/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

using namespace tobrel::cloud;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Starts with a capital letter, which the cases use to test that the comparison respects case and
// that an encoded first character is decoded.
const std::string STATE = "Zq3-x_9AbCdEfGhIjKlMnO"; // 22 characters, as a sign-in makes them

// Runs one listener on a thread of its own while the case plays the browser. The thread writes
// outcome without a lock, so it may be read only after the join in finish(). The thread keeps a
// pointer to this object, which therefore has to stay in place.
struct Served {
    std::unique_ptr<LoopbackListener> listener;
    std::uint16_t port = 0;
    CancelSignal cancel;
    LoopbackListener::Outcome outcome;
    std::thread thread;
    explicit Served(LoopbackLimits limits = {}, std::chrono::milliseconds wait = 60s) {
        auto bound = LoopbackListener::bind();
        EXPECT_TRUE(bound.ok()) << bound.error();
        listener = std::move(*bound);
        // Copied before the thread starts, so cases can connect at once without calling into a
        // listener that is already serving.
        port = listener->port();
        // The deadline is worked out inside the thread, so the wait counts from when serving
        // begins.
        thread = std::thread(
            [this, limits, wait] { outcome = listener->serve(STATE, Clock::now() + wait, &cancel, limits); });
    }
    // Waits for the end but does not cause it: without a callback, a cancel or the deadline it
    // blocks. The joinable check lets a case call it and leaves the destructor nothing to join.
    LoopbackListener::Outcome finish() {
        if (thread.joinable())
            thread.join();
        return outcome;
    }
    // Cancels before joining, so a case that leaves early does not sit out the 60 seconds.
    // Destroying a thread that is still joinable would end the whole process.
    ~Served() {
        cancel.set();
        if (thread.joinable())
            thread.join();
    }
};

// A connected socket, or -errno.
int connect_to(std::uint16_t port, const char* address = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // Saved first, since close may overwrite errno.
        const int e = errno;
        ::close(fd);
        return -e;
    }
    // Bounds the reads of the cases: a listener that neither answers nor closes leads to a failed
    // check after 20 seconds instead of a hang.
    timeval tv{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Repeats after partial sends. It gives up quietly on an error, because the listener may refuse
// and close before it has taken the whole request. MSG_NOSIGNAL turns a write to a closed
// connection into an error instead of a signal that kills the process.
void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Everything the listener sends until it closes (or the receive time-out passes).
std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    while (true) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// One request on a connection of its own, read until the listener closes it. Sent byte by byte
// with a pause of 1 ms, the head reaches the listener in many small reads, so its end has to be
// found across them.
std::string round_trip(std::uint16_t port, std::string_view request, bool byte_by_byte = false) {
    const int fd = connect_to(port);
    EXPECT_GE(fd, 0);
    if (fd < 0)
        return {};
    if (byte_by_byte) {
        for (const char c : request) {
            send_all(fd, std::string_view(&c, 1));
            std::this_thread::sleep_for(1ms);
        }
    } else {
        send_all(fd, request);
    }
    std::string reply = read_all(fd);
    ::close(fd);
    return reply;
}

std::string get_request(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}
// Puts the right state first, so a case gives just the parameters behind it.
std::string callback(const std::string& query) {
    return get_request("/callback?state=" + STATE + "&" + query);
}

// "HTTP/1.1 " is 9 characters, so the status stands at 9 to 11 and a usable reply has at least 12.
// A connection closed without an answer gives 0, which matches no real status.
int status_of(const std::string& reply) {
    return reply.size() >= 12 ? std::stoi(reply.substr(9, 3)) : 0;
}
std::string body_of(const std::string& reply) {
    const auto at = reply.find("\r\n\r\n");
    return at == std::string::npos ? "" : reply.substr(at + 4);
}
bool has_title(const std::string& reply, const std::string& title) {
    return reply.find("<title>" + title + "</title>") != std::string::npos;
}

// Linux lists a process's open descriptors in this directory. The iterator's own descriptor is
// counted too, in every call alike, so differences between two calls are not affected.
std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

} // namespace

TEST(OAuthPages, FixedPagesAndTheReplyHead) {
    // The sizes return as Content-Length values in the cases below, so a change of wording has to
    // be made there too. Refused and Busy come out equal because "Not found" twice is 18
    // characters, and so is "Busy" twice plus "Try again.".
    const struct {
        CallbackPage page;
        std::size_t bytes;
    } pages[] = {{CallbackPage::CodeReceived, 484},
                 {CallbackPage::ProviderError, 498},
                 {CallbackPage::TooLarge, 430},
                 {CallbackPage::Refused, 414},
                 {CallbackPage::Busy, 414}};
    for (const auto& p : pages) {
        const std::string html = render_callback_page(p.page);
        EXPECT_EQ(html.size(), p.bytes) << html;
        EXPECT_EQ(html.find('\n'), std::string::npos);
        EXPECT_EQ(html.rfind("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">", 0), 0u);
    }
    EXPECT_EQ(
        render_callback_page(CallbackPage::Refused),
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
        "content=\"width=device-width,initial-scale=1\"><title>Not found</title><style>body{font-family:"
        "system-ui,sans-serif;display:flex;min-height:100vh;margin:0;align-items:center;justify-content:"
        "center;text-align:center;padding:1rem}h1{font-size:1.25rem}p{color:#555}</style></head><body><main>"
        "<h1>Not found</h1><p></p></main></body></html>");
    // 418 has no reason phrase of its own here and falls back to "Error". The one-byte body gives
    // a Content-Length of 1.
    EXPECT_EQ(
        format_http_response(418, "x"),
        "HTTP/1.1 418 Error\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 1\r\n"
        "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nContent-Security-Policy: default-src "
        "'none'; style-src 'unsafe-inline'\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\nx");
    EXPECT_EQ(status_reason(431), "Request Header Fields Too Large");
    EXPECT_EQ(status_reason(503), "Service Unavailable");
}

TEST(OAuthPages, QueryParametersAreFormDecodedFirstOneCounting) {
    EXPECT_EQ(query_param("a=1&a=2", "a"), "1");
    // Empty pairs are skipped, and both "+" and "%20" become a space. The "%2" at the end is an
    // incomplete escape and stays as written.
    EXPECT_EQ(query_param("&&b=x+y%20z%2", "b"), "x y z%2");
    // A name without "=" counts as present with an empty value, which differs from the absent name
    // below.
    EXPECT_EQ(query_param("flag&c=", "flag"), "");
    // The byte FF is not valid UTF-8 and becomes the replacement character U+FFFD, three bytes
    // long.
    EXPECT_EQ(query_param("c=%FF", "c"), "\xEF\xBF\xBD");
    // Names are decoded before they are compared: %61 is "a".
    EXPECT_EQ(query_param("st%61te=v", "state"), "v");
    EXPECT_FALSE(query_param("a=1", "b"));
    EXPECT_FALSE(query_param(std::nullopt, "a"));
}

TEST(OAuthLoopback, ValidCallbackWholeAndByteByByte) {
    for (const bool bytewise : {false, true}) {
        Served s;
        const std::string reply = round_trip(s.port, callback("code=abc%20d"), bytewise);
        const auto out = s.finish();
        // Adding 4 keeps the blank line that ends the head, so the comparison would also show an
        // extra header at the end.
        EXPECT_EQ(
            reply.substr(0, reply.find("\r\n\r\n") + 4),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 484\r\n"
            "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nContent-Security-Policy: default-src "
            "'none'; style-src 'unsafe-inline'\r\nX-Content-Type-Options: nosniff\r\nConnection: "
            "close\r\n\r\n");
        EXPECT_EQ(body_of(reply), render_callback_page(CallbackPage::CodeReceived));
        ASSERT_EQ(out.end, LoopbackListener::End::Callback);
        ASSERT_TRUE(out.callback);
        EXPECT_EQ(out.callback->kind, OAuthCallback::Kind::AuthorizationCode);
        EXPECT_EQ(out.callback->code, "abc d");
    }
}

TEST(OAuthLoopback, RefusedRequestsGetTheirPageAndTheWaitGoesOn) {
    LoopbackLimits limits;
    // Short, because one request below never completes its head and is answered by nothing but
    // this limit.
    limits.head = 300ms;
    // One listener serves all the requests of this case, which is what shows that a refusal does
    // not end the wait.
    Served s(limits);
    std::string state_case = STATE;
    state_case[0] = 'z';
    const struct {
        std::string request;
        int status;
    } cases[] = {
        {"POST /callback?state=" + STATE + "&code=c HTTP/1.1\r\n\r\n", 405},
        {"get /callback?state=" + STATE + "&code=c HTTP/1.1\r\n\r\n", 405},
        {"GET callback?state=" + STATE + "&code=c HTTP/1.1\r\n\r\n", 400},
        {"GET  /callback?state=" + STATE + "&code=c HTTP/1.1\r\n\r\n", 400},
        {"GET /callback?state=" + STATE + "&code=c\r\n\r\n", 400},
        {get_request("/callback/?state=" + STATE + "&code=c"), 404},
        {get_request("/CALLBACK?state=" + STATE + "&code=c"), 404},
        {get_request("/callback?code=c"), 404},
        {get_request("/callback?state=wrong&code=c"), 404},
        {get_request("/callback?state=" + state_case + "&code=c"), 404},
        {callback("code="), 400},
        {callback("other=1"), 400},
        {std::string(8193, 'a'), 431},
    };
    for (const auto& c : cases) {
        const std::string reply = round_trip(s.port, c.request);
        EXPECT_EQ(status_of(reply), c.status) << c.request.substr(0, 80);
        // The oversized head has its own page; the other refusals share one page whatever their
        // status, so the page does not tell a wrong state from a wrong path.
        if (c.status == 431) {
            EXPECT_TRUE(has_title(reply, "Request too large"));
            EXPECT_NE(reply.find("Content-Length: 430\r\n"), std::string::npos);
        } else {
            EXPECT_TRUE(has_title(reply, "Not found")) << reply;
            EXPECT_NE(reply.find("Content-Length: 414\r\n"), std::string::npos);
        }
    }
    // Bare line feeds never end the head: the connection closes at the head limit, silently.
    EXPECT_EQ(round_trip(s.port, "GET /callback?state=" + STATE + "&code=c HTTP/1.1\nHost: x\n\n"), "");
    // The head limit itself is still accepted, and a valid callback after all that ends the wait.
    std::string at_limit = "GET /callback?state=" + STATE + "&code=late HTTP/1.1\r\nX-Pad: ";
    // Fills the head up to 8,192 bytes without the "\r\n\r\n" that ends it. That ending is sent on
    // top, so it does not count towards the limit.
    at_limit += std::string(8192 - at_limit.size(), 'p');
    ASSERT_EQ(at_limit.size(), 8192u);
    EXPECT_EQ(status_of(round_trip(s.port, at_limit + "\r\n\r\n")), 200);
    const auto out = s.finish();
    ASSERT_TRUE(out.callback);
    EXPECT_EQ(out.callback->code, "late");
}

TEST(OAuthLoopback, WhatEachAcceptedCallbackYields) {
    // Writes the first character as a percent escape. "Z" is 0x5A: the upper four bits give 5, the
    // lower four give 10, which is "A", and the result is "%5A" followed by the other 21
    // characters. The state must be compared after decoding.
    std::string encoded_state = "%" + std::string(1, "0123456789ABCDEF"[STATE[0] >> 4]) +
                                std::string(1, "0123456789ABCDEF"[STATE[0] & 15]) + STATE.substr(1);
    // 64 characters is the longest error value passed on. The row that adds one more "w" to the
    // error code gets "unknown" instead.
    const std::string w64(64, 'w');
    // Dot segments in the path are resolved, and the first of two codes counts. An error wins over
    // a code in the same query, and a description alone already makes it an error. A value with a
    // "-" is replaced by "unknown".
    const struct {
        std::string request;
        OAuthCallback::Kind kind;
        std::string first, second; // the code, or error and error_code
    } cases[] = {
        {get_request("/callback?state=" + encoded_state + "&code=pct"),
         OAuthCallback::Kind::AuthorizationCode, "pct", ""},
        {get_request("/x/../callback?state=" + STATE + "&code=dot"), OAuthCallback::Kind::AuthorizationCode,
         "dot", ""},
        {callback("code=first&code=second"), OAuthCallback::Kind::AuthorizationCode, "first", ""},
        {callback("error=access_denied"), OAuthCallback::Kind::ProviderError, "access_denied", "unknown"},
        {callback("error_description=Nope+at+all"), OAuthCallback::Kind::ProviderError, "unknown", "unknown"},
        {callback("code=c&error=server_error&error_code=E1"), OAuthCallback::Kind::ProviderError,
         "server_error", "E1"},
        {callback("error=" + w64 + "&error_code=" + w64 + "w"), OAuthCallback::Kind::ProviderError, w64,
         "unknown"},
        {callback("error=access-denied"), OAuthCallback::Kind::ProviderError, "unknown", "unknown"},
    };
    for (const auto& c : cases) {
        // An accepted callback ends the wait, so each row needs a new listener.
        Served s;
        const std::string reply = round_trip(s.port, c.request);
        const auto out = s.finish();
        ASSERT_TRUE(out.callback) << c.request;
        EXPECT_EQ(status_of(reply), 200);
        EXPECT_EQ(out.callback->kind, c.kind) << c.request;
        if (c.kind == OAuthCallback::Kind::AuthorizationCode) {
            EXPECT_EQ(out.callback->code, c.first);
            EXPECT_TRUE(has_title(reply, "Return to Tobrel"));
        } else {
            EXPECT_EQ(out.callback->error, c.first) << c.request;
            EXPECT_EQ(out.callback->error_code, c.second) << c.request;
            EXPECT_TRUE(has_title(reply, "Sign-in did not complete"));
            EXPECT_NE(reply.find("Content-Length: 498\r\n"), std::string::npos);
        }
    }
}

TEST(OAuthLoopback, TheDrainAfterARefusalStopsAtPeerCloseCapOrTime) {
    LoopbackLimits limits;
    // Much longer than the checks below need, so a drain that ends early was ended by the peer's
    // close or by the byte cap, not by time.
    limits.drain = 20s;
    Served s(limits);
    {
        // Peers that close after their refusal end their drains with them: the places they held
        // are free again long before the drain's time limit, so the next request is served.
        for (std::size_t i = 0; i < CALLBACK_HANDLERS_MAX; ++i) {
            const int fd = connect_to(s.port);
            send_all(fd, get_request("/nowhere"));
            ::shutdown(fd, SHUT_WR);
            EXPECT_EQ(status_of(read_all(fd)), 404);
            ::close(fd);
        }
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(status_of(round_trip(s.port, get_request("/nowhere"))), 404) << "not the busy page";
    }
    {
        // A peer that keeps sending is cut off after 65,536 bytes, not at the time limit.
        const auto start = Clock::now();
        const int fd = connect_to(s.port);
        send_all(fd, get_request("/nowhere"));
        const std::string junk(4096, 'j');
        std::size_t sent = 0;
        // Stays below the 20 second drain, so reaching this bound means that the cap did not work.
        while (Clock::now() - start < 15s) {
            // Without MSG_DONTWAIT a full socket buffer would block here, and the loop could not
            // check its time.
            const ssize_t n = ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            // A full buffer is no reason to stop; any other error means that the listener has
            // closed the connection.
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                break;
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else
                std::this_thread::sleep_for(1ms);
        }
        ::close(fd);
        EXPECT_LT(Clock::now() - start, 15s) << "the listener kept reading past its cap";
        // Counts what the kernel accepted, which includes bytes the listener did not read, so the
        // total may lie above the cap but not below it.
        EXPECT_GE(sent, 65536u);
    }
    // Must come before finish(), which would otherwise wait for the deadline.
    s.cancel.set();
    EXPECT_EQ(s.finish().end, LoopbackListener::End::Cancelled);

    // A peer that sends nothing more holds the connection only for the drain's time limit: bytes
    // written after that meet a closed socket.
    LoopbackLimits brief;
    brief.drain = 300ms;
    Served t(brief);
    const int fd = connect_to(t.port);
    send_all(fd, get_request("/nowhere"));
    // The read comes to its end although the drain still runs: the listener closes its sending
    // side first and the socket later.
    EXPECT_EQ(status_of(read_all(fd)), 404);
    const auto start = Clock::now();
    // The first write after the close can still succeed, as the refusal comes back just
    // afterwards. Writing again every 20 ms lets a later one fail.
    while (Clock::now() - start < 10s) {
        if (::send(fd, "x", 1, MSG_NOSIGNAL) < 0)
            break;
        std::this_thread::sleep_for(20ms);
    }
    ::close(fd);
    const auto held = Clock::now() - start;
    // A little under the 300 ms limit, because the clock here starts after the reply has been
    // read, when the drain was already running.
    EXPECT_GE(held, 250ms);
    EXPECT_LT(held, 10s);
}

TEST(OAuthLoopback, BoundToLoopbackOnlyAndClosedAfterTheResult) {
    Served s;
    EXPECT_EQ(s.listener->address(), "127.0.0.1");
    EXPECT_EQ(connect_to(s.port, "127.0.0.2"), -ECONNREFUSED);
    EXPECT_EQ(status_of(round_trip(s.port, callback("code=once"))), 200);
    ASSERT_TRUE(s.finish().callback);
    // The listener object still exists here, so it is the end of the wait that closes the port and
    // not the destructor.
    EXPECT_EQ(connect_to(s.port), -ECONNREFUSED);
}

TEST(OAuthLoopback, TheWaitEndsByCancelOrDeadline) {
    {
        Served s;
        s.cancel.set(); // also when set before the wait began
        EXPECT_EQ(s.finish().end, LoopbackListener::End::Cancelled);
    }
    {
        // Here the order is certain: the signal is set before serve is called on this same thread.
        // In the block above the serving thread may or may not have started.
        CancelSignal early;
        early.set();
        auto l = LoopbackListener::bind();
        ASSERT_TRUE(l.ok());
        EXPECT_EQ((*l)->serve(STATE, Clock::now() + 60s, &early).end, LoopbackListener::End::Cancelled);
    }
    {
        Served s({}, 200ms);
        const auto out = s.finish();
        EXPECT_EQ(out.end, LoopbackListener::End::TimedOut);
        EXPECT_FALSE(out.callback);
        EXPECT_EQ(connect_to(s.port), -ECONNREFUSED);
    }
}

TEST(OAuthLoopback, SilentConnectionsFillTheHandlersThenBusyThenNothing) {
    LoopbackLimits limits;
    limits.busy = 20s; // hold the busy places for the length of the check
    limits.busy_drain = 20s;
    Served s(limits);
    std::vector<int> silent;
    // The connections send nothing, so each keeps a handler waiting for its request head.
    for (std::size_t i = 0; i < CALLBACK_HANDLERS_MAX; ++i)
        silent.push_back(connect_to(s.port));
    // The seventeenth is answered at once, without its request being read.
    const auto start = Clock::now();
    const int seventeenth = connect_to(s.port);
    // Replaces the 20 seconds set by connect_to, so a missing answer shows within a second.
    timeval tv{1, 0};
    setsockopt(seventeenth, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[2048];
    std::string busy;
    // Reads up to the end of the page and not up to the close, because the listener may hold a
    // busy connection open for the 20 seconds set above.
    while (busy.find("</html>") == std::string::npos) {
        const ssize_t n = ::recv(seventeenth, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        busy.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_EQ(status_of(busy), 503);
    EXPECT_NE(busy.find("HTTP/1.1 503 Service Unavailable\r\n"), std::string::npos);
    EXPECT_TRUE(has_title(busy, "Busy"));
    EXPECT_NE(busy.find("<p>Try again.</p>"), std::string::npos);
    // The seventeenth already takes the first busy place, so the loop starts at 1 and fills the
    // rest.
    std::vector<int> held{seventeenth};
    for (std::size_t i = 1; i < CALLBACK_BUSY_MAX; ++i)
        held.push_back(connect_to(s.port));
    // With every place taken the next connection is closed without a byte.
    const int last = connect_to(s.port);
    EXPECT_EQ(read_all(last), "");
    for (int fd : silent)
        ::close(fd);
    for (int fd : held)
        ::close(fd);
    ::close(last);
}

TEST(OAuthLoopback, AFloodOfIdleConnectionsStaysBoundedAndACallbackStillGetsThrough) {
    LoopbackLimits limits;
    // Idle connections lose their place after a second, and this is what lets the callback through
    // in the end.
    limits.head = 1s;
    // Counted before the listener exists, so its own descriptors fall under the allowance in the
    // check below.
    const std::size_t before = open_descriptors();
    Served s(limits);
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i)
        idle.push_back(connect_to(s.port));
    // Gives the listener time to accept or turn away the connections before the descriptors are
    // counted.
    std::this_thread::sleep_for(100ms);
    // Ours are the 200 clients; the listener holds at most its 16 + 64 places and a few of its own.
    EXPECT_LE(open_descriptors(), before + 200 + CALLBACK_HANDLERS_MAX + CALLBACK_BUSY_MAX + 8);
    int status = 0;
    const auto until = Clock::now() + 20s;
    // While the places are taken a try ends with the busy page or with no reply at all, which is
    // 503 or 0. It is repeated until the head limit has freed a handler.
    while (status != 200 && Clock::now() < until) {
        status = status_of(round_trip(s.port, callback("code=through")));
        if (status != 200)
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(status, 200);
    const auto out = s.finish();
    ASSERT_TRUE(out.callback);
    EXPECT_EQ(out.callback->code, "through");
    for (int fd : idle)
        ::close(fd);
}
