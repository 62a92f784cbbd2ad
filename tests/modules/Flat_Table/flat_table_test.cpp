#include <gtest/gtest.h>
#include <random>

#include "Flat_Table/Flat_Table.h"
#include "support/Counting_Allocator.h"

namespace {

// Every key lands on one of at most 4 home slots at the end of the slots, so
// runs wrap around and erasing has to shift entries back across the wrap.
struct Crowded {
    u32 id = 0;
    friend bool operator==(Crowded, Crowded) = default;
};
u64 flat_table_hash(Crowded key) {
    return 0x4000000000000000ull * (key.id % 4) + 0xffffffffull - (key.id % 4) * 0x01000000ull;
}

}  // namespace

// A long random mix of inserts, overwrites and erases must leave the table
// holding exactly what a reference map holds, also when all keys collide.
template <class K> static void check_against_reference(K (*make)(u32), size_t reserved = 0) {
    Flat_Table<K, u64> table;
    table.reserve(reserved);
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
        if (ref != reference.end()) {
            EXPECT_EQ(it->second, ref->second) << id;
        }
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

TEST(Flat_Table, MatchesAReferenceMap) {
    check_against_reference<u32>([](u32 id) { return id * 2654435761u; });
    check_against_reference<Crowded>([](u32 id) { return Crowded{id}; });
    // Reserved tables have as many slots as their count needs, which is no
    // power of two, and grow from there.
    for (size_t reserved : {37, 250}) {
        check_against_reference<u32>([](u32 id) { return id * 2654435761u; }, reserved);
        check_against_reference<Crowded>([](u32 id) { return Crowded{id}; }, reserved);
    }
}

TEST(Flat_Table, TextKeysCompareByBytesAndHashOnce) {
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
TEST(Flat_Table, StorageGoesBackToItsAllocator) {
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

// The entries grow apart from the slots that index them: a table reserved for
// a few that takes many, erased by key and by iterator in several orders
// (the last entry, the first, every other one) and refilled, must find every
// key it holds with its own value and visit each once.
TEST(Flat_Table, EntriesGrowErasedInAnyOrderAndRefilledStayFound) {
    struct Case {
        const char *name;
        bool (*erased)(u32 key, u32 n);
    };
    const Case cases[] = {
        {"every other", [](u32 key, u32) { return key % 2 == 0; }},
        {"the newest half", [](u32 key, u32 n) { return key >= n / 2; }},
        {"the oldest half", [](u32 key, u32 n) { return key < n / 2; }},
        {"all", [](u32, u32) { return true; }},
    };
    const u32 n = 1000;
    for (const Case &c : cases) {
        for (bool crowded : {false, true}) {
            Flat_Table<Crowded, u64> table;
            table.reserve(10);
            auto key_of = [&](u32 i) { return Crowded{crowded ? i : i * 2654435761u}; };
            for (u32 i = 0; i < n; i++) table[key_of(i)] = i;
            // Newest first, so that the entry erased is often the last one; by iterator for every third.
            for (u32 i = n; i-- > 0;) {
                if (!c.erased(i, n)) continue;
                if (i % 3 == 0)
                    table.erase(table.find(key_of(i)));
                else
                    ASSERT_EQ(table.erase(key_of(i)), 1) << c.name << " " << i;
            }
            for (u32 i = 0; i < n; i++) {
                auto it = table.find(key_of(i));
                ASSERT_EQ(it == table.end(), c.erased(i, n)) << c.name << " " << i;
                if (it != table.end()) {
                    ASSERT_EQ(it->second, i) << c.name;
                }
            }
            for (u32 i = 0; i < n; i++) {
                if (!c.erased(i, n)) continue;
                ASSERT_TRUE(table.try_emplace(key_of(i)).second) << c.name << " " << i;
                table[key_of(i)] = i + n;
            }
            ASSERT_EQ(table.size(), n) << c.name;
            std::vector<int> seen(n);
            for (auto &[key, value] : table) {
                u32 i = (u32)(value % n);
                ASSERT_EQ(value, c.erased(i, n) ? i + n : i) << c.name;
                seen[i]++;
            }
            for (u32 i = 0; i < n; i++) ASSERT_EQ(seen[i], 1) << c.name << " " << i;
        }
    }
}

// A copy owns its storage: it outlives its source, and changes on either side
// after the copy stay on that side.
TEST(Flat_Table, ACopyOutlivesItsSourceAndChangesApart) {
    Counting_Allocator counts;
    {
        Flat_Table<u32, u32> copy(counting_allocator(&counts));
        {
            Flat_Table<u32, u32> source(counting_allocator(&counts));
            for (u32 i = 1; i <= 500; i++) source[i] = i;
            copy = source;
            Flat_Table<u32, u32> constructed = source;
            for (u32 i = 1; i <= 500; i += 2) source.erase(i);
            for (u32 i = 501; i <= 700; i++) source[i] = i;
            source[2] = 0;
            EXPECT_EQ(constructed.size(), 500u);
            EXPECT_EQ(constructed.find(2)->second, 2u);
            EXPECT_TRUE(constructed.find(501) == constructed.end());
        }
        for (u32 i = 1; i <= 500; i += 3) copy.erase(i);
        for (u32 i = 1000; i < 1300; i++) copy[i] = i;
        for (u32 i = 1; i <= 1300; i++) {
            bool held = (i <= 500 && (i - 1) % 3 != 0) || (i >= 1000 && i < 1300);
            auto it = copy.find(i);
            ASSERT_EQ(it != copy.end(), held) << i;
            if (held) {
                ASSERT_EQ(it->second, i) << i;
            }
        }
    }
    EXPECT_EQ(counts.live_bytes, 0);
}

// Reserving once makes room for that many: filling up to it allocates nothing more.
TEST(Flat_Table, AReserveHoldsWhatItWasAskedFor) {
    Counting_Allocator counts;
    for (size_t n : {1, 12, 13, 100, 1000, 4097}) {
        Flat_Table<u32, u64> table(counting_allocator(&counts));
        table.reserve(n);
        s64 allocations = counts.allocations;
        for (u32 i = 1; i <= (u32)n; i++) table[i] = i;
        EXPECT_EQ(counts.allocations, allocations) << n;
        EXPECT_LE(table.size() * 4, table.bucket_count() * 3) << n;
    }
    // A count just past a power of two gets an index for that count, not one
    // twice as large.
    Flat_Table<u32, u64> large;
    large.reserve(100000);
    EXPECT_LE(large.bucket_count(), 150016u);
    EXPECT_EQ(counts.live_bytes, 0);
}

// A table grown into a spare reserved ahead keeps its entries in their order,
// finds each, fills the spare's room without allocating, and erases as
// before; a spare it cannot use (holding entries, smaller, of another
// allocator) is freed and the table is left as it was.
TEST(Flat_Table, GrowingIntoASpareKeepsEveryEntryInOrder) {
    struct Case {
        const char *what;
        u32 held;        // entries before
        size_t reserve;  // of the spare
        bool spare_holds_one, other_allocator, used;
    };
    const Case cases[] = {
        {"empty table", 0, 5000, false, false, true},
        {"a few, into a much larger index", 300, 5000, false, false, true},
        {"spare exactly as large", 1000, 1024, false, false, true},
        {"spare smaller", 1000, 10, false, false, false},
        {"spare holds an entry", 10, 5000, true, false, false},
        {"spare of another allocator", 10, 5000, false, true, false},
    };
    for (const Case &c : cases) {
        Counting_Allocator counts, other;
        {
            Flat_Table<u32, u64> table(counting_allocator(&counts));
            for (u32 i = 1; i <= c.held; i++) table[i * 7919u] = i;
            table.erase(3 * 7919u);  // the last entry moved into its place
            Flat_Table<u32, u64> spare(counting_allocator(c.other_allocator ? &other : &counts));
            spare.reserve(c.reserve);
            if (c.spare_holds_one) spare[1] = 1;
            Array<u32> order;
            for (auto &[key, value] : table) order.push_back(key);
            size_t slots = table.bucket_count();
            table.grow_into(std::move(spare));
            EXPECT_EQ(table.bucket_count() > slots || (c.used && table.bucket_count() == slots), c.used) << c.what;
            Array<u32> after;
            for (auto &[key, value] : table) after.push_back(key);
            EXPECT_EQ(after, order) << c.what;
            for (u32 i = 1; i <= c.held; i++) {
                auto it = table.find(i * 7919u);
                ASSERT_EQ(it == table.end(), i == 3) << c.what << " " << i;
                if (i != 3) {
                    EXPECT_EQ(it->second, i) << c.what;
                }
            }
            if (c.used) {
                s64 allocations = counts.allocations;
                for (u32 i = c.held + 1; i <= (u32)c.reserve; i++) table[i * 7919u] = i;
                EXPECT_EQ(counts.allocations, allocations) << c.what << ": the spare's room was not taken";
                EXPECT_EQ(table.erase(7919u), 1) << c.what;
                EXPECT_TRUE(table.find(7919u) == table.end()) << c.what;
                EXPECT_EQ(table.find((u32)c.reserve * 7919u)->second, (u64)c.reserve) << c.what;
            }
            EXPECT_EQ(other.live_bytes, 0) << c.what << ": an unused spare is freed";
        }
        EXPECT_EQ(counts.live_bytes, 0) << c.what;
    }
}

// A table drained from large shrinks its index to what its entries need, and
// every entry left is still found (also when all keys crowd a few home slots
// and their runs wrap around the end), the erased ones not; emptied or still
// full, it keeps its index.
TEST(Flat_Table, AShrunkIndexStillFindsWhatIsLeft) {
    struct Case {
        u32 kept;
        bool shrinks;
    };
    for (const Case &c : {Case{0, true}, Case{3, true}, Case{40, true}, Case{500, false}}) {
        Flat_Table<u32, u64> table;
        Flat_Table<Crowded, u64> crowded;
        for (u32 id = 1; id <= 1000; id++) table[id] = id * 3, crowded[Crowded{id}] = id * 5;
        for (u32 id = 1000; id > c.kept; id--) table.erase(id), crowded.erase(Crowded{id});
        const size_t before = table.bucket_count();
        table.shrink_index();
        crowded.shrink_index();
        EXPECT_EQ(table.bucket_count() < before, c.shrinks) << c.kept;
        EXPECT_EQ(crowded.bucket_count(), table.bucket_count()) << c.kept;
        EXPECT_LE(table.size() * 4, table.bucket_count() * 3) << c.kept;
        for (u32 id = 1; id <= 1000; id++) {
            auto it = table.find(id);
            auto crowd = crowded.find(Crowded{id});
            ASSERT_EQ(it != table.end(), id <= c.kept) << id;
            ASSERT_EQ(crowd != crowded.end(), id <= c.kept) << id;
            if (id <= c.kept) {
                EXPECT_EQ(it->second + crowd->second, (u64)id * 8) << id;
            }
        }
        // It goes on growing and erasing as any table.
        for (u32 id = 2000; id < 2300; id++) crowded[Crowded{id}] = id;
        crowded.erase(Crowded{2100});
        EXPECT_EQ(crowded.size(), c.kept + 299u);
        EXPECT_TRUE(crowded.find(Crowded{2299}) != crowded.end() && crowded.find(Crowded{2100}) == crowded.end());
    }
    // A reserved index is no power of two: halving it stops at the smallest
    // index a table has (1500 slots would otherwise end at 11).
    Flat_Table<u32, u64> reserved;
    reserved.reserve(1000);
    reserved[7] = 7;
    reserved.shrink_index();
    EXPECT_EQ(reserved.bucket_count(), 23u);
    EXPECT_EQ(reserved.find(7)->second, 7u);
}
