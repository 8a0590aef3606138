#pragma once
// The EXIF orientation tag of JPEG, PNG, WebP and TIFF files and turning decoded pixels upright by it.
// Hand-written because the decoders here hand back pixels only; the tag is a dozen bytes deep in
// a TIFF header, which is simpler to walk than to pull in another library for.
#include "images/codec.h"

#include <string_view>

namespace tobrel::images {

// 1 to 8 as the tag gives it (a TIFF file's own tag included); 1 (as stored) when there is no tag or it
// cannot be read.
int exif_orientation(std::string_view bytes);

// The image as it is meant to be seen: rotated and mirrored per the tag (5 to 8 swap the sides).
DecodedImage apply_orientation(DecodedImage image, int orientation);

} // namespace tobrel::images
