#pragma once
// JSON writing: the float and string text rules, and one writer for the compact and the pretty
// (two-space) layout. A non-finite float cannot be written: JSON has no text for it, and writing
// null instead would make a required field unreadable on the next load, so the writer fails.
#include "core/huge_pages.h"
#include "core/result.h"
#include "json/value.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tobrel::json {

inline constexpr std::size_t FLOAT_TEXT_MAX = 32;

// Shortest text that reads back to the same double: plain decimal with ".0" on whole numbers
// from 1e-5 up to (not including) 1e16, otherwise with an exponent and no "+" ("1e16", "1e-6").
// Returns the length written into buf (at least FLOAT_TEXT_MAX bytes). Requires a finite value.
std::size_t format_float(double d, char* buf);
std::string float_text(double d);

// Appends s as a JSON string: quote and backslash escaped, \b \t \n \f \r, other bytes below 32
// as \u00xx (lower-case hex), everything else (solidus and DEL included) as is.
void append_string(std::string& out, std::string_view s);

class Writer {
public:
    explicit Writer(std::string& out, bool pretty = false) : out_(out), pretty_(pretty) {}

    void null();
    void boolean(bool b);
    void integer(std::int64_t i);
    void integer(std::uint64_t u);
    void number(double d); // fails the writer when not finite
    void string(std::string_view s);
    void value(const Value& v);

    void begin_object();
    void key(std::string_view k); // the member's value follows
    void end_object();
    void begin_array();
    void end_array();

    // Raw text of one complete value, written as given (compact text of a nested writer).
    void raw(std::string_view json);

    // Room for n more bytes of output, so a large value is written without regrowing.
    void reserve(std::size_t n) {
        out_.reserve(out_.size() + n);
        advise_huge_pages(out_.data() + out_.size(), out_.capacity() - out_.size());
    }

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    void fail(std::string message) {
        if (error_.empty())
            error_ = std::move(message);
    }

private:
    void before_value();
    void newline_indent();

    std::string& out_;
    bool pretty_;
    bool after_key_ = false;
    // One entry per open container: whether it has a member yet.
    std::string open_;
    std::string error_;
};

// Whole-value writers.
Result<std::string> to_text(const Value& v);
Result<std::string> to_pretty_text(const Value& v);

} // namespace tobrel::json
