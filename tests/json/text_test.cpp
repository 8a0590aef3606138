// The generic value, the text reader and the writers.
#include "json/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tobrel::json {
namespace {

// Pins down how JSON text is read into a Value and how values are written, down to the exact
// characters and error positions. The two helpers reduce a parse, or a parse followed by a write,
// to one string, so tables of input and expected text can cover successes and failures alike.
// Number and string tests mostly go both ways, writing a value and reading it back. The larger
// loops use fixed seeds, so a failing number comes up again on the next run.
std::string error_of(std::string_view text) {
    auto r = parse(text);
    return r.ok() ? "ok" : r.error();
}

// Because the text passes through a Value, object keys come out sorted and numbers in the writer's
// own layout: 2E3 returns as 2000.0.
std::string compact(std::string_view text) {
    auto v = parse(text);
    if (!v.ok())
        return v.error();
    auto t = to_text(*v);
    return t.ok() ? *t : t.error();
}

TEST(FloatText, ShortestRoundTripWithPointAndExponentRules) {
    // The pairs around the layout limits matter most: 1e15 is written out in full but 1e16 with an
    // exponent, and 0.00001 in full but 1e-6 with an exponent. A double always keeps a point or an
    // exponent, so it cannot be read back as an integer.
    const std::pair<double, const char*> cases[] = {
        {100.0, "100.0"},
        {0.1, "0.1"},
        {1e16, "1e16"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e15, "1000000000000000.0"},
        {1e-5, "0.00001"},
        {0.000012345, "0.000012345"},
        {1e-6, "1e-6"},
        {1.2345e-7, "1.2345e-7"},
        {1.5e300, "1.5e300"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {-2.5, "-2.5"},
        {123.456, "123.456"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {-1e21, "-1e21"},
        {0.30000000000000004, "0.30000000000000004"},
    };
    for (const auto& [d, text] : cases) {
        EXPECT_EQ(float_text(d), text) << text;
        auto back = parse(text);
        ASSERT_TRUE(back.ok()) << text;
        // Negative zero compares equal to zero, so the equality check alone would miss a lost
        // sign.
        EXPECT_EQ(std::signbit(back->as_double()), std::signbit(d)) << text;
        EXPECT_EQ(back->as_double(), d) << text;
    }
}

// Whole numbers below 2^53 are written straight from their integer digits; the text must be the
// shortest-digit layout all the same, at the boundary and on either side of it.
TEST(FloatText, WholeNumbersAreTheirIntegerDigitsWithPointZero) {
    // The list leads with the edges: 2^53 - 1 in both signs is the last whole number on the
    // integer path, and 2^52 and its successor have 53 significant bits.
    std::vector<std::int64_t> wholes = {1,
                                        -1,
                                        7,
                                        220,
                                        -200000,
                                        10000,
                                        123456789,
                                        1LL << 52,
                                        (1LL << 52) + 1,
                                        (1LL << 53) - 1,
                                        -((1LL << 53) - 1),
                                        1000000000000000LL};
    std::mt19937_64 rng(53);
    for (int i = 0; i < 100000; ++i) {
        // The bit width is drawn first so that short numbers turn up as often as long ones.
        // Drawing evenly below 2^53 would give almost nothing but 15 and 16 digits.
        const int bits = int(rng() % 53) + 1;
        // The mask keeps the low bits: a width of 3 gives 0 to 7. The widest mask is 2^53 - 1, so
        // the conversion to double below is exact.
        const auto v = std::int64_t(rng() & ((std::uint64_t(1) << bits) - 1));
        wholes.push_back(rng() % 2 ? v : -v);
    }
    for (const std::int64_t v : wholes) {
        // A masked draw can be zero, whose two signed forms are covered by the table in the test
        // above.
        if (v == 0)
            continue;
        const double d = double(v);
        const std::string text = float_text(d);
        // The expected text comes from integer formatting, independent of the float writer being
        // tested.
        ASSERT_EQ(text, std::to_string(v) + ".0");
        auto back = parse(text);
        ASSERT_TRUE(back.ok()) << text;
        ASSERT_EQ(back->as_double(), d) << text;
    }
    // At and past 2^53 the digit search answers, as before.
    EXPECT_EQ(float_text(9007199254740992.0), "9007199254740992.0");
    // This is 2^53 + 2, the next double after 2^53, because the odd number between them has no
    // double of its own. Both are still below 1e16 and so are written without an exponent.
    EXPECT_EQ(float_text(-9007199254740994.0), "-9007199254740994.0");
    EXPECT_EQ(float_text(0.5), "0.5");
    // Values below 2^53 that are not whole must keep their fraction and not be cut to integer
    // digits.
    EXPECT_EQ(float_text(-220.25), "-220.25");
}

// Strings are scanned eight bytes at a time; a byte that needs an escape is escaped wherever it
// stands in the word, next to UTF-8 and DEL, as the byte-by-byte rule says.
TEST(StringText, EveryEscapeAtEveryPlaceOfAWord) {
    // A plain byte-by-byte escaper serves as the yardstick, kept simple enough to check by eye
    // against the faster one.
    auto reference = [](std::string_view s) {
        std::string out = "\"";
        // Reading the bytes as unsigned matters: as signed characters, UTF-8 bytes from 0x80 up
        // would be negative, pass the test for control characters and index the hex digits out of
        // range.
        for (unsigned char c : s) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20) {
                    const char hex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += char(c);
                }
            }
        }
        return out + "\"";
    };
    // The filler mixes bytes that must pass unescaped: two- and three-byte UTF-8 sequences, DEL
    // and a slash. Its 22 bytes cover the longest cut of 19 taken below.
    const std::string filler = "ab\xc3\xa9\x7f/\xe2\x80\xa8xyz0123456789";
    // The counter is an int so that it can reach 0x100 and end the loop; an unsigned char would
    // wrap from 255 to 0.
    for (int c = 0; c < 0x100; ++c) {
        for (std::size_t at = 0; at <= 19; ++at) {
            // The result is always 20 bytes, two whole words and a tail of four, with the tested
            // byte at each place in turn. Cuts may split a UTF-8 sequence, so the output is
            // compared with the reference and not parsed.
            std::string s = filler.substr(0, at) + char(c) + filler.substr(0, 19 - at);
            std::string out;
            append_string(out, s);
            ASSERT_EQ(out, reference(s)) << c << " at " << at;
        }
    }
}

TEST(FloatText, NonFiniteIsRefusedByTheWriter) {
    for (double d :
         {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        // The bad number sits in an array after a good one, so the failure must reach the caller
        // even when part of the text has already been produced.
        auto r = to_text(Value(Array{Value(1), Value(d)}));
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().find("non-finite"), std::string::npos) << r.error();
    }
}

TEST(StringText, Escapes) {
    // The control character row gives its length explicitly, since a string built from the bare
    // literal would stop at the zero byte. Slash and DEL are written as they are, though an
    // escaped slash is accepted in reading.
    const std::pair<std::string, const char*> cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
        {"/\x7f", "\"/\x7f\""},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
    };
    for (const auto& [s, text] : cases) {
        EXPECT_EQ(*to_text(Value(s)), text);
        auto back = parse(text);
        ASSERT_TRUE(back.ok()) << text;
        EXPECT_EQ(back->as_string(), s);
    }
    // Reading takes every escape, also those the writer never produces.
    EXPECT_EQ(parse(R"("\/\u00e9\uD83D\uDE00\u0000")")->as_string(),
              std::string("/\xc3\xa9\xf0\x9f\x98\x80\0", 8));
}

TEST(TextReader, NumbersKeepIntegerAndFloatApart) {
    // An integer stays exact while it fits in 64 bits, signed or unsigned. One step beyond either
    // end, as with 18446744073709551616, it becomes a float instead of an error.
    EXPECT_EQ(parse("5")->kind(), Kind::Int);
    EXPECT_EQ(parse("-9223372036854775808")->as_int(), INT64_MIN);
    EXPECT_EQ(parse("18446744073709551615")->as_uint(), UINT64_MAX);
    EXPECT_EQ(parse("18446744073709551616")->kind(), Kind::Float);
    EXPECT_EQ(parse("-9223372036854775809")->kind(), Kind::Float);
    EXPECT_EQ(parse("1.0")->kind(), Kind::Float);
    EXPECT_EQ(parse("1e2")->kind(), Kind::Float);
    // An integer zero has no sign, so -0 is read as a float to keep it.
    auto negzero = parse("-0");
    EXPECT_EQ(negzero->kind(), Kind::Float);
    EXPECT_TRUE(std::signbit(negzero->as_float()));
    // A number too small for a double becomes zero, whereas one too large, such as 1e400, is an
    // error in the test below.
    EXPECT_EQ(parse("1e-400")->as_float(), 0.0);
    EXPECT_EQ(compact("[1,-1,1.5,2E3,-0.0,12345678901234567890]"),
              "[1,-1,1.5,2000.0,-0.0,12345678901234567890]");
}

TEST(TextReader, FailuresCarryLineAndColumn) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"x", "expected value at line 1 column 1"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"[1,\n  2,\n  tru]", "expected ident at line 3 column 6"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"1e400", "number out of range at line 1 column 5"},
        {"[\n1e999]", "number out of range at line 2 column 5"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\q\"", "invalid escape at line 1 column 3"},
        {"\"\\uD800\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uDC00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
        {"{\"a\":[}", "expected value at line 1 column 7"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(error_of(text), expected) << text;
}

TEST(Value, ObjectsKeepTheLastValueAndIterateInByteOrder) {
    auto v = parse(R"({"b":1,"a":2,"\u00e9":3,"B":4,"b":5,"a":null})");
    ASSERT_TRUE(v.ok());
    std::string order;
    for (const auto& m : v->as_object())
        order += m.key + ",";
    // Order is by byte, not alphabet: upper case B comes before a, and the two-byte é comes after
    // the ASCII letters. Six members leave four keys, as a and b each occur twice.
    EXPECT_EQ(order, "B,a,b,\xc3\xa9,");
    EXPECT_EQ(v->find("b")->as_int(), 5);
    EXPECT_TRUE(v->find("a")->is_null());
    EXPECT_EQ(*to_text(*v), "{\"B\":4,\"a\":null,\"b\":5,\"\xc3\xa9\":3}");

    // Building an object in code follows the same rules as parsing: keys are sorted whatever the
    // order of insertion, and the second set of z replaces the first.
    Object o;
    o.set("z", 1);
    o.set("a", 2);
    o["m"] = Value("x");
    o.set("z", 3);
    EXPECT_EQ(*to_text(Value(o)), R"({"a":2,"m":"x","z":3})");
    EXPECT_TRUE(o.erase("m"));
    EXPECT_FALSE(o.contains("m"));
}

TEST(TextReader, NestingLimitHoldsWithoutDeepRecursion) {
    // Wraps the number 1 in the given count of arrays or single-member objects, built with loops
    // so that the helper itself does not recurse.
    auto nested = [](int depth, bool objects) {
        std::string s;
        for (int i = 0; i < depth; ++i)
            s += objects ? "{\"a\":" : "[";
        s += "1";
        for (int i = 0; i < depth; ++i)
            s += objects ? "}" : "]";
        return s;
    };
    EXPECT_TRUE(parse(nested(128, false)).ok());
    EXPECT_TRUE(parse(nested(128, true)).ok());
    EXPECT_EQ(error_of(nested(129, false)), "recursion limit exceeded at line 1 column 129");
    // Each object opening takes five characters, so 128 of them fill 640 columns and the brace
    // that goes too far is at 641.
    EXPECT_EQ(error_of(nested(129, true)), "recursion limit exceeded at line 1 column 641");
    // Far deeper input stops at the limit instead of exhausting the stack.
    EXPECT_EQ(error_of(nested(200000, false)), "recursion limit exceeded at line 1 column 129");
    // A second brace straight after the first is no valid key, so this input fails at column 2,
    // before depth plays a part.
    EXPECT_EQ(error_of(std::string(200000, '{')), "key must be a string at line 1 column 2");
    std::string deep_objects;
    // The objects are never closed, which does not matter: the limit is met at an opening brace,
    // long before the end of the text.
    for (int i = 0; i < 200000; ++i)
        deep_objects += "{\"k\":";
    EXPECT_EQ(error_of(deep_objects), "recursion limit exceeded at line 1 column 641");
}

TEST(Writer, CompactAndPrettyLayouts) {
    // The keys are given out of order and the containers include an empty object and an empty
    // array, which the pretty layout must keep on one line instead of breaking open.
    const char* text = R"({"b":[1,{"x":true},[]],"a":{},"c":"s"})";
    EXPECT_EQ(compact(text), R"({"a":{},"b":[1,{"x":true},[]],"c":"s"})");
    EXPECT_EQ(*to_pretty_text(*parse(text)), "{\n"
                                             "  \"a\": {},\n"
                                             "  \"b\": [\n"
                                             "    1,\n"
                                             "    {\n"
                                             "      \"x\": true\n"
                                             "    },\n"
                                             "    []\n"
                                             "  ],\n"
                                             "  \"c\": \"s\"\n"
                                             "}");
    // Whitespace of every kind between tokens is read.
    EXPECT_EQ(compact(" \t\r\n[ 1 ,\n\t2 ] \n"), "[1,2]");
}

} // namespace
} // namespace tobrel::json

namespace tobrel::json {
namespace {

TEST(FloatText, MillionRandomDoublesReadBackBitExactly) {
    std::mt19937_64 rng(20261215);
    int checked = 0;
    while (checked < 1000000) {
        const auto bits = rng();
        const double d = std::bit_cast<double>(bits);
        // Random bits can form an infinity or a NaN, which have no JSON text. They are skipped
        // before the count goes up, so a full million finite doubles are checked.
        if (!std::isfinite(d))
            continue;
        ++checked;
        char buf[FLOAT_TEXT_MAX];
        // format_float fills the buffer and returns the length, and the view takes just that many
        // characters. It points into buf, so it must not outlive this pass of the loop.
        const std::string_view text(buf, format_float(d, buf));
        TextReader in(text);
        Number n;
        ASSERT_EQ(in.peek(), Next::Number) << text;
        ASSERT_TRUE(in.read_number(n) && in.finish()) << text << ": " << in.error();
        // Whole doubles must come back as floats too; the written point or exponent is what tells
        // them from integers.
        ASSERT_EQ(n.type, Number::Type::Float) << text;
        // Comparing bit patterns is stricter than comparing doubles, which would let a zero with
        // the wrong sign through.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(n.f), bits) << text;
    }
}

} // namespace
} // namespace tobrel::json
