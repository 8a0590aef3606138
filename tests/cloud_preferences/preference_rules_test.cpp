// The argument checks of the account preferences: user ids and preference sizes.
#include "cloud/preferences/preferences.h"
#include "json/text_reader.h"

#include <gtest/gtest.h>

#include <string>

using namespace tobrel;
using namespace tobrel::cloud;

TEST(PreferenceRules, UserIdsAndPreferenceSizes) {
    EXPECT_TRUE(validate_profile_user_id(std::string(128, 'a')).ok());
    for (const std::string bad :
         {std::string(129, 'a'), std::string(), std::string("a.b"), std::string("a b"), std::string("é")})
        EXPECT_EQ(validate_profile_user_id(bad).error(), "Invalid user ID format") << bad;
    for (const char* v : {"null", "[]", "\"x\"", "1"})
        EXPECT_EQ(check_preferences(*json::parse(v)).error(), "Preferences must be a JSON object") << v;
    EXPECT_TRUE(check_preferences(*json::parse("{}")).ok());
    // {"k":"…"} is 8 bytes around the text; the spaces of the source text do not count.
    const std::string exact = "{ \"k\" : \"" + std::string(8192 - 8, 'x') + "\" }";
    EXPECT_TRUE(check_preferences(*json::parse(exact)).ok());
    const std::string over = "{\"k\":\"" + std::string(8192 - 7, 'x') + "\"}";
    EXPECT_EQ(check_preferences(*json::parse(over)).error(), "Preferences are too large");
}
