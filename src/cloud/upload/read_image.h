#pragma once
// A local image read for upload: its bytes, the MIME type its extension names, and its pixel
// size from a bounded decode; or one sentence saying why it cannot be uploaded.
#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tobrel::cloud {

inline constexpr std::size_t MAX_UPLOAD_IMAGE_BYTES = 52'428'800;

struct ImageForUpload {
    std::string bytes;
    std::string mime_type;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

enum class ImageReadErrorKind {
    Missing,
    FileTooLarge,
    Empty,
    UnsupportedType,
    Undecodable,
    TooManyPixels,
    Io,
    TaskFailed
};

struct ImageReadError {
    ImageReadErrorKind kind = ImageReadErrorKind::Io;
    std::string message;
    std::uint32_t width = 0, height = 0; // TooManyPixels only
};

std::optional<std::string> mime_type_for_extension(std::string_view extension);
ImageReadError read_image_error(std::string_view description);

// Blocking: does the whole read.
Result<ImageForUpload, ImageReadError> read_image_file(const std::filesystem::path& path);
// The read as the callers run it: a failure that escapes the read becomes TaskFailed.
Result<ImageForUpload, ImageReadError> read_image_for_upload(const std::filesystem::path& path);

} // namespace tobrel::cloud
