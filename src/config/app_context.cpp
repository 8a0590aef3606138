#include "config/app_context.h"

namespace tobrel::config {

std::string content_security_policy(const SecurityPolicy& policy, const std::vector<std::string>& script_hashes) {
    const PolicySources& s = policy.sources;
    std::string script_src = "'self' 'wasm-unsafe-eval'";
    for (const auto& h : script_hashes) script_src += " " + h;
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
    text += "; frame-ancestors 'none'";
    return text;
}

AppContext build_app_context() {
    AppContext ctx;
    ctx.identity = {"Tobrel", "0.8.11", "com.tobrel.desktop"};
    ctx.window = {"main", "/index.html", ctx.identity.product_name, 800, 600, false};
    ctx.security.sources = {
        "tobrel.app",       // site
        "app.tobrel.app",   // web application
        "supabase.co",      // hosted backend
        "tobrel-cdn.net",   // image CDN
        "wasabisys.com",    // object store
        "http://ipc.localhost",
    };
    ctx.security.asset_scope = "$APPDATA/**";
    return ctx;
}

} // namespace tobrel::config
