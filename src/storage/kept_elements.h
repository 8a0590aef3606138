#pragma once
// Elements of kinds this version does not know (a newer version wrote them), by board, as the
// store last read them from the board's file. The page never gets them, so its saves do not
// carry them: every write of the board's file puts them back.
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::storage {

// `kept` as the board's file holds it now (none: the entry goes).
void remember_kept_elements(std::string_view board_id, const std::vector<std::string>& kept);
std::vector<std::string> kept_elements_of(std::string_view board_id);

} // namespace tobrel::storage
