#pragma once
// A bounded first-in, first-out ring. The bound is fixed at init; storage
// grows by doubling as elements arrive, up to the bound, so an idle queue of
// large records costs nothing. A full queue refuses a push.
#include <utility>

#include "Base/Types.h"

template <class T> struct Queue {
    s64 first = 0;
    s64 count = 0;
    s64 capacity = 0;  // the most it holds
    Array<T> entries;  // the ring's storage, at most capacity slots
};

constexpr s64 QUEUE_MINIMUM_STORAGE = 4;

template <class T> s64 queue_capacity(const Queue<T> *queue) { return queue->capacity; }

// Sets the bound; storage comes with the first pushes.
template <class T> void init(Queue<T> *queue, s64 capacity) {
    assert_and_break(capacity >= 0);
    queue->capacity = capacity;
}

// Frees the ring and returns the queue to its empty state.
template <class T> void deinit(Queue<T> *queue) {
    Array<T>().swap(queue->entries);
    queue->first = 0;
    queue->count = 0;
    queue->capacity = 0;
}

// Room for one more: doubles the storage, the elements moved to its start.
template <class T> void queue_grow(Queue<T> *queue) {
    s64 size = (s64)queue->entries.size();
    s64 grown = size * 2 > QUEUE_MINIMUM_STORAGE ? size * 2 : QUEUE_MINIMUM_STORAGE;
    if (grown > queue->capacity) grown = queue->capacity;
    Array<T> storage((size_t)grown);
    for (s64 i = 0; i < queue->count; i++)
        storage[(size_t)i] = std::move(queue->entries[(size_t)((queue->first + i) % size)]);
    queue->entries.swap(storage);
    queue->first = 0;
}

// Moves the element to the back; null when the queue is full.
template <class T> T *push(Queue<T> *queue, T &&element) {
    if (queue->count >= queue->capacity) return nullptr;
    if (queue->count >= (s64)queue->entries.size()) queue_grow(queue);
    T *slot = &queue->entries[(size_t)((queue->first + queue->count) % (s64)queue->entries.size())];
    *slot = std::move(element);
    queue->count += 1;
    return slot;
}

// Copies the element to the back; null when the queue is full.
template <class T> T *push(Queue<T> *queue, const T &element) {
    T copy = element;
    return push(queue, std::move(copy));
}

// The front element; null when the queue is empty.
template <class T> T *front(Queue<T> *queue) {
    return queue->count > 0 ? &queue->entries[(size_t)queue->first] : nullptr;
}

template <class T> void pop(Queue<T> *queue) {
    if (queue->count <= 0) return;
    queue->count -= 1;
    queue->first += 1;
    if (queue->first >= (s64)queue->entries.size()) queue->first = 0;
}

// The i-th element counted from the front, for 0 <= i < count.
template <class T> T *get(Queue<T> *queue, s64 i) {
    assert_and_break(i >= 0 && i < queue->count);
    return &queue->entries[(size_t)((queue->first + i) % (s64)queue->entries.size())];
}

// The elements' own contents are the user's to release first.
template <class T> void clear(Queue<T> *queue) {
    queue->first = 0;
    queue->count = 0;
}
