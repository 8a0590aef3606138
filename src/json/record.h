#pragma once
// Typed reading and writing. A record is described once, one line per field, and its readers
// for text and for a parsed value, its array form, its expectation texts and its writers all
// come from that description:
//
//     struct Viewport { double zoom = 0; double pan_x = 0; std::optional<std::string> label; };
//
//     constexpr auto json_record(json::Of<Viewport>) {   // found by argument-dependent lookup
//         using namespace json::describe;
//         return record<Viewport>("struct Viewport",
//             //    key       member              rule           array form
//             field("zoom",   &Viewport::zoom,    required,      needs_value),
//             field("panX",   &Viewport::pan_x,   required_or(0.0), may_leave_off),
//             field("label",  &Viewport::label,   optional,      may_leave_off));
//     }
//
// A field may also be read under a second key: field("panX", ...).also("pan_x"). Both spellings
// fill the same field, so giving both is a duplicate, reported under the first key.
//
// Rules (the member's type is T for the first two, std::optional<T> for the others):
//   required        a missing key fails with "missing field `key`"; null fails as the wrong type
//   required_or(d)  a missing key gives d; null still fails as the wrong type
//   optional        a missing key or null gives absent; any other wrong value fails the record
//   lenient         a missing key, null or any value T cannot take gives absent, without failing
//   optional_written_null   like optional, but an absent value is written as null
//   or_empty        (a list or a map) a missing key gives an empty one; null still fails
//   or_empty_left_off       like or_empty, but an empty value is left out on writing
// Array form: needs_value fields must have a value (null for absent); may_leave_off fields may
// be missing at the end of the array and then take their default (or absent).
//
// A record that is only ever stored as an object refuses the array form as the wrong type:
// record<T>(...).without_array_form().
//
// Reading an object: keys in the order met (document order on text, key byte order on a parsed
// value); a key read twice fails with "duplicate field `key`"; unknown keys are skipped; then the
// required fields are checked in declaration order. Writing: declaration order, absent optional
// and lenient fields left out (and empty or_empty_left_off ones).
//
// Value types: std::string, bool, std::int32_t, std::uint32_t, std::int64_t, std::uint64_t,
// double, Value (any JSON value), std::vector<T>, std::map<std::string, T> (an object; a key
// given twice keeps the later value), std::optional<T> (null or T), and every described record. For
// anything else specialise Codec<T> (see the scalar codecs below for the shape).
#include "core/huge_pages.h"
#include "core/kept_buffers.h"
#include "core/result.h"
#include "json/messages.h"
#include "json/text_reader.h"
#include "json/value.h"
#include "json/value_reader.h"
#include "json/writer.h"

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace tobrel::json {

template <typename T> using Of = std::type_identity<T>;

// ---- Codecs: how one value type is read, written and turned into a generic value. ----------

template <typename T> struct Codec; // specialised per value type

namespace detail {
template <typename Src>
bool read_i64(Src& in, std::int64_t& out, std::int64_t lo, std::int64_t hi, std::string_view expected) {
    if (in.peek() != Next::Number)
        return in.invalid_type(expected);
    Number n;
    if (!in.read_number(n))
        return false;
    if (n.type == Number::Type::Float)
        return in.fail(invalid_type(found_float(n.f), expected));
    if (n.type == Number::Type::UInt)
        return in.fail(invalid_value(found_integer(n.u), expected));
    if (n.i < lo || n.i > hi)
        return in.fail(invalid_value(found_integer(n.i), expected));
    out = n.i;
    return true;
}
} // namespace detail

template <> struct Codec<std::string> {
    static constexpr std::string_view expecting = EXPECT_STRING;
    template <typename Src> static bool read(Src& in, std::string& out) {
        if (in.peek() != Next::String)
            return in.invalid_type(expecting);
        return in.read_string(out);
    }
    static void write(Writer& w, const std::string& v) { w.string(v); }
    static Value to_value(const std::string& v) { return Value(v); }
};

template <> struct Codec<bool> {
    static constexpr std::string_view expecting = EXPECT_BOOL;
    template <typename Src> static bool read(Src& in, bool& out) {
        if (in.peek() != Next::Bool)
            return in.invalid_type(expecting);
        return in.read_bool(out);
    }
    static void write(Writer& w, bool v) { w.boolean(v); }
    static Value to_value(bool v) { return Value(v); }
};

// Integers: a number with a fraction or an exponent (also 1.0) is the wrong type; an integer
// outside the range is the wrong value.
template <> struct Codec<std::int32_t> {
    static constexpr std::string_view expecting = EXPECT_I32;
    template <typename Src> static bool read(Src& in, std::int32_t& out) {
        std::int64_t i;
        if (!detail::read_i64(in, i, INT32_MIN, INT32_MAX, expecting))
            return false;
        out = static_cast<std::int32_t>(i);
        return true;
    }
    static void write(Writer& w, std::int32_t v) { w.integer(std::int64_t{v}); }
    static Value to_value(std::int32_t v) { return Value(v); }
};

template <> struct Codec<std::uint32_t> {
    static constexpr std::string_view expecting = EXPECT_U32;
    template <typename Src> static bool read(Src& in, std::uint32_t& out) {
        std::int64_t i;
        if (!detail::read_i64(in, i, 0, UINT32_MAX, expecting))
            return false;
        out = static_cast<std::uint32_t>(i);
        return true;
    }
    static void write(Writer& w, std::uint32_t v) { w.integer(std::int64_t{v}); }
    static Value to_value(std::uint32_t v) { return Value(std::int64_t{v}); }
};

template <> struct Codec<std::int64_t> {
    static constexpr std::string_view expecting = EXPECT_I64;
    template <typename Src> static bool read(Src& in, std::int64_t& out) {
        return detail::read_i64(in, out, INT64_MIN, INT64_MAX, expecting);
    }
    static void write(Writer& w, std::int64_t v) { w.integer(v); }
    static Value to_value(std::int64_t v) { return Value(v); }
};

// A non-negative integer; a negative one, like a fraction, is the wrong type.
template <> struct Codec<std::uint64_t> {
    static constexpr std::string_view expecting = EXPECT_U64;
    template <typename Src> static bool read(Src& in, std::uint64_t& out) {
        if (in.peek() != Next::Number)
            return in.invalid_type(expecting);
        Number n;
        if (!in.read_number(n))
            return false;
        if (n.type == Number::Type::Float)
            return in.fail(invalid_type(found_float(n.f), expecting));
        if (n.type == Number::Type::Int && n.i < 0)
            return in.fail(invalid_type(found_integer(n.i), expecting));
        out = n.type == Number::Type::UInt ? n.u : static_cast<std::uint64_t>(n.i);
        return true;
    }
    static void write(Writer& w, std::uint64_t v) { w.integer(v); }
    static Value to_value(std::uint64_t v) { return Value(v); }
};

// Any JSON number; integers are written back with ".0".
template <> struct Codec<double> {
    static constexpr std::string_view expecting = EXPECT_F64;
    template <typename Src> static bool read(Src& in, double& out) {
        if (in.peek() != Next::Number)
            return in.invalid_type(expecting);
        Number n;
        if (!in.read_number(n))
            return false;
        out = n.as_double();
        return true;
    }
    static void write(Writer& w, double v) { w.number(v); }
    static Value to_value(double v) { return Value(v); }
};

// Any JSON value, null included, kept as it is.
template <> struct Codec<Value> {
    static constexpr std::string_view expecting = "any valid JSON value";
    template <typename Src> static bool read(Src& in, Value& out) { return in.read_value(out); }
    static void write(Writer& w, const Value& v) { w.value(v); }
    static Value to_value(const Value& v) { return v; }
};

// Lists of large records read from text whose room is reserved up front (a light count of the
// array first), so a long list never holds two buffers at a regrowth.
template <typename T> inline constexpr bool reserve_ahead = false;
// Such a list may also take its room from emptied lists kept for reuse (core/kept_buffers.h):
// store() answers where they are kept.
template <typename T> struct KeptLists {
    static KeptBuffers<std::vector<T>>* store() { return nullptr; }
};

template <typename T> struct Codec<std::vector<T>> {
    static constexpr std::string_view expecting = EXPECT_SEQUENCE;
    template <typename Src> static bool read(Src& in, std::vector<T>& out) {
        if (in.peek() != Next::Array)
            return in.invalid_type(expecting);
        out.clear();
        if constexpr (reserve_ahead<T> && std::is_base_of_v<TextReader, Src>) {
            // Only a hint: text that is not what it seems gets no room beyond a few times its size.
            const std::size_t n = in.count_array_items();
            if (n <= 4 * in.remaining() / sizeof(T)) {
                if (auto* kept = KeptLists<T>::store())
                    if (auto list = kept->take(n))
                        out = std::move(*list);
                out.reserve(n);
                advise_huge_pages(out.data(), n * sizeof(T));
            }
        }
        if (!in.begin_array())
            return false;
        Seq s;
        int r;
        while ((r = in.next_element(s)) == 1) {
            out.emplace_back();
            if (!Codec<T>::read(in, out.back()))
                return false;
        }
        return r == 0;
    }
    static void write(Writer& w, const std::vector<T>& v) {
        w.begin_array();
        for (const auto& e : v)
            Codec<T>::write(w, e);
        w.end_array();
    }
    static Value to_value(const std::vector<T>& v) {
        Array a;
        a.reserve(v.size());
        for (const auto& e : v)
            a.push_back(Codec<T>::to_value(e));
        return Value(std::move(a));
    }
};

// An object whose keys are the map's keys. A key given twice keeps the later value (a parsed
// value never repeats one); keys are written in the map's order.
template <typename T> struct Codec<std::map<std::string, T>> {
    static constexpr std::string_view expecting = EXPECT_MAP;
    template <typename Src> static bool read(Src& in, std::map<std::string, T>& out) {
        if (in.peek() != Next::Object)
            return in.invalid_type(expecting);
        out.clear();
        if (!in.begin_object())
            return false;
        Seq s;
        std::string_view key;
        int r;
        while ((r = in.next_key(s, key)) == 1) {
            std::string k(key); // the view ends with the next string read
            if (!in.member_colon())
                return false;
            T v{};
            if (!Codec<T>::read(in, v))
                return false;
            out.insert_or_assign(std::move(k), std::move(v));
        }
        return r == 0;
    }
    static void write(Writer& w, const std::map<std::string, T>& m) {
        w.begin_object();
        for (const auto& [k, v] : m) {
            w.key(k);
            Codec<T>::write(w, v);
        }
        w.end_object();
    }
    static Value to_value(const std::map<std::string, T>& m) {
        Object o;
        for (const auto& [k, v] : m)
            o.set(k, Codec<T>::to_value(v));
        return Value(std::move(o));
    }
};

// Null or a T (command arguments that may be null; record fields use the optional rule instead).
template <typename T> struct Codec<std::optional<T>> {
    static constexpr std::string_view expecting = Codec<T>::expecting;
    template <typename Src> static bool read(Src& in, std::optional<T>& out) {
        if (in.peek() == Next::Null) {
            out.reset();
            return in.read_null();
        }
        out.emplace();
        return Codec<T>::read(in, *out);
    }
    static void write(Writer& w, const std::optional<T>& v) {
        if (v)
            Codec<T>::write(w, *v);
        else
            w.null();
    }
    static Value to_value(const std::optional<T>& v) { return v ? Codec<T>::to_value(*v) : Value(); }
};

// ---- Record descriptions. ---------------------------------------------------------------------

struct Required {};
template <typename D> struct RequiredOr { D value; };
struct Optional {
    bool write_null_when_absent = false;
};
struct Lenient {};
struct OrEmpty {
    bool left_off_when_empty = false;
};

enum class InArray : std::uint8_t { NeedsValue, MayLeaveOff };

// What happens to values beyond the last field in the array form: refused as trailing
// characters on text and as "invalid length N, expected fewer elements in array" on a parsed
// value (the default), or on both paths as "invalid length N, expected F elements in sequence".
enum class Surplus : std::uint8_t { Trailing, Counted };

template <typename C, typename M, typename Rule, typename Cod> struct Field {
    std::string_view key;
    M C::*member;
    Rule rule;
    InArray in_array;
    std::string_view alias{}; // a second key accepted on reading (a column's own spelling)
    // The same field, also read under `other`; messages and writers keep using `key`.
    constexpr Field also(std::string_view other) const {
        Field f = *this;
        f.alias = other;
        return f;
    }
};

template <typename T, typename... Fields> struct RecordDesc {
    std::string_view expecting; // "struct Board"
    std::tuple<Fields...> fields;
    Surplus surplus = Surplus::Trailing;
    bool array_form = true; // false: an array is refused as the wrong type
    static constexpr std::size_t size = sizeof...(Fields);
    constexpr RecordDesc surplus_counted() const {
        RecordDesc d = *this;
        d.surplus = Surplus::Counted;
        return d;
    }
    constexpr RecordDesc without_array_form() const {
        RecordDesc d = *this;
        d.array_form = false;
        return d;
    }
};

namespace describe {
inline constexpr Required required{};
template <typename D> constexpr RequiredOr<D> required_or(D d) {
    return {d};
}
inline constexpr Optional optional{};
inline constexpr Optional optional_written_null{true};
inline constexpr Lenient lenient{};
inline constexpr OrEmpty or_empty{};
inline constexpr OrEmpty or_empty_left_off{true};
inline constexpr InArray needs_value = InArray::NeedsValue;
inline constexpr InArray may_leave_off = InArray::MayLeaveOff;

namespace detail {
template <typename M> struct Inner { using type = M; };
template <typename M> struct Inner<std::optional<M>> { using type = M; };
} // namespace detail

// A field whose value is read and written by Codec of its (unwrapped) member type.
template <typename C, typename M, typename Rule>
constexpr auto field(std::string_view key, M C::*member, Rule rule, InArray in_array) {
    if constexpr (std::is_same_v<Rule, Optional> || std::is_same_v<Rule, Lenient>)
        static_assert(!std::is_same_v<M, typename detail::Inner<M>::type>,
                      "optional and lenient fields are std::optional members");
    if constexpr (std::is_same_v<Rule, OrEmpty>)
        static_assert(
            requires(M m) {
                m.empty();
                m.clear();
            },
            "or_empty fields are lists or maps");
    return Field<C, M, Rule, Codec<typename detail::Inner<M>::type>>{key, member, rule, in_array};
}
// The same with a codec of its own (a special number rule, a tag, ...).
template <typename Cod, typename C, typename M, typename Rule>
constexpr auto field_as(std::string_view key, M C::*member, Rule rule, InArray in_array) {
    return Field<C, M, Rule, Cod>{key, member, rule, in_array};
}
template <typename T, typename... Fields>
constexpr RecordDesc<T, Fields...> record(std::string_view expecting, Fields... fields) {
    return {expecting, std::tuple<Fields...>{fields...}};
}
} // namespace describe

template <typename T>
concept Described = requires {
    json_record(Of<T>{});
};

template <Described T> inline constexpr auto description = json_record(Of<T>{});

namespace detail {

template <typename F> struct FieldTraits;
template <typename C, typename M, typename Rule, typename Cod> struct FieldTraits<Field<C, M, Rule, Cod>> {
    using codec = Cod;
    using rule = Rule;
    static constexpr bool maybe_absent = std::is_same_v<Rule, Optional> || std::is_same_v<Rule, Lenient>;
};

template <typename T, typename Fn> constexpr void for_each_field(Fn&& fn) {
    std::apply([&](const auto&... f) { (fn(f), ...); }, description<T>.fields);
}
// Stops at the first field for which fn gives false.
template <typename T, typename Fn> bool all_fields(Fn&& fn) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (fn(std::integral_constant<std::size_t, I>{}, std::get<I>(description<T>.fields)) && ...);
    }
    (std::make_index_sequence<description<T>.size>{});
}
template <typename T, typename Fn> bool with_field(std::size_t index, Fn&& fn) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        bool r = false;
        (void)((I == index ? (r = fn(std::get<I>(description<T>.fields)), true) : false) || ...);
        return r;
    }
    (std::make_index_sequence<description<T>.size>{});
}

template <typename T>
inline constexpr auto field_keys =
    std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
               description<T>.fields);
template <typename T>
inline constexpr auto field_aliases =
    std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.alias...}; },
               description<T>.fields);
template <typename T>
inline constexpr bool has_aliases = [] {
    for (auto a : field_aliases<T>)
        if (!a.empty())
            return true;
    return false;
}();

// Keys are compared byte for byte. The field after the last one matched is tried first, since
// files written by us list the keys in declaration order.
template <typename T> constexpr int find_field(std::string_view key, std::size_t hint) {
    const auto& keys = field_keys<T>;
    if (hint < keys.size() && keys[hint] == key)
        return static_cast<int>(hint);
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key)
            return static_cast<int>(i);
    if constexpr (has_aliases<T>) {
        const auto& aliases = field_aliases<T>;
        for (std::size_t i = 0; i < aliases.size(); ++i)
            if (!aliases[i].empty() && aliases[i] == key)
                return static_cast<int>(i);
    }
    return -1;
}

template <typename T> const std::string& length_expectation() {
    static const std::string text =
        std::string(description<T>.expecting) + " with " + std::to_string(description<T>.size) + " elements";
    return text;
}

// The value of a field that was not given.
template <typename T, typename F> void set_default(const F& f, T& out) {
    using Rule = typename FieldTraits<F>::rule;
    if constexpr (FieldTraits<F>::maybe_absent)
        (out.*f.member).reset();
    else if constexpr (std::is_same_v<Rule, Required>)
        out.*f.member = {};
    else if constexpr (std::is_same_v<Rule, OrEmpty>)
        (out.*f.member).clear();
    else
        out.*f.member = f.rule.value;
}

template <typename Src, typename T, typename F> bool read_member(Src& in, const F& f, T& out) {
    using Cod = typename FieldTraits<F>::codec;
    using Rule = typename FieldTraits<F>::rule;
    auto& m = out.*f.member;
    if constexpr (!FieldTraits<F>::maybe_absent) {
        return Cod::read(in, m);
    } else {
        if (in.peek() == Next::Null) {
            m.reset();
            return in.read_null();
        }
        if constexpr (std::is_same_v<Rule, Optional>) {
            m.emplace();
            return Cod::read(in, *m);
        } else {
            // Lenient: try; on failure come back and skip the value (which still must be JSON).
            const auto at = in.mark();
            m.emplace();
            if (Cod::read(in, *m))
                return true;
            m.reset();
            in.rewind(at);
            return in.skip_value();
        }
    }
}

// The members of an object whose '{' (and perhaps some first members) the caller consumed, through
// its '}'. `refused`, when given, is a key that fails the read as a duplicate (a tag the caller
// already took). `seen` receives the bits of the fields that were given, by declaration index.
template <typename T, typename Src>
bool read_object_members(Src& in, Seq& seq, T& out, const std::string_view* refused, std::uint64_t& seen) {
    seen = 0;
    static_assert(description<T>.size <= 64);
    std::string_view key;
    std::size_t hint = 0;
    for (;;) {
        const int r = in.next_key(seq, key);
        if (r < 0)
            return false;
        if (r == 0)
            break;
        const int i = find_field<T>(key, hint);
        if (i < 0) {
            if (refused && key == *refused)
                return in.fail(duplicate_field(key));
            if (!in.member_colon() || !in.skip_value())
                return false;
            continue;
        }
        if (seen >> i & 1)
            return in.fail(duplicate_field(field_keys<T>[static_cast<std::size_t>(i)]));
        seen |= std::uint64_t{1} << i;
        hint = static_cast<std::size_t>(i) + 1;
        if (!in.member_colon())
            return false;
        if (!with_field<T>(static_cast<std::size_t>(i),
                           [&](const auto& f) { return read_member(in, f, out); }))
            return false;
    }
    return all_fields<T>([&](auto i, const auto& f) {
        if (seen >> i & 1)
            return true;
        using Rule = typename FieldTraits<std::decay_t<decltype(f)>>::rule;
        if constexpr (std::is_same_v<Rule, Required>)
            return in.fail(missing_field(f.key));
        set_default(f, out);
        return true;
    });
}

template <typename T, typename Src> bool read_object_form(Src& in, T& out) {
    if (!in.begin_object())
        return false;
    Seq seq;
    std::uint64_t seen;
    return read_object_members(in, seq, out, nullptr, seen);
}

// The array form after its '[' (and whatever the caller took from its front, such as a tag).
template <typename T, typename Src> bool read_array_fields(Src& in, Seq& seq, T& out) {
    bool ended = false;
    const bool ok = all_fields<T>([&](auto i, const auto& f) {
        if (!ended) {
            const int r = in.next_element(seq);
            if (r < 0)
                return false;
            ended = r == 0;
        }
        if (!ended)
            return read_member(in, f, out);
        if (f.in_array == InArray::NeedsValue)
            return in.fail(invalid_length(i, length_expectation<T>()));
        set_default(f, out);
        return true;
    });
    if (!ok)
        return false;
    if (ended)
        return true;
    if (description<T>.surplus == Surplus::Trailing)
        return in.end_fixed_array();
    // Count every value, then refuse.
    std::size_t total = description<T>.size;
    int r;
    while ((r = in.next_element(seq)) == 1) {
        ++total;
        if (!in.skip_value())
            return false;
    }
    if (r < 0)
        return false;
    if (total == description<T>.size)
        return true;
    return in.fail(invalid_length(total, std::to_string(description<T>.size) + " elements in sequence"));
}

template <typename T, typename Src> bool read_array_form(Src& in, T& out) {
    if (!in.begin_array())
        return false;
    Seq seq;
    return read_array_fields(in, seq, out);
}

} // namespace detail

// Index of the field whose key (or second key) is exactly `key`, byte for byte, or -1 when none is.
template <Described T> int field_index(std::string_view key) {
    return detail::find_field<T>(key, 0);
}

// Reads one described record from either reader.
template <Described T, typename Src> bool read_record(Src& in, T& out) {
    switch (in.peek()) {
    case Next::Object:
        return detail::read_object_form(in, out);
    case Next::Array:
        if constexpr (description<T>.array_form)
            return detail::read_array_form(in, out);
        else
            return in.invalid_type(description<T>.expecting);
    default:
        return in.invalid_type(description<T>.expecting);
    }
}

// The members only, into an object the caller opened (and may have written a tag into).
template <Described T> void write_record_fields(Writer& w, const T& v) {
    detail::for_each_field<T>([&](const auto& f) {
        using Tr = detail::FieldTraits<std::decay_t<decltype(f)>>;
        const auto& m = v.*f.member;
        if constexpr (Tr::maybe_absent) {
            if (!m) {
                if constexpr (std::is_same_v<typename Tr::rule, Optional>) {
                    if (f.rule.write_null_when_absent) {
                        w.key(f.key);
                        w.null();
                    }
                }
                return;
            }
            w.key(f.key);
            Tr::codec::write(w, *m);
        } else {
            if constexpr (std::is_same_v<typename Tr::rule, OrEmpty>)
                if (f.rule.left_off_when_empty && m.empty())
                    return;
            w.key(f.key);
            Tr::codec::write(w, m);
        }
    });
}

template <Described T> void write_record(Writer& w, const T& v) {
    w.begin_object();
    write_record_fields(w, v);
    w.end_object();
}

template <Described T> Value record_to_value(const T& v) {
    Object o;
    detail::for_each_field<T>([&](const auto& f) {
        using Tr = detail::FieldTraits<std::decay_t<decltype(f)>>;
        const auto& m = v.*f.member;
        if constexpr (Tr::maybe_absent) {
            if (m)
                o.set(std::string(f.key), Tr::codec::to_value(*m));
            else if constexpr (std::is_same_v<typename Tr::rule, Optional>)
                if (f.rule.write_null_when_absent)
                    o.set(std::string(f.key), Value());
        } else {
            if constexpr (std::is_same_v<typename Tr::rule, OrEmpty>)
                if (f.rule.left_off_when_empty && m.empty())
                    return;
            o.set(std::string(f.key), Tr::codec::to_value(m));
        }
    });
    return Value(std::move(o));
}

template <Described T> struct Codec<T> {
    static constexpr std::string_view expecting = description<T>.expecting;
    template <typename Src> static bool read(Src& in, T& out) { return read_record(in, out); }
    static void write(Writer& w, const T& v) { write_record(w, v); }
    static Value to_value(const T& v) { return record_to_value(v); }
};

// ---- Whole values. ----------------------------------------------------------------------------

// Reads a T from the whole text (nothing but whitespace may follow); failures carry a position.
template <typename T> Result<T> from_text(std::string_view text) {
    TextReader in(text);
    T out{};
    if (!Codec<T>::read(in, out) || !in.finish())
        return fail(in.take_error());
    return out;
}

// Reads a T out of a parsed value, e.g. one command argument:
//   auto id = json::from_value<std::string>(*args.find("boardId"));
//   // fails with "invalid type: integer `5`, expected a string"
template <typename T> Result<T> from_value(const Value& v) {
    ValueReader in(v);
    T out{};
    if (!Codec<T>::read(in, out))
        return fail(in.take_error());
    return out;
}

// Reads a T at the reader's position (a record inside a document read by hand).
template <typename T, typename Src> bool read(Src& in, T& out) {
    return Codec<T>::read(in, out);
}

// Appends a T to a writer.
template <typename T> void write(Writer& w, const T& v) {
    Codec<T>::write(w, v);
}

template <typename T> Result<std::string> to_text(const T& v) {
    std::string out;
    Writer w(out);
    Codec<T>::write(w, v);
    if (!w.ok())
        return fail(w.error());
    return out;
}

template <typename T> Result<std::string> to_pretty_text(const T& v) {
    std::string out;
    Writer w(out, true);
    Codec<T>::write(w, v);
    if (!w.ok())
        return fail(w.error());
    return out;
}

template <typename T> Value to_value(const T& v) {
    return Codec<T>::to_value(v);
}

} // namespace tobrel::json
