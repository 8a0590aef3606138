#pragma once
// The rules an address and a new password must pass before either is sent to the service.
#include "core/result.h"

#include <cstddef>
#include <string_view>

namespace tobrel::cloud {

inline constexpr std::size_t MAX_EMAIL_LENGTH = 254;    // bytes of UTF-8
inline constexpr std::size_t MIN_PASSWORD_LENGTH = 12;  // characters
inline constexpr std::size_t MAX_PASSWORD_LENGTH = 128; // characters

// A non-empty address of at most 254 bytes with an "@" that is neither first nor last, whose
// domain part (after the first "@") holds a "." but does not begin with one, and which does not
// end with "." . Nothing else is judged.
Result<void> validate_email(std::string_view email);
// 12 to 128 characters, no NUL, and at least one ASCII upper-case letter, lower-case letter and
// digit, tested in that order.
Result<void> validate_password(std::string_view password);

} // namespace tobrel::cloud
