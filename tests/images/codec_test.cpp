/*
 * Runs images built in memory through format sniffing, decoding, resizing, encoding and the small
 * RGBA replies, and reads intrinsic sizes out of SVG text. The encoder tests send their output
 * back through decode_image, so a fault in a decoder can show up as a failing encoder test.
 * Refusals come in two forms: decode_image_bounded gives a structured error with kind, size and
 * message, while decode_image gives the finished text. One test also reads the memory figures of
 * its own process from /proc to show that a refusal comes before the allocation.
 */
#include "images/codec.h"
#include "images/fixtures.h"
#include "images/svg.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <random>

namespace tobrel::images {
namespace {

using namespace tobrel::images::testing;

// Takes ints so that values such as 0x89 can be listed without a narrowing error, and keeps null
// bytes, which a plain literal turned into a string would lose.
std::string bytes(std::initializer_list<int> b, std::string_view tail = "") {
    std::string s;
    for (int c : b)
        s.push_back(char(c));
    return s + std::string(tail);
}

TEST(ImageSniff, EverySignature) {
    // Each entry holds little more than its signature, so sniffing must work on very short input:
    // two bytes are enough for "BM" and "P1". WebP is recognised by the "WEBP" at offset 8 after
    // the RIFF size, AVIF by the text after the four size bytes, and TIFF in both byte orders.
    const std::pair<std::string, ImageFormat> cases[] = {
        {bytes({0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a}), ImageFormat::Png},
        {bytes({0xff, 0xd8, 0xff}), ImageFormat::Jpeg},
        {"GIF89a", ImageFormat::Gif},
        {"GIF87a", ImageFormat::Gif},
        {bytes({0x52, 0x49, 0x46, 0x46, 0x10, 0, 0, 0}, "WEBPVP8 "), ImageFormat::WebP},
        {bytes({'M', 'M', 0, 0x2a}), ImageFormat::Tiff},
        {bytes({'I', 'I', 0x2a, 0}), ImageFormat::Tiff},
        {"DDS ", ImageFormat::Dds},
        {"BM", ImageFormat::Bmp},
        {bytes({0, 0, 1, 0}), ImageFormat::Ico},
        {"#?RADIANCE\n", ImageFormat::Hdr},
        {bytes({0, 0, 0, 0x1c}, "ftypavif"), ImageFormat::Avif},
        {bytes({0x76, 0x2f, 0x31, 0x01}), ImageFormat::Exr},
        {"qoif", ImageFormat::Qoi},
        {"P1", ImageFormat::Pnm},
        {"P7", ImageFormat::Pnm},
        {"farbfeld", ImageFormat::Farbfeld},
    };
    for (const auto& [b, f] : cases)
        EXPECT_EQ(sniff_format(b), f) << format_name(f);
    // Near misses: "P0" and "P8" lie just outside the PNM digits 1 to 7, "GIF88a" lies between the
    // two real versions, and "II*" lacks the fourth byte of the TIFF signature.
    for (const char* no : {"", "P8", "P0", "RIFF\0\0\0\0WAVE", "GIF88a", "II*", "<svg/>", "hello"})
        EXPECT_EQ(sniff_format(no), std::nullopt) << no;
}

TEST(ImageDecode, UnrecognisedUnsupportedAndBrokenBytes) {
    // The fixed seed gives the same bytes on every run.
    std::mt19937 rng(7);
    std::string random(4096, '\0');
    for (auto& c : random)
        c = char(rng());
    // No signature in the sniffing table starts with 'x', so the random data cannot match a short
    // one by chance.
    random[0] = 'x';
    auto r = decode_image_bounded(random);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ImageLoadError::Kind::Failed);
    EXPECT_EQ(describe_image_load_error(r.error()),
              "Failed to load image: The image format could not be determined");
    EXPECT_EQ(decode_image("").error(), "Failed to load image: The image format could not be determined");

    // Both formats are recognised by the sniffer but not decoded, and the message has to say so
    // instead of claiming that the format is unknown.
    for (std::string b : {bytes({0, 0, 0, 0x1c}, "ftypavif" + std::string(64, '\0')),
                          std::string("qoif") + std::string(64, '\0')}) {
        auto u = decode_image(b);
        ASSERT_FALSE(u.ok());
        EXPECT_NE(u.error().find("is not supported"), std::string::npos) << u.error();
    }
    auto png = decode_image(bytes({0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a}, "garbage garbage garbage"));
    ASSERT_FALSE(png.ok());
    EXPECT_EQ(png.error().rfind("Failed to load image: ", 0), 0u);
    // The PNG signature is valid here, so the failure must come from the decoder and not from the
    // sniffer.
    EXPECT_EQ(png.error().find("could not be determined"), std::string::npos);
    // A few bytes of text announcing a tall image are refused before the reader fills it in.
    for (const char* pnm : {"P3\n1 2000000\n255\n1 2 3\n", "P6\n4000 4000\n255\nabc"}) {
        // The P6 header asks for 4000 x 4000 x 3, or 48,000,000 bytes, and three follow. The P3
        // header asks for two million rows and brings one pixel.
        auto t = decode_image_bounded(pnm);
        ASSERT_FALSE(t.ok());
        EXPECT_EQ(t.error().message, "PNM: truncated pixel data");
    }
    // A BMP header of width 0 (found by fuzzing) is refused, never handed on as an empty image.
    const std::string zero_wide_bmp = "BMF" + std::string(7, '\0') + "6" + std::string(3, '\0') + "(" +
                                      std::string(7, '\0') + "\x17" + std::string(3, '\0') + "\x01" +
                                      std::string(1, '\0') + "\x18" + std::string(25, '\0') +
                                      std::string(16, '0');
    auto z = decode_image_bounded(zero_wide_bmp);
    ASSERT_FALSE(z.ok());
    EXPECT_EQ(z.error().message, "BMP: image has no pixels");
}

TEST(ImageDecode, EveryFormatToItsSizeAndLayout) {
    struct Case {
        const char* what;
        std::string data;
        Layout layout;
    };
    // The size of 5 x 3 is awkward on purpose. A BMP row of 15 bytes is padded to 16, and DXT1
    // works in blocks of 4 x 4, so a decoder that ignores padding or partial blocks goes wrong.
    // The expected layouts show that 16-bit and float samples are not reduced to 8 bits.
    const Case cases[] = {
        {"png rgb8", png_of(pattern_image(5, 3, Layout::RGB8)), Layout::RGB8},
        {"png rgb16", png_of(pattern_image(5, 3, Layout::RGB16)), Layout::RGB16},
        {"png grey+alpha", png_of(pattern_image(5, 3, Layout::LA8)), Layout::LA8},
        {"png grey16", png_of(pattern_image(5, 3, Layout::L16)), Layout::L16},
        {"jpeg", jpeg_of(5, 3), Layout::RGB8},
        {"gif", gif_of(5, 3), Layout::RGBA8},
        {"webp", webp_of(5, 3, false), Layout::RGB8},
        {"webp alpha", webp_of(5, 3, true), Layout::RGBA8},
        {"tiff rgb16", tiff_of(pattern_image(5, 3, Layout::RGB16)), Layout::RGB16},
        {"pnm p6", pnm_of(5, 3, false), Layout::RGB8},
        {"pnm p5", pnm_of(5, 3, true), Layout::L8},
        {"pam", pam_of(5, 3), Layout::RGBA8},
        {"hdr", hdr_of(5, 3), Layout::RGB32F},
        {"exr", exr_of(5, 3), Layout::RGBA32F},
        {"bmp", bmp_of(5, 3), Layout::RGB8},
        {"ico png", ico_png_of(5, 3), Layout::RGBA8},
        {"ico dib", ico_dib_of(5, 3), Layout::RGBA8},
        {"dds dxt1", dds_dxt1_of(5, 3), Layout::RGBA8},
        {"dds rgba", dds_rgba_of(5, 3), Layout::RGBA8},
        {"farbfeld", farbfeld_of(5, 3), Layout::RGBA16},
    };
    for (const auto& c : cases) {
        auto r = decode_image(c.data);
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
        EXPECT_EQ(r->width, 5u) << c.what;
        EXPECT_EQ(r->height, 3u) << c.what;
        // Compared by name so that a failure prints something readable.
        EXPECT_EQ(layout_name(r->layout), layout_name(c.layout)) << c.what;
    }
}

TEST(ImageDecode, HandDecodedFormatsKeepTopLeftPixel) {
    // The index counts bytes from the start of the buffer, not pixels, so 0 to 3 are the channels
    // of the top left pixel of an 8-bit RGBA image.
    auto px = [](const DecodedImage& img, int c) { return int(img.pixels[c]); };
    auto bmp = decode_image(bmp_of(4, 3)).value();
    EXPECT_EQ(px(bmp, 0), 255);
    EXPECT_EQ(px(bmp, 1), 0);
    auto ico = decode_image(ico_dib_of(4, 3)).value();
    EXPECT_EQ(px(ico, 2), 255); // blue
    EXPECT_EQ(px(ico, 3), 0);   // masked out
    // Byte 7 is the alpha of the second pixel. It is opaque, so the mask is applied pixel by pixel
    // and not to the whole image.
    EXPECT_EQ(int(ico.pixels[7]), 255);
    auto dxt = decode_image(dds_dxt1_of(6, 5)).value();
    EXPECT_EQ(px(dxt, 0), 255);
    // The image has 2 x 2 blocks, and the last one covers only two columns and one row. Pixel (5,
    // 4) is number 29 and starts at byte 116.
    EXPECT_EQ(int(dxt.pixels[(4 * 6 + 5) * 4]), 255); // last texel of a partial block
    auto dds = decode_image(dds_rgba_of(4, 3)).value();
    EXPECT_EQ(px(dds, 0), 0);
    EXPECT_EQ(px(dds, 1), 255);
    EXPECT_EQ(int(dds.pixels[4]), 255); // next pixel red, alpha 0x80
    EXPECT_EQ(int(dds.pixels[7]), 0x80);
    auto ff = decode_image(farbfeld_of(4, 3)).value();
    // Farbfeld stores its samples with the high byte first. Without the swap a little-endian
    // machine would read 0x3412.
    EXPECT_EQ(reinterpret_cast<const std::uint16_t*>(ff.pixels.get())[0], 0x1234);
    auto pam = decode_image(pam_of(4, 3)).value();
    EXPECT_EQ(px(pam, 0), 10);
    EXPECT_EQ(px(pam, 3), 40);
    auto exr = decode_image(exr_of(4, 3)).value();
    // A value above 1 survives, so float samples are not clamped while decoding.
    EXPECT_FLOAT_EQ(reinterpret_cast<const float*>(exr.pixels.get())[0], 2.5f);
    auto png16 = pattern_image(4, 3, Layout::RGB16);
    auto back = decode_image(png_of(png16)).value();
    // PNG also stores 16-bit samples with the high byte first, so equal memory means that both
    // directions swap correctly.
    EXPECT_EQ(std::memcmp(back.pixels.get(), png16.pixels.get(), png16.byte_size()), 0);
}

// Finds the line that starts with the key and reads the number after it. stol skips the blanks in
// front and stops at the unit. The result is -1 if no line matches.
long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::strlen(key)));
    return -1;
}

TEST(ImageDecode, HugeHeaderIsRefusedBeforeAnyPixelIsAllocated) {
    // At three bytes a pixel this size would need 2.7 GB, while the data holds no pixels at all.
    const std::string png = png_header_only(30000, 30000);
    bool peak_reset = false;
    {
        std::ofstream reset("/proc/self/clear_refs"); // "5" resets the peak to the current size
        reset << "5" << std::flush;
        // Where the peak cannot be reset, an earlier test may have raised it, so the memory check
        // below is skipped.
        peak_reset = reset.good();
    }
    // The order matters: reset the peak, note the current size, decode, then read the peak.
    // Anything large allocated in between would be counted as the decoder's.
    const long before = status_kib("VmRSS:");
    auto r = decode_image_bounded(png);
    const long peak = status_kib("VmHWM:");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ImageLoadError::Kind::TooLarge);
    EXPECT_EQ(r.error().width, 30000u);
    EXPECT_EQ(r.error().height, 30000u);
    EXPECT_EQ(describe_image_load_error(r.error()),
              "This image is too large to open (30000\u00d730000 pixels). Try a smaller copy.");
    if (peak_reset) {
        // Both figures are in KiB, so the limit is 64 MiB.
        EXPECT_LT(peak - before, 64 * 1024) << "peak grew by " << (peak - before) << " KiB";
    }
    // Hand-decoded formats hold the same limit.
    for (const std::string& big :
         {farbfeld_of(0, 0).substr(0, 8) + std::string("\0\0\x75\x30\0\0\x75\x30", 8)}) {
        // The first eight bytes are the farbfeld magic. Width and height follow as big-endian
        // numbers, each 0x7530, which is 30000.
        auto f = decode_image_bounded(big);
        ASSERT_FALSE(f.ok());
        EXPECT_EQ(f.error().kind, ImageLoadError::Kind::TooLarge);
    }
}

TEST(ImageResize, FitTable) {
    // The longer side is brought down to the box and the other is rounded to the nearest pixel:
    // 2000 * 2048 / 3000 = 1365.3 gives 1365, and 1365 * 384 / 2048 = 255.9 gives 256. A side
    // never falls below 1, as 10000 x 1 shows, and an image that fits already keeps its size.
    const std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, Size> cases[] = {
        {4000, 3000, 2048, {2048, 1536}}, {3000, 2000, 2048, {2048, 1365}}, {2048, 1365, 384, {384, 256}},
        {385, 100, 384, {384, 100}},      {384, 100, 384, {384, 100}},      {10000, 1, 384, {384, 1}},
        {1, 10000, 384, {1, 384}},        {2048, 2048, 2048, {2048, 2048}},
    };
    for (const auto& [w, h, box, want] : cases) {
        Size got = fit_size(w, h, box);
        EXPECT_EQ(got.width, want.width) << w << "x" << h;
        EXPECT_EQ(got.height, want.height) << w << "x" << h;
    }
}

TEST(ImageResize, LanczosKeepsFlatImagesFlatAndHitsExactSizes) {
    for (Layout l : {Layout::RGB8, Layout::RGBA16, Layout::RGB32F, Layout::L8}) {
        // 1001 to 301 is not a whole ratio, so the filter weights differ from pixel to pixel. Each
        // set must still add up to one, or the flat colour would drift.
        auto img = flat_image(1001, 701, l, 173);
        auto r = resize_lanczos3(img, 301, 211);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->width, 301u);
        EXPECT_EQ(r->height, 211u);
        EXPECT_EQ(r->layout, l);
        ASSERT_EQ(r->byte_size(), std::size_t(301) * 211 * pixel_bytes(l));
        auto want = flat_image(301, 211, l, 173);
        // Four bytes a sample means float, where rounding in the sums leaves tiny differences.
        // Integer layouts are rounded at the end and must match exactly.
        if (sample_bytes(l) == 4) {
            const float* p = reinterpret_cast<const float*>(r->pixels.get());
            for (std::size_t i = 0; i < std::size_t(301) * 211 * channel_count(l); ++i)
                ASSERT_NEAR(p[i], 173.0f / 255.0f, 1e-5) << i;
        } else {
            EXPECT_EQ(std::memcmp(r->pixels.get(), want.pixels.get(), want.byte_size()), 0) << layout_name(l);
        }
    }
    auto odd = resize_lanczos3(pattern_image(2999, 1999, Layout::RGB8), 2048, 1365);
    ASSERT_TRUE(odd.ok());
    EXPECT_EQ(odd->width, 2048u);
    EXPECT_EQ(odd->height, 1365u);
}

// A WebP file starts with "RIFF", four size bytes and "WEBP", so the name of the first chunk is at
// offset 12.
std::string riff_first_chunk(const std::string& webp) {
    return webp.substr(12, 4);
}

TEST(ImageEncode, WebpImportFollowsTheLayout) {
    auto la = encode_webp(pattern_image(40, 30, Layout::LA8), 85);
    ASSERT_TRUE(la.ok()) << la.error();
    // Grey with alpha needs the extended form VP8X, while a layout without alpha gets the plain
    // lossy chunk, whose name ends in a space.
    ASSERT_EQ(riff_first_chunk(*la), "VP8X");
    // The chunk's data starts at 12 + 4 for the name + 4 for the size = 20. The first byte holds
    // the flags, and 0x10 is the one for alpha.
    EXPECT_TRUE(std::uint8_t((*la)[20]) & 0x10) << "alpha flag";
    auto rgb16 = encode_webp(pattern_image(40, 30, Layout::RGB16), 85);
    ASSERT_TRUE(rgb16.ok());
    EXPECT_EQ(riff_first_chunk(*rgb16), "VP8 ");
    auto back = decode_image(*la).value();
    // WebP has no grey layout, so grey with alpha comes back as RGBA.
    EXPECT_EQ(back.layout, Layout::RGBA8);
    EXPECT_EQ(back.width, 40u);
    auto f = encode_webp(pattern_image(20, 10, Layout::RGBA32F), 85);
    EXPECT_TRUE(f.ok());
    // One pixel more than the 16383 that WebP allows on a side.
    auto wide = encode_webp(flat_image(16384, 1, Layout::L8, 9), 85);
    ASSERT_FALSE(wide.ok());
    EXPECT_EQ(wide.error(), "Failed to encode WebP: VP8_ENC_ERROR_BAD_DIMENSION");
}

TEST(ImageEncode, PngRefusesFloatAndKeeps16Bits) {
    auto f = encode_png(pattern_image(4, 4, Layout::RGBA32F));
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error().rfind("Failed to encode resized image: ", 0), 0u);
    // Float images must go through this step first, since encode_png refuses them. It yields 16
    // bits a sample, not 8, so less precision is lost.
    auto as16 = to_integer_samples(pattern_image(4, 4, Layout::RGBA32F));
    EXPECT_EQ(as16.layout, Layout::RGBA16);
    auto png = encode_png(as16);
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(decode_image(*png)->layout, Layout::RGBA16);
}

// The stored PNG is deflated at zlib's fastest level over filtered rows: every layout it stores
// still comes back sample for sample.
TEST(ImageEncode, PngKeepsEverySampleOfEveryLayout) {
    for (Layout layout :
         {Layout::L8, Layout::LA8, Layout::L16, Layout::RGB8, Layout::RGBA8, Layout::RGB16, Layout::RGBA16}) {
        SCOPED_TRACE(layout_name(layout));
        const auto image = pattern_image(67, 41, layout);
        auto png = encode_png(image);
        ASSERT_TRUE(png.ok()) << png.error();
        auto back = decode_image(*png);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(back->layout, layout);
        // An ASSERT because the comparison below reads this many bytes from both buffers.
        ASSERT_EQ(back->byte_size(), image.byte_size());
        EXPECT_EQ(std::memcmp(back->pixels.get(), image.pixels.get(), image.byte_size()), 0);
    }
}

TEST(ImageEncode, ThumbnailSizes) {
    // The sizes follow the fitting rule for a box of 384: the long strips keep a side of 1, and 20
    // x 10 is not enlarged.
    const std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t> cases[] = {
        {384, 100, 384, 100}, {385, 100, 384, 100}, {10000, 1, 384, 1}, {1, 10000, 1, 384}, {20, 10, 20, 10}};
    for (const auto& [w, h, tw, th] : cases) {
        auto t = make_thumbnail(flat_image(w, h, Layout::RGB8, 40));
        ASSERT_TRUE(t.ok()) << t.error();
        auto d = decode_image(*t).value();
        EXPECT_EQ(d.width, tw) << w << "x" << h;
        EXPECT_EQ(d.height, th) << w << "x" << h;
    }
}

// The small pixels a zoomed-out board draws: the header's size, and the first pixel's colour.
struct SmallPixels {
    std::uint32_t width = 0, height = 0;
    std::array<int, 4> first{};
};
// Unpacks a reply for the tests below. Width is in bytes 0 to 3 and height in bytes 4 to 7, low
// byte first, which is why the loop runs from the last byte down. The reply must hold at least
// these eight bytes.
SmallPixels small_of(const std::string& reply) {
    SmallPixels p;
    for (int i = 3; i >= 0; --i) {
        p.width = (p.width << 8) | std::uint8_t(reply[i]);
        p.height = (p.height << 8) | std::uint8_t(reply[4 + i]);
    }
    // The pixels follow the header without padding, four bytes each: 32 x 24 gives 3072 bytes
    // after it.
    EXPECT_EQ(reply.size(), SMALL_RGBA_HEADER + std::size_t(p.width) * p.height * 4);
    // The size check above does not stop the function, so the loop has its own guard against
    // reading past a short reply.
    for (int c = 0; c < 4 && reply.size() >= SMALL_RGBA_HEADER + 4; ++c)
        p.first[c] = std::uint8_t(reply[SMALL_RGBA_HEADER + c]);
    return p;
}

TEST(SmallPixels, SizesAndColoursOfEachPath) {
    DecodedImage flat16 = flat_image(300, 100, Layout::RGB16, 0);
    // The flat image starts black, and every third sample is then raised to the maximum, which
    // makes it pure red in 16 bits.
    for (std::size_t i = 0; i < std::size_t(300) * 100 * 3; ++i)
        reinterpret_cast<std::uint16_t*>(flat16.pixels.get())[i] = i % 3 == 0 ? 0xffff : 0;
    // [bytes, asked width, width, height, first pixel (within 3)]
    const std::tuple<std::string, std::string, std::uint32_t, std::uint32_t, std::uint32_t,
                     std::array<int, 4>>
        cases[] = {
            {"webp, scaled by its decoder",
             encode_webp(flat_image(384, 288, Layout::RGB8, 200), 85).value(),
             32,
             32,
             24,
             {200, 200, 200, 255}},
            {"webp, never wider than it is",
             encode_webp(flat_image(20, 10, Layout::RGB8, 90), 85).value(),
             128,
             20,
             10,
             {90, 90, 90, 255}},
            {"png of 16 bits, portrait", png_of(flat16), 64, 64, 21, {255, 0, 0, 255}},
            {"grey png", png_of(flat_image(384, 768, Layout::L8, 17)), 32, 32, 64, {17, 17, 17, 255}},
            {"a large black jpeg named as a thumbnail",
             flat_jpeg_of(4000, 3000, false),
             128,
             128,
             96,
             {0, 0, 0, 255}},
            {"a one-pixel-high strip",
             png_of(flat_image(4000, 1, Layout::RGB8, 5)),
             32,
             32,
             1,
             {5, 5, 5, 255}},
        };
    for (const auto& [name, data, asked, w, h, first] : cases) {
        // The asked width limits the width only: 384 x 768 at 32 gives 32 x 64, taller than 32.
        // Heights are rounded, so 300 x 100 at 64 gives 21, but stay at least 1 for the strip of
        // 4000 x 1. An image narrower than asked keeps its size.
        auto r = small_rgba(data, asked);
        ASSERT_TRUE(r.ok()) << name << ": " << r.error();
        const SmallPixels p = small_of(*r);
        EXPECT_EQ(p.width, w) << name;
        EXPECT_EQ(p.height, h) << name;
        // The tolerance is there for the lossy WebP and JPEG sources, whose colours may shift
        // slightly.
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(p.first[c], first[c], 3) << name << " channel " << c;
    }
}

TEST(SmallPixels, TransparentPixelsLendNoColourAndBadInputIsRefused) {
    // Left half opaque red, right half clear green: the mean keeps red at half coverage.
    DecodedImage img = flat_image(64, 2, Layout::RGBA8, 0);
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
            // The clear half still holds green in its colour bytes. An average that ignored alpha
            // would mix that green into the result.
            std::uint8_t* p = img.pixels.get() + (std::size_t(y) * 64 + x) * 4;
            p[0] = x < 32 ? 255 : 0, p[1] = x < 32 ? 0 : 255, p[2] = 0, p[3] = x < 32 ? 255 : 0;
        }
    auto r = small_rgba(png_of(img), 1);
    ASSERT_TRUE(r.ok()) << r.error();
    // Colours are weighted by alpha, so red stays 255 and green 0. Alpha itself is a plain mean,
    // 255 / 2 = 127.5, rounded up to 128.
    EXPECT_EQ(small_of(*r).first, (std::array<int, 4>{255, 0, 0, 128}));

    // The two widths just outside the allowed range of 1 to SMALL_RGBA_MAX_WIDTH.
    for (std::uint64_t width : {std::uint64_t(0), std::uint64_t(SMALL_RGBA_MAX_WIDTH) + 1}) {
        auto refused = small_rgba(png_of(img), width);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), "Invalid small image width: " + std::to_string(width));
    }
    auto broken = encode_webp(flat_image(384, 288, Layout::RGB8, 1), 85).value();
    // The header is still intact and names a valid size, so the decoder meets the missing data
    // only later. It must then fail and not return a half-filled image.
    broken.resize(broken.size() / 2);
    EXPECT_FALSE(small_rgba(broken, 32).ok());
    EXPECT_FALSE(small_rgba("not an image", 32).ok());
}

TEST(SvgSize, IntrinsicSizeTable) {
    // At 96 per inch, 210mm is 210 / 25.4 * 96 = 793.7, so 794, and 40Q is 10 mm, so 38. A
    // percentage beside 297mm takes the proportions of the viewBox: 1122.5 * 210 / 297 gives 794
    // again. A viewBox of width 0 has no proportions, so its own size is used. Negative sides do
    // not count, but 0 does. When neither the sides nor the viewBox settle a size, or the tag is
    // not closed, the result is 300 x 150.
    const std::pair<const char*, Size> cases[] = {
        {"<svg width=\"100px\" height='50'>", {100, 50}},
        {"<?xml?><svg viewBox=\"0 0 640 480\"></svg>", {640, 480}},
        {"<svg viewBox=\"0,0,640,480\">", {300, 150}},
        {"<svg viewBox=\"0 0 640\">", {300, 150}},
        {"<svg width=\"100\">", {300, 150}},
        {"<div>", {300, 150}},
        // Absolute units at 96 per inch; % and other relative units have no size without a
        // container and take the viewBox's, or its proportions beside an absolute side.
        {"<svg width=\"210mm\" height=\"297mm\">", {794, 1123}},
        {"<svg width=\"2in\" height=\"1.5in\">", {192, 144}},
        {"<svg width=\"10cm\" height=\"72pt\">", {378, 96}},
        {"<svg width=\"3pc\" height=\"40Q\">", {48, 38}},
        {"<svg width=\" 24PX \" height=\"+1e1\">", {24, 10}},
        {"<svg width=\"100%\" height=\"100%\" viewBox=\"0 0 400 300\">", {400, 300}},
        {"<svg width=\"100%\" height=\"297mm\" viewBox=\"0 0 210 297\">", {794, 1123}},
        {"<svg width=\"210mm\" height=\"50%\" viewBox=\"0 0 210 297\">", {794, 1123}},
        {"<svg width=\"2em\" height=\"3ex\" viewBox=\"0 0 16 24\">", {16, 24}},
        {"<svg width=\"50vw\" height=\"100\" viewBox=\"0 0 0 10\">", {0, 10}},
        {"<svg width=\"12.6\" height=\"50%\">", {300, 150}},
        {"<svg width=\"1e3\" height=\"0\">", {1000, 0}},
        {"<svg width=\"-5\" height=\"5\" viewBox=\"0 0 7 8\">", {7, 8}},
        {"<svg width=\"1.2.3\" height=\"5\">", {300, 150}},
        {"<svg width=\"10\" height=\"10\"", {300, 150}},
    };
    for (const auto& [svg, want] : cases) {
        Size s = svg_intrinsic_size(svg);
        EXPECT_EQ(s.width, want.width) << svg;
        EXPECT_EQ(s.height, want.height) << svg;
    }
}

} // namespace
} // namespace tobrel::images
