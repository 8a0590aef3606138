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
    p.sources = {"site.test", "app.site.test", "backend.test", "cdn.test", "store.test", "http://ipc.localhost"};
    EXPECT_EQ(content_security_policy(p, {"'sha256-AAA='", "'sha256-BBB='"}),
              "default-src 'self'; "
              "script-src 'self' 'wasm-unsafe-eval' 'sha256-AAA=' 'sha256-BBB='; "
              "style-src 'self' 'unsafe-inline'; "
              "img-src 'self' asset: blob: data: https://*.cdn.test https://*.store.test; "
              "font-src 'self'; "
              "connect-src 'self' https://site.test https://app.site.test https://*.backend.test wss://*.backend.test "
              "https://*.cdn.test https://*.store.test ipc: http://ipc.localhost; "
              "frame-ancestors 'none'");
}

} // namespace
} // namespace tobrel::config
