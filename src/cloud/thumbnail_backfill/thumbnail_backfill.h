#pragma once
// When a board opens, the page names its cloud images without a thumbnail; each gets one here
// (384 px, WebP, upright by its EXIF orientation like the renditions beside it), attached through
// `upload-to-wasabi`. The page writes the answered paths into its elements itself.
#include "cloud/client/config.h"
#include "cloud/client/errors.h"
#include "core/events.h"
#include "core/result.h"
#include "json/record.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::cloud {

inline constexpr std::string_view THUMBNAIL_BACKFILL_LOG_TARGET = "app_lib::cloud::thumbnail_backfill";

struct ThumbnailCandidate {
    std::string id;  // the element's id, handed back unread
    std::string src; // its storage path
};
constexpr auto json_record(json::Of<ThumbnailCandidate>) {
    using namespace json::describe;
    using C = ThumbnailCandidate;
    return record<C>("struct ThumbnailCandidate", field("id", &C::id, required, needs_value),
                     field("src", &C::src, required, needs_value));
}

struct AttachedThumbnail {
    std::string id;
    std::string thumbnail_src;
    bool operator==(const AttachedThumbnail&) const = default;
};
constexpr auto json_record(json::Of<AttachedThumbnail>) {
    using namespace json::describe;
    using A = AttachedThumbnail;
    return record<A>("struct AttachedThumbnail", field("id", &A::id, required, needs_value),
                     field("thumbnailSrc", &A::thumbnail_src, required, needs_value));
}

struct AttachThumbnailResponse {
    std::optional<std::string> thumbnail_path;
};
constexpr auto json_record(json::Of<AttachThumbnailResponse>) {
    using namespace json::describe;
    return record<AttachThumbnailResponse>(
        "struct AttachThumbnailResponse",
        field("thumbnail_path", &AttachThumbnailResponse::thumbnail_path, optional, may_leave_off));
}

// The upright thumbnail (fitted into 384 x 384, WebP quality 85) of an image's bytes.
Result<std::string> upright_thumbnail(std::string_view bytes);

// One candidate: its bytes, the thumbnail, the attach; the attached path or the failure text.
Result<std::string> backfill_one_thumbnail(const CloudConfig& config, std::string_view token,
                                           std::string_view board_id, const ThumbnailCandidate& candidate,
                                           const std::filesystem::path& images_dir);

// The command's job: the attached thumbnails in candidate order (failed ones left out). Not
// signed in, or nothing renderable: the empty list with nothing sent.
CloudResult<std::vector<AttachedThumbnail>>
backfill_cloud_thumbnails(EventSink& events, std::string_view board_id,
                          const std::vector<ThumbnailCandidate>& candidates);

} // namespace tobrel::cloud
