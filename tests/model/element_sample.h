#pragma once
// Generated element lists for round-trip tests, benchmarks and the fuzz seed corpus: every kind in
// turn, each with every optional field present, texts that need escapes and floats of every
// written form (plain, exponent, negative zero, whole numbers).
#include "model/element.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tobrel::model::sample {

std::vector<Element> generate_elements(std::size_t count, std::uint64_t seed = 1);

// One element of the given kind with every optional field present.
Element full_element(ElementType type, std::uint64_t seed = 1);

} // namespace tobrel::model::sample
