#pragma once
// Interned texts with reference counts, so that many records share one stored
// copy of the same text (a client's workspace paths). A text released to
// count 0 stays stored until deinit and is revived by the next get.
#include <functional>
#include <type_traits>
#include <unordered_map>

#include "Base/Allocator.h"

// Lets the table's own storage come from the cache's allocator.
template <class T> struct String_Cache_Table_Allocator {
    using value_type = T;
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;

    Allocator allocator;

    String_Cache_Table_Allocator() = default;
    explicit String_Cache_Table_Allocator(Allocator a) : allocator(a) {}
    template <class U> String_Cache_Table_Allocator(const String_Cache_Table_Allocator<U> &other) : allocator(other.allocator) {}

    T *allocate(size_t n) { return (T *)::allocate((s64)(n * sizeof(T)), allocator); }
    void deallocate(T *p, size_t) { ::release(p, allocator); }

    template <class U> bool operator==(const String_Cache_Table_Allocator<U> &other) const { return allocator == other.allocator; }
};

struct String_Cache {
    struct Entry {
        std::string_view str;  // the cache's own zero-terminated copy
        u16 ref_count = 0;     // holders right now
    };
    using Table_Type = std::unordered_map<std::string_view, Entry, std::hash<std::string_view>, std::equal_to<std::string_view>,
                                          String_Cache_Table_Allocator<std::pair<const std::string_view, Entry>>>;

    Table_Type cache;  // keyed by the entry's own copy
    s64 num_entries_zero_refs = 0;
    f64 last_time_freed_unused = 0;
    // Set by init to the allocator current then; the table and every copy
    // come from it and go back to it, whatever is current later.
    Allocator allocator;
};

// Sizes the table for size entries; a cache already set up is left alone.
void string_cache_init(String_Cache *cache, s64 size);
// The interned copy of text, held once more. The empty text is not stored.
std::string_view string_cache_get(String_Cache *cache, std::string_view text);
// One holder fewer; the entry stays at count 0.
void string_cache_release(String_Cache *cache, std::string_view text);
// The same, then empties the variable.
void string_cache_release(String_Cache *cache, std::string_view *text);
// Frees every copy, held or not, and the table.
void string_cache_deinit(String_Cache *cache);
