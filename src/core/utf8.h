#pragma once
// UTF-8 checks shared by every module that judges outside text (file names, settings, sync state).
#include <cstddef>
#include <string>
#include <string_view>

namespace tobrel::utf8 {

// Decodes the sequence at s[i] into cp; returns its length, or 0 when it is not valid UTF-8
// (truncated, overlong, a surrogate or beyond U+10FFFF).
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp);

bool is_valid(std::string_view s);

// Appends the UTF-8 form of a scalar value (at most U+10FFFF).
void append(std::string& out, char32_t cp);

// White space as Unicode defines it (the White_Space property).
bool is_space(char32_t c);

// The text without the white space (is_space) at either end. A byte that is not valid UTF-8
// counts as text, so nothing is cut from inside a broken sequence.
std::string_view trim_space(std::string_view s);

// Characters that split or disguise a line of text where it is shown: the C0 and C1 controls,
// DEL, the line and paragraph separators and the bidirectional controls (embeddings, overrides,
// isolates and marks), which reorder what a reader sees.
bool is_line_control(char32_t c);

} // namespace tobrel::utf8
