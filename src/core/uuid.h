#pragma once
// Version-4 UUIDs in lower-case hyphenated form (board ids, device ids, to-do item ids), from the
// kernel's random source.
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <sys/random.h>

namespace tobrel {

inline std::string new_uuid_v4() {
    std::array<std::uint8_t, 16> b{};
    std::size_t got = 0;
    while (got < b.size()) {
        const ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < b.size()) { // getrandom unavailable: fall back to the library's random device
        std::random_device rd;
        for (auto& x : b) x = static_cast<std::uint8_t>(rd());
    }
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += HEX[b[i] >> 4];
        out += HEX[b[i] & 0x0F];
    }
    return out;
}

} // namespace tobrel
