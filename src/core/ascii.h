#pragma once
// ASCII case folding for names compared without regard to case (file extensions, schemes, element
// and command names): only A-Z change, so UTF-8 text and every other byte pass through unchanged.
#include <string>
#include <string_view>

namespace tobrel::ascii {

constexpr char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = lower(c);
    return out;
}

} // namespace tobrel::ascii
