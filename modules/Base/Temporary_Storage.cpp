/*
 * Hands out memory by moving a counter forward, first through one fixed page and then through a
 * list of heap pages kept newest first. Single blocks are not freed; space comes back in bulk
 * through a reset, a restored mark or the deinit. Procedures without a storage argument find
 * theirs through current(), and both talloc and the allocator's procedure end in
 * temporary_storage_alloc.
 */
#include "Base/Temporary_Storage.h"

#include <cstdlib>
#include <cstring>

#include "Base/Context.h"

static constexpr s64 ALIGNMENT = 16;
// The mask works because the alignment is a power of two: 1 and 16 give 16, 17 gives 32.
static inline s64 align_up(s64 v) { return (v + ALIGNMENT - 1) & ~(ALIGNMENT - 1); }
// Rounded up so that the first byte behind the header keeps the page's alignment; with 8-byte
// pointers the header's 24 bytes become 32.
static constexpr s64 PAGE_HEADER = (s64)((sizeof(Temporary_Storage_Page) + ALIGNMENT - 1) & ~(ALIGNMENT - 1));

void temporary_storage_init(Temporary_Storage *ts, s64 size) {
    assert_and_break(ts->data == nullptr);
    ts->size = size;
    ts->data = (u8 *)aligned_alloc(ALIGNMENT, (size_t)align_up(size));
    ts->occupied = 0;
    ts->high_water_mark = 0;
}

static void free_overflow(Temporary_Storage *ts) {
    Temporary_Storage_Page *page = ts->overflow;
    while (page) {
        Temporary_Storage_Page *next = page->next;
        free(page);
        page = next;
    }
    ts->overflow = nullptr;
    ts->overflow_bytes = 0;
}

void temporary_storage_deinit(Temporary_Storage *ts) {
    free_overflow(ts);
    free(ts->data);
    *ts = Temporary_Storage{};
}

static s64 in_use(const Temporary_Storage *ts) { return ts->occupied + ts->overflow_bytes; }

void *temporary_storage_alloc(Temporary_Storage *ts, s64 size) {
    assert_and_break(size >= 0);
    if (!ts->data) temporary_storage_init(ts);
    // A request for 0 bytes still takes 16, so two of them in a row get different addresses.
    s64 need = align_up(size > 0 ? size : 1);
    void *result;
    // Tested at every call, so a small block can still land in the fixed page after a larger one
    // has overflowed. A mark therefore has to record both places.
    if (ts->occupied + need <= ts->size) {
        result = ts->data + ts->occupied;
        ts->occupied += need;
    } else {
        Temporary_Storage_Page *page = ts->overflow;
        if (!page || page->occupied + need > page->size) {
            // A new overflow page is at least as large as the fixed page, so a
            // tick that overflows once does not allocate for every call.
            s64 page_size = need > ts->size ? need : ts->size;
            // With the default 32768-byte fixed page, a need of 40000 gets a page of 40000 and a
            // need of 112 gets one of 32768. Only the newest page is tried, so what was left in an
            // older one stays unused until it is freed.
            page = (Temporary_Storage_Page *)aligned_alloc(ALIGNMENT, (size_t)(PAGE_HEADER + page_size));
            assert_and_break(page != nullptr);
            page->next = ts->overflow;
            page->size = page_size;
            page->occupied = 0;
            ts->overflow = page;
        }
        result = (u8 *)page + PAGE_HEADER + page->occupied;
        page->occupied += need;
        // Counts the blocks handed out, not the size of the pages holding them.
        ts->overflow_bytes += need;
    }
    if (in_use(ts) > ts->high_water_mark) ts->high_water_mark = in_use(ts);
    return result;
}

static Temporary_Storage default_temporary_storage;

static Temporary_Storage *current() {
    if (!context.temporary_storage) context.temporary_storage = &default_temporary_storage;
    return context.temporary_storage;
}

void reset_temporary_storage() {
    Temporary_Storage *ts = current();
    free_overflow(ts);
    // The fixed page is kept for reuse, and the high-water mark carries on across resets.
    ts->occupied = 0;
}

Temporary_Storage_Mark get_temporary_storage_mark() {
    Temporary_Storage *ts = current();
    Temporary_Storage_Mark m;
    m.occupied = ts->occupied;
    m.overflow = ts->overflow;
    m.overflow_occupied = ts->overflow ? ts->overflow->occupied : 0;
    m.overflow_bytes = ts->overflow_bytes;
    return m;
}

// Restore nested marks innermost first: an outer restore may free the page an inner mark points
// to. A mark taken before any overflow holds a null page, so the loop then frees the whole list.
void set_temporary_storage_mark(Temporary_Storage_Mark mark) {
    Temporary_Storage *ts = current();
    // Pages are kept newest first, so everything in front of the mark's page
    // was taken after the mark.
    while (ts->overflow && ts->overflow != mark.overflow) {
        Temporary_Storage_Page *next = ts->overflow->next;
        free(ts->overflow);
        ts->overflow = next;
    }
    if (ts->overflow) ts->overflow->occupied = mark.overflow_occupied;
    ts->overflow_bytes = mark.overflow_bytes;
    ts->occupied = mark.occupied;
}

s64 temporary_storage_high_water_mark() { return current()->high_water_mark; }

s64 temporary_storage_in_use() { return in_use(current()); }

static void *temporary_proc(Allocator_Mode mode, s64 size, s64 old_size, void *old_memory, void *data) {
    Temporary_Storage *ts = data ? (Temporary_Storage *)data : current();
    switch (mode) {
        case Allocator_Mode::ALLOCATE: return temporary_storage_alloc(ts, size);
        case Allocator_Mode::RESIZE: {
            void *p = temporary_storage_alloc(ts, size);
            // Copies the smaller of the two sizes, so neither block is overrun. The old block
            // keeps its space until the storage is released.
            if (old_memory && old_size > 0) memcpy(p, old_memory, (size_t)(old_size < size ? old_size : size));
            return p;
        }
        case Allocator_Mode::FREE: return nullptr;  // given back at the end of the tick
        case Allocator_Mode::FREE_ALL: reset_temporary_storage(); return nullptr;
    }
    return nullptr;
}

// Null data makes temporary_proc look up the context's storage at each call, so the allocator is
// not tied to one storage.
Allocator temporary_allocator() { return Allocator{&temporary_proc, nullptr}; }

void *talloc(s64 size) { return temporary_storage_alloc(current(), size); }

std::string_view tcopy(std::string_view text) { return copy_string(text, temporary_allocator()); }

const char *temp_c_string(std::string_view text) { return tcopy(text).data(); }
