#pragma once
// Sending requests through an operation's client. A Transfer is one request and its response; a
// Session drives one or more transfers at once on the calling thread (a cloud operation's
// requests that must be in flight together share a session).
//
// Bodies are bounded: a successful one over `success_body_max` stops the transfer (BodyTooLarge);
// an error body is kept up to ERROR_BODY_MAX bytes and the rest is not read. Redirects are never
// followed. Every failure description is redacted (no address query).
#include "cloud/client/config.h"
#include "cloud/client/errors.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::cloud {

inline constexpr std::size_t SUCCESS_BODY_MAX = 128u * 1024 * 1024;
inline constexpr std::size_t ERROR_BODY_MAX = 64u * 1024;

class Transfer {
public:
    enum class State {
        Pending,        // not started, or running
        Refused,        // never sent: the request was refused before sending
        NoResponse,     // sent (or tried), but no response headers arrived
        HeadersRefused, // check_headers refused the response; its body was not read
        BodyTooLarge,   // a successful body over success_body_max
        BodyFailed,     // the body could not be read to its end
        Done,           // headers and the whole body (an error body up to ERROR_BODY_MAX)
        Abandoned,      // dropped by the caller before it finished
    };

    Transfer(const CloudConfig& config, HttpRequest request);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Called once the final response headers of a 2xx response are in; an error stops the
    // transfer before any body byte is kept (state HeadersRefused, the error in refusal()).
    std::function<std::optional<CloudError>(const Transfer&)> check_headers;
    std::size_t success_body_max = SUCCESS_BODY_MAX;

    State state() const { return state_; }
    bool finished() const { return state_ != State::Pending; }
    bool started() const { return started_; }
    bool headers_arrived() const { return headers_done_; }
    // Whether its request has gone out (or the transfer has ended): a caller that has work of its
    // own to do while the server answers does it after this point.
    bool request_sent() const;
    // True when the transfer ended without response headers (refused or no response).
    bool failed_before_headers() const { return state_ == State::Refused || state_ == State::NoResponse; }
    std::uint16_t status() const { return status_; }
    bool success() const { return status_ >= 200 && status_ <= 299; }
    // The value of the last header of that name (lower case) when every byte is a tab or visible
    // ASCII; nothing when it is missing or not readable as text.
    std::optional<std::string> header_text(std::string_view lower_name) const;
    // Whether the response stated its body length, and that length.
    std::optional<std::uint64_t> content_length() const;
    const std::string& body() const { return body_; }
    std::string take_body() { return std::move(body_); }
    // The text of an error response for classify_http_error: its body up to ERROR_BODY_MAX,
    // redacted; empty when the body could not be read.
    std::string error_text() const;
    // The HTTP client's description of the failure (Refused, NoResponse, BodyFailed, BodyTooLarge).
    const std::string& failure() const { return failure_; }
    const std::optional<CloudError>& refusal() const { return refusal_; }

    struct Impl;

private:
    friend class Session;
    friend struct TransferAccess;
    HttpRequest request_;
    std::shared_ptr<HttpClient> client_;
    std::unique_ptr<Impl> impl_;
    State state_ = State::Pending;
    bool started_ = false;
    bool headers_done_ = false;
    bool error_body_cut_ = false;
    std::uint16_t status_ = 0;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::string body_;
    std::string failure_;
    std::optional<CloudError> refusal_;
};

class Session {
public:
    Session();
    ~Session(); // abandons what still runs
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Starts a transfer (a refused request finishes at once, nothing sent).
    void start(Transfer& t);
    // Drives the running transfers until `until` holds or none is running.
    void run(const std::function<bool()>& until);
    void finish(Transfer& t) {
        run([&] { return t.finished(); });
    }
    // Stops a transfer that is not needed any more; the rest of its response is not read.
    void abandon(Transfer& t);

private:
    void release_slot();
    void* multi_;
    std::vector<Transfer*> running_;
    bool holds_slot_ = false;
};

// A bound on how many threads may have requests in flight at once, over a group of threads that
// also do work of their own between requests (the board tasks of a sync batch): while a
// RequestSlotScope is alive on a thread, that thread takes one of the slots when its first
// request starts and gives it back once none of its requests runs. A thread's nested or
// simultaneous requests share its one slot, so a thread never waits for a slot it holds.
// `refusal`, when given, is asked whenever a request starts without a slot already held for it
// (after any wait for one): a text refuses that request unsent, with that text, as when the
// account the group works for has signed out while the request waited.
class RequestSlots {
public:
    explicit RequestSlots(std::ptrdiff_t n, std::function<std::optional<std::string>()> refusal = {})
        : free_(n), refusal_(std::move(refusal)) {}
    void acquire() { free_.acquire(); }
    void release() { free_.release(); }
    std::optional<std::string> refusal() const { return refusal_ ? refusal_() : std::nullopt; }

private:
    std::counting_semaphore<> free_;
    std::function<std::optional<std::string>()> refusal_;
};

class RequestSlotScope {
public:
    explicit RequestSlotScope(RequestSlots& slots);
    ~RequestSlotScope();
    RequestSlotScope(const RequestSlotScope&) = delete;
    RequestSlotScope& operator=(const RequestSlotScope&) = delete;

private:
    RequestSlots* previous_;
};

// One request, sent and read to its end.
void perform(Transfer& t);

// Final responses (of any status) this process has received: a caller that sees none arrive
// over its requests knows the backend was unreachable, not merely refusing.
std::uint64_t responses_received();

} // namespace tobrel::cloud
