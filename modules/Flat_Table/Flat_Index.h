#pragma once
// An index of records that hold their own keys: open addressing (linear
// probing) over 8-byte slots, each the record's number and the low half of
// its key's hash; the caller reads the key from its record. A tree's paths
// and a project's paths are tables of one entry per file whose records hold
// the path already: a Flat_Table of them would store every key a second time,
// which costs three times what the index does. Numbers are the caller's
// (never 0) and each stands for one key.
//
// Flat_Table's index is made of the same slots and kept by the same
// procedures below.
#include <cstring>
#include <utility>

#include "Base/Allocator.h"

struct Flat_Slot {
    u32 entry = 0;  // 0: free, else the caller's number
    u32 hash = 0;   // the low half of the key's hash, which picks the home slot
};

// The slot a hash probes first: its place in [0, capacity) scaled from the 32
// bits, so that any count of slots serves.
inline s64 flat_slot_home(u32 low, s64 capacity) { return (s64)(((u64)low * (u64)capacity) >> 32); }
inline s64 flat_slot_next(s64 at, s64 capacity) { return at + 1 == capacity ? 0 : at + 1; }

// Backward-shift deletion of the slot at: later slots of its run move up, so
// no tombstones are left to slow the probes. moved(slot, at) is told each
// new place.
template <class Moved> void flat_slots_erase(Flat_Slot *slots, s64 capacity, s64 at, Moved &&moved) {
    slots[at] = {};
    for (s64 later = flat_slot_next(at, capacity); slots[later].entry != 0; later = flat_slot_next(later, capacity)) {
        s64 first = flat_slot_home(slots[later].hash, capacity);
        bool stays = at <= later ? (at < first && first <= later) : (at < first || first <= later);
        if (stays) continue;
        slots[at] = slots[later];
        moved(slots[at], at);
        slots[later] = {};
        at = later;
    }
}

// Places every used slot of from in to, whose slots are free; placed(slot,
// at) is told each one's place. No key is hashed again.
template <class Placed>
void flat_slots_move(const Flat_Slot *from, s64 from_capacity, Flat_Slot *to, s64 to_capacity, Placed &&placed) {
    for (s64 i = 0; i < from_capacity; i++) {
        if (from[i].entry == 0) continue;
        s64 at = flat_slot_home(from[i].hash, to_capacity);
        while (to[at].entry != 0) at = flat_slot_next(at, to_capacity);
        to[at] = from[i];
        placed(to[at], at);
    }
}

// New slots for new_capacity holding the old ones' entries; the old are freed.
template <class Placed> Flat_Slot *flat_slots_remake(Flat_Slot *old_slots, s64 old_capacity, s64 new_capacity,
                                                     Allocator allocator, Placed &&placed) {
    Flat_Slot *slots = (Flat_Slot *)allocate(new_capacity * (s64)sizeof(Flat_Slot), allocator);
    memset((void *)slots, 0, (size_t)new_capacity * sizeof(Flat_Slot));
    flat_slots_move(old_slots, old_capacity, slots, new_capacity, placed);
    if (old_slots) release(old_slots, allocator);
    return slots;
}

// Slots for n entries two thirds full, so that a probe that finds no key stays short.
inline s64 flat_slots_for(s64 n) { return (n * 3 + 1) / 2 > 16 ? (n * 3 + 1) / 2 : 16; }

struct Flat_Index {
    Flat_Slot *slots = nullptr;
    s64 capacity = 0;  // slots: 0 or at least 16
    s64 count = 0;
    Allocator allocator;  // the heap unless set before the first allocation

    Flat_Index() = default;
    explicit Flat_Index(Allocator a) : allocator(a) {}
    Flat_Index(const Flat_Index &other) : allocator(other.allocator) { *this = other; }
    Flat_Index(Flat_Index &&other) noexcept { take(&other); }
    Flat_Index &operator=(const Flat_Index &other) {
        if (this == &other) return *this;
        free_slots();
        if (other.count > 0) {
            make_room(other.capacity);
            memcpy((void *)slots, other.slots, (size_t)capacity * sizeof(Flat_Slot));
            count = other.count;
        }
        return *this;
    }
    Flat_Index &operator=(Flat_Index &&other) noexcept {
        if (this != &other) {
            free_slots();
            take(&other);
        }
        return *this;
    }
    ~Flat_Index() { free_slots(); }

    size_t size() const { return (size_t)count; }
    bool empty() const { return count == 0; }

    // The number whose record holds the key, by holds(number): 0 when none does.
    template <class Holds> u32 find(u64 hash, Holds &&holds) const {
        if (count == 0) return 0;
        u32 low = (u32)hash;
        for (s64 at = flat_slot_home(low, capacity);; at = flat_slot_next(at, capacity)) {
            if (slots[at].entry == 0) return 0;
            if (slots[at].hash == low && holds(slots[at].entry)) return slots[at].entry;
        }
    }
    // Adds a number whose key the index does not hold yet.
    void insert(u32 number, u64 hash) {
        if ((count + 1) * 4 > capacity * 3) make_room(capacity == 0 ? 16 : capacity * 2);
        u32 low = (u32)hash;
        s64 at = flat_slot_home(low, capacity);
        while (slots[at].entry != 0) at = flat_slot_next(at, capacity);
        slots[at] = {number, low};
        count++;
    }
    // Takes out the number, found from its key's hash; false when it is not there.
    bool erase(u32 number, u64 hash) {
        if (count == 0) return false;
        u32 low = (u32)hash;
        for (s64 at = flat_slot_home(low, capacity);; at = flat_slot_next(at, capacity)) {
            if (slots[at].entry == 0) return false;
            if (slots[at].entry != number) continue;
            flat_slots_erase(slots, capacity, at, [](const Flat_Slot &, s64) {});
            count--;
            return true;
        }
    }
    // Empties the index and keeps its slots.
    void clear() {
        if (capacity > 0) memset((void *)slots, 0, (size_t)capacity * sizeof(Flat_Slot));
        count = 0;
    }
    // Room for n numbers without growing.
    void reserve(size_t n) {
        if ((s64)n * 4 > capacity * 3) make_room(flat_slots_for((s64)n));
    }
    // Starts loading the slot a key of this hash probes first.
    void prefetch(u64 hash) const {
        if (capacity > 0) __builtin_prefetch(&slots[flat_slot_home((u32)hash, capacity)], 1);
    }
    // Moves the numbers into the slots of spare: an empty index reserved
    // ahead, whose memory another thread could commit meanwhile. A spare that
    // holds numbers, has fewer slots or another allocator is only freed.
    void grow_into(Flat_Index &&spare) {
        if (!allocator.proc) allocator = heap_allocator();
        if (spare.count != 0 || spare.capacity < capacity || !(spare.allocator == allocator)) {
            spare = Flat_Index();
            return;
        }
        flat_slots_move(slots, capacity, spare.slots, spare.capacity, [](const Flat_Slot &, s64) {});
        spare.count = count;
        free_slots();
        take(&spare);
    }

private:
    void make_room(s64 new_capacity) {
        if (!allocator.proc) allocator = heap_allocator();
        slots = flat_slots_remake(slots, capacity, new_capacity, allocator, [](const Flat_Slot &, s64) {});
        capacity = new_capacity;
    }
    void free_slots() {
        if (slots) release(slots, allocator);
        slots = nullptr;
        capacity = 0;
        count = 0;
    }
    void take(Flat_Index *other) {
        slots = std::exchange(other->slots, nullptr);
        capacity = std::exchange(other->capacity, 0);
        count = std::exchange(other->count, 0);
        allocator = other->allocator;
    }
};
