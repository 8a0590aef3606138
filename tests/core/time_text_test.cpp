/*
 * Checks the writing and reading of RFC 3339 times against fixed tables. Seconds since 1970 with
 * nanoseconds are split into date fields and written as text in UTC; texts with an offset are read
 * back into an Instant, which compares equal for the same moment. The last check joins both
 * directions.
 */
#include "core/time_text.h"

#include <gtest/gtest.h>

using namespace tobrel;

TEST(TimeText, FormatsRfc3339) {
    const std::int64_t t0 = 1740832496; // 2025-03-01T12:34:56Z
    // The fraction takes 0, 3, 6 or 9 digits, the fewest that lose nothing: 120,000 ns needs six.
    // Years past 9999 or before 0 carry a sign.
    struct Row {
        std::int64_t secs;
        std::uint32_t ns;
        const char* text;
    } rows[] = {
        {t0, 0, "2025-03-01T12:34:56+00:00"},
        {t0, 500'000'000, "2025-03-01T12:34:56.500+00:00"},
        {t0, 120'000, "2025-03-01T12:34:56.000120+00:00"},
        {t0, 1, "2025-03-01T12:34:56.000000001+00:00"},
        {t0, 999'999'999, "2025-03-01T12:34:56.999999999+00:00"},
        {0, 0, "1970-01-01T00:00:00+00:00"},
        {-1, 0, "1969-12-31T23:59:59+00:00"},
        {951782400, 0, "2000-02-29T00:00:00+00:00"},
        {-30641760000, 0, "0999-01-01T00:00:00+00:00"},
        {253402300800, 0, "+10000-01-01T00:00:00+00:00"},
        {-62167219200 - 86400, 0, "-0001-12-31T00:00:00+00:00"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(format_rfc3339(utc_from_unix(r.secs, r.ns)), r.text) << r.secs;
}

TEST(TimeText, FromDateTimeFields) {
    // The fourth field is the second of the day: 3661 is 01:01:01.
    UtcDateTime t{999, 7, 4, 3600 + 60 + 1, 0};
    EXPECT_EQ(format_rfc3339(t), "0999-07-04T01:01:01+00:00");
    EXPECT_EQ(format_rfc3339(std::chrono::system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
    // Before 1970 the second rounds down and the fraction counts up from it: -1 ms is second -1
    // plus 999 ms.
    EXPECT_EQ(format_rfc3339(std::chrono::system_clock::time_point{} - std::chrono::milliseconds(1)),
              "1969-12-31T23:59:59.999+00:00");
}

TEST(TimeText, ParsesRfc3339WithAnyOffsetAsInstants) {
    const std::int64_t t0 = 1740832496; // 2025-03-01T12:34:56Z
    struct Row {
        const char* text;
        std::int64_t secs;
        std::uint32_t ns;
    } rows[] = {
        {"2025-03-01T12:34:56+00:00", t0, 0},
        {"2025-03-01T12:34:56Z", t0, 0},
        {"2025-03-01t12:34:56z", t0, 0},
        {"2025-03-01 12:34:56Z", t0, 0},
        {"2025-03-02T02:34:56.5+14:00", t0, 500'000'000},
        {"2025-03-01T00:34:56.000120-12:00", t0, 120'000},
        {"2025-03-01T12:34:56.1234567891234Z", t0, 123'456'789},
        {"2025-03-01T12:34:60Z", t0 + 4, 0},
        {"1969-12-31T23:59:59+00:00", -1, 0},
        {"2000-02-29T00:00:00+00:00", 951782400, 0},
    };
    // The offset is subtracted: 02:34:56 at +14:00 is 12:34:56 UTC the day before. Second 60 runs
    // on into the next minute, here 12:35:00.
    for (const auto& r : rows) {
        auto got = parse_rfc3339(r.text);
        ASSERT_TRUE(got.ok()) << r.text << ": " << got.error();
        EXPECT_EQ(*got, (Instant{r.secs, r.ns})) << r.text;
    }
    for (const char* bad : {"", "2025-03-01", "2025-03-01T12:34:56", "2025-03-01T12:34:56.Z",
                            "2025-02-30T00:00:00Z", "2025-03-01T24:00:00Z", "2025-03-01T12:34:56+24:00",
                            "2025-03-01T12:34:56Zx", "2025-03-01T12:34:56+0100", "x025-03-01T12:34:56Z"})
        EXPECT_FALSE(parse_rfc3339(bad).ok()) << bad;
    // The writer's own texts read back as the same instant.
    const auto now = std::chrono::system_clock::now();
    EXPECT_EQ(parse_rfc3339(format_rfc3339(now)).value(), to_instant(now));
}
