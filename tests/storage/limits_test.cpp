/*
 * Pins down the text rules for stored values: board names, character cuts, colours, anchors,
 * number formatting and trimming. Tables pair inputs on both sides of each boundary with the
 * expected outcome.
 */
#include "storage/limits.h"

#include <gtest/gtest.h>
#include <optional>

using namespace tobrel::storage;

namespace {

TEST(Limits, BoardNameTable) {
    // Three bytes in UTF-8, so 200 of them make 600 bytes and exceed the name limit of 500, which
    // counts bytes.
    const std::string euro = "\xe2\x82\xac";
    std::string euros;
    for (int i = 0; i < 200; ++i)
        euros += euro;
    // Names of only white space, including the ideographic space U+3000, count as empty. The
    // explicit length 3 keeps the null byte in the string, and that error wins over the one for <.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {std::string(500, 'n'), std::nullopt},
        {std::string(501, 'n'), "Board name exceeds maximum length of 500 characters"},
        {euros, "Board name exceeds maximum length of 500 characters"},
        {"   ", "Board name must be at least 1 character(s)"},
        {"\xe3\x80\x80\t", "Board name must be at least 1 character(s)"},
        {"", "Board name must be at least 1 character(s)"},
        {" spaced ", std::nullopt},
        {std::string("a\0<", 3), "Board name cannot contain null bytes"},
        {"a<b", "Board name cannot contain < or > characters"},
    };
    for (const auto& [name, expected] : cases) {
        auto r = validate_board_name(name);
        EXPECT_EQ(r ? std::nullopt : std::optional<std::string>(r.error()), expected) << name;
    }
}

TEST(Limits, TextRules) {
    // Two characters are three bytes here, as the accented letter takes two.
    EXPECT_EQ(first_chars("h\xc3\xa9llo", 2), "h\xc3\xa9");
    std::string t(1200, 'x');
    // The result tells whether anything was cut, so the second call returns false.
    EXPECT_TRUE(cut_chars(t, 1000));
    EXPECT_EQ(t.size(), 1000u);
    EXPECT_FALSE(cut_chars(t, 1000));
    std::string accents;
    for (int i = 0; i < 1000; ++i)
        accents += "\xc3\xa9";
    EXPECT_FALSE(cut_chars(accents, 1000)); // 1,000 characters in 2,000 bytes stay whole

    for (const char* ok : {"#abc", "#A1B2C3", "#a1b2c3d4"})
        EXPECT_TRUE(is_hex_color(ok)) << ok;
    for (const char* no : {"#12345", "abc", "#ggg", "#1234567890", ""})
        EXPECT_FALSE(is_hex_color(no)) << no;

    // Numbered positions run from 1 to 15 without leading zeros, and face needs two of them.
    for (const char* ok : {"top-1", "left-15", "face-15-15", "face-1-9", "left-center", "bottom-right"})
        EXPECT_TRUE(is_valid_anchor(ok)) << ok;
    for (const char* no : {"top-16", "top-0", "top-01", "face-0-3", "face-3", "center", "middle-2", ""})
        EXPECT_FALSE(is_valid_anchor(no)) << no;

    // Whole values print without a decimal point or exponent.
    EXPECT_EQ(shortest_number(200000.5), "200000.5");
    EXPECT_EQ(shortest_number(-250000), "-250000");
    EXPECT_EQ(shortest_number(10001), "10001");
    EXPECT_EQ(shortest_number(0.1), "0.1");
    // The no-break space goes too, but inner spaces stay.
    EXPECT_EQ(trim_unicode_space("\xc2\xa0 a b\n"), "a b");
}

} // namespace
