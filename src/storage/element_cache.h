#pragma once
// BOARD_ELEMENT_CACHE: the element list last written to or read from each board file, the base a
// patch save merges onto without reading the file. Entries are private copies.
#include "model/board_data.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tobrel::storage {

void cache_board_elements(std::string_view board_id, std::int32_t sync_version, std::vector<model::Element> elements);
// Removes and hands over the entry when its version equals `sync_version`; otherwise leaves it.
std::optional<std::vector<model::Element>> take_board_elements_if_current(std::string_view board_id,
                                                                         std::int32_t sync_version);
void forget_board_elements(std::string_view board_id);
bool has_cached_elements(std::string_view board_id);

// After a board file was written from cloud data: baseline = the document's version without a
// stamp, cache = a copy of its elements, tracking ends.
void refresh_board_registries(const model::BoardData& document);

} // namespace tobrel::storage
