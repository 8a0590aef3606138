/*
 * Makes the text values of a browser sign-in and builds the authorize address from them. Random
 * bytes and the SHA-256 digest both pass through b64url, so the results contain only letters,
 * digits, "-" and "_".
 */
#include "cloud/oauth/pkce.h"

#include "cloud/auth/replies.h"

#include <curl/curl.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>
#include <vector>

namespace tobrel::cloud {
namespace {

// Turns three bytes into four characters; a rest of one byte gives two and a rest of two gives
// three, with no padding. For 32 bytes, ten full groups give 40 characters and the last two bytes
// 3 more, which is the reserved (32 * 4 + 2) / 3 = 43.
std::string b64url(const unsigned char* bytes, std::size_t n) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((n * 4 + 2) / 3);
    for (std::size_t i = 0; i < n; i += 3) {
        const unsigned v = (unsigned(bytes[i]) << 16) | (i + 1 < n ? unsigned(bytes[i + 1]) << 8 : 0u) |
                           (i + 2 < n ? unsigned(bytes[i + 2]) : 0u);
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        if (i + 1 < n)
            out += ALPHABET[(v >> 6) & 63];
        if (i + 2 < n)
            out += ALPHABET[v & 63];
    }
    return out;
}

} // namespace

Result<std::string> secure_random_b64url(std::size_t n) {
    std::vector<unsigned char> bytes(n, 0);
    // RAND_bytes reports success with exactly 1. For n = 0 it is not called and the result is an
    // empty string.
    if (n > 0 && RAND_bytes(bytes.data(), static_cast<int>(n)) != 1)
        return fail(std::string("Failed to generate secure random bytes"));
    return b64url(bytes.data(), n);
}

// Hashes the verifier's characters, not the random bytes behind them, because the service
// recomputes the digest from the text it is sent.
std::string pkce_challenge(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return b64url(digest, sizeof digest);
}

Result<std::string> authorize_url(std::string_view base_url, std::string_view provider,
                                  std::string_view redirect_url, std::string_view challenge) {
    std::string url(base_url);
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    url += "/auth/v1/authorize";
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u)
        return fail(std::string("Invalid Supabase URL: out of memory"));
    // Parsed only as a check: the address returned is the string built here, not libcurl's form of
    // it.
    if (const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
        return fail(std::string("Invalid Supabase URL: ") + curl_url_strerror(rc));
    // A query the base address already carries is kept, the pairs set off from it by "&".
    url += url.find('?') == std::string::npos ? "?" : "&";
    url += "provider=" + form_encode(provider) + "&redirect_to=" + form_encode(redirect_url) +
           "&code_challenge=" + form_encode(challenge) + "&code_challenge_method=s256";
    return url;
}

std::string sanitize_oauth_error_code(std::string_view code) {
    if (code.empty() || code.size() > MAX_OAUTH_ERROR_CODE_LENGTH)
        return "unknown";
    // Explicit ranges keep the test independent of the locale. "access_denied" passes unchanged,
    // while "a:b" becomes "unknown".
    for (const char c : code)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return "unknown";
    return std::string(code);
}

} // namespace tobrel::cloud
