#pragma once
// Waiting for work instead of sleeping a fixed time: a loop with nothing to
// do waits until one of its descriptors is ready, a worker thread wakes it,
// or its deadline comes, whichever is first.
#include <span>

#include "Base/Types.h"

struct Wait_Descriptor {
    int fd = -1;
    bool read = true;    // ready when bytes (or the peer's end) can be read
    bool write = false;  // ready when there is room to write
};

// Waits until one descriptor is ready or the monotonic clock
// (monotonic_nanoseconds) reaches the deadline; a deadline that has passed
// only looks. Descriptors below 0 are skipped. True when one is ready, also
// with an error or hang-up, which the next read or write reports.
bool wait_for_descriptors(std::span<const Wait_Descriptor> descriptors, u64 deadline_nanoseconds);

// A flag another thread raises to end a wait (an eventfd): wait on its
// descriptor, clear it once awake.
struct Wake_Signal {
    int fd = -1;
};
bool wake_signal_open(Wake_Signal *signal);
void wake_signal_close(Wake_Signal *signal);
// From any thread, also from a signal handler.
void wake_signal_raise(Wake_Signal signal);
// True when it had been raised since the last clear.
bool wake_signal_clear(Wake_Signal signal);
inline Wait_Descriptor wake_signal_descriptor(Wake_Signal signal) { return Wait_Descriptor{signal.fd, true, false}; }
// The one the process's main loop waits on, opened at its first use (fd -1
// when it could not be: a raise then does nothing, and the loop sees the
// work at its deadline). A worker thread raises it when it has finished
// something the loop takes.
Wake_Signal process_wake_signal();
