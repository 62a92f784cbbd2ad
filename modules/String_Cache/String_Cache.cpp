#include "String_Cache/String_Cache.h"

#include "Base/Context.h"

void string_cache_init(String_Cache *cache, s64 size) {
    assert_and_break(size >= 0);
    if (cache->allocator.proc) return;
    cache->allocator = resolve_allocator();
    String_Cache::Table_Type table{String_Cache::Table_Type::allocator_type(cache->allocator)};
    table.reserve((size_t)size);
    cache->cache.swap(table);
}

std::string_view string_cache_get(String_Cache *cache, std::string_view text) {
    if (text.empty()) return {};
    assert_and_break(cache->allocator.proc != nullptr);
    auto it = cache->cache.find(text);
    if (it != cache->cache.end()) {
        String_Cache::Entry &entry = it->second;
        assert_and_break(entry.ref_count < 0xFFFF);
        if (entry.ref_count == 0) cache->num_entries_zero_refs -= 1;
        entry.ref_count += 1;
        return entry.str;
    }
    std::string_view copy = copy_string(text, cache->allocator);
    cache->cache.emplace(copy, String_Cache::Entry{copy, 1});
    return copy;
}

void string_cache_release(String_Cache *cache, std::string_view text) {
    if (text.empty()) return;
    auto it = cache->cache.find(text);
    // Releasing what was never got, or more often than got, is the caller's error.
    assert_and_break(it != cache->cache.end());
    String_Cache::Entry &entry = it->second;
    assert_and_break(entry.ref_count > 0);
    entry.ref_count -= 1;
    if (entry.ref_count == 0) cache->num_entries_zero_refs += 1;
}

void string_cache_release(String_Cache *cache, std::string_view *text) {
    string_cache_release(cache, *text);
    *text = {};
}

void string_cache_deinit(String_Cache *cache) {
    for (auto &[key, entry] : cache->cache) release(const_cast<char *>(entry.str.data()), cache->allocator);
    // The swapped-out table takes the old allocator along and frees its
    // storage to it; the cache is left with none.
    String_Cache::Table_Type gone;
    cache->cache.swap(gone);
    cache->num_entries_zero_refs = 0;
    cache->allocator = {};
}
