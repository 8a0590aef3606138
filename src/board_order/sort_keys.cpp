// The key arithmetic: integer parts with a length given by their head, fractions in base 62.
#include <algorithm>
#include <cstdio>

#include "board_order/board_order.h"
#include "json/writer.h"

namespace tobrel::board_order {
namespace {

// The digits stand in ascending ASCII order, so comparing two keys as plain strings gives the same
// result as comparing their digit values.
constexpr std::string_view DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::size_t BASE = 62;
// Head 'A' calls for 27 characters in all, hence 26 zeros. This integer is refused as a whole key,
// but may carry a fraction.
const std::string SMALLEST_INTEGER = "A" + std::string(26, '0');

bool is_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
// Expects a character that is_digit accepts; others are not detected and yield a meaningless
// value.
int digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return c - 'a' + 36;
}
char digit_char(int v) {
    return DIGITS[static_cast<std::size_t>(v)];
}

// Length of the integer part for a head letter; 0 for anything else.
std::size_t integer_length(char head) {
    // From 'a' upwards the integer part grows: 'a' has 2 characters, 'b' 3, 'z' 27. A longer
    // integer therefore has a greater head and sorts later without any padding.
    if (head >= 'a' && head <= 'z')
        return static_cast<std::size_t>(head - 'a') + 2;
    // Below 'a' the lengths mirror this: 'Z' has 2 characters, 'Y' 3, 'A' 27, so the longest
    // integers here sort first.
    if (head >= 'A' && head <= 'Z')
        return static_cast<std::size_t>('Z' - head) + 2;
    return 0;
}

BoardOrderError error(ErrorKind kind, std::string message) {
    return BoardOrderError{kind, std::move(message)};
}

// Adds one to the digits from the right, carrying past 'z': "a9" becomes "aA". When the carry
// leaves the digits, the head moves on and the length follows it: "az" becomes "b00", and "Yzz"
// becomes "Z0". Answers none for the largest integer. Expects a complete integer part, never an
// empty text.
std::optional<std::string> increment_integer(const std::string& integer) {
    char head = integer[0];
    std::string digits = integer.substr(1);
    bool carry = true;
    for (std::size_t i = digits.size(); i-- > 0 && carry;) {
        int v = digit_value(digits[i]) + 1;
        if (v == static_cast<int>(BASE)) {
            digits[i] = '0';
        } else {
            digits[i] = digit_char(v);
            carry = false;
        }
    }
    if (!carry)
        return head + digits;
    // The step from 'Z' to 'a' skips the characters that lie between them in ASCII; both heads
    // have one digit, so "Zz" goes straight to "a0".
    if (head == 'Z')
        return std::string("a0");
    if (head == 'z')
        return std::nullopt;
    char next = static_cast<char>(head + 1);
    if (head >= 'a')
        digits.push_back('0');
    else
        digits.pop_back();
    return next + digits;
}

// The mirror of increment_integer: "b00" becomes "az", "a0" becomes "Zz" and "Z0" becomes "Yzz".
// Answers none below the smallest integer.
std::optional<std::string> decrement_integer(const std::string& integer) {
    char head = integer[0];
    std::string digits = integer.substr(1);
    bool borrow = true;
    for (std::size_t i = digits.size(); i-- > 0 && borrow;) {
        int v = digit_value(digits[i]);
        if (v == 0) {
            digits[i] = 'z';
        } else {
            digits[i] = digit_char(v - 1);
            borrow = false;
        }
    }
    if (!borrow)
        return head + digits;
    if (head == 'a')
        return std::string("Zz");
    if (head == 'A')
        return std::nullopt;
    char prev = static_cast<char>(head - 1);
    if (prev <= 'Z')
        digits.push_back('z');
    else
        digits.pop_back();
    return prev + digits;
}

// A fraction strictly between a and b (b none: no upper bound).
std::string midpoint(std::string_view a, std::optional<std::string_view> b) {
    // Needs a below b, and b without a trailing zero. The result never ends in '0' either, so it
    // can serve as a bound in a later call. Examples: no bounds at all give "V" (digit 31), "1"
    // and "2" give "1V", "1" and "25" give "2".
    std::string out;
    for (;;) {
        if (b) {
            std::size_t n = 0;
            // A missing digit of a counts as '0', so "" and "01" share the prefix "0". The prefix
            // is copied out and the search goes on with the rest.
            while (n < b->size() && (n < a.size() ? a[n] : '0') == (*b)[n])
                ++n;
            if (n > 0) {
                out.append(b->substr(0, n));
                a = n < a.size() ? a.substr(n) : std::string_view{};
                b = b->substr(n);
                continue;
            }
        }
        int x = a.empty() ? 0 : digit_value(a[0]);
        // Without an upper bound the next digit may go up to one past 'z', so 62 takes the place
        // of b's digit.
        int y = b ? (b->empty() ? 0 : digit_value((*b)[0])) : static_cast<int>(BASE);
        if (y - x > 1) {
            out.push_back(digit_char((x + y + 1) / 2));
            return out;
        }
        // The first digits are neighbours and b goes on after its own, so b's first digit alone is
        // already above a and below b.
        if (b && b->size() > 1) {
            out.push_back((*b)[0]);
            return out;
        }
        // No digit fits between the two. Keeping a's digit puts the result below b whatever
        // follows, so b no longer limits the rest.
        out.push_back(digit_char(x));
        a = a.empty() ? a : a.substr(1);
        b.reset();
    }
}

struct Split {
    std::string integer;
    std::string fraction;
};
// The key must have passed is_valid_sort_key: the head is read without a check for an empty key,
// and the cut relies on the integer part being complete.
Split split(const std::string& key) {
    std::size_t n = integer_length(key[0]);
    return {key.substr(0, n), key.substr(n)};
}

std::string show_bound(const OptKey& key) {
    return key ? "Some(" + quote_key(*key) + ")" : "None";
}

// Equal bounds are refused along with reversed ones, since no key lies strictly between them.
Result<void, BoardOrderError> check_bounds(const OptKey& lower, const OptKey& upper) {
    if (lower && !is_valid_sort_key(*lower))
        return Err{error(ErrorKind::bound_invalid_lower,
                         "invalid sort key for the lower bound: " + quote_key(*lower))};
    if (upper && !is_valid_sort_key(*upper))
        return Err{error(ErrorKind::bound_invalid_upper,
                         "invalid sort key for the upper bound: " + quote_key(*upper))};
    if (lower && upper && *lower >= *upper)
        return Err{error(ErrorKind::bounds_unordered, *lower + " >= " + *upper)};
    return {};
}

// Steps 2 to 5 of the key between two checked bounds, without the length limit.
OrderResult<std::string> between_unchecked(const OptKey& lower, const OptKey& upper) {
    if (!lower && !upper)
        return std::string("a0");
    if (!lower) {
        Split u = split(*upper);
        // There is no lower integer to step down to, so the new key goes below upper within the
        // fraction. A valid upper always has a fraction here, because the bare integer is not a
        // valid key.
        if (u.integer == SMALLEST_INTEGER)
            return u.integer + midpoint("", std::string_view(u.fraction));
        // Dropping the fraction gives a shorter key that is still lower: "a1V" yields "a1".
        if (!u.fraction.empty())
            return u.integer;
        auto dec = decrement_integer(u.integer);
        // The smallest integer is not a valid key on its own, so arriving at it counts as having
        // no room.
        if (!dec || *dec == SMALLEST_INTEGER)
            return Err{error(ErrorKind::no_room_below, "cannot generate a key below " + *upper)};
        return *dec;
    }
    Split l = split(*lower);
    // Appending steps to the next integer and drops the fraction, "a1V" to "a2", so keys stay
    // short. Only at the largest integer does the fraction start to grow.
    if (!upper) {
        if (auto inc = increment_integer(l.integer))
            return *inc;
        return l.integer + midpoint(l.fraction, std::nullopt);
    }
    Split u = split(*upper);
    // Both keys share the integer, so only the fractions are halved: "a1" and "a1V" give "a1G".
    if (l.integer == u.integer)
        return l.integer + midpoint(l.fraction, std::string_view(u.fraction));
    auto inc = increment_integer(l.integer);
    if (!inc)
        return Err{error(ErrorKind::no_room_above, "cannot generate a key above " + *lower)};
    // A whole integer is preferred when it fits: "a0" and "a2" give "a1". Between "a0" and "a1" it
    // does not, as the step reaches upper itself, and the result is "a0V".
    if (*inc < *upper)
        return *inc;
    return l.integer + midpoint(l.fraction, std::nullopt);
}

} // namespace

std::string_view BoardOrderError::code() const {
    switch (kind) {
    case ErrorKind::bound_invalid_lower:
        return "bound_invalid_lower";
    case ErrorKind::bound_invalid_upper:
        return "bound_invalid_upper";
    case ErrorKind::bounds_unordered:
        return "bounds_unordered";
    case ErrorKind::no_room_below:
        return "no_room_below";
    case ErrorKind::no_room_above:
        return "no_room_above";
    case ErrorKind::key_too_long:
        return "key_too_long";
    case ErrorKind::count_invalid:
        return "count_invalid";
    case ErrorKind::viewer_blank:
        return "viewer_blank";
    case ErrorKind::remote_key_invalid:
        return "remote_key_invalid";
    }
    return "unknown";
}

std::string BoardOrderError::text() const {
    return std::string(code()) + ": " + message;
}

// Accepts only keys that the arithmetic can work from, so the helpers above can index and split
// without further checks. An incomplete integer such as "b0" is refused, because head 'b' needs
// two digits.
bool is_valid_sort_key(std::string_view key) {
    if (key.empty() || key.size() > MAX_SORT_KEY_LENGTH)
        return false;
    std::size_t n = integer_length(key[0]);
    if (n == 0 || key.size() < n)
        return false;
    if (!std::all_of(key.begin() + 1, key.end(), is_digit))
        return false;
    // Nothing fits between a fraction and the same fraction with a zero added, so "a1V0" is
    // refused. In "a0" the zero belongs to the integer and is fine.
    if (key.size() > n && key.back() == '0')
        return false;
    // As a key this would leave no room for anything below it.
    if (key.size() == n && key == SMALLEST_INTEGER)
        return false;
    return true;
}

std::string quote_key(std::string_view key) {
    std::string out;
    json::append_string(out, key);
    return out;
}

// The limit is applied to the finished key, so key_too_long means that the bounds themselves were
// valid and in order. mint_sort_key relies on that kind to choose a rebalance.
OrderResult<std::string> sort_key_between(const OptKey& lower, const OptKey& upper) {
    if (auto checked = check_bounds(lower, upper); !checked)
        return Err{checked.error()};
    auto key = between_unchecked(lower, upper);
    if (key && key->size() > MAX_SORT_KEY_LENGTH)
        return Err{error(ErrorKind::key_too_long,
                         "the key between " + show_bound(lower) + " and " + show_bound(upper) + " is " +
                             std::to_string(key->size()) + " characters, longer than MAX_SORT_KEY_LENGTH (" +
                             std::to_string(MAX_SORT_KEY_LENGTH) + "): rebalance the folder instead")};
    return key;
}

// Answers n keys in ascending order, strictly inside the bounds, or the first error and no keys.
OrderResult<std::vector<std::string>> sort_keys_between(const OptKey& lower, const OptKey& upper,
                                                        std::int64_t n) {
    if (n < 0)
        return Err{error(ErrorKind::count_invalid, "n must be a non-negative integer: " + std::to_string(n))};
    // Bad bounds are reported even when no key is wanted; the recursion below also asks for zero
    // keys, as with n = 2.
    if (n == 0) {
        if (auto checked = check_bounds(lower, upper); !checked)
            return Err{checked.error()};
        return std::vector<std::string>{};
    }
    std::vector<std::string> keys;
    // With both bounds the gap is split at a middle key and each half is filled in turn, so key
    // length grows with the depth of the halving and not with n. Three keys between "a0" and "a1"
    // are "a0G", "a0V" and "a0l".
    if (n == 1 || (lower && upper)) {
        auto c = sort_key_between(lower, upper);
        if (!c)
            return Err{c.error()};
        if (n == 1)
            return std::vector<std::string>{*c};
        auto below = sort_keys_between(lower, *c, n / 2);
        if (!below)
            return below;
        // n / 2 keys below, the middle one and these make n together.
        auto above = sort_keys_between(*c, upper, n - n / 2 - 1);
        if (!above)
            return above;
        keys = std::move(*below);
        keys.push_back(*c);
        keys.insert(keys.end(), above->begin(), above->end());
        return keys;
    }
    keys.reserve(static_cast<std::size_t>(n));
    if (!upper) {
        OptKey prev = lower;
        for (std::int64_t i = 0; i < n; ++i) {
            auto k = sort_key_between(prev, std::nullopt);
            if (!k)
                return Err{k.error()};
            keys.push_back(*k);
            prev = std::move(*k);
        }
        return keys;
    }
    // Open below: each key is made under the previous one, so they come out descending and are
    // reversed at the end. Two keys below "a0" are made as "Zz", "Zy" and returned as "Zy", "Zz".
    OptKey next = upper;
    for (std::int64_t i = 0; i < n; ++i) {
        auto k = sort_key_between(std::nullopt, next);
        if (!k)
            return Err{k.error()};
        keys.push_back(*k);
        next = std::move(*k);
    }
    std::reverse(keys.begin(), keys.end());
    return keys;
}

// Counts up through whole integers from "a0" without fractions. The first 62 keys run to "az" and
// the next is "b00".
OrderResult<std::vector<std::string>> initial_sort_keys(std::uint64_t n) {
    std::vector<std::string> keys;
    if (n == 0)
        return keys;
    // The cap keeps a huge n from claiming its memory at once; beyond it the vector grows as keys
    // are made.
    keys.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, 1u << 20)));
    keys.emplace_back("a0");
    while (keys.size() < n) {
        auto next = increment_integer(keys.back());
        if (!next)
            return Err{
                error(ErrorKind::no_room_above, "cannot generate " + std::to_string(n) + " initial keys")};
        keys.push_back(std::move(*next));
    }
    return keys;
}

// An absent key is accepted and stays absent, but an empty text is an error. The key in the
// message is shortened, since a refused one can have any length.
OrderResult<OptKey> check_remote_sort_key(std::string_view cloud_board_id, const OptKey& sort_key) {
    if (!sort_key)
        return OptKey{};
    if (!is_valid_sort_key(*sort_key))
        return Err{error(ErrorKind::remote_key_invalid, "invalid sort key for remote board " +
                                                            std::string(cloud_board_id) + ": " +
                                                            truncate_for_log(*sort_key))};
    return sort_key;
}

// Counts UTF-8 characters and not bytes, and cuts only where a character starts. A text of 70
// characters keeps 64 and ends in a note giving 70; one of exactly 64 comes back whole.
std::string truncate_for_log(std::string_view text) {
    constexpr std::size_t LIMIT = 64;
    std::size_t chars = 0;
    std::size_t cut = text.size();
    for (std::size_t i = 0; i < text.size();) {
        // Reached with this count once, at the start of the 65th character. The loop still runs
        // on, because the note needs the full count.
        if (chars == LIMIT)
            cut = i;
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        if (len > 1) {
            bool ok = i + len <= text.size();
            for (std::size_t k = 1; ok && k < len; ++k)
                ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            // A broken sequence counts as a single byte, so the bytes after it are looked at
            // afresh and not swallowed.
            if (!ok)
                len = 1;
        }
        i += len;
        ++chars;
    }
    if (chars <= LIMIT)
        return std::string(text);
    return std::string(text.substr(0, cut)) + "… (" + std::to_string(chars) + " characters)";
}

} // namespace tobrel::board_order
