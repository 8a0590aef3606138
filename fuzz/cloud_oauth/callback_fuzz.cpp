// A loopback callback request on arbitrary bytes, read the way the listener reads a connection:
// the first byte picks the read sizes (1 to 1024 bytes), the rest is the stream. The buffer never
// passes 9,216 bytes, only a complete head is decided, a result comes only with status 200, a
// code is never empty and provider error codes are always safe words.
#include "cloud/oauth/callback.h"
#include "cloud/oauth/pkce.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool ok) {
    if (!ok)
        std::abort();
}

bool safe_word(const std::string& s) {
    return tobrel::cloud::sanitize_oauth_error_code(s) == s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace tobrel::cloud;
    if (size == 0)
        return 0;
    const std::size_t step = 1 + (static_cast<std::size_t>(data[0]) * 4) % CALLBACK_READ_BYTES;
    std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string state = "Zq3-x_9AbCdEfGhIjKlMnO";
    HeadReader head;
    HeadReader::Step last = HeadReader::Step::NeedMore;
    while (!stream.empty() && last == HeadReader::Step::NeedMore) {
        const std::size_t n = std::min(step, stream.size());
        last = head.append(stream.substr(0, n));
        stream.remove_prefix(n);
        require(head.bytes().size() <= CALLBACK_BUFFER_MAX);
    }
    if (last == HeadReader::Step::TooLarge)
        require(head.bytes().find("\r\n\r\n") == std::string::npos &&
                head.bytes().size() > CALLBACK_HEAD_LIMIT);
    if (last == HeadReader::Step::Complete) {
        const CallbackDecision d = decide_callback(head.bytes(), state);
        require(d.status == 200 || d.status == 400 || d.status == 404 || d.status == 405);
        require(d.result.has_value() == (d.status == 200));
        if (d.result && d.result->kind == OAuthCallback::Kind::AuthorizationCode)
            require(!d.result->code.empty() && d.page == CallbackPage::CodeReceived);
        if (d.result && d.result->kind == OAuthCallback::Kind::ProviderError)
            require(safe_word(d.result->error) && safe_word(d.result->error_code) &&
                    d.page == CallbackPage::ProviderError);
    }

    const std::string_view whole(reinterpret_cast<const char*>(data), size);
    for (const char* name : {"state", "code", "error"})
        (void)query_param(whole, name);
    const std::string reduced = sanitize_oauth_error_code(whole);
    require(reduced == "unknown" || reduced == whole);
    require(reduced.size() <= MAX_OAUTH_ERROR_CODE_LENGTH);
    return 0;
}
