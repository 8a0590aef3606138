#pragma once
// Before a board is published, the medium (1,024 px) and large (2,048 px) WebP renditions of its
// cloud images that lack them are made here, upright by their EXIF orientation, and attached
// through `upload-to-wasabi`. A failed image is counted and publishes from its thumbnail; it
// never fails the command. Nothing is written on this machine.
#include "cloud/client/config.h"
#include "cloud/publication_renditions/image_jobs.h"
#include "core/events.h"
#include "core/result.h"
#include "json/record.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tobrel::cloud {

inline constexpr std::string_view RENDITIONS_LOG_TARGET = "app_lib::cloud::publication_renditions";
inline constexpr std::uint8_t RENDITION_QUALITY = 82;
inline constexpr std::uint32_t MEDIUM_SIDE = 1024, LARGE_SIDE = 2048;
inline constexpr std::size_t MEDIUM_CAP = 1'572'864, LARGE_CAP = 4'194'304;

struct RenditionPrepareSummary {
    std::uint64_t considered = 0;
    std::uint64_t prepared = 0;
    std::uint64_t failed = 0;
    bool operator==(const RenditionPrepareSummary&) const = default;
};
constexpr auto json_record(json::Of<RenditionPrepareSummary>) {
    using namespace json::describe;
    using S = RenditionPrepareSummary;
    return record<S>("struct RenditionPrepareSummary",
                     field("considered", &S::considered, required, needs_value),
                     field("prepared", &S::prepared, required, needs_value),
                     field("failed", &S::failed, required, needs_value));
}

struct ImageStoragePathRow {
    std::optional<std::string> storage_path;
};
constexpr auto json_record(json::Of<ImageStoragePathRow>) {
    using namespace json::describe;
    return record<ImageStoragePathRow>(
        "struct Row", field("storage_path", &ImageStoragePathRow::storage_path, optional, may_leave_off));
}

struct AttachRenditionsResponse {
    std::optional<std::string> publication_medium_path;
    std::optional<std::string> publication_large_path;
};
constexpr auto json_record(json::Of<AttachRenditionsResponse>) {
    using namespace json::describe;
    using R = AttachRenditionsResponse;
    return record<R>("struct AttachRenditionsResponse",
                     field("publication_medium_path", &R::publication_medium_path, optional, may_leave_off),
                     field("publication_large_path", &R::publication_large_path, optional, may_leave_off));
}

// Decoded, turned upright, fitted into `longest_side` with Lanczos-3 (never enlarged), WebP at
// quality 82, refused when over `cap` bytes. Runs on the calling (blocking) thread.
Result<std::string> generate_rendition(std::string_view bytes, std::string_view name,
                                       std::uint32_t longest_side, std::size_t cap);

// One image: its bytes, both renditions, the attach. Nothing on success, else the failure text.
Result<void> prepare_image_renditions(const CloudConfig& config, std::string_view token,
                                      std::string_view board_id, std::string_view storage_path,
                                      const std::filesystem::path& images_dir);

// The command's job. Not signed in: {0, 0, 0} with nothing sent.
CloudResult<RenditionPrepareSummary> prepare_publication_renditions(EventSink& events,
                                                                    std::string_view board_id);

} // namespace tobrel::cloud
