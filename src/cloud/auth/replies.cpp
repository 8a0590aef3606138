/*
 * Builds what authentication requests send, performs the POST, and turns the reply into a session
 * or a failure text. A parsed token reply becomes a session once session_from_reply has dated its
 * expiry. The failure callbacks log the cause and answer a fixed sentence, so the detail stays in
 * the log. Nothing here keeps state between calls.
 */
#include "cloud/auth/replies.h"

#include "core/log.h"
#include "core/time_text.h"
#include "json/text_reader.h"
#include "json/writer.h"

#include <chrono>

namespace tobrel::cloud {

FailureTexts auth_failure_texts(std::string_view operation,
                                std::function<CloudError(const Transfer&)> refusal) {
    // The callbacks run after this function has returned, so they capture an owned copy; a
    // captured view could outlive its text.
    const std::string op(operation);
    FailureTexts texts{
        .unanswered =
            [op](const std::string& description) {
                return CloudError::told(auth_transport_error(op, description));
            },
        .unread_error =
            [op](const std::string& description) {
                // An empty description would leave the log line with no cause after its colon.
                return CloudError::told(auth_parse_error(
                    op,
                    description.empty() ? std::string("the response body could not be read") : description));
            },
    };
    // server_sign_out passes an empty `refusal`. Wrapping that would give a callable that looks
    // set but throws std::bad_function_call when run.
    if (refusal)
        texts.refusal = [refusal = std::move(refusal)](const Transfer& t, const std::string&) {
            return refusal(t);
        };
    return texts;
}

namespace {
// The earliest and latest instants RFC 3339 can write (years 0000 to 9999).
constexpr std::int64_t RFC3339_MIN_SECS = -62'167'219'200;
constexpr std::int64_t RFC3339_MAX_SECS = 253'402'300'799;
} // namespace

Result<StoredCredentials> session_from_reply(SupabaseAuthResponse reply, std::string_view fallback_email) {
    // One clock reading serves both the range check and the sum, so the expiry checked is the
    // expiry written.
    const Instant at = to_instant(std::chrono::system_clock::now());
    // At 1,700,000,000 seconds the longest lifetime accepted is 251,702,300,799, and one second
    // more fails. Zero or a negative lifetime within range passes and gives an expiry that is
    // already due.
    const std::int64_t in = reply.expires_in;
    // Checked before adding, so no lifetime the service sends can overflow.
    if ((in > 0 && at.seconds > RFC3339_MAX_SECS - in) || (in < 0 && at.seconds < RFC3339_MIN_SECS - in))
        return fail("expires_in " + std::to_string(in) + " is out of range");
    StoredCredentials session;
    session.user_id = std::move(reply.user.id);
    session.access_token = std::move(reply.access_token);
    session.refresh_token = std::move(reply.refresh_token);
    session.expires_at = format_rfc3339(utc_from_unix(at.seconds + in, at.nanos));
    // The fallback serves only an absent e-mail; one that is present but empty stays empty.
    session.user_email = reply.user.email ? std::move(*reply.user.email) : std::string(fallback_email);
    return session;
}

std::string text_object(std::initializer_list<std::pair<const char*, std::string_view>> members) {
    std::string body = "{";
    for (const auto& [key, value] : members) {
        // The opening brace is already in `body`, so a size above 1 means a member has been
        // written and a comma is due. An empty list gives "{}".
        if (body.size() > 1)
            body += ",";
        json::append_string(body, key);
        body += ":";
        json::append_string(body, value);
    }
    return body + "}";
}

std::string form_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because a negative char would make `c >> 4` index before HEX. Byte 0xC3 gives
    // "%C3".
    for (const unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
            c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            // A literal plus is escaped below, so the two stay distinct: "a b+c" becomes
            // "a+b%2Bc".
            out += '+';
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

std::unique_ptr<Transfer> post_to_auth(const CloudConfig& config, std::string url, std::string body,
                                       std::size_t reply_max) {
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    set_apikey_header(request, config.anon_key);
    request.json_body(std::move(body));
    auto reply = std::make_unique<Transfer>(config, std::move(request));
    // Must be set before perform, which reads the body.
    reply->success_body_max = reply_max;
    perform(*reply);
    return reply;
}

std::optional<std::string> auth_error_code(std::string_view body) {
    auto v = json::parse(body);
    if (!v || !v->is_object())
        return std::nullopt;
    // An `error_code` that is present but not text hides `error`: the answer is then nothing, not
    // the other key's text.
    const json::Value* code = v->find("error_code");
    if (!code)
        code = v->find("error");
    if (code && code->is_string())
        return code->as_string();
    return std::nullopt;
}

std::string auth_parse_error(std::string_view operation, std::string_view error) {
    log::warn(LOG_TARGET, "Failed to parse " + std::string(operation) + " response: " + log_excerpt(error));
    return AUTH_UNREADABLE_MESSAGE;
}

std::string auth_transport_error(std::string_view operation, std::string_view error) {
    log::warn(LOG_TARGET,
              "The " + std::string(operation) + " request did not reach the server: " + std::string(error));
    return AUTH_UNREACHABLE_MESSAGE;
}

} // namespace tobrel::cloud
