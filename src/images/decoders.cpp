// Decoders for BMP, ICO, DDS, farbfeld and PAM, which libvips reads only through ImageMagick (or
// not at all). BMP uses stb_image (Debian's libstb); ICO unwraps to PNG or to a BMP for stb_image;
// DDS (uncompressed and DXT1/3/5), farbfeld and PAM are small enough to decode here by hand.
#include "images/decoders.h"

#include <stb_image.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace tobrel::images::detail {

namespace {

// The top byte is widened to unsigned before its shift; as a plain int, a value of 0x80 or more
// would run into the sign bit. The lower three bytes fit in an int.
std::uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint16_t le16(const unsigned char* p) {
    return std::uint16_t(p[0] | (p[1] << 8));
}
// The bytes 00 00 01 00 read as 256.
std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
// Bytes are read unsigned, since a plain char of 0x80 or more may be negative and would spoil the
// shifts.
const unsigned char* u8(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Compares bytes rather than pixels: 1000 x 500 at 4 bytes counts as 2,000,000. An image exactly
// at the limit passes.
bool within_limit(std::uint64_t w, std::uint64_t h, int bpp) {
    return w * h * std::uint64_t(bpp) <= DECODE_ALLOCATION_LIMIT;
}

// Whether an uncompressed bitmap's rows all lie in the file. stb_image reads past the end as
// zeros, so without this a few header bytes announcing a huge image allocate and fill all of it,
// and a file cut short is accepted. The rows are taken to start right after the header (the
// earliest place a reader could find them), which never refuses a whole file.
bool bmp_rows_present(std::string_view bytes) {
    // Answers true wherever it cannot judge, which leaves the verdict to stb_image; false means
    // the announced rows cannot all be there.
    const auto* p = u8(bytes);
    if (bytes.size() < 18)
        return true; // stb_image refuses it
    const std::uint32_t hsz = le32(p + 14);
    // The header must lie in the file before its fields are read, and the subtraction at the end
    // relies on this to stay at or above zero.
    if (hsz < 12 || bytes.size() < 14ull + hsz)
        return true;
    std::int64_t w, h;
    unsigned bpp, compression = 0;
    // The 12-byte header holds 16-bit sizes and no compression field; the longer ones hold 32-bit
    // sizes.
    if (hsz == 12) {
        w = le16(p + 18), h = std::int16_t(le16(p + 20)), bpp = le16(p + 24);
    } else {
        // The compression field ends 20 bytes into the header, so a shorter header does not reach
        // it.
        if (hsz < 20)
            return true;
        w = std::int32_t(le32(p + 18)), h = std::int32_t(le32(p + 22)), bpp = le16(p + 28),
        compression = le32(p + 30);
    }
    // Only the uncompressed forms (plain and with bit fields) have a size fixed by the header;
    // stb_image refuses the run-length and embedded forms itself.
    if (compression != 0 && compression != 3 && compression != 6)
        return true;
    if (w <= 0 || h == 0)
        return true;
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 gives 4 words,
    // so 16 bytes.
    const std::uint64_t stride = ((std::uint64_t(w) * bpp + 31) / 32) * 4;
    // A negative height marks rows stored top-down, and only its magnitude counts here. In 64 bits
    // even the lowest 32-bit value can be negated.
    const std::uint64_t rows = std::uint64_t(h < 0 ? -h : h);
    return bytes.size() - 14 - hsz >= stride * rows;
}

// Checks the header, the allocation limit and the presence of the rows before it takes budget, and
// decodes last. The caller keeps the length of `bytes` within an int. A `req_comp` of 0 keeps the
// file's own channel count; another value makes stb_image convert to that many.
DecodeResult from_stb(std::string_view bytes, int req_comp) {
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(u8(bytes), int(bytes.size()), &w, &h, &comp))
        return failed(std::string("BMP: ") + (stbi_failure_reason() ? stbi_failure_reason() : "bad header"));
    // stb_image's header read answers a top-down BMP's rows as a negative height (its decode
    // turns them the right way up).
    if (h < 0 && h > std::numeric_limits<int>::min())
        h = -h;
    // stb_image reports a header with no pixels as a valid size; such an image cannot be stored.
    if (w <= 0 || h <= 0)
        return failed("BMP: image has no pixels");
    const int out = req_comp ? req_comp : comp;
    if (!within_limit(std::uint32_t(w), std::uint32_t(h), out))
        return too_large(std::uint32_t(w), std::uint32_t(h));
    if (!bmp_rows_present(bytes))
        return failed("BMP: truncated pixel data");
    // Taken before stb_image allocates, possibly after a wait for other images to go. Being a
    // local handle, it gives the bytes back by itself if the decode fails.
    auto share = reserve_pixels(std::uint64_t(w) * std::uint64_t(h) * std::uint64_t(out));
    int comp2 = 0;
    unsigned char* px = stbi_load_from_memory(u8(bytes), int(bytes.size()), &w, &h, &comp2, req_comp);
    if (!px)
        return failed(std::string("BMP: ") +
                      (stbi_failure_reason() ? stbi_failure_reason() : "decode failed"));
    DecodedImage img;
    img.width = std::uint32_t(w), img.height = std::uint32_t(h);
    // The layout follows `out`, the channels in the buffer; `comp2` tells what the file had, which
    // can differ when a count was requested.
    img.layout = out == 1 ? Layout::L8 : out == 2 ? Layout::LA8 : out == 3 ? Layout::RGB8 : Layout::RGBA8;
    img.pixels.reset(px); // stb_image allocates with malloc
    img.budget_share = std::move(share);
    return img;
}

} // namespace

// Refuses before it reserves, so an image over the limit does not wait for budget. A failed malloc
// is reported as too large, and the share goes back when `img` is dropped. The buffer holds
// whatever malloc left in it, so a decoder must write each sample before it returns the image.
Result<DecodedImage, ImageLoadError> allocate_image(std::uint32_t w, std::uint32_t h, Layout layout) {
    if (w == 0 || h == 0)
        return failed("image has no pixels");
    if (!within_limit(w, h, pixel_bytes(layout)))
        return too_large(w, h);
    DecodedImage img;
    img.budget_share = reserve_pixels(std::uint64_t(w) * h * pixel_bytes(layout));
    img.width = w, img.height = h, img.layout = layout;
    img.pixels.reset(static_cast<std::uint8_t*>(std::malloc(img.byte_size())));
    if (!img.pixels)
        return too_large(w, h);
    return img;
}

DecodeResult decode_bmp(std::string_view bytes) {
    // stb_image takes the length as an int.
    if (bytes.size() > 0x7fffffff)
        return failed("BMP: file too big");
    return from_stb(bytes, 0);
}

// Picks one directory entry and decodes only that. A PNG entry goes to the general decoder; a
// bitmap entry is wrapped as a BMP, decoded to RGBA and then made transparent where its mask says
// so.
DecodeResult decode_ico(std::string_view bytes) {
    const auto* p = u8(bytes);
    if (bytes.size() < 6)
        return failed("ICO: truncated header");
    const unsigned count = le16(p + 4);
    // The 6-byte header is followed by 16 bytes per entry. With the whole directory known to be
    // present, the loop can index it without further checks.
    if (count == 0 || bytes.size() < 6 + 16ull * count)
        return failed("ICO: truncated directory");
    // The largest entry, and the deepest among equals, is the one shown.
    std::size_t best = 0;
    std::uint64_t best_area = 0;
    unsigned best_bpp = 0;
    for (unsigned i = 0; i < count; ++i) {
        const auto* e = p + 6 + 16 * i;
        // Each side is stored in one byte, with 0 standing for 256.
        std::uint64_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
        unsigned bpp = le16(e + 6);
        // With 16x16 at 32 bits, 32x32 at 8 and 32x32 at 32, the areas are 256, 1024 and 1024, so
        // the third entry wins. A full tie keeps the earlier one.
        if (w * h > best_area || (w * h == best_area && bpp > best_bpp))
            best = i, best_area = w * h, best_bpp = bpp;
    }
    const auto* e = p + 6 + 16 * best;
    const std::uint64_t size = le32(e + 8), off = le32(e + 12);
    // Both values come from 32-bit fields and are added in 64 bits, so the sum cannot wrap. The 40
    // bytes demanded cover the bitmap header fields read below.
    if (off + size > bytes.size() || size < 40)
        return failed("ICO: entry lies outside the file");
    std::string_view entry = bytes.substr(off, size);
    if (sniff_format(entry) == ImageFormat::Png)
        return decode_image_bounded(entry);

    const auto* d = u8(entry);
    const std::uint32_t hdr = le32(d);
    // The stored height counts the colour rows and the mask rows together: a 32-pixel icon says
    // 64, so an odd value is refused.
    const std::int32_t w = std::int32_t(le32(d + 4)), h2 = std::int32_t(le32(d + 8));
    const unsigned bpp = le16(d + 14);
    if (hdr < 40 || hdr > size || w <= 0 || h2 <= 0 || h2 % 2)
        return failed("ICO: bad bitmap header");
    const std::int32_t h = h2 / 2;
    if (!within_limit(std::uint32_t(w), std::uint32_t(h), 4))
        return too_large(std::uint32_t(w), std::uint32_t(h));
    // At up to 8 bits a count of 0 means a full palette, 16 colours at 4 bits. Above 8 bits the
    // count is ignored and the colour rows are taken to follow the header directly.
    std::uint32_t colors = le32(d + 32);
    if (colors == 0 && bpp <= 8)
        colors = 1u << bpp;
    if (bpp > 8)
        colors = 0;
    const std::uint64_t palette = 4ull * colors;
    const std::uint64_t xor_stride = ((std::uint64_t(w) * bpp + 31) / 32) * 4;
    const std::uint64_t and_stride = ((std::uint64_t(w) + 31) / 32) * 4;
    // For 32x32 at 4 bits with a 40-byte header, the palette takes 64 bytes and a colour row 16,
    // so the colours start at 104 and the mask at 104 + 16 * 32 = 616. Mask rows of 4 bytes end
    // the entry at 744.
    const std::uint64_t xor_off = hdr + palette, and_off = xor_off + xor_stride * std::uint64_t(h);
    // The colour rows must all be in the entry; the transparency mask after them may be missing.
    if (xor_off > size || and_off > size)
        return failed("ICO: truncated bitmap");
    // Wrap the bitmap as a BMP file of the real height and let the BMP decoder read the colours.
    std::string bmp(14, '\0');
    bmp[0] = 'B', bmp[1] = 'M';
    auto put32 = [](std::string& s, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s[at + i] = char((v >> (8 * i)) & 0xff);
    };
    put32(bmp, 2, std::uint32_t(14 + size));
    // The offset counts from the start of the new file, hence the 14 bytes of file header on top
    // of the offset within the entry.
    put32(bmp, 10, std::uint32_t(14 + xor_off));
    bmp.append(entry);
    // Comes after the append because it overwrites the doubled height inside the copied entry
    // header.
    put32(bmp, 14 + 8, std::uint32_t(h));
    if (bmp.size() > 0x7fffffff)
        return failed("ICO: entry too big");
    // Four channels are requested so that there is an alpha byte for the mask to clear, whatever
    // the entry's depth.
    auto img = from_stb(bmp, 4);
    if (!img)
        return img;
    // A 32-bit entry has room for its own alpha, so its mask is not used. For the others the mask
    // counts only when all its rows are present.
    if (bpp < 32 && and_off + and_stride * std::uint64_t(h) <= size) {
        auto& px = img.value();
        for (std::int32_t y = 0; y < h; ++y) {
            const auto* row = d + and_off + and_stride * std::uint64_t(h - 1 - y); // bottom-up
            // The leftmost pixel is the top bit: x = 10 tests byte 1 against 0x80 >> 2 = 0x20. A
            // set bit clears the alpha and leaves the colour as it is.
            for (std::int32_t x = 0; x < w; ++x)
                if (row[x >> 3] & (0x80 >> (x & 7)))
                    px.pixels[(std::size_t(y) * w + x) * 4 + 3] = 0;
        }
    }
    return img;
}

namespace {

// Stretches 5 and 6 bits to the full byte range, rounding down: 0x8410 holds 16, 32 and 16, which
// become 131, 129 and 131.
void rgb565(std::uint16_t c, std::uint8_t out[4]) {
    out[0] = std::uint8_t(((c >> 11) & 31) * 255 / 31);
    out[1] = std::uint8_t(((c >> 5) & 63) * 255 / 63);
    out[2] = std::uint8_t((c & 31) * 255 / 31);
    out[3] = 255;
}

// Colours of one DXT colour block into a 4x4 RGBA tile.
void dxt_colours(const unsigned char* b, bool allow_transparent, std::uint8_t tile[16][4]) {
    std::uint8_t pal[4][4];
    const std::uint16_t c0 = le16(b), c1 = le16(b + 2);
    rgb565(c0, pal[0]);
    rgb565(c1, pal[1]);
    for (int k = 0; k < 3; ++k) {
        if (c0 > c1 || !allow_transparent) {
            pal[2][k] = std::uint8_t((2 * pal[0][k] + pal[1][k]) / 3);
            pal[3][k] = std::uint8_t((pal[0][k] + 2 * pal[1][k]) / 3);
        } else {
            pal[2][k] = std::uint8_t((pal[0][k] + pal[1][k]) / 2);
            pal[3][k] = 0;
        }
    }
    pal[2][3] = 255;
    pal[3][3] = (c0 > c1 || !allow_transparent) ? 255 : 0;
    // Indices run from the lowest bits up, row by row: pixel 5, second in the second row, uses
    // bits 10 and 11.
    const std::uint32_t idx = le32(b + 4);
    for (int i = 0; i < 16; ++i)
        std::memcpy(tile[i], pal[(idx >> (2 * i)) & 3], 4);
}

} // namespace

// Reads only the first surface, which starts right after the 4-byte magic and the 124-byte header;
// bytes beyond it are ignored. Block-compressed data becomes RGBA8, while uncompressed data is
// unpacked through the channel masks of the header.
DecodeResult decode_dds(std::string_view bytes) {
    const auto* p = u8(bytes);
    if (bytes.size() < 128 || le32(p + 4) != 124)
        return failed("DDS: truncated or invalid header");
    const std::uint32_t h = le32(p + 12), w = le32(p + 16);
    const std::uint32_t pf_flags = le32(p + 80);
    const std::string_view fourcc = bytes.substr(84, 4);
    const std::uint32_t bits = le32(p + 88);
    const std::uint32_t masks[4] = {le32(p + 92), le32(p + 96), le32(p + 100), le32(p + 104)};
    const std::string_view data = bytes.substr(128);
    const auto* d = u8(data);
    if (pf_flags & 0x4) {
        const int kind = fourcc == "DXT1" ? 1 : fourcc == "DXT3" ? 3 : fourcc == "DXT5" ? 5 : 0;
        if (!kind)
            return failed("DDS: unsupported compression " + std::string(fourcc));
        auto r = allocate_image(w, h, Layout::RGBA8);
        if (!r)
            return r;
        auto& img = r.value();
        // Partial blocks at the edges are stored whole, so counts round up: a width of 5 needs 2
        // blocks.
        const std::uint64_t bw = (std::uint64_t(w) + 3) / 4, bh = (std::uint64_t(h) + 3) / 4;
        const int block = kind == 1 ? 8 : 16;
        if (data.size() < bw * bh * block)
            return failed("DDS: truncated pixel data");
        for (std::uint64_t by = 0; by < bh; ++by)
            for (std::uint64_t bx = 0; bx < bw; ++bx) {
                const auto* b = d + (by * bw + bx) * block;
                std::uint8_t tile[16][4];
                // DXT3 and DXT5 put 8 bytes of alpha before the colour block.
                dxt_colours(kind == 1 ? b : b + 8, kind == 1, tile);
                if (kind == 3) {
                    // DXT3 alpha is 4 bits per pixel, low half first: pixel 3 is the high half of
                    // byte 1. Times 17 maps 15 to 255.
                    for (int i = 0; i < 16; ++i)
                        tile[i][3] = std::uint8_t(((b[i / 2] >> ((i & 1) * 4)) & 15) * 17);
                } else if (kind == 5) {
                    std::uint8_t a[8] = {b[0], b[1]};
                    // When the first alpha is greater, six values are blended between the two: 255
                    // and 0 give (6 * 255) / 7 = 218 at index 2. Otherwise four are blended, and
                    // indices 6 and 7 are fixed at 0 and 255.
                    for (int i = 1; i <= 6; ++i)
                        a[i + 1] = a[0] > a[1] ? std::uint8_t(((7 - i) * a[0] + i * a[1]) / 7)
                                   : i <= 4    ? std::uint8_t(((5 - i) * a[0] + i * a[1]) / 5)
                                               : std::uint8_t(i == 5 ? 0 : 255);
                    std::uint64_t bitsA = 0;
                    // The sixteen 3-bit indices fill 48 bits and cross byte borders, so they are
                    // gathered into one number first.
                    for (int i = 0; i < 6; ++i)
                        bitsA |= std::uint64_t(b[2 + i]) << (8 * i);
                    for (int i = 0; i < 16; ++i)
                        tile[i][3] = a[(bitsA >> (3 * i)) & 7];
                }
                for (int i = 0; i < 16; ++i) {
                    std::uint64_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
                    // Drops the part of an edge block that overhangs the image; at width 5 the
                    // second block gives only its first column.
                    if (x < w && y < h)
                        std::memcpy(&img.pixels[(y * w + x) * 4], tile[i], 4);
                }
            }
        return r;
    }
    const bool rgb = pf_flags & 0x40, lum = pf_flags & 0x20000, alpha = pf_flags & 0x1;
    if ((!rgb && !lum) || (bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return failed("DDS: unsupported pixel format");
    // Luminance wins if both kinds are flagged.
    const Layout layout = lum ? (alpha ? Layout::LA8 : Layout::L8) : (alpha ? Layout::RGBA8 : Layout::RGB8);
    auto r = allocate_image(w, h, layout);
    if (!r)
        return r;
    auto& img = r.value();
    const std::uint64_t bpp = bits / 8;
    // Rows are taken to be packed without padding.
    if (data.size() < std::uint64_t(w) * h * bpp)
        return failed("DDS: truncated pixel data");
    // Isolates one channel and scales it by the mask's own maximum: mask 0x7C00 on 0x4000 gives 16
    // out of 31, so 131. An absent mask yields 255, and must be caught first because the search
    // for its lowest set bit would not end.
    auto extract = [](std::uint32_t v, std::uint32_t mask) -> std::uint8_t {
        if (!mask)
            return 255;
        int shift = 0;
        while (!((mask >> shift) & 1))
            ++shift;
        const std::uint64_t max = mask >> shift;
        return std::uint8_t(((v & mask) >> shift) * 255 / max);
    };
    const int ch = channel_count(layout);
    const std::uint32_t order[4] = {masks[0], masks[1], masks[2], masks[3]}; // luminance sits in the red slot
    for (std::uint64_t i = 0; i < std::uint64_t(w) * h; ++i) {
        std::uint32_t v = 0;
        // Pixels are little-endian numbers of 1 to 4 bytes, assembled so that the masks apply
        // directly.
        for (std::uint64_t k = 0; k < bpp; ++k)
            v |= std::uint32_t(d[i * bpp + k]) << (8 * k);
        auto* out = &img.pixels[i * ch];
        if (lum) {
            out[0] = extract(v, order[0]);
            if (alpha)
                out[1] = extract(v, order[3]);
        } else {
            for (int c = 0; c < 3; ++c)
                out[c] = extract(v, order[c]);
            if (alpha)
                out[3] = extract(v, order[3]);
        }
    }
    return r;
}

DecodeResult decode_farbfeld(std::string_view bytes) {
    if (bytes.size() < 16)
        return failed("farbfeld: truncated header");
    const auto* p = u8(bytes);
    const std::uint32_t w = be32(p + 8), h = be32(p + 12);
    auto r = allocate_image(w, h, Layout::RGBA16);
    if (!r)
        return r;
    auto& img = r.value();
    const std::uint64_t n = std::uint64_t(w) * h * 4;
    // The rows start after 8 bytes of magic and two 4-byte sizes; each pixel is four 16-bit
    // samples.
    if (bytes.size() - 16 < n * 2)
        return failed("farbfeld: truncated pixel data");
    auto* out = reinterpret_cast<std::uint16_t*>(img.pixels.get());
    // Samples are big-endian in the file and are stored as native 16-bit numbers.
    for (std::uint64_t i = 0; i < n; ++i)
        out[i] = std::uint16_t((p[16 + 2 * i] << 8) | p[17 + 2 * i]);
    return r;
}

// Reads `key value` lines up to ENDHDR, then the samples. Unknown keys are skipped, so the layout
// follows from DEPTH and MAXVAL alone; a repeated key overrides the earlier one.
DecodeResult decode_pam(std::string_view bytes) {
    std::size_t pos = 3; // after "P7" and its line break
    if (bytes.size() < 3 || (bytes[2] != '\n' && bytes[2] != '\r' && bytes[2] != ' '))
        return failed("PAM: bad header");
    std::uint64_t w = 0, h = 0, depth = 0, maxval = 0;
    bool end = false;
    while (!end && pos < bytes.size()) {
        auto eol = bytes.find('\n', pos);
        if (eol == std::string_view::npos)
            return failed("PAM: truncated header");
        std::string_view line = bytes.substr(pos, eol - pos);
        pos = eol + 1;
        if (line.empty() || line[0] == '#')
            continue;
        auto sp = line.find_first_of(" \t");
        std::string_view key = line.substr(0, sp);
        std::string value = sp == std::string_view::npos ? "" : std::string(line.substr(sp + 1));
        // Text that is no number becomes 0, which the range check after the loop refuses.
        auto num = [&](std::uint64_t& out) {
            char* e = nullptr;
            out = std::strtoull(value.c_str(), &e, 10);
        };
        if (key == "WIDTH")
            num(w);
        else if (key == "HEIGHT")
            num(h);
        else if (key == "DEPTH")
            num(depth);
        else if (key == "MAXVAL")
            num(maxval);
        else if (key == "ENDHDR")
            end = true;
    }
    // Depth is bounded because it indexes the layout tables, and the sizes because they are
    // narrowed to 32 bits next.
    if (!end || w == 0 || h == 0 || depth < 1 || depth > 4 || maxval < 1 || maxval > 65535 ||
        w > 0xffffffffu || h > 0xffffffffu)
        return failed("PAM: bad header");
    const bool wide = maxval > 255;
    static const Layout l8[] = {Layout::L8, Layout::LA8, Layout::RGB8, Layout::RGBA8};
    static const Layout l16[] = {Layout::L16, Layout::LA16, Layout::RGB16, Layout::RGBA16};
    auto r = allocate_image(std::uint32_t(w), std::uint32_t(h), wide ? l16[depth - 1] : l8[depth - 1]);
    if (!r)
        return r;
    auto& img = r.value();
    const std::uint64_t n = w * h * depth, sb = wide ? 2 : 1;
    if (bytes.size() - pos < n * sb)
        return failed("PAM: truncated pixel data");
    const auto* p = u8(bytes) + pos;
    const std::uint64_t full = wide ? 65535 : 255;
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uint64_t v = wide ? (std::uint64_t(p[2 * i]) << 8 | p[2 * i + 1]) : p[i];
        // Stretches the file's range to the full one: with a maximum of 15, a sample of 7 becomes
        // 7 * 255 / 15 = 119. Samples above the maximum are cut to it first, so the result fits
        // its type.
        v = std::min(v, maxval) * full / maxval;
        if (wide)
            reinterpret_cast<std::uint16_t*>(img.pixels.get())[i] = std::uint16_t(v);
        else
            img.pixels[i] = std::uint8_t(v);
    }
    return r;
}

} // namespace tobrel::images::detail
