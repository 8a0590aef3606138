// The browser sign-in's values and addresses, which need no service.
#include "cloud/oauth/pkce.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace tobrel::cloud;

namespace {
// Only the 64 characters of the URL-safe base64 alphabet pass, so "+", "/" and the "=" padding
// fail. An empty string passes, which is why the lengths are checked separately.
bool url_safe(const std::string& s) {
    for (const char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_'))
            return false;
    return true;
}
} // namespace

TEST(OAuthRules, VerifierChallengeAndStateAreUrlSafeBase64OfTheirLengths) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto verifier = secure_random_b64url(PKCE_VERIFIER_BYTES);
        auto state = secure_random_b64url(OAUTH_STATE_BYTES);
        ASSERT_TRUE(verifier.ok() && state.ok());
        // Unpadded base64 carries 6 bits a character: 32 bytes are 256 bits and need 43
        // characters, 16 bytes are 128 bits and need 22. The challenge is a SHA-256 digest of 32
        // bytes, hence 43 again.
        EXPECT_EQ(verifier->size(), 43u);
        EXPECT_EQ(state->size(), 22u);
        EXPECT_EQ(pkce_challenge(*verifier).size(), 43u);
        EXPECT_TRUE(url_safe(*verifier) && url_safe(*state) && url_safe(pkce_challenge(*verifier)))
            << *verifier;
        seen.insert(*verifier);
    }
    // The set drops duplicates, so a single repeated verifier would leave fewer than 50.
    EXPECT_EQ(seen.size(), 50u);
    // SHA-256("abc") is ba7816bf…15ad, whose URL-safe form shows both "-" and "_".
    EXPECT_EQ(pkce_challenge("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
    EXPECT_EQ(*secure_random_b64url(0), "");
    // One byte gives 2 characters and two bytes give 3, since no padding fills the group up to 4.
    EXPECT_EQ(secure_random_b64url(1)->size(), 2u);
    EXPECT_EQ(secure_random_b64url(2)->size(), 3u);
}

TEST(OAuthRules, AuthorizeAddressCarriesTheFourPairsInOrder) {
    // The redirect has a query of its own, so its "?" and "=" must be escaped to stay inside
    // redirect_to.
    const std::string redirect = "http://127.0.0.1:40123/callback?state=abcdefghijklmnopqrstuv";
    EXPECT_EQ(*authorize_url("https://b.example.test//", "google", redirect, "ch-_x"),
              "https://b.example.test/auth/v1/"
              "authorize?provider=google&redirect_to=http%3A%2F%2F127.0.0.1%3A40123%2F"
              "callback%3Fstate%3Dabcdefghijklmnopqrstuv&code_challenge=ch-_x&code_challenge_method=s256");
    EXPECT_EQ(authorize_url("not a url", "google", redirect, "c").error().rfind("Invalid Supabase URL: ", 0),
              0u);
}

TEST(OAuthRules, ProviderErrorCodesAreReducedToSafeWords) {
    // The length limit lies between the 64 and 65 character rows.
    const struct {
        std::string in, out;
    } cases[] = {
        {"access_denied", "access_denied"},
        {"", "unknown"},
        {std::string(64, 'a'), std::string(64, 'a')},
        {std::string(65, 'a'), "unknown"},
        {"access-denied", "unknown"},
        {"a:b", "unknown"},
        {"Zz09_", "Zz09_"},
        {"é", "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitize_oauth_error_code(c.in), c.out) << c.in;
}
