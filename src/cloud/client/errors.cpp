/*
 * Builds cloud errors and turns them into text. A failed HTTP response enters through
 * classify_http_error, which picks a kind from the status and passes the body on as the message;
 * the other factories serve failures that have no status to record. to_string later reads only the
 * fields its kind gives meaning to, so kind and fields must be set together. status_with_reason
 * stands apart: it takes a bare status number and touches no CloudError.
 */
#include "cloud/client/errors.h"
#include <utility>

namespace tobrel::cloud {

// Any value other than BoardParentCycle gets the second text, so a new ParentCode would read as
// invalid_parent_board until it has its own case. The views point at string literals and stay
// valid for the whole run.
std::string_view parent_code_text(ParentCode code) {
    return code == ParentCode::BoardParentCycle ? "board_parent_cycle" : "invalid_parent_board";
}

CloudError CloudError::network(std::string message) {
    // The braces fill kind, status and message by position, so these must stay the first three
    // fields of CloudError, in this order. Status 0 stands for no HTTP status.
    return CloudError{CloudErrorKind::Network, 0, std::move(message)};
}
CloudError CloudError::unknown(std::string message) {
    return CloudError{CloudErrorKind::Unknown, 0, std::move(message)};
}
CloudError CloudError::told(std::string message, std::string code) {
    CloudError e{CloudErrorKind::Told, 0, std::move(message)};
    e.code = std::move(code);
    return e;
}
CloudError CloudError::board_not_found(std::string message) {
    return CloudError{CloudErrorKind::BoardNotFoundOrAccessDenied, 0, std::move(message)};
}
CloudError CloudError::sync_version_conflict(std::int64_t expected, std::int64_t actual) {
    // Starts from the defaults, where kind is Unknown: without the next assignment to_string would
    // leave out both versions.
    CloudError e;
    e.kind = CloudErrorKind::SyncVersionConflict;
    e.expected = expected;
    e.actual = actual;
    return e;
}
CloudError CloudError::parent_refused(ParentCode code, std::string message) {
    CloudError e{CloudErrorKind::ParentRefused, 0, std::move(message)};
    e.parent_code = code;
    return e;
}
CloudError CloudError::with_status(CloudErrorKind kind, std::uint16_t status, std::string message) {
    return CloudError{kind, status, std::move(message)};
}

bool CloudError::has_status() const {
    // Has to match the kinds whose to_string text prints the status. Because of the default, a new
    // kind counts as having none until it is added here.
    switch (kind) {
    case CloudErrorKind::PermissionDenied:
    case CloudErrorKind::NotFound:
    case CloudErrorKind::Conflict:
    case CloudErrorKind::PayloadTooLarge:
    case CloudErrorKind::RateLimited:
    case CloudErrorKind::Server:
    case CloudErrorKind::Client:
        return true;
    default:
        return false;
    }
}

std::string CloudError::to_string() const {
    const std::string s = std::to_string(status);
    switch (kind) {
    case CloudErrorKind::PermissionDenied:
        return "Permission denied (HTTP " + s + "): " + message;
    case CloudErrorKind::Network:
        return "Network error: " + message;
    case CloudErrorKind::NotFound:
        return "Not found (HTTP " + s + "): " + message;
    case CloudErrorKind::Conflict:
        return "Conflict (HTTP " + s + "): " + message;
    case CloudErrorKind::SyncVersionConflict:
        return "Sync version conflict: expected=" + std::to_string(expected) +
               ", actual=" + std::to_string(actual);
    case CloudErrorKind::BoardNotFoundOrAccessDenied:
        return "Board not found or access denied in the cloud: " + message;
    case CloudErrorKind::ParentRefused:
        return "The cloud refused this board's parent (" + std::string(parent_code_text(parent_code)) +
               "): " + message;
    case CloudErrorKind::PayloadTooLarge:
        return "Payload too large (HTTP " + s + "): " + message;
    case CloudErrorKind::RateLimited:
        return "Rate limited (HTTP " + s + "): " + message;
    case CloudErrorKind::Server:
        return "Server error (HTTP " + s + "): " + message;
    case CloudErrorKind::Client:
        return "Client error (HTTP " + s + "): " + message;
    case CloudErrorKind::Told:
        // With code "REAUTH_REQUIRED" and message "Sign in" the text is "REAUTH_REQUIRED: Sign
        // in"; without a code there is no stray colon.
        return code.empty() ? message : code + ": " + message;
    case CloudErrorKind::Unknown:
        break;
    }
    return "Unknown error: " + message;
}

CloudError classify_http_error(std::uint16_t status, std::string body) {
    using K = CloudErrorKind;
    if (status == 401 || status == 403)
        return CloudError::with_status(K::PermissionDenied, status, std::move(body));
    if (status == 404)
        return CloudError::with_status(K::NotFound, status, std::move(body));
    // Must come before the 400 to 499 range, or a timeout would become Client. As Network it
    // carries status 0, so the number survives only in the message.
    if (status == 408)
        return CloudError::network("Request timeout (HTTP " + std::to_string(status) + "): " + body);
    if (status == 409)
        return CloudError::with_status(K::Conflict, status, std::move(body));
    if (status == 413)
        return CloudError::with_status(K::PayloadTooLarge, status, std::move(body));
    if (status == 429)
        return CloudError::with_status(K::RateLimited, status, std::move(body));
    if (status >= 500 && status <= 599)
        return CloudError::with_status(K::Server, status, std::move(body));
    // Takes what the exact tests above left over: 422 becomes Client with status 422, while 429
    // has already returned as RateLimited.
    if (status >= 400 && status <= 499)
        return CloudError::with_status(K::Client, status, std::move(body));
    // Redirects end here, since transfers do not follow them: 302 gives kind Unknown, status 0 and
    // a message starting "Unexpected HTTP 302: ".
    return CloudError::unknown("Unexpected HTTP " + std::to_string(status) + ": " + body);
}

} // namespace tobrel::cloud

namespace tobrel::cloud {

std::string status_with_reason(std::uint16_t status) {
    static const std::pair<std::uint16_t, const char*> phrases[] = {
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {204, "No Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {422, "Unprocessable Entity"},
        {425, "Too Early"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
    };
    // A linear search, so the order of the table does not matter; 418 is not in it and comes back
    // as plain "418".
    for (const auto& [code, text] : phrases)
        if (code == status)
            return std::to_string(status) + " " + text;
    return std::to_string(status);
}

} // namespace tobrel::cloud
