/*
 * Converts between a signed 128-bit femtosecond count and Unix time, f64 seconds and calendar
 * fields, and reads the system's wall and monotonic clocks. Calendar conversions go through Unix
 * seconds and nanoseconds, so they share the offset and flooring applied there. Elapsed time comes
 * from the monotonic clock alone, which setting the wall clock does not move.
 */
#include "Platform/Platform_Time.h"

#include <ctime>

Dideri_Time dideri_from_unix(s64 seconds, s64 nanoseconds) {
    __int128 v =
        ((__int128)seconds + DIDERI_UNIX_OFFSET_SECONDS) * FEMTOSECONDS_PER_SECOND + (__int128)nanoseconds * 1000000;
    return dideri_from_value(v);
}

void dideri_to_unix(Dideri_Time t, s64 *seconds, s64 *nanoseconds) {
    __int128 v = dideri_value(t);
    __int128 s = v / FEMTOSECONDS_PER_SECOND;
    __int128 r = v % FEMTOSECONDS_PER_SECOND;
    // Division truncates towards zero, so a time before the zero can leave a negative remainder.
    // Borrowing a second keeps the nanoseconds in 0..999999999: a value of -1 gives s = -1 and
    // 999999999 ns.
    if (r < 0) {
        r += FEMTOSECONDS_PER_SECOND;
        s -= 1;
    }
    *seconds = (s64)(s - DIDERI_UNIX_OFFSET_SECONDS);
    *nanoseconds = (s64)(r / 1000000);
}

Dideri_Time dideri_from_seconds(f64 seconds) { return dideri_from_value((__int128)(seconds * 1e15)); }
f64 dideri_to_seconds(Dideri_Time t) { return (f64)dideri_value(t) / 1e15; }
Dideri_Time dideri_add_seconds(Dideri_Time t, f64 seconds) {
    // Only the added span passes through f64, so t keeps its femtoseconds; f64 holds every
    // femtosecond count only up to about 9 seconds.
    return dideri_from_value(dideri_value(t) + (__int128)(seconds * 1e15));
}

Dideri_Time current_time() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return dideri_from_unix(ts.tv_sec, ts.tv_nsec);
}

u64 monotonic_nanoseconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (u64)ts.tv_sec * 1000000000ull + (u64)ts.tv_nsec;
}

static const u64 process_start_ns = monotonic_nanoseconds();

f64 seconds_since_init() { return (f64)(monotonic_nanoseconds() - process_start_ns) / 1e9; }

Calendar_Time to_calendar(Dideri_Time t, bool local) {
    s64 seconds, nanoseconds;
    dideri_to_unix(t, &seconds, &nanoseconds);
    time_t tt = (time_t)seconds;
    tm parts{};
    if (local)
        localtime_r(&tt, &parts);
    else
        gmtime_r(&tt, &parts);
    Calendar_Time c;
    c.year = parts.tm_year + 1900;
    c.month = parts.tm_mon + 1;
    c.day = parts.tm_mday;
    c.hour = parts.tm_hour;
    c.minute = parts.tm_min;
    c.second = parts.tm_sec;
    c.millisecond = (s32)(nanoseconds / 1000000);
    c.day_of_week = parts.tm_wday;
    return c;
}

Dideri_Time from_calendar(const Calendar_Time &c, bool local) {
    tm parts{};
    parts.tm_year = c.year - 1900;
    parts.tm_mon = c.month - 1;
    parts.tm_mday = c.day;
    parts.tm_hour = c.hour;
    parts.tm_min = c.minute;
    parts.tm_sec = c.second;
    // A negative value has mktime work out whether daylight saving applies at that date.
    parts.tm_isdst = -1;
    time_t tt = local ? mktime(&parts) : timegm(&parts);
    return dideri_from_unix((s64)tt, (s64)c.millisecond * 1000000);
}
