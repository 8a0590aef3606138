// Backend configuration: where the URL and key come from, which URLs are refused, and the
// request conventions that hold before anything is sent.
#include "cloud/client/built_in.h"
#include "cloud/client/config.h"
#include "cloud/client/http.h"
#include "cloud/client/tls.h"
#include "support/env_var.h"

#include <gtest/gtest.h>

using namespace tobrel;
using namespace tobrel::cloud;
using tobrel::testing::EnvVar;

// Exercises the client code that runs before any traffic: settings are resolved, header values are
// checked, log text is shortened or masked, and the built-in root certificates are loaded. The
// first test drives load_cloud_config with a table of environment values and defaults, and reads
// back either a filled config or an error text. The second feeds such a config into a Transfer
// that is refused, so no server has to listen at its address. The last two tests call plain
// functions and need no environment.
TEST(CloudConfig, LoadFromEnvironmentOverDefaults) {
    struct Case {
        const char* what;
        const char* url; // nullptr: unset
        const char* key;
        const char* url_default;
        const char* base_url; // nullptr: refused with `error`
        const char* error;
    };
    const char* missing = CONFIG_MISSING_MESSAGE;
    const char* plain_http = "The backend URL in TOBREL_SUPABASE_URL must use https (plain http only for "
                             "127.0.0.1, ::1 or localhost)";
    const Case cases[] = {
        {"unset, no defaults", nullptr, nullptr, "", nullptr, missing},
        {"unset, built-in defaults", nullptr, nullptr, "https://built.in.example", "https://built.in.example",
         nullptr},
        {"blank counts as unset", " \t\n", "k", "https://d.example", "https://d.example", nullptr},
        {"blank without default", "   ", "k", "", nullptr, missing},
        {"invalid UTF-8 counts as unset", "https://x.example/\xff", "k", "", nullptr, missing},
        {"blanks trimmed", "  https://b.example \u3000", "k", "", "https://b.example", nullptr},
        {"trailing slashes dropped", "https://b.example/base//", "k", "", "https://b.example/base", nullptr},
        {"only a slash", "/", "k", "", nullptr, missing},
        {"http off loopback", "http://b.example", "k", "", nullptr, plain_http},
        {"http on 127.0.0.1", "http://127.0.0.1:5432/", "k", "", "http://127.0.0.1:5432", nullptr},
        {"http on ::1", "http://[::1]:80", "k", "", "http://[::1]:80", nullptr},
        {"http on localhost", "http://LocalHost:9", "k", "", "http://LocalHost:9", nullptr},
        {"http on a localhost lookalike", "http://localhost.example", "k", "", nullptr, plain_http},
        {"http on a name under localhost", "http://t1.api.standin.LOCALHOST:9", "k", "",
         "http://t1.api.standin.LOCALHOST:9", nullptr},
        {"http on a name ending in localhost", "http://evillocalhost:9", "k", "", nullptr, plain_http},
        {"http on a name with localhost inside", "http://b.localhost.example", "k", "", nullptr, plain_http},
        {"http on 127.0.0.2", "http://127.0.0.2", "k", "", nullptr, plain_http},
        {"another scheme", "ftp://127.0.0.1", "k", "", nullptr, plain_http},
        {"no key", "https://b.example", "", "", nullptr, missing},
    };
    for (const Case& c : cases) {
        EnvVar url(SUPABASE_URL_VAR, c.url);
        // A nullptr here means unset, as it does for the URL.
        EnvVar key(SUPABASE_ANON_KEY_VAR, c.key);
        // A built-in key exists in the builds whose URL default is set.
        const char* key_default = *c.url_default ? "built-in-key" : "";
        auto r = load_cloud_config(c.url_default, key_default);
        if (c.base_url) {
            ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
            EXPECT_EQ(r->base_url, c.base_url) << c.what;
            // URL and key fall back separately: the blank-URL row takes its URL from the default,
            // yet "k" from the environment must win over "built-in-key".
            EXPECT_EQ(r->anon_key, c.key ? c.key : key_default) << c.what;
            EXPECT_TRUE(r->http) << c.what;
        } else {
            ASSERT_FALSE(r.ok()) << c.what;
            EXPECT_EQ(r.error(), c.error) << c.what;
        }
    }
    EnvVar url(SUPABASE_URL_VAR, "not a url");
    EnvVar key(SUPABASE_ANON_KEY_VAR, "k");
    auto bad = load_cloud_config("", "");
    ASSERT_FALSE(bad.ok());
    // rfind with position 0 matches only at the start, so this pins the prefix and leaves the
    // parser's own reason free to vary.
    EXPECT_EQ(bad.error().rfind("Invalid backend URL in TOBREL_SUPABASE_URL: ", 0), 0u) << bad.error();
}

TEST(CloudConfig, ControlCharactersRefuseTheRequest) {
    // Tab and non-ASCII bytes are sendable; CR, LF, other controls and DEL are not.
    for (const char* ok : {"sb_publishable_abc", "a\tb", "caf\xc3\xa9", ""}) {
        HttpRequest r;
        // The setter returns no result. It records a problem as text in `refused`, and an empty
        // text means the request may be sent.
        set_apikey_header(r, ok);
        EXPECT_EQ(r.refused, "") << ok;
    }
    for (const char* bad : {"key\n", "key\r\nX-Injected: 1", "a\x01", "a\x7f", "a\x1f"}) {
        HttpRequest r;
        set_apikey_header(r, bad);
        // The text names the header but not its value, so a mistyped key does not end up in an
        // error message.
        EXPECT_EQ(r.refused,
                  "the request cannot be built: the value of header `apikey` holds a control character")
            << bad;
        // The bearer token has to pass a check of its own, since it reaches the request by another
        // method than the key.
        HttpRequest t;
        t.bearer(bad);
        EXPECT_NE(t.refused, "") << bad;
    }
    // A refused request finishes at once, without a response, as a failure before headers.
    EnvVar url(SUPABASE_URL_VAR, "http://127.0.0.1:9");
    EnvVar key(SUPABASE_ANON_KEY_VAR, "k");
    auto config = load_cloud_config("", "");
    ASSERT_TRUE(config.ok());
    HttpRequest r;
    // Plain http gets through the loader here because the host is 127.0.0.1.
    r.url = config->base_url + "/rest/v1/boards";
    set_apikey_header(r, "k\n");
    Transfer t(*config, std::move(r));
    perform(t);
    EXPECT_EQ(t.state(), Transfer::State::Refused);
    EXPECT_TRUE(t.failed_before_headers());
    EXPECT_FALSE(t.headers_arrived());
}

TEST(CloudConfig, RedactionAndExcerpts) {
    EXPECT_EQ(redact_queries("GET https://b.s3.example/k.png?X-Amz-Signature=abc failed"),
              "GET https://b.s3.example/k.png?<redacted> failed");
    // The quote ends the address, so the markup after it survives; an address without a query is
    // left as it was.
    EXPECT_EQ(redact_queries("<a href=\"http://h/p?q=1\">x</a> and http://h/p"),
              "<a href=\"http://h/p?<redacted>\">x</a> and http://h/p");
    // A question mark outside an address is ordinary text and stays.
    EXPECT_EQ(redact_queries("no address? here"), "no address? here");
    EXPECT_EQ(log_excerpt(std::string(300, 'a')), std::string(200, 'a') + "…");
    // Cut on a character, not inside one.
    std::string wide;
    // Each é takes two bytes in UTF-8, so this is 500 bytes. A cut at 200 bytes would keep only
    // 100 characters, while the expected text keeps 200.
    for (int i = 0; i < 250; ++i)
        wide += "é";
    std::string cut;
    for (int i = 0; i < 200; ++i)
        cut += "é";
    EXPECT_EQ(log_excerpt(wide), cut + "…");
    EXPECT_EQ(log_excerpt("short"), "short");
}

TEST(CloudConfig, BuiltInRootsParsedOnce) {
    ASSERT_TRUE(tls::check_profile().ok()) << tls::check_profile().error();
    EXPECT_GE(built_in::ROOT_COUNT, 100u);
    // Equality fails as soon as one built-in root is not counted as trusted, which the lower bound
    // above would not notice.
    EXPECT_EQ(tls::trusted_root_count(), built_in::ROOT_COUNT);
}
