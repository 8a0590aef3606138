#pragma once
// The one timestamp text the back end stores and sends: RFC 3339 in UTC with "+00:00"; and the
// reading of RFC 3339 texts with any offset as instants.
#include "core/result.h"

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace tobrel {

// A UTC date-time: calendar date, seconds of the day and nanoseconds.
struct UtcDateTime {
    std::int64_t year = 1970;
    unsigned month = 1; // 1-12
    unsigned day = 1;   // 1-31
    std::uint32_t seconds_of_day = 0;
    std::uint32_t nanos = 0; // 0 to 999,999,999
};

UtcDateTime utc_from_unix(std::int64_t seconds, std::uint32_t nanos);
std::string format_rfc3339(const UtcDateTime& t);
std::string format_rfc3339(std::chrono::system_clock::time_point t);
// format_rfc3339 of the real-time clock now.
std::string now_rfc3339();

// A point in time as Unix seconds and nanoseconds; ordered as instants.
struct Instant {
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0; // 0 to 999,999,999
    // NOLINTNEXTLINE(modernize-use-nullptr): the defaulted comparison is flagged for its own zero
    auto operator<=>(const Instant&) const = default;
};
Instant to_instant(std::chrono::system_clock::time_point t);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)": "T" may also be "t" or a blank, "Z"
// also "z", the fraction has one or more digits (those past nine are dropped), a second of 60
// (a leap second) counts as the first second of the next minute. Hand-written because the
// standard library here has no std::chrono::parse. The error says what is wrong.
Result<Instant> parse_rfc3339(std::string_view text);

} // namespace tobrel
