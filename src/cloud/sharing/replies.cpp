/*
 * Carries one HTTP request through to an EdgeReply and builds paged row reads on top of it. A
 * refused status still counts as a reply; only a transfer without an answer is an error here.
 * Callers therefore look at the status and at body_read before they use the body.
 */
#include "cloud/sharing/replies.h"

#include "cloud/client/http.h"
#include "cloud/client/listing.h"
#include "cloud/client/outcome.h"

namespace tobrel::cloud {

CloudResult<EdgeReply> send_request(const CloudConfig& config, HttpRequest request) {
    // Copied first, because the request is moved into the transfer and the reply still needs its
    // address for messages.
    std::string url = request.url;
    Transfer t(config, std::move(request));
    perform(t);
    return read_reply(t, std::move(url));
}

CloudResult<EdgeReply> read_reply(Transfer& t, std::string url) {
    EdgeReply out;
    out.url = std::move(url);
    if (auto unanswered = unanswered_failure(t))
        return fail(std::move(*unanswered));
    out.status = t.status();
    out.body_read = body_read(t);
    out.failure = t.failure();
    out.content_range = t.header_text("content-range");
    if (out.body_read)
        out.body = t.take_body();
    return out;
}

CloudResult<void> read_row_pages(const CloudConfig& config, const HttpRequest& request,
                                 const std::function<CloudResult<std::size_t>(EdgeReply&)>& take) {
    std::size_t fetched = 0;
    std::optional<std::uint64_t> total;
    for (std::size_t page = 0; page < MAX_ROW_PAGES; ++page) {
        HttpRequest r = request;
        r.header("Range-Unit", "items");
        // Starts at the rows really received, not at a multiple of the page size. The first page
        // asks 0-999; if it held only 500 of 2000 counted rows, the next asks 500-1499.
        r.header("Range", std::to_string(fetched) + "-" + std::to_string(fetched + ROWS_PER_RESPONSE - 1));
        if (page == 0)
            r.header("Prefer", "count=exact");
        auto reply = send_request(config, std::move(r));
        if (!reply)
            return fail(reply.error());
        // Without a count, a result of exactly 1000 rows looks unfinished, so a page past its end
        // is asked for and 416 means done. On the first page a 416 goes to `take` like other
        // refusals.
        if (page > 0 && reply->status == 416)
            return {};
        if (!total && reply->success() && reply->content_range)
            total = content_range_total(*reply->content_range);
        auto n = take(*reply);
        if (!n)
            return fail(n.error());
        fetched += *n;
        // An empty page stops the read even below the total, so a count that is too high cannot
        // keep it going.
        if (*n == 0 || (total ? fetched >= *total : *n < ROWS_PER_RESPONSE))
            return {};
    }
    return fail(CloudError::told("Failed to parse response: more than " + std::to_string(MAX_ROW_PAGES) +
                                 " pages of rows for url (" + redact_queries(request.url) + ")"));
}

CloudError parse_failure(const EdgeReply& reply, bool decoding) {
    return CloudError::told("Failed to parse response: " +
                            (decoding ? std::string("error decoding response body")
                                      : "error reading response body: " + reply.failure) +
                            " for url (" + redact_queries(reply.url) + ")");
}

std::string refusal_text(const EdgeBoardShareResponse& envelope, std::string_view fallback) {
    return envelope.message && !envelope.message->empty() ? *envelope.message : std::string(fallback);
}

} // namespace tobrel::cloud
