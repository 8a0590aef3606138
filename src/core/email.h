#pragma once
// The one rule for an e-mail address a user types to invite or share with someone.
#include <cstddef>
#include <optional>
#include <string_view>

namespace tobrel {

inline constexpr std::size_t MAX_EMAIL_BYTES = 254;
inline constexpr const char* INVALID_EMAIL_MESSAGE = "Invalid email address";

// The address trimmed of white space (Unicode White_Space) at both ends, when the rest holds an
// "@" and is at most MAX_EMAIL_BYTES bytes; nothing otherwise. Nothing more is judged: the
// server decides whether anyone has that address.
std::optional<std::string_view> checked_email(std::string_view typed);

} // namespace tobrel
