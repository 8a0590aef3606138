// The parts of listing and signed downloads that need no server: the content-range total, the
// board list address, the missing-column test, the signed address checks and the request body.
#include "cloud/client/listing.h"
#include "cloud/client/signed_download.h"
#include "support/env_var.h"

#include <gtest/gtest.h>

using namespace tobrel;
using namespace tobrel::cloud;

// Runs fixed inputs through the functions that turn text into a total, an address, a verdict or a
// request body, and compares the results. Most tests walk a table of cases and stream the input or
// a label into each failure, since a failed expectation in a loop otherwise names only its line.
// The tests share no data of their own. The host-list test also sets an environment variable,
// reads the suffixes it yields, and passes them on to the signed address check.
TEST(ListingRules, ContentRangeTotal) {
    struct Case {
        const char* value;
        std::optional<std::uint64_t> total;
    };
    // The total is what follows the last slash, so "0-1/2/3" gives 3 and "5000", with no slash,
    // gives none. Blanks around the digits and a single plus are allowed; a minus, a second plus,
    // a blank between digits, an exponent or a hex prefix is not. The largest 64-bit value is
    // accepted, and one more gives no total instead of wrapping to 0.
    const Case cases[] = {
        {"0-999/5000", 5000},
        {"0-999/*", std::nullopt},
        {"0-999/ 5000 ", 5000},
        {"0-999/\t5000", 5000},
        {"0-999/+5000", 5000},
        {"0-999/-1", std::nullopt},
        {"0-999/5e3", std::nullopt},
        {"*/0", 0},
        {"*/", std::nullopt},
        {"5000", std::nullopt},
        {"0-1/2/3", 3},
        {"0-9/18446744073709551615", 18446744073709551615u},
        {"0-9/18446744073709551616", std::nullopt},
        {"0-9/++1", std::nullopt},
        {"0-9/1 2", std::nullopt},
        {"0-9/0x10", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(content_range_total(c.value), c.total) << c.value;
}

TEST(ListingRules, BoardListUrl) {
    // Without a time the address has no updated_at filter, so the whole list is asked for.
    EXPECT_EQ(build_board_list_url("http://h", std::nullopt, BOARD_LIST_BASE_COLUMNS),
              "http://h/rest/v1/"
              "boards?select=id,name,sync_version,updated_at,parent_id,user_id&deleted_at=is.null&order=id");
    // The time goes last, as a strict greater-than filter. Its plus must become %2B, because a
    // bare plus in a query is commonly read as a space, which would spoil the +02:00 offset.
    EXPECT_EQ(build_board_list_url("https://h", std::string("2024-05-01T10:00:00+02:00"), "id"),
              "https://h/rest/v1/"
              "boards?select=id&deleted_at=is.null&order=id&updated_at=gt.2024-05-01T10%3A00%3A00%2B02%3A00");
    // Encoding works byte by byte: the two UTF-8 bytes c3 a9 become %C3%A9, and byte 1 keeps its
    // leading zero as %01.
    EXPECT_EQ(percent_encode("aZ09-._~ /&=?%\xc3\xa9\x01"), "aZ09-._~%20%2F%26%3D%3F%25%C3%A9%01");
}

TEST(ListingRules, MissingColumnError) {
    struct Case {
        CloudError error;
        const char* column;
        bool missing;
    };
    // Fixes the status at 400, so rows built with it differ only in text and column.
    const auto client400 = [](const char* m) { return classify_http_error(400, m); };
    // A match needs three things together: status 400, the column's name in the message, and
    // wording that says it is missing. Letter case does not matter. "is odd" fails on the wording,
    // "boards.other" on the name, and the last four rows on the status or kind of error, though
    // their text names the column.
    const Case cases[] = {
        {client400(R"({"code":"42703","message":"column boards.sort_key does not exist"})"), "sort_key",
         true},
        {client400(R"({"code":"PGRST204","message":"Could not find the 'is_template' column"})"),
         "is_template", true},
        {client400("COLUMN BOARDS.SORT_KEY DOES NOT EXIST"), "sort_key", true},
        {client400("sort_key: could not find it"), "sort_key", true},
        {client400("column boards.sort_key is odd"), "sort_key", false},
        {client400("column boards.other does not exist"), "sort_key", false},
        {client400("column boards.sort_key does not exist"), "is_template", false},
        {classify_http_error(404, "column boards.sort_key does not exist"), "sort_key", false},
        {classify_http_error(500, "42703 sort_key"), "sort_key", false},
        {classify_http_error(422, "42703 sort_key"), "sort_key", false},
        {CloudError::unknown("42703 sort_key"), "sort_key", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_missing_column_error(c.error, c.column), c.missing)
            << c.error.to_string() << " / " << c.column;
}

TEST(ListingRules, SignedAddressChecks) {
    // Each suffix starts with a dot, so a host needs a non-empty label before it:
    // t1.s3.standin.localhost passes, s3.standin.localhost does not.
    const std::vector<std::string> suffixes = {".s3.standin.localhost", ".api.standin.localhost"};
    struct Case {
        const char* url;
        const char* refusal; // nullptr: accepted
    };
    const Case cases[] = {
        {"http://t1.s3.standin.localhost:4000/u/b/x.png?X-Amz-Signature=1", nullptr},
        {"https://t1.s3.standin.localhost/u/b/x.png", nullptr},
        {"http://a.b.api.standin.localhost:1/p", nullptr},
        {"http://s3.standin.localhost/p", "Untrusted image URL origin: s3.standin.localhost"},
        {"http://.s3.standin.localhost/p", "Untrusted image URL origin: .s3.standin.localhost"},
        {"http://t1.s3.standin.localhost.evil.example/p",
         "Untrusted image URL origin: t1.s3.standin.localhost.evil.example"},
        {"http://127.0.0.1:4000/p", "Untrusted image URL origin: 127.0.0.1"},
        {"http://[::1]:4000/p", "Untrusted image URL origin: [::1]"},
        {"file:///etc/passwd", "Untrusted image URL origin: "},
        {"/relative/only", "Invalid signed URL: "},
        {"not a url at all", "Invalid signed URL: "},
        {"ftp://t1.s3.standin.localhost/p", "Untrusted image URL scheme: ftp"},
        {"gopher://t1.api.standin.localhost/p", "Untrusted image URL scheme: gopher"},
        {"http://user@t1.s3.standin.localhost/p", nullptr},
    };
    for (const Case& c : cases) {
        auto r = check_signed_url(c.url, suffixes);
        if (!c.refusal) {
            EXPECT_TRUE(r.ok()) << c.url << ": " << (r.ok() ? "" : r.error().to_string());
            continue;
        }
        // Stops the test here, because the lines below read an error that exists only on failure.
        ASSERT_FALSE(r.ok()) << c.url;
        EXPECT_EQ(r.error().kind, CloudErrorKind::Unknown) << c.url;
        // rfind from position 0 is a prefix test; an address that does not parse may have further
        // detail after this text.
        EXPECT_EQ(r.error().message.rfind(c.refusal, 0), 0u) << c.url << ": " << r.error().message;
        // Origin refusals are compared whole, which pins the exact host they name, without its
        // port.
        if (std::string_view(c.refusal).find("origin") != std::string_view::npos) {
            EXPECT_EQ(r.error().message, c.refusal) << c.url;
        }
    }
    // Plain http is for local test stores only; with real suffixes it must be https.
    const std::vector<std::string> real = {".store.example.com", ".backend.example.com"};
    // This pair differs only in its scheme, so the refusal can come from nothing else.
    EXPECT_FALSE(check_signed_url("http://b.store.example.com/p", real).ok());
    EXPECT_TRUE(check_signed_url("https://b.store.example.com/p", real).ok());
    // No suffixes configured: nothing is trusted.
    EXPECT_FALSE(check_signed_url("https://b.store.example.com/p", {}).ok());
}

// The trusted object-store hosts: the variable over the build's list, and what an entry must be.
TEST(ListingRules, ObjectStoreHostsFromEnvironmentOverBuiltIn) {
    // Passing a list in keeps the expected results independent of what the build was configured
    // with.
    const std::vector<std::string_view> built_in = {".built.example.com", ".backend.example.com"};
    struct Case {
        const char* what;
        const char* value; // nullptr: unset
        std::vector<std::string> suffixes;
        std::vector<std::string> refused;
    };
    // Text is split at semicolons, trimmed, lower-cased and stripped of repeats. An entry needs a
    // leading dot and at least two labels. Once the variable holds more than blanks it replaces
    // the built-in list entirely, even if no entry survives: ";;" yields an empty list, not the
    // build's.
    const Case cases[] = {
        {"unset: the build's list", nullptr, {".built.example.com", ".backend.example.com"}, {}},
        {"blank: the build's list", " \t ", {".built.example.com", ".backend.example.com"}, {}},
        {"one entry replaces the list", ".wasabisys.com", {".wasabisys.com"}, {}},
        {"two in order", ".wasabisys.com;.supabase.co", {".wasabisys.com", ".supabase.co"}, {}},
        {"blanks and empty entries", " .a.example ; ;;\t.b.example;", {".a.example", ".b.example"}, {}},
        {"lower case, repeats once", ".S3.Example.COM;.s3.example.com", {".s3.example.com"}, {}},
        {"no leading dot", "supabase.co;.ok.example", {".ok.example"}, {"supabase.co"}},
        {"one label only", ".com;.localhost", {}, {".com", ".localhost"}},
        {"a lone dot", ".", {}, {"."}},
        {"empty label", ".a..example;.a.example.", {}, {".a..example", ".a.example."}},
        {"not a host name",
         ".a_b.example;.a.example/x;*.a.example;.a.example:443",
         {},
         {".a_b.example", ".a.example/x", "*.a.example", ".a.example:443"}},
        {"only refused entries: nothing trusted", "example.com", {}, {"example.com"}},
        {"only separators: nothing trusted", ";;", {}, {}},
    };
    for (const Case& c : cases) {
        // Must be a named variable set before the list is read; a temporary would end at the
        // semicolon.
        tobrel::testing::EnvVar var(OBJECT_STORE_HOSTS_VAR, c.value);
        const HostSuffixList got = signed_url_host_suffixes(built_in);
        EXPECT_EQ(got.suffixes, c.suffixes) << c.what;
        EXPECT_EQ(got.refused, c.refused) << c.what;
    }
    // The list in force decides the check: a host under none is refused exactly as before.
    tobrel::testing::EnvVar var(OBJECT_STORE_HOSTS_VAR, ".store.example.com");
    const std::vector<std::string> in_force = signed_url_host_suffixes();
    EXPECT_TRUE(check_signed_url("https://b.store.example.com/p", in_force).ok());
    // In turn: no label before the suffix, the suffix in mid-host, an unrelated host, the accepted
    // name as a user part before the real host evil.example, and a bare IP address. All use https,
    // so the scheme cannot be the cause.
    for (const char* refused : {"https://store.example.com/p", "https://b.store.example.com.evil.example/p",
                                "https://b.other.example/p", "https://b.store.example.com@evil.example/p",
                                "https://93.184.216.34/p"}) {
        auto r = check_signed_url(refused, in_force);
        ASSERT_FALSE(r.ok()) << refused;
        EXPECT_EQ(r.error().message.rfind("Untrusted image URL origin: ", 0), 0u) << refused;
    }
    // A suffix taken from the variable does not lift the https rule.
    EXPECT_FALSE(check_signed_url("http://b.store.example.com/p", in_force).ok());
}

TEST(ListingRules, SignedUrlRequestBody) {
    // The quotes in the path must be escaped, or they would end the JSON string early.
    EXPECT_EQ(signed_url_request_body("u1/b1/a \"q\".png"),
              R"({"path":"u1/b1/a \"q\".png","expires_in":3600})");
    // Unknown members are ignored, but a repeated, non-text or missing url fails the read.
    auto r = json::from_text<SignedUrlResponse>(R"({"url":"x","other":1})");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->url, "x");
    EXPECT_FALSE(json::from_text<SignedUrlResponse>(R"({"url":"x","url":"y"})").ok());
    EXPECT_FALSE(json::from_text<SignedUrlResponse>(R"({"url":5})").ok());
    EXPECT_FALSE(json::from_text<SignedUrlResponse>(R"({})").ok());
}
