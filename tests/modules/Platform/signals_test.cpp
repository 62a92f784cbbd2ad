/*
 * Checks the signal-safe conversion from Unix seconds to a UTC calendar against the ordinary one,
 * to_calendar, field by field over a table of edge dates.
 */
#include <gtest/gtest.h>

#include "Platform/Platform_Signals.h"

TEST(Signal_Safe_Calendar, AgreesWithTheLibraryConversion) {
    // Leap days, century rules, the epoch, before the epoch and far ahead.
    const s64 cases[] = {0,
                         -1,
                         86399,
                         86400,
                         951782400 /* 2000-02-29 */,
                         1709647629 /* 2024-03-05T14:07:09 */,
                         4107542399 /* 2100-02-28T23:59:59 */,
                         4107542400,
                         -14182941,
                         253402300799};
    // The nanoseconds count forward from the second even before the epoch: -1 with 123456789 is
    // 23:59:59.123 on 1969-12-31, so each case expects 123 milliseconds (123456789 / 1000000,
    // rounded down).
    for (s64 seconds : cases) {
        Calendar_Time expected = to_calendar(dideri_from_unix(seconds, 123456789), false);
        Calendar_Time got = utc_calendar_from_unix_signal_safe(seconds, 123456789);
        EXPECT_EQ(got.year, expected.year) << seconds;
        EXPECT_EQ(got.month, expected.month) << seconds;
        EXPECT_EQ(got.day, expected.day) << seconds;
        EXPECT_EQ(got.hour, expected.hour) << seconds;
        EXPECT_EQ(got.minute, expected.minute) << seconds;
        EXPECT_EQ(got.second, expected.second) << seconds;
        EXPECT_EQ(got.millisecond, 123) << seconds;
        EXPECT_EQ(got.day_of_week, expected.day_of_week) << seconds;
    }
}
