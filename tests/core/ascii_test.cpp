#include "core/ascii.h"

#include <gtest/gtest.h>

namespace ascii = tobrel::ascii;

namespace {

// Only A-Z fold: digits, punctuation and UTF-8 bytes compare as themselves.
TEST(Ascii, CaseInsensitiveComparisonTable) {
    struct Case {
        std::string_view a, b;
        bool equal, a_starts_with_b;
    };
    const Case cases[] = {
        {"Origin", "origin", true, true},
        {"HTTPS://x", "https://", false, true},
        {"http", "https", false, false},
        {"", "", true, true},
        {"x", "", false, true},
        {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\xa9", false, false}, // É is not é
        {"\xc3\xa9T", "\xc3\xa9t", true, true},
        {"[@`{", "[@`{", true, true},
        {"@", "`", false, false}, // the bytes beside A-Z and a-z do not fold
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii::equal_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(ascii::equal_ignoring_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
        EXPECT_EQ(ascii::starts_with_ignoring_case(c.a, c.b), c.a_starts_with_b) << c.a << " / " << c.b;
    }
    EXPECT_EQ(ascii::lower("A-Z\xc3\x89"), "a-z\xc3\x89");
    EXPECT_EQ(ascii::upper('q'), 'Q');
    EXPECT_EQ(ascii::upper('{'), '{');
    EXPECT_EQ(ascii::upper('\xe9'), '\xe9');
}

} // namespace
