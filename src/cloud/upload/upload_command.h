#pragma once
// The command that uploads one stored image of the current data area for a board and answers
// the storage path it got in the cloud.
#include "cloud/client/errors.h"
#include "core/events.h"
#include "json/record.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tobrel::cloud {

struct UploadImageResult {
    bool success = true;
    std::string cloud_url; // a storage path, not a web address
    std::uint64_t size_bytes = 0;
    std::string mime_type;
};
constexpr auto json_record(json::Of<UploadImageResult>) {
    using namespace json::describe;
    return record<UploadImageResult>(
        "struct UploadImageResult", field("success", &UploadImageResult::success, required, needs_value),
        field("cloudUrl", &UploadImageResult::cloud_url, required, needs_value),
        field("sizeBytes", &UploadImageResult::size_bytes, required, needs_value),
        field("mimeType", &UploadImageResult::mime_type, required, needs_value));
}

CloudResult<UploadImageResult> upload_image_to_cloud(EventSink& events, std::string_view image_path,
                                                     std::string_view board_id);

} // namespace tobrel::cloud
