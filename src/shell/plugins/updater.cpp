/*
 * Finds, fetches and installs a newer version of the application. check asks the endpoints in turn
 * for a manifest and makes an UpdateInfo of it; download fetches that package and returns its
 * bytes only after the signature and the signed version pass; install puts them in place of the
 * installed file. The calls belong in that order, as install checks nothing about the package
 * itself. Both fetches go through https_get, which blocks until the transfer ends.
 */
#include "shell/plugins/updater.h"

#include "core/ascii.h"
#include "core/atomic_write.h"
#include "shell/plugins/minisign.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tobrel::shell::plugins::updater {
namespace {

bool is_https(std::string_view url) {
    // Something must follow the scheme.
    constexpr std::string_view p = "https://";
    return url.size() > p.size() && ascii::starts_with_ignoring_case(url, p);
}

struct Transfer {
    std::string body;
    std::uint64_t max_bytes = 0;
    bool too_large = false;
    bool started = false;
    CURL* curl = nullptr;
    const Progress* progress = nullptr;
};

void report_started(Transfer& t) {
    if (t.started)
        return;
    t.started = true;
    if (t.progress && t.progress->started) {
        // curl reports -1 for an unknown length. It must become an empty optional, as the cast
        // would turn it into a huge unsigned number.
        curl_off_t length = -1;
        curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        t.progress->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                        : std::nullopt);
    }
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Checked before appending, so body never exceeds max_bytes: with a limit of 10 and 8 bytes
    // held, a chunk of 2 fits and a chunk of 3 is refused. Returning 0 for a non-empty chunk makes
    // curl abort, and too_large tells https_get why.
    if (t.body.size() + n > t.max_bytes) {
        t.too_large = true;
        return 0;
    }
    report_started(t);
    t.body.append(data, n);
    if (t.progress && t.progress->chunk)
        t.progress->chunk(n);
    return n;
}

// The server's answer whatever its status: a 404 still counts as a completed request, so callers
// test status themselves.
struct Response {
    long status = 0;
    std::string body;
};

// One HTTPS GET: certificates and host names are always verified and nothing but https is spoken,
// on redirects too; there is no fallback.
Result<Response> https_get(const Config& config, const std::string& url, std::uint64_t max_bytes,
                           const Progress* progress) {
    // Runs once even when several threads arrive together; a failed start is remembered for the
    // life of the process.
    static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!curl_ready)
        return fail("error sending request for url (" + url + "): the HTTP library failed to start");
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
        return fail("error sending request for url (" + url + "): the HTTP library failed to start");
    Transfer t;
    t.max_bytes = max_bytes;
    t.curl = curl;
    t.progress = progress;
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!config.ca_file.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, config.ca_file.c_str());
    // Keeps curl from using signals for its timeouts, which matters when requests run on worker
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, config.timeout_seconds);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, ("tobrel-updater/" + config.current_version).c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    const CURLcode rc = curl_easy_perform(curl);
    Response r;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_cleanup(curl);
    const std::string detail = error[0] ? error : curl_easy_strerror(rc);
    // Tested before rc, because the aborted callback shows up there as a plain write error and
    // would hide the real cause.
    if (t.too_large)
        return fail("The download from " + url + " is larger than the allowed size.");
    switch (rc) {
    case CURLE_OK:
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
        return fail("The update server's certificate could not be verified (" + url + "): " + detail);
    case CURLE_UNSUPPORTED_PROTOCOL:
        return fail(INSECURE_ENDPOINT_ERROR);
    default:
        return fail("error sending request for url (" + url + "): " + detail);
    }
    if (progress && !t.started)
        report_started(t);
    r.body = std::move(t.body);
    return r;
}

struct Version {
    long long major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
};

// Reads a whole decimal number: "0" is fine, but "01", "1x" and a value too large for long long
// give none. In a core part that makes the version invalid; a pre-release identifier is then
// compared as text.
std::optional<long long> number(std::string_view s) {
    if (s.empty() || (s.size() > 1 && s[0] == '0'))
        return std::nullopt;
    long long v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size())
        return std::nullopt;
    return v;
}

// Example: "v1.4.0-rc.1+b7" loses the "v" and the "+b7", then splits at the dash into "1.4.0" and
// "rc.1", giving 1, 4, 0 and the identifiers "rc" and "1".
std::optional<Version> parse_version(std::string_view s) {
    if (!s.empty() && (s[0] == 'v' || s[0] == 'V'))
        s.remove_prefix(1);
    // Cut before the dash is looked for, as build metadata may hold dashes: "1.0.0+a-b" is a
    // release, not a pre-release.
    if (auto plus = s.find('+'); plus != std::string_view::npos)
        s = s.substr(0, plus);
    std::string_view pre;
    if (auto dash = s.find('-'); dash != std::string_view::npos) {
        pre = s.substr(dash + 1);
        s = s.substr(0, dash);
        if (pre.empty())
            return std::nullopt;
    }
    Version v;
    long long* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = s.find('.');
        if ((i < 2) == (dot == std::string_view::npos))
            return std::nullopt;
        auto n = number(s.substr(0, dot));
        if (!n)
            return std::nullopt;
        *parts[i] = *n;
        s = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
    }
    while (!pre.empty()) {
        auto dot = pre.find('.');
        auto id = pre.substr(0, dot);
        if (id.empty())
            return std::nullopt;
        v.pre.emplace_back(id);
        pre = dot == std::string_view::npos ? std::string_view{} : pre.substr(dot + 1);
    }
    return v;
}

// The first differing pair of identifiers decides: "rc.2" ranks below "rc.10" because 2 < 10 as
// numbers, where text order would say the opposite. A number ranks below a word, and if all shared
// identifiers are equal the longer list ranks higher, so "beta" comes before "beta.1".
int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // A release ranks above its pre-releases.
    if (a.empty() || b.empty())
        return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        auto na = number(a[i]), nb = number(b[i]);
        int c;
        if (na && nb)
            c = *na < *nb ? -1 : (*na > *nb ? 1 : 0);
        else if (na)
            c = -1;
        else if (nb)
            c = 1;
        else
            c = a[i].compare(b[i]) < 0 ? -1 : (a[i] == b[i] ? 0 : 1);
        if (c != 0)
            return c;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// A missing key and a value of another type both give an empty string, so callers need to test
// only for that.
std::string text_field(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

} // namespace

std::string default_target() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#elif defined(__arm__)
    return "linux-armv7";
#else
    return "linux-unknown";
#endif
}

std::optional<int> compare_versions(const std::string& a, const std::string& b) {
    auto va = parse_version(a), vb = parse_version(b);
    if (!va || !vb)
        return std::nullopt;
    auto cmp = [](long long x, long long y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (int c = cmp(va->major, vb->major))
        return c;
    if (int c = cmp(va->minor, vb->minor))
        return c;
    if (int c = cmp(va->patch, vb->patch))
        return c;
    return compare_pre(va->pre, vb->pre);
}

Result<std::optional<UpdateInfo>> check(const Config& config) {
    if (config.endpoints.empty())
        return fail("The updater has no endpoint configured.");
    std::string last_error;
    // All endpoints are tested before the first request, so one insecure entry fails the check
    // even if an earlier one would have answered.
    for (const auto& endpoint : config.endpoints) {
        if (!is_https(endpoint))
            return fail(INSECURE_ENDPOINT_ERROR);
    }
    // A failed request, a bad status or a body that is not a JSON object moves on to the next
    // endpoint. A 204 or any JSON object ends the search, even if that manifest then turns out
    // unusable.
    for (const auto& endpoint : config.endpoints) {
        auto response = https_get(config, endpoint, 4u << 20, nullptr);
        if (!response.ok()) {
            last_error = response.error();
            continue;
        }
        if (response->status == 204)
            return std::optional<UpdateInfo>{};
        if (response->status < 200 || response->status >= 300) {
            last_error = "Update endpoint did not respond with a successful status code (" +
                         std::to_string(response->status) + ").";
            continue;
        }
        auto manifest = nlohmann::json::parse(response->body, nullptr, false);
        if (manifest.is_discarded() || !manifest.is_object()) {
            last_error = "The update manifest is not valid JSON.";
            continue;
        }
        UpdateInfo info;
        info.version = text_field(manifest, "version");
        info.current_version = config.current_version;
        info.notes = text_field(manifest, "notes");
        info.date = text_field(manifest, "pub_date");
        auto order = compare_versions(info.version, config.current_version);
        if (!order)
            return fail("The update manifest's version is not a valid version: " + info.version);
        if (*order <= 0)
            return std::optional<UpdateInfo>{};
        if (info.version.starts_with('v') || info.version.starts_with('V'))
            info.version.erase(0, 1);
        auto platforms = manifest.find("platforms");
        // contains must come before operator[], which would insert a null entry for a missing key
        // in this non-const object.
        if (platforms == manifest.end() || !platforms->is_object() || !platforms->contains(config.target) ||
            !(*platforms)[config.target].is_object()) {
            return fail("the platform `" + config.target + "` was not found in the update manifest");
        }
        const auto& entry = (*platforms)[config.target];
        info.url = text_field(entry, "url");
        info.signature = text_field(entry, "signature");
        if (info.url.empty() || info.signature.empty()) {
            return fail("The update manifest entry for `" + config.target + "` lacks its url or signature.");
        }
        return std::optional<UpdateInfo>(std::move(info));
    }
    // Reached only when each endpoint was skipped, and each skip set last_error, so this is the
    // error of the last one tried.
    return fail(last_error);
}

Result<std::string> download(const Config& config, const UpdateInfo& update, const Progress& progress) {
    if (!is_https(update.url))
        return fail("The update package address must use a secure protocol like `https`.");
    // The key is checked before anything is fetched: a bad key fails every update anyway.
    auto key = minisign::parse_public_key(config.pubkey);
    if (!key.ok())
        return fail(key.error());
    auto response = https_get(config, update.url, config.max_package_bytes, &progress);
    if (!response.ok())
        return fail(response.error());
    if (response->status < 200 || response->status >= 300) {
        return fail("The update download failed with status code " + std::to_string(response->status) + ".");
    }
    // Means that the bytes have arrived, not that they are accepted: the checks below can still
    // fail.
    if (progress.finished)
        progress.finished();
    auto verified = minisign::verify(*key, response->body, update.signature);
    if (!verified.ok())
        return fail(verified.error());
    // The signature covers the package and its trusted comment, not the manifest: without the
    // signed version any package ever signed would install under a manifest claiming a newer one.
    const auto signed_version = minisign::comment_field(*verified, "version");
    if (!signed_version)
        return fail("The update signature does not name the version it signs.");
    // Example: with 1.3.0 running, a package signed as 1.2.0 under a manifest offering 1.5.0 stops
    // here, as does a signed version that cannot be parsed.
    const auto same = compare_versions(*signed_version, update.version);
    if (!same || *same != 0) {
        return fail("The update package is signed as version " + *signed_version + ", not the offered " +
                    update.version + ".");
    }
    // The offer comes from the caller, so the signed version is compared with the running one here
    // too; an equal or older package is refused.
    const auto newer = compare_versions(*signed_version, config.current_version);
    if (!newer || *newer <= 0) {
        return fail("The update package is signed as version " + *signed_version +
                    ", which is not newer than " + config.current_version + ".");
    }
    return std::move(response->body);
}

// Writes a temporary file and renames it over the target, so the path names either the old file or
// the complete new one. A failure up to and including the rename leaves the target as it was and
// removes the temporary file.
Result<void> install(const Config& config, const std::string& package) {
    if (config.install_path.empty())
        return fail("The updater does not know where the application is installed.");
    const auto target = config.install_path;
    // Kept in the target's directory because rename cannot cross file systems. The process id
    // keeps two running instances apart.
    const auto temp = target.string() + ".update." + std::to_string(getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755);
    if (fd < 0)
        return fail("Failed to write the update: " + os_error_text(errno));
    std::size_t done = 0;
    while (done < package.size()) {
        const ssize_t n = ::write(fd, package.data() + done, package.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write may take only part of the data, so the loop goes on from done. Zero counts as a
        // failure, or the loop might never end.
        if (n <= 0) {
            // Saved first, as close and unlink may overwrite errno.
            const int e = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return fail("Failed to write the update: " + os_error_text(e));
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the target name on an
    // incomplete file. The umask cuts the mode given to open (0755 under 077 becomes 0700), so the
    // mode is set again here.
    if (::fsync(fd) != 0 || ::fchmod(fd, 0755) != 0) {
        const int e = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return fail("Failed to write the update: " + os_error_text(e));
    }
    ::close(fd);
    // Linux refuses to open a running program for writing, but its directory entry can be
    // replaced; the running process keeps the old file.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return fail("Failed to install the update: " + os_error_text(e));
    }
    const int dir =
        ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    // Syncing the directory makes the rename itself durable. The new file is already in place, so
    // a failure here is not reported.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

} // namespace tobrel::shell::plugins::updater
