/*
 * Turns environment variables, backed by build-time defaults, into a checked backend address and
 * key, and holds the request setters and log redaction used with them. The status check, the
 * public settings and the full load read their values through env_or_default, so they agree on
 * what counts as set. The latter two strip trailing slashes and pass the address through
 * check_base_url; only the full load goes on to the TLS check and a client. The request setters
 * chain on one HttpRequest and record a bad header in it instead of failing.
 */
#include "cloud/client/config.h"
#include "cloud/client/built_in.h"
#include "cloud/client/tls.h"
#include "core/ascii.h"
#include "core/utf8.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

namespace tobrel::cloud {

// Defined in http.cpp.
Result<std::shared_ptr<HttpClient>> make_http_client();

std::string env_or_default(const char* name, std::string_view fallback) {
    const char* raw = std::getenv(name);
    if (!raw)
        return std::string(fallback);
    const std::string_view v(raw);
    // Split into code points, refusing invalid UTF-8, and trim white space at both ends.
    std::size_t first = v.size(), last = 0;
    // `first` stays at v.size() until a non-space character is met, and `last` ends one past the
    // latest one, so inner blanks survive: " a b " gives first 1 and last 4, hence "a b".
    for (std::size_t i = 0; i < v.size();) {
        char32_t cp;
        const std::size_t len = utf8::decode_at(v, i, cp);
        // Leaving here also keeps the loop from standing still, as a zero length would never
        // advance i.
        if (len == 0)
            return std::string(fallback);
        if (!utf8::is_space(cp)) {
            if (first == v.size())
                first = i;
            last = i + len;
        }
        i += len;
    }
    if (first == v.size())
        return std::string(fallback);
    return std::string(v.substr(first, last - first));
}

// Tests presence only: the address's form and the TLS profile are left to load_cloud_config, so a
// configured status does not promise that a load succeeds.
CloudConfigStatus check_cloud_config(std::string_view url_default, std::string_view key_default) {
    CloudConfigStatus s;
    if (env_or_default(SUPABASE_URL_VAR, url_default).empty())
        s.missing_config.push_back(std::string(SUPABASE_URL_VAR) + " environment variable not set");
    if (env_or_default(SUPABASE_ANON_KEY_VAR, key_default).empty())
        s.missing_config.push_back(std::string(SUPABASE_ANON_KEY_VAR) + " environment variable not set");
    s.is_configured = s.missing_config.empty();
    s.message = s.is_configured ? "Cloud sync is configured and ready"
                                : "Cloud sync is not configured. Set environment variables to enable.";
    return s;
}

CloudConfigStatus check_cloud_config() {
    return check_cloud_config(built_in::SUPABASE_URL, built_in::SUPABASE_ANON_KEY);
}

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii::lower(a[i]) != ascii::lower(b[i]))
            return false;
    }
    return true;
}

std::string url_part(CURLU* u, CURLUPart part) {
    char* p = nullptr;
    // A part that cannot be read comes back empty, which matches no scheme or host that
    // check_base_url accepts.
    if (curl_url_get(u, part, &p, 0) != CURLUE_OK || !p)
        return {};
    // libcurl allocates the text, so it is copied before curl_free releases it.
    std::string out(p);
    curl_free(p);
    return out;
}

// Plain http would carry the key and the user's tokens in the clear; only a backend on this
// machine may be reached that way.
Result<void> check_base_url(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u)
        return fail("Failed to create HTTP client: out of memory");
    // With no flags libcurl neither guesses nor defaults a scheme, so a bare "example.com" is
    // refused here.
    if (const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
        return fail(std::string("Invalid backend URL in ") + SUPABASE_URL_VAR + ": " + curl_url_strerror(rc));
    const std::string scheme = url_part(u.get(), CURLUPART_SCHEME);
    const std::string host = url_part(u.get(), CURLUPART_HOST);
    if (ascii_iequal(scheme, "https"))
        return {};
    // Names under "localhost" are loopback too: the HTTP client resolves them to 127.0.0.1 itself,
    // never through a name server.
    const std::string_view suffix = ".localhost";
    // The strict size test keeps the subtraction from wrapping and refuses a bare ".localhost".
    // For "api.localhost" (13 characters, suffix 10) the comparison starts at index 3.
    const bool under_localhost =
        host.size() > suffix.size() &&
        ascii_iequal(std::string_view(host).substr(host.size() - suffix.size()), suffix);
    // libcurl keeps the brackets around an IPv6 host, hence "[::1]".
    const bool loopback =
        host == "127.0.0.1" || host == "[::1]" || ascii_iequal(host, "localhost") || under_localhost;
    if (ascii_iequal(scheme, "http") && loopback)
        return {};
    return fail(std::string("The backend URL in ") + SUPABASE_URL_VAR +
                " must use https (plain http only for 127.0.0.1, ::1 or localhost)");
}

} // namespace

PublicBackendSettings public_backend_settings(std::string_view url_default, std::string_view key_default) {
    std::string url = env_or_default(SUPABASE_URL_VAR, url_default);
    std::string key = env_or_default(SUPABASE_ANON_KEY_VAR, key_default);
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    // Tested after the stripping, because a value of only slashes ends up empty. A refused address
    // gives two empty fields and no reason, so callers never see half a pair.
    if (url.empty() || key.empty() || !check_base_url(url))
        return {};
    return {std::move(url), std::move(key)};
}

PublicBackendSettings public_backend_settings() {
    return public_backend_settings(built_in::SUPABASE_URL, built_in::SUPABASE_ANON_KEY);
}

Result<CloudConfig> load_cloud_config(std::string_view url_default, std::string_view key_default) {
    std::string url = env_or_default(SUPABASE_URL_VAR, url_default);
    std::string key = env_or_default(SUPABASE_ANON_KEY_VAR, key_default);
    if (url.empty() || key.empty())
        return fail(CONFIG_MISSING_MESSAGE);
    // Request paths are appended with a "/", so a trailing one would double it.
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    if (url.empty())
        return fail(CONFIG_MISSING_MESSAGE);
    if (auto ok = check_base_url(url); !ok)
        return fail(ok.error());
    if (auto ok = tls::check_profile(); !ok)
        return fail("Failed to configure TLS: " + ok.error());
    auto client = make_http_client();
    if (!client)
        return fail("Failed to create HTTP client: " + client.error());
    // Copies of this config share the one client through its shared_ptr.
    return CloudConfig{std::move(url), std::move(key), std::move(*client)};
}

Result<CloudConfig> load_cloud_config() {
    return load_cloud_config(built_in::SUPABASE_URL, built_in::SUPABASE_ANON_KEY);
}

namespace {
bool sendable_header_value(std::string_view v) {
    // Read as unsigned, since with a signed char the bytes of non-ASCII UTF-8 would be negative
    // and fail the test against 0x20.
    for (const unsigned char c : v)
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return false;
    return true;
}
} // namespace

// Only the first refusal is kept, and it names the header without its value, which may be a token.
// The pair is appended either way; `refused` is what stops the sending.
HttpRequest& HttpRequest::header(std::string_view name, std::string_view value) {
    // libcurl passes header lines on as given, so a CR or LF here would add headers of its own.
    if (refused.empty() && (!sendable_header_value(value) || !sendable_header_value(name)))
        refused = "the request cannot be built: the value of header `" + std::string(name) +
                  "` holds a control character";
    headers.emplace_back(std::string(name), std::string(value));
    return *this;
}

HttpRequest& HttpRequest::bearer(std::string_view access_token) {
    return header("Authorization", "Bearer " + std::string(access_token));
}

HttpRequest& HttpRequest::json_body(std::string text) {
    // header() appends, so a second call would replace the body but leave two Content-Type
    // entries.
    header("Content-Type", "application/json");
    body = std::move(text);
    return *this;
}

HttpRequest& set_apikey_header(HttpRequest& request, std::string_view key) {
    return request.header("apikey", key);
}

std::string redact_queries(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t scheme_end = text.find("://", i);
        if (scheme_end == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        // The address runs to the first blank, quote or angle bracket.
        std::size_t end = scheme_end + 3;
        while (end < text.size()) {
            const char c = text[end];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '<' ||
                c == '>' || c == '`')
                break;
            ++end;
        }
        // A question mark at or past `end` belongs to the surrounding text, so the address is then
        // copied whole.
        const std::size_t q = text.find('?', scheme_end);
        if (q != std::string_view::npos && q < end) {
            out.append(text.substr(i, q - i));
            out.append("?<redacted>");
        } else {
            out.append(text.substr(i, end - i));
        }
        i = end;
    }
    return out;
}

std::string log_excerpt(std::string_view text) {
    std::string r = redact_queries(text);
    constexpr std::size_t MAX_CHARS = 200;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted. The cut falls on
        // the first byte of the 201st character, so none is split and a text of exactly 200 stays
        // whole.
        if ((static_cast<unsigned char>(r[i]) & 0xC0) != 0x80 && chars++ == MAX_CHARS) {
            r.resize(i);
            r += "…";
            break;
        }
    }
    return r;
}

} // namespace tobrel::cloud
