#pragma once
// Private to the model: the value rules of the two element fields that no plain type covers.
#include <cstdint>
#include <string_view>

namespace tobrel::model::detail {

bool is_roadmap_ref(std::string_view s);
// Halves away from zero, then saturated to the 64-bit range.
std::int64_t round_indent(double d);

} // namespace tobrel::model::detail
