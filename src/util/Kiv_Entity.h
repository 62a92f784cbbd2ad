#pragma once
// Entities are heap records named by a copyable id instead of a pointer, so
// lists of windows and event listeners can hold them and find out later
// whether the record is still there.
#include <memory>
#include <new>
#include <type_traits>

#include "Base/Base.h"

// Which bucket and slot hold the entity, and which occupation of that slot it
// was: a slot that is freed and handed out again gets a new generation, so an
// old id never names the newer entity. Generation 0 is never live, so a
// zero locator names nothing.
struct Bucket_Locator {
    u32 bucket_index = 0;
    s32 slot_index = 0;
    u32 generation = 0;
};

inline bool operator==(Bucket_Locator a, Bucket_Locator b) {
    return a.bucket_index == b.bucket_index && a.slot_index == b.slot_index && a.generation == b.generation;
}

void format_value(std::string &out, Bucket_Locator id);

struct Kiv_Entity;

// The run-time type of an entity record: one instance per record type, so
// types compare by address.
struct Kiv_Entity_Type_Info {
    s64 size;
    void (*destruct)(Kiv_Entity *entity);
};
using Kiv_Entity_Type = const Kiv_Entity_Type_Info *;

// The first member of every entity record (directly or through the record's
// own first member), so a pointer to the record is a pointer to its entity.
struct Kiv_Entity {
    Bucket_Locator id;
    Kiv_Entity_Type type = nullptr;
};

template <class T> void kiv_entity_destruct(Kiv_Entity *entity) { reinterpret_cast<T *>(entity)->~T(); }

template <class T>
inline constexpr Kiv_Entity_Type_Info kiv_entity_type_info = {(s64)sizeof(T), &kiv_entity_destruct<T>};

template <class T> Kiv_Entity_Type kiv_entity_type() { return &kiv_entity_type_info<T>; }

template <class T> void kiv_entity_check_record() {
    static_assert(std::is_standard_layout_v<T>, "an entity record must start with its Kiv_Entity");
    static_assert(sizeof(T) >= sizeof(Kiv_Entity));
    static_assert(alignof(T) <= alignof(std::max_align_t));
}

template <class T> Kiv_Entity *kiv_entity_of(T *record) {
    kiv_entity_check_record<T>();
    return reinterpret_cast<Kiv_Entity *>(record);
}

constexpr s32 KIV_ENTITY_BUCKET_SLOTS = 64;

struct Kiv_Entity_Bucket {
    Kiv_Entity *slots[KIV_ENTITY_BUCKET_SLOTS] = {};
    u32 generations[KIV_ENTITY_BUCKET_SLOTS] = {};
    s32 count = 0;
};

// Buckets are never moved once made, so an id's bucket and slot stay put.
struct Kiv_Entity_Manager {
    Array<std::unique_ptr<Kiv_Entity_Bucket>> buckets;
    // Records come from here, not from the context's current allocator: a
    // window made while the per-tick storage is current must outlive the tick.
    // Unset means the heap.
    Allocator allocator;
};

// Stores the record in the lowest free slot of the first bucket with room and
// returns its id.
Bucket_Locator kiv_entity_manager_occupy(Kiv_Entity_Manager *manager, Kiv_Entity *entity);
Allocator kiv_entity_manager_allocator(Kiv_Entity_Manager *manager);

// A new T with its default member values, its id and type set.
template <class T> T *kiv_entity_manager_create(Kiv_Entity_Manager *manager) {
    kiv_entity_check_record<T>();
    void *memory = allocate((s64)sizeof(T), kiv_entity_manager_allocator(manager));
    T *record = new (memory) T{};
    Kiv_Entity *entity = kiv_entity_of(record);
    entity->id = kiv_entity_manager_occupy(manager, entity);
    entity->type = kiv_entity_type<T>();
    return record;
}

// The live entity the id names, or null when it names none (never made,
// destroyed, or its slot taken by a newer entity).
Kiv_Entity *kiv_entity_manager_find(Kiv_Entity_Manager *manager, Bucket_Locator id);

// The id must name a live entity.
Kiv_Entity *kiv_entity_manager_get(Kiv_Entity_Manager *manager, Bucket_Locator id);

// The id must name a live entity of type T.
template <class T> T *kiv_entity_manager_get(Kiv_Entity_Manager *manager, Bucket_Locator id) {
    Kiv_Entity *entity = kiv_entity_manager_get(manager, id);
    assert_and_break(entity->type == kiv_entity_type<T>());
    return reinterpret_cast<T *>(entity);
}

// What the record owns is released by its owner beforehand; its listeners
// must be gone from every event.
void kiv_entity_manager_destroy(Kiv_Entity_Manager *manager, Bucket_Locator id);
// A null pointer is ignored.
void kiv_entity_manager_destroy(Kiv_Entity_Manager *manager, Kiv_Entity *entity);

template <class T>
requires(!std::is_same_v<T, Kiv_Entity>) void kiv_entity_manager_destroy(Kiv_Entity_Manager *manager, T *record) {
    kiv_entity_manager_destroy(manager, record ? kiv_entity_of(record) : nullptr);
}
