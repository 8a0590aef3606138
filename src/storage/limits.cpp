/*
 * Checks and cuts text for saved boards: lengths in characters, hex colours, anchors, numbers and
 * board names. The character functions work on raw UTF-8 and share seq_len to step from one lead
 * byte to the next. Cutting only counts sequences, while trimming also decodes them to recognise
 * white space, and the name checks build on trimming. Nothing here keeps state between calls.
 */
#include "storage/limits.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

namespace tobrel::storage {
namespace {

// Length of the UTF-8 sequence starting with lead byte c (1 for stray bytes, so cutting always
// advances).
std::size_t seq_len(unsigned char c) {
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0)
        return 2;
    if ((c & 0xF0) == 0xE0)
        return 3;
    if ((c & 0xF8) == 0xF0)
        return 4;
    return 1;
}

// Steps n sequences from the start. A sequence cut short at the end of the text can carry pos past
// the last byte, so the result is capped at the text's size.
std::size_t byte_length_of_first(std::string_view text, std::size_t n) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n && pos < text.size(); ++i)
        pos += seq_len(static_cast<unsigned char>(text[pos]));
    return pos < text.size() ? pos : text.size();
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A number 1..15 written without leading zeros.
bool is_anchor_number(std::string_view s) {
    if (s.size() == 1)
        return s[0] >= '1' && s[0] <= '9';
    return s.size() == 2 && s[0] == '1' && s[1] >= '0' && s[1] <= '5';
}

constexpr std::array<std::string_view, 12> NAMED_ANCHORS{
    "top-left",    "left-top",    "top-right",    "right-top",    "top-center",   "bottom-left",
    "left-center", "left-bottom", "right-center", "right-bottom", "bottom-right", "bottom-center"};

// Decodes one scalar at pos; nullopt for malformed bytes.
std::optional<std::uint32_t> decode_at(std::string_view s, std::size_t pos, std::size_t& len) {
    const auto c = static_cast<unsigned char>(s[pos]);
    len = seq_len(c);
    if (pos + len > s.size())
        return std::nullopt;
    if (len == 1)
        return c < 0x80 ? std::optional<std::uint32_t>(c) : std::nullopt;
    // The mask drops the length bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. Each further byte adds six bits, so E2 80 89 gives 2, then 0x80, then 0x2009.
    std::uint32_t cp = c & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
    return cp;
}

bool is_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

} // namespace

std::string first_chars(std::string_view text, std::size_t n) {
    return std::string(text.substr(0, byte_length_of_first(text, n)));
}

bool cut_chars(std::string& text, std::size_t n) {
    if (text.size() <= n)
        return false; // n scalars need at least n bytes
    const std::size_t keep = byte_length_of_first(text, n);
    if (keep >= text.size())
        return false;
    text.resize(keep);
    return true;
}

bool is_hex_color(std::string_view text) {
    // "#" with 3, 6 or 8 digits. This test also rules out empty text before text[0] is read.
    if (text.size() != 4 && text.size() != 7 && text.size() != 9)
        return false;
    if (text[0] != '#')
        return false;
    for (char c : text.substr(1))
        if (!is_hex_digit(c))
            return false;
    return true;
}

bool is_valid_anchor(std::string_view a) {
    // The names go first: "top-left" also starts with "top-" and would fail the number test below.
    for (auto named : NAMED_ANCHORS)
        if (a == named)
            return true;
    for (std::string_view side : {"top-", "right-", "bottom-", "left-"})
        if (a.substr(0, side.size()) == side)
            return is_anchor_number(a.substr(side.size()));
    if (a.substr(0, 5) == "face-") {
        // For "face-2-15" the rest is "2-15", split at its first dash into 2 and 15. A third
        // number stays in the second part and fails there.
        const auto rest = a.substr(5);
        const auto dash = rest.find('-');
        return dash != std::string_view::npos && is_anchor_number(rest.substr(0, dash)) &&
               is_anchor_number(rest.substr(dash + 1));
    }
    return false;
}

std::string shortest_number(double value) {
    // Fixed notation needs 309 digits for the largest doubles and under 330 characters for the
    // smallest, so 512 bytes are enough. 0.0000001 comes out in full, not as 1e-07.
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (r.ec != std::errc())
        return std::to_string(value);
    return std::string(buf, r.ptr);
}

// The result is a view into the caller's bytes, so it must not outlive them. Text of white space
// alone gives an empty view.
std::string_view trim_unicode_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t len = 1;
        auto cp = decode_at(text, start, len);
        if (!cp || !is_white_space(*cp))
            break;
        start += len;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Walks back over continuation bytes (10xxxxxx) to the lead byte of the last character,
        // but not into the part already trimmed at the front.
        std::size_t back = end - 1;
        while (back > start && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80)
            --back;
        std::size_t len = 1;
        auto cp = decode_at(text, back, len);
        // The decoded sequence must end exactly at end; otherwise the bytes there are not one
        // whole character and trimming stops.
        if (!cp || back + len != end || !is_white_space(*cp))
            break;
        end = back;
    }
    return text.substr(start, end - start);
}

Result<void> validate_board_name(std::string_view name) {
    if (name.find('\0') != std::string_view::npos)
        return fail("Board name cannot contain null bytes");
    // Trimmed for this test only: the length check below counts the bytes of the name as given.
    if (trim_unicode_space(name).empty())
        return fail("Board name must be at least 1 character(s)");
    if (name.size() > MAX_BOARD_NAME_BYTES)
        return fail("Board name exceeds maximum length of " + std::to_string(MAX_BOARD_NAME_BYTES) +
                    " characters");
    if (name.find_first_of("<>") != std::string_view::npos)
        return fail("Board name cannot contain < or > characters");
    return {};
}

Result<void> validate_new_board_name(std::string_view name) {
    if (auto r = validate_board_name(name); !r)
        return r;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Bytes 0x80 to 0x9F count only after C2, as they also occur inside ordinary letters: "À"
        // is C3 80.
        const auto c = static_cast<unsigned char>(name[i]);
        // C1 controls are U+0080-U+009F, written in UTF-8 as C2 80 to C2 9F.
        const bool c1 = c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(name[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1)
            return fail("Board name cannot contain control characters");
    }
    return {};
}

} // namespace tobrel::storage
