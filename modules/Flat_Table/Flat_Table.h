#pragma once
// A hash table of plain keys and values in one block of slots (open
// addressing, linear probing), for tables that take one entry per workspace
// file: a node-based table pays an allocation and a cache miss per entry.
// Each slot keeps its key's 64-bit hash, so a probe compares keys only when
// the hashes agree and growing never hashes a key again; a caller that has
// the hash already passes it in.
//
// Keys and values must be trivially copyable (ids, views of interned texts,
// small records). Inserting can move every entry; erasing moves later entries
// of the same run back. Iterators and pointers into the table hold only until
// the next insert or erase.
#include <cstring>
#include <type_traits>
#include <utility>

#include "Base/Allocator.h"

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

    u64 *hashes = nullptr;  // 0: free
    value_type *slots = nullptr;
    s64 capacity = 0;  // 0 or a power of two
    s64 count = 0;
    Allocator allocator;  // the heap unless set before the first allocation

    template <class T> struct Iterator_Of {
        const Flat_Table *table = nullptr;
        s64 at = 0;
        T &operator*() const { return (T &)table->slots[at]; }
        T *operator->() const { return (T *)&table->slots[at]; }
        Iterator_Of &operator++() {
            at++;
            while (at < table->capacity && table->hashes[at] == 0) at++;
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
            memcpy((void *)hashes, other.hashes, (size_t)(capacity * 8));
            memcpy((void *)slots, (const void *)other.slots, (size_t)capacity * sizeof(value_type));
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

    iterator begin() { return {this, first_used()}; }
    iterator end() { return {this, capacity}; }
    const_iterator begin() const { return {this, first_used()}; }
    const_iterator end() const { return {this, capacity}; }

    iterator find(const K &key) { return find(key, flat_table_hash(key)); }
    iterator find(const K &key, u64 hash) { return {this, locate(key, hash)}; }
    const_iterator find(const K &key) const { return find(key, flat_table_hash(key)); }
    const_iterator find(const K &key, u64 hash) const { return {this, locate(key, hash)}; }

    // The entry of key, made with a default value when there was none; true
    // when it was made.
    std::pair<iterator, bool> try_emplace(const K &key) { return try_emplace_hashed(key, flat_table_hash(key)); }
    std::pair<iterator, bool> try_emplace_hashed(const K &key, u64 hash) {
        // Grown before the probe, so that one probe finds the key or its free slot.
        if ((count + 1) * 4 > capacity * 3) make_room(capacity == 0 ? 16 : capacity * 2);
        s64 mask = capacity - 1;
        s64 at = (s64)(hash & (u64)mask);
        for (; hashes[at] != 0; at = (at + 1) & mask)
            if (hashes[at] == hash && slots[at].first == key) return {{this, at}, false};
        hashes[at] = hash;
        new (&slots[at]) value_type(key, V{});
        count++;
        return {{this, at}, true};
    }
    // Stores the value unless the key is there already (then it is left as it is).
    std::pair<iterator, bool> emplace(const K &key, const V &value) {
        auto r = try_emplace(key);
        if (r.second) r.first->second = value;
        return r;
    }
    V &operator[](const K &key) { return try_emplace(key).first->second; }

    void erase(iterator it) { erase_at(it.at); }
    s64 erase(const K &key) {
        s64 at = locate(key, flat_table_hash(key));
        if (at == capacity) return 0;
        erase_at(at);
        return 1;
    }
    // Empties the table and keeps its slots.
    void clear() {
        if (capacity > 0) memset((void *)hashes, 0, (size_t)(capacity * 8));
        count = 0;
    }
    // Starts loading the slot a key of this hash probes first, for a lookup
    // or insert a little later: a table larger than the caches costs a miss
    // per lookup, which loads begun ahead of their use overlap.
    void prefetch(u64 hash) const {
        if (capacity == 0) return;
        s64 at = (s64)(hash & (u64)(capacity - 1));
        __builtin_prefetch(&hashes[at], 1);
        __builtin_prefetch(&slots[at], 1);
    }
    // Room for n entries without growing.
    void reserve(size_t n) {
        s64 want = 16;
        while (want * 3 < (s64)n * 4) want *= 2;
        if (want > capacity) make_room(want);
    }

private:
    s64 first_used() const {
        s64 at = 0;
        while (at < capacity && hashes[at] == 0) at++;
        return at;
    }
    s64 locate(const K &key, u64 hash) const {
        if (count == 0) return capacity;
        s64 mask = capacity - 1;
        for (s64 at = (s64)(hash & (u64)mask);; at = (at + 1) & mask) {
            if (hashes[at] == 0) return capacity;
            if (hashes[at] == hash && slots[at].first == key) return at;
        }
    }
    // Backward-shift deletion: later entries of the run move up, so no
    // tombstones are left to slow the probes.
    void erase_at(s64 at) {
        s64 mask = capacity - 1;
        hashes[at] = 0;
        count--;
        for (s64 next = (at + 1) & mask; hashes[next] != 0; next = (next + 1) & mask) {
            s64 home = (s64)(hashes[next] & (u64)mask);
            bool stays = at <= next ? (at < home && home <= next) : (at < home || home <= next);
            if (stays) continue;
            hashes[at] = hashes[next];
            memcpy((void *)&slots[at], (const void *)&slots[next], sizeof(value_type));
            hashes[next] = 0;
            at = next;
        }
    }
    void make_room(s64 new_capacity) {
        if (!allocator.proc) allocator = heap_allocator();
        u64 *old_hashes = hashes;
        value_type *old_slots = slots;
        s64 old_capacity = capacity;
        hashes = (u64 *)allocate(new_capacity * 8, allocator);
        slots = (value_type *)allocate(new_capacity * (s64)sizeof(value_type), allocator);
        memset((void *)hashes, 0, (size_t)(new_capacity * 8));
        capacity = new_capacity;
        s64 mask = capacity - 1;
        for (s64 i = 0; i < old_capacity; i++) {
            if (old_hashes[i] == 0) continue;
            s64 at = (s64)(old_hashes[i] & (u64)mask);
            while (hashes[at] != 0) at = (at + 1) & mask;
            hashes[at] = old_hashes[i];
            memcpy((void *)&slots[at], (const void *)&old_slots[i], sizeof(value_type));
        }
        if (old_hashes) {
            release(old_hashes, allocator);
            release(old_slots, allocator);
        }
    }
    void free_slots() {
        if (hashes) {
            release(hashes, allocator);
            release(slots, allocator);
        }
        hashes = nullptr;
        slots = nullptr;
        capacity = 0;
        count = 0;
    }
    void take(Flat_Table *other) {
        hashes = other->hashes;
        slots = other->slots;
        capacity = other->capacity;
        count = other->count;
        allocator = other->allocator;
        other->hashes = nullptr;
        other->slots = nullptr;
        other->capacity = 0;
        other->count = 0;
    }
};
