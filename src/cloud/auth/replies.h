#pragma once
// The shared handling of the authentication service's replies: the token reply read as one
// record, and the two failures every authentication request has without a server verdict.
#include "cloud/auth/desktop_store.h"
#include "cloud/auth/records.h"
#include "cloud/client/http.h"
#include "cloud/client/outcome.h"

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tobrel::cloud {

inline constexpr const char* AUTH_UNREACHABLE_MESSAGE =
    "Could not reach the authentication server. Check your connection and try again.";
inline constexpr const char* AUTH_UNREADABLE_MESSAGE =
    "Could not read the response from the authentication server. Please try again.";

// How an authentication request's outcome is sorted (`operation` names it in the log): no
// response is AUTH_UNREACHABLE_MESSAGE and a body that could not be read AUTH_UNREADABLE_MESSAGE,
// both told as they are; a refusal is the sentence `refusal` tells.
FailureTexts auth_failure_texts(std::string_view operation,
                                std::function<CloudError(const Transfer&)> refusal);
// The session of a token reply: expiring now plus `expires_in` seconds, with the reply user's
// e-mail or else `fallback_email`. Fails as a decode error when that expiry cannot be written.
Result<StoredCredentials> session_from_reply(SupabaseAuthResponse reply, std::string_view fallback_email);
// application/x-www-form-urlencoded encoding of one key or value, byte by byte.
std::string form_encode(std::string_view text);
// A compact JSON object of the given text members, in order (a request body).
std::string text_object(std::initializer_list<std::pair<const char*, std::string_view>> members);
// A POST of a JSON body to the authentication service with the publishable key (and no
// Authorization), sent once and read to its end; a successful reply up to `reply_max` bytes.
std::unique_ptr<Transfer> post_to_auth(const CloudConfig& config, std::string url, std::string body,
                                       std::size_t reply_max);
// A refusal body's error code: `error_code` when present, else `error`; only a text counts.
std::optional<std::string> auth_error_code(std::string_view body);
// Logs "Failed to parse {} response: {}" and answers AUTH_UNREADABLE_MESSAGE.
std::string auth_parse_error(std::string_view operation, std::string_view error);
// Logs "The {} request did not reach the server: {}" and answers AUTH_UNREACHABLE_MESSAGE.
std::string auth_transport_error(std::string_view operation, std::string_view error);

} // namespace tobrel::cloud
