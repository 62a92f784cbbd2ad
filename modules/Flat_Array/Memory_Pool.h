#pragma once
// A range of reserved address space handed out in order. Pages are committed
// only as the current point passes them, so reserving a large range is cheap
// and everything taken from it stays where it is until the range is released.
#include "Base/Types.h"

struct Memory_Pool {
    s32 alignment = 8;
    u8 *current_point = nullptr;
    u8 *base = nullptr;
    u8 *first_uncommitted_page = nullptr;
    u8 *limit = nullptr;
};

// Reserves size bytes (rounded up to whole pages) without committing them.
// False when the address space cannot be had. The pool must have no range.
bool memory_pool_reserve(Memory_Pool *pool, s64 size);
// The next size bytes at the current point rounded up to the alignment, or
// null (noted in the log) when they do not fit in the range.
void *memory_pool_get(Memory_Pool *pool, s64 size);
// Gives the whole range back; the pool keeps its alignment and has no range.
void memory_pool_release(Memory_Pool *pool);
