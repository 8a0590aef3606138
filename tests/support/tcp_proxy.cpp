/*
 * Forwards bytes between loopback clients and one upstream port, and ends chosen replies early.
 * The constructor opens the listener and starts accept_loop(), which gives each accepted
 * connection a thread running serve(). serve() gathers request bytes as they pass, asks
 * take_rule() once the first bytes of a reply arrive, and counts what it lets through. mutex_
 * guards the rules, the record of cuts and the thread list; stopping_ ends the loops when the
 * destructor runs.
 */
#include "support/tcp_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tobrel::testing {

namespace {

constexpr std::size_t REQUEST_KEPT_MAX = 8u * 1024 * 1024; // enough of any request to match on

// ::send may take only part of the buffer, so this loops until all is out. MSG_NOSIGNAL turns a
// closed peer into a false return instead of a SIGPIPE that would end the test process.
bool send_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

} // namespace

TcpProxy::TcpProxy(const std::string& upstream) {
    const std::string scheme = "http://";
    if (upstream.rfind(scheme, 0) != 0)
        throw std::invalid_argument("the proxy forwards plain http only: " + upstream);
    const std::size_t host_start = scheme.size();
    const std::size_t path_start = std::min(upstream.find('/', host_start), upstream.size());
    const std::string authority = upstream.substr(host_start, path_start - host_start);
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string::npos)
        throw std::invalid_argument("no port in " + upstream);
    host_ = authority.substr(0, colon);
    upstream_port_ = std::stoi(authority.substr(colon + 1));
    if (host_ == "localhost")
        host_ = "127.0.0.1";

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one; getsockname() then reads it back for url_.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error(std::string("the proxy could not listen: ") + std::strerror(errno));
    url_ = scheme + "127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + upstream.substr(path_start);
    acceptor_ = std::thread([this] { accept_loop(); });
}

TcpProxy::~TcpProxy() {
    stopping_ = true;
    // The acceptor goes first: once it is joined, no new thread can be added to threads_.
    acceptor_.join();
    ::close(listener_);
    std::vector<std::thread> threads;
    {
        // Swapped out under the lock but joined outside it, since a serve() still finishing may
        // need mutex_ itself.
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads)
        t.join();
}

void TcpProxy::stall_replies(const std::string& request_contains, std::size_t body_bytes,
                             std::chrono::milliseconds stall, int count) {
    std::lock_guard lock(mutex_);
    rules_.push_back({request_contains, body_bytes, stall, count == 0 ? -1 : count});
}

void TcpProxy::clear() {
    std::lock_guard lock(mutex_);
    rules_.clear();
}

std::vector<std::string> TcpProxy::cut() const {
    std::lock_guard lock(mutex_);
    return cut_;
}

// The first matching rule in the order added wins. It is copied out before its count drops,
// because a rule whose `left` goes from 1 to 0 is erased here; a negative `left` is never counted
// down.
bool TcpProxy::take_rule(const std::string& request, Rule& out) {
    std::lock_guard lock(mutex_);
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        if (request.find(it->request_contains) == std::string::npos)
            continue;
        out = *it;
        if (it->left > 0 && --it->left == 0)
            rules_.erase(it);
        return true;
    }
    return false;
}

void TcpProxy::accept_loop() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        // The 50 ms limit lets the loop notice stopping_ when no client connects.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::lock_guard lock(mutex_);
        threads_.emplace_back([this, client] { serve(client); });
    }
}

void TcpProxy::serve(int client) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(upstream_port_));
    ::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr);
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (server >= 0)
            ::close(server);
        ::close(client);
        return;
    }
    // One request, then its reply, then perhaps the next request on the same connection.
    std::string request;
    bool replying = false, cutting = false;
    Rule rule{};
    std::string reply_head;          // the reply's bytes until its headers end, while cutting
    std::size_t reply_forwarded = 0; // bytes of the reply sent on
    std::size_t reply_limit = SIZE_MAX;
    char buf[64 * 1024];
    bool open = true;
    while (open && !stopping_) {
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(p, 2, 50) <= 0)
            continue;
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            // Client bytes after a reply has begun start a new request; the old text is dropped so
            // that rules match against the new one alone.
            if (replying) { // the client's next request
                replying = cutting = false;
                request.clear();
            }
            if (request.size() < REQUEST_KEPT_MAX)
                request.append(buf, static_cast<std::size_t>(n));
            if (!send_all(server, buf, static_cast<std::size_t>(n)))
                break;
        }
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(server, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            // The rule is chosen once per reply, at its first bytes, from the request text
            // gathered so far.
            if (!replying) {
                replying = true;
                cutting = take_rule(request, rule);
                reply_head.clear();
                reply_forwarded = 0;
                reply_limit = SIZE_MAX;
            }
            std::size_t pass = static_cast<std::size_t>(n);
            if (cutting) {
                // SIZE_MAX means the end of the headers has not been seen, and until then
                // everything passes. The head is gathered across reads because the blank line may
                // be split between two. With it at offset 120 and body_bytes 200, the limit is 120
                // + 4 + 200 = 324.
                if (reply_limit == SIZE_MAX) {
                    reply_head.append(buf, pass);
                    if (const auto end = reply_head.find("\r\n\r\n"); end != std::string::npos)
                        reply_limit = end + 4 + rule.body_bytes;
                }
                // The inner minimum keeps the unsigned subtraction from wrapping. With a limit of
                // 324 and 300 bytes already sent, a read of 1000 passes 24.
                pass = std::min(pass, reply_limit - std::min(reply_limit, reply_forwarded));
            }
            if (!send_all(client, buf, pass))
                break;
            reply_forwarded += pass;
            // A reply shorter than the limit never gets here: it passes whole and is not recorded,
            // though its rule was counted.
            if (cutting && reply_forwarded >= reply_limit) {
                const auto until = std::chrono::steady_clock::now() + rule.stall;
                while (!stopping_ && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                {
                    std::lock_guard lock(mutex_);
                    // Recorded only after the stall. The text stops at the query or the line's
                    // end, whichever comes first: "GET /a?b=1 HTTP/1.1" gives "GET /a".
                    cut_.push_back(request.substr(0, std::min(request.find('\r'), request.find('?'))));
                }
                open = false;
            }
        }
    }
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
    ::close(client);
    ::close(server);
}

} // namespace tobrel::testing
