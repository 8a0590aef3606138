// The image work of the two jobs on its own: which paths are rendered, the rendition sizes, the
// byte cap, the orientation tag and the base64 text.
#include "cloud/publication_renditions/image_jobs.h"
#include "cloud/publication_renditions/renditions.h"
#include "images/codec.h"
#include "images/fixtures.h"
#include "images/orientation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace cloud = tobrel::cloud;
namespace images = tobrel::images;
using tobrel::images::testing::jpeg_of;
using tobrel::images::testing::pattern_image;
using tobrel::images::testing::png_of;

namespace {

// Reports the decoder's own error text and returns an empty size on failure, so the comparison in
// the caller fails too, without reading a missing image.
images::Size size_of(const std::string& webp) {
    auto d = images::decode_image(webp);
    EXPECT_TRUE(d.ok()) << (d ? "" : d.error());
    return d ? images::Size{d->width, d->height} : images::Size{};
}
std::string png(std::uint32_t w, std::uint32_t h) {
    return png_of(pattern_image(w, h, images::Layout::RGB8));
}

} // namespace

// Dots are refused only as a whole segment: `..x.png` passes, while `..` at the start, middle or
// end does not. The SVG test ignores case but needs the whole extension, so `.svgz` passes. A path
// ending in a slash is accepted, and a name without a folder is not.
TEST(RenderablePaths, OneRuleForBothJobs) {
    const struct {
        const char* path;
        bool renders;
    } cases[] = {
        {"u/b/x.png", true},  {"u/b/..x.png", true}, {"u/b/x.svgz", true},  {"u/b/", true},
        {"u/b/x.SVG", false}, {"u/b/x.Svg", false},  {"../b/x.png", false}, {"u/../x.png", false},
        {"u/b/..", false},    {"/u/b/x.png", false}, {"u\\b/x.png", false}, {"c:/x.png", false},
        {"x.png", false},     {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cloud::is_renderable_storage_path(c.path), c.renders) << c.path;
}

TEST(Renditions, FittedNeverEnlargedAndUpright) {
    // The side limits the longer edge after turning: 4000 x 3000 with orientation 6 is 3000 x 4000
    // upright and fits 1024 as 768 x 1024. Orientation 3 is a half turn and keeps the sides. For
    // 5000 x 1 the height would scale to 0.2, and it is held at 1.
    const struct {
        std::string bytes;
        std::uint32_t side;
        images::Size expected;
    } cases[] = {
        {png(800, 600), 1024, {800, 600}},
        {png(800, 600), 2048, {800, 600}},
        {png(4000, 3000), 1024, {1024, 768}},
        {png(4000, 3000), 2048, {2048, 1536}},
        {png(5000, 1), 1024, {1024, 1}},
        {jpeg_of(4000, 3000, 85, 6), 1024, {768, 1024}},
        {jpeg_of(4000, 3000, 85, 8), 2048, {1536, 2048}},
        {jpeg_of(400, 300, 85, 3), 1024, {400, 300}},
    };
    for (const auto& c : cases) {
        // The cap of 64 MiB is far above what these pictures encode to, so only the sizes are
        // under test.
        auto r = cloud::generate_rendition(c.bytes, "m", c.side, 64u << 20);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(size_of(*r), c.expected) << c.side;
        EXPECT_EQ(r->substr(8, 4), "WEBP");
    }
}

TEST(Renditions, CapIsInclusiveAndNamed) {
    const std::string bytes = png(600, 400);
    auto r = cloud::generate_rendition(bytes, "m", 1024, 64u << 20);
    ASSERT_TRUE(r.ok());
    // The first run measures the encoded size n, and the next two use n and n - 1 as the cap. This
    // relies on the encoder giving the same number of bytes for the same input.
    const std::size_t n = r->size();
    EXPECT_TRUE(cloud::generate_rendition(bytes, "m", 1024, n).ok()) << "exactly the cap is accepted";
    auto over = cloud::generate_rendition(bytes, "m", 1024, n - 1);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), "the m rendition encoded to " + std::to_string(n) + " bytes, over the " +
                                std::to_string(n - 1) + " byte cap for that size");
    auto junk = cloud::generate_rendition("not an image", "m", 1024, 1 << 20);
    ASSERT_FALSE(junk.ok());
    EXPECT_EQ(junk.error().rfind("Failed to load image: ", 0), 0u) << junk.error();
}

TEST(Orientation, TagReadAndPixelsTurned) {
    // Each of the eight EXIF values must come back as written. An image without the tag, a PNG and
    // a damaged header all read as 1, which means upright.
    for (int o = 1; o <= 8; ++o)
        EXPECT_EQ(images::exif_orientation(jpeg_of(16, 8, 85, o)), o);
    EXPECT_EQ(images::exif_orientation(jpeg_of(16, 8, 85, 0)), 1) << "no tag";
    EXPECT_EQ(images::exif_orientation(png(4, 4)), 1);
    // The bytes open a JPEG and an APP1 segment whose length field claims 65535 bytes, and then
    // the data ends.
    EXPECT_EQ(images::exif_orientation(std::string("\xFF\xD8\xFF\xE1\xFF\xFF", 6)), 1) << "cut short";

    // Stored 3 x 2: a b c / d e f (one byte each as L8).
    auto stored = [] {
        // Built anew for each case. With three different bytes in a row and two rows, every one of
        // the eight turns gives a different text or shape.
        images::DecodedImage i;
        i.width = 3;
        i.height = 2;
        i.layout = images::Layout::L8;
        i.pixels.reset(static_cast<std::uint8_t*>(std::malloc(6)));
        std::memcpy(i.pixels.get(), "abcdef", 6);
        return i;
    };
    // For orientation 6 the stored columns are read from bottom to top, left column first: d a, e
    // b, f c, which gives "daebfc" at 2 x 3. Orientations 5 to 8 swap width and height.
    const struct {
        int o;
        std::uint32_t w, h;
        const char* pixels;
    } cases[] = {
        {1, 3, 2, "abcdef"}, {2, 3, 2, "cbafed"}, {3, 3, 2, "fedcba"}, {4, 3, 2, "defabc"},
        {5, 2, 3, "adbecf"}, {6, 2, 3, "daebfc"}, {7, 2, 3, "fcebda"}, {8, 2, 3, "cfbead"},
    };
    for (const auto& c : cases) {
        images::DecodedImage out = images::apply_orientation(stored(), c.o);
        EXPECT_EQ(out.width, c.w) << c.o;
        EXPECT_EQ(out.height, c.h) << c.o;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.pixels.get()), 6), c.pixels) << c.o;
    }
}

// One input byte leaves two padding signs and two bytes leave one. The bytes FB FF split into the
// six-bit values 62, 63 and 60, which covers both signs of the alphabet, + and /.
TEST(Base64, StandardAlphabetPadded) {
    EXPECT_EQ(cloud::base64_text(""), "");
    EXPECT_EQ(cloud::base64_text("f"), "Zg==");
    EXPECT_EQ(cloud::base64_text("fo"), "Zm8=");
    EXPECT_EQ(cloud::base64_text("foo"), "Zm9v");
    EXPECT_EQ(cloud::base64_text("\xfb\xff"), "+/8=");
}
