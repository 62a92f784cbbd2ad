/*
 * Checks a fixed-size ring that overwrites its oldest entry once it is full. add gives the index
 * of the slot it overwrote, or -1 if there was none, and the ring's reset_entry callback is handed
 * an entry that is lost to overwriting or to reset. The tests log those calls in the shared
 * dropped array, so a test that reads it clears it first.
 */
#include <gtest/gtest.h>

#include "Circular_Buffer/Circular_Buffer.h"

struct Item {
    s64 value = 0;
};

static Array<s64> dropped;
static void record_drop(Item *item, Allocator *) { dropped.push_back(item->value); }

template <s64 N> static Array<s64> contents(Circular_Buffer<Item, N> *ring) {
    Array<s64> out;
    for (s64 i = 0; i < ring->count; i++) out.push_back(get(ring, i)->value);
    return out;
}

TEST(Circular_Buffer, NewRingAndFirstAdd) {
    Circular_Buffer<Item, 4> ring;
    // An empty ring has first at the capacity and last at -1, and reset brings both back.
    EXPECT_EQ(ring.first, 4);
    EXPECT_EQ(ring.last, -1);
    EXPECT_EQ(ring.count, 0);
    EXPECT_EQ(add(&ring, Item{7}), -1);
    EXPECT_EQ(ring.first, 0);
    EXPECT_EQ(ring.last, 0);
    EXPECT_EQ(ring.count, 1);
}

TEST(Circular_Buffer, WrapsAroundDroppingTheOldest) {
    dropped.clear();
    Circular_Buffer<Item, 4> ring;
    ring.reset_entry = &record_drop;
    for (s64 v = 1; v <= 4; v++) EXPECT_EQ(add(&ring, Item{v}), -1);
    EXPECT_TRUE(dropped.empty());
    // Each further add overwrites the oldest slot and reports its index.
    EXPECT_EQ(add(&ring, Item{5}), 0);
    EXPECT_EQ(add(&ring, Item{6}), 1);
    EXPECT_EQ(ring.first, 2);
    EXPECT_EQ(ring.count, 4);
    EXPECT_EQ(dropped, (Array<s64>{1, 2}));
    EXPECT_EQ(contents(&ring), (Array<s64>{3, 4, 5, 6}));
    // The slots now hold 5, 6, 3, 4 with first at 2, so 7 to 10 go into slots 2, 3, 0, 1 and push
    // out 3, 4, 5, 6.
    for (s64 v = 7; v <= 10; v++) add(&ring, Item{v});
    EXPECT_EQ(contents(&ring), (Array<s64>{7, 8, 9, 10}));
    EXPECT_EQ(dropped, (Array<s64>{1, 2, 3, 4, 5, 6}));
}

TEST(Circular_Buffer, ResetDropsEachEntryOnceOldestFirst) {
    dropped.clear();
    Circular_Buffer<Item, 3> ring;
    ring.reset_entry = &record_drop;
    for (s64 v = 1; v <= 5; v++) add(&ring, Item{v});
    dropped.clear();
    reset(&ring);
    EXPECT_EQ(dropped, (Array<s64>{3, 4, 5}));
    EXPECT_EQ(ring.first, 3);
    EXPECT_EQ(ring.last, -1);
    EXPECT_EQ(ring.count, 0);
    // A second reset finds no entries, so the callback does not run and the size stays 3.
    reset(&ring);
    EXPECT_EQ(dropped.size(), 3u);
    // After a reset the ring fills from slot 0 again.
    EXPECT_EQ(add(&ring, Item{9}), -1);
    EXPECT_EQ(ring.first, 0);
    EXPECT_EQ(contents(&ring), (Array<s64>{9}));
}

TEST(Circular_Buffer, CapacityOneAndZero) {
    Circular_Buffer<Item, 1> one;
    EXPECT_EQ(add(&one, Item{1}), -1);
    EXPECT_EQ(add(&one, Item{2}), 0);
    EXPECT_EQ(contents(&one), (Array<s64>{2}));

    Circular_Buffer<Item, 0> none;
    EXPECT_EQ(add(&none, Item{1}), -1);
    EXPECT_EQ(none.count, 0);
    reset(&none);
    EXPECT_EQ(none.count, 0);
}
