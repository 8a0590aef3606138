/*
 * Manages client websocket connections, each known by a number, on one libsoup session. connect
 * checks the address and headers and starts the handshake; on_connected moves the id from pending
 * to open and hooks up the signals, whose handlers pass messages, pongs and the closure through
 * deliver to the listener. drop ends a connection from this side, while on_closed reports the end
 * first and then drops. The tables have no lock, so calls and libsoup's callbacks must share one
 * thread.
 */
#include "shell/plugins/websocket.h"

#include <libsoup/soup.h>

#include <utility>
#include <vector>

namespace tobrel::shell::plugins::websocket {

namespace {
constexpr guint64 MAX_INCOMING_MESSAGE = 64u << 20;

// An HTTP token (RFC 9110): no separators, spaces or control characters.
bool valid_header_name(const std::string& name) {
    if (name.empty())
        return false;
    for (unsigned char c : name) {
        if (c <= 0x20 || c >= 0x7f ||
            std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}
} // namespace

// open owns one reference to each connection and pending one to each cancellable; the code that
// removes an entry also releases it. Ids start at 1 and count up, also for handshakes that fail,
// so an old id does not come to mean a newer connection.
struct Connections::Impl {
    struct Open {
        SoupWebsocketConnection* conn = nullptr;
        Listener listener;
    };
    struct Pending {
        GCancellable* cancellable = nullptr;
    };

    SoupSession* session = nullptr;
    ConnectionId next_id = 1;
    std::map<ConnectionId, Open> open;
    std::map<ConnectionId, Pending> pending;

    // The user data of a signal handler: the state (kept alive) and the connection's id.
    struct Link {
        // Weak, so that a late handler finds nothing once the state is gone, and no ownership
        // cycle runs from the state through its connection back to the state.
        std::weak_ptr<Impl> impl;
        ConnectionId id;
    };

    // Ends a connection without telling its listener: the handlers are disconnected before the
    // close, so on_closed does not run for it. Matching by function alone is enough, as each
    // function is connected once per connection. An unknown id is ignored, which makes a second
    // drop harmless.
    void drop(ConnectionId id) {
        auto it = open.find(id);
        if (it == open.end())
            return;
        auto* conn = it->second.conn;
        g_signal_handlers_disconnect_matched(conn, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(on_message), nullptr);
        g_signal_handlers_disconnect_matched(conn, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(on_closed), nullptr);
        g_signal_handlers_disconnect_matched(conn, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(on_pong), nullptr);
        open.erase(it);
        if (soup_websocket_connection_get_state(conn) == SOUP_WEBSOCKET_STATE_OPEN) {
            soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
        }
        g_object_unref(conn);
    }

    static void deliver(gpointer user, const Message& m) {
        auto* link = static_cast<Link*>(user);
        auto impl = link->impl.lock();
        if (!impl)
            return;
        auto it = impl->open.find(link->id);
        if (it == impl->open.end())
            return;
        auto listener = it->second.listener; // may drop the connection while running
        listener(link->id, m);
    }

    static void on_message(SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer user) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        Message m;
        m.type = type == SOUP_WEBSOCKET_DATA_TEXT ? MessageType::Text : MessageType::Binary;
        // GLib returns null data for an empty payload. The explicit size keeps zero bytes inside a
        // binary message.
        m.data.assign(data ? data : "", size);
        deliver(user, m);
    }

    static void on_pong(SoupWebsocketConnection*, GBytes* bytes, gpointer user) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        Message m;
        m.type = MessageType::Pong;
        m.data.assign(data ? data : "", size);
        deliver(user, m);
    }

    // The id is copied and the state locked before deliver, because the listener may drop this
    // connection or destroy the Connections object. The drop afterwards then finds no entry and
    // does nothing.
    static void on_closed(SoupWebsocketConnection* conn, gpointer user) {
        auto* link = static_cast<Link*>(user);
        Message m;
        m.type = MessageType::Close;
        const gushort code = soup_websocket_connection_get_close_code(conn);
        if (code != 0 && code != SOUP_WEBSOCKET_CLOSE_NO_STATUS)
            m.code = code;
        const char* reason = soup_websocket_connection_get_close_data(conn);
        m.reason = reason ? reason : "";
        const ConnectionId id = link->id;
        auto impl = link->impl.lock();
        deliver(user, m);
        if (impl)
            impl->drop(id);
    }

    struct ConnectCall {
        std::weak_ptr<Impl> impl;
        ConnectionId id;
        std::string url;
        Listener listener;
        std::function<void(Result<ConnectionId>)> done;
    };

    static void on_connected(GObject* source, GAsyncResult* result, gpointer user) {
        std::unique_ptr<ConnectCall> call(static_cast<ConnectCall*>(user));
        GError* error = nullptr;
        SoupWebsocketConnection* conn =
            soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
        auto impl = call->impl.lock();
        if (impl) {
            // close_all may already have released the cancellable and cleared the table, so it is
            // released here only if the entry is still there; otherwise it would be released
            // twice.
            auto p = impl->pending.find(call->id);
            if (p != impl->pending.end()) {
                g_object_unref(p->second.cancellable);
                impl->pending.erase(p);
            }
        }
        if (conn == nullptr) {
            std::string text = error ? error->message : "unknown error";
            const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_clear_error(&error);
            call->done(fail(cancelled ? "The connection to " + call->url + " was closed before it opened."
                                      : "Failed to connect to " + call->url + ": " + text));
            return;
        }
        // The owner went away during the handshake, so no table can take the connection and its
        // reference is released here.
        if (!impl) {
            soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
            g_object_unref(conn);
            return;
        }
        soup_websocket_connection_set_max_incoming_payload_size(conn, MAX_INCOMING_MESSAGE);
        // Stored before the handlers are connected and before done runs: deliver looks the
        // listener up by id, and done may call send at once.
        impl->open[call->id] = Open{conn, std::move(call->listener)};
        // Each handler gets a Link of its own, freed by this callback when GLib releases the
        // closure; a shared one would be freed three times.
        auto destroy = [](gpointer p, GClosure*) { delete static_cast<Link*>(p); };
        g_signal_connect_data(conn, "message", G_CALLBACK(on_message), new Link{impl, call->id}, destroy,
                              GConnectFlags(0));
        g_signal_connect_data(conn, "pong", G_CALLBACK(on_pong), new Link{impl, call->id}, destroy,
                              GConnectFlags(0));
        g_signal_connect_data(conn, "closed", G_CALLBACK(on_closed), new Link{impl, call->id}, destroy,
                              GConnectFlags(0));
        call->done(call->id);
    }
};

Connections::Connections() : impl_(std::make_shared<Impl>()) {
    impl_->session = soup_session_new();
}

Connections::~Connections() {
    close_all();
    g_object_unref(impl_->session);
}

// done runs before connect returns when the address or a header is refused, and otherwise later
// from on_connected. ws and wss become http and https because the handshake starts as an HTTP
// request.
void Connections::connect(const std::string& url, const std::map<std::string, std::string>& headers,
                          Listener listener, std::function<void(Result<ConnectionId>)> done) {
    std::string http_url;
    if (url.rfind("ws://", 0) == 0) {
        http_url = "http://" + url.substr(5);
    } else if (url.rfind("wss://", 0) == 0) {
        http_url = "https://" + url.substr(6);
    } else {
        done(fail("Failed to connect to " + url + ": the address must start with ws:// or wss://"));
        return;
    }
    SoupMessage* msg = soup_message_new(SOUP_METHOD_GET, http_url.c_str());
    if (msg == nullptr) {
        done(fail("Failed to connect to " + url + ": the address is not valid"));
        return;
    }
    SoupMessageHeaders* request_headers = soup_message_get_request_headers(msg);
    for (const auto& [name, value] : headers) {
        // A line break in a value would end the header and let the rest pass as another one.
        if (!valid_header_name(name) || value.find_first_of("\r\n") != std::string::npos) {
            g_object_unref(msg);
            done(fail("Failed to connect to " + url + ": invalid header " + name));
            return;
        }
        // Header names ignore case, so if the map holds both "X-A" and "x-a", the later one in map
        // order, "x-a", wins.
        soup_message_headers_replace(request_headers, name.c_str(), value.c_str());
    }
    const ConnectionId id = impl_->next_id++;
    GCancellable* cancellable = g_cancellable_new();
    // Recorded before the request starts, so that close_all can cancel a handshake in progress.
    impl_->pending[id] = Impl::Pending{cancellable};
    auto* call = new Impl::ConnectCall{impl_, id, url, std::move(listener), std::move(done)};
    soup_session_websocket_connect_async(impl_->session, msg, nullptr, nullptr, G_PRIORITY_DEFAULT,
                                         cancellable, Impl::on_connected, call);
    g_object_unref(msg);
}

Result<void> Connections::send(ConnectionId id, const Message& message) {
    auto it = impl_->open.find(id);
    // A connection stays in the table while it is closing, so finding the id is not enough.
    if (it == impl_->open.end() ||
        soup_websocket_connection_get_state(it->second.conn) != SOUP_WEBSOCKET_STATE_OPEN) {
        return fail("The websocket connection " + std::to_string(id) + " is not open.");
    }
    auto* conn = it->second.conn;
    switch (message.type) {
    case MessageType::Text:
        // With the length given, a zero byte inside the text also fails this test.
        if (!g_utf8_validate(message.data.data(), static_cast<gssize>(message.data.size()), nullptr)) {
            return fail("A text message must be valid UTF-8.");
        }
        {
            GBytes* bytes = g_bytes_new(message.data.data(), message.data.size());
            soup_websocket_connection_send_message(conn, SOUP_WEBSOCKET_DATA_TEXT, bytes);
            g_bytes_unref(bytes);
            return {};
        }
    case MessageType::Binary:
        soup_websocket_connection_send_binary(conn, message.data.data(), message.data.size());
        return {};
    case MessageType::Close:
        // 1000 is the code for a normal closure. The entry stays until the closed signal, so
        // unlike with drop the listener still gets its Close message.
        soup_websocket_connection_close(conn, static_cast<gushort>(message.code.value_or(1000)),
                                        message.reason.empty() ? nullptr : message.reason.c_str());
        return {};
    case MessageType::Ping:
    case MessageType::Pong:
        return fail("Ping and pong frames are sent by the connection itself.");
    }
    return {};
}

void Connections::close_all() {
    for (auto& [id, p] : impl_->pending) {
        // The cancelled call still ends in on_connected, which then finds no entry and leaves the
        // cancellable alone.
        g_cancellable_cancel(p.cancellable);
        g_object_unref(p.cancellable);
    }
    impl_->pending.clear();
    // The ids are copied first because drop erases from open, which would invalidate the iterator
    // of a loop over it.
    std::vector<ConnectionId> ids;
    for (const auto& entry : impl_->open)
        ids.push_back(entry.first);
    for (auto id : ids)
        impl_->drop(id);
}

// Handshakes still in pending are not counted.
std::size_t Connections::open_count() const {
    return impl_->open.size();
}

} // namespace tobrel::shell::plugins::websocket
