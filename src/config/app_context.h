#pragma once
// The application's configuration record: identity, the one window, the content security policy.
// Built once at start-up on a thread of its own and read-only afterwards. Other parts of the record
// (front-end permissions, updater settings) live beside this file; the packed front-end files are
// in packed_files.h.
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::config {

struct Identity {
    std::string product_name; // window title, package name, entry page title
    std::string version;      // reported to the front end, compared by the updater
    std::string identifier;   // names the data and log folders and the secret-store service
};

struct WindowDefinition {
    std::string label;
    std::string entry_path; // packed page loaded under the application's scheme
    std::string title;
    int width = 0; // logical pixels
    int height = 0;
    bool visible = false; // created hidden; the setup hook shows it once placed
};

// Addresses of outside services are deployment settings; each is written as in a policy source list.
struct PolicySources {
    std::string site;         // the maker's web site (bare domain)
    std::string web_app;      // the maker's web application host
    std::string backend;      // hosted backend domain; any sub-domain is allowed (https and wss)
    std::string image_cdn;    // image CDN domain; any sub-domain
    std::string object_store; // S3-compatible object store domain; any sub-domain
    std::string ipc_http;     // the http form of the shell's IPC address
    // A backend on this machine (the stand-in of tests), as "http://127.0.0.1:<port>"; the page may
    // reach it over http and ws. Empty unless the backend address setting names a loopback host.
    std::string local_backend;
};

struct SecurityPolicy {
    PolicySources sources;
    std::string asset_scope; // scope of the asset protocol admitted by img-src
    // The configured backend's base address (the backend address setting, else the built-in one).
    std::string backend_base;
};

// The policy text with the given hash sources (each "'sha256-...'") appended to script-src.
std::string content_security_policy(const SecurityPolicy& policy,
                                    const std::vector<std::string>& script_hashes);

// The realtime address of a backend base address: "wss://<host>[:port]/realtime/v1/websocket" for
// https, "ws://..." only for http on a loopback host (a local test backend); empty for anything
// else. It is the one place the page's websockets may go: the native socket is outside the page's
// policy, and any wider scope would let a script reach other hosts, loopback and intranet included.
std::string realtime_address(std::string_view backend_base);

// Whether `url` is `allowed` (a realtime_address), optionally followed by a query. Scheme and host
// compare without regard to case; an explicit default port equals none.
bool realtime_url_allowed(std::string_view url, std::string_view allowed);

// The loopback http origin of a backend address ("http://127.0.0.1:5000/x" -> "http://127.0.0.1:5000"),
// or empty when the address is not http on 127.0.0.1, localhost or [::1] with a port.
std::string loopback_origin(std::string_view address);

struct AppContext {
    Identity identity;
    WindowDefinition window;
    SecurityPolicy security;
};

// Reads only the backend address setting (TOBREL_SUPABASE_URL) for a local backend; does not fail
// in normal operation.
AppContext build_app_context();

} // namespace tobrel::config
