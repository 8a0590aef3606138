#pragma once
// Decoders for the formats the image library lacks (internal to the module).
#include "images/codec.h"

namespace tobrel::images::detail {

using DecodeResult = Result<DecodedImage, ImageLoadError>;

inline Err<ImageLoadError> failed(std::string message) {
    return Err<ImageLoadError>{{ImageLoadError::Kind::Failed, std::move(message), 0, 0}};
}
inline Err<ImageLoadError> too_large(std::uint32_t w, std::uint32_t h) {
    return Err<ImageLoadError>{{ImageLoadError::Kind::TooLarge, {}, w, h}};
}
// Waits until `bytes` of decoded pixels fit in the shared budget and counts them; the share is
// given back when the returned handle (kept in the image's `budget_share`) goes.
std::shared_ptr<void> reserve_pixels(std::uint64_t bytes);
// One of the few decode turns, held for its scope. Nested decodes (an ICO's PNG entry) use the
// turn of the decode around them.
class DecodeTurn {
public:
    DecodeTurn();
    ~DecodeTurn();
    DecodeTurn(const DecodeTurn&) = delete;
    DecodeTurn& operator=(const DecodeTurn&) = delete;
};

// An uninitialised pixel buffer for the image, after the dimensions passed the allocation limit.
Result<DecodedImage, ImageLoadError> allocate_image(std::uint32_t w, std::uint32_t h, Layout layout);

DecodeResult decode_bmp(std::string_view bytes);
DecodeResult decode_ico(std::string_view bytes);
DecodeResult decode_dds(std::string_view bytes);
DecodeResult decode_farbfeld(std::string_view bytes);
DecodeResult decode_pam(std::string_view bytes);

} // namespace tobrel::images::detail
