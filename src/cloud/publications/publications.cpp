/*
 * Runs the publishing commands over two routes: the publish-board edge function changes a board's
 * publication, and database procedures under /rest/v1/rpc read its state. Both routes reduce an
 * exchange to a PublicationReply with a status and valid UTF-8 text, and the caller of that step
 * decides what the status means. Successful bodies are parsed into typed rows or outcomes.
 * Refusals and lost replies become JSON error objects in text form, which the layers above pass on
 * unchanged. The listings read several pages and merge them by board id.
 */
#include "cloud/publications/publications.h"

#include "cloud/client/edge_function.h"
#include "cloud/client/http.h"
#include "cloud/sharing/replies.h"
#include "cloud/token_refresh/token_refresh.h"
#include "core/log.h"
#include "core/utf8.h"
#include "security/validate.h"

#include <unordered_set>

namespace tobrel::cloud {
namespace {

json::Value text(std::string_view s) {
    return json::Value(std::string(s));
}

// Bytes that are not UTF-8 become U+FFFD, one per byte that starts no valid sequence.
std::string as_utf8_text(std::string_view bytes) {
    if (utf8::is_valid(bytes))
        return std::string(bytes);
    // Replacement can make the text longer than the input: the bytes 'a', 0xFF, 'b' come out as 1
    // + 3 + 1 = 5 bytes, so the reserve is only a starting size.
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const std::size_t n = utf8::decode_at(bytes, i, cp);
        // Nothing decodes at this position, so exactly one byte is replaced and the next one gets
        // its own chance to start a sequence. Stepping further could swallow valid text.
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

Result<AuthorizedConfig> authorize(EventSink& events) {
    return authorized_config(events);
}

// Shared by the four actions on a board. `slug` is a pointer because null means the action has
// none, in which case the key is left out of the body; an empty slug would be validated and
// refused. Both checks come before the session is opened or a request is sent.
CloudResult<std::string> publish_action(EventSink& events, std::string_view action, std::string_view board_id,
                                        const std::string* slug, std::string_view user_text) {
    if (auto ok = security::validate_id(board_id, "board"); !ok)
        return fail(CloudError::told(ok.error()));
    if (slug) {
        if (auto ok = validate_slug(*slug); !ok)
            return fail(CloudError::told(ok.error()));
    }
    json::Object body{{"action", text(action)}, {"board_id", text(board_id)}};
    if (slug)
        body.set("slug", text(*slug));
    return call_publish_board(events, json::Value(std::move(body)), user_text);
}

// A failed body is passed on as it is, since call_publish_board has already chosen its text; only
// a parse failure found here is wrapped in a new error object.
template <typename Outcome> CloudResult<Outcome> read_outcome(const CloudResult<std::string>& body) {
    if (!body)
        return fail(body.error());
    auto outcome = json::from_text<Outcome>(*body);
    if (!outcome)
        return fail(
            CloudError::told(publication_error_json("Could not read the response: " + outcome.error())));
    return std::move(*outcome);
}

// For procedures whose answer is a single row. Further rows are ignored, while an empty list is an
// error, so a caller never receives a default row that looks like real data.
template <typename Row>
CloudResult<Row> first_row(EventSink& events, std::string_view procedure, const json::Value& args,
                           std::string_view user_text, std::string_view what) {
    auto body = call_publication_rpc(events, procedure, args, user_text);
    if (!body)
        return fail(body.error());
    auto rows = parse_publication_rows<Row>(*body, what);
    if (!rows)
        return fail(CloudError::told(rows.error()));
    if (rows->empty())
        return fail(CloudError::told(publication_error_json(std::string(procedure) + " returned no row")));
    return std::move(rows->front());
}

} // namespace

// Going through the JSON writer escapes quotes and control characters in `message`, which plain
// concatenation would not do.
std::string publication_error_json(std::string_view message) {
    PublicationErrorPayload payload;
    payload.error = std::string(message);
    auto out = json::to_text(payload);
    // Writing one string member cannot fail; the fallback keeps the reply structured regardless.
    return out ? std::move(*out) : std::string(R"({"error":"Could not write the error"})");
}

Result<void> validate_slug(std::string_view slug) {
    // Every allowed character is ASCII, so bytes and characters agree on any slug that passes.
    bool ok = slug.size() >= 3 && slug.size() <= 63 && slug.front() != '-' && slug.back() != '-';
    // The length test above short-circuits, so front() and back() are not reached on an empty
    // slug. Keeping `ok` in the loop condition stops at the first bad character and preserves an
    // earlier failure: "my-board" and "a--b" pass, while "ab", "-abc" and "My-board" fail.
    for (std::size_t i = 0; ok && i < slug.size(); ++i) {
        const char c = slug[i];
        ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    }
    if (!ok)
        return fail(publication_error_json(SLUG_MESSAGE));
    return {};
}

namespace {

// Only an exchange without a reply is an error here. A 404 or 500 comes back as a success carrying
// that status, so each caller must test the status itself.
CloudResult<PublicationReply> publication_reply(CloudResult<EdgeReply> reply) {
    if (!reply)
        return fail(CloudError::told(publication_error_json(reply.error().to_string())));
    // When the body could not be read, the status is kept and the body is empty; the error paths
    // then fall back to their general message, because empty text does not parse as JSON.
    return PublicationReply{reply->status, reply->body_read ? as_utf8_text(reply->body) : std::string()};
}

} // namespace

// One POST with the API key header and the user's bearer token. The token is the caller's, so no
// session lookup happens here.
CloudResult<PublicationReply> send_publication_request(std::string_view url, std::string_view token,
                                                       const CloudConfig& config, const json::Value& body) {
    auto body_text = json::to_text(body);
    if (!body_text)
        return fail(CloudError::told(publication_error_json(body_text.error())));
    HttpRequest request;
    request.method = "POST";
    request.url = std::string(url);
    set_apikey_header(request, config.anon_key);
    request.bearer(token);
    request.json_body(std::move(*body_text));
    return publication_reply(send_request(config, std::move(request)));
}

// Returns the 2xx body as text and leaves its parsing to read_outcome. `user_text` is the sentence
// shown when the server gives no structured refusal of its own.
CloudResult<std::string> call_publish_board(EventSink& events, const json::Value& body,
                                            std::string_view user_text) {
    auto auth = authorize(events);
    if (!auth)
        return fail(CloudError::told(auth.error()));
    auto body_text = json::to_text(body);
    if (!body_text)
        return fail(CloudError::told(publication_error_json(body_text.error())));
    auto call = call_edge_function(auth->config, auth->token,
                                   {.function = "publish-board", .json_body = std::move(*body_text)});
    auto reply = publication_reply(read_reply(*call, edge_function_url(auth->config, "publish-board")));
    if (!reply)
        return fail(reply.error());
    if (reply->status >= 200 && reply->status <= 299)
        return std::move(reply->body);
    // Logged before the branches below, since one of them moves the body away.
    log::debug(PUBLICATIONS_LOG_TARGET,
               "publish-board failed: " + std::to_string(reply->status) + " - " + log_excerpt(reply->body));
    // The server's own refusal (with `used`, `quota`, `seats`, `cap` as it chose) reaches the page
    // untouched; anything else is not the server speaking to the user.
    auto parsed = json::parse(reply->body);
    // An object with either key is enough, so {"error":"Full","quota":5} is passed on whole with
    // its extra members. An HTML page, an empty body or {"message":"x"} is replaced by
    // `user_text`.
    if (parsed && parsed->is_object() &&
        (parsed->as_object().contains("code") || parsed->as_object().contains("error")))
        return fail(CloudError::told(std::move(reply->body)));
    return fail(CloudError::told(publication_error_json(user_text)));
}

// Rearranges the database's error: its message becomes `code`, its hint becomes the readable
// `error`, and its code becomes `sqlstate`. For example {"message":"slug_taken","hint":"Address in
// use","code":"P0001"} gives error "Address in use", code "slug_taken" and sqlstate "P0001".
std::string rpc_failure_json(std::string_view body, std::string_view user_text) {
    auto parsed = json::parse(body);
    const json::Value* message = parsed && parsed->is_object() ? parsed->find("message") : nullptr;
    // Passing this test also proves that `parsed` holds an object, which the lookups below rely
    // on.
    if (!message || !message->is_string())
        return publication_error_json(user_text);
    const json::Value* hint = parsed->find("hint");
    const json::Value* code = parsed->find("code");
    PublicationErrorPayload payload;
    // Without a text hint, or with a JSON null as hint, the message fills both `error` and `code`.
    payload.error = hint && hint->is_string() ? hint->as_string() : message->as_string();
    payload.code = message->as_string();
    if (code && code->is_string())
        payload.sqlstate = code->as_string();
    auto out = json::to_text(payload);
    return out ? std::move(*out) : publication_error_json(user_text);
}

// Opens the session, posts `args` to the named procedure and returns the 2xx body. `procedure`
// goes into the URL unescaped, so it should be a fixed name, as at the calls in this file, and not
// user input.
CloudResult<std::string> call_publication_rpc(EventSink& events, std::string_view procedure,
                                              const json::Value& args, std::string_view user_text) {
    auto auth = authorize(events);
    if (!auth)
        return fail(CloudError::told(auth.error()));
    const std::string url = auth->config.base_url + "/rest/v1" + "/rpc/" + std::string(procedure);
    auto reply = send_publication_request(url, auth->token, auth->config, args);
    if (!reply)
        return fail(reply.error());
    if (reply->status >= 200 && reply->status <= 299)
        return std::move(reply->body);
    log::debug(PUBLICATIONS_LOG_TARGET, std::string(procedure) + " failed: " + std::to_string(reply->status) +
                                            " - " + log_excerpt(reply->body));
    return fail(CloudError::told(rpc_failure_json(reply->body, user_text)));
}

namespace {

// Every row of a publication listing, read page by page (the service answers at most
// ROWS_PER_RESPONSE rows at once), each board once should the pages shift under a new publication.
CloudResult<std::vector<PublicationListRow>> list_publications(EventSink& events, std::string_view procedure,
                                                               const json::Value& args,
                                                               std::string_view user_text,
                                                               std::string_view what) {
    // The session is opened once, and the same token and request serve the whole listing.
    auto auth = authorize(events);
    if (!auth)
        return fail(CloudError::told(auth.error()));
    auto body_text = json::to_text(args);
    if (!body_text)
        return fail(CloudError::told(publication_error_json(body_text.error())));
    HttpRequest request;
    request.method = "POST";
    request.url = auth->config.base_url + "/rest/v1" + "/rpc/" + std::string(procedure);
    set_apikey_header(request, auth->config.anon_key);
    request.bearer(auth->token);
    request.json_body(std::move(*body_text));
    // Filled by the callback across pages. They live outside it because a board seen on one page
    // must be recognised on a later one.
    std::vector<PublicationListRow> rows;
    std::unordered_set<std::string> boards;
    auto read = read_row_pages(auth->config, request, [&](EdgeReply& reply) -> CloudResult<std::size_t> {
        std::string body = reply.body_read ? as_utf8_text(reply.body) : std::string();
        // A refusal on a later page fails the listing as a whole; the rows gathered so far are not
        // returned.
        if (!reply.success()) {
            log::debug(PUBLICATIONS_LOG_TARGET, std::string(procedure) + " failed: " +
                                                    std::to_string(reply.status) + " - " + log_excerpt(body));
            return fail(CloudError::told(rpc_failure_json(body, user_text)));
        }
        auto page = parse_publication_rows<PublicationListRow>(body, what);
        if (!page)
            return fail(CloudError::told(page.error()));
        // The first copy of a board wins and arrival order is kept: pages [A, B] and [B, C] give
        // A, B, C.
        for (PublicationListRow& row : *page)
            if (boards.insert(row.board_id).second)
                rows.push_back(std::move(row));
        // Counts the rows as received, repeats included, so the page reader learns the real size
        // of the page and not how many rows were new. For [B, C] above it is 2, though only C was
        // added.
        return page->size();
    });
    if (!read) { // the refusals above are already the page's error objects; a lost reply is not
        // A text that opens with a brace is passed on unwrapped; wrapping it again would put one
        // error object inside another as an escaped string.
        const std::string text = read.error().to_string();
        return fail(CloudError::told(text.starts_with("{") ? text : publication_error_json(text)));
    }
    return rows;
}

} // namespace

CloudResult<PublishOutcome> publish_board(EventSink& events, std::string_view board_id,
                                          std::string_view slug) {
    // publish_action takes a pointer to a string, so the view is copied into a local that lives
    // until the call returns.
    const std::string s(slug);
    return read_outcome<PublishOutcome>(
        publish_action(events, "publish", board_id, &s, "Could not publish this board"));
}

CloudResult<PublishOutcome> rename_published_board(EventSink& events, std::string_view board_id,
                                                   std::string_view slug) {
    const std::string s(slug);
    return read_outcome<PublishOutcome>(
        publish_action(events, "rename", board_id, &s, "Could not change this board's address"));
}

// Passes a null slug, so the body holds just the action and the board id.
CloudResult<void> unpublish_board(EventSink& events, std::string_view board_id) {
    // Any success body will do: the page reads the publish state again.
    auto body = publish_action(events, "unpublish", board_id, nullptr, "Could not unpublish this board");
    if (!body)
        return fail(body.error());
    return {};
}

CloudResult<RegenerateOutcome> regenerate_published_board(EventSink& events, std::string_view board_id) {
    return read_outcome<RegenerateOutcome>(publish_action(events, "regenerate", board_id, nullptr,
                                                          "Could not update this board's published copy"));
}

CloudResult<std::vector<PublicationListRow>> list_team_publications(EventSink& events,
                                                                    std::string_view team_id) {
    // Checked before the session is opened, so a malformed id fails without any request.
    if (auto ok = security::validate_id(team_id, "team"); !ok)
        return fail(CloudError::told(ok.error()));
    return list_publications(events, "list_team_publications",
                             json::Value(json::Object{{"p_team_id", text(team_id)}}),
                             "Could not list the team's published boards", "the team's published boards");
}

CloudResult<std::vector<PublicationListRow>> list_my_publications(EventSink& events) {
    // The arguments are an empty object, so nothing in the body names the account; the bearer
    // token does that.
    return list_publications(events, "list_my_publications", json::Value(json::Object{}),
                             "Could not list your published boards", "your published boards");
}

CloudResult<TeamPublicationUsageRow> get_team_publication_usage(EventSink& events, std::string_view team_id) {
    if (auto ok = security::validate_id(team_id, "team"); !ok)
        return fail(CloudError::told(ok.error()));
    // The procedure's name also appears in the "returned no row" error, whereas the last argument
    // names the data when the rows cannot be parsed.
    return first_row<TeamPublicationUsageRow>(
        events, "team_publication_usage", json::Value(json::Object{{"p_team_id", text(team_id)}}),
        "Could not read the team's published-board usage", "the publication usage");
}

CloudResult<BoardPublishStateRow> get_board_publish_state(EventSink& events, std::string_view board_id) {
    if (auto ok = security::validate_id(board_id, "board"); !ok)
        return fail(CloudError::told(ok.error()));
    // Reads the state through the database route, not through publish-board, so its refusals take
    // the form built by rpc_failure_json.
    return first_row<BoardPublishStateRow>(events, "board_publish_state",
                                           json::Value(json::Object{{"p_board_id", text(board_id)}}),
                                           "Could not read this board's publish state", "the publish state");
}

} // namespace tobrel::cloud
