#pragma once
// Limits and text rules every saved board must meet, independent of the element types.
#include "core/result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tobrel::storage {

inline constexpr std::size_t MAX_ELEMENTS_PER_BOARD = 10'000;
inline constexpr std::size_t MAX_BOARD_NAME_BYTES = 500;
inline constexpr std::size_t MAX_TITLE_CHARS = 1'000;
inline constexpr std::size_t MAX_TODO_TEXT_CHARS = 1'000;
inline constexpr std::size_t MAX_TODO_ITEMS = 500;
inline constexpr std::size_t MAX_NOTE_CONTENT_CHARS = 50'000;
inline constexpr std::size_t QUOTE_CHARS = 50;
inline constexpr double MAX_COORDINATE = 200'000;
inline constexpr double MAX_SIZE = 10'000;
inline constexpr const char* FALLBACK_SWATCH_COLOR = "#808080";

// The first `n` Unicode scalar values of UTF-8 text (a cut never splits a character).
std::string first_chars(std::string_view text, std::size_t n);
// Cuts in place; true when it changed the text.
bool cut_chars(std::string& text, std::size_t n);

bool is_hex_color(std::string_view text);
// A named anchor, a side anchor "top-3" (1..15) or a face anchor "face-2-15".
bool is_valid_anchor(std::string_view anchor);
// The shortest decimal text that reads back to the same value, never with an exponent.
std::string shortest_number(double value);
// Trims Unicode white space at both ends.
std::string_view trim_unicode_space(std::string_view text);

Result<void> validate_board_name(std::string_view name);
// A name a user gives a new board: the rule above, and no control characters (U+0000-U+001F,
// U+007F-U+009F), which have no glyph and end up in the names of exported files. Names already
// stored are kept as they are.
Result<void> validate_new_board_name(std::string_view name);

} // namespace tobrel::storage
