#pragma once
// The browser sign-in: a one-shot loopback listener, the backend's authorize page in the
// system browser, the wait for the callback (cancellable, limited to 300 s), the PKCE code
// exchange and the adoption of the granted session. Only the newest waiting sign-in can be
// cancelled; starting another one cancels it.
#include "cloud/auth/account.h"
#include "cloud/client/config.h"
#include "cloud/oauth/loopback.h"
#include "core/events.h"
#include "core/result.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tobrel::cloud {

inline constexpr int OAUTH_CALLBACK_TIMEOUT_SECS = 300;
inline constexpr const char* OAUTH_CANCELLED_MESSAGE = "OAUTH_CANCELLED: sign-in was cancelled";
inline constexpr const char* OAUTH_ACCOUNT_MISMATCH_MESSAGE =
    "OAUTH_ACCOUNT_MISMATCH: signed in as a different account";
inline constexpr const char* UNSUPPORTED_PROVIDER_MESSAGE = "Unsupported sign-in provider";
inline constexpr const char* OAUTH_EXCHANGE_FAILED_MESSAGE = "Could not complete sign-in. Please try again.";

// Opens an address in the desktop's default handler (the browser); the error is the handler's
// own text. Installed by the shell at start-up.
using UrlOpener = std::function<Result<void>(const std::string& url)>;
void set_url_opener(UrlOpener opener);

// The limits of one sign-in. The commands use the defaults; tests shorten them.
struct OAuthFlowOptions {
    std::chrono::milliseconds callback_timeout = std::chrono::seconds(OAUTH_CALLBACK_TIMEOUT_SECS);
    LoopbackLimits loopback;
    // Runs right after a successful code exchange, before the late cancel check.
    std::function<void()> after_exchange;
};

// The command body: "google" only (compared exactly), else UNSUPPORTED_PROVIDER_MESSAGE with
// nothing started.
Result<SessionReply> sign_in_with_oauth(EventSink& events, std::string_view provider,
                                        const std::optional<std::string>& expected_user_id);
Result<SessionInfo> run_oauth_flow(EventSink& events, const std::optional<std::string>& expected_user_id,
                                   std::string_view provider, const OAuthFlowOptions& options = {});
// Cancels the waiting sign-in, if any; logs one info line when there was one.
void cancel_oauth_sign_in();

// POST …/token?grant_type=pkce with the code and its verifier; a set `cancel` drops the request
// in flight and answers OAUTH_CANCELLED_MESSAGE.
Result<SessionInfo> exchange_oauth_code(const CloudConfig& config, std::string_view code,
                                        std::string_view verifier, const CancelSignal* cancel = nullptr);

} // namespace tobrel::cloud
