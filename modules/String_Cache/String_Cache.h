#pragma once
// Interned texts with reference counts, so that many records share one stored
// copy of the same text (a client's workspace paths). A text released to
// count 0 stays stored until deinit and is revived by the next get.
#include "Base/Allocator.h"
#include "Flat_Table/Flat_Table.h"

struct String_Cache {
    struct Entry {
        u16 ref_count = 0;  // holders right now
    };
    using Table_Type = Flat_Table<std::string_view, Entry>;

    Table_Type cache;  // keyed by the cache's own zero-terminated copy
    s64 num_entries_zero_refs = 0;
    f64 last_time_freed_unused = 0;
    // Set by init to the allocator current then; the table and every copy
    // come from it and go back to it, whatever is current later.
    Allocator allocator;
    // Copies are packed into blocks (no copy is freed before deinit): one
    // allocation per block instead of one per text.
    void *blocks = nullptr;  // the newest block; each begins with the previous one's address
    char *block_at = nullptr;
    s64 block_left = 0;
};

// Sizes the table for size entries; a cache already set up is left alone.
void string_cache_init(String_Cache *cache, s64 size);
// The interned copy of text, held once more. The empty text is not stored.
std::string_view string_cache_get(String_Cache *cache, std::string_view text);
// The same, with the text's flat_table_hash already at hand.
std::string_view string_cache_get(String_Cache *cache, std::string_view text, u64 hash);
// Room for copies of that many bytes (each text's size plus one) in the
// current block, [block_at, block_at + block_left), made in one allocation
// when it has less left (whose rest then goes unused).
void string_cache_reserve_text(String_Cache *cache, s64 bytes);
// One holder fewer; the entry stays at count 0.
void string_cache_release(String_Cache *cache, std::string_view text);
// The same, then empties the variable.
void string_cache_release(String_Cache *cache, std::string_view *text);
// Frees every copy, held or not, and the table.
void string_cache_deinit(String_Cache *cache);
