#pragma once
// The access token of every cloud call. get_valid_access_token hands out the stored token while
// it is well formed and not about to expire, and otherwise refreshes the session. All refreshes
// of the process pass one lock, and a memo behind it lets callers that overlap one refresh share
// its outcome (a new session, or its failure) instead of spending the refresh token again.
//
// These calls block their thread (network and secret-store waits); they run on the task pool.
// The lock's holder waits only for the network and the secret store's own worker, never for
// other task-pool work, so callers parked on the lock cannot starve it.
#include "cloud/auth/desktop_store.h"
#include "cloud/client/config.h"
#include "core/events.h"
#include "core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tobrel::cloud {

inline constexpr std::int64_t TOKEN_REFRESH_MARGIN_SECS = 300;
inline constexpr std::size_t MAX_SPENT_REFRESH_TOKENS = 4;
inline constexpr const char* SESSION_EXPIRED_MESSAGE = "Session expired. Please sign in again.";
inline constexpr const char* NOT_AUTHENTICATED_MESSAGE = "Not authenticated. Please sign in.";
inline constexpr const char* AUTH_NO_VERDICT_MESSAGE =
    "The authentication server could not complete the request. Please try again.";
inline constexpr const char* AUTH_TOKEN_CHANGED_EVENT = "auth-token-changed";
inline constexpr std::string_view AUTH_LOG_TARGET = "app_lib::cloud::auth";
inline constexpr std::string_view TOKEN_REFRESH_LOG_TARGET = "app_lib::cloud::token_refresh";
// The longest token reply read; a reply is a few kilobytes.
inline constexpr std::size_t MAX_AUTH_REPLY_BYTES = 1024 * 1024;

// The eight codes that make a refusal the server's verdict that the session is over.
inline constexpr const char* REFRESH_REJECTION_CODES[] = {"invalid_grant",
                                                          "refresh_token_not_found",
                                                          "refresh_token_already_used",
                                                          "refresh_token_revoked",
                                                          "session_not_found",
                                                          "session_expired",
                                                          "user_not_found",
                                                          "user_banned"};

struct RefreshOutcome {
    StoredCredentials session;
    std::optional<std::string> store_error; // the new session could not be written
};

// True when the text is absent, not RFC 3339, or no later than now plus the margin.
bool is_token_expiring(const std::optional<std::string>& expires_at);

// The stored access token, refreshed first when it is expiring or not of three parts. Answers
// the secret store's, the configuration's or the refresh's failure text unchanged.
Result<std::string> get_valid_access_token(EventSink& events);
// The same, its secret-store read started now: a caller with local work to do before its first
// request does it while the store answers, then waits (once) for the token.
class PendingAccessToken {
public:
    explicit PendingAccessToken(EventSink& events);
    Result<std::string> wait();

private:
    EventSink& events_;
    PendingKeyringAccess<PartialCredentials> read_;
};
// What a cloud command starts from: the access token, taken first (so that nobody signed in is
// told so even without a configuration), then the configuration. Either failure text unchanged.
struct AuthorizedConfig {
    CloudConfig config;
    std::string token;
};
Result<AuthorizedConfig> authorized_config(EventSink& events);
// Refreshes with the given refresh token and announces the new access token.
Result<std::string> refresh_and_announce(EventSink& events, std::string_view refresh_token);
// Single-flight refresh. A rejection answers exactly SESSION_EXPIRED_MESSAGE; every other
// failure is one without a verdict.
Result<RefreshOutcome> refresh_session(const CloudConfig& config, std::string_view refresh_token);
// Forgets the remembered session (with its spent tokens); the attempt counter keeps its value.
// The failure of the last attempt stays: it only ever answers callers that were already waiting
// for that attempt with the same refresh token, and forgetting it would make such a waiter (one
// parked behind a sign-out's reset) send the rejected token again.
void reset_refresh_state();
// Sends `auth-token-changed` with {"access_token": token or null}; a failure is logged only.
void emit_auth_token_changed(EventSink& events, const std::optional<std::string>& access_token);

// For tests: the number of refresh attempts made since the process started.
std::uint64_t refresh_generation();

} // namespace tobrel::cloud
