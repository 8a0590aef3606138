#pragma once
// Private to the model: the tag of an internally tagged union (an element's "type", a connector
// end's "kind"). The tag may stand anywhere in an object, so the object is first scanned for it
// (which also proves the whole object well-formed before any field is judged) and then read again
// from its start as the chosen variant's record, which skips the tag key like any key it does not
// know. Written once for both readers (board-file text and parsed values).
#include "json/messages.h"
#include "json/text_reader.h"
#include "json/value.h"

#include <string>
#include <string_view>

namespace tobrel::model::detail {

struct TagRule {
    std::string_view key;          // "type" or "kind"
    const std::string_view* names; // variant tags, in declaration order
    int count;
    bool accepts_index;             // the non-negative integers 0..count-1 select a variant too
    std::string_view expected_enum; // "internally tagged enum Element"
};

inline constexpr std::string_view VARIANT_IDENTIFIER = "variant identifier";

// The variant named by a tag text, or -1 after writing the unknown-variant text into error.
int variant_from_name(const TagRule& rule, std::string_view name, std::string& error);
std::string index_out_of_range(const TagRule& rule, const std::string& found);

// Reader at the tag's value: reads it and gives the variant, or -1 after failing `in`.
template <typename R> int read_tag_value(const TagRule& rule, R& in) {
    const json::Next next = in.peek();
    if (next == json::Next::String) {
        std::string_view name;
        if (!in.read_string_view(name))
            return -1;
        std::string error;
        int v = variant_from_name(rule, name, error);
        if (v < 0)
            in.fail(error);
        return v;
    }
    if (next == json::Next::Number && rule.accepts_index) {
        json::Number n;
        if (!in.read_number(n))
            return -1;
        switch (n.type) {
        case json::Number::Type::UInt:
            in.fail(index_out_of_range(rule, json::found_integer(n.u)));
            return -1;
        case json::Number::Type::Int:
            if (n.i >= 0) {
                if (n.i < rule.count)
                    return static_cast<int>(n.i);
                in.fail(index_out_of_range(rule, json::found_integer(n.i)));
            } else {
                in.fail(json::invalid_type(json::found_integer(n.i), VARIANT_IDENTIFIER));
            }
            return -1;
        case json::Number::Type::Float:
            in.fail(json::invalid_type(json::found_float(n.f), VARIANT_IDENTIFIER));
            return -1;
        }
    }
    in.invalid_type(VARIANT_IDENTIFIER);
    return -1;
}

// Reader at '{': finds the tag, leaves the reader where it was and gives the variant; or -1 after
// failing `in` (at the tag's value for a bad tag, at the object's end for a missing one).
template <typename R> int scan_object_tag(const TagRule& rule, R& in) {
    const auto start = in.mark();
    int variant = -1;
    bool seen = false;
    if (!in.begin_object())
        return -1;
    json::Seq seq;
    std::string_view key;
    int r;
    while ((r = in.next_key(seq, key)) == 1) {
        const bool is_tag = key == rule.key;
        if (!in.member_colon())
            return -1;
        if (!is_tag) {
            if (!in.skip_value())
                return -1;
            continue;
        }
        if (seen)
            return in.fail(json::duplicate_field(rule.key)), -1;
        seen = true;
        variant = read_tag_value(rule, in);
        if (variant < 0)
            return -1;
    }
    if (r < 0)
        return -1;
    if (!seen)
        return in.fail(json::missing_field(rule.key)), -1;
    in.rewind(start);
    return variant;
}

// Reader at '[': reads the first item as the tag; an empty array misses it.
template <typename R> int read_array_tag(const TagRule& rule, R& in, json::Seq& seq) {
    if (!in.begin_array())
        return -1;
    int r = in.next_element(seq);
    if (r < 0)
        return -1;
    if (r == 0)
        return in.fail(json::missing_field(rule.key)), -1;
    return read_tag_value(rule, in);
}

} // namespace tobrel::model::detail
