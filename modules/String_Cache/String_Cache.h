#pragma once
// Interned texts with reference counts, so that many records share one stored
// copy of the same text (a client's workspace paths). A text released to
// count 0 stays stored until deinit and is revived by the next get.
#include "Base/Allocator.h"
#include "Flat_Table/Flat_Table.h"

struct String_Cache {
    struct Entry {
        const char *text = nullptr;  // the cache's own zero-terminated copy
        u32 size = 0;
        u16 ref_count = 0;  // holders right now
        std::string_view view() const { return {text, size}; }
    };

    // The entries by their texts: number N is entries[N - 1]. An index over
    // the entries, so that no entry holds its text's view twice.
    Flat_Index cache;
    Entry *entries = nullptr;
    s64 entry_count = 0, entry_room = 0;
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

// Room for entries made ahead, on any thread, from the heap: a cache on the
// heap takes it over (string_cache_take_room) instead of growing.
struct String_Cache_Room {
    Flat_Index index;
    String_Cache::Entry *entries = nullptr;
    s64 room = 0;
    String_Cache_Room() = default;
    String_Cache_Room(String_Cache_Room &&other) noexcept;
    String_Cache_Room &operator=(String_Cache_Room &&other) noexcept;
    ~String_Cache_Room();
};
void string_cache_make_room(String_Cache_Room *room, s64 size);
// Moves the entries into the room when it holds at least as many slots and
// entries as the cache and the cache is on the heap; the room is used up either way.
void string_cache_take_room(String_Cache *cache, String_Cache_Room &&room);

// Sizes the table for size entries; a cache already set up is left alone.
void string_cache_init(String_Cache *cache, s64 size);
// Room for size entries in all without growing.
void string_cache_reserve(String_Cache *cache, s64 size);
// The entry of a text, null when the cache never stored it.
const String_Cache::Entry *string_cache_find(const String_Cache *cache, std::string_view text);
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
