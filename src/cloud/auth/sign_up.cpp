// Sign-up and the password-reset request: both send an address the service e-mails, with the
// web front end's page the e-mail leads back to.
#include "cloud/auth/account.h"
#include "cloud/auth/account_rules.h"
#include "cloud/auth/replies.h"
#include "cloud/client/errors.h"
#include "cloud/client/frontend_url.h"
#include "cloud/client/http.h"
#include "cloud/client/outcome.h"
#include "cloud/token_refresh/token_refresh.h"
#include "core/log.h"
#include "json/writer.h"

#include <curl/curl.h>

#include <memory>

namespace tobrel::cloud {
namespace {

// "{base}/auth/v1{path}?redirect_to={front end}{page}", or "Invalid Supabase URL: {}".
Result<std::string> redirecting_url(const CloudConfig& config, std::string_view path, std::string_view page) {
    // The pages passed in start with a slash, so a base ending in one or more would otherwise give
    // "//signin".
    std::string target = frontend_base_url();
    while (!target.empty() && target.back() == '/')
        target.pop_back();
    target += page;
    const std::string url = config.base_url + "/auth/v1" + std::string(path);
    // The handle only checks that the address parses; the text returned is built from `url`, not
    // read back from curl. The unique_ptr frees the handle on each return.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u)
        return fail(std::string("Invalid Supabase URL: out of memory"));
    if (const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
        return fail(std::string("Invalid Supabase URL: ") + curl_url_strerror(rc));
    // Encoded so that the target's own "?", "&" or "#" stays inside the parameter's value:
    // "/signin" is sent as "%2Fsignin".
    return url + "?redirect_to=" + form_encode(target);
}

// A 2xx sign-up reply: the token reply when it fits, else the bare user awaiting confirmation.
struct SignUpReply {
    // A successful read_sign_up_reply fills exactly one of these two, and sign_up relies on that
    // when it dereferences `user`.
    std::optional<SupabaseAuthResponse> tokens;
    std::optional<SupabaseUser> user;
};
Result<SignUpReply> read_sign_up_reply(const Transfer& reply) {
    // A bare user has no access_token, so it fails this read and falls to the next. A token reply
    // that lacks a required field is not normally mistaken for a user, since its id sits under
    // `user` and not at the top level.
    auto tokens = read_auth_response(reply.body());
    if (tokens)
        return SignUpReply{std::move(*tokens), std::nullopt};
    auto user = json::from_text<SupabaseUser>(reply.body());
    if (user)
        return SignUpReply{std::nullopt, std::move(*user)};
    // Both reasons are kept, because the text alone does not show which form the service meant to
    // send.
    return fail("neither a token reply (" + tokens.error() + ") nor a user (" + user.error() + ")");
}

} // namespace

// The address, the password and the configuration are checked before anything is sent. After a
// good reply there are two ends: a user awaiting confirmation, where nothing is stored, or a
// session that is adopted just as in sign_in.
Result<SignUpResult> sign_up(EventSink& events, std::string_view email, std::string_view password) {
    if (auto r = validate_email(email); !r)
        return fail(r.error());
    if (auto r = validate_password(password); !r)
        return fail(r.error());
    auto config = load_cloud_config();
    if (!config)
        return fail(config.error());
    log::debug(AUTH_LOG_TARGET, "sign_up: calling Supabase...");
    auto url = redirecting_url(*config, "/signup", "/signin");
    if (!url)
        return fail(url.error());
    auto reply = post_to_auth(*config, std::move(*url),
                              text_object({{"email", email}, {"password", password}}), MAX_AUTH_REPLY_BYTES);
    if (auto failure = transfer_failure(*reply, auth_failure_texts("sign-up", [](const Transfer& t) {
            const std::uint16_t status = t.status();
            if (status == 422) {
                // The service also answers 422 for a password its own policy refuses; calling that
                // an existing account would send the user to sign in with an account that does not
                // exist.
                if (body_read(t) && auth_error_code(t.body()) == "weak_password") {
                    log::warn(LOG_TARGET, "Signup refused: password too weak for the server's policy");
                    return CloudError::told(WEAK_PASSWORD_MESSAGE);
                }
                // Also reached when the 422 body could not be read, or carries another code or
                // none, hence the "may" in the log.
                log::warn(LOG_TARGET, "Signup failed: user may already exist");
                return CloudError::told(ACCOUNT_EXISTS_MESSAGE);
            }
            if (status == 429) {
                log::warn(LOG_TARGET, "Signup rate limited");
                return CloudError::told(SIGN_UP_RATE_LIMITED_MESSAGE);
            }
            // Every other refusal, server outages included, ends here; the status goes to the log
            // and the user gets the general sentence.
            log::warn(LOG_TARGET, "Signup failed with status: " + status_with_reason(status));
            return CloudError::told(SIGN_UP_FAILED_MESSAGE);
        })))
        return fail(failure->to_string());
    auto parsed = read_sign_up_reply(*reply);
    if (!parsed)
        return fail(auth_parse_error("sign-up", parsed.error()));
    // Without tokens there is no session, so adopt_session is skipped: the stored credentials, the
    // current user and the token event are left alone.
    if (!parsed->tokens) {
        log::info(AUTH_LOG_TARGET, "Sign-up pending email confirmation");
        // The typed address stands in when the reply's user has none, so the caller can still name
        // where the confirmation was sent.
        return SignUpResult{"confirmationRequired", std::nullopt,
                            parsed->user->email.value_or(std::string(email))};
    }
    auto session = session_from_reply(std::move(*parsed->tokens), email);
    if (!session)
        return fail(auth_parse_error("sign-up", session.error()));
    log::debug(AUTH_LOG_TARGET, "sign_up: Supabase returned a session, storing credentials...");
    // The service has already granted this session. If it cannot be stored or made current, it is
    // revoked so that it does not live on with no device holding it. The revocation's own result
    // is ignored, and the caller gets the adoption's error.
    if (auto adopted = adopt_session(events, *session); !adopted) {
        revoke_dropped_session(*config, session->access_token);
        return fail(adopted.error());
    }
    log::info(AUTH_LOG_TARGET, "User signed up: " + session->user_id);
    // session_reply carries the user id, expiry and e-mail but neither token, so the tokens do not
    // travel back to the caller.
    return SignUpResult{"signedIn", session_reply(*session), std::nullopt};
}

// Needs no session and changes none: the stored credentials and the current user are not touched.
Result<void> reset_password(std::string_view email) {
    if (auto r = validate_email(email); !r)
        return fail(r.error());
    auto config = load_cloud_config();
    if (!config)
        return fail(config.error());
    // The first path is the service's endpoint, the second the front end page that the e-mail
    // leads back to.
    auto url = redirecting_url(*config, "/recover", "/auth/reset");
    if (!url)
        return fail(url.error());
    auto reply =
        post_to_auth(*config, std::move(*url), text_object({{"email", email}}), MAX_AUTH_REPLY_BYTES);
    if (auto failure = transfer_failure(*reply, auth_failure_texts("password reset", [](const Transfer& t) {
            // All refusals get the same sentence, rate limits included; only the log tells the
            // status, and it leaves the address out.
            log::warn(LOG_TARGET, "Password recovery failed with status: " + status_with_reason(t.status()));
            return CloudError::told(RESET_FAILED_MESSAGE);
        })))
        return fail(failure->to_string());
    // Success rests on the reply's status alone; its body is not parsed.
    log::info(AUTH_LOG_TARGET, "Password reset email requested");
    return {};
}

} // namespace tobrel::cloud
