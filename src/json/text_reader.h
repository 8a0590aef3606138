#pragma once
// One-pass reader over JSON text. The record readers pull tokens from it directly, so a board file
// is typed without building a generic value first; `parse` builds a generic value with it.
//
// Positions in failure texts: " at line L column C", lines from 1, C the byte count from the
// start of the line through the last byte read. Faults found by looking at a byte (an unexpected
// character, trailing characters) count that byte as read.
#include "core/result.h"
#include "json/messages.h"
#include "json/value.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tobrel::json {

// Deeper nesting is refused with "recursion limit exceeded" on every reading path.
inline constexpr int MAX_DEPTH = 128;

// What the next value is, judged by its first byte.
enum class Next : std::uint8_t { Null, Bool, Number, String, Array, Object, End, Invalid };

struct Number {
    enum class Type : std::uint8_t { Int, UInt, Float };
    Type type = Type::Int;
    std::int64_t i = 0;  // Type::Int
    std::uint64_t u = 0; // Type::UInt (only above INT64_MAX)
    double f = 0;        // Type::Float (finite)
    bool is_integer() const { return type != Type::Float; }
    double as_double() const {
        return type == Type::Float ? f : type == Type::Int ? static_cast<double>(i) : static_cast<double>(u);
    }
};

// Iteration state of one open object or array.
struct Seq {
    bool first = true;
};

class TextReader {
public:
    explicit TextReader(std::string_view text)
        : b_(text.data()), p_(text.data()), e_(text.data() + text.size()) {}

    Next peek() {
        skip_ws();
        if (p_ == e_)
            return Next::End;
        switch (*p_) {
        case 'n':
            return Next::Null;
        case 't':
        case 'f':
            return Next::Bool;
        case '"':
            return Next::String;
        case '[':
            return Next::Array;
        case '{':
            return Next::Object;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            return Next::Number;
        default:
            return Next::Invalid;
        }
    }

    // Scalars; call after peek() said so. Each returns false after recording a failure.
    bool read_null();
    bool read_bool(bool& out);
    bool read_number(Number& out);
    bool read_string(std::string& out);
    // The view stays valid until the next string is read.
    bool read_string_view(std::string_view& out);
    bool skip_value();
    bool read_value(Value& out);

    // Objects: begin_object at '{'; next_key gives 1 and the key, or 0 after consuming '}';
    // member_colon consumes the ':' before the member's value.
    bool begin_object() { return enter(); }
    int next_key(Seq& s, std::string_view& key);
    bool member_colon();
    // Arrays: next_element gives 1 when a value follows, 0 after consuming ']'.
    bool begin_array() { return enter(); }
    int next_element(Seq& s);
    // A fixed-length array whose last wanted value was read: ']' must follow.
    bool end_fixed_array();
    // After the top-level value only whitespace may follow.
    bool finish();

    // Failures. The first one is kept; each returns false.
    bool fail(std::string_view message);      // at the last byte read
    bool fail_next(std::string_view message); // at the next byte
    bool value_syntax_error();                // the next byte starts no value
    // Describes the next value (reading it when it is a scalar) as the invalid-type text.
    bool invalid_type(std::string_view expected);

    // The number of values in the array that opens at the next value, by a light scan that
    // reads nothing and judges nothing: exact for well-formed text, only a hint otherwise (the
    // room to reserve before reading the array).
    std::size_t count_array_items() const;
    // Bytes not read yet.
    std::size_t remaining() const { return static_cast<std::size_t>(e_ - p_); }

    bool failed() const { return failed_; }
    // The failure text with its position.
    std::string error() const;
    std::string take_error() { return error(); }

    // A place to come back to (the lenient rule tries a value and, failing, skips it instead;
    // a tagged record can look ahead for its tag). Rewinding also forgets a failure.
    struct Mark {
        const char* p;
        int depth;
    };
    Mark mark() const { return {p_, depth_}; }
    void rewind(Mark m) {
        p_ = m.p;
        depth_ = m.depth;
        failed_ = false;
        error_.clear();
    }

private:
    void skip_ws() {
        while (p_ < e_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }
    bool enter();
    bool fail_at(std::size_t index, std::string_view message);
    bool read_literal(std::string_view rest);
    bool read_string_slow(const char* start, std::string_view& out);
    bool read_escape(std::string& out);

    const char* b_;
    const char* p_;
    const char* e_;
    int depth_ = 0;
    std::string scratch_;
    // The position is turned into line and column only when the text is asked for, so a failure
    // that is caught and forgotten costs no scan of the input.
    bool failed_ = false;
    std::size_t error_index_ = 0;
    std::string error_;
};

// Text to a generic value: the whole text must be one value.
Result<Value> parse(std::string_view text);

} // namespace tobrel::json
