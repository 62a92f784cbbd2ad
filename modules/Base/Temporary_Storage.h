#pragma once
// Per-tick temporary storage: a bump arena of one fixed page that takes
// overflow pages when a tick needs more. The main loop resets it every tick,
// and everything a `_talloc` or `_tprint` procedure returns lives in it.
#include "Base/Allocator.h"

struct Temporary_Storage_Page {
    Temporary_Storage_Page *next = nullptr;
    s64 size = 0;
    s64 occupied = 0;
    // The page's bytes follow the header.
};

struct Temporary_Storage {
    u8 *data = nullptr;
    s64 size = 0;
    s64 occupied = 0;
    s64 high_water_mark = 0;
    s64 overflow_bytes = 0;  // bytes taken from overflow pages this tick
    Temporary_Storage_Page *overflow = nullptr;
};

constexpr s64 TEMPORARY_STORAGE_SIZE = 32 * 1024;

void temporary_storage_init(Temporary_Storage *ts, s64 size = TEMPORARY_STORAGE_SIZE);
void temporary_storage_deinit(Temporary_Storage *ts);
void *temporary_storage_alloc(Temporary_Storage *ts, s64 size);
// Gives back everything taken since the last reset and frees overflow pages.
void reset_temporary_storage();

// A place in the temporary storage to give memory back to: what was taken
// before the mark stays valid, what came after is released.
struct Temporary_Storage_Mark {
    s64 occupied = 0;
    Temporary_Storage_Page *overflow = nullptr;
    s64 overflow_occupied = 0;
    s64 overflow_bytes = 0;
};
Temporary_Storage_Mark get_temporary_storage_mark();
void set_temporary_storage_mark(Temporary_Storage_Mark mark);
// The most bytes the storage has held at once.
s64 temporary_storage_high_water_mark();
// Bytes in use right now (fixed page plus overflow pages).
s64 temporary_storage_in_use();

Allocator temporary_allocator();

// Memory from the context's temporary storage, 16-byte aligned, valid until
// the end of the tick.
void *talloc(s64 size);
template <class T> T *talloc_array(s64 count) { return (T *)talloc(count * (s64)sizeof(T)); }
std::string_view tcopy(std::string_view text);
// A zero-terminated copy for interfaces that want C strings.
const char *temp_c_string(std::string_view text);
