#include <gtest/gtest.h>
#include <map>
#include <random>

#include "Flat_Array/Flat_Array.h"

namespace {

// Like a workspace file: its own locator first, then owned data, so moves
// and refills must handle real objects, not bytes.
struct Item {
    Flat_Array_Locator id;
    s64 value = 0;
    std::string name;
    Array<Flat_Array_Locator> links;
};

Item item(s64 value) {
    // Odd values get a short name held inside the string itself, even ones a
    // long name on the heap: entries that are moved or refilled by bytes
    // rather than as objects break one kind or the other.
    std::string name = "n";
    name += std::to_string(value);
    if (value % 2 == 0) name += " with a name well past the inline size";
    return Item{{}, value, name, {}};
}

std::vector<s64> valid_values(Flat_Array<Item> *array) {
    std::vector<s64> out;
    for (Item &e : valid_elements(array)) out.push_back(e.value);
    return out;
}

}  // namespace

TEST(Flat_Array, FirstFillingIsGenerationOneAndEmptyLocatorNeverResolves) {
    Flat_Array<Item> a;
    EXPECT_EQ(a.pool_size, 268435456);
    init(&a, 4);
    Item *p = add(&a, item(10));
    EXPECT_EQ(p->id, (Flat_Array_Locator{0, 1}));
    EXPECT_EQ(p->value, 10);
    EXPECT_EQ(lookup_by_locator(&a, p->id), p);

    Flat_Array_Locator none;
    EXPECT_EQ(none, (Flat_Array_Locator{-1, 0}));
    struct {
        Flat_Array_Locator locator;
        const char *why;
    } unresolved[] = {
        {{-1, 0}, "empty locator"},
        {{0, 0}, "generation of a slot never filled"},
        {{0, 2}, "generation not issued yet"},
        {{1, 1}, "slot beyond the ones handed out"},
        {{3, 1}, "slot within capacity but never handed out"},
        {{1000, 1}, "beyond capacity"},
    };
    for (auto &c : unresolved) EXPECT_EQ(lookup_by_locator(&a, c.locator), nullptr) << c.why;
    deinit(&a);
}

TEST(Flat_Array, StaleLocatorDoesNotReachTheElementThatReusedItsSlot) {
    Flat_Array<Item> a;
    init(&a, 4);
    Flat_Array_Locator first = add(&a, item(1))->id;
    Flat_Array_Locator second = add(&a, item(2))->id;

    EXPECT_TRUE(remove_by_locator(&a, first));
    EXPECT_FALSE(remove_by_locator(&a, first));  // already free
    EXPECT_EQ(lookup_by_locator(&a, first), nullptr);

    Item *third = add(&a, item(3));
    EXPECT_EQ(third->id, (Flat_Array_Locator{first.index, 2}));
    EXPECT_EQ(lookup_by_locator(&a, first), nullptr);
    EXPECT_FALSE(remove_by_locator(&a, first));  // slot filled again: untouched
    ASSERT_EQ(lookup_by_locator(&a, third->id), third);
    EXPECT_EQ(third->value, 3);
    EXPECT_EQ(lookup_by_locator(&a, second)->value, 2);
    EXPECT_EQ(a.entries.count, 2);

    // Each further filling of the slot moves its generation on.
    for (u32 g = 3; g < 8; g++) {
        Flat_Array_Locator old = lookup_by_locator(&a, {0, g - 1})->id;
        EXPECT_TRUE(remove_by_locator(&a, old));
        EXPECT_EQ(add(&a, item(g))->id, (Flat_Array_Locator{0, g}));
    }
    deinit(&a);
}

TEST(Flat_Array, FreedSlotsAreFilledLowestFirstThenItAppends) {
    struct Case {
        std::vector<s64> removed;  // slot indices, in removal order
        std::vector<s64> filled;   // slots the following adds take
    } cases[] = {
        {{7, 3}, {3, 7, 10, 11}}, {{3, 7}, {3, 7, 10}}, {{9}, {9, 10}}, {{0, 1, 2}, {0, 1, 2, 10}}, {{}, {10, 11}},
    };
    for (auto &c : cases) {
        Flat_Array<Item> a;
        init(&a, 16);
        std::vector<Flat_Array_Locator> ids;
        for (s64 i = 0; i < 10; i++) ids.push_back(add(&a, item(i))->id);
        for (s64 r : c.removed) EXPECT_TRUE(remove_by_locator(&a, ids[r]));
        EXPECT_EQ(a.num_available, 16 - 10 + (s64)c.removed.size());
        for (s64 want : c.filled) EXPECT_EQ(add(&a, item(100))->id.index, want);
        EXPECT_EQ(a.num_available, 16 - 10 + (s64)c.removed.size() - (s64)c.filled.size());
        deinit(&a);
    }
}

TEST(Flat_Array, FullArrayDoublesInPlaceAndAppends) {
    Flat_Array<Item> a;
    init(&a, 4);
    std::vector<Item *> pointers;
    for (s64 i = 0; i < 4; i++) pointers.push_back(add(&a, item(i)));
    EXPECT_EQ(a.num_available, 0);
    auto *data = a.entries.data;

    Item *fifth = add(&a, item(4));
    EXPECT_EQ(fifth->id.index, 4);
    EXPECT_EQ(a.allocated, 8);
    EXPECT_EQ(a.num_available, 3);
    // Growth inside the range moves nothing: earlier pointers still hold.
    EXPECT_EQ(a.entries.data, data);
    for (s64 i = 0; i < 4; i++) {
        EXPECT_EQ(lookup_by_locator(&a, pointers[i]->id), pointers[i]);
        EXPECT_EQ(pointers[i]->value, i);
    }
    deinit(&a);
}

TEST(Flat_Array, UsedUpRangeMovesEntriesAndLocatorsStillResolve) {
    using Entry = Flat_Array<Item>::Entry;
    Flat_Array<Item> a;
    a.pool_size = 4096;  // a small range, so growth soon runs out of it
    init(&a, 1);
    const s64 fit = 4096 / (s64)sizeof(Entry);  // entries the first range holds

    std::vector<Flat_Array_Locator> ids;
    auto *first_data = a.entries.data;
    s64 moves = 0;
    for (s64 i = 0; i < fit * 5; i++) {
        auto *before = a.entries.data;
        Item *e = add(&a, item(i));
        e->links.push_back({(s32)i, 7});
        if (a.entries.data != before) moves++;
        ids.push_back(e->id);
        // Free some slots along the way; the next add refills each, so the
        // slots carry later generations through the moves.
        if (i % 5 == 0) {
            EXPECT_TRUE(remove_by_locator(&a, e->id));
        }
    }
    EXPECT_NE(a.entries.data, first_data);
    EXPECT_GE(moves, 1);
    EXPECT_EQ(a.pool_size, 4096);  // the configured size is not changed by a move
    s64 range = a.pool.limit - a.pool.base;
    EXPECT_EQ(range % 4096, 0);
    EXPECT_GE(range, a.allocated * (s64)sizeof(Entry));
    EXPECT_TRUE((range / 4096 & (range / 4096 - 1)) == 0);  // 4096 times a power of two

    for (s64 i = 0; i < (s64)ids.size(); i++) {
        Item *e = lookup_by_locator(&a, ids[i]);
        if (i % 5 == 0) {
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(e->value, i);
        EXPECT_EQ(e->name, item(i).name);
        ASSERT_EQ(e->links.size(), 1u);
        EXPECT_EQ(e->links[0], (Flat_Array_Locator{(s32)i, 7}));
    }
    // Slot 0 holds its second filling (item 1); the generation survived the moves.
    EXPECT_EQ(ids[1], (Flat_Array_Locator{0, 2}));
    EXPECT_TRUE(remove_by_locator(&a, ids[1]));
    EXPECT_EQ(add(&a, item(-1))->id, (Flat_Array_Locator{0, 3}));
    EXPECT_EQ(lookup_by_locator(&a, ids[1]), nullptr);
    deinit(&a);
}

TEST(Flat_Array, IterationVisitsValidSlotsInIndexOrder) {
    Flat_Array<Item> a;
    init(&a, 8);
    EXPECT_TRUE(valid_values(&a).empty());
    std::vector<Flat_Array_Locator> ids;
    for (s64 i = 0; i < 6; i++) ids.push_back(add(&a, item(i))->id);
    for (s64 r : {0, 2, 5}) EXPECT_TRUE(remove_by_locator(&a, ids[r]));  // first, middle and last
    EXPECT_EQ(valid_values(&a), (std::vector<s64>{1, 3, 4}));

    add(&a, item(20));  // refills slot 0
    EXPECT_EQ(valid_values(&a), (std::vector<s64>{20, 1, 3, 4}));

    for (Item &e : valid_elements(&a)) remove_by_locator(&a, e.id);  // removing while walking is fine
    EXPECT_TRUE(valid_values(&a).empty());
    EXPECT_EQ(a.num_available, a.allocated);
    deinit(&a);
}

// Random adds and removes against a plain model: every live locator resolves
// to its value, every dead one to nothing, and the counters agree.
TEST(Flat_Array, MatchesAModelUnderRandomAddsAndRemoves) {
    Flat_Array<Item> a;
    a.pool_size = 8192;
    init(&a, 3);
    std::mt19937_64 rng(12345);
    std::map<s64, std::pair<Flat_Array_Locator, s64>> live;  // index -> locator, value
    std::vector<Flat_Array_Locator> dead;
    s64 next_value = 0;
    for (int step = 0; step < 4000; step++) {
        bool do_add = live.empty() || rng() % 100 < 55;
        if (do_add) {
            Item *e = add(&a, item(next_value));
            ASSERT_EQ(live.count(e->id.index), 0u);
            // The slot taken is the lowest free one, else a new one.
            s64 lowest_free = 0;
            while (lowest_free < e->id.index && live.count(lowest_free)) lowest_free++;
            EXPECT_EQ(lowest_free, e->id.index);
            live[e->id.index] = {e->id, next_value++};
        } else {
            auto it = live.begin();
            std::advance(it, (s64)(rng() % live.size()));
            EXPECT_TRUE(remove_by_locator(&a, it->second.first));
            dead.push_back(it->second.first);
            live.erase(it);
        }
        EXPECT_EQ(a.num_available, a.allocated - (s64)live.size());
    }
    for (auto &[index, lv] : live) {
        Item *e = lookup_by_locator(&a, lv.first);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->value, lv.second);
        EXPECT_EQ(e->name, item(lv.second).name);
    }
    for (Flat_Array_Locator d : dead) {
        EXPECT_EQ(lookup_by_locator(&a, d), nullptr);
        EXPECT_FALSE(remove_by_locator(&a, d));
    }
    std::vector<s64> want;
    for (auto &[index, lv] : live) want.push_back(lv.second);
    EXPECT_EQ(valid_values(&a), want);
    deinit(&a);
}

TEST(Flat_Array, TriviallyCopyableElementsMoveByBytes) {
    struct Plain {
        Flat_Array_Locator id;
        s32 x = 0;
    };
    Flat_Array<Plain> a;
    a.pool_size = 4096;
    init(&a, 2);
    std::vector<Flat_Array_Locator> ids;
    for (s32 i = 0; i < 2000; i++) ids.push_back(add(&a, Plain{{}, i})->id);
    for (s32 i = 0; i < 2000; i++) EXPECT_EQ(lookup_by_locator(&a, ids[i])->x, i);
    deinit(&a);
    EXPECT_EQ(a.entries.count, 0);
    EXPECT_EQ(a.pool.base, nullptr);
    EXPECT_EQ(a.pool_size, 4096);
}

TEST(Flat_Array_DeathTest, RemovingOutsideTheHandedOutSlotsIsAnError) {
    Flat_Array<Item> a;
    init(&a, 4);
    add(&a, item(0));
    EXPECT_DEATH(remove_by_locator(&a, Flat_Array_Locator{1, 1}), "Assertion failed");
    EXPECT_DEATH(remove_by_locator(&a, Flat_Array_Locator{}), "Assertion failed");
    deinit(&a);
}
