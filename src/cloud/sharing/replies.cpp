#include "cloud/sharing/replies.h"

#include "cloud/client/http.h"

namespace tobrel::cloud {

Result<EdgeReply> send_request(const CloudConfig& config, HttpRequest request) {
    EdgeReply out;
    out.url = request.url;
    Transfer t(config, std::move(request));
    perform(t);
    if (t.failed_before_headers())
        return fail("Network error: " + t.failure());
    out.status = t.status();
    out.body_read = t.state() == Transfer::State::Done;
    out.failure = t.failure();
    if (out.body_read)
        out.body = t.take_body();
    return out;
}

std::string parse_failure(const EdgeReply& reply, bool decoding) {
    return "Failed to parse response: " +
           (decoding ? std::string("error decoding response body") : "error reading response body: " + reply.failure) +
           " for url (" + redact_queries(reply.url) + ")";
}

std::string refusal_text(const EdgeBoardShareResponse& envelope, std::string_view fallback) {
    return envelope.message && !envelope.message->empty() ? *envelope.message : std::string(fallback);
}

} // namespace tobrel::cloud
