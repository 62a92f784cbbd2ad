#pragma once
// A table of records by a u32 id handed out one by one (an asset's): the
// records lie in blocks that never move, so a pointer to one holds until it
// is erased, as a node table's would, and an array indexed by id finds them
// (4 bytes an id of the range held, instead of a node and a bucket a
// record). An id far from the others (a damaged file's) is found through a
// side table instead, so it never sizes the array. Iteration is in no
// promised order. Ids start at 1.
#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "Base/Types.h"

template <class V> struct Kiv_Id_Table {
    using key_type = u32;
    using mapped_type = V;
    using value_type = std::pair<const u32, V>;
    static constexpr size_t BLOCK = 1024;  // records a block
    static constexpr u32 NONE = UINT32_MAX;
    struct Block {
        alignas(value_type) unsigned char bytes[BLOCK * sizeof(value_type)];
    };

    Array<std::unique_ptr<Block>> blocks;
    Array<u32> id_at;     // of each place handed out; 0 while free
    Array<u32> place_of;  // by id - low: its place, NONE when absent
    u32 low = 0;
    std::unordered_map<u32, u32> far_places;  // ids the array does not reach
    Array<u32> free_places;
    size_t held = 0;

    template <class T> struct Iterator_Of {
        const Kiv_Id_Table *table = nullptr;
        size_t at = 0;
        T &operator*() const { return *(T *)table->record(at); }
        T *operator->() const { return (T *)table->record(at); }
        Iterator_Of &operator++() {
            at = table->live_from(at + 1);
            return *this;
        }
        friend bool operator==(const Iterator_Of &a, const Iterator_Of &b) { return a.at == b.at; }
    };
    using iterator = Iterator_Of<value_type>;
    using const_iterator = Iterator_Of<const value_type>;

    Kiv_Id_Table() = default;
    Kiv_Id_Table(const Kiv_Id_Table &other) { *this = other; }
    Kiv_Id_Table(Kiv_Id_Table &&other) noexcept { swap(other); }
    Kiv_Id_Table &operator=(const Kiv_Id_Table &other) {
        if (this == &other) return *this;
        clear();
        reserve(other.held);
        for (const value_type &v : other) try_emplace(v.first, v.second);
        return *this;
    }
    Kiv_Id_Table &operator=(Kiv_Id_Table &&other) noexcept {
        if (this != &other) {
            Kiv_Id_Table gone;
            swap(gone);
            swap(other);
        }
        return *this;
    }
    ~Kiv_Id_Table() { clear(); }

    size_t size() const { return held; }
    bool empty() const { return held == 0; }
    iterator begin() { return {this, live_from(0)}; }
    iterator end() { return {this, id_at.size()}; }
    const_iterator begin() const { return {this, live_from(0)}; }
    const_iterator end() const { return {this, id_at.size()}; }
    // The places handed out, for walking them in shares: place_record is
    // null at a free one.
    size_t places() const { return id_at.size(); }
    const value_type *place_record(size_t place) const { return id_at[place] ? record(place) : nullptr; }

    iterator find(u32 id) { return {this, place(id)}; }
    const_iterator find(u32 id) const { return {this, place(id)}; }
    size_t count(u32 id) const { return place(id) != id_at.size(); }
    V &at(u32 id) {
        size_t p = place(id);
        if (p == id_at.size()) throw std::out_of_range("Kiv_Id_Table::at");
        return record(p)->second;
    }
    const V &at(u32 id) const { return const_cast<Kiv_Id_Table *>(this)->at(id); }
    V &operator[](u32 id) { return try_emplace(id).first->second; }

    void reserve(size_t n) {
        id_at.reserve(n);
        blocks.reserve((n + BLOCK - 1) / BLOCK);
    }

    // Leaves the table alone and says false when the id is there already.
    template <class... A> std::pair<iterator, bool> try_emplace(u32 id, A &&...args) {
        size_t p = place(id);
        if (p != id_at.size()) return {{this, p}, false};
        if (free_places.empty()) {
            if (id_at.size() % BLOCK == 0) blocks.emplace_back(new Block);
            id_at.push_back(0);
            p = id_at.size() - 1;
        } else {
            p = free_places.back();
            free_places.pop_back();
        }
        new (record(p)) value_type(std::piecewise_construct, std::forward_as_tuple(id),
                                   std::forward_as_tuple(std::forward<A>(args)...));
        id_at[p] = id;
        set_place(id, (u32)p);
        held++;
        return {{this, p}, true};
    }
    template <class... A> std::pair<iterator, bool> emplace(u32 id, A &&...args) {
        return try_emplace(id, std::forward<A>(args)...);
    }

    size_t erase(u32 id) {
        size_t p = place(id);
        if (p == id_at.size()) return 0;
        record(p)->~value_type();
        id_at[p] = 0;
        if (in_range(id))
            place_of[id - low] = NONE;
        else
            far_places.erase(id);
        free_places.push_back((u32)p);
        held--;
        return 1;
    }

    // Moves in every record of other whose id this one lacks; the others stay
    // there. Without such an id it takes other's blocks as they are: no
    // record moves, and none is made apart from the thread that made it.
    void merge(Kiv_Id_Table &other) {
        bool apart = true;
        for (const value_type &v : other) apart = apart && count(v.first) == 0;
        if (!apart) {
            for (size_t p = 0; p < other.id_at.size(); p++) {
                u32 id = other.id_at[p];
                if (id != 0 && try_emplace(id, std::move(other.record(p)->second)).second) other.erase(id);
            }
            return;
        }
        // This one's last block, when part full, keeps its rest free.
        while (id_at.size() % BLOCK != 0) {
            free_places.push_back((u32)id_at.size());
            id_at.push_back(0);
        }
        const size_t base = id_at.size();
        for (std::unique_ptr<Block> &b : other.blocks) blocks.push_back(std::move(b));
        id_at.insert(id_at.end(), other.id_at.begin(), other.id_at.end());
        for (u32 p : other.free_places) free_places.push_back((u32)(base + p));
        for (size_t p = base; p < id_at.size(); p++) {
            if (id_at[p] == 0) continue;
            set_place(id_at[p], (u32)p);
            held++;
        }
        // Its records are this one's now: nothing of them is destroyed.
        other.blocks.clear();
        other.id_at.clear();
        other.clear();
    }

    void clear() {
        for (size_t p = 0; p < id_at.size(); p++)
            if (id_at[p]) record(p)->~value_type();
        Array<std::unique_ptr<Block>>().swap(blocks);
        Array<u32>().swap(id_at);
        Array<u32>().swap(place_of);
        low = 0;
        std::unordered_map<u32, u32>().swap(far_places);
        Array<u32>().swap(free_places);
        held = 0;
    }

    void swap(Kiv_Id_Table &other) noexcept {
        blocks.swap(other.blocks);
        id_at.swap(other.id_at);
        place_of.swap(other.place_of);
        std::swap(low, other.low);
        far_places.swap(other.far_places);
        free_places.swap(other.free_places);
        std::swap(held, other.held);
    }

    value_type *record(size_t p) const { return (value_type *)blocks[p / BLOCK]->bytes + p % BLOCK; }
    size_t live_from(size_t p) const {
        while (p < id_at.size() && id_at[p] == 0) p++;
        return p;
    }
    bool in_range(u32 id) const { return id >= low && id - low < place_of.size(); }
    // The place of the id, or places() when absent.
    size_t place(u32 id) const {
        if (in_range(id)) return place_of[id - low] == NONE ? id_at.size() : place_of[id - low];
        if (far_places.empty()) return id_at.size();
        auto it = far_places.find(id);
        return it == far_places.end() ? id_at.size() : it->second;
    }
    // The array spans a few times the records held: an id past that waits in
    // the side table until the array grows to it.
    void set_place(u32 id, u32 p) {
        if (!in_range(id)) {
            const u64 end = (u64)low + place_of.size();
            const u64 from = place_of.empty() ? id : std::min<u64>(low, id);
            const u64 to = place_of.empty() ? (u64)id + 1 : std::max<u64>(end, (u64)id + 1);
            if (to - from > 4 * held + 4 * BLOCK) {
                far_places[id] = p;
                return;
            }
            // Half as much again, on the side the id lies.
            const u64 span = std::max<u64>(to - from, place_of.size() + place_of.size() / 2);
            const u64 first = id < low ? (to > span ? to - span : 0) : from;
            const u64 last = std::min<u64>(first + span, (u64)UINT32_MAX + 1);
            Array<u32> grown;
            grown.reserve((size_t)(last - first));
            grown.assign((size_t)(last - first), NONE);
            if (!place_of.empty())
                std::copy(place_of.begin(), place_of.end(), grown.begin() + (ptrdiff_t)(low - first));
            place_of.swap(grown);
            low = (u32)first;
            for (auto it = far_places.begin(); it != far_places.end();) {
                if (in_range(it->first)) {
                    place_of[it->first - low] = it->second;
                    it = far_places.erase(it);
                } else {
                    ++it;
                }
            }
        }
        place_of[id - low] = p;
    }
};
