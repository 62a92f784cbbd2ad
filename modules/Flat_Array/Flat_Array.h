#pragma once
// A growable array of records whose slots are freed and filled again. A
// locator names one filling of one slot, so a locator kept past a removal
// resolves to nothing, even once the slot holds another element.
//
// The entries sit at the start of one reserved address range and grow in
// place, so element pointers survive growth until the range is used up and
// the entries move to a larger one. Anything that outlives a call keeps
// locators, not pointers.
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "Base/Types.h"
#include "Flat_Array/Memory_Pool.h"

// Eight bytes: every tree node holds two, and its parent's list one more.
struct Flat_Array_Locator {
    s32 index = -1;      // an array never holds more slots than this counts
    u32 generation = 0;  // which filling of the slot; the first is 1

    friend bool operator==(Flat_Array_Locator, Flat_Array_Locator) = default;
};
static_assert(sizeof(Flat_Array_Locator) == 8);

// The element type carries its own locator in `id`; the array keeps it
// current, and keeps the slot's generation there while the slot is free.
template <class T>
concept Flat_Array_Element = std::is_same_v<decltype(T::id), Flat_Array_Locator>;

template <Flat_Array_Element T> struct Flat_Array {
    static constexpr s64 DEFAULT_MEMORY_SIZE = 268435456;

    // The flag may take the element's tail padding: a tree node's is 8 bytes a node.
    struct Entry {
        [[no_unique_address]] T element;
        bool is_valid = false;
    };
    struct Entries {
        s64 count = 0;  // slots handed out so far; never falls
        Entry *data = nullptr;
    };

    Entries entries;
    s64 allocated = 0;               // slots that exist behind data
    s64 num_available = 0;           // allocated minus valid entries
    s64 index_may_be_available = 0;  // no free slot below this among the first count
    s64 pool_size = DEFAULT_MEMORY_SIZE;
    Memory_Pool pool = {8};
};

template <class T> void flat_array_grow(Flat_Array<T> *array);

// Prepares an empty array for capacity entries.
template <class T> void init(Flat_Array<T> *array, s64 capacity) {
    using Entry = typename Flat_Array<T>::Entry;
    constexpr s64 E = (s64)sizeof(Entry);
    static_assert(alignof(Entry) <= 4096);
    assert_and_break(capacity >= 1 && capacity <= INT64_MAX / 4 / E);
    assert_and_break(array->pool.base == nullptr && array->entries.data == nullptr);
    s64 needed = capacity * E;
    while (array->pool_size < needed) array->pool_size += Flat_Array<T>::DEFAULT_MEMORY_SIZE;
    bool reserved = memory_pool_reserve(&array->pool, array->pool_size);
    assert_and_break(reserved);
    // Fresh pages read as zero, so the new capacity needs no clearing.
    void *memory = memory_pool_get(&array->pool, needed);
    assert_and_break(memory != nullptr);
    array->entries = {0, (Entry *)memory};
    array->allocated = capacity;
    array->num_available = capacity;
    array->index_may_be_available = 0;
}

// Stores the element in a free slot (the lowest freed one, else the next
// new one), sets its `id` and returns the stored copy.
template <class T> T *add(Flat_Array<T> *array, T element) {
    using Entry = typename Flat_Array<T>::Entry;
    auto &entries = array->entries;
    assert_and_break(entries.data != nullptr);

    if (array->num_available > 0 && array->index_may_be_available <= entries.count - 1) {
        for (s64 i = array->index_may_be_available; i < entries.count; i++) {
            Entry *slot = &entries.data[i];
            if (slot->is_valid) continue;
            u32 generation = slot->element.id.generation + 1;
            slot->element = std::move(element);
            slot->element.id = {(s32)i, generation};
            slot->is_valid = true;
            array->num_available -= 1;
            array->index_may_be_available = i + 1;
            return &slot->element;
        }
    }

    if (entries.count == array->allocated) flat_array_grow(array);
    s64 i = entries.count;
    assert_and_break(i < INT32_MAX);
    Entry *slot = new (&entries.data[i]) Entry{std::move(element), true};
    entries.count += 1;
    slot->element.id = {(s32)i, 1};
    array->num_available -= 1;
    array->index_may_be_available = i + 1;
    return &slot->element;
}

// Doubles the capacity: in place while the range lasts, else by moving the
// entries to a new range that is pool_size times a power of two.
template <class T> void flat_array_grow(Flat_Array<T> *array) {
    using Entry = typename Flat_Array<T>::Entry;
    constexpr s64 E = (s64)sizeof(Entry);
    s64 count = array->entries.count;
    s64 bytes = count * E;

    void *more = memory_pool_get(&array->pool, bytes);
    if (more) {
        assert_and_break((u8 *)more == (u8 *)array->entries.data + bytes);
    } else {
        s64 size = array->pool_size;
        while (size < 2 * bytes) size *= 2;
        Memory_Pool fresh = {array->pool.alignment};
        bool reserved = memory_pool_reserve(&fresh, size);
        assert_and_break(reserved);
        Entry *data = (Entry *)memory_pool_get(&fresh, 2 * bytes);
        assert_and_break(data != nullptr);
        Entry *old = array->entries.data;
        if constexpr (std::is_trivially_copyable_v<Entry>) {
            memcpy((void *)data, (const void *)old, (size_t)bytes);
        } else {
            for (s64 i = 0; i < count; i++) {
                new (&data[i]) Entry(std::move(old[i]));
                old[i].~Entry();
            }
        }
        memory_pool_release(&array->pool);
        array->pool = fresh;
        array->entries.data = data;
    }
    array->allocated = 2 * count;
    array->num_available = array->allocated - count;
}

// Frees the slot the locator names if the locator is still current; false
// for a slot already freed or filled again since. Whatever the element owns
// is the owner's to release first.
template <class T> bool remove_by_locator(Flat_Array<T> *array, Flat_Array_Locator locator) {
    assert_and_break(locator.index >= 0 && locator.index < array->entries.count);
    auto *slot = &array->entries.data[locator.index];
    if (!slot->is_valid || slot->element.id.generation != locator.generation) return false;
    slot->is_valid = false;
    if (locator.index < array->index_may_be_available) array->index_may_be_available = locator.index;
    array->num_available += 1;
    return true;
}

// The element the locator names, or null for the empty or a stale locator.
template <class T> T *lookup_by_locator(Flat_Array<T> *array, Flat_Array_Locator locator) {
    if (locator.index < 0 || locator.index >= array->entries.count) return nullptr;
    auto *slot = &array->entries.data[locator.index];
    if (!slot->is_valid || slot->element.id.generation != locator.generation) return nullptr;
    return &slot->element;
}

template <class T> const T *lookup_by_locator(const Flat_Array<T> *array, Flat_Array_Locator locator) {
    return lookup_by_locator(const_cast<Flat_Array<T> *>(array), locator);
}

// Begins loading the slot the locator names into the caches, for a walk that
// reaches it a few steps later; nothing for one out of range.
template <class T> void prefetch_by_locator(const Flat_Array<T> *array, Flat_Array_Locator locator) {
    if (locator.index < 0 || locator.index >= array->entries.count) return;
    const char *slot = (const char *)&array->entries.data[locator.index];
    for (size_t line = 0; line < sizeof(array->entries.data[0]); line += 64) __builtin_prefetch(slot + line);
}

// Destroys every element and gives the range back; the array is empty again
// and keeps its pool_size.
template <class T> void deinit(Flat_Array<T> *array) {
    using Entry = typename Flat_Array<T>::Entry;
    if constexpr (!std::is_trivially_destructible_v<Entry>) {
        for (s64 i = 0; i < array->entries.count; i++) array->entries.data[i].~Entry();
    }
    memory_pool_release(&array->pool);
    s64 pool_size = array->pool_size;
    *array = Flat_Array<T>{};
    array->pool_size = pool_size;
}

// The valid elements in index order: `for (T &e : valid_elements(&array))`.
// Adding during the walk may move the entries and ends it badly.
template <class T> struct Flat_Array_Valid_Elements {
    using Entry = typename Flat_Array<T>::Entry;
    struct Iterator {
        Entry *at;
        Entry *end;
        T &operator*() const { return at->element; }
        Iterator &operator++() {
            do at++;
            while (at != end && !at->is_valid);
            return *this;
        }
        bool operator==(const Iterator &other) const { return at == other.at; }
    };
    Entry *first = nullptr;
    Entry *last = nullptr;

    Iterator begin() const {
        Entry *at = first;
        while (at != last && !at->is_valid) at++;
        return {at, last};
    }
    Iterator end() const { return {last, last}; }
};

template <class T> Flat_Array_Valid_Elements<T> valid_elements(Flat_Array<T> *array) {
    return {array->entries.data, array->entries.data + array->entries.count};
}
