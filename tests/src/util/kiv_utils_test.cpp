/*
 * Pins the exact texts that the size, percentage, duration, time and date printers give, mostly as
 * tables of cases around the points where a unit, a sign or the rounding changes. The printers
 * return views into temporary storage, so a test compares or copies them before it resets that
 * storage. The time tests share a fixture that sets the zone of the whole process to UTC before
 * and after each of them; a case about another zone sets it within the test.
 */
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

#include "Base/Format.h"
#include "util/Kiv_Utils.h"

namespace {

struct Size_Case {
    s64 bytes;
    std::string_view text;
};

TEST(Size_Text, UnitsAndRounding) {
    const s64 KB = 1024, MB = KB * 1024, GB = MB * 1024, TB = GB * 1024;
    // Anything below 1024 stays in bytes, and so do all negative sizes, down to INT64_MIN, which
    // has no positive counterpart to divide. INT64_MAX is one byte short of 8388608 TB and is
    // rounded up to it.
    const Size_Case cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {-1, "-1 B"},
        {-5000, "-5000 B"},
        {INT64_MIN, "-9223372036854775808 B"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {1152, "1.13 KB"},        // 1.125: a half rounds up
        {1664, "1.63 KB"},        // 1.625: not to even
        {1151, "1.12 KB"},        // 1.1240234375
        {1048571, "1024.00 KB"},  // 1023.9951171875: the carry runs through every digit
        {1048570, "1023.99 KB"},
        {MB - 1, "1024.00 KB"},  // the unit is chosen before rounding
        {MB, "1.00 MB"},
        {1152 * KB, "1.13 MB"},
        {GB - 1, "1024.00 MB"},
        {GB, "1.00 GB"},
        {TB - 1, "1024.00 GB"},
        {TB, "1.00 TB"},
        {1536 * GB, "1.50 TB"},
        {1024 * TB, "1024.00 TB"},  // no unit above TB
        {INT64_MAX, "8388608.00 TB"},
    };
    for (const Size_Case &c : cases) EXPECT_EQ(kiv_size_tprint(c.bytes), c.text) << c.bytes;
    reset_temporary_storage();
}

struct Percentage_Case {
    f32 fraction;
    // Asks for "%%" at the end in place of "%".
    bool doubled;
    std::string_view text;
};

TEST(Percentage_Text, FixedTwoDecimalsAndSign) {
    // The fraction is not clamped: -0.5 gives -50.00% and 2.5 gives 250.00%.
    const Percentage_Case cases[] = {
        {0.5f, false, "50.00%"},    {0.5f, true, "50.00%%"},    {0.25f, true, "25.00%%"},
        {1.0f, false, "100.00%"},   {0.0f, false, "0.00%"},     {0.123f, false, "12.30%"},
        {0.4215f, false, "42.15%"}, {0.00125f, false, "0.13%"},  // 0.125 after the multiplication in 32-bit floats
        {-0.5f, false, "-50.00%"},  {2.5f, false, "250.00%"},
    };
    for (const Percentage_Case &c : cases)
        EXPECT_EQ(kiv_percentage_tprint(c.fraction, c.doubled), c.text) << c.fraction;
    // Left out, the second argument means a single sign.
    EXPECT_EQ(kiv_percentage_tprint(0.5f), "50.00%");
    reset_temporary_storage();
}

struct Duration_Case {
    f64 seconds;
    std::string_view text;
};

TEST(Duration_Text, MillisecondsSecondsMinutesHours) {
    // Below one second, negatives included, the text is in whole milliseconds. Fractions are cut
    // off, not rounded: 0.9999 gives 999ms and 59.999 gives 59s. Units after the first are padded
    // to two digits: 187.6 is 3 * 60 + 7 and a rest, so 3m 07s.
    const Duration_Case cases[] = {
        {0.0, "0ms"},           {0.25, "250ms"},          {0.9999, "999ms"},
        {-0.5, "-500ms"},       {-2.0, "-2000ms"},        {1.0, "1s"},
        {59.9, "59s"},          {59.999, "59s"},          {60.0, "1m 00s"},
        {187.6, "3m 07s"},      {3599.9, "59m 59s"},      {3600.0, "1h 00m 00s"},
        {3661.0, "1h 01m 01s"}, {90061.0, "25h 01m 01s"},  // hours do not roll over into days
    };
    for (const Duration_Case &c : cases) EXPECT_EQ(kiv_time_tprint(c.seconds), c.text) << c.seconds;
    reset_temporary_storage();
}

struct Precise_Case {
    f64 seconds;
    bool force_seconds;
    std::string_view text;
};

TEST(Duration_Text, HighPrecision) {
    // Up to and including 1.0 the text has milliseconds with two decimals, above it seconds with
    // three, which force_seconds asks for at any value. Here the last digit is rounded: 0.0009995
    // s is 0.9995 ms and becomes 1.00ms.
    const Precise_Case cases[] = {
        {0.0123456, false, "12.35ms"}, {0.0, false, "0.00ms"},
        {1.0, false, "1000.00ms"},  // the threshold includes 1.0
        {1.0, true, "1.000s"},         {0.25, true, "0.250s"},
        {1.23456, false, "1.235s"},    {1.5625, false, "1.563s"},   // a half rounds up, not to even
        {1.0001, false, "1.000s"},     {125.5, false, "125.500s"},  // no minute form
        {0.0009995, false, "1.00ms"},
    };
    for (const Precise_Case &c : cases)
        EXPECT_EQ(kiv_time_high_precision_tprint(c.seconds, c.force_seconds), c.text) << c.seconds;
    reset_temporary_storage();
}

// Times are shown in local time, so the tests pin the zone.
class Time_Text : public ::testing::Test {
protected:
    void SetUp() override { set_zone("UTC"); }
    void TearDown() override {
        // The zone belongs to the process, so one set by a test would otherwise reach the tests
        // after it.
        set_zone("UTC");
        reset_temporary_storage();
    }
    static void set_zone(const char *zone) {
        setenv("TZ", zone, 1);
        // Changing the variable alone need not reach the C library's local time functions; tzset
        // makes them read it again.
        tzset();
    }
    static Dideri_Time utc(s32 year, s32 month, s32 day, s32 hour, s32 minute) {
        // The false makes the fields UTC whatever the zone: LocalAndUtcDiffer builds 20:00 in a
        // zone far from UTC and still reads back 20:00 (UTC).
        return from_calendar(Calendar_Time{year, month, day, hour, minute, 0, 0, 0}, false);
    }
};

TEST_F(Time_Text, ZeroTimeIsEmpty) {
    EXPECT_EQ(kiv_time_tprint(Dideri_Time{}, Kiv_Time_Zone::LOCAL, true, true), "");
    EXPECT_EQ(kiv_time_tprint(Dideri_Time{}, Kiv_Time_Zone::UTC, false, false), "");
    // Only both halves zero count as no time.
    EXPECT_NE(kiv_time_tprint(Dideri_Time{0, 1}, Kiv_Time_Zone::UTC, true, true), "");
}

struct Clock_Case {
    s32 hour, minute;
    bool use_24_hour_clock;
    Kiv_Time_Zone zone;
    std::string_view text;
};

TEST_F(Time_Text, ClockPart) {
    // On the 12-hour clock the hour after midnight is written 00, not 12, while noon keeps 12 and
    // 13:05 becomes 01:05 PM. LOCAL shows the same hours as UTC here because the fixture pins the
    // zone; only the suffix differs.
    const Clock_Case cases[] = {
        {14, 5, true, Kiv_Time_Zone::LOCAL, "2024/03/07 14:05"},
        {14, 5, true, Kiv_Time_Zone::UTC, "2024/03/07 14:05 (UTC)"},
        {14, 5, false, Kiv_Time_Zone::UTC, "2024/03/07 02:05 PM (UTC)"},
        {0, 15, false, Kiv_Time_Zone::LOCAL, "2024/03/07 00:15 AM"},
        {11, 59, false, Kiv_Time_Zone::LOCAL, "2024/03/07 11:59 AM"},
        {12, 30, false, Kiv_Time_Zone::LOCAL, "2024/03/07 12:30 PM"},
        {13, 5, false, Kiv_Time_Zone::LOCAL, "2024/03/07 01:05 PM"},
        {23, 59, false, Kiv_Time_Zone::LOCAL, "2024/03/07 11:59 PM"},
        {0, 0, true, Kiv_Time_Zone::LOCAL, "2024/03/07 00:00"},
        {23, 59, true, Kiv_Time_Zone::LOCAL, "2024/03/07 23:59"},
    };
    // The last argument forces the full date, so these texts do not depend on the day the test
    // runs.
    for (const Clock_Case &c : cases)
        EXPECT_EQ(kiv_time_tprint(utc(2024, 3, 7, c.hour, c.minute), c.zone, c.use_24_hour_clock, true), c.text)
            << c.hour << ":" << c.minute;
}

TEST_F(Time_Text, DatePartDependsOnToday) {
    // Repeat if midnight passes while the case runs.
    for (int attempt = 0; attempt < 3; attempt++) {
        Calendar_Time now = to_calendar(current_time(), false);
        s32 day = now.day;
        // Same day of the month in another month that has that day.
        s32 other_month = day <= 28 ? (now.month == 1 ? 2 : 1) : (now.month == 1 ? 3 : 1);
        s32 other_day = now.day == 1 ? 2 : 1;

        // Without the forced date the printer leaves out what today shares: the whole date for
        // today, the year for another day of this year, and nothing for another year.
        std::string today(kiv_time_tprint(utc(now.year, now.month, day, 0, 1), Kiv_Time_Zone::LOCAL, true, false));
        std::string forced(kiv_time_tprint(utc(now.year, now.month, day, 0, 1), Kiv_Time_Zone::LOCAL, true, true));
        std::string month(kiv_time_tprint(utc(now.year, other_month, day, 9, 30), Kiv_Time_Zone::LOCAL, true, false));
        std::string other(
            kiv_time_tprint(utc(now.year, now.month, other_day, 9, 30), Kiv_Time_Zone::LOCAL, true, false));
        // Day 1 exists in this month of last year too, which today's day need not: 29 February has
        // no match a year earlier.
        std::string year(kiv_time_tprint(utc(now.year - 1, now.month, 1, 9, 30), Kiv_Time_Zone::LOCAL, true, false));
        std::string later(kiv_time_tprint(utc(now.year + 1, 1, 2, 9, 30), Kiv_Time_Zone::UTC, true, false));

        Calendar_Time after = to_calendar(current_time(), false);
        // A new day between the two readings means the texts may have been made against different
        // todays, so they are thrown away and made again.
        if (after.day != now.day) continue;
        EXPECT_EQ(today, "00:01");
        EXPECT_EQ(forced, sprint("%/%/% 00:01", now.year, format_int(now.month, 10, 2), format_int(day, 10, 2)));
        EXPECT_EQ(month, sprint("%/% 09:30", format_int(other_month, 10, 2), format_int(day, 10, 2)));
        EXPECT_EQ(other, sprint("%/% 09:30", format_int(now.month, 10, 2), format_int(other_day, 10, 2)));
        EXPECT_EQ(year, sprint("%/%/01 09:30", now.year - 1, format_int(now.month, 10, 2)));
        EXPECT_EQ(later, sprint("%/01/02 09:30 (UTC)", now.year + 1));
        return;
    }
    FAIL() << "the date kept changing";
}

TEST_F(Time_Text, LocalAndUtcDiffer) {
    // Fourteen hours east of UTC the local date is already the next day.
    set_zone("XYZ-14");
    Dideri_Time t = utc(2024, 3, 7, 20, 0);
    EXPECT_EQ(kiv_time_tprint(t, Kiv_Time_Zone::LOCAL, true, true), "2024/03/08 10:00");
    EXPECT_EQ(kiv_time_tprint(t, Kiv_Time_Zone::UTC, true, true), "2024/03/07 20:00 (UTC)");
    // The date text follows UTC, not the zone: the local day is already one further.
    EXPECT_EQ(kiv_date_tprint(t), "2024-03-07");
}

TEST_F(Time_Text, DateText) {
    EXPECT_EQ(kiv_date_tprint(utc(2025, 3, 7, 14, 5)), "2025-03-07");
    EXPECT_EQ(kiv_date_tprint(utc(2024, 12, 31, 23, 59)), "2024-12-31");
    // The zero time is empty for kiv_time_tprint but an ordinary moment here, and prints the day
    // the time type counts from.
    EXPECT_EQ(kiv_date_tprint(Dideri_Time{}), "1969-07-20");
    // Twelve hours behind UTC; the date must not move with the zone.
    set_zone("XYZ+12");
    EXPECT_EQ(kiv_date_tprint(Dideri_Time{}), "1969-07-20");
}

TEST(Utils_Text, ResultsLiveInTemporaryStorage) {
    reset_temporary_storage();
    s64 before = temporary_storage_in_use();
    std::string_view a = kiv_size_tprint(1536);
    std::string_view b = kiv_time_tprint(187.6);
    // The second text must not overwrite the first.
    EXPECT_EQ(a, "1.50 KB");
    EXPECT_EQ(b, "3m 07s");
    // Growth shows that the texts were placed in the temporary storage and not in some fixed
    // buffer.
    EXPECT_GT(temporary_storage_in_use(), before);
    reset_temporary_storage();
}

}  // namespace
