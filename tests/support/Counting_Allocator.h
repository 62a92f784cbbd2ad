#pragma once
// An allocator over the heap that counts what goes through it, so tests can
// see which allocator served, how many bytes, and that all came back.
#include <cstdlib>

#include "Base/Allocator.h"

struct Counting_Allocator {
    s64 allocations = 0;
    s64 frees = 0;
    s64 live_bytes = 0;
    s64 last_size = 0;
    Table<void *, s64> sizes;
};

inline void *counting_allocator_proc(Allocator_Mode mode, s64 size, s64, void *old_memory, void *data) {
    Counting_Allocator *c = (Counting_Allocator *)data;
    switch (mode) {
        case Allocator_Mode::ALLOCATE: {
            void *p = malloc(size > 0 ? (size_t)size : 1);
            c->allocations++;
            c->live_bytes += size;
            c->last_size = size;
            c->sizes[p] = size;
            return p;
        }
        case Allocator_Mode::RESIZE: {
            s64 old = old_memory ? c->sizes.at(old_memory) : 0;
            c->sizes.erase(old_memory);
            void *p = realloc(old_memory, size > 0 ? (size_t)size : 1);
            c->allocations++;
            c->live_bytes += size - old;
            c->last_size = size;
            c->sizes[p] = size;
            return p;
        }
        case Allocator_Mode::FREE: {
            auto it = c->sizes.find(old_memory);
            if (it == c->sizes.end()) abort();  // not ours: freed through the wrong allocator
            c->frees++;
            c->live_bytes -= it->second;
            c->sizes.erase(it);
            free(old_memory);
            return nullptr;
        }
        case Allocator_Mode::FREE_ALL: return nullptr;
    }
    return nullptr;
}

inline Allocator counting_allocator(Counting_Allocator *c) { return Allocator{&counting_allocator_proc, c}; }
