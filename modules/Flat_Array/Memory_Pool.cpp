/*
 * Backs each pool with one private mapping whose pages start inaccessible and become readable and
 * writable as requests reach them. A pool is reserved, serves any number of gets, and after a
 * release can be reserved again. In between, base <= current_point <= first_uncommitted_page <=
 * limit holds.
 */
#include "Flat_Array/Memory_Pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include "Base/Log.h"

static s64 page_size() {
    static s64 size = 0;
    if (!size) {
        long p = sysconf(_SC_PAGESIZE);
        size = p > 0 ? (s64)p : 4096;
    }
    return size;
}

static uintptr_t round_up(uintptr_t value, uintptr_t multiple) { return (value + multiple - 1) / multiple * multiple; }

bool memory_pool_reserve(Memory_Pool *pool, s64 size) {
    assert_and_break(pool->base == nullptr);
    assert_and_break(size > 0);
    assert_and_break(pool->alignment > 0 && (pool->alignment & (pool->alignment - 1)) == 0);
    s64 reserved = (s64)round_up((uintptr_t)size, (uintptr_t)page_size());
    // PROT_NONE and NORESERVE: address space only, nothing charged until committed.
    void *p = mmap(nullptr, (size_t)reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        log_error("Could not reserve % bytes of address space", reserved);
        return false;
    }
    pool->base = (u8 *)p;
    pool->current_point = pool->base;
    pool->first_uncommitted_page = pool->base;
    pool->limit = pool->base + reserved;
    return true;
}

void *memory_pool_get(Memory_Pool *pool, s64 size) {
    assert_and_break(size >= 0);
    if (!pool->base) return nullptr;
    uintptr_t start = round_up((uintptr_t)pool->current_point, (uintptr_t)pool->alignment);
    uintptr_t limit = (uintptr_t)pool->limit;
    // Compares size with the space left, since start + size could wrap around; alignment alone can
    // push start past limit, so that is tested first.
    if (start > limit || (uintptr_t)size > limit - start) {
        log_warn("Memory pool of % bytes is used up (% more bytes asked for)", (s64)(limit - (uintptr_t)pool->base),
                 size);
        return nullptr;
    }
    uintptr_t end = start + (uintptr_t)size;
    uintptr_t committed = (uintptr_t)pool->first_uncommitted_page;
    // With 4096-byte pages and alignment 8, a first get of 5000 bytes commits 8192; a second of
    // 3000 ends at 8000 and needs no system call.
    if (end > committed) {
        uintptr_t new_committed = round_up(end, (uintptr_t)page_size());
        if (mprotect((void *)committed, new_committed - committed, PROT_READ | PROT_WRITE) != 0) {
            log_error("Could not commit % bytes of a memory pool", (s64)(new_committed - committed));
            return nullptr;
        }
        pool->first_uncommitted_page = (u8 *)new_committed;
    }
    // Advanced only once the pages are usable, so a failed get leaves the pool unchanged.
    pool->current_point = (u8 *)end;
    return (void *)start;
}

void memory_pool_release(Memory_Pool *pool) {
    if (pool->base) munmap(pool->base, (size_t)(pool->limit - pool->base));
    s32 alignment = pool->alignment;
    *pool = Memory_Pool{};
    pool->alignment = alignment;
}
