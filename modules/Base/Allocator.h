#pragma once
// Allocators are records of a procedure and its data, so a caller can hand
// a container the per-tick storage or the heap without templates.
#include "Base/Types.h"

enum class Allocator_Mode : u8 { ALLOCATE, RESIZE, FREE, FREE_ALL };

using Allocator_Proc = void *(*)(Allocator_Mode mode, s64 size, s64 old_size, void *old_memory, void *allocator_data);

struct Allocator {
    Allocator_Proc proc = nullptr;
    void *data = nullptr;
};

inline bool operator==(Allocator a, Allocator b) { return a.proc == b.proc && a.data == b.data; }

Allocator heap_allocator();

// What an allocator stands for right now: itself when set, else the context's
// allocator, else the heap. Containers bind this once, when they are created.
Allocator resolve_allocator(Allocator allocator = {});

// An unset allocator (proc null) means the context's current allocator.
void *allocate(s64 size, Allocator allocator = {});
void *reallocate(void *memory, s64 old_size, s64 size, Allocator allocator = {});
void release(void *memory, Allocator allocator = {});

// Copies text into storage from the allocator; the copy is zero-terminated
// (the terminator is not counted).
std::string_view copy_string(std::string_view text, Allocator allocator = {});
