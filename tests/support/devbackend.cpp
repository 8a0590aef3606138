#include "support/devbackend.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tobrel::testing {

namespace {

// The lambda takes unsigned char because tolower is undefined for negative values other than EOF,
// which a plain char above 127 can be.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// libcurl may call this several times for one body, so it appends. Returning anything other than
// the size received would abort the transfer.
size_t on_body(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

// libcurl passes one complete header line per call. Clearing at each status line leaves only the
// final response's headers, and the blank line that ends them has no colon and is skipped. "X-A:
// b \r\n" is stored as "X-A" and "b".
size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* out = static_cast<HttpResult*>(user);
    std::string line(data, size * n);
    if (line.rfind("HTTP/", 0) == 0) {
        out->headers.clear(); // a new status line (after a 100 Continue)
        return size * n;
    }
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        auto b = value.find_first_not_of(" \t");
        auto e = value.find_last_not_of(" \t\r\n");
        out->headers.emplace_back(line.substr(0, colon),
                                  b == std::string::npos ? "" : value.substr(b, e - b + 1));
    }
    return size * n;
}

std::once_flag curl_once;

// A non-empty environment variable wins over the path compiled in. The call also changes the
// process environment, replacing any no_proxy already set, and load makes it before its first
// request.
std::string state_path() {
    // The stand-in listens on loopback only: a proxy from the environment must never carry a
    // test's requests, neither the support client's nor those of the code under test.
    setenv("no_proxy", "127.0.0.1,localhost,.localhost", 1);
    if (const char* p = std::getenv("TOBREL_DEVBACKEND_STATE"); p && *p)
        return p;
    return TOBREL_DEVBACKEND_STATE;
}

} // namespace

// Names compare without regard to case and the first match in order of arrival wins. A header
// present with an empty value gives an empty string, not nullopt.
std::optional<std::string> HttpResult::header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (lower(k) == lower(name))
            return v;
    }
    return std::nullopt;
}

// An HTTP error status is an ordinary result here: error is filled only when the transfer itself
// fails, and status is read only when it succeeds. The one exception thrown here is for a handle
// that cannot be created.
HttpResult http_request(const std::string& method, const std::string& url,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        const std::string& body, std::chrono::milliseconds timeout) {
    std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    HttpResult out;
    CURL* c = curl_easy_init();
    if (!c)
        throw std::runtime_error("curl_easy_init failed");
    curl_slist* list = nullptr;
    for (const auto& [k, v] : headers)
        list = curl_slist_append(list, (k + ": " + v).c_str());
    // A name with no value makes libcurl drop the Expect header it may add to larger uploads, so
    // the body goes out without waiting for a 100 Continue.
    list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    // CUSTOMREQUEST changes only the method's name. Without NOBODY libcurl would wait for the body
    // that a HEAD reply's Content-Length announces.
    if (method == "HEAD")
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    // These methods send a body even when it is empty. libcurl keeps the pointer and makes no
    // copy, so body must live until the transfer ends; the explicit size lets zero bytes through.
    if (!body.empty() || method == "POST" || method == "PATCH" || method == "PUT") {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &out.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &out);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // Keeps libcurl from using signals for timeouts, which is unsafe in a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) {
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
    } else {
        out.error = curl_easy_strerror(rc);
    }
    // The handle refers to the list during the transfer, so it can be freed only after
    // curl_easy_perform has returned.
    curl_slist_free_all(list);
    curl_easy_cleanup(c);
    return out;
}

// Returns false with the reason in error_ instead of throwing, so that get can repeat that reason
// to every caller.
bool StandIn::load() {
    std::ifstream in(state_path());
    if (!in) {
        error_ = "no stand-in state file at " + state_path() +
                 " (start it with: bash scripts/devbackend.sh start)";
        return false;
    }
    try {
        auto s = nlohmann::json::parse(in);
        // The keys read with at are required, and a missing one ends in the catch below. Those
        // read with value fall back to an empty string.
        api_url_ = s.at("apiUrl").get<std::string>();
        control_url_ = s.at("controlUrl").get<std::string>();
        control_token_ = s.at("controlToken").get<std::string>();
        tls_url_ = s.value("tlsUrl", "");
        ca_file_ = s.value("caFile", "");
        run_dir_ = s.value("runDir", "");
    } catch (const std::exception& e) {
        error_ = std::string("unreadable stand-in state file: ") + e.what();
        return false;
    }
    // Needs the control URL and token just read. A state file left behind by a server that has
    // stopped is caught here.
    auto r = control("GET", "/__standin/health");
    if (r.status != 200) {
        error_ = "the stand-in named by " + state_path() +
                 " does not answer: " + (r.error.empty() ? r.body : r.error);
        return false;
    }
    return true;
}

// Both statics are set once per process, so a failed load is not retried: every later call throws
// the same text, even if the server has been started since.
StandIn& StandIn::get() {
    static StandIn instance;
    static bool ok = instance.load();
    if (!ok)
        throw std::runtime_error(instance.error_);
    return instance;
}

bool StandIn::available() {
    try {
        get();
        return true;
    } catch (...) {
        return false;
    }
}

// Hands back any status for the caller to judge, unlike the tenant's control. A null body sends
// neither content nor a Content-Type, while an empty object is sent as "{}".
HttpResult StandIn::control(const std::string& method, const std::string& path, const nlohmann::json& body) {
    std::vector<std::pair<std::string, std::string>> headers{{"Authorization", "Bearer " + control_token_}};
    std::string text;
    if (!body.is_null()) {
        headers.emplace_back("Content-Type", "application/json");
        text = body.dump();
    }
    return http_request(method, control_url_ + path, headers, text, std::chrono::seconds(130));
}

StandInTenant StandIn::new_tenant(const std::string& variant) {
    nlohmann::json body = nlohmann::json::object();
    if (!variant.empty())
        body["variant"] = variant;
    auto r = control("POST", "/__standin/tenants", body);
    if (r.status != 201)
        throw std::runtime_error("creating a stand-in tenant failed: " + r.body + r.error);
    return StandInTenant(*this, r.json());
}

StandInTenant::StandInTenant(StandIn& owner, nlohmann::json created)
    : owner_(&owner), id_(created.at("tenant").get<std::string>()),
      url_(created.at("url").get<std::string>()), anon_key_(created.at("anonKey").get<std::string>()),
      frontend_url_(created.at("frontendUrl").get<std::string>()) {}

// Clearing the source's owner keeps its destructor from deleting the tenant that now belongs to
// the new object.
StandInTenant::StandInTenant(StandInTenant&& other) noexcept
    : owner_(other.owner_), id_(std::move(other.id_)), url_(std::move(other.url_)),
      anon_key_(std::move(other.anon_key_)), frontend_url_(std::move(other.frontend_url_)),
      keep_(other.keep_) {
    other.owner_ = nullptr;
}

// Skipped for a moved-from object and when keep_ is set. An error status from the delete is
// ignored.
StandInTenant::~StandInTenant() {
    if (owner_ && !keep_ && !id_.empty())
        owner_->control("DELETE", "/__standin/tenants/" + id_);
}

// The methods below rely on this throwing: they parse the reply without looking at its status.
HttpResult StandInTenant::control(const std::string& method, const std::string& path,
                                  const nlohmann::json& body) {
    auto r = owner_->control(method, "/__standin/tenants/" + id_ + path, body);
    if (r.status < 200 || r.status >= 300) {
        throw std::runtime_error("stand-in control " + method + " " + path + " failed (" +
                                 std::to_string(r.status) + "): " + r.body + r.error);
    }
    return r;
}

StandInUser StandInTenant::create_user(const std::string& email, const std::string& password, bool confirmed,
                                       const std::string& display_name) {
    nlohmann::json body{{"email", email}, {"password", password}, {"confirmed", confirmed}};
    if (!display_name.empty())
        body["displayName"] = display_name;
    auto j = control("POST", "/users", body).json();
    return {j.at("id"), email, password, j.at("accessToken"), j.at("refreshToken")};
}

// Without a ttl the key is left out of the request altogether, which leaves the lifetime to the
// server.
std::string StandInTenant::mint_token(const std::string& user_id, std::optional<int> ttl_seconds) {
    nlohmann::json body{{"user", user_id}};
    if (ttl_seconds)
        body["ttl"] = *ttl_seconds;
    return control("POST", "/tokens", body).json().at("accessToken");
}

nlohmann::json StandInTenant::sql(const std::string& statement, const nlohmann::json& params) {
    return control("POST", "/sql", {{"sql", statement}, {"params", params}}).json().at("rows");
}

std::string StandInTenant::add_fault(const nlohmann::json& match, const nlohmann::json& action) {
    return control("POST", "/faults", {{"match", match}, {"action", action}}).json().at("id");
}

void StandInTenant::clear_faults() {
    control("DELETE", "/faults");
}

nlohmann::json StandInTenant::holds() {
    return control("GET", "/holds").json();
}

// Polls every 20 ms until at least count requests are held. A zero timeout returns false without
// asking, and a slow reply can carry the wait past the timeout, as the clock is read only between
// polls.
bool StandInTenant::wait_for_holds(std::size_t count, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (holds().size() >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int StandInTenant::release(const std::string& id) {
    return control("POST", "/holds/" + id + "/release", nlohmann::json::object()).json().at("released");
}

nlohmann::json StandInTenant::requests(long since) {
    return control("GET", "/requests?since=" + std::to_string(since)).json();
}

void StandInTenant::clear_requests() {
    control("DELETE", "/requests");
}

nlohmann::json StandInTenant::gauges() {
    return control("GET", "/gauges").json();
}

nlohmann::json StandInTenant::outbox() {
    return control("GET", "/outbox").json();
}

nlohmann::json StandInTenant::counts() {
    return control("GET", "/counts").json();
}

nlohmann::json StandInTenant::settings(const nlohmann::json& patch) {
    return control("POST", "/settings", patch).json();
}

void StandInTenant::set_clock(double offset_seconds) {
    control("POST", "/clock", {{"offsetSeconds", offset_seconds}});
}

// The object travels inside JSON, so its bytes are sent as base64. The condition i + 2 < size,
// rather than a subtraction from size, avoids unsigned wraparound for fewer than two bytes.
void StandInTenant::put_object(const std::string& key, const std::string& bytes,
                               const std::string& content_type) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v =
            (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6)
            b64 += alphabet[(v >> s) & 63];
    }
    // One or two bytes remain and are padded to four characters: "M" (77) gives the indexes 19 and
    // 16, so "TQ==", and "Ma" gives "TWE=".
    if (i < bytes.size()) {
        unsigned v =
            (unsigned char)bytes[i] << 16 | (i + 1 < bytes.size() ? (unsigned char)bytes[i + 1] << 8 : 0);
        b64 += alphabet[(v >> 18) & 63];
        b64 += alphabet[(v >> 12) & 63];
        b64 += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        b64 += '=';
    }
    control("POST", "/objects", {{"key", key}, {"bodyBase64", b64}, {"contentType", content_type}});
}

} // namespace tobrel::testing
