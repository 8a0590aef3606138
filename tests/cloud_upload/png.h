/*
 * Makes a real, decodable PNG of a chosen size for upload tests by encoding an RGBA buffer filled
 * with one byte value.
 */
#pragma once
#include "images/codec.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace tobrel::testing {

inline std::string png_bytes(std::uint32_t w, std::uint32_t h) {
    images::DecodedImage img;
    img.width = w;
    img.height = h;
    img.layout = images::Layout::RGBA8;
    // Widening w first keeps the product out of 32-bit arithmetic.
    const std::size_t n = std::size_t{w} * h * 4;
    img.pixels.reset(static_cast<std::uint8_t*>(std::malloc(n)));
    std::memset(img.pixels.get(), 0x7f, n);
    return *images::encode_png(img);
}

} // namespace tobrel::testing
