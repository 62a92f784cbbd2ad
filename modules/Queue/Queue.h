#pragma once
// A bounded first-in, first-out ring of a capacity fixed at init. It never
// allocates after init; a full queue refuses a push.
#include "Base/Types.h"

template <class T> struct Queue {
    s64 first = 0;
    s64 count = 0;
    Array<T> entries;  // its size is the capacity
};

template <class T> s64 queue_capacity(const Queue<T> *queue) { return (s64)queue->entries.size(); }

// Allocates the ring; first and count keep their values.
template <class T> void init(Queue<T> *queue, s64 capacity) {
    assert_and_break(capacity >= 0);
    queue->entries.assign((size_t)capacity, T{});
}

// Frees the ring and returns the queue to its empty state.
template <class T> void deinit(Queue<T> *queue) {
    Array<T>().swap(queue->entries);
    queue->first = 0;
    queue->count = 0;
}

// Copies the element to the back; null when the queue is full.
template <class T> T *push(Queue<T> *queue, const T &element) {
    s64 capacity = queue_capacity(queue);
    if (queue->count >= capacity) return nullptr;
    T *slot = &queue->entries[(size_t)((queue->first + queue->count) % capacity)];
    *slot = element;
    queue->count += 1;
    return slot;
}

// The front element; null when the queue is empty.
template <class T> T *front(Queue<T> *queue) { return queue->count > 0 ? &queue->entries[(size_t)queue->first] : nullptr; }

template <class T> void pop(Queue<T> *queue) {
    if (queue->count <= 0) return;
    queue->count -= 1;
    queue->first += 1;
    if (queue->first >= queue_capacity(queue)) queue->first = 0;
}

// The i-th element counted from the front, for 0 <= i < count.
template <class T> T *get(Queue<T> *queue, s64 i) {
    assert_and_break(i >= 0 && i < queue->count);
    return &queue->entries[(size_t)((queue->first + i) % queue_capacity(queue))];
}

// The elements' own contents are the user's to release first.
template <class T> void clear(Queue<T> *queue) {
    queue->first = 0;
    queue->count = 0;
}
