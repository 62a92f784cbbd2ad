#pragma once
// The process's memory as the system hands it out.
#include "Base/Allocator.h"
#include "Base/Types.h"

// Commits the pages of the range as writing them would, without changing a
// byte (on another thread, so that the one about to fill the range takes no
// page faults); nothing where the system cannot.
void prefault_memory(void *memory, s64 size);

// Gives the whole pages inside the range back to the system: they read as
// zeros when next touched. For storage whose bytes there are unused.
void release_memory_pages(void *memory, s64 size);

// Gives the free room inside the heaps back to the system, as far as the
// allocator lets go of it: what threads gone since freed is otherwise kept
// for allocations that may never come.
void release_free_heap_memory();

// Blocks of whole pages of their own, each given back to the system when it
// is freed: for a large table emptied while the heap around it stays in use,
// which would keep the freed room.
Allocator page_allocator();

struct Memory_Range {
    void *memory = nullptr;
    s64 size = 0;
};

// Where the calling thread's next small allocations of about that many bytes
// in all will come from: taken from its heap and given back at once, so that
// another thread can commit them with prefault_memory while this one
// allocates. Only a hint: memory the allocator hands out elsewhere instead is
// committed for nothing, and committing a range that is in use again or gone
// changes nothing.
Array<Memory_Range> heap_room_ahead(s64 bytes);

// Makes the allocator widen its heaps some megabytes at a time. A thread that
// allocates hundreds of thousands of small blocks (a database load) would
// otherwise widen its heap a few pages at a time, and each widening changes
// the process's map of memory, which every other thread's page faults and
// allocations then wait for. Called once at the start.
void platform_widen_heaps_in_large_steps();

// Lets the threads share at most count heaps. Otherwise a thread that finds
// the others' heaps busy gets one of its own, and each heap keeps the pages
// its frees left, which no other heap reuses: a short command of a dozen
// threads ended with seventeen heaps and megabytes of such pages.
void platform_limit_heaps(s32 count);
