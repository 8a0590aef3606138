/*
 * Serves one sign-in callback over HTTP with asio. serve() runs the io_context on the calling
 * thread, and the accept loop, the connections and the timers all run their handlers there, so
 * Impl needs no lock. Each accepted socket becomes a Connection that either reads a request head
 * and answers it or sends a busy reply, and that reports to Impl::collect when it finishes. The
 * first callback, cancel or deadline to reach Impl::end fixes the outcome and stops the context.
 * CancelSignal is the part meant for other threads: the wake that serve() installs only posts work
 * into the context.
 */
#include "cloud/oauth/loopback.h"

#include "core/log.h"

#include <asio/buffer.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <array>
#include <unordered_set>

namespace tobrel::cloud {
namespace {

constexpr const char* LOG_TARGET = "app_lib::cloud::oauth";
constexpr std::size_t DRAIN_READ_BYTES = 4096;
// Compared before each read: sixteen full reads of 4096 bytes reach it, while a total just below
// it still allows one more read.
constexpr std::size_t DRAIN_CAP = 65536;

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

} // namespace

// Runs the wake while holding m_. A wake must therefore not call back into this signal, as the
// mutex is not recursive.
void CancelSignal::set() {
    std::lock_guard lock(m_);
    value_ = true;
    if (wake_) {
        auto wake = std::move(wake_);
        // A moved-from std::function has an unspecified value, so it is emptied explicitly; a
        // second set() then finds nothing to run.
        wake_ = nullptr;
        wake();
    }
}

bool CancelSignal::requested() const {
    std::lock_guard lock(m_);
    return value_;
}

// The flag is tested under the lock that set() takes, so a cancel arriving between registration
// and this call is not lost but wakes at once.
void CancelSignal::watch(std::function<void()> wake) {
    std::lock_guard lock(m_);
    if (value_)
        wake();
    else
        wake_ = std::move(wake);
}

// Waits for a set() that is just running its wake. Once this returns, no wake can still use what
// it captured, which serve() relies on.
void CancelSignal::unwatch() {
    std::lock_guard lock(m_);
    wake_ = nullptr;
}

struct Connection;

struct LoopbackListener::Impl {
    // Declared first so that it is destroyed last; the acceptor, timers and connections all depend
    // on it.
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer deadline{io};
    asio::steady_timer pause{io};
    LoopbackLimits limits;
    std::string state;
    // The sizes of the two sets are the counts that accept() holds against its limits, so a
    // connection has to leave its set as soon as it finishes.
    std::unordered_set<std::shared_ptr<Connection>> handlers;
    std::unordered_set<std::shared_ptr<Connection>> busy;
    bool served = false;
    bool ended = false;
    Outcome outcome;

    void accept();
    void collect(const std::shared_ptr<Connection>& c, std::optional<OAuthCallback> result);
    void end(End how, std::optional<OAuthCallback> result = std::nullopt);
    ~Impl();
};

// One accepted connection: a callback request or a busy reply. Every step checks its phase, so
// a timer that fired just before the step it bounded ended is ignored.
struct Connection : std::enable_shared_from_this<Connection> {
    LoopbackListener::Impl& owner;
    tcp::socket socket;
    asio::steady_timer timer;
    const bool is_busy;
    // Raised whenever a time-limited step ends. A timer remembers the value it was started with
    // and acts only while it is unchanged.
    unsigned phase = 0;
    bool finished = false;
    HeadReader head;
    std::array<char, DRAIN_READ_BYTES> buffer{};
    // A member because async_write refers to these bytes until its handler runs; a local string
    // would be gone by then.
    std::string reply;
    std::optional<OAuthCallback> result;
    std::size_t drained = 0;
    Clock::time_point busy_end{};

    Connection(LoopbackListener::Impl& o, tcp::socket s, bool busy)
        : owner(o), socket(std::move(s)), timer(o.io), is_busy(busy) {}

    void close() {
        asio::error_code ec;
        socket.close(ec);
        timer.cancel();
    }

    // Closes the socket when the current phase is still running at `when`.
    void bound_phase(Clock::time_point when) {
        timer.expires_at(when);
        // Closing the socket makes the pending read or write fail, and that handler moves the
        // connection on; the timer itself removes nothing. Example: a head timer started in phase
        // 0 that fires just as answer() moves to phase 1 sees 1 instead of 0 and does nothing.
        timer.async_wait([self = shared_from_this(), p = phase](const asio::error_code& ec) {
            if (!ec && self->phase == p) {
                asio::error_code ignored;
                self->socket.close(ignored);
            }
        });
    }

    void start() {
        // A busy connection is answered without reading its request, and one end time covers both
        // its reply and its drain.
        if (is_busy) {
            busy_end = Clock::now() + owner.limits.busy;
            bound_phase(busy_end);
            reply = format_http_response(503, CallbackPage::Busy);
            return write_reply();
        }
        bound_phase(Clock::now() + owner.limits.head);
        read_head();
    }

    void read_head() {
        socket.async_read_some(asio::buffer(buffer.data(), CALLBACK_READ_BYTES),
                               [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                                   if (ec || n == 0)
                                       return self->finish(); // closed, failed, or out of time
                                   switch (self->head.append(std::string_view(self->buffer.data(), n))) {
                                   case HeadReader::Step::NeedMore:
                                       // The timer is not restarted here, so a client sending one
                                       // byte at a time still has to complete its head within
                                       // limits.head.
                                       return self->read_head();
                                   case HeadReader::Step::TooLarge:
                                       return self->answer(head_too_large());
                                   case HeadReader::Step::Complete:
                                       return self->answer(
                                           decide_callback(self->head.bytes(), self->owner.state));
                                   }
                               });
    }

    void answer(CallbackDecision d) {
        ++phase; // the reply is not time-limited
        timer.cancel();
        // Stored before the write starts, because the write's handler looks at it to choose
        // between finishing and draining.
        result = std::move(d.result);
        reply = format_http_response(d.status, d.page);
        write_reply();
    }

    void write_reply() {
        asio::async_write(
            socket, asio::buffer(reply), [self = shared_from_this()](const asio::error_code&, std::size_t) {
                asio::error_code ignored;
                // Ends the sending side only, which tells the peer that the reply is complete
                // while its remaining bytes can still be read.
                self->socket.shutdown(tcp::socket::shutdown_send, ignored);
                if (self->result)
                    return self->finish(); // a browser closing the tab at once still delivers its code
                ++self->phase;
                const auto limit =
                    Clock::now() + (self->is_busy ? self->owner.limits.busy_drain : self->owner.limits.drain);
                // A busy drain never runs past the end set in start(). With the default limits, a
                // reply written after 0.9 s could drain until 1.15 s but is cut at 1.0 s; one
                // written after 0.2 s ends at 0.45 s.
                self->bound_phase(self->is_busy ? std::min(limit, self->busy_end) : limit);
                self->drain();
            });
    }

    // Reads and discards what the client still sends, since closing a TCP socket with unread input
    // can reset the connection and lose the reply. Busy connections have no byte limit here, only
    // their time limit.
    void drain() {
        if (!is_busy && drained >= DRAIN_CAP)
            return finish();
        socket.async_read_some(asio::buffer(buffer),
                               [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                                   if (ec || n == 0)
                                       return self->finish();
                                   self->drained += n;
                                   self->drain();
                               });
    }

    // Can be reached more than once, so only the first call counts. A refused or failed request
    // passes on an empty result, which removes the connection and leaves the wait running.
    void finish() {
        if (finished)
            return;
        finished = true;
        ++phase;
        close();
        // The shared pointer made for this call keeps the object alive while collect() erases it
        // from its set.
        owner.collect(shared_from_this(), std::move(result));
    }
};

LoopbackListener::Impl::~Impl() {
    // Connections left over are closed here, before the context that owns their sockets goes.
    // A timer's cancel reports a failure by throwing, which must not leave a destructor.
    try {
        for (auto* set : {&handlers, &busy})
            for (const auto& c : *set)
                c->close();
    } catch (...) {
    }
    handlers.clear();
    busy.clear();
}

// Keeps one accept outstanding and starts the next after each connection, or after a pause when
// accepting failed.
void LoopbackListener::Impl::accept() {
    acceptor.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
        if (ended)
            return;
        if (ec) {
            // Typically out of descriptors: keep serving, but never spin on the failure.
            log::warn(LOG_TARGET, "OAuth loopback accept failed, continuing: " + ec.message());
            pause.expires_after(limits.accept_pause);
            pause.async_wait([this](const asio::error_code& e) {
                if (!e && !ended)
                    accept();
            });
            return;
        }
        // With 16 requests in progress the 17th connection gets a busy reply; with 64 of those
        // also open, the 81st is closed unanswered.
        if (handlers.size() < CALLBACK_HANDLERS_MAX) {
            auto c = std::make_shared<Connection>(*this, std::move(socket), false);
            handlers.insert(c);
            c->start();
        } else if (busy.size() < CALLBACK_BUSY_MAX) {
            auto c = std::make_shared<Connection>(*this, std::move(socket), true);
            busy.insert(c);
            c->start();
        } else {
            asio::error_code ignored;
            socket.close(ignored); // no reply at all: the flood costs nothing more
        }
        accept();
    });
}

void LoopbackListener::Impl::collect(const std::shared_ptr<Connection>& c,
                                     std::optional<OAuthCallback> result) {
    (c->is_busy ? busy : handlers).erase(c);
    if (result && !ended)
        end(End::Callback, std::move(result));
}

// The first caller decides the outcome and later calls change nothing. It must run on the serving
// thread, as it works on state that has no lock.
void LoopbackListener::Impl::end(End how, std::optional<OAuthCallback> result) {
    if (ended)
        return;
    ended = true;
    outcome = Outcome{how, std::move(result)};
    asio::error_code ignored;
    acceptor.close(ignored); // later connections to the port are refused by the system
    deadline.cancel();
    pause.cancel();
    // close() only queues the handlers of aborted operations, so no connection erases itself from
    // a set during this loop.
    for (auto* set : {&handlers, &busy})
        for (const auto& c : *set)
            c->close();
    io.stop();
}

LoopbackListener::LoopbackListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LoopbackListener::~LoopbackListener() = default;

// Each step runs only if the one before succeeded, so ec keeps the first failure. Listening starts
// here already: a browser that connects before serve() accepts waits in the system's queue.
Result<std::unique_ptr<LoopbackListener>> LoopbackListener::bind() {
    auto impl = std::make_unique<Impl>();
    asio::error_code ec;
    const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
    impl->acceptor.open(at.protocol(), ec);
    if (!ec)
        impl->acceptor.bind(at, ec);
    if (!ec)
        impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec)
        impl->acceptor.non_blocking(true, ec);
    if (ec)
        return fail("Failed to start the local sign-in listener: " + ec.message());
    return std::unique_ptr<LoopbackListener>(new LoopbackListener(std::move(impl)));
}

// Has to be asked before serve() ends: on a closed acceptor the lookup fails and the empty
// endpoint gives 0.
std::uint16_t LoopbackListener::port() const {
    asio::error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

std::string LoopbackListener::address() const {
    asio::error_code ec;
    return impl_->acceptor.local_endpoint(ec).address().to_string();
}

LoopbackListener::Outcome LoopbackListener::serve(const std::string& expected_state,
                                                  Clock::time_point deadline, CancelSignal* cancel,
                                                  const LoopbackLimits& limits) {
    Impl& s = *impl_;
    // The acceptor is closed after the first wait, so another call returns at once as timed out.
    if (s.served)
        return Outcome{End::TimedOut, std::nullopt};
    s.served = true;
    s.state = expected_state;
    s.limits = limits;
    s.deadline.expires_at(deadline);
    s.deadline.async_wait([&s](const asio::error_code& ec) {
        if (!ec)
            s.end(End::TimedOut);
    });
    // The wake may run on another thread, so it posts end() to this one instead of calling it. A
    // signal that is already set posts at once, and run() below then picks the work up.
    if (cancel)
        cancel->watch([&s] { asio::post(s.io, [&s] { s.end(End::Cancelled); }); });
    s.accept();
    s.io.run();
    // Must come before the return: the wake refers to this Impl, which the caller may destroy
    // next.
    if (cancel)
        cancel->unwatch();
    // Covers a context that returned without an outcome, so that the sockets are closed in this
    // case too.
    if (!s.ended)
        s.end(End::TimedOut);
    return std::move(s.outcome);
}

} // namespace tobrel::cloud
