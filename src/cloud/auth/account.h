#pragma once
// The account commands on a password session: sign-in, sign-up, password reset, the restore of
// the stored session, its status and access token, and sign-out.
//
// Every road to a new session ends in adopt_session; every end of one in the local sign-out. The
// calls block their thread (network and secret-store waits) and run on the task pool.
#include "cloud/auth/desktop_store.h"
#include "cloud/client/config.h"
#include "core/events.h"
#include "core/result.h"
#include "json/record.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tobrel::cloud {

inline constexpr const char* INVALID_CREDENTIALS_MESSAGE = "Invalid email or password";
inline constexpr const char* SIGN_IN_RATE_LIMITED_MESSAGE =
    "Too many sign-in attempts. Please try again later.";
inline constexpr const char* ACCOUNT_EXISTS_MESSAGE = "An account with this email already exists";
inline constexpr const char* WEAK_PASSWORD_MESSAGE =
    "The server refused this password as too weak. Choose a stronger one.";
inline constexpr const char* SIGN_UP_RATE_LIMITED_MESSAGE =
    "Too many signup attempts. Please try again later.";
inline constexpr const char* SIGN_UP_FAILED_MESSAGE = "Failed to create account. Please try again.";
inline constexpr const char* RESET_FAILED_MESSAGE =
    "Could not send the password reset email. Please try again.";

// The session a sign-in road produces: the five fields of the stored record.
using SessionInfo = StoredCredentials;

// What the page sees of a session: never a token.
struct SessionReply {
    std::string userId;
    std::string expiresAt;
    std::string email;
};
constexpr auto json_record(json::Of<SessionReply>) {
    using namespace json::describe;
    return record<SessionReply>("struct SessionReply",
                                field("userId", &SessionReply::userId, required, needs_value),
                                field("expiresAt", &SessionReply::expiresAt, required, needs_value),
                                field("email", &SessionReply::email, required, needs_value));
}
SessionReply session_reply(const SessionInfo& session);

struct SignUpResult {
    std::string status; // "signedIn" or "confirmationRequired"
    std::optional<SessionReply> session;
    std::optional<std::string> email;
};
constexpr auto json_record(json::Of<SignUpResult>) {
    using namespace json::describe;
    return record<SignUpResult>("struct SignUpResult",
                                field("status", &SignUpResult::status, required, needs_value),
                                field("session", &SignUpResult::session, optional, may_leave_off),
                                field("email", &SignUpResult::email, optional, may_leave_off));
}

struct AuthStatus {
    bool isAuthenticated = false;
    std::optional<std::string> userId;
    std::optional<std::string> email;
    bool needsRefresh = false;
};
constexpr auto json_record(json::Of<AuthStatus>) {
    using namespace json::describe;
    return record<AuthStatus>("struct AuthStatus",
                              field("isAuthenticated", &AuthStatus::isAuthenticated, required, needs_value),
                              field("userId", &AuthStatus::userId, optional, may_leave_off),
                              field("email", &AuthStatus::email, optional, may_leave_off),
                              field("needsRefresh", &AuthStatus::needsRefresh, required, needs_value));
}

Result<SessionReply> sign_in(EventSink& events, std::string_view email, std::string_view password);
Result<SignUpResult> sign_up(EventSink& events, std::string_view email, std::string_view password);
Result<void> reset_password(std::string_view email);

// Makes a granted session the live one: the refresh memo emptied, the record stored (after
// clearing a record of another account, so a store failing part-way never pairs two accounts'
// items), the user made current, and `auth-token-changed` sent.
Result<void> adopt_session(EventSink& events, const SessionInfo& session);

// What a sign-out does with the signed-out account's boards, run while the account is still
// current (the caller's: the commands pass the data areas' release, user_data.h).
using ReleaseBoards = std::function<void(EventSink& events)>;

// The stored session taken up: the current user set, the tokens refreshed when due; a session
// the service rejects is signed out locally (its boards handed to `release`); a secret-store
// failure is answered, never taken for "signed out".
Result<AuthStatus> restore_session(EventSink& events, const ReleaseBoards& release);
#ifdef TOBREL_TEST_HOOKS
// Test builds: run by restore_session on its thread between reading the stored session and taking
// its user, where a sign-out may come in.
void set_restore_read_hook_for_tests(std::function<void()> hook);
#endif
Result<std::string> get_access_token(EventSink& events);
std::string not_authenticated_error();

// Ends the session at the service (this device's only) as far as it can, then locally.
Result<void> sign_out(EventSink& events, const ReleaseBoards& release);
// POST …/logout?scope=local with the access token; every response counts as done.
Result<void> server_sign_out(const CloudConfig& config, std::string_view access_token);
// The refresh memo emptied, the record cleared, the account's boards released and the current
// user cleared, then `auth-token-changed` with null. One at a time; the boards are released
// only by a caller that still finds a current user.
Result<void> local_sign_out(EventSink& events, const ReleaseBoards& release);
void clear_cached_user();
// The service granted a session this process will not keep: it is ended there (best effort)
// rather than left with a valid refresh token.
void revoke_dropped_session(const CloudConfig& config, std::string_view access_token);

} // namespace tobrel::cloud
