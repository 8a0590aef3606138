/*
 * Turns the raw bytes of one HTTP request into a sign-in result and a fixed reply. HeadReader
 * gathers bytes until the head is complete, then decide_callback checks the request line, method,
 * path and state in that order before it reads an error or a code. Query values stay encoded until
 * query_param has split the pairs, so an escaped separator cannot break a value apart. The reply
 * text comes from constants chosen by page and status, never from the request.
 */
#include "cloud/oauth/callback.h"

#include "cloud/oauth/pkce.h"
#include "core/hex.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <memory>
#include <vector>

namespace tobrel::cloud {
namespace {

struct PageText {
    std::string_view title;
    std::string_view message;
};

PageText page_text(CallbackPage page) {
    switch (page) {
    case CallbackPage::CodeReceived:
        return {"Return to Tobrel", "Sign-in is finishing in the app. You can close this tab."};
    case CallbackPage::ProviderError:
        return {"Sign-in did not complete", "Return to Tobrel to try again. You can close this tab."};
    case CallbackPage::TooLarge:
        return {"Request too large", ""};
    case CallbackPage::Refused:
        return {"Not found", ""};
    case CallbackPage::Busy:
        return {"Busy", "Try again."};
    }
    return {"Not found", ""};
}

// Gives the length of the valid sequence starting at i, or 0 if there is none; i must be inside s.
// The first byte sets the length and, for four lead bytes, a narrower range for the second: E0 and
// F0 rule out overlong forms, ED the surrogates, F4 values above U+10FFFF.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80)
        return 1;
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else
        return 0;
    // The length test comes first so that no byte past the end is read.
    if (i + n > s.size() || b(i + 1) < lo || b(i + 1) > hi)
        return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF)
            return 0;
    return n;
}

// Every byte that does not start a valid UTF-8 sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_sequence_length(s, i);
        if (n == 0) {
            // Only one byte is skipped, so a cut-off E2 82 yields two replacement characters.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}

// "%41+b" becomes "A b", while an incomplete or non-hex escape such as "%4" is kept as written.
// UTF-8 is checked after decoding, because one character may span several escapes, as in "%C3%A9".
std::string form_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex_digit_value(s[i + 1]) >= 0 &&
                   hex_digit_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit_value(s[i + 1]) * 16 + hex_digit_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return utf8_lossy(out);
}

// The URL parser sees what a browser's would: tabs and line breaks removed, every other
// control byte, space and non-ASCII byte percent-encoded.
std::string escape_target(std::string_view target) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : target) {
        // Unsigned, so that bytes from 0x80 up do not give a negative index into HEX.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\t' || c == '\n' || c == '\r')
            continue;
        if (c <= 0x20 || c >= 0x7F) {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

struct ParsedTarget {
    std::string path;
    std::optional<std::string> query;
};

std::optional<ParsedTarget> parse_target(std::string_view target) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u)
        return std::nullopt;
    // The parser needs an absolute URL. The target must start with "/", which decide_callback has
    // checked; otherwise its text would run into the host.
    const std::string url = "http://127.0.0.1" + escape_target(target);
    if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    ParsedTarget out;
    char* part = nullptr;
    // curl allocates the returned string, so it is copied and then released with curl_free. Flags
    // 0 leave the percent escapes in place.
    if (curl_url_get(u.get(), CURLUPART_PATH, &part, 0) != CURLUE_OK)
        return std::nullopt;
    out.path = part;
    curl_free(part);
    part = nullptr;
    // A URL without a query fails here, which just leaves the field unset.
    if (curl_url_get(u.get(), CURLUPART_QUERY, &part, 0) == CURLUE_OK) {
        out.query = part;
        curl_free(part);
    }
    return out;
}

// CRYPTO_memcmp takes equally long inputs and does not reveal through its timing where they
// differ, so the sizes are compared first.
bool same_state(std::string_view got, std::string_view expected) {
    return got.size() == expected.size() && CRYPTO_memcmp(got.data(), expected.data(), got.size()) == 0;
}

// Statuses 400, 404 and 405 share the same page and carry no result.
CallbackDecision refuse(int status) {
    return {status, CallbackPage::Refused, std::nullopt};
}

} // namespace

std::string_view status_reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 431:
        return "Request Header Fields Too Large";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

// The texts are inserted without HTML escaping, so those in page_text must stay free of markup
// characters.
std::string render_callback_page(CallbackPage page) {
    const PageText t = page_text(page);
    std::string out =
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
        "content=\"width=device-width,initial-scale=1\"><title>";
    out += t.title;
    out += "</title><style>body{font-family:system-ui,sans-serif;display:flex;min-height:100vh;margin:0;"
           "align-items:center;justify-content:center;text-align:center;padding:1rem}h1{font-size:1.25rem}"
           "p{color:#555}</style></head><body><main><h1>";
    out += t.title;
    out += "</h1><p>";
    out += t.message;
    out += "</p></main></body></html>";
    return out;
}

std::string format_http_response(int status, std::string_view body) {
    std::string out =
        "HTTP/1.1 " + std::to_string(status) + " " + std::string(status_reason(status)) + "\r\n";
    out += "Content-Type: text/html; charset=utf-8\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\n";
    out += "Referrer-Policy: no-referrer\r\n";
    out += "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n";
    out += "X-Content-Type-Options: nosniff\r\n";
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

// The whole buffer is searched, since the end marker may be split over two reads. The end is
// looked for before the size is tested: 8192 bytes without it ask for more, and a further 1024
// give Complete if they bring it, TooLarge if not.
HeadReader::Step HeadReader::append(std::string_view bytes) {
    buffer_.append(bytes);
    if (buffer_.size() < 4)
        return Step::NeedMore;
    if (buffer_.find("\r\n\r\n") != std::string::npos)
        return Step::Complete;
    return buffer_.size() > CALLBACK_HEAD_LIMIT ? Step::TooLarge : Step::NeedMore;
}

CallbackDecision decide_callback(std::string_view head, std::string_view expected_state) {
    // Must outlive line, method and target, which are views into it.
    const std::string text = utf8_lossy(head);
    const std::string_view line = std::string_view(text).substr(0, text.find("\r\n"));
    const std::size_t first = line.find(' ');
    if (first == std::string_view::npos)
        return refuse(400);
    const std::size_t second = line.find(' ', first + 1);
    if (second == std::string_view::npos)
        return refuse(400);
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    if (target.empty() || target.front() != '/')
        return refuse(400);
    // Tested before the path, so a POST to an unknown path gets 405, not 404.
    if (method != "GET")
        return refuse(405);
    auto url = parse_target(target);
    if (!url)
        return refuse(400);
    if (url->path != "/callback")
        return refuse(404);
    const auto state = query_param(url->query, "state");
    // Checked before any error or code is read: a request with the wrong state looks like an
    // unknown path and cannot end the sign-in either way.
    if (!state || !same_state(*state, expected_state))
        return refuse(404);

    const auto error = query_param(url->query, "error");
    const auto error_code = query_param(url->query, "error_code");
    // An error parameter wins over a code sent along with it. error_description only triggers this
    // branch; its text is not kept.
    if (error || error_code || query_param(url->query, "error_description")) {
        OAuthCallback cb;
        cb.kind = OAuthCallback::Kind::ProviderError;
        cb.error = sanitize_oauth_error_code(error.value_or(""));
        cb.error_code = sanitize_oauth_error_code(error_code.value_or(""));
        return {200, CallbackPage::ProviderError, std::move(cb)};
    }
    auto code = query_param(url->query, "code");
    // "code=" counts as missing, which keeps the code of a result non-empty.
    if (!code || code->empty())
        return refuse(400);
    OAuthCallback cb;
    cb.code = std::move(*code);
    return {200, CallbackPage::CodeReceived, std::move(cb)};
}

// Names are compared after decoding, so "st%61te=1" matches "state". For "a&b=1&b=2", asking for a
// gives an empty string, b gives "1" and c gives nothing.
std::optional<std::string> query_param(std::optional<std::string_view> query, std::string_view name) {
    if (!query)
        return std::nullopt;
    std::string_view rest = *query;
    while (true) {
        const std::size_t amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        // Skips the empty pieces left by "&&" or a trailing "&".
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            const std::string_view raw_name = piece.substr(0, eq);
            const std::string_view raw_value =
                eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
            if (form_decode(raw_name) == name)
                return form_decode(raw_value);
        }
        if (amp == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(amp + 1);
    }
}

} // namespace tobrel::cloud
