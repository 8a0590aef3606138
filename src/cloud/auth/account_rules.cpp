/*
 * Checks an email address and a new password by scanning their bytes, keeping no state; the first
 * rule broken returns its message as the failure, and an empty Result means the input passed.
 */
#include "cloud/auth/account_rules.h"

#include <algorithm>
#include <string>

namespace tobrel::cloud {

Result<void> validate_email(std::string_view email) {
    if (email.empty())
        return fail(std::string("Email cannot be empty"));
    if (email.size() > MAX_EMAIL_LENGTH)
        return fail("Email exceeds maximum length of " + std::to_string(MAX_EMAIL_LENGTH) + " characters");
    const std::size_t at = email.find('@');
    // Refusing a final "@" also keeps the domain below non-empty, which its front() call needs.
    if (at == std::string_view::npos || at == 0 || at == email.size() - 1)
        return fail(std::string("Invalid email format"));
    const std::string_view domain = email.substr(at + 1);
    if (domain.find('.') == std::string_view::npos || domain.front() == '.' || email.back() == '.')
        return fail(std::string("Invalid email format"));
    return {};
}

Result<void> validate_password(std::string_view password) {
    // Characters, not bytes: every byte but a UTF-8 continuation byte starts one.
    const auto characters =
        static_cast<std::size_t>(std::count_if(password.begin(), password.end(), [](char c) {
            // Continuation bytes have the form 10xxxxxx, so "é" (0xC3 0xA9) counts once, for 0xC3.
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    if (characters < MIN_PASSWORD_LENGTH)
        return fail("Password must be at least " + std::to_string(MIN_PASSWORD_LENGTH) + " characters");
    if (characters > MAX_PASSWORD_LENGTH)
        return fail("Password exceeds maximum length of " + std::to_string(MAX_PASSWORD_LENGTH) +
                    " characters");
    if (password.find('\0') != std::string_view::npos)
        return fail(std::string("Password contains invalid characters"));
    // Bytes of multi-byte UTF-8 characters lie outside these ASCII ranges whether char is signed
    // or not, so "É" doesn't count as an uppercase letter.
    const auto has = [&](char lo, char hi) {
        return std::any_of(password.begin(), password.end(), [&](char c) { return c >= lo && c <= hi; });
    };
    if (!has('A', 'Z'))
        return fail(std::string("Password must contain at least one uppercase letter"));
    if (!has('a', 'z'))
        return fail(std::string("Password must contain at least one lowercase letter"));
    if (!has('0', '9'))
        return fail(std::string("Password must contain at least one number"));
    return {};
}

} // namespace tobrel::cloud
