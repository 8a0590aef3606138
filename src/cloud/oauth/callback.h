#pragma once
// What the loopback listener of a browser sign-in makes of one request, without any I/O: the
// head reader, the decision on a complete head, the query reading, and the fixed reply pages.
// The socket side (reading under its deadline, the drain) is in loopback.h.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tobrel::cloud {

inline constexpr std::size_t CALLBACK_READ_BYTES = 1024;
// A head not ended within this many bytes is refused; tested after each read, so the buffer
// holds at most this plus one read.
inline constexpr std::size_t CALLBACK_HEAD_LIMIT = 8192;
inline constexpr std::size_t CALLBACK_BUFFER_MAX = CALLBACK_HEAD_LIMIT + CALLBACK_READ_BYTES;

struct OAuthCallback {
    enum class Kind { AuthorizationCode, ProviderError };
    Kind kind = Kind::AuthorizationCode;
    std::string code;  // AuthorizationCode: decoded, never empty
    std::string error; // ProviderError: each reduced by sanitize_oauth_error_code
    std::string error_code;
};

// The only pages the listener ever sends: no text of a request reaches a reply.
enum class CallbackPage { CodeReceived, ProviderError, TooLarge, Refused, Busy };

std::string_view status_reason(int status);
// One line of HTML for the page.
std::string render_callback_page(CallbackPage page);
// The status line, the eight fixed header lines, an empty line and the body.
std::string format_http_response(int status, std::string_view body);
inline std::string format_http_response(int status, CallbackPage page) {
    return format_http_response(status, render_callback_page(page));
}

// The bytes of one request head as they arrive in reads of up to CALLBACK_READ_BYTES.
class HeadReader {
public:
    enum class Step { NeedMore, Complete, TooLarge };
    HeadReader() { buffer_.reserve(CALLBACK_READ_BYTES); }
    Step append(std::string_view bytes);
    const std::string& bytes() const { return buffer_; }

private:
    std::string buffer_;
};

struct CallbackDecision {
    int status = 400;
    CallbackPage page = CallbackPage::Refused;
    std::optional<OAuthCallback> result;
};
// The reply and result for a complete head (everything read, the end of head included).
CallbackDecision decide_callback(std::string_view head, std::string_view expected_state);
// The reply to a head that did not end within the limit.
inline CallbackDecision head_too_large() {
    return {431, CallbackPage::TooLarge, std::nullopt};
}

// The decoded value of the first pair of that name in a raw query (form decoding: "+" is a
// space, "%XX" a byte, invalid UTF-8 becomes U+FFFD); nothing when absent or without a query.
std::optional<std::string> query_param(std::optional<std::string_view> query, std::string_view name);

} // namespace tobrel::cloud
