/*
 * Reads JSON text in one forward pass, either token by token or into a generic value tree. A
 * caller asks peek() what comes next and then calls the matching reader, which relies on that
 * first byte having been checked. Containers are walked in a loop: begin, then next_key or
 * next_element before each value, until that call consumes the closing bracket and gives the depth
 * level back. A failure is stored as a byte index with its text and travels up as false or -1;
 * line and column are worked out later in error(). read_value, skip_value and invalid_type share
 * the same token readers.
 */
#include "json/text_reader.h"

#include "core/hex.h"
#include "core/utf8.h"
#include "json/messages.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace tobrel::json {

namespace {

// Bytes that end the fast scan of a string: quote, backslash, control characters, non-ASCII.
struct StringStops {
    // Indexed by the byte as unsigned char; a negative char would index before the table.
    bool stop[256] = {};
    constexpr StringStops() {
        for (int c = 0; c < 0x20; ++c)
            stop[c] = true;
        for (int c = 0x80; c < 0x100; ++c)
            stop[c] = true;
        stop[static_cast<unsigned char>('"')] = true;
        stop[static_cast<unsigned char>('\\')] = true;
    }
};
constexpr StringStops STOPS;

// Length of the well-formed UTF-8 sequence at p (overlong forms, surrogates and values above
// U+10FFFF are not), or 0. Only non-ASCII bytes come here; the scan handles the others itself.
int utf8_length(const char* p, const char* e) {
    char32_t cp;
    return static_cast<int>(utf8::decode_at(std::string_view(p, static_cast<std::size_t>(e - p)), 0, cp));
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

constexpr std::string_view CONTROL_IN_STRING =
    "control character (\\u0000-\\u001F) found while parsing a string";

} // namespace

// Keeps the first failure, so a report made while unwinding cannot replace the original cause.
// index is the count of bytes read, not the offset of the bad byte.
bool TextReader::fail_at(std::size_t index, std::string_view message) {
    if (failed_)
        return false;
    failed_ = true;
    error_index_ = index;
    error_.assign(message);
    return false;
}

std::string TextReader::error() const {
    if (!failed_)
        return {};
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < error_index_; ++i)
        if (b_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    return error_ + " at line " + std::to_string(line) + " column " +
           std::to_string(error_index_ - line_start);
}

bool TextReader::fail(std::string_view message) {
    return fail_at(static_cast<std::size_t>(p_ - b_), message);
}

bool TextReader::fail_next(std::string_view message) {
    // At the end of the input there is no next byte to count, so nothing is added.
    return fail_at(static_cast<std::size_t>(p_ - b_) + (p_ < e_ ? 1 : 0), message);
}

bool TextReader::value_syntax_error() {
    skip_ws();
    if (p_ == e_)
        return fail("EOF while parsing a value");
    return fail_next("expected value");
}

// Expects p_ on the opening bracket. 128 open containers are accepted and the 129th fails, which
// also bounds the recursion of read_value and skip_value. A container left midway keeps its level
// until rewind restores the depth.
bool TextReader::enter() {
    if (depth_ == MAX_DEPTH)
        return fail_next("recursion limit exceeded");
    ++depth_;
    ++p_;
    return true;
}

// Steps over the first byte unseen, as peek() has matched it. Input "nul" gives the EOF text and
// "nulx" fails at the x, but "nullx" passes here and leaves the x for the next read.
bool TextReader::read_literal(std::string_view rest) {
    ++p_;
    for (char c : rest) {
        if (p_ == e_)
            return fail("EOF while parsing a value");
        if (*p_ != c)
            return fail_next("expected ident");
        ++p_;
    }
    return true;
}

bool TextReader::read_null() {
    return read_literal("ull");
}

bool TextReader::read_bool(bool& out) {
    // Decided by the first byte alone, so out is written even when the rest of the word is wrong.
    out = *p_ == 't';
    return read_literal(out ? "rue" : "alse");
}

// Checks the grammar by hand while summing the integer part, then stores an Int, a UInt above
// INT64_MAX, or else a double parsed from the same bytes. An integer too large for 64 bits becomes
// a Float instead of failing.
bool TextReader::read_number(Number& out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative)
        ++p_;
    if (p_ == e_)
        return fail("EOF while parsing a value");
    std::uint64_t mag = 0;
    bool overflow = false;
    if (*p_ == '0') {
        ++p_;
        // A leading zero must stand alone: 0 and 0.5 pass, 01 is refused at the 1.
        if (p_ < e_ && is_digit(*p_))
            return fail_next("invalid number");
    } else if (is_digit(*p_)) {
        while (p_ < e_ && is_digit(*p_)) {
            unsigned d = static_cast<unsigned>(*p_ - '0');
            // True exactly when mag * 10 + d would pass UINT64_MAX: after 1844674407370955161 a 5
            // still fits, a 6 does not. Once this is set mag is meaningless, but the loop must
            // still consume the digits.
            if (mag > (UINT64_MAX - d) / 10)
                overflow = true;
            mag = mag * 10 + d;
            ++p_;
        }
    } else {
        return fail_next("invalid number");
    }
    bool is_float = false;
    if (p_ < e_ && *p_ == '.') {
        is_float = true;
        ++p_;
        if (p_ == e_)
            return fail("EOF while parsing a value");
        if (!is_digit(*p_))
            return fail_next("invalid number");
        while (p_ < e_ && is_digit(*p_))
            ++p_;
    }
    if (p_ < e_ && (*p_ == 'e' || *p_ == 'E')) {
        is_float = true;
        ++p_;
        if (p_ < e_ && (*p_ == '+' || *p_ == '-'))
            ++p_;
        if (p_ == e_)
            return fail("EOF while parsing a value");
        if (!is_digit(*p_))
            return fail_next("invalid number");
        while (p_ < e_ && is_digit(*p_))
            ++p_;
    }
    if (!is_float && !overflow) {
        if (!negative) {
            if (mag <= static_cast<std::uint64_t>(INT64_MAX)) {
                out.type = Number::Type::Int;
                out.i = static_cast<std::int64_t>(mag);
            } else {
                out.type = Number::Type::UInt;
                out.u = mag;
            }
            return true;
        }
        // The negative range reaches one further: -9223372036854775808 is INT64_MIN. Subtracting
        // in unsigned arithmetic avoids a signed overflow there.
        if (mag != 0 && mag <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
            out.type = Number::Type::Int;
            out.i = static_cast<std::int64_t>(0 - mag);
            return true;
        }
        // "-0" keeps its sign as a float; larger negatives do not fit an integer.
    }
    out.type = Number::Type::Float;
    auto r = std::from_chars(start, p_, out.f);
    // from_chars uses one code for overflow and underflow and leaves out.f untouched, so the
    // decimal exponent has to tell them apart.
    if (r.ec == std::errc::result_out_of_range) {
        // Too large for a double, or so small that it reads as zero.
        const char* m = start + negative;
        long exp10 = 0;
        const char* q = m;
        while (q < p_ && (*q == '0' || *q == '.'))
            ++q; // leading zeros
        // Decimal exponent of the first significant digit.
        const char* dot = static_cast<const char*>(std::memchr(m, '.', static_cast<std::size_t>(p_ - m)));
        const char* ex = m;
        while (ex < p_ && *ex != 'e' && *ex != 'E')
            ++ex;
        const char* int_end = dot && dot < ex ? dot : ex;
        // For 12300 this gives 4, the power of ten of its first digit; for 0.001 the other branch
        // gives -3.
        if (q < int_end)
            exp10 = int_end - q - 1;
        else
            exp10 = -(q - (dot ? dot : int_end)); // first significant digit after the point
        if (ex < p_) {
            long e = 0;
            const char* s = ex + 1;
            bool eneg = *s == '-';
            if (*s == '+' || *s == '-')
                ++s;
            // Stops growing once past 100000, so a long run of exponent digits cannot overflow e,
            // yet the value stays far outside a double's range.
            for (; s < p_; ++s)
                e = e > 100000 ? e : e * 10 + (*s - '0');
            exp10 += eneg ? -e : e;
        }
        // q reaches ex when the digits are all zeros. 1e-400 reads as 0.0, while 1e400 fails
        // below.
        if (q >= ex || exp10 < 0) {
            out.f = negative ? -0.0 : 0.0;
            return true;
        }
        return fail("number out of range");
    }
    if (r.ec != std::errc() || !std::isfinite(out.f))
        return fail("number out of range");
    return true;
}

// Expects p_ on the opening quote. Without escapes the result is a view straight into the input;
// at the first backslash read_string_slow takes over with the part already scanned.
bool TextReader::read_string_view(std::string_view& out) {
    ++p_; // opening quote
    const char* start = p_;
    while (p_ < e_) {
        const unsigned char c = static_cast<unsigned char>(*p_);
        if (!STOPS.stop[c]) {
            ++p_;
            continue;
        }
        if (c == '"') {
            out = std::string_view(start, static_cast<std::size_t>(p_ - start));
            ++p_;
            return true;
        }
        if (c == '\\')
            return read_string_slow(start, out);
        if (c < 0x20)
            return fail_next(CONTROL_IN_STRING);
        // By elimination c is 0x80 or above here. The sequence is checked and stepped over as a
        // whole, so p_ does not stop inside a character.
        int n = utf8_length(p_, e_);
        if (n == 0)
            return fail_next("invalid unicode code point");
        p_ += n;
    }
    return fail("EOF while parsing a string");
}

bool TextReader::read_string_slow(const char* start, std::string_view& out) {
    // Replaces the contents of the shared buffer, which is why a view from an earlier read can go
    // stale.
    scratch_.assign(start, p_);
    while (p_ < e_) {
        const unsigned char c = static_cast<unsigned char>(*p_);
        if (!STOPS.stop[c]) {
            scratch_ += static_cast<char>(c);
            ++p_;
        } else if (c == '"') {
            ++p_;
            out = scratch_;
            return true;
        } else if (c == '\\') {
            ++p_;
            if (!read_escape(scratch_))
                return false;
        } else if (c < 0x20) {
            return fail_next(CONTROL_IN_STRING);
        } else {
            int n = utf8_length(p_, e_);
            if (n == 0)
                return fail_next("invalid unicode code point");
            scratch_.append(p_, static_cast<std::size_t>(n));
            p_ += n;
        }
    }
    return fail("EOF while parsing a string");
}

// Expects p_ just after the backslash. One-letter escapes share the step at the end, while the u
// case advances by itself and returns.
bool TextReader::read_escape(std::string& out) {
    if (p_ == e_)
        return fail("EOF while parsing a string");
    char c = *p_;
    switch (c) {
    case '"':
        out += '"';
        break;
    case '\\':
        out += '\\';
        break;
    case '/':
        out += '/';
        break;
    case 'b':
        out += '\b';
        break;
    case 'f':
        out += '\f';
        break;
    case 'n':
        out += '\n';
        break;
    case 'r':
        out += '\r';
        break;
    case 't':
        out += '\t';
        break;
    case 'u': {
        auto hex4 = [&](std::uint32_t& v) {
            v = 0;
            for (int i = 0; i < 4; ++i) {
                if (p_ == e_)
                    return fail("EOF while parsing a string");
                int d = hex_digit_value(*p_);
                if (d < 0)
                    return fail_next("invalid escape");
                v = v * 16 + static_cast<std::uint32_t>(d);
                ++p_;
            }
            return true;
        };
        ++p_;
        std::uint32_t cp;
        if (!hex4(cp))
            return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            return fail("lone trailing surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // Input that ends right after the first half counts as an unfinished string; anything
            // but another u escape counts as a lone surrogate.
            if (e_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
                if (p_ == e_)
                    return fail("EOF while parsing a string");
                return fail("lone leading surrogate in hex escape");
            }
            p_ += 2;
            std::uint32_t lo;
            if (!hex4(lo))
                return false;
            if (lo < 0xDC00 || lo > 0xDFFF)
                return fail("lone leading surrogate in hex escape");
            // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        utf8::append(out, cp);
        return true;
    }
    default:
        return fail_next("invalid escape");
    }
    ++p_;
    return true;
}

bool TextReader::read_string(std::string& out) {
    std::string_view v;
    if (!read_string_view(v))
        return false;
    out.assign(v);
    return true;
}

// Gives -1 after a failure. After a 1 the caller must call member_colon and consume the value
// before calling again, and must copy the key first if it is needed later, since it may point into
// scratch_.
int TextReader::next_key(Seq& s, std::string_view& key) {
    skip_ws();
    // The comma operator records the failure and then yields -1; the false from fail would turn
    // into 0, which means a closed object.
    if (p_ == e_)
        return fail("EOF while parsing an object"), -1;
    if (*p_ == '}') {
        ++p_;
        --depth_;
        return 0;
    }
    // A brace was tested for before the comma, so {} and a normal end have left already. A brace
    // after a comma falls through to the trailing comma test below.
    if (!s.first) {
        if (*p_ != ',')
            return fail_next("expected `,` or `}`"), -1;
        ++p_;
        skip_ws();
    }
    s.first = false;
    if (p_ == e_)
        return fail("EOF while parsing a value"), -1;
    if (*p_ == '"')
        return read_string_view(key) ? 1 : -1;
    if (*p_ == '}')
        return fail_next("trailing comma"), -1;
    return fail_next("key must be a string"), -1;
}

bool TextReader::member_colon() {
    skip_ws();
    if (p_ < e_ && *p_ == ':') {
        ++p_;
        return true;
    }
    if (p_ == e_)
        return fail("EOF while parsing an object");
    return fail_next("expected `:`");
}

// Leaves p_ before the element, which the caller must consume. If the input ends after a comma
// this still returns 1, and the value read that follows reports the EOF.
int TextReader::next_element(Seq& s) {
    skip_ws();
    if (p_ == e_)
        return fail("EOF while parsing a list"), -1;
    if (*p_ == ']') {
        ++p_;
        --depth_;
        return 0;
    }
    if (s.first) {
        s.first = false;
        return 1;
    }
    if (*p_ != ',')
        return fail_next("expected `,` or `]`"), -1;
    ++p_;
    skip_ws();
    if (p_ < e_ && *p_ == ']')
        return fail_next("trailing comma"), -1;
    return 1;
}

bool TextReader::end_fixed_array() {
    skip_ws();
    if (p_ == e_)
        return fail("EOF while parsing a list");
    if (*p_ == ']') {
        ++p_;
        --depth_;
        return true;
    }
    // With one wanted value, [1,2] is reported at the 2, and [1,] as a trailing comma.
    if (*p_ == ',') {
        ++p_;
        skip_ws();
        if (p_ < e_ && *p_ == ']')
            return fail_next("trailing comma");
    }
    return fail_next("trailing characters");
}

// The value readers stop right after their value, so without this check "1 2" would pass as 1.
bool TextReader::finish() {
    skip_ws();
    if (p_ != e_)
        return fail_next("trailing characters");
    return true;
}

std::size_t TextReader::count_array_items() const {
    // Scans with its own cursor, leaving the reader's state alone. Commas outside nested brackets
    // are counted: [1,[2,3],{}] has two and gives 3.
    const char* p = p_;
    while (p < e_ && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
        ++p;
    if (p == e_ || *p != '[')
        return 0;
    ++p;
    std::size_t commas = 0;
    // Tells [ ] from [7], which both have no commas: 0 against 1.
    bool any = false;
    int depth = 0;
    while (p < e_) {
        const char c = *p;
        if (c == '"') {
            // To the closing quote: one not preceded by an odd run of backslashes.
            ++p;
            for (;;) {
                const char* q =
                    static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(e_ - p)));
                if (!q)
                    return commas + 1;
                // In a\"b one backslash precedes the quote, so it is escaped and the search goes
                // on; with two the string ends. Stopping at p keeps the count within the current
                // stretch.
                const char* b = q;
                while (b > p && b[-1] == '\\')
                    --b;
                p = q + 1;
                if (((q - b) & 1) == 0)
                    break;
            }
            any = true;
            continue;
        }
        if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            // A closing bracket of either kind ends the count at depth 0; kinds are not matched.
            if (depth == 0)
                return any ? commas + 1 : 0;
            --depth;
        } else if (c == ',') {
            commas += depth == 0;
        }
        any = any || (c != ' ' && c != '\n' && c != '\r' && c != '\t');
        ++p;
    }
    return commas + 1;
}

// Skipped text goes through the same readers, so it is still checked in full and fails as it would
// when read.
bool TextReader::skip_value() {
    switch (peek()) {
    case Next::Null:
        return read_null();
    case Next::Bool: {
        bool b;
        return read_bool(b);
    }
    case Next::Number: {
        Number n;
        return read_number(n);
    }
    case Next::String: {
        std::string_view v;
        return read_string_view(v);
    }
    case Next::Array: {
        if (!begin_array())
            return false;
        Seq s;
        int r;
        while ((r = next_element(s)) == 1)
            if (!skip_value())
                return false;
        return r == 0;
    }
    case Next::Object: {
        if (!begin_object())
            return false;
        Seq s;
        std::string_view k;
        int r;
        while ((r = next_key(s, k)) == 1)
            if (!member_colon() || !skip_value())
                return false;
        return r == 0;
    }
    default:
        return value_syntax_error();
    }
}

// Except for null, out is assigned after its value was read in full, so a failure midway leaves it
// as it was.
bool TextReader::read_value(Value& out) {
    switch (peek()) {
    case Next::Null:
        out = Value{};
        return read_null();
    case Next::Bool: {
        bool b;
        if (!read_bool(b))
            return false;
        out = Value(b);
        return true;
    }
    case Next::Number: {
        Number n;
        if (!read_number(n))
            return false;
        if (n.type == Number::Type::Int)
            out = Value(n.i);
        else if (n.type == Number::Type::UInt)
            out = Value(n.u);
        else
            out = Value(n.f);
        return true;
    }
    case Next::String: {
        std::string_view v;
        if (!read_string_view(v))
            return false;
        out = Value(std::string(v));
        return true;
    }
    case Next::Array: {
        if (!begin_array())
            return false;
        Array a;
        Seq s;
        int r;
        while ((r = next_element(s)) == 1) {
            // The slot is filled in place. The reference stays good because the nested call builds
            // in its own containers and does not grow this one.
            a.emplace_back();
            if (!read_value(a.back()))
                return false;
        }
        if (r < 0)
            return false;
        out = Value(std::move(a));
        return true;
    }
    case Next::Object: {
        if (!begin_object())
            return false;
        std::vector<Object::Member> members;
        Seq s;
        std::string_view k;
        int r;
        while ((r = next_key(s, k)) == 1) {
            // The key is copied before the value is read, because a string in that value may
            // overwrite scratch_ under the view.
            members.push_back(Object::Member{std::string(k), Value{}});
            if (!member_colon() || !read_value(members.back().value))
                return false;
        }
        if (r < 0)
            return false;
        out = Value(Object::from_unsorted(std::move(members)));
        return true;
    }
    default:
        return value_syntax_error();
    }
}

// Returns false on every path. A scalar is read first, so a malformed one gives its own syntax
// error and the position falls after the value; for an array or object it stays before the
// bracket.
bool TextReader::invalid_type(std::string_view expected) {
    switch (peek()) {
    case Next::Null:
        if (!read_null())
            return false;
        // The json:: prefix is needed, as the plain name would find this member function.
        return fail(json::invalid_type(FOUND_NULL, expected));
    case Next::Bool: {
        bool b;
        if (!read_bool(b))
            return false;
        return fail(json::invalid_type(found_bool(b), expected));
    }
    case Next::Number: {
        Number n;
        if (!read_number(n))
            return false;
        std::string f = n.type == Number::Type::Int    ? found_integer(n.i)
                        : n.type == Number::Type::UInt ? found_integer(n.u)
                                                       : found_float(n.f);
        return fail(json::invalid_type(f, expected));
    }
    case Next::String: {
        std::string_view v;
        if (!read_string_view(v))
            return false;
        return fail(json::invalid_type(found_string(v), expected));
    }
    case Next::Array:
        return fail(json::invalid_type(FOUND_SEQUENCE, expected));
    case Next::Object:
        return fail(json::invalid_type(FOUND_MAP, expected));
    default:
        return value_syntax_error();
    }
}

Result<Value> parse(std::string_view text) {
    TextReader in(text);
    Value v;
    // finish() runs after a successful read, and a false from either call means a failure was
    // recorded for take_error.
    if (!in.read_value(v) || !in.finish())
        return fail(in.take_error());
    return v;
}

} // namespace tobrel::json
