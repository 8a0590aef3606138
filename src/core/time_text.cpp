#include "core/time_text.h"

#include <cstdio>

namespace tobrel {

UtcDateTime utc_from_unix(std::int64_t seconds, std::uint32_t nanos) {
    std::int64_t days = seconds / 86400;
    std::int64_t rem = seconds % 86400;
    if (rem < 0) {
        rem += 86400;
        days -= 1;
    }
    // Civil-from-days (proleptic Gregorian), valid for the whole int64 day range we use.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    UtcDateTime t;
    t.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    t.year = yoe + era * 400 + (t.month <= 2 ? 1 : 0);
    t.seconds_of_day = static_cast<std::uint32_t>(rem);
    t.nanos = nanos;
    return t;
}

std::string format_rfc3339(const UtcDateTime& t) {
    char year[32];
    if (t.year >= 0 && t.year <= 9999) {
        std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(t.year));
    } else {
        // Outside 0-9999 the sign is explicit and the field is at least five characters wide.
        std::snprintf(year, sizeof year, "%+05lld", static_cast<long long>(t.year));
    }
    const unsigned h = t.seconds_of_day / 3600, m = (t.seconds_of_day / 60) % 60, s = t.seconds_of_day % 60;
    char body[64];
    std::snprintf(body, sizeof body, "-%02u-%02uT%02u:%02u:%02u", t.month, t.day, h, m, s);
    char frac[16] = "";
    const std::uint32_t ns = t.nanos;
    if (ns == 0) {
    } else if (ns % 1'000'000 == 0) {
        std::snprintf(frac, sizeof frac, ".%03u", ns / 1'000'000);
    } else if (ns % 1'000 == 0) {
        std::snprintf(frac, sizeof frac, ".%06u", ns / 1'000);
    } else {
        std::snprintf(frac, sizeof frac, ".%09u", ns);
    }
    return std::string(year) + body + frac + "+00:00";
}

std::string format_rfc3339(std::chrono::system_clock::time_point tp) {
    const auto ns_total = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
    std::int64_t secs = ns_total / 1'000'000'000;
    std::int64_t ns = ns_total % 1'000'000'000;
    if (ns < 0) {
        ns += 1'000'000'000;
        secs -= 1;
    }
    return format_rfc3339(utc_from_unix(secs, static_cast<std::uint32_t>(ns)));
}

std::string now_rfc3339() { return format_rfc3339(std::chrono::system_clock::now()); }

} // namespace tobrel
