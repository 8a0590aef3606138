#include "cloud/client/http.h"
#include "cloud/client/tls.h"
#include "core/ascii.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <mutex>

namespace tobrel::cloud {

// The operation's pool: connections, TLS sessions and name lookups shared by its requests
// (from any thread; libcurl calls the locks below around each use).
class HttpClient {
public:
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    ~HttpClient() {
        if (share)
            curl_share_cleanup(share);
    }
};

namespace {

constexpr long RECEIVE_BUFFER_BYTES = 256 * 1024;
constexpr std::size_t RESERVE_WHOLE_LIMIT_MAX = 64u * 1024 * 1024;

bool curl_ready() {
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* client) {
    static_cast<HttpClient*>(client)->locks[static_cast<std::size_t>(data)].lock();
}
void unlock_share(CURL*, curl_lock_data data, void* client) {
    static_cast<HttpClient*>(client)->locks[static_cast<std::size_t>(data)].unlock();
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The slots this thread's requests are bounded by (none outside a RequestSlotScope), and how many
// of its sessions have requests running: the slot is taken at the first and given back after the last.
thread_local RequestSlots* THREAD_SLOTS = nullptr;
thread_local RequestSlots* THREAD_SLOT_HELD = nullptr;
thread_local std::size_t THREAD_SESSIONS_RUNNING = 0;

} // namespace

RequestSlotScope::RequestSlotScope(RequestSlots& slots) : previous_(THREAD_SLOTS) {
    THREAD_SLOTS = &slots;
}
RequestSlotScope::~RequestSlotScope() {
    THREAD_SLOTS = previous_;
}

Result<std::shared_ptr<HttpClient>> make_http_client() {
    if (!curl_ready())
        return fail("the HTTP library failed to start");
    auto c = std::make_shared<HttpClient>();
    c->share = curl_share_init();
    if (!c->share)
        return fail("out of memory");
    curl_share_setopt(c->share, CURLSHOPT_LOCKFUNC, lock_share);
    curl_share_setopt(c->share, CURLSHOPT_UNLOCKFUNC, unlock_share);
    curl_share_setopt(c->share, CURLSHOPT_USERDATA, c.get());
    for (const curl_lock_data d : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS})
        if (curl_share_setopt(c->share, CURLSHOPT_SHARE, d) != CURLSHE_OK)
            return fail("the HTTP library cannot share connections");
    return c;
}

struct Transfer::Impl {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    ~Impl() {
        if (easy)
            curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }
};

namespace {

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user);
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user);

} // namespace

// Opens the door for the callbacks below, which fill the response as it arrives.
namespace {
std::atomic<std::uint64_t> RESPONSES_RECEIVED{0};
} // namespace

struct TransferAccess {
    static std::size_t header(Transfer& t, std::string_view line) {
        if (line.rfind("HTTP/", 0) == 0) { // a new response (after 1xx ones)
            t.headers_.clear();
            return line.size();
        }
        if (trim_ows(line).empty()) {
            long code = 0;
            curl_easy_getinfo(t.impl_->easy, CURLINFO_RESPONSE_CODE, &code);
            if (code < 200)
                return line.size(); // an interim response; the real one follows
            t.status_ = static_cast<std::uint16_t>(std::clamp(code, 0L, 65535L));
            t.headers_done_ = true;
            RESPONSES_RECEIVED.fetch_add(1, std::memory_order_relaxed);
            if (t.success() && t.check_headers) {
                if (auto refusal = t.check_headers(t)) {
                    t.refusal_ = std::move(refusal);
                    t.state_ = Transfer::State::HeadersRefused;
                    return 0; // stops the transfer
                }
            }
            if (t.success())
                reserve_body(t);
            return line.size();
        }
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos)
            t.headers_.emplace_back(ascii::lower(trim_ows(line.substr(0, colon))),
                                    std::string(trim_ows(line.substr(colon + 1))));
        return line.size();
    }
    // The body's room, taken once: growing a large body step by step copies it and touches
    // every page twice. A stated length within the limit is reserved as it is; without one, a
    // limit of an image's size is reserved whole (address space only: pages are touched as the
    // bytes arrive), so a body cut off at the limit never held more than the limit.
    static void reserve_body(Transfer& t) {
        const auto len = t.content_length();
        if (len && *len <= t.success_body_max)
            t.body_.reserve(static_cast<std::size_t>(*len));
        else if (!len && t.success_body_max <= RESERVE_WHOLE_LIMIT_MAX)
            t.body_.reserve(t.success_body_max);
    }
    static std::size_t body(Transfer& t, std::string_view data) {
        if (!t.headers_done_)
            return data.size(); // the body of an interim response
        if (!t.success()) {
            const std::size_t room = ERROR_BODY_MAX - std::min(ERROR_BODY_MAX, t.body_.size());
            t.body_.append(data.substr(0, room));
            if (data.size() > room) {
                t.error_body_cut_ = true; // enough to classify; the rest is not read
                return 0;
            }
            return data.size();
        }
        if (data.size() > t.success_body_max - std::min(t.success_body_max, t.body_.size())) {
            t.state_ = Transfer::State::BodyTooLarge;
            t.failure_ = "the response body is larger than " + std::to_string(t.success_body_max) + " bytes";
            t.body_.clear();
            t.body_.shrink_to_fit();
            return 0;
        }
        t.body_.append(data);
        return data.size();
    }
    static void done(Transfer& t, CURLcode rc) {
        if (t.state_ != Transfer::State::Pending)
            return; // stopped by a check of ours
        if (rc == CURLE_OK || t.error_body_cut_) {
            t.state_ = Transfer::State::Done;
            return;
        }
        std::string why = t.impl_->error[0] ? std::string(t.impl_->error) : curl_easy_strerror(rc);
        t.failure_ = redact_queries(why);
        t.state_ = t.headers_done_ ? Transfer::State::BodyFailed : Transfer::State::NoResponse;
        if (t.state_ == Transfer::State::BodyFailed && !t.success())
            t.body_.clear(); // an unreadable error body counts as empty text
    }
    static Transfer::Impl& impl(Transfer& t) { return *t.impl_; }
    static void refuse(Transfer& t, std::string why) {
        t.failure_ = std::move(why);
        t.state_ = Transfer::State::Refused;
    }
};

namespace {
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    return TransferAccess::header(*static_cast<Transfer*>(user), std::string_view(data, size * n));
}
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    return TransferAccess::body(*static_cast<Transfer*>(user), std::string_view(data, size * n));
}
} // namespace

Transfer::Transfer(const CloudConfig& config, HttpRequest request)
    : request_(std::move(request)), client_(config.http), impl_(std::make_unique<Impl>()) {}

Transfer::~Transfer() = default;

std::optional<std::string> Transfer::header_text(std::string_view lower_name) const {
    for (auto it = headers_.rbegin(); it != headers_.rend(); ++it) {
        if (it->first != lower_name)
            continue;
        for (const unsigned char c : it->second)
            if (c != '\t' && (c < 0x20 || c > 0x7e))
                return std::nullopt;
        return it->second;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> Transfer::content_length() const {
    const auto v = header_text("content-length");
    if (!v || v->empty())
        return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    if (ec != std::errc() || end != v->data() + v->size())
        return std::nullopt;
    return n;
}

bool Transfer::request_sent() const {
    if (finished())
        return true;
    if (!impl_->easy)
        return false;
    long bytes = 0;
    return curl_easy_getinfo(impl_->easy, CURLINFO_REQUEST_SIZE, &bytes) == CURLE_OK && bytes > 0;
}

std::string Transfer::error_text() const {
    if (success() || state_ == State::BodyFailed)
        return {};
    return redact_queries(body_);
}

Session::Session() : multi_(nullptr) {
    if (curl_ready())
        multi_ = curl_multi_init();
}

Session::~Session() {
    for (Transfer* t : std::vector<Transfer*>(running_))
        abandon(*t);
    release_slot();
    if (multi_)
        curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void Session::release_slot() {
    if (!holds_slot_)
        return;
    holds_slot_ = false;
    if (--THREAD_SESSIONS_RUNNING == 0 && THREAD_SLOT_HELD) {
        THREAD_SLOT_HELD->release();
        THREAD_SLOT_HELD = nullptr;
    }
}

void Session::start(Transfer& t) {
    if (t.started_)
        return;
    t.started_ = true;
    const HttpRequest& r = t.request_;
    if (!r.refused.empty())
        return TransferAccess::refuse(t, r.refused);
    if (!multi_ || !t.client_)
        return TransferAccess::refuse(t, "the HTTP library failed to start");
    auto& impl = TransferAccess::impl(t);
    impl.easy = curl_easy_init();
    if (!impl.easy)
        return TransferAccess::refuse(t, "the HTTP library failed to start");
    CURL* h = impl.easy;
    if (auto ok = tls::configure(h); !ok)
        return TransferAccess::refuse(t, "Failed to configure TLS: " + ok.error());
    curl_easy_setopt(h, CURLOPT_SHARE, t.client_->share);
    curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L); // a redirect is answered as it is, never followed
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, r.time_limit_ms);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, impl.error);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // Larger reads than the library's 16 KiB: a 50 MiB image then costs a few hundred wake-ups
    // of the transfer loop instead of thousands.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_BYTES);
    // The library sends a request again, unasked, when a reused connection closes without a reply;
    // a write the server may already have applied must go out once only.
    if (r.send_once)
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    if (r.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    const std::optional<std::string_view> payload =
        r.body ? std::optional<std::string_view>(*r.body) : r.borrowed_body;
    if (payload) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload->data());
    }
    for (const auto& [name, value] : r.headers) {
        // "Name;" sends a header with an empty value; "Name: " would send none at all.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        impl.headers = curl_slist_append(impl.headers, line.c_str());
    }
    if (payload)
        impl.headers = curl_slist_append(impl.headers, "Expect:"); // no 100-continue round trip
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, impl.headers);
    if (!holds_slot_) {
        // Waits, unsent, until the thread's group has room for one more thread's requests.
        if (THREAD_SESSIONS_RUNNING++ == 0 && THREAD_SLOTS) {
            THREAD_SLOTS->acquire();
            THREAD_SLOT_HELD = THREAD_SLOTS;
        }
        holds_slot_ = true;
        if (THREAD_SLOT_HELD)
            if (auto refused = THREAD_SLOT_HELD->refusal()) {
                if (running_.empty())
                    release_slot();
                return TransferAccess::refuse(t, *refused);
            }
    }
    if (curl_multi_add_handle(static_cast<CURLM*>(multi_), h) != CURLM_OK) {
        if (running_.empty())
            release_slot();
        return TransferAccess::refuse(t, "the HTTP library could not start the request");
    }
    running_.push_back(&t);
}

void Session::run(const std::function<bool()>& until) {
    auto* m = static_cast<CURLM*>(multi_);
    while (!running_.empty() && !until()) {
        int still = 0;
        curl_multi_perform(m, &still);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            auto it = std::find_if(running_.begin(), running_.end(), [&](Transfer* t) {
                return TransferAccess::impl(*t).easy == msg->easy_handle;
            });
            if (it == running_.end())
                continue;
            Transfer* t = *it;
            const CURLcode rc = msg->data.result;
            curl_multi_remove_handle(m, msg->easy_handle);
            running_.erase(it);
            if (running_.empty())
                release_slot();
            TransferAccess::done(*t, rc);
        }
        if (running_.empty() || until())
            break;
        // The header and body callbacks run inside perform, so a condition they meet is seen
        // at the top of the loop without waiting here first.
        curl_multi_poll(m, nullptr, 0, 100, nullptr);
    }
}

void Session::abandon(Transfer& t) {
    auto it = std::find(running_.begin(), running_.end(), &t);
    if (it != running_.end()) {
        curl_multi_remove_handle(static_cast<CURLM*>(multi_), TransferAccess::impl(t).easy);
        running_.erase(it);
        if (running_.empty())
            release_slot();
    }
    if (t.state_ == Transfer::State::Pending)
        t.state_ = Transfer::State::Abandoned;
}

std::uint64_t responses_received() {
    return RESPONSES_RECEIVED.load(std::memory_order_relaxed);
}

void perform(Transfer& t) {
    Session s;
    s.start(t);
    s.finish(t);
}

} // namespace tobrel::cloud
