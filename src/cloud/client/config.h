#pragma once
// Where the backend is and how every request to it is made. Each cloud operation calls
// load_cloud_config once and sends all its requests through the client it answers; nothing is
// cached across operations.
#include "core/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tobrel::cloud {

inline constexpr const char* SUPABASE_URL_VAR = "TOBREL_SUPABASE_URL";
inline constexpr const char* SUPABASE_ANON_KEY_VAR = "TOBREL_SUPABASE_ANON_KEY";
inline constexpr const char* CONFIG_MISSING_MESSAGE =
    "Supabase configuration is missing. Please set TOBREL_SUPABASE_URL and TOBREL_SUPABASE_ANON_KEY "
    "environment variables.";
inline constexpr long REQUEST_TIME_LIMIT_MS = 30'000; // each whole request, connect to last byte

// The variable's value trimmed of white space; the fallback when it is unset, not valid UTF-8,
// or empty after trimming.
std::string env_or_default(const char* name, std::string_view fallback);

struct CloudConfigStatus {
    bool is_configured = false;
    std::string message;
    std::vector<std::string> missing_config; // left out of the JSON when empty
};

CloudConfigStatus check_cloud_config();
// With explicit built-in defaults, for tests of both kinds of build.
CloudConfigStatus check_cloud_config(std::string_view url_default, std::string_view key_default);

// The backend's base URL and publishable key as the page may know them, for its realtime
// connection: both public by design (the access token stays behind `get_access_token`). Both
// empty unless the configuration is complete and its URL one that load_cloud_config accepts.
struct PublicBackendSettings {
    std::string base_url; // without a trailing "/"
    std::string anon_key;
};
PublicBackendSettings public_backend_settings();
PublicBackendSettings public_backend_settings(std::string_view url_default, std::string_view key_default);

// One operation's connection pool (connections, TLS sessions, name lookups), shared by its
// requests and released with the last of them. Safe to use from several threads at once.
class HttpClient;

struct CloudConfig {
    std::string base_url; // without a trailing "/"
    std::string anon_key;
    std::shared_ptr<HttpClient> http;
};

// The base URL must be https, or http on 127.0.0.1, ::1 or localhost (a local test backend), so
// that tokens never travel in the clear; trailing slashes are dropped. Fails with one sentence.
Result<CloudConfig> load_cloud_config();
Result<CloudConfig> load_cloud_config(std::string_view url_default, std::string_view key_default);

// A request under construction. A header value that cannot be sent (a control character other
// than tab) marks it refused: sending it then fails as a network error and nothing goes out.
struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers; // in the order sent
    std::optional<std::string> body;
    // Sent instead when `body` is absent: bytes in the caller's memory, which must outlive the
    // transfer, so a large upload is not copied first (fresh pages for a copy of 50 MiB cost
    // more than sending it to a local server).
    std::optional<std::string_view> borrowed_body;
    std::string refused;                        // why it cannot be sent; empty when it can
    long time_limit_ms = REQUEST_TIME_LIMIT_MS; // the whole request, connect to last byte
    bool send_once = false; // on a connection of its own, so it is never re-sent after a lost reply

    HttpRequest& header(std::string_view name, std::string_view value);
    HttpRequest& bearer(std::string_view access_token); // "Authorization: Bearer {}"
    HttpRequest& json_body(std::string body);           // with "Content-Type: application/json"
};

// Adds `apikey` with the publishable key (every request to the backend carries it).
HttpRequest& set_apikey_header(HttpRequest& request, std::string_view key);

// Texts for logs and error messages: every web address loses its query ("?<redacted>"), which
// may be a credential such as a signed address's signature.
std::string redact_queries(std::string_view text);
// The same, cut to 200 characters, for the text of a log record.
std::string log_excerpt(std::string_view text);

inline constexpr std::string_view LOG_TARGET = "app_lib::cloud::client";

} // namespace tobrel::cloud
