/*
 * Checks a local image file, reads it into memory within a size limit and decodes it to learn its
 * width and height. read_image_for_upload wraps read_image_file, which goes from cheap checks
 * (metadata, size, extension) to the costly read and decode, and stops at the first failure with a
 * kind and a message. The decoded pixels are dropped; the result carries the file's original
 * bytes.
 */
#include "cloud/upload/read_image.h"
#include "core/ascii.h"
#include "core/utf8.h"
#include "images/codec.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tobrel::cloud {
namespace {

namespace fs = std::filesystem;

Err<ImageReadError> refuse(ImageReadErrorKind kind, std::string message) {
    return Err<ImageReadError>{{kind, std::move(message), 0, 0}};
}

// The text after the last "." of the final name; nothing for a name without one, a name whose
// only dot leads, "..", or an extension that is not UTF-8.
std::optional<std::string> extension_of(const fs::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    // "photo." yields an empty extension, not none, so read_image_file reports it as an
    // unsupported format and not as a missing extension.
    std::string ext = name.substr(dot + 1);
    if (!utf8::is_valid(ext))
        return std::nullopt;
    return ext;
}

// Closes the descriptor on every way out of read_image_file, exceptions included; a failed open
// leaves a negative value, which is skipped.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

std::optional<std::string> mime_type_for_extension(std::string_view extension) {
    const std::string lower = ascii::lower(extension);
    if (lower == "jpg" || lower == "jpeg")
        return "image/jpeg";
    if (lower == "png")
        return "image/png";
    if (lower == "gif")
        return "image/gif";
    if (lower == "webp")
        return "image/webp";
    if (lower == "bmp")
        return "image/bmp";
    if (lower == "tif" || lower == "tiff")
        return "image/tiff";
    return std::nullopt;
}

ImageReadError read_image_error(std::string_view description) {
    return {ImageReadErrorKind::Io, "Failed to read image file: " + std::string(description), 0, 0};
}

Result<ImageForUpload, ImageReadError> read_image_file(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    // These two errors mean that nothing exists at the path, so they fall through to the Missing
    // answer below; other errors, such as denied access, become Io.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
        return refuse(ImageReadErrorKind::Io, "Failed to read file metadata: " + ec.message());
    if (!fs::exists(st))
        return refuse(ImageReadErrorKind::Missing, "Image file not found: " + path.string());
    if (!fs::is_regular_file(st))
        return refuse(ImageReadErrorKind::Missing, "Path is not a regular file: " + path.string());
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec)
        return refuse(ImageReadErrorKind::Io, "Failed to read file metadata: " + ec.message());
    const std::string too_large = "Image file exceeds maximum size of 50 MB";
    // Exactly 52,428,800 bytes is still accepted; one more is refused.
    if (size > MAX_UPLOAD_IMAGE_BYTES)
        return refuse(ImageReadErrorKind::FileTooLarge, too_large);
    const auto ext = extension_of(path);
    if (!ext)
        return refuse(ImageReadErrorKind::UnsupportedType, "File has no extension");
    auto mime = mime_type_for_extension(*ext);
    if (!mime)
        return refuse(ImageReadErrorKind::UnsupportedType, "Unsupported image format: " + *ext);

    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0)
        return Err<ImageReadError>{read_image_error(std::strerror(errno))};
    // The path may name something else by now, so the type and size are taken again from the
    // descriptor that is actually read.
    struct stat opened {};
    if (::fstat(f.fd, &opened) != 0)
        return Err<ImageReadError>{read_image_error(std::strerror(errno))};
    if (!S_ISREG(opened.st_mode))
        return refuse(ImageReadErrorKind::Missing, "Path is not a regular file: " + path.string());
    // One byte over the limit is read at most: a file that grew after the size check is refused,
    // never read whole.
    std::string bytes;
    // The extra byte lets an unchanged file reach its end without growing the buffer: 1000 bytes
    // get a buffer of 1001, the bytes fill 1000, and the next read returns 0.
    bytes.resize(
        std::min<std::uintmax_t>(static_cast<std::uintmax_t>(opened.st_size), MAX_UPLOAD_IMAGE_BYTES) + 1);
    std::size_t have = 0;
    while (have <= MAX_UPLOAD_IMAGE_BYTES) {
        // Reached when the file has grown since fstat. The buffer doubles but stops at the limit
        // plus one, which is enough to prove the file too large.
        if (have == bytes.size())
            bytes.resize(std::min(bytes.size() * 2, MAX_UPLOAD_IMAGE_BYTES + 1));
        // A read may return fewer bytes than asked for, so the loop continues until 0 marks the
        // end; EINTR means a signal interrupted the call, and it is repeated.
        const ssize_t n = ::read(f.fd, bytes.data() + have, bytes.size() - have);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Err<ImageReadError>{read_image_error(std::strerror(errno))};
        }
        if (n == 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    if (have > MAX_UPLOAD_IMAGE_BYTES)
        return refuse(ImageReadErrorKind::FileTooLarge, too_large);
    // Cuts off the unused tail, which would otherwise be uploaded as zero bytes. It also covers a
    // file that shrank after fstat.
    bytes.resize(have);
    if (bytes.empty())
        return refuse(ImageReadErrorKind::Empty, "Image file is empty");

    std::uint32_t width = 0, height = 0;
    {
        auto decoded = images::decode_image_bounded(bytes);
        if (!decoded) {
            const images::ImageLoadError& e = decoded.error();
            const std::string text =
                "Failed to decode image dimensions: " + images::describe_image_load_error(e);
            // Only this kind passes on the width and height from the decoder; the other refusals
            // report 0 for both.
            if (e.kind == images::ImageLoadError::Kind::TooLarge)
                return Err<ImageReadError>{{ImageReadErrorKind::TooManyPixels, text, e.width, e.height}};
            return refuse(ImageReadErrorKind::Undecodable, text);
        }
        width = decoded->width;
        height = decoded->height;
    } // the pixels go here
    return ImageForUpload{std::move(bytes), std::move(*mime), width, height};
}

Result<ImageForUpload, ImageReadError> read_image_for_upload(const fs::path& path) {
    // Turns exceptions such as std::bad_alloc from the buffer or the decode into an ordinary error
    // result.
    try {
        return read_image_file(path);
    } catch (const std::exception& e) {
        return refuse(ImageReadErrorKind::TaskFailed,
                      std::string("Image read task failed to join: ") + e.what());
    }
}

} // namespace tobrel::cloud
