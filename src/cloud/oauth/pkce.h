#pragma once
// The values of one browser sign-in (PKCE verifier and challenge, state) and the authorize
// address the browser opens. The values live only in memory: never logged, never stored.
#include "core/result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tobrel::cloud {

inline constexpr std::size_t PKCE_VERIFIER_BYTES = 32; // 43 characters
inline constexpr std::size_t OAUTH_STATE_BYTES = 16;   // 22 characters
inline constexpr std::size_t MAX_OAUTH_ERROR_CODE_LENGTH = 64;

// n bytes from the system's secure random source in base64url without padding, or "Failed to
// generate secure random bytes".
Result<std::string> secure_random_b64url(std::size_t n);
// base64url (no padding) of SHA-256 over the verifier's text: the "s256" challenge.
std::string pkce_challenge(std::string_view verifier);
// "{base without trailing /}/auth/v1/authorize?provider=…&redirect_to=…&code_challenge=…&
// code_challenge_method=s256", each key and value form-encoded; "Invalid Supabase URL: {}" when
// the address does not parse.
Result<std::string> authorize_url(std::string_view base_url, std::string_view provider,
                                  std::string_view redirect_url, std::string_view challenge);
// A callback's `error` or `error_code` as shown to the page: 1 to 64 characters of A-Z, a-z,
// 0-9 and "_", else "unknown" (so the failure text can be split at ":").
std::string sanitize_oauth_error_code(std::string_view code);

} // namespace tobrel::cloud
