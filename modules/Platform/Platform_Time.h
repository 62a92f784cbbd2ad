#pragma once
// Wall-clock and monotonic time.
#include "Base/Types.h"

// A signed 128-bit count of femtoseconds whose zero is 1969-07-20 20:17:39
// UTC: a Windows FILETIME times 10^8 minus 11,630,290,659 x 10^15.
struct Dideri_Time {
    u64 low = 0;
    s64 high = 0;
};

inline __int128 dideri_value(Dideri_Time t) { return s128_value(S128{t.low, t.high}); }
inline Dideri_Time dideri_from_value(__int128 v) {
    S128 s = s128_from(v);
    return Dideri_Time{s.low, s.high};
}
inline bool operator==(Dideri_Time a, Dideri_Time b) { return a.low == b.low && a.high == b.high; }
inline auto operator<=>(Dideri_Time a, Dideri_Time b) { return dideri_value(a) <=> dideri_value(b); }

constexpr __int128 FEMTOSECONDS_PER_SECOND = (__int128)1000000000000000LL;
// Seconds from the Dideri zero to the Unix epoch.
constexpr s64 DIDERI_UNIX_OFFSET_SECONDS = 14182941;

Dideri_Time dideri_from_unix(s64 seconds, s64 nanoseconds);
// Unix seconds and the nanoseconds within that second (floored).
void dideri_to_unix(Dideri_Time t, s64 *seconds, s64 *nanoseconds);
Dideri_Time dideri_from_seconds(f64 seconds);
f64 dideri_to_seconds(Dideri_Time t);
Dideri_Time dideri_add_seconds(Dideri_Time t, f64 seconds);

// The current wall-clock time.
Dideri_Time current_time();

// Monotonic clock.
u64 monotonic_nanoseconds();
// Seconds on the monotonic clock since the process started.
f64 seconds_since_init();

struct Calendar_Time {
    s32 year = 0;
    s32 month = 0;  // 1..12
    s32 day = 0;    // 1..31
    s32 hour = 0;
    s32 minute = 0;
    s32 second = 0;
    s32 millisecond = 0;
    s32 day_of_week = 0;  // 0 Sunday .. 6 Saturday
};

Calendar_Time to_calendar(Dideri_Time t, bool local);
Dideri_Time from_calendar(const Calendar_Time &c, bool local);
