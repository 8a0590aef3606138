#pragma once
// BOARD_ELEMENT_CACHE: the element list last written to or read from each board file, the base a
// patch save merges onto without reading the file. An entry is the store's own list; an opened
// board may share it read-only (so opening a board keeps one list, not two), and a patch save
// that takes an entry still shared takes a copy.
#include "model/board_data.h"
#include "storage/board_store.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tobrel::storage {

// SharedElements and ElementTexts: board_store.h.
void cache_board_elements(std::string_view board_id, std::int32_t sync_version,
                          std::vector<model::Element> elements, ElementTexts texts = {});
// The same entry from a list that is shared with its reader.
void cache_board_elements(std::string_view board_id, std::int32_t sync_version, SharedElements elements);
// Removes and hands over the entry when its version equals `sync_version`; otherwise leaves it.
// `texts`, when given, receives the entry's texts (none: no spans).
std::optional<std::vector<model::Element>> take_board_elements_if_current(std::string_view board_id,
                                                                          std::int32_t sync_version,
                                                                          ElementTexts* texts = nullptr);
void forget_board_elements(std::string_view board_id);

// After a board file was written from cloud data: baseline = the document's version without a
// stamp, cache = a copy of its elements, tracking ends.
void refresh_board_registries(const model::BoardData& document);
// The same for a board that was just made and is open nowhere (a conflict copy): no list is
// cached for it, its first save reads the file like that of any board not opened since the start.
void refresh_unopened_board_registries(const model::BoardData& document);

} // namespace tobrel::storage
