// A large JPEG or WebP is decoded at a reduced size before it is fitted into the stored box: the
// fitted picture keeps the whole decode's dimensions and layout and stays within 1 % mean
// absolute difference of it.
#include "images/codec.h"

#include <gtest/gtest.h>
#include <random>
#include <stdexcept>
#include <vips/vips.h>

namespace {

using namespace tobrel::images;

struct Source {
    const char* name;
    std::uint32_t width, height;
    const char* saver; // "jpeg" or "webp"
    bool cmyk = false;
    bool progressive = false;
    int orientation = 0; // EXIF orientation, 0 for none
};

// A photo-like picture (gradients, noise and a few hard edges) in the given encoding.
std::string encode(const Source& s) {
    if (VIPS_INIT("shrink-test") != 0)
        throw std::runtime_error("vips init");
    const int bands = s.cmyk ? 4 : 3;
    std::vector<unsigned char> px(std::size_t(s.width) * s.height * bands);
    std::mt19937 rng(7);
    for (std::uint32_t y = 0; y < s.height; ++y)
        for (std::uint32_t x = 0; x < s.width; ++x) {
            unsigned char* p = &px[(std::size_t(y) * s.width + x) * bands];
            const int n = int(rng() % 24);
            const int edge = ((x / 97 + y / 61) % 5 == 0) ? 90 : 0;
            p[0] = static_cast<unsigned char>((x * 255 / s.width + n + edge) & 255);
            p[1] = static_cast<unsigned char>((y * 255 / s.height + n) & 255);
            p[2] = static_cast<unsigned char>(((x + y) * 128 / (s.width + s.height) + 64 + n) & 255);
            if (bands == 4)
                p[3] = static_cast<unsigned char>((x ^ y) & 63);
        }
    VipsImage* v = vips_image_new_from_memory(px.data(), px.size(), int(s.width), int(s.height), bands,
                                              VIPS_FORMAT_UCHAR);
    if (!v)
        throw std::runtime_error("vips image");
    v->Type = s.cmyk ? VIPS_INTERPRETATION_CMYK : VIPS_INTERPRETATION_sRGB;
    if (s.orientation)
        vips_image_set_int(v, "orientation", s.orientation);
    void* buf = nullptr;
    std::size_t len = 0;
    const int rc = std::string(s.saver) == "jpeg"
                       ? vips_jpegsave_buffer(v, &buf, &len, "Q", 90, "interlace", s.progressive, nullptr)
                       : vips_webpsave_buffer(v, &buf, &len, "Q", 90, nullptr);
    g_object_unref(v);
    if (rc != 0)
        throw std::runtime_error("save");
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

// Mean absolute difference of two 8-bit images of one size and layout, as a fraction of 255.
double mean_abs_difference(const DecodedImage& a, const DecodedImage& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.byte_size(); ++i)
        sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    return sum / double(a.byte_size()) / 255.0;
}

TEST(ShrinkOnLoad, FittedLikeTheWholeDecode) {
    // The reduced decode is taken when it stays a quarter above the fitted size: 6000 wide is
    // decoded at 1/2, 12000 at 1/4, 24000 at 1/8; 3000 and 4200 wide are decoded whole. EXIF
    // orientation is not applied, by either path.
    const Source table[] = {
        {"JPEG 6000x4000 (1/2)", 6000, 4000, "jpeg"},
        {"JPEG 3000x2000 (whole)", 3000, 2000, "jpeg"},
        {"JPEG 2049x1 (whole)", 2049, 1, "jpeg"},
        {"JPEG 4200x600 (whole)", 4200, 600, "jpeg"},
        {"JPEG 12000x300 (1/4)", 12000, 300, "jpeg"},
        {"JPEG 24000x200 (1/8)", 24000, 200, "jpeg"},
        {"progressive JPEG 6000x600 (1/2)", 6000, 600, "jpeg", false, true},
        {"CMYK JPEG 6000x600 (1/2)", 6000, 600, "jpeg", true},
        {"JPEG 6000x600 with EXIF orientation 6 (1/2)", 6000, 600, "jpeg", false, false, 6},
        {"WebP 6000x600 (1/2)", 6000, 600, "webp"},
    };
    for (const auto& s : table) {
        SCOPED_TRACE(s.name);
        const std::string bytes = encode(s);
        auto whole = decode_image(bytes);
        ASSERT_TRUE(whole) << whole.error();
        auto whole_fitted = fit_into(*whole, STORED_BOX);
        ASSERT_TRUE(whole_fitted);
        const DecodedImage& want = *whole_fitted ? **whole_fitted : *whole;

        auto got = decode_fitted(bytes, STORED_BOX);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->downscaled, whole_fitted->has_value());
        ASSERT_EQ(got->image.width, want.width);
        ASSERT_EQ(got->image.height, want.height);
        ASSERT_EQ(got->image.layout, want.layout);
        const double mad = mean_abs_difference(got->image, want);
        EXPECT_LE(mad, 0.01);
        std::printf("%-46s %ux%u -> %ux%u, mean absolute difference %.4f %%\n", s.name, s.width, s.height,
                    want.width, want.height, mad * 100);
    }
}

TEST(ShrinkOnLoad, AFailureIsTheWholeDecodes) {
    // A truncated large JPEG answers as the whole decode does, failure text included.
    std::string cut = encode({"cut", 6000, 600, "jpeg"});
    cut.resize(cut.size() / 2);
    auto whole = decode_image(cut);
    auto fitted = decode_fitted(cut, STORED_BOX);
    ASSERT_FALSE(whole);
    ASSERT_FALSE(fitted);
    EXPECT_EQ(fitted.error(), whole.error());
}

} // namespace
