/*
 * Keeps entity records in buckets of 64 slots and checks ids against them. Occupying a slot raises
 * its generation and returns the id; a lookup succeeds only while that generation still matches
 * and the slot is filled. Destroying a record empties the slot but leaves the generation, which
 * the next occupant raises again.
 */
#include "util/Kiv_Entity.h"

void format_value(std::string &out, Bucket_Locator id) {
    print_to(out, "{%, %, %}", id.bucket_index, id.slot_index, id.generation);
}

// Used for both creating and destroying, so the manager's allocator must stay the same while
// records live.
Allocator kiv_entity_manager_allocator(Kiv_Entity_Manager *manager) {
    return manager->allocator.proc ? manager->allocator : heap_allocator();
}

Bucket_Locator kiv_entity_manager_occupy(Kiv_Entity_Manager *manager, Kiv_Entity *entity) {
    assert_and_break(entity != nullptr);
    u32 bucket_index = 0;
    // Relies on count matching the filled slots: a count below 64 guarantees that the slot search
    // below finds a null one.
    while (bucket_index < (u32)manager->buckets.size() &&
           manager->buckets[bucket_index]->count == KIV_ENTITY_BUCKET_SLOTS) {
        bucket_index += 1;
    }
    if (bucket_index == (u32)manager->buckets.size()) manager->buckets.push_back(std::make_unique<Kiv_Entity_Bucket>());
    Kiv_Entity_Bucket *bucket = manager->buckets[bucket_index].get();

    s32 slot = 0;
    while (bucket->slots[slot]) slot += 1;
    bucket->slots[slot] = entity;
    bucket->count += 1;
    // Skip 0 on wrap-around: it marks ids that name nothing.
    u32 generation = bucket->generations[slot] + 1;
    if (generation == 0) generation = 1;
    bucket->generations[slot] = generation;
    return Bucket_Locator{bucket_index, slot, generation};
}

Kiv_Entity *kiv_entity_manager_find(Kiv_Entity_Manager *manager, Bucket_Locator id) {
    if (id.generation == 0) return nullptr;
    if (id.bucket_index >= (u32)manager->buckets.size()) return nullptr;
    if (id.slot_index < 0 || id.slot_index >= KIV_ENTITY_BUCKET_SLOTS) return nullptr;
    const Kiv_Entity_Bucket *bucket = manager->buckets[id.bucket_index].get();
    // If an entity of generation 5 is destroyed, its id still matches here but the slot is null.
    // Once the slot is reused at generation 6, the old id fails this test.
    if (bucket->generations[id.slot_index] != id.generation) return nullptr;
    return bucket->slots[id.slot_index];
}

Kiv_Entity *kiv_entity_manager_get(Kiv_Entity_Manager *manager, Bucket_Locator id) {
    Kiv_Entity *entity = kiv_entity_manager_find(manager, id);
    assert_and_break(entity != nullptr);
    return entity;
}

void kiv_entity_manager_destroy(Kiv_Entity_Manager *manager, Bucket_Locator id) {
    kiv_entity_manager_destroy(manager, kiv_entity_manager_get(manager, id));
}

void kiv_entity_manager_destroy(Kiv_Entity_Manager *manager, Kiv_Entity *entity) {
    if (!entity) return;
    // Only the live record its id names may free that slot.
    assert_and_break(kiv_entity_manager_find(manager, entity->id) == entity);
    Kiv_Entity_Bucket *bucket = manager->buckets[entity->id.bucket_index].get();
    // Emptied before the destructor runs, so a lookup of this id during destruction already
    // returns null.
    bucket->slots[entity->id.slot_index] = nullptr;
    bucket->count -= 1;

    Kiv_Entity_Type type = entity->type;
    assert_and_break(type != nullptr);
    type->destruct(entity);
    release(entity, kiv_entity_manager_allocator(manager));
}
