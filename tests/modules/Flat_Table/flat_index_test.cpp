#include <gtest/gtest.h>
#include <random>
#include <string>
#include <unordered_map>

#include "Flat_Table/Flat_Index.h"
#include "Flat_Table/Flat_Table.h"

namespace {

// Records that hold their keys, numbered from 1, as a tree's nodes hold paths.
struct Records {
    std::vector<std::string> keys{""};  // number 0 is never handed out
    bool crowded = false;
    u64 hash(std::string_view key) const {
        if (!crowded) return flat_table_hash(key);
        // At most 4 home slots, at the end of the slots: runs wrap around and
        // an erase has to shift slots back across the wrap.
        u64 k = key.size() % 4;
        return 0x4000000000000000ull * k + 0xffffffffull - k * 0x01000000ull;
    }
    u32 find(const Flat_Index &index, std::string_view key) const {
        return index.find(hash(key), [&](u32 n) { return keys[n] == key; });
    }
};

// A long random mix of inserts and erases must leave the index finding
// exactly what a reference map holds, however the keys collide and however
// the index was sized.
void check_against_reference(bool crowded, size_t reserved) {
    Records records;
    records.crowded = crowded;
    Flat_Index index;
    index.reserve(reserved);
    std::unordered_map<std::string, u32> reference;
    std::mt19937 random(11);
    for (int step = 0; step < 20000; step++) {
        std::string key = "path/" + std::string(random() % 7, 'x') + std::to_string(random() % 300);
        auto ref = reference.find(key);
        u32 found = records.find(index, key);
        ASSERT_EQ(found, ref == reference.end() ? 0 : ref->second) << key;
        if (ref == reference.end()) {
            records.keys.push_back(key);
            u32 number = (u32)records.keys.size() - 1;
            index.insert(number, records.hash(key));
            reference.emplace(key, number);
        } else if (random() % 2) {
            ASSERT_TRUE(index.erase(found, records.hash(key)));
            ASSERT_FALSE(index.erase(found, records.hash(key)));
            reference.erase(ref);
        }
        ASSERT_EQ(index.size(), reference.size());
    }
    for (auto &[key, number] : reference) ASSERT_EQ(records.find(index, key), number) << key;

    // Moved into a larger spare, a copy and the original then change apart.
    Flat_Index spare;
    spare.reserve(reference.size() * 4);
    Flat_Index grown = index;
    grown.grow_into(std::move(spare));
    EXPECT_GE(grown.capacity, (s64)reference.size() * 4);
    auto [first_key, first_number] = *reference.begin();
    ASSERT_TRUE(grown.erase(first_number, records.hash(first_key)));
    EXPECT_EQ(records.find(grown, first_key), 0u);
    EXPECT_EQ(records.find(index, first_key), first_number);
    for (auto &[key, number] : reference)
        if (key != first_key) {
            ASSERT_EQ(records.find(grown, key), number) << key;
        }
}

}  // namespace

TEST(Flat_Index, MatchesAReferenceMap) {
    for (bool crowded : {false, true})
        for (size_t reserved : {0, 37, 250}) check_against_reference(crowded, reserved);
}

// A key found in the slots of its hash is still only the caller's to
// confirm: two records whose keys share a hash are told apart by their keys,
// and an emptied index finds nothing yet keeps its slots.
TEST(Flat_Index, EqualHashesAreToldApartByTheRecords) {
    std::vector<std::string> keys = {"", "a", "b", "c"};
    Flat_Index index;
    for (u32 n = 1; n <= 3; n++) index.insert(n, 42);
    for (u32 n = 1; n <= 3; n++) EXPECT_EQ(index.find(42, [&](u32 m) { return keys[m] == keys[n]; }), n);
    EXPECT_EQ(index.find(42, [&](u32 m) { return keys[m] == "d"; }), 0u);
    ASSERT_TRUE(index.erase(2, 42));
    EXPECT_EQ(index.find(42, [&](u32 m) { return keys[m] == "c"; }), 3u);
    s64 slots = index.capacity;
    index.clear();
    EXPECT_EQ(index.find(42, [&](u32 m) { return keys[m] == "a"; }), 0u);
    EXPECT_EQ(index.capacity, slots);
}
