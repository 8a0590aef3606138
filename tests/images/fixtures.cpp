/*
 * Builds image files in memory as byte strings, so that tests need no sample files on disk. Common
 * formats go through an encoder (the project's own PNG encoder, libvips or stb), while layouts
 * that need exact control over the header are written field by field with the small put_ helpers.
 * The pixels follow a fixed formula or are flat with a marked corner or first pixel, so a test can
 * work out what a decoder should return. A libvips save that reports an error ends in a
 * std::runtime_error instead of an empty string.
 */
#include "images/fixtures.h"

#include <stb_image_write.h>
#include <vector>
#include <vips/vips.h>

#include <cstring>
#include <stdexcept>

namespace tobrel::images::testing {

namespace {

// Shifting writes the low byte first whatever the host's own order is: 40 becomes 28 00 00 00.
void put_le32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s.push_back(char((v >> (8 * i)) & 0xff));
}
void put_le16(std::string& s, std::uint16_t v) {
    s.push_back(char(v & 0xff));
    s.push_back(char(v >> 8));
}
// Counts down from the top byte, as PNG and farbfeld want it: 300 becomes 00 00 01 2C.
void put_be32(std::string& s, std::uint32_t v) {
    for (int i = 3; i >= 0; --i)
        s.push_back(char((v >> (8 * i)) & 0xff));
}
void put_be16(std::string& s, std::uint16_t v) {
    s.push_back(char(v >> 8));
    s.push_back(char(v & 0xff));
}

// malloc(0) may return null, so an empty image still asks for one byte. The memory is not cleared;
// the callers fill it.
PixelData alloc(std::size_t n) {
    return PixelData(static_cast<std::uint8_t*>(std::malloc(n ? n : 1)));
}

// Pass 3 or 4 bands; any value but 4 produces RGB data, which must match the band count given to
// libvips. The pixels are copied, so the local image may go at return. The caller owns the result
// and must unref it.
VipsImage* rgb_gradient(std::uint32_t w, std::uint32_t h, int bands) {
    VIPS_INIT("test");
    auto img = pattern_image(w, h, bands == 4 ? Layout::RGBA8 : Layout::RGB8);
    VipsImage* v = vips_image_new_from_memory_copy(img.pixels.get(), img.byte_size(), int(w), int(h), bands,
                                                   VIPS_FORMAT_UCHAR);
    if (!v)
        throw std::runtime_error("vips image");
    return v;
}

// Copies a buffer allocated by libvips and frees it with g_free, so buf must not be used
// afterwards.
std::string take(void* buf, std::size_t len) {
    std::string s(static_cast<const char*>(buf), len);
    g_free(buf);
    return s;
}

// Lays out a chunk as length, type, data and CRC. The length counts the data alone, but the CRC
// covers the type as well. With empty data the chunk is 12 bytes long. type must have at least
// four characters.
std::string png_chunk(const char* type, const std::string& data) {
    static std::uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        // Fills the CRC-32 table once, one entry per byte value, and later calls reuse it.
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        ready = true;
    }
    std::string body = std::string(type, 4) + data;
    // PNG starts the CRC with all bits set and inverts it at the end. Leaving out either step
    // gives a chunk that readers reject.
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char ch : body)
        crc = table[(crc ^ ch) & 0xff] ^ (crc >> 8);
    std::string out;
    put_be32(out, std::uint32_t(data.size()));
    out += body;
    put_be32(out, crc ^ 0xffffffffu);
    return out;
}

// stb may hand over the file in several pieces, so this appends. ctx must point to the std::string
// that collects them.
void stb_append(void* ctx, void* data, int size) {
    static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size);
}

} // namespace

// Gives neighbouring pixels and channels different values, so swapped channels or shifted rows
// show up in a comparison.
DecodedImage pattern_image(std::uint32_t w, std::uint32_t h, Layout layout) {
    DecodedImage img;
    img.width = w, img.height = h, img.layout = layout;
    img.pixels = alloc(img.byte_size());
    const int ch = channel_count(layout);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < ch; ++c) {
                const std::size_t i = (std::size_t(y) * w + x) * ch + c;
                // At x = 10, y = 20 the second colour channel is 70 + 60 + 60 = 190, and alpha is
                // 200 + 30 = 230. Alpha stays within 200 to 255, so no pixel is near transparent.
                const unsigned v =
                    c == ch - 1 && has_alpha(layout) ? 200 + (x + y) % 56 : (x * 7 + y * 3 + c * 60) % 256;
                switch (sample_bytes(layout)) {
                case 1:
                    img.pixels[i] = std::uint8_t(v);
                    break;
                case 2:
                    // 257 stretches 8 bits over the full 16-bit range: 255 * 257 = 65535.
                    reinterpret_cast<std::uint16_t*>(img.pixels.get())[i] = std::uint16_t(v * 257);
                    break;
                default:
                    reinterpret_cast<float*>(img.pixels.get())[i] = float(v) / 255.0f;
                    break;
                }
            }
    return img;
}

// Puts the same value in each channel, alpha included, scaled to the sample type as in
// pattern_image.
DecodedImage flat_image(std::uint32_t w, std::uint32_t h, Layout layout, std::uint8_t value) {
    DecodedImage img;
    img.width = w, img.height = h, img.layout = layout;
    img.pixels = alloc(img.byte_size());
    // Counts samples and not pixels, widened before the multiplication so that large sizes do not
    // wrap at 32 bits.
    const std::size_t n = std::size_t(w) * h * channel_count(layout);
    for (std::size_t i = 0; i < n; ++i)
        switch (sample_bytes(layout)) {
        case 1:
            img.pixels[i] = value;
            break;
        case 2:
            reinterpret_cast<std::uint16_t*>(img.pixels.get())[i] = std::uint16_t(value * 257);
            break;
        default:
            reinterpret_cast<float*>(img.pixels.get())[i] = float(value) / 255.0f;
            break;
        }
    return img;
}

std::string png_of(const DecodedImage& image) {
    auto r = encode_png(image);
    if (!r)
        throw std::runtime_error(r.error());
    return *r;
}

// An orientation of 0 or less leaves the tag out. Otherwise the pixels are saved as they are, and
// the tag alone asks a reader to turn them.
std::string jpeg_of(std::uint32_t w, std::uint32_t h, int q, int orientation) {
    VipsImage* v = rgb_gradient(w, h, 3);
    if (orientation > 0)
        vips_image_set_int(v, "orientation", orientation);
    void* buf = nullptr;
    std::size_t len = 0;
    int rc = vips_jpegsave_buffer(v, &buf, &len, "Q", q, nullptr);
    // Released before the result is checked, so the error path does not leak the image.
    g_object_unref(v);
    if (rc)
        throw std::runtime_error("jpegsave");
    return take(buf, len);
}

// Paints a red block in the top left of a grey image, so a test can see where that corner ends up
// after the orientation is applied. At 40x20 the block is 10x5. Sides under 4 leave no red,
// because the division gives 0.
std::string marked_corner_of(const char* saver, std::uint32_t w, std::uint32_t h, int orientation) {
    VIPS_INIT("test");
    std::vector<unsigned char> px(std::size_t(w) * h * 3, 128);
    for (std::uint32_t y = 0; y < h / 4; ++y)
        for (std::uint32_t x = 0; x < w / 4; ++x) {
            unsigned char* p = &px[(std::size_t(y) * w + x) * 3];
            p[0] = 255, p[1] = 0, p[2] = 0;
        }
    VipsImage* v =
        vips_image_new_from_memory_copy(px.data(), px.size(), int(w), int(h), 3, VIPS_FORMAT_UCHAR);
    // Raw memory says nothing about colour space, so the image is named sRGB before it is saved.
    v->Type = VIPS_INTERPRETATION_sRGB;
    if (orientation > 0)
        vips_image_set_int(v, "orientation", orientation);
    void* buf = nullptr;
    std::size_t len = 0;
    const std::string s = saver;
    // A name other than jpeg, png or webp falls through to TIFF. WebP is saved lossless to keep
    // the colours exact; JPEG can only come close.
    const int rc = s == "jpeg"   ? vips_jpegsave_buffer(v, &buf, &len, "Q", 95, nullptr)
                   : s == "png"  ? vips_pngsave_buffer(v, &buf, &len, nullptr)
                   : s == "webp" ? vips_webpsave_buffer(v, &buf, &len, "lossless", TRUE, nullptr)
                                 : vips_tiffsave_buffer(v, &buf, &len, nullptr);
    g_object_unref(v);
    if (rc)
        throw std::runtime_error("marked_corner_of");
    return take(buf, len);
}

// Black pixels, low quality, tuned Huffman tables and subsampled chroma keep the file small even
// when w and h are large.
std::string flat_jpeg_of(std::uint32_t w, std::uint32_t h, bool progressive) {
    VipsImage* black = nullptr;
    VipsImage* v = nullptr;
    // If vips_black fails, the cast is skipped and black may still be null, hence the check before
    // the unref.
    if (vips_black(&black, int(w), int(h), "bands", 3, nullptr) ||
        vips_cast(black, &v, VIPS_FORMAT_UCHAR, nullptr)) {
        if (black)
            g_object_unref(black);
        throw std::runtime_error("black");
    }
    // The cast image holds its own reference to its input, so this one can be dropped before
    // saving.
    g_object_unref(black);
    void* buf = nullptr;
    std::size_t len = 0;
    int rc =
        vips_jpegsave_buffer(v, &buf, &len, "Q", 10, "interlace", progressive ? TRUE : FALSE,
                             "optimize_coding", TRUE, "subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON, nullptr);
    g_object_unref(v);
    if (rc)
        throw std::runtime_error("jpegsave");
    return take(buf, len);
}

// GIF has at most 256 colours to a palette, so the decoded pixels may differ from the pattern.
std::string gif_of(std::uint32_t w, std::uint32_t h) {
    VipsImage* v = rgb_gradient(w, h, 3);
    void* buf = nullptr;
    std::size_t len = 0;
    int rc = vips_gifsave_buffer(v, &buf, &len, nullptr);
    g_object_unref(v);
    if (rc)
        throw std::runtime_error("gifsave");
    return take(buf, len);
}

// WebP is lossy by default here, so compare decoded pixels with a tolerance.
std::string webp_of(std::uint32_t w, std::uint32_t h, bool alpha) {
    VipsImage* v = rgb_gradient(w, h, alpha ? 4 : 3);
    void* buf = nullptr;
    std::size_t len = 0;
    int rc = vips_webpsave_buffer(v, &buf, &len, nullptr);
    g_object_unref(v);
    if (rc)
        throw std::runtime_error("webpsave");
    return take(buf, len);
}

std::string tiff_of(const DecodedImage& image) {
    VIPS_INIT("test");
    // The sample size picks the band format, and it must agree with the layout, or libvips would
    // read the buffer with the wrong stride.
    const VipsBandFormat bf = sample_bytes(image.layout) == 1   ? VIPS_FORMAT_UCHAR
                              : sample_bytes(image.layout) == 2 ? VIPS_FORMAT_USHORT
                                                                : VIPS_FORMAT_FLOAT;
    VipsImage* v = vips_image_new_from_memory_copy(image.pixels.get(), image.byte_size(), int(image.width),
                                                   int(image.height), channel_count(image.layout), bf);
    // Marks 16-bit samples as RGB16, so that they are taken as full-range colour.
    if (sample_bytes(image.layout) == 2)
        v->Type = VIPS_INTERPRETATION_RGB16;
    void* buf = nullptr;
    std::size_t len = 0;
    int rc = vips_tiffsave_buffer(v, &buf, &len, nullptr);
    g_object_unref(v);
    if (rc)
        throw std::runtime_error("tiffsave");
    return take(buf, len);
}

// Radiance files share one exponent among the three channels, so the floats come back rounded.
std::string hdr_of(std::uint32_t w, std::uint32_t h) {
    VIPS_INIT("test");
    auto img = pattern_image(w, h, Layout::RGB32F);
    VipsImage* v = vips_image_new_from_memory_copy(img.pixels.get(), img.byte_size(), int(w), int(h), 3,
                                                   VIPS_FORMAT_FLOAT);
    void* buf = nullptr;
    std::size_t len = 0;
    int rc = vips_radsave_buffer(v, &buf, &len, nullptr);
    g_object_unref(v);
    if (rc)
        throw std::runtime_error("radsave");
    return take(buf, len);
}

// Writes an uncompressed scanline OpenEXR file with four float channels: the magic and version,
// the attributes, a table of line offsets, then the lines. w and h must be at least 1, because the
// windows store w - 1 and h - 1.
std::string exr_of(std::uint32_t w, std::uint32_t h) {
    std::string s = "v/1\x01";
    put_le32(s, 2); // version 2, scanline
    // An attribute is a name and a type, both ended by NUL, then a 4-byte size and the value.
    // huge_exr in the error text tests counts on this layout to find the data window.
    auto attr = [&](const char* name, const char* type, const std::string& value) {
        s += name;
        s.push_back('\0');
        s += type;
        s.push_back('\0');
        put_le32(s, std::uint32_t(value.size()));
        s += value;
    };
    std::string ch;
    // OpenEXR lists channels in alphabetical order, and the pixel loop below must write them in
    // the same order.
    for (const char* c : {"A", "B", "G", "R"}) {
        ch += c;
        ch.push_back('\0');
        put_le32(ch, 2); // FLOAT
        put_le32(ch, 0); // pLinear + reserved
        put_le32(ch, 1);
        put_le32(ch, 1);
    }
    // An empty name ends the channel list.
    ch.push_back('\0');
    attr("channels", "chlist", ch);
    attr("compression", "compression", std::string(1, '\0'));
    std::string box;
    // The corners are inclusive, so a 2x2 image is stored as 0, 0, 1, 1.
    put_le32(box, 0), put_le32(box, 0), put_le32(box, w - 1), put_le32(box, h - 1);
    attr("dataWindow", "box2i", box);
    attr("displayWindow", "box2i", box);
    attr("lineOrder", "lineOrder", std::string(1, '\0'));
    std::string one;
    float f = 1.0f;
    one.append(reinterpret_cast<char*>(&f), 4);
    attr("pixelAspectRatio", "float", one);
    attr("screenWindowCenter", "v2f", std::string(8, '\0'));
    attr("screenWindowWidth", "float", one);
    // An empty attribute name ends the header.
    s.push_back('\0');
    // A line has 8 bytes for its y and data size, then four 4-byte floats per pixel: 40 bytes at a
    // width of 2.
    const std::size_t line = 8 + std::size_t(w) * 4 * 4;
    // Offsets count from the start of the file, so the end of the table is worked out before the
    // table itself is appended.
    const std::size_t table_end = s.size() + 8 * std::size_t(h);
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint64_t off = table_end + y * line;
        s.append(reinterpret_cast<char*>(&off), 8);
    }
    for (std::uint32_t y = 0; y < h; ++y) {
        put_le32(s, y);
        put_le32(s, std::uint32_t(w * 16));
        // Within a line the channels are not interleaved: the A samples of the whole row come
        // first, then B, G and R.
        for (int c = 0; c < 4; ++c) // A, B, G, R
            for (std::uint32_t x = 0; x < w; ++x) {
                float v = c == 0 ? 1.0f : c == 3 ? 2.5f : 0.25f; // R above 1.0: a real HDR value
                s.append(reinterpret_cast<char*>(&v), 4);
            }
    }
    return s;
}

// Green pixels with a red one at the top left, handed to stb as RGB rows from the top. Both sides
// must be at least 1, since the first pixel is written without a check.
std::string bmp_of(std::uint32_t w, std::uint32_t h) {
    std::string px(std::size_t(w) * h * 3, '\0');
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
        px[i * 3 + 1] = char(120);
    px[0] = char(255), px[1] = 0; // pixel (0, 0) red
    std::string out;
    stbi_write_bmp_to_func(stb_append, &out, int(w), int(h), 3, px.data());
    return out;
}

// Writes a BMP by hand to reach the depths and row orders that bmp_of does not offer. Whatever the
// variant, the image looks the same: blue, with the top left pixel red.
std::string bmp_variant_of(std::uint32_t w, std::uint32_t h, int bpp, bool top_down, bool bitfields) {
    auto le = [](std::string& out, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(char((v >> (8 * i)) & 0xff));
    };
    // Up to 8 bits the palette is written in full, so 8 bits give 256 entries of 4 bytes.
    const std::uint32_t colours = bpp <= 8 ? (1u << bpp) : 0;
    const std::uint32_t masks = bitfields ? 12 : 0;
    // Rows are rounded up to whole 4-byte units: 3 pixels at 24 bits are 9 bytes, stored as 12.
    const std::uint32_t stride = ((w * std::uint32_t(bpp) + 31) / 32) * 4;
    // The pixels start after both headers, the masks and the palette: at 8 bits that is 14 + 40 +
    // 0 + 1024 = 1078.
    const std::uint32_t offset = 14 + 40 + masks + colours * 4;
    std::string out = "BM";
    le(out, offset + stride * h, 4), le(out, 0, 4), le(out, offset, 4);
    // A negative height marks rows stored from the top; a height of 2 is written as FE FF FF FF.
    le(out, 40, 4), le(out, w, 4), le(out, top_down ? std::uint32_t(-std::int32_t(h)) : h, 4);
    le(out, 1, 2), le(out, std::uint32_t(bpp), 2), le(out, bitfields ? 3 : 0, 4), le(out, stride * h, 4);
    le(out, 2835, 4), le(out, 2835, 4), le(out, colours, 4), le(out, 0, 4);
    if (bitfields) {
        // These masks split 16 bits into 5-6-5. Without masks a 16-bit BMP is read as 5-5-5, which
        // is why red is 0xF800 in one case and 0x7C00 in the other.
        if (bpp == 16)
            le(out, 0xF800, 4), le(out, 0x07E0, 4), le(out, 0x001F, 4);
        else
            le(out, 0x00FF0000, 4), le(out, 0x0000FF00, 4), le(out, 0x000000FF, 4);
    }
    for (std::uint32_t i = 0; i < colours; ++i) // index 0 blue, 1 red (B, G, R, 0)
        le(out, i == 1 ? 0x00FF0000u : 0x000000FFu, 4);
    for (std::uint32_t row = 0; row < h; ++row) {
        const std::uint32_t y = top_down ? row : h - 1 - row; // the row as seen
        std::string line;
        std::uint32_t bits = 0, nbits = 0;
        for (std::uint32_t x = 0; x < w; ++x) {
            const bool red = x == 0 && y == 0;
            if (bpp <= 8) {
                // The leftmost pixel takes the highest bits: at 4 bits, red then blue gives the
                // byte 0x10.
                bits = (bits << bpp) | (red ? 1u : 0u), nbits += std::uint32_t(bpp);
                if (nbits == 8)
                    line.push_back(char(bits)), bits = 0, nbits = 0;
            } else if (bpp == 16) {
                le(line, bitfields ? (red ? 0xF800u : 0x001Fu) : (red ? 0x7C00u : 0x001Fu), 2);
            } else {
                // At 32 bits the fourth byte is written as 0.
                le(line, red ? 0x00FF0000u : 0x000000FFu, bpp / 8);
            }
        }
        // A byte left part full is moved up to its high bits. Three pixels at 1 bit starting with
        // red give 100, stored as 0x80.
        if (nbits > 0)
            line.push_back(char(bits << (8 - nbits)));
        line.resize(stride, '\0');
        out += line;
    }
    return out;
}

// An icon with a single entry whose data is a whole PNG file.
std::string ico_png_of(std::uint32_t w, std::uint32_t h) {
    std::string png = png_of(pattern_image(w, h, Layout::RGBA8));
    std::string s;
    put_le16(s, 0), put_le16(s, 1), put_le16(s, 1);
    // One byte holds each side, so 256 is written as 0, which is how ICO spells that size.
    s.push_back(char(w & 0xff)), s.push_back(char(h & 0xff)), s.push_back(0), s.push_back(0);
    put_le16(s, 1), put_le16(s, 32);
    // The data starts at byte 22, after the 6-byte header and one 16-byte entry.
    put_le32(s, std::uint32_t(png.size())), put_le32(s, 22);
    return s + png;
}

// An icon with a single 24-bit bitmap entry, where transparency comes from a separate 1-bit mask.
std::string ico_dib_of(std::uint32_t w, std::uint32_t h) {
    std::string dib;
    // The height is doubled because it counts the colour rows and the mask rows together.
    put_le32(dib, 40), put_le32(dib, w), put_le32(dib, h * 2);
    put_le16(dib, 1), put_le16(dib, 24);
    // Six zero fields bring the 16 bytes so far to the announced header size of 40.
    for (int i = 0; i < 6; ++i)
        put_le32(dib, 0);
    // Colour and mask rows are padded separately to 4 bytes: a width of 16 gives 48 and 4.
    const std::size_t stride = ((w * 24 + 31) / 32) * 4, mstride = ((w + 31) / 32) * 4;
    for (std::uint32_t row = 0; row < h; ++row) { // bottom-up, blue everywhere
        std::string r(stride, '\0');
        for (std::uint32_t x = 0; x < w; ++x)
            r[x * 3] = char(255);
        dib += r;
    }
    for (std::uint32_t row = 0; row < h; ++row) {
        std::string m(mstride, '\0');
        // Rows run from the bottom up, so the last one written is the top of the picture. The
        // highest bit is the leftmost pixel, and a set bit means transparent.
        if (row == h - 1)
            m[0] = char(0x80); // top row, first pixel transparent
        dib += m;
    }
    std::string s;
    put_le16(s, 0), put_le16(s, 1), put_le16(s, 1);
    s.push_back(char(w & 0xff)), s.push_back(char(h & 0xff)), s.push_back(0), s.push_back(0);
    put_le16(s, 1), put_le16(s, 24);
    put_le32(s, std::uint32_t(dib.size())), put_le32(s, 22);
    return s + dib;
}

namespace {
// Produces the 4-byte magic and a 124-byte header, so the pixels begin at byte 128. fourcc must
// point to at least four bytes; they are copied by count, so zero bytes are kept.
std::string dds_header(std::uint32_t w, std::uint32_t h, std::uint32_t pf_flags, const char* fourcc,
                       std::uint32_t bits, std::uint32_t r, std::uint32_t g, std::uint32_t b,
                       std::uint32_t a) {
    std::string s = "DDS ";
    put_le32(s, 124), put_le32(s, 0x1007), put_le32(s, h), put_le32(s, w);
    put_le32(s, 0), put_le32(s, 0), put_le32(s, 1);
    for (int i = 0; i < 11; ++i)
        put_le32(s, 0);
    put_le32(s, 32), put_le32(s, pf_flags);
    s += std::string(fourcc, 4);
    put_le32(s, bits), put_le32(s, r), put_le32(s, g), put_le32(s, b), put_le32(s, a);
    for (int i = 0; i < 5; ++i)
        put_le32(s, 0);
    return s;
}
} // namespace

// Red throughout, since index 0 picks the first colour of a block.
std::string dds_dxt1_of(std::uint32_t w, std::uint32_t h) {
    std::string s = dds_header(w, h, 0x4, "DXT1", 0, 0, 0, 0, 0);
    // Sides are rounded up to whole 4x4 blocks: 5x5 needs 2 * 2 = 4 blocks of 8 bytes, or 32
    // bytes.
    const std::size_t blocks = std::size_t((w + 3) / 4) * ((h + 3) / 4);
    for (std::size_t i = 0; i < blocks; ++i) {
        put_le16(s, 0xF800), put_le16(s, 0x0000); // c0 red > c1 black: four-colour mode
        put_le32(s, 0);                           // every texel index 0
    }
    return s;
}

std::string dds_rgba_of(std::uint32_t w, std::uint32_t h) {
    std::string s = dds_header(w, h, 0x41, "\0\0\0\0", 32, 0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000);
    // By the masks in the header, the first pixel is opaque green and the rest are red at alpha
    // 128. Stored low byte first, the red ones read 00 00 FF 80.
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
        put_le32(s, i == 0 ? 0xff00ff00u : 0x80ff0000u);
    return s;
}

std::string farbfeld_of(std::uint32_t w, std::uint32_t h) {
    std::string s = "farbfeld";
    put_be32(s, w), put_be32(s, h);
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
        // The two bytes of 0x1234 differ, so a reader that swaps them gets 0x3412 and is caught.
        // Blue and alpha are at full scale.
        put_be16(s, i == 0 ? 0x1234 : 0x8000), put_be16(s, 0), put_be16(s, 0xffff), put_be16(s, 0xffff);
    }
    return s;
}

std::string pnm_of(std::uint32_t w, std::uint32_t h, bool grey) {
    std::string s =
        std::string(grey ? "P5" : "P6") + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    // Samples count from 0 to 250 and start again. 251 is prime, so the pattern seldom lines up
    // with the rows and a misplaced row shows.
    for (std::size_t i = 0; i < std::size_t(w) * h * (grey ? 1 : 3); ++i)
        s.push_back(char(i % 251));
    return s;
}

std::string pam_of(std::uint32_t w, std::uint32_t h) {
    std::string s = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                    "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    // The first pixel is 10, 20, 30, 40, four different values that reveal a wrong channel order.
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
        s += i == 0 ? std::string("\x0a\x14\x1e\x28", 4) : std::string(4, '\x7f');
    return s;
}

// Announces any size while the file stays at 65 bytes, so a test can ask for huge dimensions
// without the memory for them. The chunks carry correct CRCs, so a reader gets as far as the size.
// The image data does not depend on w and h.
std::string png_header_only(std::uint32_t w, std::uint32_t h) {
    std::string ihdr;
    put_be32(ihdr, w), put_be32(ihdr, h);
    ihdr += std::string("\x08\x06\x00\x00\x00", 5); // 8-bit RGBA, deflate, no interlace
    std::string idat("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", idat) +
           png_chunk("IEND", "");
}

} // namespace tobrel::images::testing
