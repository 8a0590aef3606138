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

// The host suffixes a signed or presigned address may name: `TOBREL_OBJECT_STORE_HOSTS` (entries
// separated by ";", from the environment or `.env`) when it is set and not blank, else the build's
// list. An empty list refuses every address.
inline constexpr const char* OBJECT_STORE_HOSTS_VAR = "TOBREL_OBJECT_STORE_HOSTS";

struct HostSuffixList {
    std::vector<std::string> suffixes; // in the order given, lower case, without repeats
    std::vector<std::string> refused;  // entries that are not a suffix of at least two labels
};
// Each entry trimmed of blanks; empty entries are skipped. An entry must begin with a dot and name
// a domain of at least two labels (".wasabisys.com"): a bare top-level suffix (".com") or one
// without its dot ("supabase.co", which "evilsupabase.co" ends with) would trust strangers.
HostSuffixList parse_host_suffixes(std::string_view text);
// The list in force: the variable's entries, or `built_in` when it is unset or blank.
HostSuffixList signed_url_host_suffixes(const std::vector<std::string_view>& built_in);
std::vector<std::string> signed_url_host_suffixes();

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
CloudResult<std::string> check_signed_url(std::string_view url, const std::vector<std::string>& suffixes);

// The body of the `get-signed-url` request: {"path":…,"expires_in":3600}.
std::string signed_url_request_body(std::string_view storage_path);

CloudResult<std::string> download_image_via_signed_url(const CloudConfig& config,
                                                       std::string_view access_token,
                                                       std::string_view storage_path);

} // namespace tobrel::cloud
