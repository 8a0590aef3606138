/*
 * Converts between Unix time and RFC 3339 text in both directions. Going out, a time point is
 * split into whole seconds and nanoseconds, utc_from_unix turns the seconds into a calendar date,
 * and format_rfc3339 prints it with a +00:00 offset. Coming in, parse_rfc3339 reads the fields by
 * position, checks them and uses days_from_civil to get back to seconds. Nanoseconds count forward
 * from the second, also before 1970.
 */
#include "core/time_text.h"

#include <cstdio>

namespace tobrel {

UtcDateTime utc_from_unix(std::int64_t seconds, std::uint32_t nanos) {
    std::int64_t days = seconds / 86400;
    std::int64_t rem = seconds % 86400;
    // Division truncates towards zero; this makes it round down. Second -1 starts as day 0,
    // remainder -1, and becomes day -1, second 86399, which is 1969-12-31 23:59:59.
    if (rem < 0) {
        rem += 86400;
        days -= 1;
    }
    // Civil-from-days (proleptic Gregorian), valid for the whole int64 day range we use.
    const std::int64_t z = days + 719468;
    // Counts in eras of 400 years, 146097 days, from 1 March of year 0; a year that starts in
    // March has its leap day last. Unix day 0 gives era 4, day of era 135080, year of era 369 and
    // day of year 306.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are counted from March: day 306 gives 10, which is January. The year that began in
    // March 1969 is then raised by one to 1970.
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
    // Uses the shortest of 0, 3, 6 or 9 digits that loses nothing: 500000000 prints .500 and
    // 1500000 prints .001500.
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

std::string now_rfc3339() {
    return format_rfc3339(std::chrono::system_clock::now());
}

Instant to_instant(std::chrono::system_clock::time_point tp) {
    const auto ns_total = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
    std::int64_t secs = ns_total / 1'000'000'000;
    std::int64_t ns = ns_total % 1'000'000'000;
    // A time of -1.5 s splits into -1 and -500000000, which becomes second -2 plus 500000000 ns.
    if (ns < 0) {
        ns += 1'000'000'000;
        secs -= 1;
    }
    return Instant{secs, static_cast<std::uint32_t>(ns)};
}

namespace {

bool read_digits(std::string_view s, std::size_t pos, std::size_t n, unsigned& out) {
    if (pos + n > s.size())
        return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        out = out * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return true;
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February belong to the year before, as in utc_from_unix. 1970-01-01 becomes year
    // 1969, day 306, and the sum comes to 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // For m > 2 the -3 wraps in unsigned arithmetic and the sum wraps back: March gives 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

} // namespace

Result<Instant> parse_rfc3339(std::string_view s) {
    unsigned year, month, day, hour, minute, second;
    // A position at or past the end means the text stopped short; an earlier one is reported as a
    // wrong character.
    const auto bad = [&](std::size_t pos) -> Result<Instant> {
        return fail(pos >= s.size() ? "premature end of input" : "input contains invalid characters");
    };
    if (!read_digits(s, 0, 4, year))
        return bad(s.size() < 4 ? s.size() : 0);
    if (s.size() <= 4 || s[4] != '-')
        return bad(4);
    if (!read_digits(s, 5, 2, month))
        return bad(5);
    if (s.size() <= 7 || s[7] != '-')
        return bad(7);
    if (!read_digits(s, 8, 2, day))
        return bad(8);
    if (s.size() <= 10 || (s[10] != 'T' && s[10] != 't' && s[10] != ' '))
        return bad(10);
    if (!read_digits(s, 11, 2, hour))
        return bad(11);
    if (s.size() <= 13 || s[13] != ':')
        return bad(13);
    if (!read_digits(s, 14, 2, minute))
        return bad(14);
    if (s.size() <= 16 || s[16] != ':')
        return bad(16);
    if (!read_digits(s, 17, 2, second))
        return bad(17);
    std::size_t pos = 19;
    std::uint32_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t n = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Digits after the ninth are read but dropped, without rounding. Fewer are scaled up:
            // .5 reads as 5 and is multiplied by ten eight times, to 500000000.
            if (n < 9)
                nanos = nanos * 10 + static_cast<std::uint32_t>(s[pos] - '0');
            ++n;
            ++pos;
        }
        if (n == 0)
            return bad(pos);
        for (std::size_t k = n; k < 9; ++k)
            nanos *= 10;
    }
    std::int64_t offset = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        unsigned oh, om;
        if (!read_digits(s, pos + 1, 2, oh))
            return bad(pos + 1);
        if (s.size() <= pos + 3 || s[pos + 3] != ':')
            return bad(pos + 3);
        if (!read_digits(s, pos + 4, 2, om))
            return bad(pos + 4);
        if (oh > 23 || om > 59)
            return fail("input is out of range");
        // Local time minus offset is UTC: 10:00+02:00 has offset 7200 and means 08:00 UTC.
        offset = (s[pos] == '-' ? -1 : 1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
        pos += 6;
    } else {
        return bad(pos);
    }
    if (pos != s.size())
        return fail("trailing input");
    static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is tested before it indexes DAYS. Second 60 is allowed for leap seconds and counts
    // as the first second of the next minute.
    if (month < 1 || month > 12 || day < 1 || day > (month == 2 && leap ? 29u : DAYS[month - 1]) ||
        hour > 23 || minute > 59 || second > 60)
        return fail("input is out of range");
    const std::int64_t local = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return Instant{local - offset, nanos};
}

} // namespace tobrel
