#pragma once
// Saving one image: reading the request (raw body with x-image-* headers, or the JSON form),
// checking, sizing and storing the bytes and the thumbnail, and the reply.
#include "core/result.h"
#include "json/writer.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tobrel::images {

inline constexpr std::size_t MAX_IMAGE_BYTES = 52'428'800; // 50 MiB

// SVG detection and sanitising; the module's own sanitiser unless a caller chooses otherwise.
struct SvgSupport {
    std::function<bool(std::string_view)> is_svg;
    std::function<Result<std::string>(std::string_view)> sanitize;
};
SvgSupport default_svg_support();

struct SaveImageRequest {
    std::string id;
    std::string bytes;
    std::optional<std::string> format; // "webp" asks for WebP
    std::optional<bool> background;    // with "webp": store now, convert later
};

// Header names compare without regard to case; a value counts only when every byte is a tab or
// visible ASCII.
Result<SaveImageRequest> read_save_image_raw(std::string body,
                                             const std::map<std::string, std::string>& headers);
Result<SaveImageRequest> read_save_image_json(std::string_view json_text);

struct ConversionJob {
    std::string image_id;
    std::string stored_name;
    std::string bytes; // exactly what was written to stored_name
    std::filesystem::path images_dir;
    std::uint64_t save_generation = 0; // which save of the id wrote it
};

struct ProcessResult {
    std::string id;
    std::string path;
    std::optional<std::string> thumbnail_path;
    std::uint32_t width = 0, height = 0;
    std::optional<bool> pending_optimization;
    std::optional<ConversionJob> job;
};

Result<ProcessResult> process_image_blocking(const std::string& id, const std::string& bytes,
                                             const std::filesystem::path& images_dir, bool convert,
                                             bool background, const SvgSupport& svg = default_svg_support());
// The reply object, keys in order: id, path, width, height, thumbnail_path?, pending_optimization?.
void write_save_image_reply(json::Writer& w, const ProcessResult& result);
std::string save_image_reply(const ProcessResult& result);

} // namespace tobrel::images
