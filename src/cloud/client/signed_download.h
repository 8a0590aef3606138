#pragma once
// An image's bytes from the object store: the backend's `get-signed-url` function signs a
// short-lived address for the storage path; the address is checked (host suffix, scheme) and
// fetched with a plain GET that carries neither the key nor the token.
#include "cloud/client/config.h"
#include "cloud/client/errors.h"
#include "json/record.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::cloud {

inline constexpr std::size_t MAX_CLOUD_IMAGE_BYTES = 52'428'800;
inline constexpr int SIGNED_URL_EXPIRY_SECS = 3600;

// The object store's host suffix, then the backend's (a build setting; empty refuses every address).
const std::vector<std::string_view>& signed_url_host_suffixes();

struct SignedUrlResponse {
    std::string url;
};
constexpr auto json_record(json::Of<SignedUrlResponse>) {
    using namespace json::describe;
    return record<SignedUrlResponse>("struct SignedUrlResponse",
                                     field("url", &SignedUrlResponse::url, required, needs_value));
}

// The checks of a signed address before it is fetched, on their own for tests: the parsed
// address, or the refusal ("Invalid signed URL: …", "Untrusted image URL origin: …",
// "Untrusted image URL scheme: …").
CloudResult<std::string> check_signed_url(std::string_view url, const std::vector<std::string_view>& suffixes);

// The body of the `get-signed-url` request: {"path":…,"expires_in":3600}.
std::string signed_url_request_body(std::string_view storage_path);

CloudResult<std::string> download_image_via_signed_url(const CloudConfig& config, std::string_view access_token,
                                                       std::string_view storage_path);

} // namespace tobrel::cloud
