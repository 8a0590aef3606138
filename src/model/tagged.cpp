/*
 * Turns a union's tag text into its variant number and words the errors for tags that select none.
 */
#include "model/tagged.h"

namespace tobrel::model::detail {
namespace {

// "one of `a`, `b`, `c`" for many variants, "`a` or `b`" for two.
std::string expected_variants(const TagRule& rule) {
    std::string s;
    if (rule.count == 2) {
        s.append("`").append(rule.names[0]).append("` or `").append(rule.names[1]).append("`");
        return s;
    }
    s = "one of ";
    for (int i = 0; i < rule.count; ++i) {
        if (i)
            s += ", ";
        s.append("`").append(rule.names[i]).append("`");
    }
    return s;
}

} // namespace

int variant_from_name(const TagRule& rule, std::string_view name, std::string& error) {
    for (int i = 0; i < rule.count; ++i)
        if (rule.names[i] == name)
            return i;
    // Written only on failure, so callers must test the result for -1, not the text.
    error = json::unknown_variant(name, expected_variants(rule));
    return -1;
}

// The bound shown is exclusive: with a count of 3, the valid indexes are 0 to 2.
std::string index_out_of_range(const TagRule& rule, const std::string& found) {
    return json::invalid_value(found, "variant index 0 <= i < " + std::to_string(rule.count));
}

} // namespace tobrel::model::detail
