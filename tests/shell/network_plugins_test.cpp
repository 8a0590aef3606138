/*
 * Drives the websocket, updater and dialog plugins as the page would, against local servers and
 * real GTK file choosers. Requests carry JSON text and answers come through callbacks: for sockets
 * and dialogs an Answer holds the reply while pump_until iterates the main context, and for the
 * updater, which works on other threads, a promise is waited on. SocketRecorder collects the
 * events that the websocket plugin sends to the page. The dialog tests go on to read the chosen
 * file through fs_read_file, with the OneTimeReads object shared between the two calls.
 */
#include "config/app_context.h"
#include "shell/local_servers.h"
#include "shell/plugins/dialog.h"
#include "shell/plugins/fs.h"
#include "shell/plugins/log.h"
#include "shell/plugins/opener.h"
#include "shell/plugins/process.h"
#include "shell/plugins/reply.h"
#include "shell/plugins/updater_plugin.h"
#include "shell/plugins/websocket_plugin.h"
#include "shell/plugins/window.h"
#include "shell/xvfb.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <thread>

using namespace tobrel;
using namespace tobrel::shell::plugins;
using nlohmann::json;

namespace {

// Builds the dialog and file requests too; the arguments are handed over as JSON text.
app::Request socket_call(const std::string& name, const json& args) {
    return {name, args.dump(), true, {}};
}

// The lock lets size() be polled while emit may run elsewhere. The tests read `events` directly
// once the expected count is there.
struct SocketRecorder : EventSink {
    std::mutex lock;
    std::vector<std::pair<std::string, json>> events;
    void emit(std::string_view event, std::string payload) override {
        std::lock_guard g(lock);
        events.emplace_back(std::string(event), json::parse(payload));
    }
    std::size_t size() {
        std::lock_guard g(lock);
        return events.size();
    }
};

// Iterates the default main context (the UI thread's) until `done` holds.
bool pump_until(const std::function<bool()>& done, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // Iterates without blocking, so the deadline is checked even when no source is ready; the
        // short sleep keeps an idle wait from spinning.
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct Answer {
    std::optional<app::Reply> reply;
    app::ReplyFn fn() {
        // The callback keeps a pointer to this object, so an Answer has to stay in place until its
        // reply has come.
        return [this](app::Reply r) { reply = std::move(r); };
    }
};

// "ws://127.0.0.1:<port>" of a server address.
std::string origin_of(const std::string& url) {
    return url.substr(0, url.find('/', 5));
}

} // namespace

TEST(WebSocketPlugin, ConnectionsGoOnlyToTheBackendsRealtimeAddressWithoutForgedHeaders) {
    tobrel::testing::WebSocketServer server, elsewhere;
    SocketRecorder page;
    const std::string local = origin_of(server.url());
    const std::string port = local.substr(local.rfind(':') + 1);
    WebSocketPlugin ws(page, config::realtime_address("http://127.0.0.1:" + port));
    struct Case {
        std::string url;
        json headers;
        std::string refusal; // empty: connects
    };
    const std::string refused = "websocket address not allowed";
    const std::string path = "/realtime/v1/websocket";
    // The first case connects with a query added, so the query is not part of the comparison. "x"
    // and "/../other" after the right path are refused, so a matching prefix is not enough. The
    // header names come in mixed case because the ban must not depend on it, and a line break in a
    // value would begin a header of its own. For a name with a line break the message leaves the
    // name out.
    const std::vector<Case> cases = {
        {server.url() + "?apikey=k&vsn=1.0.0", {{"apikey", "k"}}, ""},
        // Another local server, another port, path, host spelling or scheme is not the backend.
        {elsewhere.url(), json::object(), refused},
        {"ws://127.0.0.1:" + port + "/ws", json::object(), refused},
        {"ws://127.0.0.1:" + port + path + "x", json::object(), refused},
        {"ws://127.0.0.1:" + port + path + "/../other", json::object(), refused},
        {"ws://127.0.0.1:" + port + path + "#f", json::object(), refused},
        {"ws://localhost:" + port + path, json::object(), refused},
        {"wss://127.0.0.1:" + port + path, json::object(), refused},
        {"wss://evil.example" + path, json::object(), refused},
        {"ws://10.0.0.1:" + port + path, json::object(), refused},
        {"ws://user@127.0.0.1:" + port + path, json::object(), refused},
        {"ws://127.0.0.1:" + port + path + " x", json::object(), refused},
        {server.url(), {{"Origin", "https://site.example"}}, "the header Origin cannot be set"},
        {server.url(), {{"cookie", "session=1"}}, "the header cookie cannot be set"},
        {server.url(), {{"HOST", "elsewhere"}}, "the header HOST cannot be set"},
        {server.url(), {{"x-a", "1\r\nCookie: s=1"}}, "the header x-a cannot be set"},
        {server.url(), {{"x-a\nb", "1"}}, "the header name with a control character cannot be set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " " + c.headers.dump());
        Answer a;
        ws.connect(socket_call("plugin:websocket|connect", {{"url", c.url}, {"headers", c.headers}}), a.fn());
        ASSERT_TRUE(pump_until([&] { return a.reply.has_value(); }));
        if (c.refusal.empty()) {
            EXPECT_TRUE(a.reply->ok) << a.reply->body;
        } else {
            EXPECT_FALSE(a.reply->ok);
            EXPECT_NE(a.reply->body.find(c.refusal), std::string::npos) << a.reply->body;
        }
    }
    // Just the first case connects, and its connection stays open through the others. The server
    // counts it on its own thread, hence the pumping.
    ASSERT_TRUE(pump_until([&] { return server.open_connections() == 1; }));
    // The last five cases use this server's own address with other headers. Had one of them got
    // through, its handshake would have replaced the recorded headers and "apikey" would be gone.
    EXPECT_EQ(server.last_headers()["apikey"], "k");
    // The refusal comes before any connection: the other server never saw a handshake.
    EXPECT_TRUE(elsewhere.last_headers().empty());
    EXPECT_EQ(elsewhere.open_connections(), 0);
    // Without a backend address nothing is allowed.
    WebSocketPlugin none(page, config::realtime_address(""));
    Answer a;
    none.connect(socket_call("plugin:websocket|connect", {{"url", server.url()}}), a.fn());
    ASSERT_TRUE(pump_until([&] { return a.reply.has_value(); }));
    EXPECT_FALSE(a.reply->ok);
    EXPECT_NE(a.reply->body.find(refused), std::string::npos) << a.reply->body;
    // Ends the first case's connection while the recorder and the servers still exist.
    ws.page_unloaded();
}

TEST(WebSocketPlugin, PageMessagesServerCloseReloadAndUnreachable) {
    tobrel::testing::WebSocketServer server;
    SocketRecorder page;
    WebSocketPlugin ws(page, config::realtime_address("http://" + origin_of(server.url()).substr(5)));
    Answer connected;
    ws.connect(
        socket_call("plugin:websocket|connect", {{"url", server.url()}, {"headers", {{"apikey", "k"}}}}),
        connected.fn());
    ASSERT_TRUE(pump_until([&] { return connected.reply.has_value(); }));
    ASSERT_TRUE(connected.reply->ok) << connected.reply->body;
    ASSERT_TRUE(pump_until([&] { return !server.last_headers().empty(); }));
    EXPECT_EQ(server.last_headers()["apikey"], "k");
    // The reply to a connect is the connection's id as a plain JSON number; later sends and events
    // name the connection by it.
    const auto id = json::parse(connected.reply->body).get<std::uint64_t>();

    EXPECT_TRUE(ws.send(socket_call("plugin:websocket|send",
                                    {{"id", id}, {"message", {{"type", "Text"}, {"data", "hi"}}}}))
                    .ok);
    // Binary data travels as an array of numbers; 0 and 255 are the ends of the byte range, and
    // 256 in the next call is refused.
    EXPECT_TRUE(ws.send(socket_call("plugin:websocket|send",
                                    {{"id", id}, {"message", {{"type", "Binary"}, {"data", {0, 7, 255}}}}}))
                    .ok);
    EXPECT_FALSE(ws.send(socket_call("plugin:websocket|send",
                                     {{"id", id}, {"message", {{"type", "Binary"}, {"data", {256}}}}}))
                     .ok);
    // No connection has this id, so the send fails at once in its own reply.
    EXPECT_FALSE(ws.send(socket_call("plugin:websocket|send",
                                     {{"id", 999}, {"message", {{"type", "Text"}, {"data", "x"}}}}))
                     .ok);
    EXPECT_TRUE(ws.send(socket_call("plugin:websocket|send",
                                    {{"id", id}, {"message", {{"type", "Text"}, {"data", "close-me"}}}}))
                    .ok);
    // Three events are due: the two echoes and the close. The refused sends reach no server, and
    // "close-me" is answered by closing, not by an echo.
    ASSERT_TRUE(pump_until([&] { return page.size() == 3; }));
    EXPECT_EQ(page.events[0].second, json({{"id", id}, {"message", {{"type", "Text"}, {"data", "hi"}}}}));
    EXPECT_EQ(page.events[1].second["message"], json({{"type", "Binary"}, {"data", {0, 7, 255}}}));
    EXPECT_EQ(page.events[2].first, "websocket-message");
    EXPECT_EQ(page.events[2].second["message"],
              json({{"type", "Close"}, {"data", {{"code", 4000}, {"reason", "bye"}}}}));

    // A reload ends the page's open connections.
    Answer second;
    ws.connect(socket_call("plugin:websocket|connect", {{"url", server.url()}}), second.fn());
    // The first connection was closed by the server, so the one counted here is the second.
    ASSERT_TRUE(pump_until([&] { return second.reply && server.open_connections() == 1; }));
    ws.page_unloaded();
    // The plugin forgets its connections at once, while the server hears of the close later, so
    // its count is waited for.
    EXPECT_EQ(ws.open_count(), 0u);
    ASSERT_TRUE(pump_until([&] { return server.open_connections() == 0; }));

    // The address is the allowed one for this plugin, so the failure comes from the connection
    // attempt and not from the address check.
    WebSocketPlugin down(page, config::realtime_address("http://127.0.0.1:1"));
    Answer unreachable;
    down.connect(socket_call("plugin:websocket|connect", {{"url", "ws://127.0.0.1:1/realtime/v1/websocket"}}),
                 unreachable.fn());
    ASSERT_TRUE(pump_until([&] { return unreachable.reply.has_value(); }));
    EXPECT_FALSE(unreachable.reply->ok);
    EXPECT_NE(unreachable.reply->body.find("Failed to connect to ws://127.0.0.1:1/realtime/v1/websocket"),
              std::string::npos)
        << unreachable.reply->body;
}

TEST(UpdaterPlugin, CheckThenDownloadReportsProgressAndInstalls) {
    tobrel::testing::TempDir tmp;
    auto ca = tobrel::testing::TestCa::make(tmp / "tls", "plugin");
    tobrel::testing::HttpsServer server(ca, {});
    server.set_route("/releases/latest.json", {204, ""});
    updater::Config config;
    config.endpoints = {server.url("/releases/latest.json")};
    config.current_version = "0.8.11";
    config.target = updater::default_target();
    // Without the test CA the updater could not verify the server's certificate.
    config.ca_file = ca.ca_pem.string();
    config.install_path = tmp / "tobrel";
    SocketRecorder page;
    // Each piece of work gets a detached thread, so replies come on other threads. The promises
    // are locals captured by reference; waiting on the future before going on keeps them alive for
    // the callback.
    UpdaterPlugin plugin(config, page, [](std::function<void()> fn) { std::thread(std::move(fn)).detach(); });

    std::promise<app::Reply> none;
    // The endpoint answers 204, which means no update: the check succeeds with null.
    plugin.check([&](app::Reply r) { none.set_value(std::move(r)); });
    auto r = none.get_future().get();
    ASSERT_TRUE(r.ok) << r.body;
    EXPECT_EQ(r.body, "null");
    std::promise<app::Reply> nothing;
    // No check has found an update yet, so there is nothing to install and the call fails.
    plugin.download_and_install([&](app::Reply r) { nothing.set_value(std::move(r)); });
    EXPECT_FALSE(nothing.get_future().get().ok);

    // An unsigned package under a manifest: offered, but refused at download for the missing key.
    server.set_route("/pkg", {200, "bytes", "application/octet-stream"});
    // The package entry is keyed by the updater's own target, so the manifest has one for whatever
    // platform runs the test.
    server.set_route("/releases/latest.json",
                     {200, R"({"version":"0.9.0","notes":"n","platforms":{")" + config.target +
                               R"(":{"url":")" + server.url("/pkg") + R"(","signature":"c2ln"}}})"});
    std::promise<app::Reply> found;
    plugin.check([&](app::Reply r) { found.set_value(std::move(r)); });
    auto f = found.get_future().get();
    ASSERT_TRUE(f.ok) << f.body;
    // "body" comes from the manifest's notes, "currentVersion" from the config, and "date" is null
    // because the manifest has none.
    EXPECT_EQ(json::parse(f.body),
              json({{"version", "0.9.0"}, {"currentVersion", "0.8.11"}, {"date", nullptr}, {"body", "n"}}));
    std::promise<app::Reply> refused;
    plugin.download_and_install([&](app::Reply r) { refused.set_value(std::move(r)); });
    auto x = refused.get_future().get();
    EXPECT_FALSE(x.ok);
    EXPECT_NE(x.body.find("pubkey"), std::string::npos) << x.body;
    // The refusal must leave nothing at the install path.
    EXPECT_FALSE(std::filesystem::exists(tmp / "tobrel"));
}

TEST(Dialog, ChosenFileIsAnsweredAndReadableOnce) {
    tobrel::testing::ensure_gtk_display();
    tobrel::testing::TempDir tmp;
    // The chosen file lies outside this folder, the one fs_read_file is given below, so it can be
    // read just through the allowance that the dialog leaves in `once`.
    std::filesystem::create_directories(tmp / "data");
    tobrel::testing::write_file(tmp / "chosen.pur", "board");
    config::OneTimeReads once;
    Answer answer;
    dialog_open(
        nullptr, once,
        socket_call("plugin:dialog|open",
                    {{"multiple", false}, {"filters", {{{"name", "Boards"}, {"extensions", {"pur"}}}}}}),
        answer.fn());
    GtkWidget* dialog = nullptr;
    // dialog_open does not hand back its widget, so the chooser is looked up among the toplevel
    // windows. The list is the caller's to free, the windows in it are not.
    ASSERT_TRUE(pump_until([&] {
        GList* all = gtk_window_list_toplevels();
        for (GList* w = all; w; w = w->next) {
            if (GTK_IS_FILE_CHOOSER_DIALOG(w->data))
                dialog = GTK_WIDGET(w->data);
        }
        g_list_free(all);
        return dialog != nullptr;
    }));
    ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), (tmp / "chosen.pur").c_str()));
    // The chooser takes up the selection while the main loop runs and gives no filename until
    // then; accepting earlier could answer without the file.
    pump_until([&] {
        gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        bool ready = name != nullptr;
        g_free(name);
        return ready;
    });
    // The response signal is handled inside this call, so the answer is there on the next line
    // without pumping.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(answer.reply);
    ASSERT_TRUE(answer.reply->ok);
    // With "multiple" false the answer is a single string; the test below asks for several and
    // gets an array.
    EXPECT_EQ(json::parse(answer.reply->body), (tmp / "chosen.pur").string());
    auto read = [&] {
        return fs_read_file(tmp / "data", once,
                            socket_call("plugin:fs|read_file", {{"path", (tmp / "chosen.pur").string()}}));
    };
    auto first = read();
    ASSERT_TRUE(first.ok) << first.body;
    EXPECT_EQ(first.body, "board");
    // The first read used up the allowance.
    EXPECT_FALSE(read().ok);

    Answer cancelled;
    dialog_open(nullptr, once, socket_call("plugin:dialog|open", json::object()), cancelled.fn());
    // Cleared so that the first dialog's pointer cannot end the search below.
    dialog = nullptr;
    ASSERT_TRUE(pump_until([&] {
        GList* all = gtk_window_list_toplevels();
        for (GList* w = all; w; w = w->next) {
            if (GTK_IS_FILE_CHOOSER_DIALOG(w->data))
                dialog = GTK_WIDGET(w->data);
        }
        g_list_free(all);
        return dialog != nullptr;
    }));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(cancelled.reply);
    EXPECT_EQ(cancelled.reply->body, "null");
}

// A picture whose name is not valid UTF-8: the open dialog's picture filter lists it by its type
// (its shown name no longer matches "*.png"), the answer carries the name made valid, and one read
// of that name opens the chosen file.
TEST(Dialog, PictureWithANameThatIsNotUtf8IsListedAnsweredAndReadable) {
    tobrel::testing::ensure_gtk_display();
    tobrel::testing::TempDir tmp;
    std::filesystem::create_directories(tmp / "data");
    // These are the eight bytes of the PNG signature, so the type can be told from the content
    // too.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
    // In UTF-8 the byte e9 must be followed by continuation bytes; a dot follows here, so the name
    // is invalid.
    const std::string raw = (tmp / "caf\xe9.png").string();
    tobrel::testing::write_file(raw, png);
    config::OneTimeReads once;
    Answer answer;
    dialog_open(nullptr, once,
                socket_call("plugin:dialog|open",
                            {{"multiple", true},
                             {"filters", {{{"name", "Images"}, {"extensions", {"png", "jpg", "svg"}}}}}}),
                answer.fn());
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(pump_until([&] {
        GList* all = gtk_window_list_toplevels();
        for (GList* w = all; w; w = w->next) {
            if (GTK_IS_FILE_CHOOSER_DIALOG(w->data))
                dialog = GTK_WIDGET(w->data);
        }
        g_list_free(all);
        return dialog != nullptr;
    }));
    GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog));
    ASSERT_NE(filter, nullptr);
    struct Case {
        const char* shown;
        const char* type;
        bool listed;
    };
    // The suffix GTK adds to an invalid name hides the extension, so the first two are listed by
    // their type alone. "a.PNG" has a type that tells nothing and is listed by its name, whatever
    // the case of its letters. The last matches neither way and stays hidden.
    for (const Case& c : {Case{"caf\xef\xbf\xbd.png (invalid encoding)", "image/png", true},
                          Case{"drawing \xef\xbf\xbd (invalid encoding)", "image/svg+xml", true},
                          Case{"a.PNG", "application/octet-stream", true},
                          Case{"notes \xef\xbf\xbd (invalid encoding)", "text/plain", false}}) {
        GtkFileFilterInfo info{};
        // Tells the filter which fields of the info are filled in.
        info.contains =
            static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_MIME_TYPE);
        info.display_name = c.shown;
        info.mime_type = c.type;
        EXPECT_EQ(gtk_file_filter_filter(filter, &info) != FALSE, c.listed) << c.shown;
    }
    ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), raw.c_str()));
    pump_until([&] {
        gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        bool ready = name != nullptr;
        g_free(name);
        return ready;
    });
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(answer.reply);
    ASSERT_TRUE(answer.reply->ok) << answer.reply->body;
    // The single byte e9 has become the three bytes ef bf bd, the replacement character U+FFFD.
    const std::string shown = (tmp / "caf\xef\xbf\xbd.png").string();
    EXPECT_EQ(json::parse(answer.reply->body), json::array({shown}));
    // Asks by the answered name, which no file on disk has, so the allowance must lead back to the
    // real one.
    auto read = [&] {
        return fs_read_file(tmp / "data", once, socket_call("plugin:fs|read_file", {{"path", shown}}));
    };
    auto first = read();
    ASSERT_TRUE(first.ok) << first.body;
    EXPECT_EQ(first.body, png);
    EXPECT_FALSE(read().ok);
}
