#pragma once
#include "Base/Types.h"

// Sleeps on the monotonic clock until 1,000 ns before the deadline, then
// spins for the rest, so ticks end close to their planned length.
void sleep_nanoseconds(s64 nanoseconds);
// The kernel's default timer slack (50 us) would make every tick late.
void platform_reduce_timer_slack();
