#pragma once
// The account-wide preferences: the `preferences` column of the user's `user_profiles` row, a
// JSON object the back end stores and returns as the page wrote it. Only the signed-in account's
// row is asked for; the backend's row security stays the real barrier.
#include "core/events.h"
#include "core/result.h"
#include "json/value.h"

#include <cstddef>
#include <string_view>

namespace tobrel::cloud {

inline constexpr std::size_t MAX_PREFERENCES_BYTES = 8192;
inline constexpr std::size_t MAX_PROFILE_USER_ID_BYTES = 128;
inline constexpr const char* NOT_SIGNED_IN_ACCOUNT_MESSAGE =
    "Account preferences can only be used for the signed-in account";

// At most 128 bytes of ASCII letters, digits, "-" and "_", at least one.
Result<void> validate_profile_user_id(std::string_view user_id);
// An object whose compact JSON form is at most MAX_PREFERENCES_BYTES.
Result<void> check_preferences(const json::Value& preferences);

// The stored preferences, or null when there are none.
Result<json::Value> get_account_preferences(EventSink& events, std::string_view user_id);
Result<void> set_account_preferences(EventSink& events, std::string_view user_id,
                                     const json::Value& preferences);

} // namespace tobrel::cloud
