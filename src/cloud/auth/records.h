#pragma once
// The authentication service's token reply and its user, read strictly: every key of the
// record compared byte for byte, a key given twice fails, required keys must be present, and
// `expires_in` must be a whole number in the signed 64-bit range. Unknown keys are skipped.
#include "json/record.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tobrel::cloud {

struct SupabaseUser {
    std::string id;
    std::optional<std::string> email;
    std::string created_at;
    std::optional<std::string> updated_at;
};
constexpr auto json_record(json::Of<SupabaseUser>) {
    using namespace json::describe;
    return record<SupabaseUser>("struct SupabaseUser", field("id", &SupabaseUser::id, required, needs_value),
                                field("email", &SupabaseUser::email, optional, may_leave_off),
                                field("created_at", &SupabaseUser::created_at, required, needs_value),
                                field("updated_at", &SupabaseUser::updated_at, optional, may_leave_off));
}

struct SupabaseAuthResponse {
    std::string access_token;
    std::string refresh_token;
    std::int64_t expires_in = 0;
    std::string token_type;
    SupabaseUser user;
};
constexpr auto json_record(json::Of<SupabaseAuthResponse>) {
    using namespace json::describe;
    return record<SupabaseAuthResponse>(
        "struct SupabaseAuthResponse",
        field("access_token", &SupabaseAuthResponse::access_token, required, needs_value),
        field("refresh_token", &SupabaseAuthResponse::refresh_token, required, needs_value),
        field("expires_in", &SupabaseAuthResponse::expires_in, required, needs_value),
        field("token_type", &SupabaseAuthResponse::token_type, required, needs_value),
        field("user", &SupabaseAuthResponse::user, required, needs_value));
}

// A token reply's text read as one record; the JSON reader's failure text otherwise.
Result<SupabaseAuthResponse> read_auth_response(std::string_view text);

} // namespace tobrel::cloud
