#pragma once
// Real servers for the plugin tests, on 127.0.0.1 only: an HTTPS server with a certificate from a
// test CA made here, and a websocket echo server. Each runs its own main loop on its own thread.
#include <libsoup/soup.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tobrel::testing {

// A CA and a server certificate for 127.0.0.1, made with the openssl tool in `dir`.
struct TestCa {
    std::filesystem::path ca_pem, server_pem, server_key;
    static TestCa make(const std::filesystem::path& dir, const std::string& name);
};

struct HttpReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
};

// Runs a GLib main context on a thread of its own; `run` executes a function there and waits.
class LoopThread {
public:
    LoopThread();
    ~LoopThread();
    void run(std::function<void()> fn);
    GMainContext* context() const { return context_; }

private:
    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
};

class HttpsServer {
public:
    HttpsServer(const TestCa& ca, std::map<std::string, HttpReply> routes);
    ~HttpsServer();
    std::string url(const std::string& path) const; // "https://127.0.0.1:<port><path>"
    void set_route(const std::string& path, HttpReply reply);

private:
    friend struct HttpsServerAccess;
    LoopThread loop_;
    SoupServer* server_ = nullptr;
    int port_ = 0;
    std::mutex lock_;
    std::map<std::string, HttpReply> routes_;
};

// A websocket server at ws://127.0.0.1:<port>/realtime/v1/websocket (a local backend's realtime
// address): echoes every message; on the text "close-me"
// it closes the connection with code 4000 and the reason "bye".
class WebSocketServer {
public:
    WebSocketServer();
    ~WebSocketServer();
    std::string url() const;
    // Headers of the last handshake, lower-case names.
    std::map<std::string, std::string> last_headers();
    int open_connections();
    void close_all(int code, const std::string& reason);

    struct State;

private:
    LoopThread loop_;
    SoupServer* server_ = nullptr;
    int port_ = 0;
    std::shared_ptr<State> state_;
};

} // namespace tobrel::testing
