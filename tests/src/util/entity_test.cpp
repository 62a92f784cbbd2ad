/*
 * Checks the entity manager: records are created in buckets of 64 slots and looked up by an id
 * made of bucket, slot and generation. A destroyed record's slot is reused under another
 * generation, which is how an old id is told apart from the new occupant's. The Entities class
 * keeps a list of the live records beside the manager and destroys what is left after each test.
 * find answers a bad id with null, while get and destroy by id stop the process on a stale one.
 */
#include <gtest/gtest.h>

#include "util/Kiv_Entity.h"

namespace {

// The defaults of -1 tell a constructed record from memory that was merely zeroed.
struct Fixture_Window {
    Kiv_Entity entity;
    s64 client_session_id = -1;
    s64 highlighted_index = -1;
    s64 count = 0;
    std::string title;
};

// Holds its entity one level down, inside base, to show that the entity is also found in a nested
// record.
struct Fixture_Other_Window {
    Fixture_Window base;
    s32 hovered_index = -1;
};

struct Counting_Allocator {
    s64 allocations = 0;
    s64 frees = 0;
};

// Counts allocations and frees, then passes each request on to the heap allocator. That allocator
// gets nullptr as its data, since the pointer received here belongs to the counter.
void *counting_proc(Allocator_Mode mode, s64 size, s64 old_size, void *old_memory, void *data) {
    Counting_Allocator *counter = (Counting_Allocator *)data;
    if (mode == Allocator_Mode::ALLOCATE) counter->allocations += 1;
    if (mode == Allocator_Mode::FREE) counter->frees += 1;
    return heap_allocator().proc(mode, size, old_size, old_memory, nullptr);
}

struct Entities : ::testing::Test {
    Kiv_Entity_Manager manager;
    // Entities that TearDown still has to destroy. A test that destroys one by another way than
    // destroy() below must take it off this list, or TearDown would destroy it a second time
    // through a dead pointer.
    Array<Kiv_Entity *> live;

    Fixture_Window *create() {
        Fixture_Window *w = kiv_entity_manager_create<Fixture_Window>(&manager);
        live.push_back(kiv_entity_of(w));
        return w;
    }
    void destroy(Kiv_Entity *e) {
        std::erase(live, e);
        kiv_entity_manager_destroy(&manager, e);
    }
    void TearDown() override {
        for (Kiv_Entity *e : live) kiv_entity_manager_destroy(&manager, e);
    }
};

TEST_F(Entities, NewRecordHasItsDefaultsIdAndType) {
    Fixture_Window *w = create();
    EXPECT_EQ(w->client_session_id, -1);
    EXPECT_EQ(w->highlighted_index, -1);
    EXPECT_EQ(w->count, 0);
    EXPECT_EQ(w->entity.type, kiv_entity_type<Fixture_Window>());
    EXPECT_NE(w->entity.type, kiv_entity_type<Fixture_Other_Window>());
    EXPECT_EQ(w->entity.id.bucket_index, 0u);
    EXPECT_EQ(w->entity.id.slot_index, 0);
    // A live generation is never zero, which keeps a zero-initialized id from naming the first
    // slot of the first bucket.
    EXPECT_NE(w->entity.id.generation, 0u);
    EXPECT_EQ(kiv_entity_manager_get(&manager, w->entity.id), &w->entity);
    EXPECT_EQ(kiv_entity_manager_get<Fixture_Window>(&manager, w->entity.id), w);
}

TEST_F(Entities, NestedRecordIsItsOwnEntity) {
    Fixture_Other_Window *w = kiv_entity_manager_create<Fixture_Other_Window>(&manager);
    live.push_back(kiv_entity_of(w));
    // The casts compare plain addresses: the entity of the outer record is the very one inside
    // base, not a second one.
    EXPECT_EQ((void *)kiv_entity_of(w), (void *)&w->base.entity);
    EXPECT_EQ(w->base.client_session_id, -1);
    EXPECT_EQ(w->hovered_index, -1);
    EXPECT_EQ(kiv_entity_manager_get<Fixture_Other_Window>(&manager, w->base.entity.id), w);
}

TEST_F(Entities, SixtyFifthLiveEntityStartsSecondBucket) {
    for (int i = 0; i < 64; i += 1) {
        Fixture_Window *w = create();
        EXPECT_EQ(w->entity.id.bucket_index, 0u);
        EXPECT_EQ(w->entity.id.slot_index, i);
    }
    Fixture_Window *w = create();
    EXPECT_EQ(w->entity.id.bucket_index, 1u);
    EXPECT_EQ(w->entity.id.slot_index, 0);
}

TEST_F(Entities, FreedSlotIsReusedLowestFirstInFirstBucketWithRoom) {
    Array<Fixture_Window *> w;
    // The first 64 records fill bucket 0 and the other three take slots 0 to 2 of bucket 1, so
    // w[65] sits in bucket 1, slot 1.
    for (int i = 0; i < 64 + 3; i += 1) w.push_back(create());
    destroy(kiv_entity_of(w[64 + 1]));  // bucket 1, slot 1
    destroy(kiv_entity_of(w[20]));
    destroy(kiv_entity_of(w[10]));

    // Bucket 1's slot was freed first but is refilled third, because holes in bucket 0 go first,
    // and slot 10 before slot 20. With no hole left, the fourth record takes the next unused
    // place, slot 3 of bucket 1.
    struct Want {
        u32 bucket;
        s32 slot;
    } order[] = {{0, 10}, {0, 20}, {1, 1}, {1, 3}};
    for (Want want : order) {
        Fixture_Window *n = create();
        EXPECT_EQ(n->entity.id.bucket_index, want.bucket);
        EXPECT_EQ(n->entity.id.slot_index, want.slot);
    }
}

TEST_F(Entities, StaleIdNamesNothingAfterItsSlotIsReused) {
    Array<Fixture_Window *> w;
    for (int i = 0; i < 6; i += 1) w.push_back(create());
    // Copied before the destroy, because the id lives inside the record that goes away.
    Bucket_Locator old_id = w[3]->entity.id;
    destroy(kiv_entity_of(w[3]));
    EXPECT_EQ(kiv_entity_manager_find(&manager, old_id), nullptr);

    Fixture_Window *n = create();
    EXPECT_EQ(n->entity.id.bucket_index, old_id.bucket_index);
    EXPECT_EQ(n->entity.id.slot_index, old_id.slot_index);
    EXPECT_NE(n->entity.id.generation, old_id.generation);
    EXPECT_FALSE(n->entity.id == old_id);
    EXPECT_EQ(kiv_entity_manager_find(&manager, old_id), nullptr);
    EXPECT_EQ(kiv_entity_manager_find(&manager, n->entity.id), &n->entity);
}

TEST_F(Entities, IdsThatNameNothing) {
    Fixture_Window *w = create();
    Bucket_Locator id = w->entity.id;
    // Apart from the zero id, each case changes one field of a live id, so each part is shown to
    // be checked by itself, including slots just outside 0 to 63.
    Bucket_Locator cases[] = {
        {},                                                   // zero: never live
        {id.bucket_index, id.slot_index, id.generation + 1},  // a later occupation
        {id.bucket_index, id.slot_index + 1, id.generation},  // a free slot
        {id.bucket_index, -1, id.generation},
        {id.bucket_index, KIV_ENTITY_BUCKET_SLOTS, id.generation},
        {id.bucket_index + 1, id.slot_index, id.generation},  // no such bucket
    };
    for (Bucket_Locator c : cases) EXPECT_EQ(kiv_entity_manager_find(&manager, c), nullptr) << sprint("%", c);
}

TEST_F(Entities, DestroyByIdAndNullPointer) {
    Fixture_Window *w = create();
    Bucket_Locator id = w->entity.id;
    // The destroy below goes by id and does not pass through the list, so the entry has to go
    // first.
    live.clear();
    // An owned text the owner forgot: the record's destructor still frees it
    // (the leak checker would report it otherwise).
    w->title = std::string(200, 'x');
    kiv_entity_manager_destroy(&manager, id);
    EXPECT_EQ(kiv_entity_manager_find(&manager, id), nullptr);
    // The casts choose between the entity overload and the typed one; both accept null and do
    // nothing.
    kiv_entity_manager_destroy(&manager, (Kiv_Entity *)nullptr);
    kiv_entity_manager_destroy(&manager, (Fixture_Window *)nullptr);
}

TEST_F(Entities, RecordsComeFromTheManagersAllocatorNotTheCurrentOne) {
    Counting_Allocator mine, current;
    // Set before the first create, so that allocation and free go to the same allocator.
    manager.allocator = Allocator{&counting_proc, &mine};
    {
        Push_Allocator push(Allocator{&counting_proc, &current});
        // Not put on the live list but destroyed right here: the counters are locals of this body
        // and are gone by the time TearDown runs.
        Fixture_Window *w = kiv_entity_manager_create<Fixture_Window>(&manager);
        kiv_entity_manager_destroy(&manager, w);
    }
    EXPECT_EQ(mine.allocations, 1);
    EXPECT_EQ(mine.frees, 1);
    EXPECT_EQ(current.allocations, 0);
    EXPECT_EQ(current.frees, 0);
}

using Entities_Death = Entities;

TEST_F(Entities_Death, GetRefusesStaleIdAndWrongType) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Fixture_Window *w = create();
    Bucket_Locator old_id = w->entity.id;
    destroy(kiv_entity_of(w));
    // Takes the slot just freed, so the stale id now points at an occupied slot with another
    // generation and another type. The first two calls below must fail on the generation; the
    // third has a current id and must fail on the type alone.
    Fixture_Other_Window *other = kiv_entity_manager_create<Fixture_Other_Window>(&manager);
    live.push_back(kiv_entity_of(other));
    ASSERT_EQ(other->base.entity.id.slot_index, old_id.slot_index);

    EXPECT_DEATH(kiv_entity_manager_get(&manager, old_id), "Assertion failed");
    EXPECT_DEATH(kiv_entity_manager_destroy(&manager, old_id), "Assertion failed");
    EXPECT_DEATH(kiv_entity_manager_get<Fixture_Window>(&manager, other->base.entity.id), "Assertion failed");
}

}  // namespace
