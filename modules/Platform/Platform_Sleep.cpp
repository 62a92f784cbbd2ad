/*
 * Waits in the kernel for most of the time and spins for the rest, both against one deadline taken
 * at entry.
 */
#include "Platform/Platform_Sleep.h"

#include <cerrno>
#include <ctime>
#include <sys/prctl.h>

#include "Platform/Platform_Time.h"

static constexpr s64 SPIN_NANOSECONDS = 1000;

void sleep_nanoseconds(s64 nanoseconds) {
    if (nanoseconds < 0) nanoseconds = 0;
    u64 target = monotonic_nanoseconds() + (u64)nanoseconds;
    if (nanoseconds > SPIN_NANOSECONDS) {
        u64 wake = target - SPIN_NANOSECONDS;
        timespec ts;
        ts.tv_sec = (time_t)(wake / 1000000000ull);
        ts.tv_nsec = (long)(wake % 1000000000ull);
        // The wake time is absolute, so a wait cut short by a signal resumes without growing
        // longer.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {}
    }
    while (monotonic_nanoseconds() < target) {}
}

void platform_reduce_timer_slack() { prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0); }
