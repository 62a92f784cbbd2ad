#include <gtest/gtest.h>

#include "Platform/Platform_Time.h"

TEST(Dideri_Time, ZeroIsTheEpochOfTheFormat) {
    // Zero is 1969-07-20 20:17:39 UTC.
    Calendar_Time c = to_calendar(Dideri_Time{}, false);
    EXPECT_EQ(c.year, 1969);
    EXPECT_EQ(c.month, 7);
    EXPECT_EQ(c.day, 20);
    EXPECT_EQ(c.hour, 20);
    EXPECT_EQ(c.minute, 17);
    EXPECT_EQ(c.second, 39);
    // A FILETIME of the Unix epoch maps to the same value as the Unix form.
    __int128 filetime_epoch = (__int128)116444736000000000LL;
    __int128 from_filetime = filetime_epoch * 100000000 - (__int128)11630290659LL * 1000000000000000LL;
    EXPECT_TRUE(dideri_from_unix(0, 0) == dideri_from_value(from_filetime));
    s64 s, ns;
    dideri_to_unix(dideri_from_unix(-5, 250), &s, &ns);
    EXPECT_EQ(s, -5);
    EXPECT_EQ(ns, 250);
    Calendar_Time round = to_calendar(from_calendar(Calendar_Time{2024, 3, 5, 14, 7, 9, 123, 0}, false), false);
    EXPECT_EQ(round.year, 2024);
    EXPECT_EQ(round.millisecond, 123);
    EXPECT_EQ(round.day_of_week, 2);
}
