#pragma once
// The shared handling of the authentication service's replies: the token reply read as one
// record, and the two failures every authentication request has without a server verdict.
#include "cloud/auth/records.h"
#include "cloud/client/http.h"

#include <string>
#include <string_view>

namespace tobrel::cloud {

inline constexpr const char* AUTH_UNREACHABLE_MESSAGE =
    "Could not reach the authentication server. Check your connection and try again.";
inline constexpr const char* AUTH_UNREADABLE_MESSAGE =
    "Could not read the response from the authentication server. Please try again.";

// A finished 2xx reply's body as one SupabaseAuthResponse, or why it cannot be read (also when
// the body could not be read whole).
Result<SupabaseAuthResponse> parse_auth_response(const Transfer& reply);
// Logs "Failed to parse {} response: {}" and answers AUTH_UNREADABLE_MESSAGE.
std::string auth_parse_error(std::string_view operation, std::string_view error);
// Logs "The {} request did not reach the server: {}" and answers AUTH_UNREACHABLE_MESSAGE.
std::string auth_transport_error(std::string_view operation, std::string_view error);

} // namespace tobrel::cloud
