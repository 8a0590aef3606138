#include "cloud/edge_functions/edge_functions.h"

#include "cloud/client/config.h"
#include "cloud/client/edge_function.h"
#include "cloud/client/errors.h"
#include "cloud/client/http.h"
#include "cloud/token_refresh/token_refresh.h"
#include "core/log.h"
#include "json/text_reader.h"

#include <glib.h>

namespace tobrel::cloud {
namespace {

template <std::size_t N> std::string joined(const char* const (&names)[N]) {
    std::string out;
    for (const char* n : names)
        out += (out.empty() ? "" : ", ") + std::string(n);
    return out;
}

} // namespace

Result<std::string> validate_method(std::string_view method) {
    gchar* up = g_utf8_validate(method.data(), static_cast<gssize>(method.size()), nullptr)
                    ? g_utf8_strup(method.data(), static_cast<gssize>(method.size()))
                    : nullptr;
    const std::string upper = up ? std::string(up) : std::string(method);
    g_free(up);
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
    if (!allowed)
        return fail("Function '" + std::string(function_name) +
                    "' is not allowed. Allowed functions: " + joined(ALLOWED_EDGE_FUNCTIONS));
    auto verb = validate_method(method);
    if (!verb)
        return fail(verb.error());
    if (body && body->size() > MAX_EDGE_BODY_BYTES)
        return fail("Request body too large (" + std::to_string(body->size()) +
                    " bytes). Maximum: " + std::to_string(MAX_EDGE_BODY_BYTES) + " bytes");
    auto auth = authorized_config(events);
    if (!auth)
        return fail(auth.error());

    const std::string name(function_name);
    auto call = call_edge_function(
        auth->config, auth->token,
        {.function = name, .json_body = *verb == "POST" ? body : std::nullopt, .method = *verb});
    const Transfer& reply = *call;
    if (reply.failed_before_headers())
        return fail("Network error: " + reply.failure());
    if (reply.state() != Transfer::State::Done)
        return fail("Failed to read response: " + reply.failure());
    if (reply.success())
        return std::string(reply.body());

    const std::uint16_t status = reply.status();
    // Debug only, and cut: a refusal body of an account function may carry personal data.
    log::debug(EDGE_FUNCTIONS_LOG_TARGET, "Edge function '" + name + "' failed with status " +
                                              status_with_reason(status) + ": " +
                                              log_excerpt(reply.error_text()));
    if (auto v = json::parse(reply.body()); v && v->is_object()) {
        if (const json::Value* code = v->find("code"); code && code->is_string()) {
            if (code->as_string() == "REAUTH_REQUIRED")
                return fail(std::string("REAUTH_REQUIRED: Please sign in again to confirm."));
            if (code->as_string() == "INVALID_PASSWORD")
                return fail(std::string("Incorrect password."));
        }
    }
    switch (status) {
    case 401:
        return fail(std::string("Authentication expired. Please sign in again."));
    case 409:
        return fail(std::string("A deletion request already exists."));
    case 429:
        return fail(std::string("Rate limit exceeded. Please try again later."));
    default:
        return fail("Edge function '" + name + "' failed (" + std::to_string(status) + ")");
    }
}

} // namespace tobrel::cloud
