#pragma once
// A hash table of plain keys and values, for tables that take one entry per
// workspace file: a node-based table pays an allocation and a cache miss per
// entry. The entries lie packed in one block, in the order they came (an
// erase moves the last one into the gap); an index of 8-byte slots (open
// addressing, linear probing) finds them. The slots are the only part kept a
// quarter empty, so a large record costs its own size once, not a third more
// in empty slots. A table reserved for a count gets slots for that count, not
// for the next power of two, which for a count just past one would leave the
// index nearly two thirds empty. Each slot keeps the low half of its key's
// hash, so a probe compares keys only when those agree, and growing never
// hashes a key again; a caller that has the hash already passes it in.
//
// Keys and values must be trivially copyable (ids, views of interned texts,
// small records). Inserting can move every entry; erasing moves the last one.
// Iterators and pointers into the table hold only until the next insert or
// erase.
#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "Base/Allocator.h"
#include "Flat_Table/Flat_Index.h"

// XXH3 of the bytes, never 0 (0 marks a free slot).
u64 flat_table_hash_bytes(const void *data, s64 size);

inline u64 flat_table_hash(std::string_view key) { return flat_table_hash_bytes(key.data(), (s64)key.size()); }
inline u64 flat_table_hash(u64 key) {
    // The finaliser of MurmurHash3: every key bit reaches the low bits that pick the slot.
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdull;
    key ^= key >> 33;
    key *= 0xc4ceb9fe1a85ec53ull;
    key ^= key >> 33;
    return key ? key : 1;
}
inline u64 flat_table_hash(u32 key) { return flat_table_hash((u64)key); }

template <class K, class V> struct Flat_Table {
    static_assert(std::is_trivially_copyable_v<K> && std::is_trivially_copyable_v<V>);
    using value_type = std::pair<K, V>;
    using Slot = Flat_Slot;  // entry: the entry's place + 1

    Slot *index = nullptr;
    s64 capacity = 0;  // slots: 0 or at least 16
    value_type *entries = nullptr;
    u32 *entry_slots = nullptr;  // the slot of each entry
    s64 room = 0;                // entries allocated
    s64 count = 0;
    Allocator allocator;  // the heap unless set before the first allocation

    template <class T> struct Iterator_Of {
        const Flat_Table *table = nullptr;
        s64 at = 0;
        T &operator*() const { return (T &)table->entries[at]; }
        T *operator->() const { return (T *)&table->entries[at]; }
        Iterator_Of &operator++() {
            at++;
            return *this;
        }
        friend bool operator==(const Iterator_Of &a, const Iterator_Of &b) { return a.at == b.at; }
    };
    using iterator = Iterator_Of<value_type>;
    using const_iterator = Iterator_Of<const value_type>;

    Flat_Table() = default;
    explicit Flat_Table(Allocator a) : allocator(a) {}
    Flat_Table(const Flat_Table &other) : allocator(other.allocator) { *this = other; }
    Flat_Table(Flat_Table &&other) noexcept { take(&other); }
    Flat_Table &operator=(const Flat_Table &other) {
        if (this == &other) return *this;
        free_slots();
        if (other.count > 0) {
            make_room(other.capacity);
            make_entry_room(other.count);
            memcpy((void *)index, other.index, (size_t)capacity * sizeof(Slot));
            memcpy((void *)entries, (const void *)other.entries, (size_t)other.count * sizeof(value_type));
            memcpy((void *)entry_slots, other.entry_slots, (size_t)other.count * 4);
            count = other.count;
        }
        return *this;
    }
    Flat_Table &operator=(Flat_Table &&other) noexcept {
        if (this != &other) {
            free_slots();
            take(&other);
        }
        return *this;
    }
    ~Flat_Table() { free_slots(); }

    size_t size() const { return (size_t)count; }
    bool empty() const { return count == 0; }
    size_t bucket_count() const { return (size_t)capacity; }

    iterator begin() { return {this, 0}; }
    iterator end() { return {this, count}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, count}; }

    iterator find(const K &key) { return find(key, flat_table_hash(key)); }
    iterator find(const K &key, u64 hash) { return {this, entry_at(locate(key, hash))}; }
    const_iterator find(const K &key) const { return find(key, flat_table_hash(key)); }
    const_iterator find(const K &key, u64 hash) const { return {this, entry_at(locate(key, hash))}; }

    // The entry of key, made with a default value when there was none; true
    // when it was made.
    std::pair<iterator, bool> try_emplace(const K &key) { return try_emplace_hashed(key, flat_table_hash(key)); }
    std::pair<iterator, bool> try_emplace_hashed(const K &key, u64 hash) {
        // Grown before the probe, so that one probe finds the key or its free slot.
        if ((count + 1) * 4 > capacity * 3) make_room(capacity == 0 ? 16 : capacity * 2);
        u32 low = (u32)hash;
        s64 at = home(low);
        for (; index[at].entry != 0; at = next(at)) {
            s64 e = index[at].entry - 1;
            if (index[at].hash == low && entries[e].first == key) return {{this, e}, false};
        }
        if (count == room) make_entry_room(room < 8 ? 16 : room * 2);
        index[at] = {(u32)(count + 1), low};
        entry_slots[count] = (u32)at;
        new (&entries[count]) value_type(key, V{});
        return {{this, count++}, true};
    }
    // Stores the value unless the key is there already (then it is left as it is).
    std::pair<iterator, bool> emplace(const K &key, const V &value) {
        auto r = try_emplace(key);
        if (r.second) r.first->second = value;
        return r;
    }
    V &operator[](const K &key) { return try_emplace(key).first->second; }
    // The same keys with equal values, in whatever order they came.
    friend bool operator==(const Flat_Table &a, const Flat_Table &b) {
        if (a.count != b.count) return false;
        for (s64 i = 0; i < a.count; i++) {
            auto it = b.find(a.entries[i].first);
            if (it == b.end() || !(it->second == a.entries[i].second)) return false;
        }
        return true;
    }

    void erase(iterator it) { erase_at(entry_slots[it.at]); }
    s64 erase(const K &key) {
        s64 at = locate(key, flat_table_hash(key));
        if (at == capacity) return 0;
        erase_at(at);
        return 1;
    }
    // Empties the table and keeps its slots and entries.
    void clear() {
        if (capacity > 0) memset((void *)index, 0, (size_t)capacity * sizeof(Slot));
        count = 0;
    }
    // Starts loading the slot a key of this hash probes first, for a lookup
    // or insert a little later: a table larger than the caches costs a miss
    // per lookup, which loads begun ahead of their use overlap.
    void prefetch(u64 hash) const {
        if (capacity == 0) return;
        __builtin_prefetch(&index[home((u32)hash)], 1);
    }
    // Room for n entries without growing.
    void reserve(size_t n) {
        if ((s64)n * 4 > capacity * 3) make_room(flat_slots_for((s64)n));
        if ((s64)n > room) make_entry_room((s64)n);
    }
    // Halves the slots while the entries fill at most an eighth of them: a
    // table drained from large keeps an index for what it still holds.
    void shrink_index() {
        s64 want = capacity;
        while (want / 2 >= 16 && count * 8 <= want) want /= 2;
        if (want < capacity) make_room(want);
    }
    // Moves the entries, in their order, into the storage of spare: an empty
    // table reserved ahead, whose memory another thread could commit
    // meanwhile. A spare that holds entries, has less room or fewer slots,
    // or another allocator is only freed.
    void grow_into(Flat_Table &&spare) {
        if (!allocator.proc) allocator = heap_allocator();
        if (spare.count != 0 || spare.capacity < capacity || spare.room < room || !(spare.allocator == allocator)) {
            spare = Flat_Table();
            return;
        }
        if (count > 0) memcpy((void *)spare.entries, (const void *)entries, (size_t)count * sizeof(value_type));
        flat_slots_move(index, capacity, spare.index, spare.capacity,
                        [&spare](const Slot &slot, s64 at) { spare.entry_slots[slot.entry - 1] = (u32)at; });
        spare.count = count;
        free_slots();
        take(&spare);
    }

private:
    s64 home(u32 low) const { return flat_slot_home(low, capacity); }
    s64 next(s64 at) const { return flat_slot_next(at, capacity); }
    s64 entry_at(s64 slot) const { return slot == capacity ? count : (s64)index[slot].entry - 1; }
    s64 locate(const K &key, u64 hash) const {
        if (count == 0) return capacity;
        u32 low = (u32)hash;
        for (s64 at = home(low);; at = next(at)) {
            if (index[at].entry == 0) return capacity;
            if (index[at].hash == low && entries[index[at].entry - 1].first == key) return at;
        }
    }
    // The erased slot's run closes up; then the last entry fills the gap the
    // erased one left.
    void erase_at(s64 at) {
        s64 gone = index[at].entry - 1;
        flat_slots_erase(index, capacity, at,
                         [this](const Slot &slot, s64 to) { entry_slots[slot.entry - 1] = (u32)to; });
        s64 last = --count;
        if (gone == last) return;
        memcpy((void *)&entries[gone], (const void *)&entries[last], sizeof(value_type));
        entry_slots[gone] = entry_slots[last];
        index[entry_slots[gone]].entry = (u32)(gone + 1);
    }
    void make_room(s64 new_capacity) {
        if (!allocator.proc) allocator = heap_allocator();
        index = flat_slots_remake(index, capacity, new_capacity, allocator,
                                  [this](const Slot &slot, s64 at) { entry_slots[slot.entry - 1] = (u32)at; });
        capacity = new_capacity;
    }
    // Only the entries in use are copied: the rest of a reserve stays untouched memory.
    void make_entry_room(s64 new_room) {
        if (!allocator.proc) allocator = heap_allocator();
        value_type *old_entries = entries;
        u32 *old_entry_slots = entry_slots;
        entries = (value_type *)allocate(new_room * (s64)sizeof(value_type), allocator);
        entry_slots = (u32 *)allocate(new_room * 4, allocator);
        if (count > 0) {
            memcpy((void *)entries, (const void *)old_entries, (size_t)count * sizeof(value_type));
            memcpy((void *)entry_slots, old_entry_slots, (size_t)count * 4);
        }
        room = new_room;
        if (old_entries) {
            release(old_entries, allocator);
            release(old_entry_slots, allocator);
        }
    }
    void free_slots() {
        if (index) release(index, allocator);
        if (entries) {
            release(entries, allocator);
            release(entry_slots, allocator);
        }
        index = nullptr;
        entries = nullptr;
        entry_slots = nullptr;
        capacity = 0;
        room = 0;
        count = 0;
    }
    void take(Flat_Table *other) {
        index = other->index;
        entries = other->entries;
        entry_slots = other->entry_slots;
        capacity = other->capacity;
        room = other->room;
        count = other->count;
        allocator = other->allocator;
        other->index = nullptr;
        other->entries = nullptr;
        other->entry_slots = nullptr;
        other->capacity = 0;
        other->room = 0;
        other->count = 0;
    }
};
