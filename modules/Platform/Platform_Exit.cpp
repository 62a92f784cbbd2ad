#include "Platform/Platform_Exit.h"

#include <algorithm>
#include <atomic>
#include <linux/futex.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr size_t HELPER_STACK_BYTES = 64 << 10;
constexpr int MAX_CARRIED = 64;
// Guards only: the helper never outlives a process that hangs in its end by
// more than this, and the caller never waits for a helper that does not run.
constexpr int HELPER_OWNER_WAIT_MS = 10000;
constexpr long CALLER_WAIT_NS = 200L * 1000 * 1000;
// Below this, with nothing to carry, the end is quicker than starting a helper.
constexpr long WORTH_A_HELPER_KIB = 32 << 10;

struct Helper_Start {
    std::atomic<u32> descriptors_closed{0};
    pid_t owner = 0;
    int carried[MAX_CARRIED];
    int count = 0;
};

// In the memory the helper shares; it reads this and nothing else of ours.
Helper_Start helper_start;

// The helper runs on a bare stack in the caller's memory, with the caller's
// thread pointer: only raw system calls, nothing instrumented.
__attribute__((no_sanitize("address", "undefined"))) void close_all_but(const int *keep, int count) {
    unsigned from = 0;
    for (int i = 0; i <= count; i++) {
        unsigned to = i < count ? (unsigned)keep[i] : ~0u;
        if (to > from && syscall(SYS_close_range, from, to - 1, 0) != 0) {
            // Kernels before close_range: the usual descriptor range one by one.
            for (unsigned fd = from; fd < std::min(to, 4096u); fd++) syscall(SYS_close, fd);
        }
        if (i < count) from = to + 1;
    }
}

__attribute__((no_sanitize("address", "undefined"))) int helper_main(void *) {
    Helper_Start *start = &helper_start;
    close_all_but(start->carried, start->count);
    start->descriptors_closed.store(1, std::memory_order_release);
    syscall(SYS_futex, &start->descriptors_closed, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    // The owner's end: its pidfd turns readable once every thread of it has
    // gone; without pidfds, our parent changes when it has.
    int owner = (int)syscall(SYS_pidfd_open, start->owner, 0);
    if (owner >= 0) {
        pollfd ready{owner, POLLIN, 0};
        timespec limit{HELPER_OWNER_WAIT_MS / 1000, 0};
        syscall(SYS_ppoll, &ready, 1, &limit, nullptr, 0);
    } else {
        timespec step{0, 1000 * 1000};
        for (int i = 0; i < HELPER_OWNER_WAIT_MS && syscall(SYS_getppid) == start->owner; i++)
            syscall(SYS_nanosleep, &step, nullptr);
    }
    syscall(SYS_exit, 0);
    return 0;
}

}  // namespace

s32 exit_hand_teardown_to_helper(std::span<const int> carried_descriptors) {
    // Beyond what the helper holds, the rest close with us as they would.
    if (carried_descriptors.size() > (size_t)MAX_CARRIED) carried_descriptors = carried_descriptors.first(MAX_CARRIED);
    rusage usage{};
    if (carried_descriptors.empty() && getrusage(RUSAGE_SELF, &usage) == 0 && usage.ru_maxrss < WORTH_A_HELPER_KIB)
        return -1;
    Helper_Start *start = &helper_start;
    start->descriptors_closed.store(0);
    start->owner = getpid();
    start->count = (int)carried_descriptors.size();
    std::copy(carried_descriptors.begin(), carried_descriptors.end(), start->carried);
    std::sort(start->carried, start->carried + start->count);
    void *stack =
        mmap(nullptr, HELPER_STACK_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return -1;
    // The helper starts with every signal blocked: it shares our memory, and
    // a handler of ours run on its stack would act on our behalf.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    int pid = clone(helper_main, (char *)stack + HELPER_STACK_BYTES, CLONE_VM | SIGCHLD, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) {
        munmap(stack, HELPER_STACK_BYTES);
        return -1;
    }
    // Until the helper has let go of our other descriptors, our end would not
    // close them for their readers. The stack stays: the helper may still run on it.
    timespec waited{0, 0};
    clock_gettime(CLOCK_MONOTONIC, &waited);
    const s64 deadline = (s64)waited.tv_sec * 1000000000 + waited.tv_nsec + CALLER_WAIT_NS;
    while (start->descriptors_closed.load(std::memory_order_acquire) == 0) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        s64 left = deadline - ((s64)now.tv_sec * 1000000000 + now.tv_nsec);
        if (left <= 0) break;
        timespec wait{left / 1000000000, left % 1000000000};
        syscall(SYS_futex, &start->descriptors_closed, FUTEX_WAIT_PRIVATE, 0, &wait, nullptr, 0);
    }
    return pid;
}
