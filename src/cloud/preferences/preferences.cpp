/*
 * Reads and replaces the preferences stored in the signed-in account's own profile row, over the
 * cloud's REST interface. Both calls check their arguments first, then obtain the configuration
 * and token, make one transfer, rule out a failed transfer and only then parse the reply as an
 * array of rows. A failure at any step ends the call with a text for the caller.
 */
#include "cloud/preferences/preferences.h"

#include "cloud/client/config.h"
#include "cloud/client/errors.h"
#include "cloud/client/http.h"
#include "cloud/client/outcome.h"
#include "cloud/token_refresh/token_refresh.h"
#include "storage/data_area.h"
#include "json/text_reader.h"
#include "json/writer.h"

namespace tobrel::cloud {
namespace {

// The id must name the account that is signed in: the page cannot choose whose row is asked for.
Result<void> check_user(std::string_view user_id) {
    // The format is checked first, so a malformed id gets its own message; nobody being signed in
    // and another account being signed in share the one below.
    if (auto r = validate_profile_user_id(user_id); !r)
        return r;
    const auto current = storage::current_user_id();
    if (!current || *current != user_id)
        return fail(std::string(NOT_SIGNED_IN_ACCOUNT_MESSAGE));
    return {};
}

// "Network error while {doing} preferences", "Failed to {do} preferences ({status})", and
// `unread` for a reply that cannot be read (as for one that cannot be parsed).
FailureTexts outcome_texts(std::string_view doing, std::string_view verb, std::string_view unread) {
    // Built as an owned string and captured by copy, because the refusal callback outlives this
    // function and its string views. With the verb "save" the text starts "Failed to save
    // preferences (".
    const std::string refused = "Failed to " + std::string(verb) + " preferences (";
    return FailureTexts{
        .unanswered = telling("Network error while " + std::string(doing) + " preferences"),
        .unread_error = telling(std::string(unread)),
        .refusal =
            [refused](const Transfer& t, const std::string&) {
                return CloudError::told(refused + status_with_reason(t.status()) + ")");
            },
    };
}

} // namespace

// The id is placed in a query string unescaped, so only characters that need no escaping pass; an
// '&' would begin another parameter. Empty ids fail, and the length limit is inclusive.
Result<void> validate_profile_user_id(std::string_view user_id) {
    bool ok = !user_id.empty() && user_id.size() <= MAX_PROFILE_USER_ID_BYTES;
    for (const char c : user_id)
        ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_');
    if (!ok)
        return fail(std::string("Invalid user ID format"));
    return {};
}

// Arrays and null are refused too. The size is that of the text to_text gives, the form that is
// sent, without the 16 bytes of the wrapping object; a value that cannot be written gets the same
// answer as one too large.
Result<void> check_preferences(const json::Value& preferences) {
    if (!preferences.is_object())
        return fail(std::string("Preferences must be a JSON object"));
    auto text = json::to_text(preferences);
    if (!text || text->size() > MAX_PREFERENCES_BYTES)
        return fail(std::string("Preferences are too large"));
    return {};
}

// No matching row, a first row that is not an object and a row without the key all give a null
// value, not an error, so the caller must accept null.
Result<json::Value> get_account_preferences(EventSink& events, std::string_view user_id) {
    if (auto r = check_user(user_id); !r)
        return fail(r.error());
    auto p = authorized_config(events);
    if (!p)
        return fail(p.error());
    HttpRequest request;
    request.url = p->config.base_url + "/rest/v1" + "/user_profiles?id=eq." + std::string(user_id) +
                  "&select=preferences";
    set_apikey_header(request, p->config.anon_key);
    request.bearer(p->token);
    Transfer reply(p->config, std::move(request));
    perform(reply);
    if (auto failure = transfer_failure(
            reply, outcome_texts("reading", "read", "Could not read the preferences response")))
        return fail(failure->to_string());
    auto rows = json::parse(reply.body());
    if (!rows || !rows->is_array())
        return fail(std::string("Could not read the preferences response"));
    const auto& array = rows->as_array();
    if (array.empty() || !array.front().is_object())
        return json::Value();
    const json::Value* value = array.front().find("preferences");
    // The pointer leads into the parsed rows, which end with this function, so the value is copied
    // out.
    return value ? *value : json::Value();
}

// Sends the object as the whole new value; nothing is merged with what is stored, so the caller
// must pass every preference it wants kept.
Result<void> set_account_preferences(EventSink& events, std::string_view user_id,
                                     const json::Value& preferences) {
    if (auto r = check_user(user_id); !r)
        return r;
    if (auto r = check_preferences(preferences); !r)
        return r;
    auto p = authorized_config(events);
    if (!p)
        return fail(p.error());
    // The dereference relies on check_preferences having already written this same value
    // successfully.
    std::string body = "{\"preferences\":" + *json::to_text(preferences) + "}";
    HttpRequest request;
    request.method = "PATCH";
    request.url =
        p->config.base_url + "/rest/v1" + "/user_profiles?id=eq." + std::string(user_id) + "&select=id";
    set_apikey_header(request, p->config.anon_key);
    request.bearer(p->token);
    // Asks for the changed rows in the reply, cut down to their ids by the select; the check for
    // an empty array below depends on it.
    request.header("Prefer", "return=representation");
    request.json_body(std::move(body));
    Transfer reply(p->config, std::move(request));
    perform(reply);
    if (auto failure =
            transfer_failure(reply, outcome_texts("saving", "save", "Could not read the save response")))
        return fail(failure->to_string());
    auto rows = json::parse(reply.body());
    if (!rows || !rows->is_array())
        return fail(std::string("Could not read the save response"));
    // An update whose filter matches no row still succeeds as a request, so the empty array is
    // what shows that nothing was saved.
    if (rows->as_array().empty())
        return fail(std::string("No profile was updated"));
    return {};
}

} // namespace tobrel::cloud
