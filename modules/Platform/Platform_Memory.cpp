#include "Platform/Platform_Memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

void prefault_memory(void *memory, s64 size) {
    if (!memory || size <= 0) return;
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    uintptr_t start = (uintptr_t)memory & ~(page - 1);
    uintptr_t end = ((uintptr_t)memory + (uintptr_t)size + page - 1) & ~(page - 1);
    // In pieces: each holds the process's map of memory, which other
    // threads' allocations must wait for.
    constexpr uintptr_t PIECE = 256 << 10;
    for (uintptr_t at = start; at < end; at += PIECE)
        if (madvise((void *)at, std::min(PIECE, end - at), MADV_POPULATE_WRITE) != 0) return;
}

void platform_widen_heaps_in_large_steps() {
    // 4 MiB: most of the gain of larger steps, for a few megabytes more kept
    // at the top of a heap after frees.
    mallopt(M_TOP_PAD, 4 << 20);
}
