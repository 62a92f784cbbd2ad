/*
 * Keeps one zero-terminated copy of each distinct text and counts its users. The index maps a hash
 * to an entry number, which is the entry's position plus 1, so that 0 can mean "none". Texts are
 * copied into a chain of blocks that never move, so a returned view stays valid until
 * string_cache_deinit even though the entry array moves as it grows. A release only lowers the
 * count: an entry at zero keeps its text and number, and the next get revives it.
 */
#include "String_Cache/String_Cache.h"

#include <cstring>
#include <utility>

#include "Base/Context.h"

constexpr s64 STRING_CACHE_BLOCK_BYTES = 65536;

// Moves the entries into storage for room entries (and frees theirs).
static void move_entries(String_Cache *cache, String_Cache::Entry *to, s64 room) {
    // An empty cache may have no entry array yet, and memcpy must not be given null. The new
    // storage must hold at least entry_count entries.
    if (cache->entry_count > 0)
        memcpy((void *)to, (const void *)cache->entries, (size_t)cache->entry_count * sizeof(String_Cache::Entry));
    if (cache->entries) release(cache->entries, cache->allocator);
    cache->entries = to;
    cache->entry_room = room;
}

static void grow_entries(String_Cache *cache, s64 room) {
    if (room <= cache->entry_room) return;
    auto *to = (String_Cache::Entry *)allocate(room * (s64)sizeof(String_Cache::Entry), cache->allocator);
    move_entries(cache, to, room);
}

void string_cache_init(String_Cache *cache, s64 size) {
    assert_and_break(size >= 0);
    // A set allocator marks the cache as initialised, so a second init does nothing and ignores
    // its size.
    if (cache->allocator.proc) return;
    cache->allocator = resolve_allocator();
    cache->cache = Flat_Index(cache->allocator);
    string_cache_reserve(cache, size);
}

void string_cache_reserve(String_Cache *cache, s64 size) {
    assert_and_break(cache->allocator.proc != nullptr);
    cache->cache.reserve((size_t)size);
    grow_entries(cache, size);
}

// The source is left with null entries, so its destructor has nothing to release.
String_Cache_Room::String_Cache_Room(String_Cache_Room &&other) noexcept
    : index(std::move(other.index)),
      entries(std::exchange(other.entries, nullptr)),
      room(std::exchange(other.room, 0)) {}
String_Cache_Room &String_Cache_Room::operator=(String_Cache_Room &&other) noexcept {
    if (this != &other) {
        if (entries) release(entries, heap_allocator());
        index = std::move(other.index);
        entries = std::exchange(other.entries, nullptr);
        room = std::exchange(other.room, 0);
    }
    return *this;
}
String_Cache_Room::~String_Cache_Room() {
    if (entries) release(entries, heap_allocator());
}

// Prepares a larger index and entry array without touching a cache. Both come from the heap
// allocator, the condition string_cache_take_room checks.
void string_cache_make_room(String_Cache_Room *room, s64 size) {
    *room = String_Cache_Room();
    room->index = Flat_Index(heap_allocator());
    room->index.reserve((size_t)size);
    room->entries = (String_Cache::Entry *)allocate(size * (s64)sizeof(String_Cache::Entry), heap_allocator());
    room->room = size;
}

// Adopts prepared storage where it helps. The room is moved into a local first, so whatever is not
// adopted is freed on return. With 10 entries in an array of 16, a room for 8 is dropped, one for
// 12 passes on only its index, and one for 32 replaces the array as well.
void string_cache_take_room(String_Cache *cache, String_Cache_Room &&room) {
    String_Cache_Room taken = std::move(room);
    // The cache later releases the array with its own allocator, so that must be the heap
    // allocator the room came from.
    if (!(cache->allocator == heap_allocator()) || taken.room < cache->entry_count) return;
    cache->cache.grow_into(std::move(taken.index));
    if (taken.room > cache->entry_room) move_entries(cache, std::exchange(taken.entries, nullptr), taken.room);
}

// The number of the text's entry, 0 when it has none.
static u32 find_number(const String_Cache *cache, std::string_view text, u64 hash) {
    // Different texts can share a hash, so the text itself decides.
    return cache->cache.find(hash, [&](u32 n) { return cache->entries[n - 1].view() == text; });
}

// The pointer goes into the entry array and is good only until that array next moves; the entry's
// text outlives the move.
const String_Cache::Entry *string_cache_find(const String_Cache *cache, std::string_view text) {
    if (text.empty()) return nullptr;
    u32 number = find_number(cache, text, flat_table_hash(text));
    return number == 0 ? nullptr : &cache->entries[number - 1];
}

// The first pointer-sized bytes of a block link to the block before it, which is how
// string_cache_deinit finds them all. What was left of the previous block is no longer used.
static void add_block(String_Cache *cache, s64 bytes) {
    auto *block = (char *)allocate(bytes, cache->allocator);
    memcpy(block, &cache->blocks, sizeof(void *));
    cache->blocks = block;
    cache->block_at = block + sizeof(void *);
    cache->block_left = bytes - (s64)sizeof(void *);
}

// Makes one block with room for the given bytes, so that texts got next need no new one. Each text
// takes its size plus 1: texts of 3 and 5 bytes need 4 + 6 = 10.
void string_cache_reserve_text(String_Cache *cache, s64 bytes) {
    assert_and_break(cache->allocator.proc != nullptr);
    if (bytes > cache->block_left)
        add_block(cache, std::max<s64>(STRING_CACHE_BLOCK_BYTES, bytes + (s64)sizeof(void *)));
}

static std::string_view copy_into_block(String_Cache *cache, std::string_view text) {
    s64 need = (s64)text.size() + 1;
    // A text too long for a standard block gets one of its own size: 100000 bytes need 100001 plus
    // 8 for the link where pointers have 8 bytes.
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

// The hash must be flat_table_hash of the text, because find and release compute it that way and
// would miss an entry stored under another.
std::string_view string_cache_get(String_Cache *cache, std::string_view text, u64 hash) {
    if (text.empty()) return {};
    assert_and_break(cache->allocator.proc != nullptr);
    // An entry stores its size in 32 bits.
    assert_and_break(text.size() < UINT32_MAX);
    u32 number = find_number(cache, text, hash);
    if (number == 0) {
        // Capacity goes from 0 to 16, then 32, 64 and so on.
        if (cache->entry_count == cache->entry_room)
            grow_entries(cache, cache->entry_room < 8 ? 16 : cache->entry_room * 2);
        std::string_view copy = copy_into_block(cache, text);
        cache->entries[cache->entry_count++] = {copy.data(), (u32)copy.size(), 1};
        // The count has just been raised, so it equals the new entry's number: the first entry, at
        // position 0, is number 1.
        cache->cache.insert((u32)cache->entry_count, hash);
        return copy;
    }
    String_Cache::Entry &entry = cache->entries[number - 1];
    assert_and_break(entry.ref_count < 0xFFFF);
    // The entry had no users and is now in use again.
    if (entry.ref_count == 0) cache->num_entries_zero_refs -= 1;
    entry.ref_count += 1;
    return entry.view();
}

// Found by content, so an equal text from elsewhere releases the same entry.
void string_cache_release(String_Cache *cache, std::string_view text) {
    if (text.empty()) return;
    u32 number = find_number(cache, text, flat_table_hash(text));
    // Releasing what was never got, or more often than got, is the caller's error.
    assert_and_break(number != 0);
    String_Cache::Entry &entry = cache->entries[number - 1];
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
        // The link is inside the block, so it must be read before the block is released.
        memcpy(&previous, cache->blocks, sizeof(void *));
        release(cache->blocks, cache->allocator);
        cache->blocks = previous;
    }
    cache->block_at = nullptr;
    cache->block_left = 0;
    // The table gives its storage back to the allocator it was made with.
    cache->cache = Flat_Index();
    if (cache->entries) release(cache->entries, cache->allocator);
    cache->entries = nullptr;
    cache->entry_count = cache->entry_room = 0;
    cache->num_entries_zero_refs = 0;
    // Last, since the releases above need it; once cleared, string_cache_init works again.
    cache->allocator = {};
}
