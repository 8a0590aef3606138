/*
 * Calls one of a fixed set of account functions on the backend and turns the outcome into a body
 * or a single sentence. invoke_edge_function checks the name, method and body size, then obtains
 * the configuration and token, and only then sends. A failed transfer is put into words by unread
 * or refusal, which are passed along as callbacks. Failures leave here as plain text, whichever
 * step produced them.
 */
#include "cloud/edge_functions/edge_functions.h"

#include "cloud/client/config.h"
#include "cloud/client/edge_function.h"
#include "cloud/client/errors.h"
#include "cloud/client/http.h"
#include "cloud/client/outcome.h"
#include "cloud/token_refresh/token_refresh.h"
#include "core/log.h"
#include "json/text_reader.h"

#include <glib.h>

namespace tobrel::cloud {
namespace {

// The array's length is deduced, so the refusal texts follow the allowed lists when those change;
// the methods come out as "GET, POST".
template <std::size_t N> std::string joined(const char* const (&names)[N]) {
    std::string out;
    for (const char* n : names)
        out += (out.empty() ? "" : ", ") + std::string(n);
    return out;
}

CloudError unread(const std::string& description) {
    return CloudError::told("Failed to read response: " + description);
}

// A refusal's sentence: the function's own code where the page knows it, else the status's.
CloudError refusal(const std::string& name, const Transfer& reply, const std::string& text) {
    // A refusal whose body was cut short is told as unread, before anything is read from it.
    if (!body_read(reply))
        return unread(reply.failure());
    const std::uint16_t status = reply.status();
    // Debug only, and cut: a refusal body of an account function may carry personal data.
    log::debug(EDGE_FUNCTIONS_LOG_TARGET, "Edge function '" + name + "' failed with status " +
                                              status_with_reason(status) + ": " + log_excerpt(text));
    // The body's code is looked at before the status because it is more exact: a 401 with
    // INVALID_PASSWORD says "Incorrect password." and not that the sign-in expired. A body that
    // isn't a JSON object, or a code that is missing, unknown or not a string, falls through to
    // the status.
    if (auto v = json::parse(reply.body()); v && v->is_object()) {
        if (const json::Value* code = v->find("code"); code && code->is_string()) {
            if (code->as_string() == "REAUTH_REQUIRED")
                return CloudError::told("Please sign in again to confirm.", "REAUTH_REQUIRED");
            if (code->as_string() == "INVALID_PASSWORD")
                return CloudError::told("Incorrect password.");
        }
    }
    switch (status) {
    case 401:
        return CloudError::told("Authentication expired. Please sign in again.");
    case 409:
        return CloudError::told("A deletion request already exists.");
    case 429:
        return CloudError::told("Rate limit exceeded. Please try again later.");
    default:
        // Names the function and the number, as in "Edge function 'export-my-data' failed (500)".
        return CloudError::told("Edge function '" + name + "' failed (" + std::to_string(status) + ")");
    }
}

} // namespace

Result<std::string> validate_method(std::string_view method) {
    // g_utf8_strup needs valid UTF-8, so other bytes skip it and are compared as they came; they
    // can't equal an allowed name and end in the refusal.
    gchar* up = g_utf8_validate(method.data(), static_cast<gssize>(method.size()), nullptr)
                    ? g_utf8_strup(method.data(), static_cast<gssize>(method.size()))
                    : nullptr;
    const std::string upper = up ? std::string(up) : std::string(method);
    // Frees GLib's buffer after the copy; g_free accepts the null left by invalid text.
    g_free(up);
    // The whole text must match: "post" is accepted and returned as "POST", while "post " with a
    // trailing blank is refused.
    for (const char* m : ALLOWED_EDGE_METHODS)
        if (upper == m)
            return upper;
    return fail("Method '" + upper + "' is not allowed. Allowed methods: " + joined(ALLOWED_EDGE_METHODS));
}

Result<std::string> invoke_edge_function(EventSink& events, std::string_view function_name,
                                         std::string_view method, const std::optional<std::string>& body) {
    bool allowed = false;
    for (const char* f : ALLOWED_EDGE_FUNCTIONS)
        allowed = allowed || function_name == f;
    // Unlike the method, the name is compared as given, so "Export-My-Data" is refused.
    if (!allowed)
        return fail("Function '" + std::string(function_name) +
                    "' is not allowed. Allowed functions: " + joined(ALLOWED_EDGE_FUNCTIONS));
    auto verb = validate_method(method);
    if (!verb)
        return fail(verb.error());
    // Exactly 1,048,576 bytes still passes. The limit applies to a GET as well, although its body
    // is not sent.
    if (body && body->size() > MAX_EDGE_BODY_BYTES)
        return fail("Request body too large (" + std::to_string(body->size()) +
                    " bytes). Maximum: " + std::to_string(MAX_EDGE_BODY_BYTES) + " bytes");
    auto auth = authorized_config(events);
    if (!auth)
        return fail(auth.error());

    const std::string name(function_name);
    // The body goes along only with POST; for GET it is dropped silently. Using the upper-cased
    // verb here is what makes a caller's "post" keep its body.
    auto call = call_edge_function(
        auth->config, auth->token,
        {.function = name, .json_body = *verb == "POST" ? body : std::nullopt, .method = *verb});
    if (auto failure = transfer_failure(
            *call, {.unread_error = unread, .refusal = [&](const Transfer& t, const std::string& text) {
                        return refusal(name, t, text);
                    }}))
        return fail(failure->to_string());
    return call->take_body();
}

} // namespace tobrel::cloud
