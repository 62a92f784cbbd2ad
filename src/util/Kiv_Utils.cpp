/*
 * Formats sizes, percentages, durations and points in time as short display text. The results are
 * views the caller does not own, so text that must last has to be copied.
 */
#include "util/Kiv_Utils.h"

#include <charconv>
#include <cmath>

#include "Base/Format.h"

namespace {

Format_Int two_digits(s64 value) { return format_int(value, 10, 2); }

// Measured durations can be anything a float holds; keep the conversion defined.
s64 truncate_to_s64(f64 value) {
    if (std::isnan(value)) return 0;
    // As a double this literal is 2^63, one past INT64_MAX, so the bound itself must be caught
    // too. NaN was tested first because it fails both comparisons.
    if (value >= 9223372036854775807.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return (s64)value;
}

}  // namespace

std::string_view kiv_size_tprint(s64 bytes) {
    if (bytes < 1024) return tprint("% B", bytes);
    static const char *const units[] = {"KB", "MB", "GB", "TB"};
    f64 value = (f64)bytes * (1.0 / 1024.0);
    int unit = 0;
    // 1536 bytes stop at 1.5 KB, 1048576 go on to 1 MB. TB is the last unit, so larger values just
    // grow: 5120 TB.
    while (value >= 1024.0 && unit < 3) {
        value *= 1.0 / 1024.0;
        unit++;
    }
    return tprint("% %", format_float(value, 2), units[unit]);
}

std::string_view kiv_percentage_tprint(f32 fraction, bool double_percent_sign) {
    f32 percent = fraction * 100.0f;
    if (double_percent_sign) return tprint("%0%%%%", format_float(percent, 2));
    return tprint("%0%%", format_float(percent, 2));
}

std::string_view kiv_time_tprint(f64 seconds) {
    // Fractions are cut, not rounded: 0.25 gives "250ms", 59.9 gives "59s" and 3725 gives "1h 02m
    // 05s".
    if (seconds < 1.0) return tprint("%ms", truncate_to_s64(seconds * 1000.0));
    s64 s = truncate_to_s64(seconds);
    if (s < 60) return tprint("%s", s);
    if (s < 3600) return tprint("%m %s", s / 60, two_digits(s % 60));
    return tprint("%h %m %s", s / 3600, two_digits((s / 60) % 60), two_digits(s % 60));
}

std::string_view kiv_time_high_precision_tprint(f64 seconds, bool force_seconds) {
    // Exactly 1.0 still counts as milliseconds here, unlike in kiv_time_tprint.
    if (seconds <= 1.0 && !force_seconds) return tprint("%ms", format_float(seconds * 1000.0, 2));
    return tprint("%s", format_float(seconds, 3));
}

std::string_view kiv_time_tprint(Dideri_Time time, Kiv_Time_Zone zone, bool use_24_hour_clock, bool force_date) {
    // An all-zero time means no time and gives an empty text.
    if (time.low == 0 && time.high == 0) return {};
    bool local = zone == Kiv_Time_Zone::LOCAL;
    Calendar_Time c = to_calendar(time, local);
    // Taken in the same zone as c, so that both agree on where a day begins.
    Calendar_Time today = to_calendar(current_time(), local);

    Scratch_Builder b;
    std::string &builder = *b.text;
    if (force_date || c.year != today.year) {
        print_to(builder, "%/%/% ", c.year, two_digits(c.month), two_digits(c.day));
    } else if (c.month != today.month || c.day != today.day) {
        print_to(builder, "%/% ", two_digits(c.month), two_digits(c.day));
    }
    s32 hour = c.hour;
    if (!use_24_hour_clock && hour > 12) hour -= 12;
    print_to(builder, "%:%", two_digits(hour), two_digits(c.minute));
    // Decided from c.hour, because hour may have lost its 12 by now: 14:05 prints as "02:05 PM".
    if (!use_24_hour_clock) builder.append(c.hour < 12 ? " AM" : " PM");
    if (zone == Kiv_Time_Zone::UTC) builder.append(" (UTC)");
    // Copied because the builder's text belongs to b, which ends with this call.
    return tcopy(builder);
}

std::string_view kiv_date_tprint(Dideri_Time time) {
    // The date is the UTC one, which near midnight may differ from the local day.
    Calendar_Time c = to_calendar(time, false);
    return tprint("%-%-%", c.year, two_digits(c.month), two_digits(c.day));
}
