/*
 * Tests the WebSocket client against a local server, with the client's GLib main context iterated
 * by the test thread itself. ClientLoop is declared before Connections in each test, so its
 * context is the thread default when connections start and still exists when they are destroyed.
 * open() connects and waits for the outcome, and incoming messages collect in a Received. A test
 * then sends or closes and calls until(), since callbacks delivered through the context run while
 * it is being iterated.
 */
#include "shell/local_servers.h"
#include "shell/plugins/websocket.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace tobrel;
using namespace tobrel::shell::plugins::websocket;

namespace {

// The client's main context, iterated by the test thread until a condition holds.
class ClientLoop {
public:
    // As the thread default, this context receives the GLib work started on this thread from here
    // on, so it must be popped on the same thread.
    ClientLoop() : ctx_(g_main_context_new()) { g_main_context_push_thread_default(ctx_); }
    // Runs what is already pending, without blocking, so callbacks left by connections destroyed
    // just before still get their turn.
    ~ClientLoop() {
        while (g_main_context_iteration(ctx_, FALSE)) {
        }
        g_main_context_pop_thread_default(ctx_);
        g_main_context_unref(ctx_);
    }
    // Returns false once the limit has passed, so a condition that is never met fails the test and
    // does not hang it.
    bool until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            // The timer wakes the blocking iteration after at most about 10 ms. Without it, a
            // change on the server's side or the passing of the limit could go unnoticed while the
            // context is idle. It is destroyed in each round, fired or not, so timers do not pile
            // up.
            GSource* tick = g_timeout_source_new(10);
            g_source_set_callback(
                tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            g_source_attach(tick, ctx_);
            g_main_context_iteration(ctx_, TRUE);
            g_source_destroy(tick);
            g_source_unref(tick);
        }
        return true;
    }

private:
    GMainContext* ctx_;
};

Message msg(MessageType type, std::string data) {
    Message m;
    m.type = type;
    m.data = std::move(data);
    return m;
}

// closed() looks at the last message, so a message arriving after the Close would make it false
// again.
struct Received {
    std::vector<Message> messages;
    bool closed() const { return !messages.empty() && messages.back().type == MessageType::Close; }
};

// `into` is held by reference and must outlive the connection's messages. A failure is reported
// here and gives 0; otherwise `**result` unwraps the optional and then the Result.
ConnectionId open(ClientLoop& loop, Connections& ws, const std::string& url, Received& into,
                  std::map<std::string, std::string> headers = {}) {
    std::optional<Result<ConnectionId>> result;
    ws.connect(
        url, headers, [&into](ConnectionId, const Message& m) { into.messages.push_back(m); },
        [&](Result<ConnectionId> r) { result.emplace(std::move(r)); });
    EXPECT_TRUE(loop.until([&] { return result.has_value(); }));
    EXPECT_TRUE(result && result->ok()) << (result && !result->ok() ? result->error() : "");
    return result && result->ok() ? **result : 0;
}

} // namespace

// Text and binary alternate on one connection while the other carries a single message, so a
// mix-up of order, type or connection shows.
TEST(WebSocket, ThousandTextAndBinaryMessagesInOrderOnTwoConnections) {
    tobrel::testing::WebSocketServer server;
    ClientLoop loop;
    Connections ws;
    Received a, b;
    const auto ida =
        open(loop, ws, server.url(), a, {{"Authorization", "Bearer t0ken"}, {"X-Client", "tobrel"}});
    // The server records the handshake after answering it.
    ASSERT_TRUE(loop.until([&] { return !server.last_headers().empty(); }));
    EXPECT_EQ(server.last_headers()["authorization"], "Bearer t0ken");
    EXPECT_EQ(server.last_headers()["x-client"], "tobrel");
    const auto idb = open(loop, ws, server.url(), b);
    ASSERT_NE(ida, idb);
    EXPECT_EQ(ws.open_count(), 2u);
    for (int i = 0; i < 1000; ++i) {
        if (i % 2 == 0) {
            ASSERT_TRUE(ws.send(ida, msg(MessageType::Text, "m" + std::to_string(i))).ok());
        } else {
            // Three bytes: for i = 257 they are 00 01 FF. The zero and the FF show that binary
            // data is neither cut at a NUL nor treated as UTF-8.
            std::string bytes{'\0', static_cast<char>(i & 0xff), static_cast<char>(0xff)};
            ASSERT_TRUE(ws.send(ida, msg(MessageType::Binary, bytes)).ok());
        }
    }
    ASSERT_TRUE(ws.send(idb, msg(MessageType::Text, "only on b")).ok());
    ASSERT_TRUE(loop.until([&] { return a.messages.size() == 1000 && b.messages.size() == 1; }));
    for (int i = 0; i < 1000; ++i) {
        const auto& m = a.messages[i];
        if (i % 2 == 0) {
            ASSERT_EQ(m.type, MessageType::Text);
            ASSERT_EQ(m.data, "m" + std::to_string(i));
        } else {
            ASSERT_EQ(m.type, MessageType::Binary);
            ASSERT_EQ(m.data, std::string({'\0', static_cast<char>(i & 0xff), static_cast<char>(0xff)}));
        }
    }
    EXPECT_EQ(b.messages[0].data, "only on b");
}

// Covers closing from both sides: the text "close-me" makes the server close `a`, and the client
// sends the Close on `b` itself. Either way the listener's last message is a Close.
TEST(WebSocket, ServerCloseReachesListenerAndClientCloseEndsConnection) {
    tobrel::testing::WebSocketServer server;
    ClientLoop loop;
    Connections ws;
    Received a, b;
    const auto ida = open(loop, ws, server.url(), a);
    const auto idb = open(loop, ws, server.url(), b);
    ASSERT_TRUE(ws.send(ida, msg(MessageType::Text, "close-me")).ok());
    ASSERT_TRUE(loop.until([&] { return a.closed(); }));
    EXPECT_EQ(a.messages.back().code, 4000);
    EXPECT_EQ(a.messages.back().reason, "bye");
    EXPECT_FALSE(ws.send(ida, msg(MessageType::Text, "late")).ok());

    Message close = msg(MessageType::Close, "");
    close.code = 1000;
    close.reason = "Disconnected by client";
    ASSERT_TRUE(ws.send(idb, close).ok());
    // Waits for the server as well, so the connection has ended at both ends.
    ASSERT_TRUE(loop.until([&] { return b.closed() && server.open_connections() == 0; }));
    EXPECT_EQ(ws.open_count(), 0u);
}

// Covers two open connections and one still connecting. The count is 0 at once, before the loop
// runs again. The pending connect still gets its answer, an error, while the listeners receive no
// Close.
TEST(WebSocket, CloseAllEndsEveryConnectionSilently) {
    tobrel::testing::WebSocketServer server;
    ClientLoop loop;
    Connections ws;
    Received a, b;
    open(loop, ws, server.url(), a);
    open(loop, ws, server.url(), b);
    ASSERT_TRUE(loop.until([&] { return server.open_connections() == 2; }));
    std::optional<Result<ConnectionId>> pending;
    ws.connect(
        server.url(), {}, [](ConnectionId, const Message&) {},
        [&](auto r) { pending.emplace(std::move(r)); });
    ws.close_all();
    EXPECT_EQ(ws.open_count(), 0u);
    ASSERT_TRUE(loop.until([&] { return pending.has_value() && server.open_connections() == 0; }));
    EXPECT_FALSE(pending->ok());
    EXPECT_TRUE(a.messages.empty());
    EXPECT_TRUE(b.messages.empty());
}

TEST(WebSocket, UnreachableAndInvalidAddressesFailClearly) {
    ClientLoop loop;
    Connections ws;
    // A port without a listener, a scheme that is not WebSocket and an address without a host must
    // each call back with an error that quotes the address as given.
    for (const std::string url : {"ws://127.0.0.1:1/ws", "http://127.0.0.1:1/", "ws://"}) {
        std::optional<Result<ConnectionId>> result;
        ws.connect(
            url, {}, [](ConnectionId, const Message&) {}, [&](auto r) { result.emplace(std::move(r)); });
        ASSERT_TRUE(loop.until([&] { return result.has_value(); })) << url;
        ASSERT_FALSE(result->ok()) << url;
        EXPECT_EQ(result->error().rfind("Failed to connect to " + url + ": ", 0), 0u) << result->error();
    }
    std::optional<Result<ConnectionId>> result;
    ws.connect(
        "ws://127.0.0.1:1/", {{"Bad\nName", "x"}}, [](ConnectionId, const Message&) {},
        [&](auto r) { result.emplace(std::move(r)); });
    // Checked without running the loop: a line break in a header name is refused before connect()
    // returns.
    ASSERT_TRUE(result && !result->ok());
}
