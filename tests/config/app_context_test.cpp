/*
 * Checks the values the desktop shell starts with and the rules for what its page may connect to.
 * The identity and window are compared with fixed values, and the content security policy as one
 * exact string. The realtime cases work in two steps: an address is derived from the backend's
 * base, and a requested URL is then judged against such an address.
 */
#include "config/app_context.h"

#include <gtest/gtest.h>

namespace tobrel::config {
namespace {

TEST(AppContext, IdentityAndWindow) {
    const auto ctx = build_app_context();
    EXPECT_EQ(ctx.identity.product_name, "Tobrel");
    EXPECT_EQ(ctx.identity.version, "0.8.11");
    EXPECT_EQ(ctx.identity.identifier, "com.tobrel.desktop");
    EXPECT_EQ(ctx.window.label, "main");
    EXPECT_EQ(ctx.window.title, "Tobrel");
    EXPECT_EQ(ctx.window.entry_path, "/index.html");
    EXPECT_EQ(ctx.window.width, 800);
    EXPECT_EQ(ctx.window.height, 600);
    EXPECT_FALSE(ctx.window.visible);
}

TEST(AppContext, PolicyHasTheSevenDirectivesInOrder) {
    SecurityPolicy p;
    // The position of each entry decides its use: the first two appear as exact https hosts, the
    // third gets wildcard https and wss entries, the next two wildcard https entries for images
    // and connections, and the last is copied as it stands.
    p.sources = {"site.test", "app.site.test", "backend.test",
                 "cdn.test",  "store.test",    "http://ipc.localhost"};
    EXPECT_EQ(content_security_policy(p, {"'sha256-AAA='", "'sha256-BBB='"}),
              "default-src 'self'; "
              "script-src 'self' 'wasm-unsafe-eval' 'sha256-AAA=' 'sha256-BBB='; "
              "style-src 'self' 'unsafe-inline'; "
              "img-src 'self' asset: blob: data: https://*.cdn.test https://*.store.test; "
              "font-src 'self'; "
              "connect-src 'self' https://site.test https://app.site.test https://*.backend.test "
              "wss://*.backend.test "
              "https://*.cdn.test https://*.store.test ipc: http://ipc.localhost; "
              "frame-ancestors 'none'");
}

TEST(AppContext, RealtimeAddressIsTheBackendsOwnAndNothingElse) {
    const std::vector<std::pair<std::string, std::string>> bases = {
        {"https://abc.supabase.co", "wss://abc.supabase.co/realtime/v1/websocket"},
        {"https://ABC.supabase.co:443", "wss://abc.supabase.co/realtime/v1/websocket"},
        {"https://abc.example:8443/", "wss://abc.example:8443/realtime/v1/websocket"},
        {"http://127.0.0.1:5000", "ws://127.0.0.1:5000/realtime/v1/websocket"},
        {"http://abc.supabase.co", ""}, // plain http only on this machine
        {"ftp://abc.example", ""},
        {"", ""},
        {"https://user@abc.example", ""},
    };
    for (const auto& [base, address] : bases)
        EXPECT_EQ(realtime_address(base), address) << base;

    const std::string allowed = "wss://abc.supabase.co/realtime/v1/websocket";
    const std::vector<std::pair<std::string, bool>> urls = {
        {allowed, true},
        {allowed + "?apikey=k&vsn=1.0.0", true},
        {"WSS://ABC.supabase.co:443/realtime/v1/websocket?vsn=1.0.0", true},
        {"wss://x.abc.supabase.co/realtime/v1/websocket", false},
        {"wss://abc.supabase.co.evil.example/realtime/v1/websocket", false},
        {"wss://abc.supabase.co:444/realtime/v1/websocket", false},
        {"ws://abc.supabase.co/realtime/v1/websocket", false},
        {"wss://abc.supabase.co/realtime/v1/websocket2", false},
        {"wss://abc.supabase.co/realtime/v1/websocket#x", false},
        {"wss://abc.supabase.co", false},
        {"wss://abc.supabase.co/realtime/v1/websocket?a=\n", false},
    };
    // Scheme, host, port and path must match after the same normalising; only a query may be
    // added.
    for (const auto& [url, ok] : urls)
        EXPECT_EQ(realtime_url_allowed(url, allowed), ok) << url;
    // With no derived address, nothing is allowed, not even a well-formed one.
    EXPECT_FALSE(realtime_url_allowed(allowed, ""));
}

} // namespace
} // namespace tobrel::config
