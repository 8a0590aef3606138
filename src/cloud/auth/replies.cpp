#include "cloud/auth/replies.h"

#include "core/log.h"

namespace tobrel::cloud {

Result<SupabaseAuthResponse> parse_auth_response(const Transfer& reply) {
    if (reply.state() != Transfer::State::Done)
        return fail(reply.failure().empty() ? std::string("the response body could not be read") : reply.failure());
    return read_auth_response(reply.body());
}

std::string auth_parse_error(std::string_view operation, std::string_view error) {
    log::warn(LOG_TARGET, "Failed to parse " + std::string(operation) + " response: " + log_excerpt(error));
    return AUTH_UNREADABLE_MESSAGE;
}

std::string auth_transport_error(std::string_view operation, std::string_view error) {
    log::warn(LOG_TARGET, "The " + std::string(operation) + " request did not reach the server: " + std::string(error));
    return AUTH_UNREACHABLE_MESSAGE;
}

} // namespace tobrel::cloud
