#pragma once
// Small images made in the test itself: pixels by pattern, and their bytes in every format the
// image store decodes, written by libvips, stb_image_write or by hand.
#include "images/codec.h"

#include <cstdint>
#include <string>

namespace tobrel::images::testing {

// A w x h image of `layout` whose pixel (x, y) has channel values derived from x, y and the channel.
DecodedImage pattern_image(std::uint32_t w, std::uint32_t h, Layout layout);
// Every sample set to `value` (scaled to the sample type: 0..255 for 8-bit, x257 for 16-bit, /255 for float).
DecodedImage flat_image(std::uint32_t w, std::uint32_t h, Layout layout, std::uint8_t value);

std::string png_of(const DecodedImage& image); // via our encode_png
std::string jpeg_of(std::uint32_t w, std::uint32_t h, int q = 90,
                    int orientation = 0); // RGB gradient; EXIF orientation when > 0
// A photo whose stored top-left quarter is red and the rest grey, in `saver` ("jpeg", "png",
// "webp" or "tiff"), with the EXIF orientation `orientation` written when > 0 (libvips writes
// none into a PNG).
std::string marked_corner_of(const char* saver, std::uint32_t w, std::uint32_t h, int orientation);
// One flat colour at the lowest quality: the least data a whole JPEG of that size holds.
std::string flat_jpeg_of(std::uint32_t w, std::uint32_t h, bool progressive);
std::string gif_of(std::uint32_t w, std::uint32_t h);
std::string webp_of(std::uint32_t w, std::uint32_t h, bool alpha);
std::string tiff_of(const DecodedImage& image);
std::string hdr_of(std::uint32_t w, std::uint32_t h);
std::string exr_of(std::uint32_t w, std::uint32_t h); // uncompressed scanline RGBA float
std::string bmp_of(std::uint32_t w, std::uint32_t h); // 24-bit, pixel (0,0) red
// A w x h BMP as other programs write one: `bpp` 1, 4 or 8 (with a palette), 16 (5-5-5, or 5-6-5
// with bit fields), 24 or 32 (bit fields when `bitfields`), rows bottom-up unless `top_down`.
// The top-left pixel as seen is red, every other one blue.
std::string bmp_variant_of(std::uint32_t w, std::uint32_t h, int bpp, bool top_down, bool bitfields);
std::string ico_png_of(std::uint32_t w, std::uint32_t h);
std::string ico_dib_of(std::uint32_t w, std::uint32_t h);  // 24-bit DIB with AND mask: top-left transparent
std::string dds_dxt1_of(std::uint32_t w, std::uint32_t h); // solid pure red
std::string dds_rgba_of(std::uint32_t w, std::uint32_t h); // 32-bit BGRA masks, pixel (0,0) green
std::string farbfeld_of(std::uint32_t w, std::uint32_t h); // pixel (0,0) = (0x1234, 0, 0xffff, 0xffff)
std::string pnm_of(std::uint32_t w, std::uint32_t h, bool grey); // P6 or P5
std::string pam_of(std::uint32_t w, std::uint32_t h);            // RGB_ALPHA, maxval 255
// A PNG whose header announces w x h RGBA pixels, followed by a token data chunk.
std::string png_header_only(std::uint32_t w, std::uint32_t h);

} // namespace tobrel::images::testing
