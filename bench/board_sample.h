#pragma once
// A realistic board for the benchmarks: all seven kinds in the mix a working board has (mostly
// images and notes), canvas coordinates with a few decimals, generated ids of the usual length,
// short titles and markdown notes. Every element passes the store's checks, so the same board
// can be saved, patched and opened. About 490 bytes of board-file text per element.
#include "model/board_data.h"

#include <cstddef>

namespace tobrel::bench {

model::BoardData realistic_board(std::size_t elements, const std::string& board_id = "bench-board");
// One element like those of the board (for patches), its kind chosen by `i`.
model::Element realistic_element(std::size_t i, std::uint64_t seed);

} // namespace tobrel::bench
