// The rules that need no service: the token reply records, token summaries, expiry, and the
// argument checks of the account commands (refused before anything is read or sent).
#include "cloud/auth/account.h"
#include "cloud/auth/account_rules.h"
#include "cloud/auth/desktop_store.h"
#include "cloud/auth/records.h"
#include "cloud/client/frontend_url.h"
#include "cloud/token_refresh/token_refresh.h"
#include "cloud_auth/keyring_support.h"
#include "core/time_text.h"
#include "json/text_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

using namespace tobrel;
using namespace tobrel::cloud;

namespace {
// Checks the sign-in rules that can be judged inside the process, along with the time limit around
// keyring work. Several tests run a table that pairs an input with the expected answer, where an
// empty error text means the input is accepted. Environment variables and the timeout streak are
// shared by the whole process, so the tests using them depend on the order of their own steps.
const std::string USER = R"({"id":"u1","email":"a@b.c","created_at":"2026-01-01T00:00:00Z"})";
// The expires text is pasted in without quotes, so a case can supply a number, a fraction or a
// quoted string. The extra text lands in front of the user key and has to bring its own trailing
// comma.
std::string reply(const std::string& expires, const std::string& user = USER, const std::string& extra = "") {
    return R"({"access_token":"a.b.c","token_type":"bearer","expires_in":)" + expires +
           R"(,"refresh_token":"r",)" + extra + R"("user":)" + user + "}";
}
} // namespace

TEST(AuthRecords, ReadStrictlyByTheTable) {
    // expires_in must be written as a whole number that fits 64 signed bits: 3600.0 and 3.6e3 are
    // refused although they equal 3600, and 9223372036854775808 is one above the largest value.
    // When both refresh_token and user are absent, the error names refresh_token. The last case is
    // cut after 40 characters, in the middle of the word bearer.
    struct Case {
        std::string text;
        std::string error; // empty: reads
    } cases[] = {
        {reply("3600"), ""},
        {reply("-60"), ""},
        {reply("1000000000000000"), ""},
        {reply("3600", R"({"id":"u1","email":null,"created_at":"x","identities":[{"a":1}]})",
               R"("expires_at":1,)"),
         ""},
        {reply("3600.0"), "expected i64"},
        {reply("3.6e3"), "expected i64"},
        {reply("\"3600\""), "expected i64"},
        {reply("9223372036854775808"), "expected i64"},
        {R"({"access_token":"a","token_type":"t","expires_in":1,"refresh_token":"r"})",
         "missing field `user`"},
        {R"({"access_token":"a","token_type":"t","expires_in":1})", "missing field `refresh_token`"},
        {reply("1", R"({"id":"u1"})"), "missing field `created_at`"},
        {reply("1", R"({"id":null,"created_at":"x"})"), "id"},
        {R"({"access_token":"a","access_token":"b","token_type":"t","expires_in":1,"refresh_token":"r","user":)" +
             USER + "}",
         "duplicate field `access_token`"},
        {reply("1").substr(0, 40), "EOF"},
    };
    for (const auto& c : cases) {
        auto r = read_auth_response(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << c.text << ": " << r.error();
        } else {
            ASSERT_FALSE(r.ok()) << c.text;
            // A substring match, so a case pins the part of the message that matters and leaves
            // the rest open.
            EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << ": " << r.error();
        }
    }
    // A null email and a missing updated_at both read as an empty optional, whereas the table
    // above shows that a null id or a missing created_at fails the read.
    auto r = read_auth_response(reply("3600", R"({"id":"u1","email":null,"created_at":"x"})"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->expires_in, 3600);
    EXPECT_FALSE(r->user.email);
    EXPECT_FALSE(r->user.updated_at);
}

TEST(AuthRecords, TokenSummaryNeverShowsTheToken) {
    // The parts are the dots plus one, so a..b has three, the middle one empty, and an empty token
    // still has one.
    EXPECT_EQ(token_summary("a.b"), "len=3, parts=2");
    EXPECT_EQ(token_summary("a..b"), "len=4, parts=3");
    EXPECT_EQ(token_summary(""), "len=0, parts=1");
    EXPECT_EQ(token_summary("secret-token"), "len=12, parts=1");
}

TEST(AuthRecords, TokenExpiringWithinTheMarginOrUnreadable) {
    auto at = [](int secs) {
        return format_rfc3339(std::chrono::system_clock::now() + std::chrono::seconds(secs));
    };
    EXPECT_TRUE(is_token_expiring(std::nullopt));
    EXPECT_TRUE(is_token_expiring(std::string("tomorrow")));
    EXPECT_TRUE(is_token_expiring(at(299)));
    // The margin is 300 seconds, and by the time of the check no more than that is left. The first
    // case outside it uses 302, so that the time passing between the two clock readings cannot tip
    // it over.
    EXPECT_TRUE(is_token_expiring(at(300)));
    EXPECT_TRUE(is_token_expiring(at(-10)));
    EXPECT_FALSE(is_token_expiring(at(302)));
    EXPECT_FALSE(is_token_expiring(at(600)));
}

// The guard with work of the test's making: one that outlives the limit, and ones that throw
// (the secret-store library never throws, so only such work reaches that path).
TEST(KeyringGuard, AWorkerThatThrowsIsAnsweredAsPanickedAndLeavesTheStreak) {
    auto logs = tobrel::testing::capture_log();
    auto slow = with_keyring_timeout<void>("read", []() -> Result<void> {
        std::this_thread::sleep_for(std::chrono::seconds(6));
        return {};
    });
    ASSERT_FALSE(slow.ok());
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves the advice that follows it open.
    EXPECT_EQ(slow.error().rfind("PLATFORM_KEYRING_UNAVAILABLE: Keyring read timed out after 5s.", 0), 0u);
    // The streak has to be 1 before the throwing works run. Starting from 0, a worker that wrongly
    // reset it would look the same as one that left it alone.
    ASSERT_EQ(keyring_timeout_streak(), 1);
    struct Case {
        std::function<Result<void>()> work;
        std::string text;
    };
    // The empty text leaves the message ending right after the colon, and the thrown int is no
    // std::exception, so there is no text to take from it.
    for (const auto& c : {Case{[]() -> Result<void> { throw std::runtime_error("boom"); }, "boom"},
                          Case{[]() -> Result<void> { throw std::runtime_error(""); }, ""},
                          Case{[]() -> Result<void> { throw 7; }, "unknown error"}}) {
        auto r = with_keyring_timeout<void>("store", c.work);
        // An unexpected success is compared as the text ok, so the error is asked for only when
        // there is one.
        EXPECT_EQ(r.ok() ? std::string("ok") : r.error(),
                  "PLATFORM_KEYRING_UNAVAILABLE: Keyring store panicked: " + c.text);
        EXPECT_TRUE(logs->contains("Keyring store task panicked: " + c.text)) << c.text;
        EXPECT_EQ(keyring_timeout_streak(), 1) << "a worker without a result leaves the streak: " << c.text;
    }
    // An error returned by the work comes back word for word, without the
    // PLATFORM_KEYRING_UNAVAILABLE prefix that time-outs and throws get.
    auto failed = with_keyring_timeout<int>("clear", []() -> Result<int> { return fail("its own failure"); });
    EXPECT_EQ(failed.ok() ? std::string("ok") : failed.error(), "its own failure");
    EXPECT_EQ(keyring_timeout_streak(), 0) << "a completed work, even a failed one, resets it";
}

// The address and password rules run before the configuration is read: with no backend
// configured, a refused argument still answers its own text, so nothing could have been sent.
TEST(AccountRules, AddressesAndPasswordsAreJudgedBeforeAnythingIsSent) {
    unsetenv(SUPABASE_URL_VAR);
    unsetenv(SUPABASE_ANON_KEY_VAR);
    const std::string bad_format = "Invalid email format";
    // 250 letters and the 4 characters of @b.c make 254, the longest address accepted; the other
    // is one longer.
    const std::string a254 = std::string(250, 'a') + "@b.c", a255 = "a" + a254;
    // The address limit counts bytes: 252 bytes pass, while two more of these letters give 256
    // bytes and are refused, though that is only 130 characters.
    std::string two_byte;
    for (int i = 0; i < 124; ++i)
        two_byte += "é";
    two_byte += "@b.c"; // 128 characters in 252 bytes
    // The part after the @ needs a dot that is neither its first nor its last character, so a.b@c
    // is refused because its only dot stands before the @. A second @, a doubled dot and outer
    // blanks are accepted.
    struct EmailCase {
        std::string email, answer;
    } emails[] = {
        {"", "Email cannot be empty"},
        {a255, "Email exceeds maximum length of 254 characters"},
        {"éé" + two_byte, "Email exceeds maximum length of 254 characters"}, // 130 characters, 256 bytes
        {"no-at-sign", bad_format},
        {"@b.c", bad_format},
        {"a@", bad_format},
        {"a.b@c", bad_format},
        {"a@.b.c", bad_format},
        {"a@b.c.", bad_format},
        {a254, ""},
        {two_byte, ""},
        {"a.@b.c", ""},
        {"a@b@c.d", ""},
        {" a@b..c ", ""},
    };
    for (const auto& c : emails) {
        auto r = validate_email(c.email);
        EXPECT_EQ(r.ok() ? "" : r.error(), c.answer) << c.email;
    }
    const std::string too_short = "Password must be at least 12 characters";
    // Cases breaking two rules fix the order of the checks: length comes before invalid
    // characters, those before the missing number, and the uppercase letter before the number as
    // well. Only plain ASCII capitals count as uppercase, so É and À do not help.
    struct PasswordCase {
        std::string password, answer;
    } passwords[] = {
        {"Abcdefgh123", too_short},
        {"Abcdefgh1234", ""},
        {"Ab1" + std::string(125, 'x'), ""},
        {"Ab1" + std::string(126, 'x'), "Password exceeds maximum length of 128 characters"},
        {"Ab1" + std::string("éééééééé") + "x", ""}, // 12 characters in 20 bytes
        {"ÉÀabcdefgh123", "Password must contain at least one uppercase letter"},
        {std::string("Abcdefghijklmnopqrs") + '\0', "Password contains invalid characters"}, // 20, no digit
        {std::string("Abcdefgh1") + '\0', too_short},                                        // 10
        {"abcdefghijkl", "Password must contain at least one uppercase letter"},
        {"ABCDEFGHIJK1", "Password must contain at least one lowercase letter"},
        {"ABCDEFghijkl", "Password must contain at least one number"},
    };
    for (const auto& c : passwords) {
        auto r = validate_password(c.password);
        EXPECT_EQ(r.ok() ? "" : r.error(), c.answer) << c.password.size();
    }
    tobrel::testing::RecordingSink sink;
    EXPECT_EQ(sign_in(sink, "no-at-sign", "x").error(), bad_format);
    EXPECT_EQ(sign_up(sink, "no-at-sign", "weak").error(), bad_format) << "the address is judged first";
    EXPECT_EQ(sign_up(sink, "a@b.c", "weak").error(), too_short) << "the password before the configuration";
    EXPECT_EQ(reset_password("").error(), "Email cannot be empty");
    // Both arguments pass here, so the call gets as far as the configuration that was unset above.
    // This shows that the earlier refusals came before it was looked at.
    EXPECT_EQ(sign_up(sink, "a@b.c", "Abcdefgh1234").error(), CONFIG_MISSING_MESSAGE);
}

TEST(AccountRules, FrontEndAddressIsTakenOnlyWhenSafeToPutInAMail) {
    const std::string built_in(built_in_frontend_url());
    struct Case {
        const char* value;
        std::string answer;
    } cases[] = {
        {"", built_in},
        {"   ", built_in},
        {"/", built_in},
        {"https://x.test///", "https://x.test"},
        {"https://x.test/app/", "https://x.test/app"},
        {"http://127.0.0.1:5173/", "http://127.0.0.1:5173"},
        {"http://localhost:5173", "http://localhost:5173"},
        {"http://x.test", built_in},
        {"javascript:alert(1)", built_in},
        {"x.test", built_in},
        {"https://user:pw@x.test", built_in},
        {"https://x.test@evil.test", built_in},
        {"https://x.test/?next=evil", built_in},
        {"https://x.test/#frag", built_in},
        {" https://x.test", built_in},
        {"https://x.test/a b", built_in},
        {"https://x.test\n", built_in},
        {"\xff\xfe", built_in},
    };
    for (const auto& c : cases) {
        // The final 1 overwrites the value of the previous case; with 0 the first value would stay
        // for the whole table.
        setenv(FRONTEND_URL_VAR, c.value, 1);
        EXPECT_EQ(frontend_base_url(), c.answer) << c.value;
    }
    unsetenv(FRONTEND_URL_VAR);
    EXPECT_EQ(frontend_base_url(), built_in);
    EXPECT_EQ(built_in.rfind("https://", 0), 0u);
}
