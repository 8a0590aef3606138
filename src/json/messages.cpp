/*
 * Builds the error sentences for failed JSON reads and the short phrases that describe an
 * offending value. A phrase from found or one of its helpers is meant as the first argument of
 * invalid_type or invalid_value, giving for example "invalid type: boolean `true`, expected i32".
 * Each call returns a new string and keeps no state between calls.
 */
#include "json/messages.h"

#include "json/writer.h"

#include <charconv>

namespace tobrel::json {

namespace {
std::string cat(std::initializer_list<std::string_view> parts) {
    // Sizes are summed first so that the appends below need only one allocation.
    std::size_t n = 0;
    for (auto p : parts)
        n += p.size();
    std::string s;
    s.reserve(n);
    for (auto p : parts)
        s.append(p);
    return s;
}
template <typename I> std::string decimal(I i) {
    // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so to_chars cannot
    // run out of room and its error code is not checked.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    return std::string(buf, r.ptr);
}
} // namespace

std::string invalid_type(std::string_view f, std::string_view e) {
    return cat({"invalid type: ", f, ", expected ", e});
}
std::string invalid_value(std::string_view f, std::string_view e) {
    return cat({"invalid value: ", f, ", expected ", e});
}
std::string invalid_length(std::size_t n, std::string_view e) {
    // The temporary string from decimal lives until cat has returned, so the view of it stays
    // valid.
    return cat({"invalid length ", decimal(n), ", expected ", e});
}
std::string missing_field(std::string_view key) {
    return cat({"missing field `", key, "`"});
}
std::string duplicate_field(std::string_view key) {
    return cat({"duplicate field `", key, "`"});
}
std::string unknown_variant(std::string_view v, std::string_view e) {
    return cat({"unknown variant `", v, "`, expected ", e});
}

std::string found_bool(bool b) {
    return b ? "boolean `true`" : "boolean `false`";
}
std::string found_integer(std::int64_t i) {
    return cat({"integer `", decimal(i), "`"});
}
std::string found_integer(std::uint64_t u) {
    return cat({"integer `", decimal(u), "`"});
}
std::string found_float(double d) {
    char buf[FLOAT_TEXT_MAX];
    return cat({"floating point `", std::string_view(buf, format_float(d, buf)), "`"});
}

// The text in double quotes, with quotes, backslashes and control characters escaped so the
// message stays on one line.
std::string found_string(std::string_view s) {
    std::string out = "string \"";
    // Unsigned, because bytes from 0x80 up could otherwise be negative and pass the control
    // character test below.
    for (unsigned char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u{";
                if (c >= 0x10)
                    out += hex[c >> 4];
                out += hex[c & 15];
                out += '}';
            } else {
                // Bytes of multi-byte UTF-8 characters also pass through here unchanged.
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

std::string found(const Value& v) {
    switch (v.kind()) {
    case Kind::Null:
        return std::string(FOUND_NULL);
    case Kind::Bool:
        return found_bool(v.as_bool());
    case Kind::Int:
        return found_integer(v.as_int());
    case Kind::UInt:
        return found_integer(v.as_uint());
    case Kind::Float:
        return found_float(v.as_float());
    case Kind::String:
        return found_string(v.as_string());
    // Arrays and objects are only named, so their contents never enter the message.
    case Kind::Array:
        return std::string(FOUND_SEQUENCE);
    case Kind::Object:
        return std::string(FOUND_MAP);
    }
    return {};
}

} // namespace tobrel::json
