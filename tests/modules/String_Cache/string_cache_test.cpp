#include <cstring>
#include <gtest/gtest.h>
#include <thread>

#include "Base/Context.h"
#include "Base/Temporary_Storage.h"
#include "String_Cache/String_Cache.h"
#include "support/Counting_Allocator.h"

namespace {

u16 count_of(String_Cache *cache, std::string_view text) {
    const String_Cache::Entry *entry = string_cache_find(cache, text);
    return entry ? entry->ref_count : 0xFFFF;
}

}  // namespace

// One table of steps: the holder counts go up and down, an entry at 0 stays
// stored and the next get revives the same copy.
TEST(String_Cache, CountsAndRevivalAtZero) {
    Counting_Allocator counts;
    String_Cache cache;
    {
        Push_Allocator push(counting_allocator(&counts));
        string_cache_init(&cache, 4096);
    }
    enum Op { GET, RELEASE };
    struct Step {
        Op op;
        const char *text;
        u16 want_count;
        s64 want_zero_refs;
    } steps[] = {
        {GET, "art/hero.png", 1, 0},     {GET, "art/hero.png", 2, 0},     {GET, "src/main.cpp", 1, 0},
        {RELEASE, "art/hero.png", 1, 0}, {RELEASE, "art/hero.png", 0, 1}, {RELEASE, "src/main.cpp", 0, 2},
        {GET, "art/hero.png", 1, 1},     {GET, "src/main.cpp", 1, 0},     {RELEASE, "src/main.cpp", 0, 1},
    };
    Table<std::string, const char *> stored;  // text -> the copy first handed out
    for (auto &s : steps) {
        // Hand in a fresh buffer each time: lookup is by bytes, not by pointer.
        std::string text = s.text;
        if (s.op == GET) {
            s64 allocations = counts.allocations;
            std::string_view got = string_cache_get(&cache, text);
            EXPECT_EQ(got, text);
            EXPECT_NE(got.data(), text.data());
            EXPECT_EQ(got.data()[got.size()], 0);
            auto [it, first] = stored.emplace(text, got.data());
            if (!first) {
                EXPECT_EQ(got.data(), it->second) << "a known text comes back as the same copy";
                EXPECT_EQ(counts.allocations, allocations) << "a get of a known text allocates nothing";
            }
        } else {
            string_cache_release(&cache, text);
        }
        EXPECT_EQ(count_of(&cache, text), s.want_count) << s.text;
        EXPECT_EQ(cache.num_entries_zero_refs, s.want_zero_refs) << s.text;
    }
    EXPECT_EQ(cache.cache.size(), 2u);
    string_cache_deinit(&cache);
    EXPECT_EQ(counts.live_bytes, 0);
}

TEST(String_Cache, EmptyTextIsNeitherStoredNorCounted) {
    String_Cache cache;
    string_cache_init(&cache, 16);
    std::string_view got = string_cache_get(&cache, "");
    EXPECT_TRUE(got.empty());
    string_cache_release(&cache, std::string_view());
    std::string_view variable;
    string_cache_release(&cache, &variable);
    EXPECT_TRUE(cache.cache.empty());
    EXPECT_EQ(cache.num_entries_zero_refs, 0);
    string_cache_deinit(&cache);
}

TEST(String_Cache, ReleasingAVariableEmptiesIt) {
    String_Cache cache;
    string_cache_init(&cache, 16);
    std::string_view path = string_cache_get(&cache, "levels/one.map");
    std::string_view other = string_cache_get(&cache, "levels/one.map");
    string_cache_release(&cache, &path);
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(count_of(&cache, "levels/one.map"), 1);
    EXPECT_EQ(other, "levels/one.map");
    string_cache_release(&cache, &other);
    EXPECT_EQ(cache.num_entries_zero_refs, 1);
    string_cache_deinit(&cache);
}

// The allocator is bound at init: a get made while another allocator is
// current (a loader inside temporary storage) must still store its copy in
// the cache's allocator, and deinit must give everything back to it.
TEST(String_Cache, CopiesComeFromTheAllocatorBoundAtInit) {
    Counting_Allocator bound, other;
    String_Cache cache;
    {
        Push_Allocator push(counting_allocator(&bound));
        string_cache_init(&cache, 64);
        string_cache_init(&cache, 4096);  // already set up: left alone
    }
    s64 table_bytes = bound.live_bytes;
    EXPECT_GT(table_bytes, 0);
    EXPECT_EQ(cache.allocator, counting_allocator(&bound));

    std::string_view path;
    {
        Push_Allocator push(temporary_allocator());
        path = string_cache_get(&cache, "textures/stone.dds");
        string_cache_get(&cache, "textures/moss.dds");
    }
    reset_temporary_storage();
    memset(talloc(4096), 'x', 4096);  // would overwrite a copy kept in the temporary storage
    EXPECT_EQ(path, "textures/stone.dds");
    EXPECT_GE(bound.live_bytes, table_bytes + (s64)strlen("textures/stone.dds") + 1);
    reset_temporary_storage();

    {
        Push_Allocator push(counting_allocator(&other));
        string_cache_release(&cache, path);
        string_cache_deinit(&cache);  // frees the held entry and the one at count 0
    }
    EXPECT_EQ(bound.live_bytes, 0);
    EXPECT_EQ(other.allocations, 0);
    EXPECT_EQ(other.frees, 0);
}

TEST(String_Cache, DeinitLeavesAnEmptyCacheThatCanBeSetUpAgain) {
    Counting_Allocator counts;
    Push_Allocator push(counting_allocator(&counts));
    String_Cache cache;
    string_cache_init(&cache, 4096);
    for (int i = 0; i < 100; i++) string_cache_get(&cache, "file_" + std::to_string(i));
    for (int i = 0; i < 50; i++) string_cache_release(&cache, "file_" + std::to_string(i));
    EXPECT_EQ(cache.num_entries_zero_refs, 50);
    string_cache_deinit(&cache);
    EXPECT_TRUE(cache.cache.empty());
    EXPECT_EQ(cache.num_entries_zero_refs, 0);
    EXPECT_EQ(counts.live_bytes, 0);

    string_cache_init(&cache, 16);
    std::string_view again = string_cache_get(&cache, "file_1");
    EXPECT_EQ(again, "file_1");
    EXPECT_EQ(count_of(&cache, "file_1"), 1);
    string_cache_deinit(&cache);
    EXPECT_EQ(counts.live_bytes, 0);
}

// Text room reserved ahead takes the copies that fit in it one after the
// other, with no allocation; copies made before it stay valid, and deinit
// frees it with the rest.
TEST(String_Cache, ReservedTextRoomTakesTheCopiesThatFit) {
    struct Case {
        s64 reserve;
        int texts;  // of 12 bytes each with their end
    };
    // Beyond the block in use, once with nothing to spare, one just past a
    // block's size, and one the block in use already holds.
    const Case cases[] = {{1 << 20, 20000}, {199992, 16666}, {(1 << 16) + 5, 1}, {1000, 80}};
    for (const Case &c : cases) {
        Counting_Allocator counts;
        Push_Allocator push(counting_allocator(&counts));
        String_Cache cache;
        string_cache_init(&cache, 1 << 15);
        std::string_view before = string_cache_get(&cache, "kept/before");
        string_cache_reserve_text(&cache, c.reserve);
        EXPECT_GE(cache.block_left, c.reserve);
        const char *room = cache.block_at;
        s64 allocations = counts.allocations;
        Array<std::string_view> got;
        for (int i = 0; i < c.texts; i++) got.push_back(string_cache_get(&cache, "file_" + std::to_string(100000 + i)));
        EXPECT_EQ(counts.allocations, allocations) << c.reserve;
        EXPECT_EQ(got[0].data(), room) << c.reserve;
        EXPECT_EQ(got.back().data(), room + (c.texts - 1) * 12) << c.reserve;
        EXPECT_EQ(before, "kept/before");
        for (int i = 0; i < c.texts; i++) ASSERT_EQ(got[i], "file_" + std::to_string(100000 + i)) << c.reserve;
        string_cache_deinit(&cache);
        EXPECT_EQ(counts.live_bytes, 0) << c.reserve;
    }
}

// Entries outgrow their reserve, and move into room made on another thread,
// without a copy or a count changing; a room too small for them is refused.
TEST(String_Cache, EntriesGrowAndTakeRoomMadeAheadKeepingEveryCopy) {
    String_Cache cache;
    string_cache_init(&cache, 4);
    Array<std::string_view> got;
    for (int i = 0; i < 100; i++) got.push_back(string_cache_get(&cache, "dir/file_" + std::to_string(i)));
    string_cache_release(&cache, got[7]);
    auto same = [&] {
        for (int i = 0; i < 100; i++) {
            const String_Cache::Entry *e = string_cache_find(&cache, "dir/file_" + std::to_string(i));
            ASSERT_TRUE(e) << i;
            EXPECT_EQ(e->text, got[i].data()) << i;
            EXPECT_EQ(e->ref_count, i == 7 ? 0 : 1) << i;
        }
    };
    same();
    for (s64 size : {50, 1000}) {
        String_Cache_Room room;
        std::thread([&] { string_cache_make_room(&room, size); }).join();
        s64 before = cache.entry_room;
        string_cache_take_room(&cache, std::move(room));
        EXPECT_EQ(cache.entry_room, size < 100 ? before : size) << size;
        EXPECT_EQ(room.entries, nullptr) << size;
        same();
    }
    EXPECT_GE(cache.cache.capacity * 3, 1000 * 2);
    EXPECT_EQ(string_cache_get(&cache, "dir/file_7").data(), got[7].data());
    EXPECT_EQ(cache.num_entries_zero_refs, 0);
    string_cache_deinit(&cache);
}

TEST(String_Cache_DeathTest, UnbalancedReleaseIsAnError) {
    String_Cache cache;
    string_cache_init(&cache, 16);
    EXPECT_DEATH(string_cache_release(&cache, "never got"), "Assertion failed");
    string_cache_get(&cache, "once");
    string_cache_release(&cache, "once");
    EXPECT_DEATH(string_cache_release(&cache, "once"), "Assertion failed");
    string_cache_deinit(&cache);
}
