#pragma once
// Test inputs in buffers of exactly their own size, so that AddressSanitizer
// reports any read past the end (a std::string would hide it behind its
// terminator and spare capacity).
#include <cstring>
#include <memory>
#include <string_view>

#include "Base/Allocator.h"

struct Exact_Bytes {
    std::unique_ptr<char[]> data;
    size_t size = 0;
    explicit Exact_Bytes(std::string_view bytes) : data(new char[bytes.size()]), size(bytes.size()) {
        if (size) memcpy(data.get(), bytes.data(), size);
    }
    std::string_view view() const { return std::string_view(data.get(), size); }
};

// Forwards to the heap and counts what it is asked for.
struct Counting_Allocator_Data {
    s64 allocations = 0;
    s64 bytes = 0;
};

inline void *counting_allocator_proc(Allocator_Mode mode, s64 size, s64 old_size, void *old_memory, void *data) {
    auto *counts = (Counting_Allocator_Data *)data;
    if (mode == Allocator_Mode::ALLOCATE) {
        counts->allocations++;
        counts->bytes += size;
    }
    Allocator heap = heap_allocator();
    return heap.proc(mode, size, old_size, old_memory, heap.data);
}

inline Allocator counting_allocator(Counting_Allocator_Data *data) { return Allocator{&counting_allocator_proc, data}; }
