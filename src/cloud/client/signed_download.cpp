/*
 * Fetches a stored image in two requests: an edge function signs an address for the storage path,
 * then the image is downloaded from that address. Between the two, the address must pass a check
 * of its host against a list of suffixes and of its scheme. The list comes from an environment
 * variable or, when that is empty, from the built-in entries, and is read anew for each download.
 * The image reply is judged by its headers first, then by the size and completeness of its body,
 * and the bytes are returned only when all of this holds.
 */
#include "cloud/client/signed_download.h"
#include "cloud/client/built_in.h"
#include "cloud/client/edge_function.h"
#include "cloud/client/http.h"
#include "cloud/client/outcome.h"
#include "core/log.h"
#include "json/record.h"
#include "json/writer.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace tobrel::cloud {
namespace {

constexpr std::string_view IMAGE_TYPES[] = {"image/webp", "image/jpeg", "image/png", "image/gif",
                                            "image/bmp"};

// The text belongs to curl and is copied before curl_free releases it. A part that is absent or
// cannot be read gives an empty string, which matches no suffix and no scheme.
std::string url_part(CURLU* u, CURLUPart part) {
    char* p = nullptr;
    if (curl_url_get(u, part, &p, 0) != CURLUE_OK || !p)
        return {};
    std::string out(p);
    curl_free(p);
    return out;
}

// The host must be longer than the suffix, so something has to stand before it: for ".store.test",
// "a.store.test" matches and "store.test" does not. The leading dot also keeps "mystore.test" out.
// The comparison is exact, case included.
bool ends_with_suffix(std::string_view host, std::string_view suffix) {
    return !suffix.empty() && host.size() > suffix.size() &&
           host.substr(host.size() - suffix.size()) == suffix;
}

// The last component of a storage path, for the log; "unknown" when there is none.
std::string file_name(std::string_view path) {
    // Empty and "." components are passed over, so "a/b/" and "a/b/." both give "b"; a path that
    // ends in ".." gives "unknown".
    std::string_view last;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty() && part != ".")
            last = part;
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    if (last.empty() || last == "..")
        return "unknown";
    return std::string(last);
}

} // namespace

// Splits at semicolons and trims blanks; empty entries are dropped without being reported. From
// ".Store.Test; .test" the first is kept as ".store.test" and the second is refused for having one
// label. Refused entries keep the spelling they were given in.
HostSuffixList parse_host_suffixes(std::string_view text) {
    HostSuffixList out;
    while (true) {
        const std::size_t semi = text.find(';');
        std::string_view entry = text.substr(0, semi);
        while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t'))
            entry.remove_prefix(1);
        while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t'))
            entry.remove_suffix(1);
        if (!entry.empty()) {
            std::string lower;
            // Four characters is the shortest form that can pass, as in ".a.b".
            bool valid = entry.size() >= 4 && entry.front() == '.' && entry.back() != '.';
            for (std::size_t i = 0; valid && i < entry.size(); ++i) {
                char c = entry[i];
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
                const bool label_char = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
                // A dot is wrong only when another dot follows it; any other character must be a
                // letter, a digit or a hyphen.
                if (c == '.' ? i + 1 < entry.size() && entry[i + 1] == '.' : !label_char)
                    valid = false;
                lower.push_back(c);
            }
            // Two labels at least: a dot after the leading one.
            if (valid && lower.find('.', 1) == std::string::npos)
                valid = false;
            if (!valid)
                out.refused.emplace_back(entry);
            else if (std::find(out.suffixes.begin(), out.suffixes.end(), lower) == out.suffixes.end())
                out.suffixes.push_back(std::move(lower));
        }
        if (semi == std::string_view::npos)
            break;
        text.remove_prefix(semi + 1);
    }
    return out;
}

// The variable replaces the built-in list and does not add to it. If it is set but each entry is
// refused, the list is empty and no host is accepted. Built-in entries are taken as they are, so
// they must already be in lower case with a leading dot.
HostSuffixList signed_url_host_suffixes(const std::vector<std::string_view>& built_in) {
    const std::string value = env_or_default(OBJECT_STORE_HOSTS_VAR, "");
    if (!value.empty())
        return parse_host_suffixes(value);
    HostSuffixList out;
    out.suffixes.assign(built_in.begin(), built_in.end());
    return out;
}

std::vector<std::string> signed_url_host_suffixes() {
    return signed_url_host_suffixes(built_in::SIGNED_URL_HOST_SUFFIXES).suffixes;
}

CloudResult<std::string> check_signed_url(std::string_view url, const std::vector<std::string>& suffixes) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u)
        return fail(CloudError::unknown("Invalid signed URL: out of memory"));
    const std::string text(url);
    // curl reads the text up to its first NUL, so the rest of the address would go unseen.
    if (text.find('\0') != std::string::npos)
        return fail(CloudError::unknown("Invalid signed URL: a NUL byte"));
    // The flag lets curl parse schemes it does not support, so these reach the scheme check below
    // and are refused with its message.
    if (const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
        rc != CURLUE_OK)
        return fail(CloudError::unknown(std::string("Invalid signed URL: ") + curl_url_strerror(rc)));
    const std::string host = url_part(u.get(), CURLUPART_HOST);
    bool trusted = false;
    for (const std::string& s : suffixes)
        if (ends_with_suffix(host, s)) {
            trusted = true;
            break;
        }
    if (!trusted)
        return fail(CloudError::unknown("Untrusted image URL origin: " + host));
    // The address is a credential for an hour: only https carries it, or plain http to a host
    // that resolves to this machine (a local test store).
    const std::string scheme = url_part(u.get(), CURLUPART_SCHEME);
    if (!(scheme == "https" || (scheme == "http" && ends_with_suffix(host, ".localhost"))))
        return fail(CloudError::unknown("Untrusted image URL scheme: " + scheme));
    // Returns the address as curl parsed it, not the received text, so that the request goes to
    // what was checked here.
    return url_part(u.get(), CURLUPART_URL);
}

std::string signed_url_request_body(std::string_view storage_path) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("path");
    w.string(storage_path);
    w.key("expires_in");
    w.integer(std::int64_t{SIGNED_URL_EXPIRY_SECS});
    w.end_object();
    return out;
}

CloudResult<std::string> download_image_via_signed_url(const CloudConfig& config,
                                                       std::string_view access_token,
                                                       std::string_view storage_path) {
    const std::string path(storage_path);
    auto sign_call = call_edge_function(
        config, access_token,
        {.function = "get-signed-url", .json_body = signed_url_request_body(storage_path)});
    // A reference into the call's result, which must outlive the parsing of the body below.
    const Transfer& sign = *sign_call;
    if (auto failure = transfer_failure(sign, {.network = "getting signed URL: ",
                                               .refused_log = "Get signed URL failed for '" + path + "': ",
                                               .unread = "Failed to parse signed URL response: "}))
        return fail(std::move(*failure));
    auto reply = json::from_text<SignedUrlResponse>(sign.body());
    if (!reply)
        return fail(CloudError::unknown("Failed to parse signed URL response: " + reply.error()));
    auto address = check_signed_url(reply->url, signed_url_host_suffixes());
    if (!address)
        return fail(std::move(address).error());

    // Neither the access token nor the apikey header is set on this request; the signed address
    // itself grants the access.
    HttpRequest get;
    get.url = std::move(*address);
    Transfer image(config, std::move(get));
    // Bounds the body as received, which also covers a reply that declares no length; a declared
    // length over the limit is refused from the headers below.
    image.success_body_max = MAX_CLOUD_IMAGE_BYTES;
    image.check_headers = [](const Transfer& t) -> std::optional<CloudError> {
        // Parameters after the semicolon are cut off, so "image/png; q=1" is compared as
        // "image/png". A missing header becomes an empty type, which is not in the list and is
        // refused.
        const std::string type = t.header_text("content-type").value_or("");
        std::string_view media = std::string_view(type).substr(0, type.find(';'));
        while (!media.empty() && (media.front() == ' ' || media.front() == '\t'))
            media.remove_prefix(1);
        while (!media.empty() && (media.back() == ' ' || media.back() == '\t'))
            media.remove_suffix(1);
        bool accepted = false;
        for (const std::string_view a : IMAGE_TYPES)
            accepted = accepted || media == a;
        if (!accepted)
            return CloudError::unknown("Unexpected Content-Type for image download: " + type);
        if (const auto len = t.content_length(); len && *len > MAX_CLOUD_IMAGE_BYTES)
            return CloudError::unknown("Image too large: " + std::to_string(*len) + " bytes (max 50 MB)");
        return std::nullopt;
    };
    perform(image);
    // No unread text is given, so this covers only a missing answer or a refused status; the ways
    // a successful reply can still fail are told apart by the state below.
    if (auto failure = transfer_failure(image, {.network = "downloading image: ",
                                                .refused_log = "Image download failed for '" + path + "': "}))
        return fail(std::move(*failure));
    switch (image.state()) {
    case Transfer::State::HeadersRefused:
        return fail(*image.refusal());
    case Transfer::State::BodyTooLarge:
        return fail(CloudError::unknown("Image too large (max 50 MB)"));
    case Transfer::State::Done:
        break;
    default:
        // Any state other than a complete body ends here, so a partly received image is not
        // returned.
        return fail(CloudError::unknown("Failed to read image chunk: " + image.failure()));
    }
    std::string bytes = image.take_body();
    log::info(LOG_TARGET, "Downloaded image: " + file_name(storage_path) + " (" +
                              std::to_string(bytes.size()) + " bytes)");
    return bytes;
}

} // namespace tobrel::cloud
