/*
 * Builds the application's start-up record and turns its address settings into the texts that
 * limit where the page may connect. build_app_context settles the backend base address;
 * loopback_origin then derives from it the local entry that content_security_policy adds to
 * connect-src. realtime_address turns a backend base into a websocket address, and
 * realtime_url_allowed compares a requested url with such an address. The address functions share
 * one parser, split, and report an unusable address as an empty string or false, not as an error.
 */
#include "config/app_context.h"

#include "core/ascii.h"

#include <cstdlib>
#include <optional>

namespace tobrel::config {

std::string content_security_policy(const SecurityPolicy& policy,
                                    const std::vector<std::string>& script_hashes) {
    const PolicySources& s = policy.sources;
    std::string script_src = "'self' 'wasm-unsafe-eval'";
    // Each hash must already carry its quotes, since it is joined with just a space in front.
    for (const auto& h : script_hashes)
        script_src += " " + h;
    // The leading star covers sub-domains but not the bare domain.
    const std::string any_cdn = "https://*." + s.image_cdn;
    const std::string any_store = "https://*." + s.object_store;
    std::string text;
    text += "default-src 'self'";
    text += "; script-src " + script_src;
    text += "; style-src 'self' 'unsafe-inline'";
    text += "; img-src 'self' asset: blob: data: " + any_cdn + " " + any_store;
    text += "; font-src 'self'";
    text += "; connect-src 'self' https://" + s.site + " https://" + s.web_app + " https://*." + s.backend +
            " wss://*." + s.backend + " " + any_cdn + " " + any_store + " ipc: " + s.ipc_http;
    if (!s.local_backend.empty())
        text += " " + s.local_backend + " ws://" + s.local_backend.substr(7);
    // Browsers do not derive this directive from default-src, so it has to be spelled out.
    text += "; frame-ancestors 'none'";
    return text;
}

namespace {

struct Address {
    std::string scheme, host, port; // port empty when none is given
};

// Compares plain text, so the host must already be in lower case and an IPv6 host must still have
// its brackets, which is how split leaves them.
bool is_loopback(std::string_view host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// scheme://host[:port][/...]; no user part, no control or space characters anywhere.
std::optional<Address> split(std::string_view url) {
    // The unsigned type matters: as a signed char, a byte of 0x80 or above would be negative and
    // count as a control character.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f)
            return std::nullopt;
    const auto colon = url.find("://");
    if (colon == std::string_view::npos)
        return std::nullopt;
    Address a{std::string(url.substr(0, colon)), {}, {}};
    std::string_view rest = url.substr(colon + 3);
    // Without a path, query or fragment, end is npos and substr takes the whole rest.
    const auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    if (authority.empty() || authority.find('@') != std::string_view::npos ||
        authority.find('\\') != std::string_view::npos)
        return std::nullopt;
    std::size_t port_at = std::string_view::npos;
    // An IPv6 host contains colons itself, so its port is looked for after the closing bracket:
    // "[::1]:5000" gives host "[::1]" and port "5000".
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':')
                return std::nullopt;
            port_at = close + 1;
        }
    } else {
        // The first colon counts, so a second one lands in the port text and fails the digit check
        // below.
        port_at = authority.find(':');
    }
    a.host = std::string(authority.substr(0, port_at));
    if (port_at != std::string_view::npos) {
        a.port = std::string(authority.substr(port_at + 1));
        if (a.port.empty() || a.port.size() > 5 ||
            a.port.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
    }
    a.scheme = ascii::lower(a.scheme);
    a.host = ascii::lower(a.host);
    if (a.host.empty())
        return std::nullopt;
    return a;
}

} // namespace

// The answer is rebuilt from the parsed parts, so a path or query in the input does not reach the
// policy text.
std::string loopback_origin(std::string_view address) {
    auto a = split(address);
    if (!a || a->scheme != "http" || !is_loopback(a->host) || a->port.empty())
        return {};
    return "http://" + a->host + ":" + a->port;
}

namespace {

constexpr std::string_view REALTIME_PATH = "/realtime/v1/websocket";

// Takes 80 as the default for every scheme but wss. The caller compares the schemes first, so both
// sides are measured by the same default.
std::string without_default_port(const Address& a) {
    const std::string default_port = a.scheme == "wss" ? "443" : "80";
    return a.port == default_port ? std::string() : a.port;
}

std::string trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return std::string(s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1));
}

} // namespace

std::string realtime_address(std::string_view backend_base) {
    auto a = split(backend_base);
    if (!a)
        return {};
    std::string scheme;
    if (a->scheme == "https")
        scheme = "wss";
    else if (a->scheme == "http" && is_loopback(a->host))
        scheme = "ws";
    else
        return {};
    // A default port is dropped: https with port 443 gives no port in the result, while 8443 is
    // kept as ":8443". The base's own path is left out as well.
    const std::string port =
        a->port.empty() || a->port == (a->scheme == "https" ? "443" : "80") ? "" : ":" + a->port;
    return scheme + "://" + a->host + port + std::string(REALTIME_PATH);
}

bool realtime_url_allowed(std::string_view url, std::string_view allowed) {
    auto a = split(url);
    auto b = split(allowed);
    if (!a || !b || allowed.empty())
        return false;
    if (a->scheme != b->scheme || a->host != b->host || without_default_port(*a) != without_default_port(*b))
        return false;
    // What follows the authority must be the realtime path itself, then nothing or a query.
    std::string_view rest = url.substr(url.find("://") + 3);
    const auto path_at = rest.find('/');
    if (path_at == std::string_view::npos)
        return false;
    rest = rest.substr(path_at);
    if (!rest.starts_with(REALTIME_PATH))
        return false;
    // What remains may be "?v=1", but not "/x" or "2", so a longer path with the same beginning is
    // refused.
    rest.remove_prefix(REALTIME_PATH.size());
    return rest.empty() || (rest.front() == '?' && rest.find('#') == std::string_view::npos);
}

AppContext build_app_context() {
    AppContext ctx;
    ctx.identity = {"Tobrel", "0.8.11", "com.tobrel.desktop"};
    ctx.window = {"main", "/index.html", ctx.identity.product_name, 800, 600, false};
    ctx.security.sources = {
        "tobrel.app",     // site
        "app.tobrel.app", // web application
        "supabase.co",    // hosted backend
        "tobrel-cdn.net", // image CDN
        "wasabisys.com",  // object store
        "http://ipc.localhost",
    };
    const char* backend = std::getenv("TOBREL_SUPABASE_URL");
    // getenv gives null for an unset variable, and a string_view must not be built from null.
    // Unset and blank values both end up as the built-in address.
    ctx.security.backend_base = trimmed(backend ? backend : "");
    if (ctx.security.backend_base.empty())
        ctx.security.backend_base = TOBREL_BUILT_IN_BACKEND_URL;
    // The empty test comes first because back() on an empty string is undefined, a state that a
    // value of nothing but slashes reaches.
    while (!ctx.security.backend_base.empty() && ctx.security.backend_base.back() == '/')
        ctx.security.backend_base.pop_back();
    // Must follow the trimming above, as it reads the final backend_base. For an https backend it
    // stays empty, and the policy then gains no local source.
    ctx.security.sources.local_backend = loopback_origin(ctx.security.backend_base);
    ctx.security.asset_scope = "$APPDATA/**";
    return ctx;
}

} // namespace tobrel::config
