#pragma once
// The web front end's base address: share links are built on it and the account e-mails
// (sign-up confirmation, password reset) lead back to it.
#include <string>
#include <string_view>

namespace tobrel::cloud {

inline constexpr const char* FRONTEND_URL_VAR = "TOBREL_FRONTEND_URL";

// The deployment's web address (a build setting), without a trailing "/".
std::string_view built_in_frontend_url();

// Whether `url` may be the base address: an absolute https address (http only for a loopback
// host) with a host, and no user info, query, fragment, white space or control character. The
// address goes into password-reset e-mails, so an environment (or a planted .env file) must not
// be able to point them anywhere else, nor at a relative or script address.
bool is_acceptable_frontend_url(std::string_view url);

// TOBREL_FRONTEND_URL when it is acceptable, else the built-in address; trailing "/" removed.
// Read on every call; never fails.
std::string frontend_base_url();

} // namespace tobrel::cloud
