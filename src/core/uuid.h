#pragma once
// Version-4 UUIDs in lower-case hyphenated form (board ids, device ids, to-do item ids), from the
// kernel's random source.
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <sys/random.h>
#include <vector>

namespace tobrel {

namespace detail {

inline void random_bytes(std::uint8_t* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::getrandom(out + got, size - got, 0);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got < size) { // getrandom unavailable: fall back to the library's random device
        std::random_device rd;
        for (std::size_t i = got; i < size; ++i)
            out[i] = static_cast<std::uint8_t>(rd());
    }
}

inline std::string uuid_v4_text(std::uint8_t* b) {
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += HEX[b[i] >> 4];
        out += HEX[b[i] & 0x0F];
    }
    return out;
}

} // namespace detail

inline std::string new_uuid_v4() {
    std::array<std::uint8_t, 16> b{};
    detail::random_bytes(b.data(), b.size());
    return detail::uuid_v4_text(b.data());
}

// `count` of them from one draw of the random source (a board's worth of element ids would
// otherwise be as many system calls).
inline std::vector<std::string> new_uuids_v4(std::size_t count) {
    std::vector<std::uint8_t> bytes(count * 16);
    detail::random_bytes(bytes.data(), bytes.size());
    std::vector<std::string> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(detail::uuid_v4_text(bytes.data() + i * 16));
    return out;
}

} // namespace tobrel
