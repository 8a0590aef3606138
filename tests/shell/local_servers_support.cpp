/*
 * Runs the real servers that the plugin tests talk to. LoopThread gives each one a GLib main
 * context on its own thread, and the servers are set up and torn down inside LoopThread::run, so
 * libsoup's callbacks come on that thread. The test's thread shares the routes and the last
 * handshake's headers with them under a mutex, and reaches the list of websocket connections
 * through run. TestCa::make has to come before an HttpsServer, whose constructor reads the files
 * it wrote.
 */
#include "shell/local_servers.h"

#include <libsoup/soup.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <stdexcept>

namespace tobrel::testing {
namespace {

void sh(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("command failed: " + command);
}

int port_of(SoupServer* server) {
    // The servers listen on port 0, which lets the system pick a free one, so the real port is
    // read back from the listening address. A server without one gives 0.
    GSList* uris = soup_server_get_uris(server);
    int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return port;
}

} // namespace

TestCa TestCa::make(const std::filesystem::path& dir, const std::string& name) {
    std::filesystem::create_directories(dir);
    const std::string d = dir.string() + "/" + name;
    TestCa ca{d + "-ca.pem", d + "-server.pem", d + "-server.key"};
    // The temporary stream closes at the end of this statement, so the file is complete when
    // openssl reads it. Clients check an IP address against the certificate's subjectAltName,
    // hence the IP entry.
    std::ofstream(d + "-ext.cnf") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    const std::string q = " >/dev/null 2>&1";
    sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d +
       "-ca.key -out " + d + "-ca.pem -days 2 -subj '/CN=" + name + " test CA' -addext " +
       "'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'" + q);
    sh("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d +
       "-server.key -out " + d + "-server.csr -subj '/CN=127.0.0.1'" + q);
    // Signs the request of the second command with the CA of the first, so the three have to run
    // in this order.
    sh("openssl x509 -req -in " + d + "-server.csr -CA " + d + "-ca.pem -CAkey " + d +
       "-ca.key -CAcreateserial -out " + d + "-server.pem -days 2 -extfile " + d + "-ext.cnf" + q);
    return ca;
}

LoopThread::LoopThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::promise<void> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, &started] {
        // Makes this thread the context's owner, and makes libsoup attach the sources of a server
        // set up here to this context.
        g_main_context_push_thread_default(context_);
        // The thread already owns the context, so the function is called at once, before the loop
        // runs. Work that run() queues from then on waits as a source until the loop picks it up.
        g_main_context_invoke(
            context_,
            [](gpointer p) -> gboolean {
                static_cast<std::promise<void>*>(p)->set_value();
                return G_SOURCE_REMOVE;
            },
            &started);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
    ready.wait();
}

LoopThread::~LoopThread() {
    // Quit runs inside the loop: called straight from here it could come before g_main_loop_run
    // and be lost, and join would then wait for ever.
    run([this] { g_main_loop_quit(loop_); });
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void LoopThread::run(std::function<void()> fn) {
    struct Call {
        std::function<void()> fn;
        std::promise<void> done;
    } call{std::move(fn), {}};
    auto done = call.done.get_future();
    // `call` lives in this stack frame, and the wait below keeps it there while the loop's thread
    // uses it. On the loop's own thread the function runs directly and the future is ready before
    // the wait, so a nested run() does not block.
    g_main_context_invoke(
        context_,
        [](gpointer p) -> gboolean {
            auto* c = static_cast<Call*>(p);
            c->fn();
            c->done.set_value();
            return G_SOURCE_REMOVE;
        },
        &call);
    done.wait();
}

struct HttpsServerAccess {
    static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer user) {
        auto* self = static_cast<HttpsServer*>(user);
        HttpReply reply{404, "not found", "text/plain"};
        {
            // Copies the reply under the lock, so set_route can replace the entry from the test's
            // thread while this one is being sent.
            std::lock_guard lock(self->lock_);
            auto it = self->routes_.find(path);
            if (it != self->routes_.end())
                reply = it->second;
        }
        soup_server_message_set_status(msg, reply.status, nullptr);
        // A 204 response carries no body, so neither body nor content type is set.
        if (reply.status != 204) {
            soup_server_message_set_response(msg, reply.content_type.c_str(), SOUP_MEMORY_COPY,
                                             reply.body.data(), reply.body.size());
        }
    }
};

HttpsServer::HttpsServer(const TestCa& ca, std::map<std::string, HttpReply> routes)
    : routes_(std::move(routes)) {
    loop_.run([&] {
        GError* error = nullptr;
        GTlsCertificate* cert =
            g_tls_certificate_new_from_files(ca.server_pem.c_str(), ca.server_key.c_str(), &error);
        if (cert == nullptr)
            throw std::runtime_error(error->message);
        server_ = soup_server_new("tls-certificate", cert, nullptr);
        g_object_unref(cert);
        // The null path makes this the handler for all paths, so unknown ones reach the 404 in
        // handle.
        soup_server_add_handler(server_, nullptr, HttpsServerAccess::handle, this, nullptr);
        if (!soup_server_listen_local(
                server_, 0,
                static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_HTTPS | SOUP_SERVER_LISTEN_IPV4_ONLY),
                &error)) {
            throw std::runtime_error(error->message);
        }
        port_ = port_of(server_);
    });
}

HttpsServer::~HttpsServer() {
    // On the loop's thread no handler can be halfway through a request while the server goes.
    // loop_ is declared first and so is destroyed last.
    loop_.run([this] {
        soup_server_disconnect(server_);
        g_object_unref(server_);
    });
}

std::string HttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpsServer::set_route(const std::string& path, HttpReply reply) {
    std::lock_guard lock(lock_);
    routes_[path] = std::move(reply);
}

struct WebSocketServer::State {
    std::mutex lock;
    std::map<std::string, std::string> headers;
    std::vector<SoupWebsocketConnection*> connections; // touched on the server's thread only
};

namespace {

void on_ws_message(SoupWebsocketConnection* conn, gint type, GBytes* message, gpointer) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(message, &size));
    // Returns before the echo, so the client gets just the close in answer to this text.
    if (type == SOUP_WEBSOCKET_DATA_TEXT && std::string_view(data, size) == "close-me") {
        soup_websocket_connection_close(conn, 4000, "bye");
        return;
    }
    if (type == SOUP_WEBSOCKET_DATA_TEXT) {
        soup_websocket_connection_send_text(conn, std::string(data, size).c_str());
    } else {
        soup_websocket_connection_send_binary(conn, data, size);
    }
}

} // namespace

WebSocketServer::WebSocketServer() : state_(std::make_shared<State>()) {
    loop_.run([&] {
        server_ = soup_server_new(nullptr, nullptr);
        soup_server_add_websocket_handler(
            server_, "/realtime/v1/websocket", nullptr, nullptr,
            [](SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* conn,
               gpointer user) {
                auto* state = static_cast<State*>(user);
                {
                    std::lock_guard lock(state->lock);
                    state->headers.clear();
                    SoupMessageHeadersIter it;
                    const char *name, *value;
                    soup_message_headers_iter_init(&it, soup_server_message_get_request_headers(msg));
                    while (soup_message_headers_iter_next(&it, &name, &value)) {
                        std::string n(name);
                        for (auto& c : n)
                            c = static_cast<char>(g_ascii_tolower(c));
                        state->headers[n] = value;
                    }
                }
                // The connection outlives this handler through the reference taken here; the
                // "closed" handler or the server's destructor gives it back.
                g_object_ref(conn);
                soup_websocket_connection_set_max_incoming_payload_size(conn, 0);
                state->connections.push_back(conn);
                g_signal_connect(conn, "message", G_CALLBACK(on_ws_message), nullptr);
                g_signal_connect(conn, "closed", G_CALLBACK(+[](SoupWebsocketConnection* c, gpointer user) {
                                     auto* s = static_cast<State*>(user);
                                     std::erase(s->connections, c);
                                     g_object_unref(c);
                                 }),
                                 state);
            },
            state_.get(), nullptr);
        GError* error = nullptr;
        if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            throw std::runtime_error(error->message);
        }
        port_ = port_of(server_);
    });
}

WebSocketServer::~WebSocketServer() {
    loop_.run([this] {
        for (auto* c : std::vector(state_->connections)) {
            // Takes off the "closed" handler, found by its data, before the reference goes;
            // otherwise it could drop the same reference a second time.
            g_signal_handlers_disconnect_by_data(c, state_.get());
            g_object_unref(c);
        }
        state_->connections.clear();
        soup_server_disconnect(server_);
        g_object_unref(server_);
    });
}

std::string WebSocketServer::url() const {
    return "ws://127.0.0.1:" + std::to_string(port_) + "/realtime/v1/websocket";
}

std::map<std::string, std::string> WebSocketServer::last_headers() {
    std::lock_guard lock(state_->lock);
    return state_->headers;
}

int WebSocketServer::open_connections() {
    int n = 0;
    loop_.run([&] {
        for (auto* c : state_->connections) {
            // A connection stays in the list until "closed" arrives, so one in its closing
            // handshake is listed but not counted.
            if (soup_websocket_connection_get_state(c) == SOUP_WEBSOCKET_STATE_OPEN)
                ++n;
        }
    });
    return n;
}

void WebSocketServer::close_all(int code, const std::string& reason) {
    loop_.run([&] {
        // Loops over a copy, because the "closed" handler erases from the list.
        for (auto* c : std::vector(state_->connections))
            soup_websocket_connection_close(c, code, reason.c_str());
    });
}

} // namespace tobrel::testing
