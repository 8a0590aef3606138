#pragma once
// Declarations of the table the packer generates at build time.
#include <cstddef>
#include <cstdint>

#include "config/packed_files.h"

namespace tobrel::config::packed {
extern const PackedFile ENTRIES[];
extern const std::size_t ENTRY_COUNT;
extern const std::int16_t SLOTS[];
extern const std::uint64_t SLOT_COUNT; // a power of two
extern const std::uint64_t SEED;
} // namespace tobrel::config::packed
