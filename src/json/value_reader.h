#pragma once
// Reads a parsed value with the same calls as TextReader, so one record description serves both
// paths. Objects hand their members over in key byte order and never repeat a key; failures
// carry no position.
#include "json/text_reader.h"
#include "json/value.h"

#include <string>
#include <string_view>
#include <vector>

namespace tobrel::json {

class ValueReader {
public:
    explicit ValueReader(const Value& v) : cur_(&v) {}

    Next peek() const;
    bool read_null();
    bool read_bool(bool& out);
    bool read_number(Number& out);
    bool read_string(std::string& out);
    bool read_string_view(std::string_view& out);
    bool skip_value() {
        cur_ = nullptr;
        return true;
    }
    bool read_value(Value& out);

    bool begin_object() { return enter(); }
    int next_key(Seq& s, std::string_view& key);
    bool member_colon() { return true; }
    bool begin_array() { return enter(); }
    int next_element(Seq& s);
    // Values beyond the wanted ones: "invalid length N, expected fewer elements in array".
    bool end_fixed_array();
    bool finish() { return true; }

    bool fail(std::string_view message);
    bool fail_next(std::string_view message) { return fail(message); }
    bool invalid_type(std::string_view expected);

    bool failed() const { return failed_; }
    std::string error() const { return error_; }
    std::string take_error() { return std::move(error_); }

    struct Mark {
        std::size_t frames;
        std::size_t index;
        const Value* cur;
    };
    Mark mark() const { return {frames_.size(), frames_.empty() ? 0 : frames_.back().index, cur_}; }
    void rewind(Mark m) {
        frames_.resize(m.frames);
        if (!frames_.empty())
            frames_.back().index = m.index;
        cur_ = m.cur;
        failed_ = false;
        error_.clear();
    }

private:
    struct Frame {
        const Value* container;
        std::size_t index;
    };
    bool enter();
    // The value to read next; null once it has been read.
    const Value* cur_;
    std::vector<Frame> frames_;
    bool failed_ = false;
    std::string error_;
};

} // namespace tobrel::json
