// Bounded decoding of arbitrary bytes: never a crash, never more than the allocation limit, and a
// decoded image (or its small pixels) always has the pixel bytes its size and layout promise.
#include "images/codec.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

// Allocations made inside the uninstrumented image library (per-thread and per-type state that
// it keeps on purpose) are its own business; leaks in our code still fail the run.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libvips.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n";
}

// The image library keeps one-time state (types, thread pools) from its first use; create it
// before the leak checks of the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    using namespace tobrel::images;
    DecodedImage img;
    img.width = img.height = 2, img.layout = Layout::RGB8;
    img.pixels.reset(static_cast<std::uint8_t*>(std::calloc(12, 1)));
    if (auto png = encode_png(img))
        (void)decode_image_bounded(*png);
    if (auto webp = encode_webp(img, 85))
        (void)decode_image_bounded(*webp);
    (void)resize_lanczos3(img, 1, 1);
    // Each loader registers its types on first use, broken input or not.
    const std::string heads[] = {std::string("\x89PNG\r\n\x1a\n", 8),
                                 "\xff\xd8\xff",
                                 "GIF89a",
                                 "RIFF\x10\x00\x00\x00WEBP",
                                 std::string("II*\0", 4),
                                 "#?RADIANCE\n",
                                 "v/1\x01",
                                 "P2\n",
                                 "P6\n"};
    for (const std::string& h : heads)
        (void)decode_image_bounded(h + " not an image at all");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tobrel::images;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The small pixels of a WebP go through libwebp's own scaled decode: their size always
    // matches the header they carry.
    if (sniff_format(bytes) == ImageFormat::WebP)
        if (auto small = small_rgba(bytes, 32)) {
            const auto le32 = [&](std::size_t at) {
                return std::uint32_t(std::uint8_t((*small)[at])) |
                       std::uint32_t(std::uint8_t((*small)[at + 1])) << 8 |
                       std::uint32_t(std::uint8_t((*small)[at + 2])) << 16 |
                       std::uint32_t(std::uint8_t((*small)[at + 3])) << 24;
            };
            const std::uint32_t w = le32(0), h = le32(4);
            if (w == 0 || w > 32 || h == 0 || small->size() != SMALL_RGBA_HEADER + std::size_t(w) * h * 4)
                std::abort();
        }
    auto r = decode_image_bounded(bytes);
    if (r.ok()) {
        const DecodedImage& img = r.value();
        if (img.width == 0 || img.height == 0 || img.byte_size() > DECODE_ALLOCATION_LIMIT)
            std::abort();
        volatile std::uint8_t last = img.pixels[img.byte_size() - 1];
        (void)last;
        if (img.width <= 64 && img.height <= 64)
            (void)make_thumbnail(img);
    } else if (r.error().kind == ImageLoadError::Kind::Failed && r.error().message.empty()) {
        std::abort();
    }
    return 0;
}
