// The thumbnail job's image work on its own: the size table and the upright turn.
#include "cloud/thumbnail_backfill/thumbnail_backfill.h"
#include "images/codec.h"
#include "images/fixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace cloud = tobrel::cloud;
namespace images = tobrel::images;
using tobrel::images::testing::jpeg_of;
using tobrel::images::testing::pattern_image;
using tobrel::images::testing::png_of;

namespace {

// A failed decode is recorded without ending the test, and the default Size returned then lets the
// caller's comparison run without touching a missing image.
images::Size size_of(const std::string& webp) {
    auto d = images::decode_image(webp);
    EXPECT_TRUE(d.ok()) << (d ? "" : d.error());
    return d ? images::Size{d->width, d->height} : images::Size{};
}
std::string png(std::uint32_t w, std::uint32_t h) {
    return png_of(pattern_image(w, h, images::Layout::RGB8));
}

} // namespace

TEST(Thumbnails, SizeTableAndOrientation) {
    // The longer side is brought down to 384 and the other follows: 1000x500 becomes 384x192. For
    // 10000x10 the height works out at 0.384 and is held at 1. A 384x100 image keeps its size, and
    // the sideways JPEG comes out with its sides swapped, 192x384.
    const struct {
        std::string bytes;
        images::Size expected;
    } cases[] = {
        {png(1000, 500), {384, 192}},
        {png(10000, 10), {384, 1}},
        {png(385, 385), {384, 384}},
        {png(384, 100), {384, 100}},
        {jpeg_of(1000, 500, 85, 6), {192, 384}},
    };
    for (const auto& c : cases) {
        auto t = cloud::upright_thumbnail(c.bytes);
        ASSERT_TRUE(t.ok()) << t.error();
        EXPECT_EQ(size_of(*t), c.expected);
    }
}
