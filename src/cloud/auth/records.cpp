/*
 * Reads an authentication token reply's text into one checked record.
 */
#include "cloud/auth/records.h"

namespace tobrel::cloud {

Result<SupabaseAuthResponse> read_auth_response(std::string_view text) {
    return json::from_text<SupabaseAuthResponse>(text);
}

} // namespace tobrel::cloud
