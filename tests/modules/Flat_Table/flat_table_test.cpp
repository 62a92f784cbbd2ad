#include <gtest/gtest.h>

#include <random>

#include "Flat_Table/Flat_Table.h"
#include "support/Counting_Allocator.h"

namespace {

// Every key lands on one of 4 home slots, so runs wrap around the end of the
// slots and erasing has to shift entries back across the wrap.
struct Crowded {
    u32 id = 0;
    friend bool operator==(Crowded, Crowded) = default;
};
u64 flat_table_hash(Crowded key) { return (u64)(key.id % 4) * 0x4000000000000001ull + 13; }

}  // namespace

// A long random mix of inserts, overwrites and erases must leave the table
// holding exactly what a reference map holds, also when all keys collide.
template <class K> static void check_against_reference(K (*make)(u32)) {
    Flat_Table<K, u64> table;
    std::unordered_map<u32, u64> reference;
    std::mt19937 random(7);
    for (int step = 0; step < 20000; step++) {
        u32 id = random() % 300;
        u64 value = ((u64)id << 32) | (u64)step;  // names its key
        switch (random() % 3) {
            case 0: table[make(id)] = value, reference[id] = value; break;
            case 1: {
                auto [it, fresh] = table.try_emplace(make(id));
                auto [ref, ref_fresh] = reference.try_emplace(id, 0);
                ASSERT_EQ(fresh, ref_fresh);
                if (fresh) it->second = ref->second = (u64)id << 32;
                ASSERT_EQ(it->second, ref->second);
                break;
            }
            case 2: ASSERT_EQ(table.erase(make(id)), (s64)reference.erase(id)); break;
        }
        ASSERT_EQ(table.size(), reference.size());
    }
    for (u32 id = 0; id < 300; id++) {
        auto it = table.find(make(id));
        auto ref = reference.find(id);
        ASSERT_EQ(it == table.end(), ref == reference.end()) << id;
        if (ref != reference.end()) EXPECT_EQ(it->second, ref->second) << id;
    }
    size_t seen = 0;
    for (auto &[key, value] : table) {
        auto ref = reference.find((u32)(value >> 32));
        ASSERT_TRUE(ref != reference.end());
        EXPECT_EQ(ref->second, value);
        seen++;
    }
    EXPECT_EQ(seen, reference.size());
}

TEST(FlatTable, MatchesAReferenceMap) {
    check_against_reference<u32>([](u32 id) { return id * 2654435761u; });
    check_against_reference<Crowded>([](u32 id) { return Crowded{id}; });
}

TEST(FlatTable, TextKeysCompareByBytesAndHashOnce) {
    Flat_Table<std::string_view, int> table;
    std::string a = "art/hero.png", b = "art/hero.png";
    table[a] = 1;
    EXPECT_EQ(table.find(b)->second, 1) << "found by bytes, not by pointer";
    u64 h = flat_table_hash(std::string_view("src/main.cpp"));
    EXPECT_NE(h, 0u);
    table.try_emplace_hashed("src/main.cpp", h).first->second = 2;
    EXPECT_EQ(table.find("src/main.cpp")->second, 2);
    EXPECT_EQ(table.find("src/main.cpp", h)->second, 2);
    EXPECT_TRUE(table.find("src/other.cpp") == table.end());
}

// Storage comes from the table's allocator and all of it goes back; clear
// keeps the slots, a moved-from table holds nothing.
TEST(FlatTable, StorageGoesBackToItsAllocator) {
    Counting_Allocator counts;
    {
        Flat_Table<u32, u32> table(counting_allocator(&counts));
        for (u32 i = 1; i <= 1000; i++) table[i] = i;
        s64 allocations = counts.allocations;
        size_t slots = table.bucket_count();
        table.clear();
        EXPECT_TRUE(table.empty());
        EXPECT_EQ(table.bucket_count(), slots);
        for (u32 i = 1; i <= 1000; i++) table[i] = i;
        EXPECT_EQ(counts.allocations, allocations) << "refilling a cleared table does not grow it";
        Flat_Table<u32, u32> moved = std::move(table);
        EXPECT_TRUE(table.empty());
        EXPECT_EQ(moved.size(), 1000u);
        Flat_Table<u32, u32> copy = moved;
        EXPECT_EQ(copy.find(500)->second, 500u);
    }
    EXPECT_EQ(counts.live_bytes, 0);
}
