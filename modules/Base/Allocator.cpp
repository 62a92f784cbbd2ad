/*
 * Sends each request to the procedure of the allocator that resolve_allocator picks. An unset
 * allocator is resolved anew on every call, so memory must be released under the same context
 * allocator it was allocated under, or with that allocator passed explicitly.
 */
#include "Base/Allocator.h"

#include <cstdlib>
#include <cstring>

#include "Base/Context.h"

static void *heap_proc(Allocator_Mode mode, s64 size, s64, void *old_memory, void *) {
    switch (mode) {
        // A size of 0 asks for one byte, because malloc(0) may return null, which would trip the
        // assertion in allocate.
        case Allocator_Mode::ALLOCATE: return malloc(size > 0 ? (size_t)size : 1);
        case Allocator_Mode::RESIZE: return realloc(old_memory, size > 0 ? (size_t)size : 1);
        case Allocator_Mode::FREE: free(old_memory); return nullptr;
        // The heap keeps no list of its blocks, so this frees nothing.
        case Allocator_Mode::FREE_ALL: return nullptr;
    }
    return nullptr;
}

Allocator heap_allocator() { return Allocator{&heap_proc, nullptr}; }

Allocator resolve_allocator(Allocator a) {
    if (a.proc) return a;
    if (context.allocator.proc) return context.allocator;
    return heap_allocator();
}

void *allocate(s64 size, Allocator allocator) {
    assert_and_break(size >= 0);
    Allocator a = resolve_allocator(allocator);
    void *p = a.proc(Allocator_Mode::ALLOCATE, size, 0, nullptr, a.data);
    assert_and_break(p != nullptr);
    return p;
}

void *reallocate(void *memory, s64 old_size, s64 size, Allocator allocator) {
    assert_and_break(size >= 0 && old_size >= 0);
    Allocator a = resolve_allocator(allocator);
    void *p = a.proc(Allocator_Mode::RESIZE, size, old_size, memory, a.data);
    assert_and_break(p != nullptr);
    return p;
}

void release(void *memory, Allocator allocator) {
    if (!memory) return;
    Allocator a = resolve_allocator(allocator);
    a.proc(Allocator_Mode::FREE, 0, 0, memory, a.data);
}

std::string_view copy_string(std::string_view text, Allocator allocator) {
    char *p = (char *)allocate((s64)text.size() + 1, allocator);
    // An empty view may have a null data pointer, which memcpy must not be given.
    if (!text.empty()) memcpy(p, text.data(), text.size());
    p[text.size()] = 0;
    return std::string_view(p, text.size());
}
