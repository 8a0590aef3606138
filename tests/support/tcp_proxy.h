#pragma once
// A TCP forwarder between the client and the stand-in, for network faults the server cannot make
// itself: a reply that stops half way because the network stalled and then went away. It listens
// on a loopback port of its own and forwards every connection to the stand-in's address; plain
// HTTP/1.1 only (it reads request bytes to pick the replies to cut).
//
//   TcpProxy proxy(tenant.url());
//   proxy.stall_replies("/rest/v1/elements", 200, std::chrono::milliseconds(500));
//   ... point the client at proxy.url() ...
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tobrel::testing {

class TcpProxy {
public:
    // `upstream` is an "http://host:port[/...]" address; url() answers it with the proxy's port.
    explicit TcpProxy(const std::string& upstream);
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    const std::string& url() const { return url_; }

    // The next `count` replies (0: every one) to requests whose bytes (request line, headers and
    // body) contain `request_contains`: their headers and `body_bytes` bytes of their body go
    // through, then nothing for `stall`, then the connection is closed on both sides. The server
    // has by then done whatever the request asked.
    void stall_replies(const std::string& request_contains, std::size_t body_bytes,
                       std::chrono::milliseconds stall, int count = 1);
    void clear();
    // Replies cut so far, and the start of each one's request line ("POST /rest/v1/rpc/...").
    std::vector<std::string> cut() const;

private:
    struct Rule {
        std::string request_contains;
        std::size_t body_bytes;
        std::chrono::milliseconds stall;
        int left; // < 0: unlimited
    };
    void accept_loop();
    void serve(int client);
    // The rule for a reply to `request` (consumed), if any.
    bool take_rule(const std::string& request, Rule& out);

    std::string host_, url_;
    int upstream_port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Rule> rules_;
    std::vector<std::string> cut_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

} // namespace tobrel::testing
