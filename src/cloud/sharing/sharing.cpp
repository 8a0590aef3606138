/*
 * Runs the sharing commands against the cloud: per-user shares and link creation go through edge
 * functions, while link listing and removal, boards shared with the user and a board's people use
 * REST. A command that takes an id checks it first, then gets the config and token, sends, and
 * judges the reply by its status and then its body. Long row reads go through read_row_pages,
 * which hands each page to a lambda that collects the rows. Failures come back as results carrying
 * a text, and nothing is kept here between calls.
 */
#include "cloud/sharing/sharing.h"

#include "cloud/client/board_fetch.h"
#include "cloud/client/edge_function.h"
#include "cloud/client/errors.h"
#include "cloud/client/frontend_url.h"
#include "cloud/client/http.h"
#include "cloud/client/listing.h"
#include "cloud/sharing/replies.h"
#include "cloud/token_refresh/token_refresh.h"
#include "core/email.h"
#include "core/log.h"
#include "security/validate.h"
#include "storage/data_area.h"
#include "json/text_reader.h"
#include "json/writer.h"

#include <initializer_list>

namespace tobrel::cloud {
namespace {

// Commands call this before they fetch a token or send anything, so a malformed id costs no
// request. `refusal` is the text the caller wants reported.
CloudResult<void> check_id(std::string_view id, const char* refusal) {
    // The id goes into a body or a REST filter as it is: only letters, digits, "_" and "-".
    if (!security::id_pattern_matches(id))
        return fail(CloudError::told(refusal));
    return {};
}

// A refused reply's body for a debug record: redacted, cut, and without the secrets this
// request carried (a server may echo what it was sent).
std::string loggable_body(const EdgeReply& reply, std::initializer_list<std::string_view> secrets) {
    std::string text = reply.body_read ? reply.body : std::string();
    for (std::string_view secret : secrets) {
        // An empty text is found at every position, so the loop below would insert markers without
        // end. create_share_link passes one when the link has no password.
        if (secret.empty())
            continue;
        // The step of 10 is the length of "<redacted>", so the search resumes behind the marker.
        // With the secret "red", "a red b" becomes "a <redacted> b" and the search goes on at 12;
        // resuming at 2 would find "red" inside the marker again.
        for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 10))
            text.replace(at, secret.size(), "<redacted>");
    }
    // The cut comes after the replacement, since a secret split by the cut would no longer match.
    return log_excerpt(text);
}

// An unread body becomes an empty text, which holds no error record, so edge_error_message answers
// with its fallback.
std::string refused_body(const EdgeReply& reply) {
    return reply.body_read ? reply.body : std::string();
}

// A 2xx reply that still reports a refusal in the function's envelope fails with its message;
// a body that is empty or not the envelope counts as done, as the function owes none.
CloudResult<void> done_unless_refused(const EdgeReply& reply, std::string_view refused) {
    if (!reply.body_read)
        return {};
    auto envelope = json::from_text<EdgeBoardShareResponse>(reply.body);
    // Only an envelope that decodes and says false fails here: {"success":false,"message":"x"}
    // fails with "x", and without a message the text is `refused`.
    if (envelope && !envelope->success)
        return fail(CloudError::told(refusal_text(*envelope, refused)));
    return {};
}

// Copies the characters, so the request body does not depend on the caller's buffer.
json::Value text_value(std::string_view s) {
    return json::Value(std::string(s));
}

} // namespace

// Gets the config and token before writing out the body, so a caller without them fails early. A
// refused status is not a failure at this level: it comes back as a reply, and each command
// chooses its own text for it.
CloudResult<EdgeReply> send_edge(EventSink& events, std::string_view function, const json::Value& body) {
    auto auth = authorized_config(events);
    if (!auth)
        return fail(CloudError::told(auth.error()));
    auto text = json::to_text(body);
    if (!text)
        return fail(CloudError::told(text.error()));
    auto call =
        call_edge_function(auth->config, auth->token, {.function = function, .json_body = std::move(*text)});
    // The address is built again from the same config and function name, for use in messages.
    return read_reply(*call, edge_function_url(auth->config, function));
}

CloudResult<EdgeReply> send_board_share_request(EventSink& events, const json::Value& body) {
    return send_edge(events, "manage-board-shares", body);
}

// Stricter than done_unless_refused, for commands that need the envelope's data: an unread body, a
// body that does not decode and a `success` of false each end in a failure. The status is not
// looked at, so callers must have dealt with a refused one first.
CloudResult<EdgeBoardShareResponse> read_board_share_envelope(const EdgeReply& reply,
                                                              std::string_view refused) {
    if (!reply.body_read)
        return fail(parse_failure(reply, false));
    auto envelope = json::from_text<EdgeBoardShareResponse>(reply.body);
    if (!envelope)
        return fail(parse_failure(reply, true));
    if (!envelope->success)
        return fail(CloudError::told(refusal_text(*envelope, refused)));
    return std::move(*envelope);
}

CloudResult<std::vector<BoardShare>> list_board_shares(EventSink& events, std::string_view board_id) {
    if (auto ok = check_id(board_id, "Invalid board ID format"); !ok)
        return fail(ok.error());
    json::Object body{{"action", "list"}, {"board_id", text_value(board_id)}};
    auto reply = send_board_share_request(events, json::Value(std::move(body)));
    if (!reply)
        return fail(reply.error());
    // A refused status gets this fixed text; the body's own error text is not consulted, unlike in
    // the create, update and delete commands.
    if (!reply->success())
        return fail(CloudError::told("Failed to list board shares"));
    auto envelope = read_board_share_envelope(*reply, "Failed to list board shares");
    if (!envelope)
        return fail(envelope.error());
    std::vector<BoardShare> out;
    // Data that is absent or not an array gives an empty list, not a failure. Otherwise each item
    // gives one share, as parse_board_share fills in defaults instead of failing.
    if (envelope->data && envelope->data->is_array()) {
        const json::Array& items = envelope->data->as_array();
        out.reserve(items.size());
        for (const json::Value& item : items)
            out.push_back(parse_board_share(item));
    }
    return out;
}

CloudResult<BoardShare> create_board_share(EventSink& events, const CreateBoardShareRequest& request) {
    if (auto ok = check_id(request.board_id, "Invalid board ID format"); !ok)
        return fail(ok.error());
    // From here on the checked form is used, not the request's own text: it is what gets sent and
    // what is hidden in the debug record.
    const auto email = checked_email(request.email);
    if (!email)
        return fail(CloudError::told(INVALID_EMAIL_MESSAGE));
    json::Object body{{"access_level", text_value(request.access_level.value_or("view"))},
                      {"action", "create"},
                      {"board_id", text_value(request.board_id)},
                      {"email", text_value(*email)}};
    auto reply = send_board_share_request(events, json::Value(std::move(body)));
    if (!reply)
        return fail(reply.error());
    if (!reply->success()) {
        log::debug(SHARING_LOG_TARGET, "Create board share failed: " + loggable_body(*reply, {*email}));
        return fail(
            CloudError::told(edge_error_message(refused_body(*reply), "Failed to create board share")));
    }
    auto envelope = read_board_share_envelope(*reply, "Failed to create board share");
    if (!envelope)
        return fail(envelope.error());
    // Has to be caught here: the dereference below needs a value, and parse_board_share has no way
    // to report that there was none.
    if (!envelope->data)
        return fail(CloudError::told("No data in response"));
    return parse_board_share(*envelope->data);
}

CloudResult<void> update_board_share(EventSink& events, std::string_view share_id,
                                     std::string_view access_level) {
    if (auto ok = check_id(share_id, "Invalid share ID format"); !ok)
        return ok;
    // The comparison is exact, so "View" or an empty text is refused before anything is sent.
    if (access_level != "view" && access_level != "edit")
        return fail(CloudError::told("Invalid access level. Must be 'view' or 'edit'"));
    json::Object body{
        {"access_level", text_value(access_level)}, {"action", "update"}, {"share_id", text_value(share_id)}};
    auto reply = send_board_share_request(events, json::Value(std::move(body)));
    if (!reply)
        return fail(reply.error());
    if (reply->success())
        return done_unless_refused(*reply, "Failed to update board share");
    // No secrets are listed for removal, as this request carried only an action, a share id and an
    // access level.
    log::debug(SHARING_LOG_TARGET, "Update board share failed: " + loggable_body(*reply, {}));
    return fail(CloudError::told(edge_error_message(refused_body(*reply), "Failed to update board share")));
}

// Takes the same path as update_board_share: a refused status is reported with the body's error
// text, and a 2xx reply is still checked for a refusal in its envelope.
CloudResult<void> delete_board_share(EventSink& events, std::string_view share_id) {
    if (auto ok = check_id(share_id, "Invalid share ID format"); !ok)
        return ok;
    json::Object body{{"action", "delete"}, {"share_id", text_value(share_id)}};
    auto reply = send_board_share_request(events, json::Value(std::move(body)));
    if (!reply)
        return fail(reply.error());
    if (reply->success())
        return done_unless_refused(*reply, "Failed to delete board share");
    log::debug(SHARING_LOG_TARGET, "Delete board share failed: " + loggable_body(*reply, {}));
    return fail(CloudError::told(edge_error_message(refused_body(*reply), "Failed to delete board share")));
}

// All five keys are sent whatever the request holds. A missing access level becomes "view" and a
// missing lifetime DEFAULT_SHARE_LINK_SECONDS, while a missing use limit or password is written as
// null. Only absence triggers a default: a lifetime given as 0 is sent as 0.
json::Value share_link_request_body(const CreateShareLinkRequest& request) {
    json::Object body{
        {"access_level", text_value(request.access_level.value_or("view"))},
        {"board_id", text_value(request.board_id)},
        {"expires_in_seconds", json::Value(request.expires_in_seconds.value_or(DEFAULT_SHARE_LINK_SECONDS))},
        {"max_uses", request.max_uses ? json::Value(*request.max_uses) : json::Value()},
        {"password", request.password ? text_value(*request.password) : json::Value()}};
    return json::Value(std::move(body));
}

CloudResult<CreateShareLinkResponse> create_share_link(EventSink& events,
                                                       const CreateShareLinkRequest& request) {
    if (auto ok = check_id(request.board_id, "Invalid board ID format"); !ok)
        return fail(ok.error());
    auto reply = send_edge(events, "create-share-link", share_link_request_body(request));
    if (!reply)
        return fail(reply.error());
    if (!reply->success()) {
        // The password was part of the request, so it is named here to be stripped should the
        // reply echo it.
        log::debug(SHARING_LOG_TARGET, "Create share link failed: " + status_with_reason(reply->status) +
                                           " - " + loggable_body(*reply, {request.password.value_or("")}));
        return fail(
            CloudError::told(edge_error_message(refused_body(*reply), "Failed to create share link")));
    }
    if (!reply->body_read)
        return fail(parse_failure(*reply, false));
    // This function answers with the link itself, not with a success envelope, so the body is
    // decoded directly. The record's required members must be there: a reply without `token` is a
    // parse failure, not a link with an empty token.
    auto link = json::from_text<CreateShareLinkResponse>(reply->body);
    if (!link)
        return fail(parse_failure(*reply, true));
    return std::move(*link);
}

CloudResult<std::vector<ShareLinkDetails>> list_share_links(EventSink& events, std::string_view board_id) {
    if (auto ok = check_id(board_id, "Invalid board ID format"); !ok)
        return fail(ok.error());
    auto auth = authorized_config(events);
    if (!auth)
        return fail(CloudError::told(auth.error()));
    return fetch_share_links(*auth, board_id);
}

// Expects an id that has passed check_id, as list_share_links ensures, because it goes into the
// address as it is. The listing is tried with the derived has_password column first and repeated
// with the hash column only when the refusal says that column is missing; other failures are
// returned as they are.
CloudResult<std::vector<ShareLinkDetails>> fetch_share_links(const AuthorizedConfig& auth,
                                                             std::string_view board_id) {
    // Read page by page (the service answers at most ROWS_PER_RESPONSE rows at once), ordered on
    // a unique key as well so that the pages never shift among links made in the same instant.
    const auto listing = [&](std::string_view columns, bool with_hash, std::vector<ShareLinkDetails>& out,
                             std::optional<EdgeReply>& refused) {
        HttpRequest request;
        request.url = auth.config.base_url + "/rest/v1" + "/share_links?board_id=eq." +
                      std::string(board_id) + "&select=" + std::string(columns) +
                      "&order=created_at.desc,id.desc";
        set_apikey_header(request, auth.config.anon_key);
        request.bearer(auth.token);
        return read_row_pages(auth.config, request, [&](EdgeReply& reply) -> CloudResult<std::size_t> {
            // The reply is kept outside the lambda because the error returned here has only a
            // fixed text, while the decision to retry needs the refusal's status and body.
            if (!reply.success()) {
                refused = std::move(reply);
                return fail(CloudError::told("Failed to list share links"));
            }
            if (!reply.body_read)
                return fail(parse_failure(reply, false));
            // Both readers give the same record type, so the collecting code below does not depend
            // on which columns were asked for.
            auto links = with_hash ? read_share_link_rows_with_hash(reply.body)
                                   : json::from_text<std::vector<ShareLinkDetails>>(reply.body);
            if (!links)
                return fail(parse_failure(reply, true));
            // This count moves the start of the next range: too low and rows would be fetched
            // twice, too high and some would be skipped.
            const std::size_t n = links->size();
            for (auto& link : *links)
                out.push_back(std::move(link));
            return n;
        });
    };
    std::vector<ShareLinkDetails> links;
    std::optional<EdgeReply> refused;
    auto read = listing(SHARE_LINK_COLUMNS, false, links, refused);
    // A backend without the derived column: the hash is read and dropped at once.
    if (!read && links.empty() && refused && refused->body_read &&
        is_missing_column_error(classify_http_error(refused->status, refused->body), "has_password")) {
        // `links` is known to be empty here, which matters because the second listing starts again
        // at row 0 and appends to the same vector. Had a first page of 1000 rows already been
        // collected, those links would appear twice.
        refused.reset();
        read = listing(SHARE_LINK_COLUMNS_WITH_HASH, true, links, refused);
    }
    if (!read)
        return fail(read.error());
    return links;
}

CloudResult<void> delete_share_link(EventSink& events, std::string_view link_id) {
    if (auto ok = check_id(link_id, "Invalid link ID format"); !ok)
        return ok;
    auto auth = authorized_config(events);
    if (!auth)
        return fail(CloudError::told(auth.error()));
    // The deleted rows come back (their ids only), so a link the filter or the row security
    // missed is never reported as removed while it still opens the board.
    HttpRequest request;
    request.method = "DELETE";
    request.url =
        auth->config.base_url + "/rest/v1" + "/share_links?id=eq." + std::string(link_id) + "&select=id";
    set_apikey_header(request, auth->config.anon_key);
    request.bearer(auth->token);
    // Asks for the deleted rows in the reply; the check for an empty array below depends on it.
    request.header("Prefer", "return=representation");
    auto reply = send_request(auth->config, std::move(request));
    if (!reply)
        return fail(reply.error());
    if (!reply->success())
        return fail(CloudError::told("Failed to delete share link"));
    // An empty array means that no row was deleted: [] fails as not found, while [{"id":"a1"}]
    // counts as removed.
    if (reply->body_read)
        if (auto rows = json::parse(reply->body); rows && rows->is_array() && rows->as_array().empty())
            return fail(CloudError::told(SHARE_LINK_NOT_FOUND_MESSAGE));
    return {};
}

CloudResult<std::vector<SharedWithMeBoard>> get_shared_with_me_boards(EventSink& events) {
    auto auth = authorized_config(events);
    if (!auth)
        return fail(CloudError::told(auth.error()));
    // Owners may read the shares of their own boards too; only those made to this user count.
    const auto user = storage::current_user_id();
    // The id is about to become part of a REST filter, so its form is checked as well as its
    // presence; either fault is reported as not being signed in.
    if (!user || !security::validate_user_id(*user))
        return fail(CloudError::told(NOT_AUTHENTICATED_MESSAGE));
    return fetch_shared_with_me(*auth, *user);
}

// Expects a user id that has already been validated, as it is placed in the filter unchanged.
CloudResult<std::vector<SharedWithMeBoard>> fetch_shared_with_me(const AuthorizedConfig& auth,
                                                                 std::string_view user_id) {
    HttpRequest request;
    // The nested select brings each share's board and the owner's profile along in the same row,
    // so names and addresses need no further requests.
    request.url =
        auth.config.base_url + "/rest/v1" +
        "/board_shares?select=id,board_id,access_level,created_at,boards(name,user_id,user_profiles("
        "display_name,email))&shared_with_id=eq." +
        std::string(user_id) + "&order=created_at.desc,id.desc";
    set_apikey_header(request, auth.config.anon_key);
    request.bearer(auth.token);
    // Read page by page (the service answers at most ROWS_PER_RESPONSE rows at once); the unique
    // key in the order keeps the pages from shifting among shares made in the same instant.
    std::vector<SharedWithMeRow> rows;
    auto read = read_row_pages(auth.config, request, [&](EdgeReply& reply) -> CloudResult<std::size_t> {
        if (!reply.success())
            return fail(CloudError::told("Failed to fetch shared boards"));
        if (!reply.body_read)
            return fail(parse_failure(reply, false));
        auto page = json::from_text<std::vector<SharedWithMeRow>>(reply.body);
        if (!page)
            return fail(parse_failure(reply, true));
        const std::size_t n = page->size();
        for (auto& row : *page)
            rows.push_back(std::move(row));
        return n;
    });
    if (!read)
        return fail(read.error());
    // Rows without a board are dropped only now, after paging, because the range must advance by
    // the rows received: a page of 1000 with 3 such rows still counts as 1000, not 997.
    return shared_with_me_items(std::move(rows));
}

CloudResult<std::vector<BoardCollaborator>> list_board_collaborators(EventSink& events,
                                                                     std::string_view board_id) {
    if (auto ok = check_id(board_id, "Invalid board ID format"); !ok)
        return fail(ok.error());
    auto auth = authorized_config(events);
    if (!auth)
        return fail(CloudError::told(auth.error()));
    std::string body;
    // The writer fills `body` directly, so the object must be closed before the text is moved into
    // the request.
    json::Writer w(body);
    w.begin_object();
    w.key("p_board_id");
    w.string(board_id);
    w.end_object();
    HttpRequest request;
    request.method = "POST";
    request.url = auth->config.base_url + "/rest/v1/rpc/board_collaborators";
    request.json_body(std::move(body));
    set_apikey_header(request, auth->config.anon_key);
    request.bearer(auth->token);
    std::vector<BoardCollaborator> out;
    // The procedure is called anew for each page: read_row_pages copies the request, body
    // included, and changes only its headers.
    auto read = read_row_pages(auth->config, request, [&](EdgeReply& reply) -> CloudResult<std::size_t> {
        if (!reply.success())
            return fail(CloudError::told("Failed to list board collaborators"));
        if (!reply.body_read)
            return fail(parse_failure(reply, false));
        auto page = json::from_text<std::vector<BoardCollaboratorRow>>(reply.body);
        if (!page)
            return fail(parse_failure(reply, true));
        for (auto& row : *page)
            out.push_back({.user_id = std::move(row.user_id), .display_name = std::move(row.display_name)});
        // Moving the texts out leaves the emptied rows in the vector, so its size is still the
        // number received.
        return page->size();
    });
    if (!read)
        return fail(read.error());
    return out;
}

// Adds the id check and the config with its token to fetch_shared_board, which takes both as
// given.
CloudResult<SharedBoardContent> load_shared_board(EventSink& events, std::string_view board_id) {
    if (auto ok = check_id(board_id, "Invalid board ID format"); !ok)
        return fail(ok.error());
    auto auth = authorized_config(events);
    if (!auth)
        return fail(CloudError::told(auth.error()));
    return fetch_shared_board(*auth, board_id);
}

CloudResult<SharedBoardContent> fetch_shared_board(const AuthorizedConfig& auth, std::string_view board_id) {
    auto data = fetch_board_data(auth.config, auth.token, board_id);
    if (!data)
        return fail(std::move(data).error());
    // The result has two layers: the check above catches a fetch that failed, this one a fetch
    // that worked but found no board.
    if (!*data)
        return fail(CloudError::told(SHARED_BOARD_GONE_MESSAGE));
    return SharedBoardContent{std::move((*data)->board), std::move((*data)->elements)};
}

// The config is loaded only to see that there is one, and its contents are not used. Without it
// the command fails instead of giving an address for links that could not be made.
CloudResult<std::string> get_share_base_url() {
    if (auto config = load_cloud_config(); !config)
        return fail(CloudError::told(config.error()));
    return frontend_base_url();
}

} // namespace tobrel::cloud
