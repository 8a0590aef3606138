/*
 * Checks the arguments of the team commands, sends them to the cloud and turns the answers into
 * one reply shape. The commands build a JSON body from an action name and a team id, add at most
 * one more member, and go through call_team_edge_function to either "manage-team" or
 * "manage-team-boards". A malformed argument fails before anything is sent. get_user_team_id takes
 * another path: it queries the membership table over REST and reads rows instead of an envelope.
 */
#include "cloud/team/team.h"

#include "cloud/client/config.h"
#include "cloud/client/http.h"
#include "cloud/sharing/records.h"
#include "cloud/sharing/replies.h"
#include "cloud/sharing/sharing.h"
#include "cloud/token_refresh/token_refresh.h"
#include "core/email.h"
#include "core/log.h"
#include "core/utf8.h"
#include "security/validate.h"
#include "storage/data_area.h"
#include "json/writer.h"

#include <vector>

namespace tobrel::cloud {
namespace {

// The length is tested first, so the pattern does not run over an overlong text.
bool team_id_form(std::string_view id) {
    return id.size() <= security::MAX_ID_BYTES && security::id_pattern_matches(id);
}

json::Value text(std::string_view s) {
    return json::Value(std::string(s));
}

// A refused call's body for a debug record, without the addresses this request carried.
std::string loggable(std::string body, const json::Value& sent) {
    // Only a body with a text member named "email" has something to blank out; other bodies go
    // straight to the excerpt.
    if (sent.is_object()) {
        if (const json::Value* email = sent.find("email"); email && email->is_string()) {
            const std::string& secret = email->as_string();
            // An empty search text would match at every position and the loop would not end, so it
            // starts at npos in that case.
            for (std::size_t at = secret.empty() ? std::string::npos : body.find(secret);
                 at != std::string::npos; at = body.find(secret, at))
                body.replace(at, secret.size(), "<redacted>");
        }
    }
    // The excerpt is taken last, so the search above sees the whole body and not one where an
    // address might be cut in half.
    return log_excerpt(body);
}

// The part shared by the requests here, such as {"action":"get_team","team_id":"t1"}; with_member
// adds a third member where an action needs one.
json::Value action_body(std::string_view action, std::string_view team_id) {
    return json::Value(json::Object{{"action", text(action)}, {"team_id", text(team_id)}});
}

// Works on a copy of the object and wraps it again, so the result is a new value. `body` must hold
// an object, as action_body's result does.
json::Value with_member(json::Value body, std::string_view key, std::string_view value) {
    json::Object object = body.as_object();
    object.set(std::string(key), text(value));
    return json::Value(std::move(object));
}

// Common path of the commands on one board, which differ only in the action name. Both ids are
// checked together, so the error does not tell which one was malformed.
CloudResult<json::Value> board_action(EventSink& events, std::string_view action, std::string_view team_id,
                                      std::string_view board_id) {
    if (auto ok = validate_id_pair(team_id, board_id); !ok)
        return fail(CloudError::told(ok.error()));
    return call_team_edge_function(events, "manage-team-boards",
                                   with_member(action_body(action, team_id), "board_id", board_id));
}

// Counterpart of board_action for one member: the second id travels as "user_id" and the request
// goes to "manage-team".
CloudResult<json::Value> member_action(EventSink& events, std::string_view action, std::string_view team_id,
                                       std::string_view user_id) {
    if (auto ok = validate_id_pair(team_id, user_id); !ok)
        return fail(CloudError::told(ok.error()));
    return call_team_edge_function(events, "manage-team",
                                   with_member(action_body(action, team_id), "user_id", user_id));
}

} // namespace

Result<void> validate_id_pair(std::string_view first, std::string_view second) {
    // Both lengths are tested before either pattern is run, and one bad id is enough to refuse the
    // pair.
    if (first.size() > security::MAX_ID_BYTES || second.size() > security::MAX_ID_BYTES ||
        !security::id_pattern_matches(first) || !security::id_pattern_matches(second))
        return fail(std::string(INVALID_ID_PAIR_MESSAGE));
    return {};
}

Result<void> validate_team_id(std::string_view team_id) {
    if (!team_id_form(team_id))
        return fail(std::string(INVALID_TEAM_ID_MESSAGE));
    return {};
}

Result<std::string> checked_team_name(std::string_view typed) {
    // Trimming comes before counting, so a name of blanks counts as 0 characters and is refused,
    // and outer blanks do not use up the limit.
    const std::string_view name = utf8::trim_space(typed);
    std::size_t chars = 0;
    // Counts code points, not bytes: "Né" takes 3 bytes, i goes 0, 1, 3 and chars ends at 2. When
    // decode_at returns 0 the loop still steps one byte and counts it as a character, so it always
    // ends.
    for (std::size_t i = 0; i < name.size(); ++chars) {
        char32_t cp = 0;
        const std::size_t n = utf8::decode_at(name, i, cp);
        i += n == 0 ? 1 : n;
    }
    if (chars < 1 || chars > MAX_TEAM_NAME_CHARS)
        return fail(std::string(TEAM_NAME_MESSAGE));
    return std::string(name);
}

// Tests the reply in stages: sending, status, reading the body, parsing, and last the envelope's
// own success flag. Each stage relies on the ones before it, so their order matters.
CloudResult<json::Value> call_team_edge_function(EventSink& events, std::string_view function,
                                                 const json::Value& body) {
    auto reply = send_edge(events, function, body);
    if (!reply)
        return fail(reply.error());
    const std::string fallback = "Failed to call " + std::string(function);
    if (!reply->success()) {
        // With an error status, an unreadable body counts as empty, so the caller still learns of
        // the refusal rather than of a read failure.
        std::string refused = reply->body_read ? reply->body : std::string();
        log::debug(TEAM_LOG_TARGET, std::string(function) + " failed: " + loggable(refused, body));
        return fail(CloudError::told(edge_error_message(refused, fallback)));
    }
    // After a 2xx status the body is needed to know the outcome, so failing to read it is an
    // error. The flag given to parse_failure separates this case (false) from a body that was read
    // but did not parse (true).
    if (!reply->body_read)
        return fail(parse_failure(*reply, false));
    auto envelope = json::from_text<EdgeResponse>(reply->body);
    if (!envelope)
        return fail(parse_failure(*reply, true));
    // A 2xx envelope that reports a refusal did nothing; answering it as done would hide that.
    if (!envelope->success)
        return fail(CloudError::told(envelope->message && !envelope->message->empty() ? *envelope->message
                                                                                      : fallback));
    // The answer is built anew, so the envelope's message is dropped; success can be a constant
    // because a false one has already returned.
    return json::Value(json::Object{{"data", std::move(envelope->data)}, {"success", json::Value(true)}});
}

CloudResult<json::Value> list_team_boards(EventSink& events, std::string_view team_id) {
    if (auto ok = validate_team_id(team_id); !ok)
        return fail(CloudError::told(ok.error()));
    return call_team_edge_function(events, "manage-team-boards", action_body("list_team_boards", team_id));
}

CloudResult<json::Value> create_team_board(EventSink& events, std::string_view team_id,
                                           std::string_view board_id) {
    return board_action(events, "create_team_board", team_id, board_id);
}
// The action names are the server's and differ from the function names: this one sends
// "soft_delete_board", without "team". Renaming a function must leave the text alone.
CloudResult<json::Value> soft_delete_team_board(EventSink& events, std::string_view team_id,
                                                std::string_view board_id) {
    return board_action(events, "soft_delete_board", team_id, board_id);
}
CloudResult<json::Value> restore_team_board(EventSink& events, std::string_view team_id,
                                            std::string_view board_id) {
    return board_action(events, "restore_board", team_id, board_id);
}
CloudResult<json::Value> hard_delete_team_board(EventSink& events, std::string_view team_id,
                                                std::string_view board_id) {
    return board_action(events, "hard_delete_board", team_id, board_id);
}

CloudResult<json::Value> get_team(EventSink& events, std::string_view team_id) {
    if (auto ok = validate_team_id(team_id); !ok)
        return fail(CloudError::told(ok.error()));
    return call_team_edge_function(events, "manage-team", action_body("get_team", team_id));
}

// Tests the id before the name, so when both are bad the id's message is returned. The trimmed
// name from checked_team_name is sent, not the typed one.
CloudResult<json::Value> update_team_name(EventSink& events, std::string_view team_id,
                                          std::string_view name) {
    if (auto ok = validate_team_id(team_id); !ok)
        return fail(CloudError::told(ok.error()));
    auto checked = checked_team_name(name);
    if (!checked)
        return fail(CloudError::told(checked.error()));
    return call_team_edge_function(events, "manage-team",
                                   with_member(action_body("update_team", team_id), "name", *checked));
}

CloudResult<json::Value> invite_team_member(EventSink& events, std::string_view team_id,
                                            std::string_view email) {
    if (auto ok = validate_team_id(team_id); !ok)
        return fail(CloudError::told(ok.error()));
    const auto address = checked_email(email);
    if (!address)
        return fail(CloudError::told(INVALID_EMAIL_MESSAGE));
    // Sends the address as checked_email returned it. The key must stay "email", because loggable
    // looks for that member when it blanks the address in a refused reply.
    return call_team_edge_function(events, "manage-team",
                                   with_member(action_body("invite_member", team_id), "email", *address));
}

CloudResult<json::Value> remove_team_member(EventSink& events, std::string_view team_id,
                                            std::string_view user_id) {
    return member_action(events, "remove_member", team_id, user_id);
}
// Promotion and demotion carry no role value; the action name alone tells the server which change
// is wanted.
CloudResult<json::Value> promote_team_member(EventSink& events, std::string_view team_id,
                                             std::string_view user_id) {
    return member_action(events, "promote_to_admin", team_id, user_id);
}
CloudResult<json::Value> demote_team_member(EventSink& events, std::string_view team_id,
                                            std::string_view user_id) {
    return member_action(events, "demote_from_admin", team_id, user_id);
}

CloudResult<std::optional<std::string>> get_user_team_id(EventSink& events) {
    auto auth = authorized_config(events);
    if (!auth)
        return fail(CloudError::told(auth.error()));
    // The user's own active membership, the earliest first: a pending invitation or a second team
    // must not decide which team the screens open.
    const auto user = storage::current_user_id();
    // The id is put into the query below without escaping, so it must pass validate_user_id first;
    // a missing or malformed id is reported as not signed in.
    if (!user || !security::validate_user_id(*user))
        return fail(CloudError::told(NOT_AUTHENTICATED_MESSAGE));
    HttpRequest request;
    // Filters on the user and on active status, sorts by joining time ascending and takes one row:
    // with teams joined in January and March, the January one comes back.
    request.url = auth->config.base_url + "/rest/v1" + "/team_members?select=team_id&user_id=eq." + *user +
                  "&status=eq.active&order=joined_at.asc&limit=1";
    set_apikey_header(request, auth->config.anon_key);
    request.bearer(auth->token);
    auto reply = send_request(auth->config, std::move(request));
    if (!reply)
        return fail(reply.error());
    if (!reply->success()) {
        // An expired token or a server fault says nothing about membership; "no team" would hide
        // the team screens.
        log::debug(TEAM_LOG_TARGET, "Failed to query team membership: " + std::to_string(reply->status));
        return fail(CloudError::told(TEAM_LOOKUP_FAILED_MESSAGE));
    }
    if (!reply->body_read)
        return fail(parse_failure(*reply, false));
    auto rows = json::from_text<std::vector<TeamMemberRow>>(reply->body);
    if (!rows)
        return fail(parse_failure(*reply, true));
    // An empty array is a successful answer meaning no active team, so it gives an empty optional
    // and not an error.
    if (rows->empty())
        return std::optional<std::string>();
    return std::optional<std::string>(std::move(rows->front().team_id));
}

} // namespace tobrel::cloud
