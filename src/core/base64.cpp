/*
 * Decodes four characters at a time into a 24-bit number and cuts that into up to three bytes. The
 * length is checked first, so each group is complete, and an error returns no partial output.
 */
#include "core/base64.h"

#include <array>
#include <cstdint>

namespace tobrel {

Result<std::string> decode_base64(std::string_view in) {
    static const auto table = [] {
        std::array<int, 256> t{}; // a symbol's six bits, or -1
        t.fill(-1);
        const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[static_cast<unsigned char>(a[i])] = i;
        return t;
    }();
    if (in.size() % 4 == 1)
        return fail("Invalid input length.");
    if (in.size() % 4 != 0)
        return fail("Invalid padding");
    std::string out;
    out.reserve(in.size() / 4 * 3);
    for (std::size_t i = 0; i < in.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            unsigned char c = static_cast<unsigned char>(in[i + k]);
            // "=" counts as padding only in the last two places of the final group; elsewhere it
            // is refused like other characters outside the alphabet.
            if (c == '=' && i + 4 == in.size() && k >= 2) {
                v[k] = 0, ++pad;
                continue;
            }
            if (pad || table[c] < 0)
                return fail("Invalid symbol " + std::to_string(int(c)) + ", offset " + std::to_string(i + k) +
                            ".");
            v[k] = table[c];
        }
        if (pad == 1 && in[i + 2] == '=')
            return fail("Invalid padding");
        const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(char(n >> 16));
        if (pad < 2)
            out.push_back(char((n >> 8) & 0xff));
        if (pad < 1)
            out.push_back(char(n & 0xff));
        // Bits that padding leaves over must be zero. "TWE=" gives 0x4D6100 and decodes to "Ma";
        // "TWF=" gives 0x4D6140, whose low byte 0x40 gets it refused.
        if ((pad == 1 && (n & 0xff)) || (pad == 2 && (n & 0xffff)))
            return fail("Invalid last symbol " +
                        std::to_string(int(static_cast<unsigned char>(in[i + 3 - pad]))) + ", offset " +
                        std::to_string(i + 3 - pad) + ".");
    }
    return out;
}

} // namespace tobrel
