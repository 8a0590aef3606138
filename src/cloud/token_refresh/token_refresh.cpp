/*
 * Turns the stored credentials into a usable access token, asking the auth service for a new
 * session when the stored token will not do. Control runs from the secret-store read through
 * valid_access_token to refresh_and_announce, which loads the configuration, calls refresh_session
 * and emits the event. refresh_session holds one lock across both the request and the write to the
 * secret store, so attempts run one after another. What an attempt leaves in last_session or
 * last_failure decides whether the next caller is answered from memory, switches to a newer
 * refresh token or sends its own request.
 */
#include "cloud/token_refresh/token_refresh.h"

#include "cloud/auth/replies.h"
#include "cloud/client/http.h"
#include "cloud/client/outcome.h"
#include "core/log.h"
#include "core/time_text.h"
#include "json/text_reader.h"
#include "json/writer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace tobrel::cloud {
namespace {

struct LastSession {
    std::vector<std::string> spent_refresh_tokens; // oldest first, at most MAX_SPENT_REFRESH_TOKENS
    StoredCredentials session;
    // The token the secret store still holds because later sessions could not be written. It is
    // kept apart from the bounded list so that repeated failed writes cannot push it out: a caller
    // reading the store will keep presenting it.
    std::optional<std::string> unsaved_refresh_token;
};
struct LastFailure {
    std::string refresh_token;
    std::string message;
    // The number of the attempt that failed, compared with the snapshot a caller takes before it
    // queues for the lock.
    std::uint64_t generation = 0;
};
struct TokenRefreshState {
    std::mutex lock;
    std::optional<LastSession> last_session;
    std::optional<LastFailure> last_failure;
};

TokenRefreshState TOKEN_REFRESH_STATE;
// Atomic because refresh_session reads it before taking the lock; it is written only while the
// lock is held.
std::atomic<std::uint64_t> GENERATION{0};

// Keeps the list free of duplicates and within its limit by dropping the oldest entry: with four
// tokens A, B, C, D, adding E leaves B, C, D, E. A token already listed keeps its place.
void add_spent(std::vector<std::string>& spent, const std::string& token) {
    if (std::find(spent.begin(), spent.end(), token) != spent.end())
        return;
    if (spent.size() >= MAX_SPENT_REFRESH_TOKENS)
        spent.erase(spent.begin());
    spent.push_back(token);
}

// One request to the service with the given token; the new session or the attempt's text.
Result<StoredCredentials> attempt(const CloudConfig& config, const std::string& token) {
    auto reply = post_to_auth(config, config.base_url + "/auth/v1" + "/token?grant_type=refresh_token",
                              text_object({{"refresh_token", token}}), MAX_AUTH_REPLY_BYTES);
    if (auto failure = transfer_failure(*reply, auth_failure_texts("token refresh", [](const Transfer& t) {
            const std::uint16_t status = t.status();
            // A verdict needs both one of these three statuses and a listed error code. A 400 with
            // "invalid_grant" ends the session, while a 500 with the same body, or a 400 with an
            // unlisted code, asks the user to try again and does not claim the session is over.
            if (status != 400 && status != 401 && status != 403) {
                log::warn(LOG_TARGET, "Token refresh returned " + status_with_reason(status) +
                                          "; treating as no verdict on the grant");
                return CloudError::told(AUTH_NO_VERDICT_MESSAGE);
            }
            const auto code = body_read(t) ? auth_error_code(t.body()) : std::nullopt;
            if (code && std::any_of(std::begin(REFRESH_REJECTION_CODES), std::end(REFRESH_REJECTION_CODES),
                                    [&](const char* c) { return *code == c; })) {
                log::info(LOG_TARGET, "Token refresh rejected by the server (" + *code + ")");
                return CloudError::told(SESSION_EXPIRED_MESSAGE);
            }
            log::warn(LOG_TARGET, "Token refresh returned " + std::to_string(status) + " with error code " +
                                      (code ? log_excerpt(*code) : std::string("none")) +
                                      ", which is not a known grant rejection; treating as no verdict");
            return CloudError::told(AUTH_NO_VERDICT_MESSAGE);
        })))
        return fail(failure->to_string());
    auto parsed = read_auth_response(reply->body());
    if (!parsed)
        return fail(auth_parse_error("token refresh", parsed.error()));
    auto session = session_from_reply(std::move(*parsed), "");
    if (!session)
        return fail(auth_parse_error("token refresh", session.error()));
    return session;
}

} // namespace

std::uint64_t refresh_generation() {
    return GENERATION.load();
}

bool is_token_expiring(const std::optional<std::string>& expires_at) {
    if (!expires_at)
        return true;
    auto at = parse_rfc3339(*expires_at);
    if (!at)
        return true;
    Instant limit = to_instant(std::chrono::system_clock::now());
    limit.seconds += TOKEN_REFRESH_MARGIN_SECS;
    // A token expiring exactly at the limit counts as expiring. If it is 12:00:00 now, an expiry
    // of 12:05:00 gives true and 12:05:01 gives false.
    return !(limit < *at);
}

Result<RefreshOutcome> refresh_session(const CloudConfig& config, std::string_view refresh_token) {
    // Must be read before the lock: it records which attempts had finished when this caller
    // arrived, and so tells a caller that waited through an attempt from one that came after it.
    const std::uint64_t snapshot = GENERATION.load(std::memory_order_acquire);
    std::lock_guard lock(TOKEN_REFRESH_STATE.lock);
    auto& st = TOKEN_REFRESH_STATE;
    // The argument is not compared here: while the remembered session is fresh, it answers for
    // whatever refresh token the caller holds, and no request is sent.
    if (st.last_session && !is_token_expiring(st.last_session->session.expires_at)) {
        log::info(TOKEN_REFRESH_LOG_TARGET, "Reusing the session an overlapping refresh obtained");
        return RefreshOutcome{st.last_session->session, std::nullopt};
    }
    std::string token(refresh_token);
    if (st.last_session) {
        // A caller may hold a token that an earlier refresh already used up, from an old read or
        // because the write failed. The swap comes before the failure check below, since
        // last_failure records the token actually sent.
        const auto& spent = st.last_session->spent_refresh_tokens;
        if (st.last_session->unsaved_refresh_token == token ||
            std::find(spent.begin(), spent.end(), token) != spent.end()) {
            log::info(TOKEN_REFRESH_LOG_TARGET,
                      "The stored refresh token is spent and the session that replaced it "
                      "has expired; refreshing from that session instead");
            token = st.last_session->session.refresh_token;
        }
    }
    // With attempt 5 running, a waiter has snapshot 4; if 5 fails, 5 > 4 and the waiter shares
    // that failure. A caller arriving afterwards reads 5, so the test is false and it makes a new
    // attempt.
    if (st.last_failure && st.last_failure->generation > snapshot &&
        st.last_failure->refresh_token == token) {
        log::info(TOKEN_REFRESH_LOG_TARGET,
                  "Answering from the failure of the attempt this caller waited for");
        return fail(st.last_failure->message);
    }
    const std::uint64_t number = GENERATION.load() + 1;
    auto session = attempt(config, token);
    std::optional<std::string> store_error;
    if (session) {
        if (auto stored = store_credentials_with_timeout(*session); !stored)
            store_error = stored.error();
    }
    // Published after the attempt, not before it. Otherwise a caller arriving midway would read
    // the new number as its snapshot, miss the shared failure and send the same token again.
    GENERATION.store(number, std::memory_order_release);
    if (!session) {
        st.last_failure = LastFailure{token, session.error(), number};
        return fail(session.error());
    }
    st.last_failure.reset();
    if (!st.last_session) {
        st.last_session =
            LastSession{{token}, *session, store_error ? std::optional<std::string>(token) : std::nullopt};
    } else {
        auto& memo = *st.last_session;
        // A successful write means the store no longer holds the unsaved token, but callers that
        // read it earlier may still present it, so it moves to the spent list. It goes in ahead of
        // the token just used to keep the oldest first.
        if (!store_error) {
            if (memo.unsaved_refresh_token) {
                add_spent(memo.spent_refresh_tokens, *memo.unsaved_refresh_token);
                memo.unsaved_refresh_token.reset();
            }
        } else if (!memo.unsaved_refresh_token) {
            memo.unsaved_refresh_token = token;
        }
        add_spent(memo.spent_refresh_tokens, token);
        memo.session = *session;
    }
    return RefreshOutcome{std::move(*session), std::move(store_error)};
}

// Waits for a running attempt, then drops the session it left. Without the reset, refresh_session
// would keep answering with that session until it nears expiry, even for a refresh token from a
// new sign-in.
void reset_refresh_state() {
    std::lock_guard lock(TOKEN_REFRESH_STATE.lock);
    TOKEN_REFRESH_STATE.last_session.reset();
}

void emit_auth_token_changed(EventSink& events, const std::optional<std::string>& access_token) {
    std::string payload = "{\"access_token\":";
    if (access_token)
        json::append_string(payload, *access_token);
    else
        payload += "null";
    payload += "}";
    // The refresh is already complete when refresh_and_announce gets here, so an exception from
    // the event sink must not turn it into a failure.
    try {
        events.emit(AUTH_TOKEN_CHANGED_EVENT, std::move(payload));
    } catch (const std::exception& e) {
        log::warn(AUTH_LOG_TARGET,
                  std::string("Failed to emit ") + AUTH_TOKEN_CHANGED_EVENT + " event: " + e.what());
    }
}

Result<std::string> refresh_and_announce(EventSink& events, std::string_view refresh_token) {
    auto config = load_cloud_config();
    if (!config)
        return fail(config.error());
    auto outcome = refresh_session(*config, refresh_token);
    if (!outcome)
        return fail(outcome.error());
    // A session that could not be written is reported as a failure and not announced.
    // refresh_session still remembers it, so a later call can be answered from it.
    if (outcome->store_error)
        return fail(*outcome->store_error);
    emit_auth_token_changed(events, outcome->session.access_token);
    return outcome->session.access_token;
}

namespace {

Result<std::string> valid_access_token(EventSink& events, Result<PartialCredentials> record) {
    if (!record)
        return fail(record.error());
    // Without a refresh token the record counts as signed out, even if it holds an access token.
    if (!record->refresh_token)
        return fail(std::string(NOT_AUTHENTICATED_MESSAGE));
    if (record->access_token) {
        const std::string& token = *record->access_token;
        const bool expiring = is_token_expiring(record->expires_at);
        // Two dots mean the three parts of a JWT. Only the shape is checked; the signature and
        // contents are not examined.
        if (!expiring && std::count(token.begin(), token.end(), '.') == 2)
            return token;
        if (!expiring)
            log::warn(AUTH_LOG_TARGET, "Stored access_token is not a valid JWT (" + token_summary(token) +
                                           "), forcing token refresh");
    }
    return refresh_and_announce(events, *record->refresh_token);
}

} // namespace

PendingAccessToken::PendingAccessToken(EventSink& events)
    : events_(events), read_(begin_read_stored_credentials()) {}

Result<std::string> PendingAccessToken::wait() {
    return valid_access_token(events_, read_.wait());
}

Result<std::string> get_valid_access_token(EventSink& events) {
    return PendingAccessToken(events).wait();
}

Result<AuthorizedConfig> authorized_config(EventSink& events) {
    auto token = get_valid_access_token(events);
    if (!token)
        return fail(token.error());
    auto config = load_cloud_config();
    if (!config)
        return fail(config.error());
    return AuthorizedConfig{std::move(*config), std::move(*token)};
}

} // namespace tobrel::cloud
