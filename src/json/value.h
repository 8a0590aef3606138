#pragma once
// A generic JSON value. Objects hold each key once (the last one given wins when parsed from
// text) and hand their members over in the byte order of their keys, which is the order every
// record reader on a parsed value sees them in.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tobrel::json {

class Value;
using Array = std::vector<Value>;

enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };

// Members sorted by key bytes, each key once.
class Object {
public:
    struct Member;
    using iterator = std::vector<Member>::iterator;
    using const_iterator = std::vector<Member>::const_iterator;

    Object() = default;
    Object(std::initializer_list<std::pair<std::string, Value>> members);

    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Inserts or replaces; returns the stored value.
    Value& set(std::string key, Value value);
    Value& operator[](std::string_view key); // inserts null when missing
    bool erase(std::string_view key);

    // Defined after Member is complete (clang instantiates vector members eagerly).
    Object(const Object&);
    Object(Object&&) noexcept;
    Object& operator=(const Object&);
    Object& operator=(Object&&) noexcept;
    ~Object();

    std::size_t size() const;
    bool empty() const;
    const_iterator begin() const;
    const_iterator end() const;
    iterator begin();
    iterator end();

    // Takes members in document order; sorts them and keeps the last of equal keys.
    static Object from_unsorted(std::vector<Member> members);

    bool operator==(const Object& other) const;

private:
    std::vector<Member> members_;
};

class Value {
public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(std::int64_t{i}) {}
    Value(long i) : v_(std::int64_t{i}) {}
    Value(long long i) : v_(std::int64_t{i}) {}
    Value(unsigned u) : v_(std::int64_t{u}) {}
    Value(unsigned long u) { set_unsigned(u); }
    Value(unsigned long long u) { set_unsigned(u); }
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o) : v_(std::move(o)) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_integer() const { return kind() == Kind::Int || kind() == Kind::UInt; }
    bool is_number() const { return is_integer() || kind() == Kind::Float; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }

    // Accessors; each requires the matching kind.
    bool as_bool() const { return std::get<bool>(v_); }
    std::int64_t as_int() const { return std::get<std::int64_t>(v_); }    // Kind::Int
    std::uint64_t as_uint() const { return std::get<std::uint64_t>(v_); } // Kind::UInt (> INT64_MAX)
    double as_float() const { return std::get<double>(v_); }              // Kind::Float
    double as_double() const;                                             // any number
    const std::string& as_string() const { return std::get<std::string>(v_); }
    std::string& as_string() { return std::get<std::string>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    Array& as_array() { return std::get<Array>(v_); }
    const Object& as_object() const { return std::get<Object>(v_); }
    Object& as_object() { return std::get<Object>(v_); }

    // Member of an object, or null when this is no object or has no such key.
    const Value* find(std::string_view key) const { return is_object() ? as_object().find(key) : nullptr; }

    bool operator==(const Value& other) const { return v_ == other.v_; }

private:
    void set_unsigned(std::uint64_t u) {
        if (u <= static_cast<std::uint64_t>(INT64_MAX))
            v_ = static_cast<std::int64_t>(u);
        else
            v_ = u;
    }
    // Index order matches Kind. Non-negative integers up to INT64_MAX are always Int, so equal
    // numbers have one representation.
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> v_;
};

struct Object::Member {
    std::string key;
    Value value;
    bool operator==(const Member&) const = default;
};

inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;
inline Object::~Object() = default;
inline std::size_t Object::size() const {
    return members_.size();
}
inline bool Object::empty() const {
    return members_.empty();
}
inline Object::const_iterator Object::begin() const {
    return members_.begin();
}
inline Object::const_iterator Object::end() const {
    return members_.end();
}
inline Object::iterator Object::begin() {
    return members_.begin();
}
inline Object::iterator Object::end() {
    return members_.end();
}

} // namespace tobrel::json
