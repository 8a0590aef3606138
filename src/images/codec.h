#pragma once
// The image store's building blocks: format sniffing, bounded decoding, the fit rule, Lanczos-3
// resizing, WebP and PNG encoding, and thumbnails. All of it is synchronous, CPU-bound and free of shared
// state; callers run it on the blocking pool.
#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tobrel::images {

enum class ImageFormat { Png, Jpeg, Gif, WebP, Tiff, Dds, Bmp, Ico, Hdr, Avif, Exr, Qoi, Pnm, Farbfeld };

// The format named by the leading bytes (first matching signature wins), never by a file name.
std::optional<ImageFormat> sniff_format(std::string_view bytes);
std::string_view format_name(ImageFormat format);

// Pixel layouts a decode can answer. Samples are in native byte order, rows tightly packed.
enum class Layout { L8, LA8, RGB8, RGBA8, L16, LA16, RGB16, RGBA16, RGB32F, RGBA32F };
int channel_count(Layout layout);
int sample_bytes(Layout layout);
inline int pixel_bytes(Layout layout) {
    return channel_count(layout) * sample_bytes(layout);
}
bool has_alpha(Layout layout); // a property of the layout, not of the pixel values
std::string_view layout_name(Layout layout);

struct FreeDeleter {
    void operator()(std::uint8_t* p) const noexcept { std::free(p); }
};
using PixelData = std::unique_ptr<std::uint8_t[], FreeDeleter>;

struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Layout layout = Layout::RGBA8;
    PixelData pixels; // width * height * pixel_bytes(layout) bytes
    // A decode's share of the shared decode budget, given back when the last holder goes
    // (copies made by clone() are not counted).
    std::shared_ptr<void> budget_share;

    std::size_t row_bytes() const { return std::size_t(width) * pixel_bytes(layout); }
    std::size_t byte_size() const { return row_bytes() * height; }
    DecodedImage clone() const;
};

// Total memory a decode may allocate: the output pixels and the decoder's own buffers. Fuzz
// builds use a small limit so each input stays fast; every check works the same at any size.
#ifdef TOBREL_SMALL_DECODE_BUDGET
inline constexpr std::uint64_t DECODE_ALLOCATION_LIMIT = 16ull * 1024 * 1024;
#else
inline constexpr std::uint64_t DECODE_ALLOCATION_LIMIT = 512ull * 1024 * 1024;
#endif
// Decoded pixels alive at once in the whole process, and decodes running at once. A decode
// waits for its turn and its share instead of failing, so parallel saves of large images queue
// up rather than multiplying the peak memory.
inline constexpr std::uint64_t DECODE_SHARED_BUDGET = DECODE_ALLOCATION_LIMIT;
inline constexpr int MAX_CONCURRENT_DECODES = 3;
struct DecodeLoad {
    std::uint64_t bytes = 0; // decoded pixel bytes counted against the shared budget
    int running = 0;         // decodes in progress
};
// The highest load since the previous call; the next period starts from the current load.
DecodeLoad take_decode_peak();

struct ImageLoadError {
    enum class Kind { Failed, TooLarge } kind = Kind::Failed;
    std::string message;                 // Failed: the decoder's own text
    std::uint32_t width = 0, height = 0; // TooLarge: the header's dimensions
};

// `shrink` above 1 decodes a JPEG or WebP at that fraction of its size, rounded up (the decoder's
// own reduced decode, for images fitted into a much smaller box); other formats ignore it.
Result<DecodedImage, ImageLoadError> decode_image_bounded(std::string_view bytes, int shrink = 1);
std::string describe_image_load_error(const ImageLoadError& error);
// The phrase naming an image too large to decode, also used on its own by the cloud upload.
std::string too_large_phrase(std::uint32_t width, std::uint32_t height);
Result<DecodedImage> decode_image(std::string_view bytes);

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};
// The size an image takes in a square box of side `box`; unchanged when both sides fit.
Size fit_size(std::uint32_t width, std::uint32_t height, std::uint32_t box);

// Resampled to exactly width x height with a Lanczos filter of support 3, layout kept.
Result<DecodedImage> resize_lanczos3(const DecodedImage& image, std::uint32_t width, std::uint32_t height);
// The image fitted into the box, or nothing when the fit leaves it unchanged.
Result<std::optional<DecodedImage>> fit_into(const DecodedImage& image, std::uint32_t box);

// fit_into of the decoded image, or the decoded image itself when it fits (`downscaled` false).
// A JPEG or WebP larger than the box is decoded at the strongest reduction its decoder offers
// that stays a quarter above the fitted size, then resized with Lanczos-3 to exactly that size: the same
// dimensions as the whole decode gives, within a fraction of a percent of its pixels, at a
// fraction of its time and memory.
struct FittedImage {
    DecodedImage image;
    bool downscaled = false;
};
Result<FittedImage> decode_fitted(std::string_view bytes, std::uint32_t box);

Result<std::string> encode_webp(const DecodedImage& image, std::uint8_t quality);
// 8- and 16-bit layouts only; floating-point samples are refused as PNG cannot hold them.
Result<std::string> encode_png(const DecodedImage& image);
// Floating-point images become 16-bit (clamped to 0..1); the rest is returned as a copy.
DecodedImage to_integer_samples(const DecodedImage& image);

inline constexpr std::uint32_t THUMBNAIL_BOX = 384;
inline constexpr std::uint32_t STORED_BOX = 2048;
inline constexpr std::uint8_t WEBP_QUALITY = 85;
Result<std::string> make_thumbnail(const DecodedImage& image);

// The image `width` pixels wide (never wider than it is fitted into the thumbnail's box), its
// height in proportion, as 8-bit RGBA not premultiplied: 8 bytes of header (width and height,
// little-endian 32-bit), then the rows.
// A zoomed-out board draws thousands of these; the page makes a bitmap of the pixels as they are,
// with no decode of its own.
inline constexpr std::uint32_t SMALL_RGBA_MAX_WIDTH = 256;
inline constexpr std::size_t SMALL_RGBA_HEADER = 8;
Result<std::string> small_rgba(std::string_view bytes, std::uint64_t width);

} // namespace tobrel::images
