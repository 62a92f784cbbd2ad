#include "Platform/Platform_Memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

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

void release_memory_pages(void *memory, s64 size) {
    if (!memory || size <= 0) return;
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    uintptr_t start = ((uintptr_t)memory + page - 1) & ~(page - 1);
    uintptr_t end = ((uintptr_t)memory + (uintptr_t)size) & ~(page - 1);
    if (start < end) (void)madvise((void *)start, end - start, MADV_DONTNEED);
}

void release_free_heap_memory() { (void)malloc_trim(0); }

// The mapping's size is kept in front of the block; 64 bytes keep the block
// as aligned as any record in it needs.
static constexpr size_t PAGE_BLOCK_HEADER = 64;

static void *page_block(s64 size) {
    const size_t total = PAGE_BLOCK_HEADER + (size_t)std::max<s64>(size, 1);
    void *p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    *(size_t *)p = total;
    return (u8 *)p + PAGE_BLOCK_HEADER;
}

static void page_block_free(void *memory) {
    if (!memory) return;
    u8 *p = (u8 *)memory - PAGE_BLOCK_HEADER;
    (void)munmap(p, *(size_t *)p);
}

static void *page_proc(Allocator_Mode mode, s64 size, s64, void *old_memory, void *) {
    switch (mode) {
        case Allocator_Mode::ALLOCATE: return page_block(size);
        case Allocator_Mode::RESIZE: {
            void *fresh = page_block(size);
            if (fresh && old_memory) {
                const size_t old = *(size_t *)((u8 *)old_memory - PAGE_BLOCK_HEADER) - PAGE_BLOCK_HEADER;
                memcpy(fresh, old_memory, std::min(old, (size_t)std::max<s64>(size, 0)));
                page_block_free(old_memory);
            }
            return fresh;
        }
        case Allocator_Mode::FREE: page_block_free(old_memory); return nullptr;
        case Allocator_Mode::FREE_ALL: return nullptr;
    }
    return nullptr;
}

Allocator page_allocator() { return Allocator{&page_proc, nullptr}; }

Array<Memory_Range> heap_room_ahead(s64 bytes) {
    // Pieces below the size the allocator maps on their own, so that they
    // are cut where small blocks are; given back last first, each joins the
    // free room they were cut from again, and the next small blocks are cut
    // from it in the same order.
    constexpr s64 PIECE = 96 << 10;
    Array<void *> pieces;
    for (s64 taken = 0; taken < bytes; taken += PIECE) {
        void *p = malloc(PIECE);
        if (!p) break;
        pieces.push_back(p);
    }
    Array<Memory_Range> ranges;
    for (void *p : pieces) {
        // Pieces cut one after the other make one range (past a block's header).
        if (!ranges.empty() && (u8 *)p >= (u8 *)ranges.back().memory + ranges.back().size &&
            (u8 *)p <= (u8 *)ranges.back().memory + ranges.back().size + 64)
            ranges.back().size = (u8 *)p + PIECE - (u8 *)ranges.back().memory;
        else
            ranges.push_back({p, PIECE});
    }
    for (size_t i = pieces.size(); i-- > 0;) free(pieces[i]);
    return ranges;
}

void platform_widen_heaps_in_large_steps() {
    // 4 MiB: most of the gain of larger steps, for a few megabytes more kept
    // at the top of a heap after frees.
    mallopt(M_TOP_PAD, 4 << 20);
}

void platform_limit_heaps(s32 count) { mallopt(M_ARENA_MAX, count); }
