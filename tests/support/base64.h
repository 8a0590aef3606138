#pragma once
// A plain standard base64 encoder (RFC 4648, with "=" padding), written apart from the strict
// decoder it is checked against, for tests and fuzz targets that build headers or round trips.
#include <string>
#include <string_view>

namespace tobrel::testing {

inline std::string base64(std::string_view bytes) {
    static const char* A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n =
            (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        for (int s : {18, 12, 6, 0})
            out += A[(n >> s) & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned n = (unsigned char)bytes[i] << 16;
        out += A[(n >> 18) & 63], out += A[(n >> 12) & 63], out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += A[(n >> 18) & 63], out += A[(n >> 12) & 63], out += A[(n >> 6) & 63], out += '=';
    }
    return out;
}

} // namespace tobrel::testing
