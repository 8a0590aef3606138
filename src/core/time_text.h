#pragma once
// The one timestamp text the back end stores and sends: RFC 3339 in UTC with "+00:00".
#include <chrono>
#include <cstdint>
#include <string>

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

} // namespace tobrel
