#pragma once
// The end of a short-lived process. Whoever waits for a process (a shell, a
// script) learns of its end only once the kernel has freed what it held: its
// memory (about 10 ms for 100 MB on a virtual machine) and, for an inotify
// instance that had watches, one grace period of the kernel's release of
// them (about 15 ms, whatever the number of watches).
#include <span>

#include "Base/Types.h"

// Starts a helper process that shares this process's memory and keeps, of
// its descriptors, only those given (the inotify instances, the old files of
// replaced saves; the first 64, the rest close with us); it closes every
// other descriptor before this returns, so that nothing else (a pipe, a
// socket, a lock) stays open past our end. It ends once this process has
// ended, and its own end then does the freeing nobody waits for. Call it last,
// just before leaving main. Returns the helper's id, or -1 when none was
// started (nothing carried and a small process, or no helper could be had):
// the process then ends as usual.
s32 exit_hand_teardown_to_helper(std::span<const int> carried_descriptors);
