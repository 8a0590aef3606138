// Record descriptions: the rules, the array form and both reading paths, on a small record that
// has a field of every rule. The board record's own tables are in tests/model.
#include "json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sample {

// Small records are read from JSON by two routes, straight from text and by way of a parsed Value,
// and the results are compared. The json_record functions tie each struct's keys to its members
// and to rules for missing, null and mistyped input. read_both sends one text down both routes and
// turns each outcome into a string, so a test row can hold either the record as written back or
// the error. The routes part where parsing to a Value has already dropped something: positions,
// repeated keys and document order.
struct Inner {
    std::optional<std::string> a;
    std::optional<std::string> b;
    bool operator==(const Inner&) const = default;
};
// The unnamed parameter serves only to pick the overload by type. Keeping the function in the same
// namespace as Inner lets argument-dependent lookup find it through the template argument of Of.
constexpr auto json_record(tobrel::json::Of<Inner>) {
    using namespace tobrel::json::describe;
    // The quoted name is what errors print after "expected", so renaming it changes expected texts
    // below. Both fields need a value in the array form: [null,"b"] is read, while [null] is
    // refused with length 1.
    return record<Inner>("struct Inner", field("a", &Inner::a, optional, needs_value),
                         field("b", &Inner::b, optional, needs_value));
}

struct Item {
    std::string id;
    // This initializer is not the default used in reading. A text without the key gives 7 through
    // required_or, whereas an Item built in code starts at 0 and is written as 0.
    std::int32_t count = 0;
    double scale = 0;
    std::optional<Inner> inner;
    std::optional<bool> flag;
    // An integer too large for 32 bits, such as 99999999999, counts as a wrong value under the
    // lenient rule, so the member ends up empty instead of failing the record.
    std::optional<std::int32_t> hint;
    // When empty it is still written, as null, while an empty inner, flag or hint is left out of
    // the object.
    std::optional<std::string> parent;
    std::vector<std::string> tags;
    bool operator==(const Item&) const = default;
};
constexpr auto json_record(tobrel::json::Of<Item>) {
    using namespace tobrel::json::describe;
    // The order of the fields is part of the format: it sets the order of keys in written text and
    // the position of each value in the array form. Moving a line changes both.
    return record<Item>("struct Item",
                        //    key       member          rule               array form
                        field("id", &Item::id, required, needs_value),
                        field("count", &Item::count, required_or(7), may_leave_off),
                        field("scale", &Item::scale, required_or(1.0), may_leave_off),
                        field("inner", &Item::inner, optional, needs_value),
                        field("flag", &Item::flag, lenient, may_leave_off),
                        field("hint", &Item::hint, lenient, may_leave_off),
                        field("parent", &Item::parent, optional_written_null, may_leave_off),
                        field("tags", &Item::tags, required_or(std::vector<std::string>{}), may_leave_off));
}

// A record nested in a list, whose surplus array values are counted.
struct Pair {
    // There is no equality operator because pairs are compared only through their written text or
    // error.
    double x = 0, y = 0;
};
constexpr auto json_record(tobrel::json::Of<Pair>) {
    using namespace tobrel::json::describe;
    // With surplus values counted, [1,2,3,4] is read to its end and reported as length 4. Without
    // that setting, as for Item, the text path stops at the first extra value.
    return record<Pair>("struct Pair", field("x", &Pair::x, required, needs_value),
                        field("y", &Pair::y, required, needs_value))
        .surplus_counted();
}

// Counts by name and lists that a missing key leaves empty; stored only as an object.
struct Tally {
    // The map sorts its keys, so counts given as b, a, b come back as a, b whatever order the text
    // had.
    std::map<std::string, std::uint32_t> counts;
    std::vector<std::string> seen;
    bool operator==(const Tally&) const = default;
};
constexpr auto json_record(tobrel::json::Of<Tally>) {
    using namespace tobrel::json::describe;
    // The two rules accept a missing key alike but write differently: an empty counts is left off,
    // an empty seen is written as []. Neither accepts null.
    return record<Tally>("struct Tally", field("counts", &Tally::counts, or_empty_left_off, needs_value),
                         field("seen", &Tally::seen, or_empty, needs_value))
        .without_array_form();
}

} // namespace sample

namespace tobrel::json {
namespace {

using sample::Item;

// The outcome of reading text on both paths: written back compactly, or the failure.
struct Both {
    std::string text_path;
    std::string value_path;
};
// Success and failure both become a plain string, so one comparison covers either. A record that
// was read but cannot be written yields the writer's error.
template <typename T> std::string outcome(const Result<T>& r) {
    if (!r.ok())
        return r.error();
    auto t = to_text(*r);
    return t.ok() ? *t : t.error();
}
template <typename T = Item> Both read_both(std::string_view text) {
    Both b{outcome(from_text<T>(text)), ""};
    auto v = parse(text);
    // The prefix marks a failure of parse itself, before any record rule ran. Such an error keeps
    // its position, while errors from from_value have none.
    b.value_path = v.ok() ? outcome(from_value<T>(*v)) : "unparsable: " + v.error();
    return b;
}

TEST(Record, RulesOnBothPaths) {
    struct Case {
        const char* input;
        const char* text_path;
        const char* value_path; // nullptr: the same as on the text path, without the position
    };
    // Columns follow how far the reader has got. A missing field is noticed only at the closing
    // brace, so {"count":1} reports column 11. A repeated record key is an error on the text path,
    // but parse keeps the later value, so the value path sees a single key and succeeds.
    const Case cases[] = {
        // Defaults, absent fields left out, the null-written field, unknown keys dropped.
        {R"({"id":"x"})", R"({"id":"x","count":7,"scale":1.0,"parent":null,"tags":[]})", nullptr},
        {R"({"zzz":[1,{"q":2}],"id":"x","inner":{},"flag":false,"hint":3,"parent":"p","scale":2})",
         R"({"id":"x","count":7,"scale":2.0,"inner":{},"flag":false,"hint":3,"parent":"p","tags":[]})",
         nullptr},
        // Optional: null is absent, the wrong type fails.
        {R"({"id":"x","inner":null})", R"({"id":"x","count":7,"scale":1.0,"parent":null,"tags":[]})",
         nullptr},
        {R"({"id":"x","inner":"red"})",
         R"(invalid type: string "red", expected struct Inner at line 1 column 23)", nullptr},
        // Lenient: the wrong type or value is absent, but the text must still be JSON.
        {R"({"id":"x","flag":"yes","hint":2.5})",
         R"({"id":"x","count":7,"scale":1.0,"parent":null,"tags":[]})", nullptr},
        {R"({"id":"x","hint":99999999999,"flag":[1,{"a":[]}]})",
         R"({"id":"x","count":7,"scale":1.0,"parent":null,"tags":[]})", nullptr},
        {R"({"id":"x","flag":[1,}]})", "expected value at line 1 column 21",
         "unparsable: expected value at line 1 column 21"},
        // Required with a default: null still fails.
        {R"({"id":"x","count":null})", "invalid type: null, expected i32 at line 1 column 22", nullptr},
        {R"({"id":"x","count":1.0})", "invalid type: floating point `1.0`, expected i32 at line 1 column 21",
         nullptr},
        {R"({"id":"x","count":"1"})", R"(invalid type: string "1", expected i32 at line 1 column 21)",
         nullptr},
        {R"({"id":"x","count":2147483648})",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 28", nullptr},
        {R"({"id":"x","count":-2147483648})",
         R"({"id":"x","count":-2147483648,"scale":1.0,"parent":null,"tags":[]})", nullptr},
        // Missing and duplicate fields.
        {R"({"count":1})", "missing field `id` at line 1 column 11", nullptr},
        {R"({"id":null,"id":"x"})", "invalid type: null, expected a string at line 1 column 10",
         R"({"id":"x","count":7,"scale":1.0,"parent":null,"tags":[]})"},
        {R"({"id":"x","tags":["a",3]})", "invalid type: integer `3`, expected a string at line 1 column 23",
         nullptr},
        {R"({"id":"x","count":1,"count":2})", "duplicate field `count` at line 1 column 27",
         R"({"id":"x","count":2,"scale":1.0,"parent":null,"tags":[]})"},
        // Neither object nor array.
        {R"("x")", R"(invalid type: string "x", expected struct Item at line 1 column 3)", nullptr},
        {"null", "invalid type: null, expected struct Item at line 1 column 4", nullptr},
        {R"({"id":"x"} x)", "trailing characters at line 1 column 12",
         "unparsable: trailing characters at line 1 column 12"},
    };
    for (const auto& c : cases) {
        auto b = read_both(c.input);
        EXPECT_EQ(b.text_path, c.text_path) << c.input;
        std::string value_expected = c.value_path ? c.value_path : c.text_path;
        if (!c.value_path) {
            auto at = value_expected.find(" at line ");
            if (at != std::string::npos && value_expected[0] != '{')
                value_expected.resize(at);
        }
        EXPECT_EQ(b.value_path, value_expected) << c.input;
    }
}

// Maps (a repeated key keeps the later value), u32, the or_empty rules and a record without the
// array form.
TEST(Record, MapsCountsAndEmptyDefaultsOnBothPaths) {
    struct Case {
        const char* input;
        const char* text_path;
    };
    // A refused scalar is reported at its last character, but a refused array or object before it
    // is entered. So {"counts":null} gives column 14, {"counts":[]} gives column 10, the colon,
    // and a bare [] gives column 0. A repeated key inside the map is not an error, unlike a
    // repeated record key.
    const Case cases[] = {
        {"{}", R"({"seen":[]})"},
        {R"({"counts":{},"seen":[]})", R"({"seen":[]})"},
        {R"({"counts":{"b":1,"a":4294967295,"b":2},"seen":["x"]})",
         R"({"counts":{"a":4294967295,"b":2},"seen":["x"]})"},
        {R"({"counts":{"a":0,"a":{"x":1}}})", "invalid type: map, expected u32 at line 1 column 21"},
        {R"({"counts":null})", "invalid type: null, expected a map at line 1 column 14"},
        {R"({"counts":[]})", "invalid type: sequence, expected a map at line 1 column 10"},
        {R"({"counts":{"a":-1}})", "invalid value: integer `-1`, expected u32 at line 1 column 17"},
        {R"({"counts":{"a":4294967296}})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 25"},
        {R"({"counts":{"a":18446744073709551615}})",
         "invalid value: integer `18446744073709551615`, expected u32 at line 1 column 35"},
        {R"({"counts":{"a":1.0}})", "invalid type: floating point `1.0`, expected u32 at line 1 column 18"},
        {R"({"counts":{"a":"1"}})", R"(invalid type: string "1", expected u32 at line 1 column 18)"},
        {R"({"seen":null})", "invalid type: null, expected a sequence at line 1 column 12"},
        {"[]", "invalid type: sequence, expected struct Tally at line 1 column 0"},
        {R"([{}])", "invalid type: sequence, expected struct Tally at line 1 column 0"},
    };
    for (const auto& c : cases) {
        auto b = read_both<sample::Tally>(c.input);
        EXPECT_EQ(b.text_path, c.text_path) << c.input;
        // The cut needs no brace check here, since none of the expected objects contains the
        // position words.
        std::string value_expected = c.text_path;
        if (auto at = value_expected.find(" at line "); at != std::string::npos)
            value_expected.resize(at);
        EXPECT_EQ(b.value_path, value_expected) << c.input;
    }
    // The pairs are given out of key order on purpose; building a Value directly must equal
    // writing the text and parsing it again.
    const sample::Tally t{{{"b", 2}, {"a", 4294967295u}}, {}};
    EXPECT_EQ(to_value(t), parse(to_text(t).value()).value());
    EXPECT_EQ(to_value(sample::Tally{}), parse(R"({"seen":[]})").value());
}

TEST(Record, ArrayForm) {
    // The length in a too-short error is the index of the first missing field that needs a value.
    // For ["x"], count and scale may be left off, but inner at index 3 may not, hence length 3. A
    // null holds the place of an optional field, and a lenient one given a wrong type, like "no"
    // for flag, becomes empty.
    const std::pair<const char*, const char*> cases[] = {
        {R"(["x"])", "invalid length 3, expected struct Item with 8 elements at line 1 column 5"},
        {R"(["x",1,2.5,null])", R"({"id":"x","count":1,"scale":2.5,"parent":null,"tags":[]})"},
        {R"(["x",1,2.5,[null,"b"],"no",5,"p",["t"]])",
         R"({"id":"x","count":1,"scale":2.5,"inner":{"b":"b"},"hint":5,"parent":"p","tags":["t"]})"},
        {R"(["x",1,2.5,[null]])",
         "invalid length 1, expected struct Inner with 2 elements at line 1 column 17"},
        {R"(["x",1,2.5,null,null,null,null,[],9])", "trailing characters at line 1 column 35"},
        {R"(["x",1,2.5,[null,null,3]])", "trailing characters at line 1 column 23"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(read_both(input).text_path, expected) << input;
    // A parsed array has a known size, so the value path can name the length 9 where the text path
    // only meets an unexpected ninth value.
    EXPECT_EQ(read_both(R"(["x",1,2.5,null,null,null,null,[],9])").value_path,
              "invalid length 9, expected fewer elements in array");

    // A record whose surplus values are counted, on both paths.
    auto counted = read_both<std::vector<sample::Pair>>("[[1,2],[1,2,3,4]]");
    EXPECT_EQ(counted.text_path, "invalid length 4, expected 2 elements in sequence at line 1 column 16");
    EXPECT_EQ(counted.value_path, "invalid length 4, expected 2 elements in sequence");
}

TEST(Record, FirstFaultIsInDocumentOrderOnTextAndKeyOrderOnValues) {
    // All three values are wrong, and the order tells which is met first. Text gives tags. A Value
    // iterates by key, so count comes before id and tags, although id is declared first in the
    // record.
    const char* input = R"({"tags":5,"count":"x","id":7})";
    auto b = read_both(input);
    EXPECT_EQ(b.text_path, "invalid type: integer `5`, expected a sequence at line 1 column 9");
    EXPECT_EQ(b.value_path, R"(invalid type: string "x", expected i32)");
}

TEST(Record, WritersAgreeAndNonFiniteFails) {
    Item it;
    it.id = "a\"b";
    it.scale = 100;
    // Only a is set, so the written inner object must hold no key for b.
    it.inner = sample::Inner{{"l"}, std::nullopt};
    it.flag = false;
    const std::string compact = *to_text(it);
    EXPECT_EQ(
        compact,
        R"({"id":"a\"b","count":0,"scale":100.0,"inner":{"a":"l"},"flag":false,"parent":null,"tags":[]})");
    // Going through a Value sorts the keys, so the same record is written in a different order
    // than directly from its description.
    EXPECT_EQ(
        *to_text(to_value(it)),
        R"({"count":0,"flag":false,"id":"a\"b","inner":{"a":"l"},"parent":null,"scale":100.0,"tags":[]})");
    auto pretty = *to_pretty_text(it);
    EXPECT_EQ(pretty, "{\n  \"id\": \"a\\\"b\",\n  \"count\": 0,\n  \"scale\": 100.0,\n  \"inner\": {\n    "
                      "\"a\": \"l\"\n  },\n"
                      "  \"flag\": false,\n  \"parent\": null,\n  \"tags\": []\n}");
    EXPECT_EQ(*from_text<Item>(pretty), it);
    EXPECT_EQ(*from_value<Item>(to_value(it)), it);

    // The NaN is set after the round-trip checks because an Item holding one is not even equal to
    // itself.
    it.scale = std::nan("");
    auto r = to_text(it);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "cannot write the non-finite number NaN as JSON");
}

TEST(TypedValue, ReadsOneValueWithTheSystemTexts) {
    auto args =
        *parse(R"({"s":"x","n":5,"neg":-1,"f":1.5,"big":18446744073709551615,"nul":null,"list":["a"]})");
    // The lambda returns a copy and dereferences the lookup unchecked, so it must be given keys
    // that are in the text above.
    auto at = [&](const char* k) { return *args.find(k); };
    EXPECT_EQ(*from_value<std::string>(at("s")), "x");
    EXPECT_EQ(from_value<std::string>(at("n")).error(), "invalid type: integer `5`, expected a string");
    EXPECT_EQ(from_value<std::string>(at("nul")).error(), "invalid type: null, expected a string");
    EXPECT_EQ(from_value<bool>(at("s")).error(), R"(invalid type: string "x", expected a boolean)");
    EXPECT_EQ(*from_value<std::uint64_t>(at("big")), UINT64_MAX);
    // For u64 a negative integer is an invalid type, while u32 in the Tally cases reports the same
    // -1 as an invalid value.
    EXPECT_EQ(from_value<std::uint64_t>(at("neg")).error(), "invalid type: integer `-1`, expected u64");
    EXPECT_EQ(from_value<std::uint64_t>(at("f")).error(), "invalid type: floating point `1.5`, expected u64");
    EXPECT_EQ(from_value<std::int64_t>(at("big")).error(),
              "invalid value: integer `18446744073709551615`, expected i64");
    // An integer is accepted where a double is wanted, but not the reverse: 1.5 is refused for u64
    // above.
    EXPECT_EQ(*from_value<double>(at("n")), 5.0);
    // The read succeeds and yields an empty optional; null is an error only when the plain string
    // is asked for.
    EXPECT_FALSE(from_value<std::optional<std::string>>(at("nul"))->has_value());
    EXPECT_EQ(from_value<std::optional<std::string>>(at("n")).error(),
              "invalid type: integer `5`, expected a string");
    EXPECT_EQ(*from_value<std::vector<std::string>>(at("list")), std::vector<std::string>{"a"});
    EXPECT_EQ(from_value<std::vector<std::string>>(at("s")).error(),
              R"(invalid type: string "x", expected a sequence)");
    EXPECT_EQ(from_value<Item>(at("list")).error(), "invalid length 3, expected struct Item with 8 elements");

    // An argument nested far too deep never reaches a typed reader: parsing it stops at the limit.
    std::string deep(200000, '[');
    // The outer object takes one of the 128 permitted levels, leaving 127 for arrays. The 128th
    // bracket goes over, and after the five characters of {"a": it stands at column 133.
    EXPECT_EQ(parse("{\"a\":" + deep).error(), "recursion limit exceeded at line 1 column 133");
    // A value built in code is held to the same limit.
    Value v = Value(Array{});
    // The value starts as one empty array and gains a level with each pass, ending 201 deep,
    // beyond what parse accepts.
    for (int i = 0; i < 200; ++i)
        v = Value(Array{std::move(v)});
    // Elements read as Value keep whatever shape they have, so the inner empty array counts as one
    // element.
    EXPECT_EQ(from_value<std::vector<Value>>(Value(Array{Value(Array{})})).value().size(), 1u);
    // The first element of tags is an array where a string is wanted, so the mismatch is reported
    // there, whatever is nested beneath it.
    EXPECT_EQ(from_value<Item>(Value(Object{{"id", "x"}, {"tags", Value(Array{v})}})).error(),
              "invalid type: sequence, expected a string");
}

} // namespace
} // namespace tobrel::json
