#pragma once
// An unbounded first-in, first-out queue whose storage is used linearly:
// elements sit in entries[first..last], and both indices return to the
// start whenever the queue becomes empty.
#include <span>
#include <utility>

#include "Base/Types.h"

constexpr s64 DYNAMIC_QUEUE_MINIMUM_CAPACITY = 512;

template <class T> struct Dynamic_Queue {
    s64 first = 0;
    s64 last = -1;     // empty while last < first
    Array<T> entries;  // its size is the capacity
};

// Gives the queue storage for n elements (existing ones kept, added slots
// zeroed) and empties it.
template <class T> void init(Dynamic_Queue<T> *queue, s64 n) {
    assert_and_break(n >= 0);
    if ((s64)queue->entries.size() != n) queue->entries.resize((size_t)n);
    queue->first = 0;
    queue->last = -1;
}

// A new slot at the back, for the caller to fill. Valid until the next push.
template <class T> T *push(Dynamic_Queue<T> *queue) {
    queue->last += 1;
    s64 capacity = (s64)queue->entries.size();
    if (queue->last >= capacity) {
        // A queue that is never drained completely would otherwise grow
        // forever; once the consumed front is at least half the storage,
        // moving the live run to the start costs no more than the pushes
        // that filled it.
        if (queue->first > 0 && queue->first * 2 >= capacity) {
            s64 live = queue->last - queue->first;
            for (s64 i = 0; i < live; i++)
                queue->entries[(size_t)i] = std::move(queue->entries[(size_t)(queue->first + i)]);
            queue->first = 0;
            queue->last = live;
        }
        if (queue->last >= capacity) {
            s64 grown = capacity * 2 > DYNAMIC_QUEUE_MINIMUM_CAPACITY ? capacity * 2 : DYNAMIC_QUEUE_MINIMUM_CAPACITY;
            queue->entries.resize((size_t)grown);
        }
    }
    return &queue->entries[(size_t)queue->last];
}

template <class T> T *push(Dynamic_Queue<T> *queue, const T &value) {
    T *slot = push(queue);
    *slot = value;
    return slot;
}

template <class T> s64 queue_count(const Dynamic_Queue<T> *queue) { return queue->last - queue->first + 1; }

// Takes the front element; false (and a zero value) when the queue is empty.
template <class T> bool pop(Dynamic_Queue<T> *queue, T *value) {
    if (queue->last < queue->first) {
        *value = T{};
        return false;
    }
    *value = queue->entries[(size_t)queue->first];
    queue->first += 1;
    if (queue->first > queue->last) {
        queue->first = 0;
        queue->last = -1;
    }
    return true;
}

// Takes up to n elements from the front at once. The view points into the
// queue's storage and stays valid only until the next push.
template <class T> std::span<T> pop_noalloc(Dynamic_Queue<T> *queue, s64 n) {
    if (queue->last < queue->first || n <= 0) return {};
    s64 available = queue->last - queue->first + 1;
    s64 k = n < available ? n : available;
    std::span<T> result(queue->entries.data() + queue->first, (size_t)k);
    queue->first += k;
    if (queue->first > queue->last) {
        queue->first = 0;
        queue->last = -1;
    }
    return result;
}
