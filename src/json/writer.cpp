/*
 * Turns values into JSON text appended to a string the caller owns. Each value first passes
 * through before_value, which decides on a comma and line break from open_, a stack with one byte
 * per open container, and from after_key_, which key() sets. Begin and end calls must therefore
 * pair up, and key() needs an open object. Numbers go through format_float and text through
 * append_string. An error does not stop the output, so the caller has to look at ok() before using
 * the text.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tobrel::json {

std::size_t format_float(double d, char* buf) {
    char* p = buf;
    // signbit also catches negative zero, which a comparison with 0 would miss, so -0.0 is written
    // as "-0.0".
    if (std::signbit(d))
        *p++ = '-';
    if (d == 0) {
        std::memcpy(p, "0.0", 3);
        return static_cast<std::size_t>(p - buf) + 3;
    }
    // Whole numbers below 2^53 (positions and sizes, mostly): every one is exact and its
    // neighbours are whole numbers too, so its shortest digits are its integer digits, and the
    // layout below gives them with ".0". Written directly, without the digit search.
    if (const double a = std::fabs(d); a < 9007199254740992.0) {
        const auto whole = static_cast<std::int64_t>(a);
        if (static_cast<double>(whole) == a) {
            p = std::to_chars(p, buf + FLOAT_TEXT_MAX, whole).ptr;
            std::memcpy(p, ".0", 2);
            return static_cast<std::size_t>(p - buf) + 2;
        }
    }
    // Shortest round-trip digits from the standard library, then laid out by our rules.
    char sci[FLOAT_TEXT_MAX];
    auto r = std::to_chars(sci, sci + sizeof sci, std::fabs(d), std::chars_format::scientific);
    // The shortest round-trip form of a double has at most 17 significant digits, so 20 is enough.
    char digits[20];
    int n = 0;
    const char* s = sci;
    for (; s < r.ptr && *s != 'e'; ++s)
        if (*s != '.')
            digits[n++] = *s;
    int exp = 0;
    // s stands on the 'e'. from_chars does not accept a leading '+', so that sign is stepped over;
    // a '-' is left for it to read.
    std::from_chars(s + 1 + (s[1] == '+'), r.ptr, exp);
    const int point = exp + 1; // digits[0..point) are the whole part
    if (point >= -4 && point <= 16) {
        if (point <= 0) {
            *p++ = '0';
            *p++ = '.';
            // 1.5e-05 has digits "15" and exp -5, so point is -4 and four zeros follow "0.",
            // giving 0.000015.
            for (int i = 0; i < -point; ++i)
                *p++ = '0';
            std::memcpy(p, digits, n);
            p += n;
        } else if (point >= n) {
            // Fewer digits than the whole part needs: 9.5e15 has digits "95" and point 16, so 14
            // zeros are added before ".0".
            std::memcpy(p, digits, n);
            p += n;
            for (int i = n; i < point; ++i)
                *p++ = '0';
            *p++ = '.';
            *p++ = '0';
        } else {
            // The point falls inside the digits: "125" with exp 1 has point 2 and becomes 12.5.
            std::memcpy(p, digits, point);
            p += point;
            *p++ = '.';
            std::memcpy(p, digits + point, n - point);
            p += n - point;
        }
    } else {
        *p++ = digits[0];
        // A single digit takes no decimal point, so 1e-7 comes out as "1e-7".
        if (n > 1) {
            *p++ = '.';
            std::memcpy(p, digits + 1, n - 1);
            p += n - 1;
        }
        *p++ = 'e';
        // to_chars for integers writes neither a '+' nor leading zeros, so the exponent is laid
        // out afresh instead of copied from sci.
        p = std::to_chars(p, buf + FLOAT_TEXT_MAX, exp).ptr;
    }
    return static_cast<std::size_t>(p - buf);
}

std::string float_text(double d) {
    char buf[FLOAT_TEXT_MAX];
    return std::string(buf, format_float(d, buf));
}

namespace {
// Bytes that need an escape: control characters, quote, backslash.
constexpr bool needs_escape(unsigned char c) {
    // The unsigned type matters: as a signed char, UTF-8 bytes from 0x80 up would be negative and
    // count as control characters.
    return c < 0x20 || c == '"' || c == '\\';
}
} // namespace

void append_string(std::string& out, std::string_view s) {
    out += '"';
    const char* b = s.data();
    const char* e = b + s.size();
    // run marks the first byte not yet copied. Plain stretches are appended in one piece when an
    // escape or the end is reached.
    const char* run = b;
    for (const char* p = b; p < e; ++p) {
        // Eight bytes at a time while none of them can need an escape (a byte below 32, quote or
        // backslash); a word that might holds is taken byte by byte.
        while (e - p >= 8) {
            constexpr std::uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            const std::uint64_t q = w ^ (ones * '"'), bs = w ^ (ones * '\\');
            // Each term sets a byte's high bit on a match: 0x1f - 0x20 wraps to 0xff, while 0x20
            // gives 0. The XORs turn a quote or backslash into a zero byte, which the subtraction
            // of one wraps likewise. The & ~ parts drop bytes whose high bit was set already. A
            // borrow can flag the byte above a real match, but cannot hide one.
            if ((((w - ones * 0x20) & ~w) | ((q - ones) & ~q) | ((bs - ones) & ~bs)) & high)
                break;
            p += 8;
        }
        // The word loop may have consumed the text exactly, and reading *p would then go past its
        // end.
        if (p == e)
            break;
        unsigned char c = static_cast<unsigned char>(*p);
        if (!needs_escape(c))
            continue;
        out.append(run, p);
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
        default: {
            static const char hex[] = "0123456789abcdef";
            const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(u, 6);
        }
        }
        run = p + 1;
    }
    out.append(run, e);
    out += '"';
}

void Writer::newline_indent() {
    out_ += '\n';
    out_.append(open_.size() * 2, ' ');
}

// Settles the separator for one value. After a key nothing is due, because key() has written the
// comma and indent; at top level there is nothing to separate. In an array the first value marks
// the container as non-empty, and later ones get a comma.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (open_.empty())
        return;
    if (open_.back())
        out_ += ',';
    open_.back() = 1;
    if (pretty_)
        newline_indent();
}

void Writer::null() {
    before_value();
    out_ += "null";
}
void Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}
void Writer::integer(std::int64_t i) {
    before_value();
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, i).ptr);
}
void Writer::integer(std::uint64_t u) {
    before_value();
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, u).ptr);
}
void Writer::number(double d) {
    before_value();
    if (!std::isfinite(d)) {
        fail(std::string("cannot write the non-finite number ") + (std::isnan(d) ? "NaN" : "infinity") +
             " as JSON");
        // The null keeps the text well formed while the recorded error makes ok() false.
        out_ += "null";
        return;
    }
    char buf[FLOAT_TEXT_MAX];
    out_.append(buf, format_float(d, buf));
}
void Writer::string(std::string_view s) {
    before_value();
    append_string(out_, s);
}
void Writer::raw(std::string_view json) {
    before_value();
    out_ += json;
}

void Writer::begin_object() {
    before_value();
    out_ += '{';
    open_ += '\0';
}
void Writer::key(std::string_view k) {
    if (open_.back())
        out_ += ',';
    open_.back() = 1;
    if (pretty_)
        newline_indent();
    append_string(out_, k);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
}
void Writer::end_object() {
    // Read before the pop, which discards it. Popping before the indent puts the bracket at the
    // parent's depth, and an empty object stays "{}" in the pretty layout too.
    bool had = open_.back();
    open_.pop_back();
    if (pretty_ && had)
        newline_indent();
    out_ += '}';
}
void Writer::begin_array() {
    before_value();
    out_ += '[';
    open_ += '\0';
}
void Writer::end_array() {
    bool had = open_.back();
    open_.pop_back();
    if (pretty_ && had)
        newline_indent();
    out_ += ']';
}

// Recurses once per nesting level, so stack use grows with the depth of the value.
void Writer::value(const Value& v) {
    switch (v.kind()) {
    case Kind::Null:
        null();
        break;
    case Kind::Bool:
        boolean(v.as_bool());
        break;
    case Kind::Int:
        integer(v.as_int());
        break;
    case Kind::UInt:
        integer(v.as_uint());
        break;
    case Kind::Float:
        number(v.as_float());
        break;
    case Kind::String:
        string(v.as_string());
        break;
    case Kind::Array:
        begin_array();
        for (const auto& e : v.as_array())
            value(e);
        end_array();
        break;
    case Kind::Object:
        begin_object();
        for (const auto& m : v.as_object()) {
            key(m.key);
            value(m.value);
        }
        end_object();
        break;
    }
}

namespace {
Result<std::string> write_whole(const Value& v, bool pretty) {
    std::string out;
    Writer w(out, pretty);
    w.value(v);
    if (!w.ok())
        return fail(w.error());
    return out;
}
} // namespace

Result<std::string> to_text(const Value& v) {
    return write_whole(v, false);
}
Result<std::string> to_pretty_text(const Value& v) {
    return write_whole(v, true);
}

} // namespace tobrel::json
