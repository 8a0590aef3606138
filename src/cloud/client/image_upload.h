#pragma once
// Putting an image's bytes into the object store through the backend's `upload-to-wasabi`
// function: a presigned plan, the PUTs straight to the store (one, or numbered parts whose ETags
// are collected), then the completion that answers the storage path. A multipart plan that fails
// after it was issued is aborted. The PUTs carry neither the key nor the token.
#include "cloud/client/config.h"
#include "cloud/client/errors.h"
#include "json/record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::cloud {

inline constexpr int MAX_PART_ATTEMPTS = 3;

struct PresignResponse {
    std::string path;
    std::optional<std::string> upload_url;
    std::optional<std::string> upload_id;
    std::vector<std::string> part_urls;
    std::vector<std::uint64_t> part_sizes;
};
constexpr auto json_record(json::Of<PresignResponse>) {
    using namespace json::describe;
    return record<PresignResponse>("struct PresignResponse",
                                   field("path", &PresignResponse::path, required, needs_value),
                                   field("upload_url", &PresignResponse::upload_url, optional, may_leave_off),
                                   field("upload_id", &PresignResponse::upload_id, optional, may_leave_off),
                                   field("part_urls", &PresignResponse::part_urls,
                                         required_or(std::vector<std::string>{}), may_leave_off),
                                   field("part_sizes", &PresignResponse::part_sizes,
                                         required_or(std::vector<std::uint64_t>{}), may_leave_off));
}

struct UploadResponse {
    std::string path;
};
constexpr auto json_record(json::Of<UploadResponse>) {
    using namespace json::describe;
    return record<UploadResponse>("struct UploadResponse",
                                  field("path", &UploadResponse::path, required, needs_value));
}

// The adoption's reply: `path` may be absent or null (both are failures of the adoption).
struct AdoptResponse {
    std::optional<std::string> path;
    bool operator==(const AdoptResponse&) const = default;
};
constexpr auto json_record(json::Of<AdoptResponse>) {
    using namespace json::describe;
    return record<AdoptResponse>("struct AdoptResponse",
                                 field("path", &AdoptResponse::path, optional, may_leave_off));
}

struct UploadPart {
    std::uint32_t part_number = 0;
    std::string etag; // exactly as the store's ETag header gave it, quotes included
};

// The `parts` member of a completion: [{"etag":…,"part_number":…},…].
std::string serialize_upload_parts(const std::vector<UploadPart>& parts);

// The object store's PUT time limit: 30 s and one more second for every 256 KiB, so a large
// part on a slow line is not cut off at a limit meant for small requests.
long put_time_limit_ms(std::size_t bytes);

// The text kept of an object-store error body: its S3 `<Code>` only (the rest of such a body may
// echo the signed request), redacted and cut to 200 characters; empty when there is none.
std::string storage_error_text(std::string_view body);

// Returns the storage path of the completed upload.
CloudResult<std::string> upload_image_bytes(const CloudConfig& config, std::string_view access_token,
                                            std::string_view board_id, const std::string& bytes,
                                            std::string_view file_name, std::string_view content_type,
                                            std::uint32_t width, std::uint32_t height);

// Asks the backend to copy an object of another board (`source`, a storage path) onto the board
// `board_id` without the bytes passing through here; answers the new object's storage path as the
// backend gave it (the caller checks it before it enters a board).
CloudResult<std::string> adopt_image(const CloudConfig& config, std::string_view access_token,
                                     std::string_view board_id, std::string_view source);

// Sends the abort; a failure is only logged, any reply dropped.
void abort_multipart_upload(const CloudConfig& config, std::string_view access_token,
                            std::string_view board_id, std::string_view path, std::string_view upload_id);

} // namespace tobrel::cloud
