/*
 * Trims first and measures afterwards, so surrounding white space does not count towards the
 * limit. The answer is a view, not a copy.
 */
#include "core/email.h"

#include "core/utf8.h"

namespace tobrel {

std::optional<std::string_view> checked_email(std::string_view typed) {
    const std::string_view address = utf8::trim_space(typed);
    if (address.find('@') == std::string_view::npos || address.size() > MAX_EMAIL_BYTES)
        return std::nullopt;
    return address;
}

} // namespace tobrel
