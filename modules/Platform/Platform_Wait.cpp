/*
 * Blocks a thread in ppoll until a descriptor is ready or a monotonic deadline passes, and gives
 * other threads an eventfd to end that block early. A raise adds to the eventfd's counter, which
 * makes it readable. The woken loop has to clear it, or its next wait on it returns at once.
 */
#include "Platform/Platform_Wait.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

#include "Platform/Platform_Time.h"

bool wait_for_descriptors(std::span<const Wait_Descriptor> descriptors, u64 deadline_nanoseconds) {
    std::vector<pollfd> polled;
    polled.reserve(descriptors.size());
    for (const Wait_Descriptor &d : descriptors) {
        if (d.fd < 0 || (!d.read && !d.write)) continue;
        short events = (short)((d.read ? POLLIN : 0) | (d.write ? POLLOUT : 0));
        polled.push_back(pollfd{d.fd, events, 0});
    }
    // The time left is worked out anew each round, so a signal that interrupts ppoll does not
    // lengthen the wait. With an empty list ppoll just sleeps until the deadline.
    for (;;) {
        u64 now = monotonic_nanoseconds();
        u64 left = deadline_nanoseconds > now ? deadline_nanoseconds - now : 0;
        timespec timeout;
        timeout.tv_sec = (time_t)(left / 1000000000ull);
        timeout.tv_nsec = (long)(left % 1000000000ull);
        int r = ::ppoll(polled.data(), polled.size(), &timeout, nullptr);
        if (r > 0) return true;
        if (r == 0) return false;
        if (left == 0) return false;
        if (errno != EINTR) {
            // Nothing to wait on that the kernel takes: the deadline alone stands.
            timespec until;
            until.tv_sec = (time_t)(deadline_nanoseconds / 1000000000ull);
            until.tv_nsec = (long)(deadline_nanoseconds % 1000000000ull);
            // The absolute time lets an interrupted sleep resume without adding to the wait.
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {}
            return false;
        }
    }
}

bool wake_signal_open(Wake_Signal *signal) {
    signal->fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return signal->fd >= 0;
}

void wake_signal_close(Wake_Signal *signal) {
    if (signal->fd >= 0) ::close(signal->fd);
    signal->fd = -1;
}

void wake_signal_raise(Wake_Signal signal) {
    if (signal.fd < 0) return;
    u64 one = 1;
    // A counter already at its maximum is raised anyway.
    while (::write(signal.fd, &one, sizeof one) < 0 && errno == EINTR) {}
}

bool wake_signal_clear(Wake_Signal signal) {
    if (signal.fd < 0) return false;
    u64 count = 0;
    ssize_t n;
    // One read takes the whole count and resets it to 0, so three raises need one clear. With
    // nothing raised the non-blocking read fails and the result is false.
    while ((n = ::read(signal.fd, &count, sizeof count)) < 0 && errno == EINTR) {}
    return n == (ssize_t)sizeof count && count > 0;
}

Wake_Signal process_wake_signal() {
    static const Wake_Signal signal = [] {
        Wake_Signal s;
        (void)wake_signal_open(&s);
        return s;
    }();
    return signal;
}
