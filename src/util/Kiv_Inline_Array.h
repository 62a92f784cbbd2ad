/*
 * Stores a list in one inline slot until a second element is needed, then in a heap block whose
 * address takes over the slot's bytes. The room field tells the two states apart, and data() turns
 * it into the pointer the other accessors go through. Copies go through assign, while moves go
 * through take, which steals a heap block or moves the single inline element.
 */
#pragma once
// A resizable array whose first element lives inside it: a record held once
// per asset whose lists mostly hold one entry pays no heap block for them.
// It reads and writes as an Array<T> does in every record form. Growth moves
// the elements, as Array's does.
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <utility>

#include "Dv_Serialization/Dv_Rules.h"

// Elements are contiguous in both states. A pointer or iterator into the array ends with growth,
// and also with a move while the element is inline.
template <class T> struct Kiv_Inline_Array {
    using value_type = T;
    using size_type = size_t;
    using difference_type = ptrdiff_t;
    using reference = T &;
    using const_reference = const T &;
    using pointer = T *;
    using const_pointer = const T *;
    using iterator = T *;
    using const_iterator = const T *;
    using reverse_iterator = std::reverse_iterator<T *>;
    using const_reverse_iterator = std::reverse_iterator<const T *>;

    // The element while the room is 1, else the address of the heap block.
    // Zeroed in every constructor: the compiler cannot tell that the pointer
    // is read only once room is past 1.
    alignas(T) alignas(T *) unsigned char one[sizeof(T) < sizeof(T *) ? sizeof(T *) : sizeof(T)] = {};
    u32 count = 0;
    // 1 exactly while inline; a heap block has room for at least 2, since reserve allocates only
    // beyond the current room.
    u32 room = 1;

    Kiv_Inline_Array() noexcept {}
    Kiv_Inline_Array(std::initializer_list<T> list) { assign(list.begin(), list.end()); }
    Kiv_Inline_Array(const Kiv_Inline_Array &other) { assign(other.begin(), other.end()); }
    Kiv_Inline_Array(Kiv_Inline_Array &&other) noexcept { take(&other); }
    Kiv_Inline_Array &operator=(const Kiv_Inline_Array &other) {
        if (this != &other) assign(other.begin(), other.end());
        return *this;
    }
    Kiv_Inline_Array &operator=(Kiv_Inline_Array &&other) noexcept {
        if (this != &other) {
            // take overwrites the slot without looking at it, so the old elements and block must
            // go first.
            release();
            take(&other);
        }
        return *this;
    }
    Kiv_Inline_Array &operator=(std::initializer_list<T> list) {
        assign(list.begin(), list.end());
        return *this;
    }
    ~Kiv_Inline_Array() { release(); }

    T *data() { return room > 1 ? heap() : (T *)one; }
    const T *data() const { return room > 1 ? heap() : (const T *)one; }
    size_t size() const { return count; }
    size_t capacity() const { return room; }
    bool empty() const { return count == 0; }
    T *begin() { return data(); }
    T *end() { return data() + count; }
    const T *begin() const { return data(); }
    const T *end() const { return data() + count; }
    reverse_iterator rbegin() { return reverse_iterator(end()); }
    reverse_iterator rend() { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
    T &operator[](size_t i) { return data()[i]; }
    const T &operator[](size_t i) const { return data()[i]; }
    T &front() { return data()[0]; }
    const T &front() const { return data()[0]; }
    // Needs at least one element, as front and pop_back do.
    T &back() { return data()[count - 1]; }
    const T &back() const { return data()[count - 1]; }

    // Keeps the room: an array that has grown stays on the heap, ready for reuse, until release.
    void clear() {
        T *d = data();
        for (u32 i = 0; i < count; i++) d[i].~T();
        count = 0;
    }
    // Allocates exactly n places; the doubling is done by emplace_back.
    void reserve(size_t n) {
        if (n <= room) return;
        T *to = (T *)::operator new(n * sizeof(T), std::align_val_t(alignof(T)));
        T *from = data();
        for (u32 i = 0; i < count; i++) {
            new (&to[i]) T(std::move(from[i]));
            from[i].~T();
        }
        if (room > 1) ::operator delete(heap(), std::align_val_t(alignof(T)));
        // Comes after the moves because an inline element occupies these same bytes. The room
        // changes last, since the test above must still see the old state to know whether a block
        // is to be freed.
        memcpy(one, &to, sizeof to);
        room = (u32)n;
    }
    template <class... A> T &emplace_back(A &&...args) {
        if (count == room) {
            // The arguments may name an element, which growing moves.
            T value(std::forward<A>(args)...);
            // Room goes 1, 2, 4, 8: the third element finds count and room both 2 and moves the
            // list to a block of 4.
            reserve((size_t)room * 2);
            return *new (data() + count++) T(std::move(value));
        }
        return *new (data() + count++) T(std::forward<A>(args)...);
    }
    void push_back(const T &value) { emplace_back(value); }
    void push_back(T &&value) { emplace_back(std::move(value)); }
    void pop_back() { data()[--count].~T(); }
    void resize(size_t n) {
        while (count > n) pop_back();
        reserve(n);
        while (count < n) new (data() + count++) T();
    }
    // The range must not lie in this array, whose elements are destroyed first, and it is walked
    // twice, once to count and once to copy.
    template <class I> void assign(I first, I last) {
        clear();
        reserve((size_t)std::distance(first, last));
        for (; first != last; ++first) new (data() + count++) T(*first);
    }
    void swap(Kiv_Inline_Array &other) noexcept {
        Kiv_Inline_Array kept(std::move(other));
        other = std::move(*this);
        *this = std::move(kept);
    }

    // Meaningful only while room is past 1; otherwise the bytes are an element or unused.
    T *heap() const {
        T *block;
        memcpy(&block, one, sizeof block);
        return block;
    }
    // Back to the empty inline state; the old address may remain in the slot, but with room 1
    // nothing reads it.
    void release() {
        clear();
        if (room > 1) ::operator delete(heap(), std::align_val_t(alignof(T)));
        room = 1;
    }
    // This one is empty and inline.
    void take(Kiv_Inline_Array *other) {
        // Only the address changes hands, so pointers to the elements stay good. The other's room
        // of 1 keeps its destructor from freeing the block.
        if (other->room > 1) {
            memcpy(one, other->one, sizeof(T *));
            room = std::exchange(other->room, 1);
            count = std::exchange(other->count, 0);
            return;
        }
        // Inline, the other holds no element or one; pop_back destroys the moved-from one, so it
        // ends up empty here too.
        if (other->count == 1) {
            new ((T *)one) T(std::move(*(T *)other->one));
            other->pop_back();
            count = 1;
        }
    }
};

namespace dv {
template <class E> struct Array_Traits<Kiv_Inline_Array<E>> {
    static constexpr Array_Kind kind = Array_Kind::RESIZABLE;
    using elem = E;
};
}  // namespace dv
