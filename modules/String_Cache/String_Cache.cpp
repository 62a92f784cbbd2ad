#include "String_Cache/String_Cache.h"

#include <cstring>

#include "Base/Context.h"

constexpr s64 STRING_CACHE_BLOCK_BYTES = 65536;

void string_cache_init(String_Cache *cache, s64 size) {
    assert_and_break(size >= 0);
    if (cache->allocator.proc) return;
    cache->allocator = resolve_allocator();
    String_Cache::Table_Type table(cache->allocator);
    table.reserve(size);
    cache->cache = std::move(table);
}

static void add_block(String_Cache *cache, s64 bytes) {
    auto *block = (char *)allocate(bytes, cache->allocator);
    memcpy(block, &cache->blocks, sizeof(void *));
    cache->blocks = block;
    cache->block_at = block + sizeof(void *);
    cache->block_left = bytes - (s64)sizeof(void *);
}

void string_cache_reserve_text(String_Cache *cache, s64 bytes) {
    assert_and_break(cache->allocator.proc != nullptr);
    if (bytes > cache->block_left)
        add_block(cache, std::max<s64>(STRING_CACHE_BLOCK_BYTES, bytes + (s64)sizeof(void *)));
}

static std::string_view copy_into_block(String_Cache *cache, std::string_view text) {
    s64 need = (s64)text.size() + 1;
    if (need > cache->block_left) add_block(cache, std::max<s64>(STRING_CACHE_BLOCK_BYTES, need + (s64)sizeof(void *)));
    char *copy = cache->block_at;
    memcpy(copy, text.data(), text.size());
    copy[text.size()] = 0;
    cache->block_at += need;
    cache->block_left -= need;
    return {copy, text.size()};
}

std::string_view string_cache_get(String_Cache *cache, std::string_view text) {
    if (text.empty()) return {};
    return string_cache_get(cache, text, flat_table_hash(text));
}

std::string_view string_cache_get(String_Cache *cache, std::string_view text, u64 hash) {
    if (text.empty()) return {};
    assert_and_break(cache->allocator.proc != nullptr);
    auto [it, fresh] = cache->cache.try_emplace_hashed(text, hash);
    String_Cache::Entry &entry = it->second;
    if (fresh) {
        // The key is the caller's text until the copy replaces it.
        std::string_view copy = copy_into_block(cache, text);
        it->first = copy;
        entry.ref_count = 1;
        return copy;
    }
    assert_and_break(entry.ref_count < 0xFFFF);
    if (entry.ref_count == 0) cache->num_entries_zero_refs -= 1;
    entry.ref_count += 1;
    return it->first;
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
    while (cache->blocks) {
        void *previous;
        memcpy(&previous, cache->blocks, sizeof(void *));
        release(cache->blocks, cache->allocator);
        cache->blocks = previous;
    }
    cache->block_at = nullptr;
    cache->block_left = 0;
    // The table gives its storage back to the allocator it was made with.
    cache->cache = String_Cache::Table_Type();
    cache->num_entries_zero_refs = 0;
    cache->allocator = {};
}
