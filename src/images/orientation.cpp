/*
 * Reads the EXIF orientation from an image's raw bytes and rearranges decoded pixels to match. The
 * container is recognised by its leading bytes, its segments or chunks are walked to the EXIF
 * block, and a shared TIFF reader takes the value from there. Lengths from the file are checked
 * against the bytes at hand before use, and malformed data yields 1, meaning no turn.
 */
#include "images/orientation.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace tobrel::images {
namespace {

// The caller must make sure that four bytes exist at `at`. Going through uint8_t stops a signed
// char from spreading its sign bit into the higher bytes.
std::uint32_t be32(std::string_view b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint8_t(b[at + 3]);
}

// The orientation entry of IFD0 of a TIFF block ("II*\0" or "MM\0*").
int tiff_orientation(std::string_view t) {
    // The header is four bytes of byte-order mark and a four-byte offset to IFD0, counted from the
    // start of this block.
    if (t.size() < 8)
        return 1;
    const bool little = t.substr(0, 4) == std::string_view("II*\0", 4);
    if (!little && t.substr(0, 4) != std::string_view("MM\0*", 4))
        return 1;
    auto u16 = [&](std::size_t at) -> std::uint32_t {
        const auto a = std::uint8_t(t[at]), b = std::uint8_t(t[at + 1]);
        return little ? (b << 8 | a) : (a << 8 | b);
    };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
        return little ? (u16(at + 2) << 16 | u16(at)) : (u16(at) << 16 | u16(at + 2));
    };
    const std::uint32_t ifd = u32(4);
    // The first comparison keeps the subtraction from wrapping; the second leaves room for the
    // two-byte entry count.
    if (ifd > t.size() || t.size() - ifd < 2)
        return 1;
    const std::uint32_t count = u16(ifd);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Entries are 12 bytes each and follow the count: with IFD0 at 8, entry 0 starts at 10 and
        // entry 1 at 22.
        const std::size_t entry = std::size_t(ifd) + 2 + std::size_t(i) * 12;
        if (entry + 12 > t.size())
            return 1;
        if (u16(entry) == 0x0112 && u16(entry + 2) == 3) { // Orientation, SHORT
            // A SHORT sits in the first two bytes of the four-byte value field in either byte
            // order, so it is read as 16 bits.
            const std::uint32_t v = u16(entry + 8);
            return v >= 1 && v <= 8 ? int(v) : 1;
        }
    }
    return 1;
}

int jpeg_orientation(std::string_view b) {
    // Starts after the two-byte start-of-image marker.
    std::size_t at = 2;
    while (at + 4 <= b.size() && std::uint8_t(b[at]) == 0xFF) {
        const auto marker = std::uint8_t(b[at + 1]);
        // These markers stand alone, with no length field after them.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) // pixels start: no EXIF after this
            return 1;
        // The length counts its own two bytes: 16 means 14 bytes of payload and a step of 18 to
        // the next marker. Below 2, `len - 2` would wrap.
        const std::size_t len = std::size_t(std::uint8_t(b[at + 2])) << 8 | std::uint8_t(b[at + 3]);
        if (len < 2 || at + 2 + len > b.size())
            return 1;
        const std::string_view seg = b.substr(at + 4, len - 2);
        // Other data can share the 0xE1 marker, so a segment without the Exif prefix is stepped
        // over and the walk goes on.
        if (marker == 0xE1 && seg.size() > 6 && seg.substr(0, 6) == std::string_view("Exif\0\0", 6))
            return tiff_orientation(seg.substr(6));
        at += 2 + len;
    }
    return 1;
}

int png_orientation(std::string_view b) {
    for (std::size_t at = 8; at + 12 <= b.size();) {
        const std::uint32_t len = be32(b, at);
        // A chunk has 12 bytes besides its data: length, type and checksum. The loop condition
        // keeps this subtraction from wrapping.
        if (len > b.size() - at - 12)
            return 1;
        const std::string_view type = b.substr(at + 4, 4);
        if (type == "eXIf")
            return tiff_orientation(b.substr(at + 8, len));
        if (type == "IDAT" || type == "IEND")
            return 1;
        at += 12 + std::size_t(len);
    }
    return 1;
}

int webp_orientation(std::string_view b) {
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::uint32_t len =
            std::uint32_t(std::uint8_t(b[at + 4])) | std::uint32_t(std::uint8_t(b[at + 5])) << 8 |
            std::uint32_t(std::uint8_t(b[at + 6])) << 16 | std::uint32_t(std::uint8_t(b[at + 7])) << 24;
        if (len > b.size() - at - 8)
            return 1;
        if (b.substr(at, 4) == "EXIF") {
            std::string_view t = b.substr(at + 8, len);
            // The prefix known from JPEG is optional here; it is removed because TIFF offsets
            // count from the byte-order mark.
            if (t.size() > 6 && t.substr(0, 6) == std::string_view("Exif\0\0", 6))
                t.remove_prefix(6);
            return tiff_orientation(t);
        }
        // RIFF chunks are padded to an even size, so a chunk of 5 bytes moves on by 8 + 5 + 1 =
        // 14.
        at += 8 + std::size_t(len) + (len & 1);
    }
    return 1;
}

} // namespace

int exif_orientation(std::string_view b) {
    if (b.size() >= 4 && std::uint8_t(b[0]) == 0xFF && std::uint8_t(b[1]) == 0xD8)
        return jpeg_orientation(b);
    if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8))
        return png_orientation(b);
    if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP")
        return webp_orientation(b);
    return tiff_orientation(b); // 1 for anything that is not a TIFF file
}

DecodedImage apply_orientation(DecodedImage in, int o) {
    if (o < 2 || o > 8 || !in.pixels)
        return in;
    const std::size_t px = std::size_t(pixel_bytes(in.layout));
    const std::uint32_t w = in.width, h = in.height;
    const bool swap = o >= 5;
    DecodedImage out;
    out.width = swap ? h : w;
    out.height = swap ? w : h;
    out.layout = in.layout;
    out.budget_share = in.budget_share;
    // At least one byte is requested, as malloc(0) may return null and would look like a lack of
    // memory.
    out.pixels.reset(static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(out.byte_size(), 1))));
    if (!out.pixels)
        return in; // no memory for the turned copy: keep the stored orientation rather than fail
    const std::uint8_t* src = in.pixels.get();
    std::uint8_t* dst = out.pixels.get();
    for (std::uint32_t y = 0; y < out.height; ++y) {
        for (std::uint32_t x = 0; x < out.width; ++x) {
            // For each output pixel, finds the source pixel that belongs there. With tag 6, a 4 by
            // 3 image becomes 3 by 4, and output (0, 0) comes from source (0, 2), the bottom left
            // corner.
            std::uint32_t sx = 0, sy = 0;
            switch (o) {
            case 2:
                sx = w - 1 - x;
                sy = y;
                break; // mirrored
            case 3:
                sx = w - 1 - x;
                sy = h - 1 - y;
                break; // upside down
            case 4:
                sx = x;
                sy = h - 1 - y;
                break; // mirrored vertically
            case 5:
                sx = y;
                sy = x;
                break; // transposed
            case 6:
                sx = y;
                sy = h - 1 - x;
                break; // turned a quarter clockwise to view
            case 7:
                sx = w - 1 - y;
                sy = h - 1 - x;
                break; // transversed
            case 8:
                sx = w - 1 - y;
                sy = x;
                break; // turned a quarter anticlockwise to view
            }
            // Copies whole pixels, whatever their layout, between rows packed without gaps. The
            // size_t casts keep the offsets from overflowing 32 bits on large images.
            std::memcpy(dst + (std::size_t(y) * out.width + x) * px, src + (std::size_t(sy) * w + sx) * px,
                        px);
        }
    }
    return out;
}

} // namespace tobrel::images
