/*
 * Sends queued board changes as single REST writes and turns each reply into an answer the caller
 * can act on. Both calls write a JSON body, have one shared helper build the transfer, run it with
 * perform and then sort the outcome. A success status alone is not taken as the result: the body
 * tells whether a row was changed or which keys were applied. The sort key call also sets a flag
 * shared with the board listing when the database does not know the procedure.
 */
#include "cloud/client/queued_board_changes.h"

#include "cloud/client/http.h"
#include "cloud/client/listing.h"
#include "cloud/client/outcome.h"
#include "core/ascii.h"
#include "core/log.h"
#include "core/time_text.h"
#include "core/utf8.h"
#include "security/validate.h"
#include "json/json.h"

#include <algorithm>
#include <cctype>

namespace tobrel::cloud {
namespace {

// Builds the write without sending it; the caller runs it and judges the outcome. An empty
// `prefer` leaves the header out, as the procedure call does, while the soft-delete uses it to get
// the changed rows back.
Transfer rest_write(const CloudConfig& config, std::string_view access_token, std::string method,
                    std::string url, std::string body, std::string_view prefer) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    // A write goes out once: a re-send after a lost reply would apply it twice.
    request.send_once = true;
    set_apikey_header(request, config.anon_key);
    request.bearer(access_token);
    request.header("Content-Type", "application/json");
    if (!prefer.empty())
        request.header("Prefer", prefer);
    request.body = std::move(body);
    return Transfer(config, std::move(request));
}

} // namespace

CloudResult<bool> soft_delete_cloud_board(const CloudConfig& config, std::string_view access_token,
                                          std::string_view cloud_id) {
    // The id lands in a filter of the address: only a well-formed id may get there.
    if (auto ok = security::validate_id(cloud_id, "board"); !ok)
        return fail(CloudError::unknown(ok.error()));
    const std::string id(cloud_id);
    std::string body;
    json::Writer w(body);
    w.begin_object();
    w.key("deleted_at");
    w.string(now_rfc3339());
    w.end_object();
    // `select=id` keeps the returned rows down to their ids, since only whether there is a row
    // matters.
    Transfer t = rest_write(config, access_token, "PATCH",
                            config.base_url + "/rest/v1/boards?id=eq." + id + "&select=id", std::move(body),
                            "return=representation");
    perform(t);
    // A body that broke off counts as a network error too: without the rows nobody can tell
    // whether the filter matched, although the change may already be applied.
    if (t.failed_before_headers() || t.state() == Transfer::State::BodyFailed)
        return fail(CloudError::network("soft-deleting board: " + t.failure()));
    if (!t.success()) {
        std::string text = t.error_text();
        log::error(LOG_TARGET,
                   "Soft-delete board failed: " + std::to_string(t.status()) + " - " + log_excerpt(text));
        return fail(classify_http_error(t.status(), std::move(text)));
    }
    auto rows = json::parse(utf8::trim_space(t.body()));
    if (!rows || !rows->is_array())
        return fail(CloudError::network("reading the soft-deleted board rows: " +
                                        (rows ? std::string("not a JSON array") : rows.error())));
    // A reply of [] means the filter matched no row, so the answer is false and not an error; one
    // returned row is enough for true.
    if (rows->as_array().empty())
        return false;
    log::info(LOG_TARGET, "Soft-deleted board " + id + " in cloud");
    return true;
}

CloudResult<std::optional<std::vector<std::string>>>
call_set_board_sort_keys(const CloudConfig& config, std::string_view access_token,
                         const std::vector<SortKeyOffer>& chunk) {
    std::string body;
    json::Writer w(body);
    w.begin_object();
    w.key("p_items");
    w.begin_array();
    for (const auto& offer : chunk) {
        w.begin_object();
        w.key("id");
        w.string(offer.cloud_id);
        w.key("sort_key");
        w.string(offer.sort_key);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    Transfer t = rest_write(config, access_token, "POST",
                            config.base_url + "/rest/v1/rpc/set_board_sort_keys", std::move(body), "");
    perform(t);
    // Only the unanswered case is taken from the shared sorting, because a refusal must first be
    // searched for the missing procedure below.
    if (auto unanswered = unanswered_failure(t, {.network = "calling set_board_sort_keys: "}))
        return fail(std::move(*unanswered));
    if (t.success()) {
        if (!body_read(t))
            return fail(CloudError::network("reading set_board_sort_keys result: " + t.failure()));
        auto parsed = json::parse(utf8::trim_space(t.body()));
        if (!parsed)
            return fail(CloudError::network("reading set_board_sort_keys result: " + parsed.error()));
        if (!parsed->is_array())
            return fail(
                CloudError::network("reading set_board_sort_keys result: expected a JSON array of texts"));
        std::vector<std::string> applied;
        applied.reserve(parsed->as_array().size());
        // One entry that is not a text refuses the whole reply, so the caller never gets a partial
        // list of applied keys.
        for (const auto& v : parsed->as_array()) {
            if (!v.is_string())
                return fail(CloudError::network(
                    "reading set_board_sort_keys result: expected a JSON array of texts"));
            applied.push_back(v.as_string());
        }
        // An empty list here means the procedure ran and applied nothing, which differs from the
        // empty optional returned when the procedure is missing.
        return std::optional<std::vector<std::string>>(std::move(applied));
    }
    std::string text = t.error_text();
    const std::string lower = ascii::lower(text);
    // PGRST202 is PostgREST's code for a function it cannot find. The status, the code and the
    // procedure's name must all be present; any other 404 stays an ordinary error. The text is
    // lowered first so that the case of the reply does not matter.
    if (t.status() == 404 && lower.find("pgrst202") != std::string::npos &&
        lower.find("set_board_sort_keys") != std::string::npos) {
        log::warn(LOG_TARGET,
                  "public.set_board_sort_keys is not deployed on this database; board order will not sync "
                  "until 20261018205755_board_sort_key.sql is applied");
        BOARDS_SORT_KEY_MISSING.store(true);
        return std::optional<std::vector<std::string>>();
    }
    log::error(LOG_TARGET,
               "set_board_sort_keys failed: HTTP " + std::to_string(t.status()) + " - " + log_excerpt(text));
    return fail(classify_http_error(t.status(), std::move(text)));
}

} // namespace tobrel::cloud
