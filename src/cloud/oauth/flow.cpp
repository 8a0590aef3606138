/*
 * Runs one browser sign-in on the calling thread. run_oauth_flow first prepares what can fail
 * locally (configuration, listener, verifier, state, address), then registers a cancel signal and
 * hands over to wait_exchange_adopt, which opens the browser, waits for the callback, trades the
 * code for a session and adopts it. Two process-wide objects, each under its own mutex, are shared
 * between threads: the newest sign-in's cancel signal and the installed address opener. Failures
 * travel as text, and the start of that text decides how the outcome is logged.
 */
#include "cloud/oauth/flow.h"

#include "cloud/auth/replies.h"
#include "cloud/client/errors.h"
#include "cloud/client/http.h"
#include "cloud/client/outcome.h"
#include "cloud/oauth/pkce.h"
#include "cloud/token_refresh/token_refresh.h"
#include "core/log.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace tobrel::cloud {
namespace {

constexpr std::string_view OAUTH_LOG_TARGET = "app_lib::cloud::oauth";
constexpr const char* OAUTH_PROVIDER_ERROR = "OAUTH_PROVIDER_ERROR";
constexpr const char* OAUTH_TIMEOUT = "OAUTH_TIMEOUT";

// The cancel signal of the newest waiting sign-in, with the number it registered under, so that
// a sign-in releases only its own entry.
struct PendingOAuthCancel {
    std::mutex m;
    std::uint64_t next = 1;
    // Numbers are handed out from 1, so the initial 0 matches no sign-in.
    std::uint64_t seq = 0;
    std::shared_ptr<CancelSignal> signal;
};

// Never destroyed: a sign-in still running on a detached task at exit may release its entry.
PendingOAuthCancel& PENDING_OAUTH_CANCEL() {
    static auto* pending = new PendingOAuthCancel;
    return *pending;
}

struct Opener {
    std::mutex m;
    UrlOpener open;
};

Opener& URL_OPENER() {
    static auto* opener = new Opener;
    return *opener;
}

// Takes the entry over in one locked step. With sign-in 1 waiting, a second one gets number 2,
// sets the signal of 1 and stores its own; the later release_sign_in(1) finds number 2 and leaves
// the entry alone. The older signal is set while p.m is held, which works because its wake only
// posts to the listener's context and never comes back for this lock.
std::pair<std::uint64_t, std::shared_ptr<CancelSignal>> register_sign_in() {
    auto signal = std::make_shared<CancelSignal>();
    PendingOAuthCancel& p = PENDING_OAUTH_CANCEL();
    std::lock_guard lock(p.m);
    const std::uint64_t seq = p.next++;
    if (p.signal)
        p.signal->set(); // a newer sign-in ends one still waiting
    p.seq = seq;
    p.signal = signal;
    return {seq, std::move(signal)};
}

void release_sign_in(std::uint64_t seq) {
    PendingOAuthCancel& p = PENDING_OAUTH_CANCEL();
    std::lock_guard lock(p.m);
    // Both tests are needed: the signal is already gone after cancel_oauth_sign_in, and the number
    // differs once a newer sign-in has taken the entry.
    if (p.signal && p.seq == seq)
        p.signal.reset();
}

Result<void> open_in_browser(const std::string& url) {
    UrlOpener open;
    {
        Opener& o = URL_OPENER();
        std::lock_guard lock(o.m);
        // The opener is copied so that it runs outside the lock; a slow handler then does not hold
        // up set_url_opener.
        open = o.open;
    }
    // Calling an empty std::function would throw, so a missing opener becomes an ordinary failure.
    if (!open)
        return fail(std::string("no handler for web addresses is available"));
    return open(url);
}

// The cast drops fractions of a second: 300000 ms reads "300s" and 1500 ms reads "1s".
std::string timeout_text(std::chrono::milliseconds limit) {
    return std::string(OAUTH_TIMEOUT) + ": no sign-in callback within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + "s";
}

// Everything from the browser on; the caller releases the registration and logs the outcome.
Result<SessionInfo> wait_exchange_adopt(EventSink& events, const CloudConfig& config,
                                        const std::optional<std::string>& expected_user_id,
                                        std::string_view provider, std::unique_ptr<LoopbackListener> listener,
                                        const std::string& authorize, const std::string& state,
                                        const std::string& verifier, CancelSignal& cancel,
                                        const OAuthFlowOptions& options) {
    if (auto opened = open_in_browser(authorize); !opened)
        return fail("Failed to open the browser: " + opened.error());
    log::info(OAUTH_LOG_TARGET,
              "OAuth sign-in started (provider=" + std::string(provider) + "); waiting for browser");

    // The limit starts once the opener has returned, so the time it takes is not counted. A steady
    // clock keeps changes of the system time from moving the deadline.
    const auto deadline = std::chrono::steady_clock::now() + options.callback_timeout;
    auto waited = listener->serve(state, deadline, &cancel, options.loopback);
    listener.reset(); // closed already; nothing of it outlives the wait
    if (waited.end == LoopbackListener::End::Cancelled)
        return fail(std::string(OAUTH_CANCELLED_MESSAGE));
    // Testing the optional as well keeps the dereferences below valid whatever end was reported.
    if (waited.end == LoopbackListener::End::TimedOut || !waited.callback)
        return fail(timeout_text(options.callback_timeout));
    // The text has the form OAUTH_PROVIDER_ERROR:error:error_code; run_oauth_flow recognises it by
    // its first part.
    if (waited.callback->kind == OAuthCallback::Kind::ProviderError)
        return fail(std::string(OAUTH_PROVIDER_ERROR) + ":" + waited.callback->error + ":" +
                    waited.callback->error_code);

    // serve() has stopped watching the signal by now, so from here on a cancel is noticed only by
    // asking requested().
    auto session = exchange_oauth_code(config, waited.callback->code, verifier, &cancel);
    if (!session)
        return session;
    if (options.after_exchange)
        options.after_exchange();
    // Catches a cancel that came too late for the exchange to drop its request. It has to stand
    // before adopt_session, since nothing after it looks at the signal.
    if (cancel.requested()) {
        // Granted but not wanted any more: ended at the service rather than left valid there.
        (void)server_sign_out(config, session->access_token);
        return fail(std::string(OAUTH_CANCELLED_MESSAGE));
    }
    // Applies only when the caller named an account. Checked before the adoption, so a session of
    // another account never reaches adopt_session.
    if (expected_user_id && session->user_id != *expected_user_id) {
        if (!server_sign_out(config, session->access_token))
            log::warn(OAUTH_LOG_TARGET, "Could not revoke the session from a mismatched re-authentication");
        return fail(std::string(OAUTH_ACCOUNT_MISMATCH_MESSAGE));
    }
    // The service has already granted the session at this point, so when it cannot be adopted its
    // token goes to revoke_dropped_session and the caller gets the adoption error.
    if (auto adopted = adopt_session(events, *session); !adopted) {
        revoke_dropped_session(config, session->access_token);
        return fail(adopted.error());
    }
    return session;
}

} // namespace

// A sign-in that has already copied the former opener still finishes its call with that one.
void set_url_opener(UrlOpener opener) {
    Opener& o = URL_OPENER();
    std::lock_guard lock(o.m);
    o.open = std::move(opener);
}

Result<SessionInfo> exchange_oauth_code(const CloudConfig& config, std::string_view code,
                                        std::string_view verifier, const CancelSignal* cancel) {
    HttpRequest request;
    request.method = "POST";
    request.url = config.base_url + "/auth/v1" + "/token?grant_type=pkce";
    set_apikey_header(request, config.anon_key);
    request.json_body(text_object({{"auth_code", code}, {"code_verifier", verifier}}));
    Transfer reply(config, std::move(request));
    reply.success_body_max = MAX_AUTH_REPLY_BYTES;
    Session http;
    http.start(reply);
    // The loop ends on a finished transfer or on a cancel, whichever is seen first; without a
    // signal only the transfer ends it.
    http.run([&] { return reply.finished() || (cancel && cancel->requested()); });
    // A finished reply wins over a cancel seen at the same time. The granted session is then
    // returned, which lets wait_exchange_adopt sign it out instead of losing its token.
    if (!reply.finished()) {
        http.abandon(reply); // the request in flight is dropped
        return fail(std::string(OAUTH_CANCELLED_MESSAGE));
    }
    // The status goes to the log only; for the failures this callback handles, the user gets the
    // fixed message.
    if (auto failure =
            transfer_failure(reply, auth_failure_texts("OAuth code exchange", [](const Transfer& t) {
                                 log::warn(LOG_TARGET, "OAuth code exchange failed with status " +
                                                           status_with_reason(t.status()));
                                 return CloudError::told(OAUTH_EXCHANGE_FAILED_MESSAGE);
                             })))
        return fail(failure->to_string());
    auto parsed = read_auth_response(reply.body());
    if (!parsed)
        return fail(auth_parse_error("OAuth code exchange", parsed.error()));
    auto session = session_from_reply(std::move(*parsed), "");
    if (!session)
        return fail(auth_parse_error("OAuth code exchange", session.error()));
    return session;
}

Result<SessionInfo> run_oauth_flow(EventSink& events, const std::optional<std::string>& expected_user_id,
                                   std::string_view provider, const OAuthFlowOptions& options) {
    auto config = load_cloud_config();
    if (!config)
        return fail(config.error());
    auto listener = LoopbackListener::bind();
    if (!listener)
        return fail(listener.error());
    auto verifier = secure_random_b64url(PKCE_VERIFIER_BYTES);
    if (!verifier)
        return fail(verifier.error());
    // Only the challenge goes into the browser's address. The verifier stays here until the
    // exchange, where it proves that the code is redeemed by the sign-in that asked for it.
    const std::string challenge = pkce_challenge(*verifier);
    auto state = secure_random_b64url(OAUTH_STATE_BYTES);
    if (!state)
        return fail(state.error());
    const std::string redirect =
        "http://127.0.0.1:" + std::to_string((*listener)->port()) + "/callback?state=" + *state;
    auto authorize = authorize_url(config->base_url, provider, redirect, challenge);
    if (!authorize)
        return fail(authorize.error());

    // Registered after the last preparation that can fail, so the early returns above have nothing
    // to release and a sign-in that never starts does not cancel one still waiting.
    auto [seq, cancel] = register_sign_in();
    auto result = wait_exchange_adopt(events, *config, expected_user_id, provider, std::move(*listener),
                                      *authorize, *state, *verifier, *cancel, options);
    // Reached on success and failure alike, since wait_exchange_adopt reports both through its
    // result.
    release_sign_in(seq);
    const std::string who = "(provider=" + std::string(provider) + "): ";
    if (result)
        log::info(OAUTH_LOG_TARGET, "User signed in with " + std::string(provider) + ": " + result->user_id);
    else if (result.error().rfind(OAUTH_PROVIDER_ERROR, 0) == 0)
        log::warn(OAUTH_LOG_TARGET, "OAuth sign-in failed at provider " + who + result.error());
    else
        log::info(OAUTH_LOG_TARGET, "OAuth sign-in did not complete " + who + result.error());
    return result;
}

Result<SessionReply> sign_in_with_oauth(EventSink& events, std::string_view provider,
                                        const std::optional<std::string>& expected_user_id) {
    if (provider != "google")
        return fail(std::string(UNSUPPORTED_PROVIDER_MESSAGE));
    auto session = run_oauth_flow(events, expected_user_id, "google");
    if (!session)
        return fail(session.error());
    return session_reply(*session);
}

// Also reaches a sign-in that is past the callback, because the entry stays registered until
// run_oauth_flow releases it. A second call finds no signal and does nothing.
void cancel_oauth_sign_in() {
    bool took = false;
    {
        PendingOAuthCancel& p = PENDING_OAUTH_CANCEL();
        std::lock_guard lock(p.m);
        if (p.signal) {
            p.signal->set();
            // Drops only this reference; the running sign-in holds its own shared pointer to the
            // signal.
            p.signal.reset();
            took = true;
        }
    }
    if (took)
        log::info(OAUTH_LOG_TARGET, "OAuth sign-in cancelled by user");
}

} // namespace tobrel::cloud
