#pragma once
// A ring of a fixed capacity N stored inside the record. A full ring
// replaces its oldest entry; reset_entry lets the owner free what a leaving
// entry holds.
#include <array>

#include "Base/Allocator.h"

template <class T, s64 N> struct Circular_Buffer {
    static_assert(N >= 0);
    static constexpr s64 capacity = N;

    std::array<T, (size_t)N> buffer{};
    s64 first = N;  // N until the first add after creation or reset
    s64 last = -1;
    s64 count = 0;
    Allocator allocator;
    void (*reset_entry)(T *entry, Allocator *allocator) = nullptr;
};

// Stores the entry; returns the index of the slot whose previous entry was
// dropped, or -1 when the ring was not full. A capacity-0 ring holds nothing.
template <class T, s64 N> s64 add(Circular_Buffer<T, N> *ring, const T &entry) {
    if constexpr (N == 0) {
        (void)ring;
        (void)entry;
        return -1;
    } else {
        ring->last += 1;
        if (ring->last >= N) ring->last = 0;
        // first is N on the first add after creation or reset, so the wrap
        // check runs either way.
        if (ring->first == ring->last) ring->first += 1;
        if (ring->first >= N) ring->first = 0;
        s64 result = -1;
        if (ring->count < N) {
            ring->count += 1;
        } else {
            if (ring->reset_entry) ring->reset_entry(&ring->buffer[(size_t)ring->last], &ring->allocator);
            result = ring->last;
        }
        ring->buffer[(size_t)ring->last] = entry;
        return result;
    }
}

// The i-th entry, oldest first, for 0 <= i < count.
template <class T, s64 N> T *get(Circular_Buffer<T, N> *ring, s64 i) {
    assert_and_break(i >= 0 && i < ring->count);
    return &ring->buffer[(size_t)((ring->first + i) % N)];
}

// Drops every entry, oldest first, through reset_entry. The stored entries
// themselves are left as they are.
template <class T, s64 N> void reset(Circular_Buffer<T, N> *ring) {
    if (ring->reset_entry && ring->last >= 0 && ring->count > 0) {
        s64 index = ring->first;
        for (s64 i = 0; i < ring->count; i++) {
            ring->reset_entry(&ring->buffer[(size_t)index], &ring->allocator);
            index += 1;
            if (index >= N) index = 0;
        }
    }
    ring->first = N;
    ring->last = -1;
    ring->count = 0;
}
