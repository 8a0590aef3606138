#include "images/codec.h"

#include <gtest/gtest.h>

#include <link.h>

#include <string_view>

using namespace tobrel::images;

namespace {

bool libvips_mapped() {
    bool found = false;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            if (info->dlpi_name &&
                std::string_view(info->dlpi_name).find("/libvips.so") != std::string_view::npos)
                *static_cast<bool*>(data) = true;
            return 0;
        },
        &found);
    return found;
}

// Taken before main, when everything the program links has been mapped.
const bool mapped_at_exec = libvips_mapped();

} // namespace

// The application links the image codec, but libvips and the libraries it drags in are mapped at
// the first image operation, not at exec, where they would delay the first page.
TEST(ImageLibrary, OpenedAtTheFirstImageNotAtExec) {
    EXPECT_FALSE(mapped_at_exec);
    DecodedImage image;
    image.width = 2, image.height = 1, image.layout = Layout::RGB8;
    image.pixels.reset(static_cast<std::uint8_t*>(std::calloc(image.byte_size(), 1)));
    auto png = encode_png(image);
    ASSERT_TRUE(png) << png.error();
    auto back = decode_image(*png);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width, 2u);
    EXPECT_TRUE(libvips_mapped());
}
