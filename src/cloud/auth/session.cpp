// Password sign-in, the adoption of a granted session, the restore of the stored one, and
// sign-out.
#include "cloud/auth/account.h"
#include "cloud/auth/account_rules.h"
#include "cloud/auth/replies.h"
#include "cloud/client/errors.h"
#include "cloud/client/http.h"
#include "cloud/client/outcome.h"
#include "cloud/token_refresh/token_refresh.h"
#include "core/log.h"
#include "storage/data_area.h"
#include "json/writer.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace tobrel::cloud {
namespace {

std::mutex LOCAL_SIGN_OUT_MUTEX;

// A restore reads the stored session and then sets its user as the current one; a sign-out in
// between must not be undone by that. Sign-outs are counted, and a restore sets the user only
// if none began since its read, deciding under the lock the sign-out clears the user under.
std::atomic<std::uint64_t> SIGN_OUTS{0};
std::mutex CURRENT_USER_CHANGE;

#ifdef TOBREL_TEST_HOOKS
std::function<void()> RESTORE_READ_HOOK;
#endif

bool set_user_unless_signed_out(const std::string& user_id, std::uint64_t sign_outs_before,
                                const char* what) {
    std::lock_guard lock(CURRENT_USER_CHANGE);
    if (SIGN_OUTS.load() != sign_outs_before)
        return false;
    if (auto r = storage::set_current_user(user_id); !r)
        log::warn(AUTH_LOG_TARGET, std::string(what) + r.error());
    return true;
}

} // namespace

#ifdef TOBREL_TEST_HOOKS
void set_restore_read_hook_for_tests(std::function<void()> hook) {
    RESTORE_READ_HOOK = std::move(hook);
}
#endif

SessionReply session_reply(const SessionInfo& session) {
    return SessionReply{session.user_id, session.expires_at, session.user_email};
}

Result<void> adopt_session(EventSink& events, const SessionInfo& session) {
    reset_refresh_state();
    // A record of another account goes first: the store writes item by item, and one that stops
    // part-way must leave nothing of the other account beside the new session's items.
    auto stored = read_stored_credentials();
    if (!stored)
        return fail(stored.error());
    if (stored->user_id && *stored->user_id != session.user_id) {
        if (auto cleared = clear_credentials_with_timeout(); !cleared)
            return cleared;
    }
    if (auto r = store_credentials_with_timeout(session); !r)
        return r;
    if (auto r = storage::set_current_user(session.user_id); !r)
        return fail("Failed to set user context: " + r.error());
    emit_auth_token_changed(events, session.access_token);
    return {};
}

Result<SessionReply> sign_in(EventSink& events, std::string_view email, std::string_view password) {
    if (auto r = validate_email(email); !r)
        return fail(r.error());
    auto config = load_cloud_config();
    if (!config)
        return fail(config.error());
    log::debug(AUTH_LOG_TARGET, "sign_in: calling Supabase...");
    auto reply = post_to_auth(*config, config->base_url + "/auth/v1" + "/token?grant_type=password",
                              text_object({{"email", email}, {"password", password}}), MAX_AUTH_REPLY_BYTES);
    if (auto failure = transfer_failure(*reply, auth_failure_texts("sign-in", [](const Transfer& t) {
            // Neither the address nor the status: the record must not tell who tried.
            log::warn(LOG_TARGET, "Auth failed for user attempt");
            // A rate limit or an outage is not a wrong password; telling the user so would send
            // them to reset a correct one.
            if (t.status() == 429)
                return CloudError::told(SIGN_IN_RATE_LIMITED_MESSAGE);
            if (t.status() >= 500)
                return CloudError::told(AUTH_NO_VERDICT_MESSAGE);
            return CloudError::told(INVALID_CREDENTIALS_MESSAGE);
        })))
        return fail(failure->to_string());
    auto parsed = read_auth_response(reply->body());
    if (!parsed)
        return fail(auth_parse_error("sign-in", parsed.error()));
    auto session = session_from_reply(std::move(*parsed), email);
    if (!session)
        return fail(auth_parse_error("sign-in", session.error()));
    log::debug(AUTH_LOG_TARGET, "sign_in: Supabase returned successfully, storing credentials...");
    if (auto adopted = adopt_session(events, *session); !adopted) {
        revoke_dropped_session(*config, session->access_token);
        return fail(adopted.error());
    }
    log::info(AUTH_LOG_TARGET, "User signed in: " + session->user_id);
    return session_reply(*session);
}

Result<AuthStatus> restore_session(EventSink& events, const ReleaseBoards& release) {
    // One guarded read of the whole record, the expiry included: a hung secret service costs at
    // most the guard's limit, and the expiry always belongs to the token beside it.
    const std::uint64_t sign_outs = SIGN_OUTS.load();
    auto stored = read_stored_credentials();
#ifdef TOBREL_TEST_HOOKS
    if (RESTORE_READ_HOOK)
        RESTORE_READ_HOOK();
#endif
    if (!stored)
        return fail(stored.error());
    if (!stored->refresh_token || !stored->user_id) {
        release(events);
        clear_cached_user();
        return AuthStatus{};
    }
    if (!set_user_unless_signed_out(*stored->user_id, sign_outs, "Failed to restore user context: "))
        return AuthStatus{};
    if (!is_token_expiring(stored->expires_at))
        return AuthStatus{true, stored->user_id, stored->user_email, false};
    auto config = load_cloud_config();
    if (!config)
        return fail(config.error());
    auto outcome = refresh_session(*config, *stored->refresh_token);
    if (outcome) {
        if (outcome->store_error)
            return fail(*outcome->store_error);
        const SessionInfo& s = outcome->session;
        log::info(AUTH_LOG_TARGET, "Refreshed auth token for user " + s.user_id);
        if (!set_user_unless_signed_out(s.user_id, sign_outs, "Failed to set user context after refresh: "))
            return AuthStatus{};
        emit_auth_token_changed(events, s.access_token);
        return AuthStatus{true, s.user_id,
                          s.user_email.empty() ? std::optional<std::string>()
                                               : std::optional<std::string>(s.user_email),
                          false};
    }
    if (outcome.error() == SESSION_EXPIRED_MESSAGE) {
        log::warn(AUTH_LOG_TARGET, "Token refresh rejected by the server; signing out: " + outcome.error());
        if (auto r = local_sign_out(events, release); !r)
            return fail(r.error());
        return AuthStatus{};
    }
    log::warn(AUTH_LOG_TARGET, "Token refresh failed without a verdict from the server (" + outcome.error() +
                                   "); keeping the session and retrying on the next cloud request");
    return AuthStatus{true, stored->user_id, stored->user_email, true};
}

Result<std::string> get_access_token(EventSink& events) {
    return get_valid_access_token(events);
}

std::string not_authenticated_error() {
    return "User not authenticated";
}

void clear_cached_user() {
    std::lock_guard lock(CURRENT_USER_CHANGE);
    (void)storage::set_current_user(std::nullopt);
}

Result<void> server_sign_out(const CloudConfig& config, std::string_view access_token) {
    HttpRequest request;
    request.method = "POST";
    // This device's session only: the service's default would end the account's sessions on
    // every other device too.
    request.url = config.base_url + "/auth/v1" + "/logout?scope=local";
    set_apikey_header(request, config.anon_key);
    request.bearer(access_token);
    Transfer reply(config, std::move(request));
    reply.success_body_max = MAX_AUTH_REPLY_BYTES;
    perform(reply);
    if (auto failure = unanswered_failure(reply, auth_failure_texts("sign-out", {})))
        return fail(failure->to_string());
    // A refusal is only logged: the local sign-out goes ahead whatever the service answered.
    if (!reply.success())
        log::warn(LOG_TARGET, "Server sign out failed, proceeding with local sign out");
    return {};
}

void revoke_dropped_session(const CloudConfig& config, std::string_view access_token) {
    log::info(AUTH_LOG_TARGET, "Revoking the session that could not be adopted");
    (void)server_sign_out(config, access_token);
}

Result<void> local_sign_out(EventSink& events, const ReleaseBoards& release) {
    // Two callers (a sign-out and a rejected restore, or several rejected restores) must not move
    // the same boards at once; the second finds the user cleared and leaves the boards alone.
    std::lock_guard lock(LOCAL_SIGN_OUT_MUTEX);
    SIGN_OUTS.fetch_add(1);
    reset_refresh_state();
    if (auto r = clear_credentials_with_timeout(); !r)
        return r;
    if (storage::current_user_id())
        release(events);
    clear_cached_user();
    emit_auth_token_changed(events, std::nullopt);
    return {};
}

Result<void> sign_out(EventSink& events, const ReleaseBoards& release) {
    if (auto stored = read_stored_credentials(); stored && stored->access_token) {
        if (auto config = load_cloud_config())
            (void)server_sign_out(*config, *stored->access_token);
    }
    if (auto r = local_sign_out(events, release); !r)
        return r;
    log::info(AUTH_LOG_TARGET, "User signed out");
    return {};
}

} // namespace tobrel::cloud
