/*
 * Walks an already built Value tree through pull-style reads. The value to read next is held in
 * cur_; a scalar read takes it and clears cur_, while entering a container pushes a frame with an
 * index of 0. next_key and next_element then put one child at a time into cur_, and pop the frame
 * when they return 0. The typed reads dereference cur_ without a test, so peek() has to have
 * reported a matching kind first.
 */
#include "json/value_reader.h"

#include "json/messages.h"

namespace tobrel::json {

Next ValueReader::peek() const {
    if (!cur_)
        return Next::End;
    switch (cur_->kind()) {
    case Kind::Null:
        return Next::Null;
    case Kind::Bool:
        return Next::Bool;
    case Kind::Int:
    case Kind::UInt:
    case Kind::Float:
        return Next::Number;
    case Kind::String:
        return Next::String;
    case Kind::Array:
        return Next::Array;
    case Kind::Object:
        return Next::Object;
    }
    return Next::Invalid;
}

// Keeps the first message, since later failures are usually consequences of it. The false lets
// callers write "return fail(...)".
bool ValueReader::fail(std::string_view message) {
    if (failed_)
        return false;
    failed_ = true;
    error_.assign(message);
    return false;
}

bool ValueReader::read_null() {
    cur_ = nullptr;
    return true;
}

bool ValueReader::read_bool(bool& out) {
    out = cur_->as_bool();
    cur_ = nullptr;
    return true;
}

bool ValueReader::read_number(Number& out) {
    switch (cur_->kind()) {
    case Kind::Int:
        out.type = Number::Type::Int;
        out.i = cur_->as_int();
        break;
    case Kind::UInt:
        out.type = Number::Type::UInt;
        out.u = cur_->as_uint();
        break;
    // Reached for Float once peek() has answered Number, as Int and UInt are handled above.
    default:
        out.type = Number::Type::Float;
        out.f = cur_->as_float();
    }
    cur_ = nullptr;
    return true;
}

bool ValueReader::read_string_view(std::string_view& out) {
    // The view points into the tree's own string, so it lasts as long as that Value stays alive
    // and unchanged.
    out = cur_->as_string();
    cur_ = nullptr;
    return true;
}

bool ValueReader::read_string(std::string& out) {
    out = cur_->as_string();
    cur_ = nullptr;
    return true;
}

bool ValueReader::read_value(Value& out) {
    out = *cur_;
    cur_ = nullptr;
    return true;
}

bool ValueReader::enter() {
    // Values built by parsing are never deeper; ones built in code are held to the same limit.
    if (frames_.size() >= static_cast<std::size_t>(MAX_DEPTH))
        return fail("recursion limit exceeded");
    frames_.push_back(Frame{cur_, 0});
    cur_ = nullptr;
    return true;
}

int ValueReader::next_key(Seq&, std::string_view& key) {
    Frame& f = frames_.back();
    const Object& o = f.container->as_object();
    if (f.index == o.size()) {
        frames_.pop_back();
        return 0;
    }
    // The index moves on before the child is read, so a nested enter() may grow frames_ without f
    // being needed again.
    const auto& m = *(o.begin() + static_cast<std::ptrdiff_t>(f.index++));
    key = m.key;
    cur_ = &m.value;
    return 1;
}

int ValueReader::next_element(Seq&) {
    Frame& f = frames_.back();
    const Array& a = f.container->as_array();
    if (f.index == a.size()) {
        frames_.pop_back();
        return 0;
    }
    cur_ = &a[f.index++];
    return 1;
}

bool ValueReader::end_fixed_array() {
    const Frame& f = frames_.back();
    const std::size_t n = f.container->as_array().size();
    // The index counts the elements handed out: 2 taken from an array of 3 fails with length 3.
    if (f.index < n)
        return fail(invalid_length(n, "fewer elements in array"));
    frames_.pop_back();
    return true;
}

bool ValueReader::invalid_type(std::string_view expected) {
    std::string f = found(*cur_);
    cur_ = nullptr;
    return fail(json::invalid_type(f, expected));
}

} // namespace tobrel::json
