/*
 * Moves bytes through a fixed ring by adjusting counters, so held bytes stay put. Producers either
 * copy in with kiv_network_buffer_write, or fill the storage themselves and report it through
 * kiv_network_buffer_use. Consumers peek first and then consume, and pending_consume ties the two
 * steps together.
 */
#include "net/Kiv_Network_Buffer.h"

#include <algorithm>
#include <cstring>

#include "Platform/Platform_Socket.h"

Kiv_Network_Buffer kiv_network_buffer_alloc(s64 size) {
    Kiv_Network_Buffer ring;
    u8 *memory = socket_buffer_map(size);
    if (memory) ring.buffer = std::span<u8>(memory, (size_t)size);
    return ring;
}

void kiv_network_buffer_free(Kiv_Network_Buffer *ring) {
    socket_buffer_unmap(ring->buffer.data(), (s64)ring->buffer.size());
    *ring = Kiv_Network_Buffer{};
}

s64 kiv_network_buffer_write_position(const Kiv_Network_Buffer &ring) {
    s64 capacity = (s64)ring.buffer.size();
    s64 end = ring.cursor + ring.length;
    // One subtraction is enough, since cursor stays below the capacity and length never exceeds
    // it: capacity 8, cursor 6, length 4 gives end 10, position 2.
    return end >= capacity ? end - capacity : end;
}

s64 kiv_network_buffer_contiguous_room(const Kiv_Network_Buffer &ring) {
    s64 capacity = (s64)ring.buffer.size();
    s64 end = ring.cursor + ring.length;
    // Once wrapped, the free bytes form one gap ending at the cursor: in that same ring 8 - 4 = 4,
    // positions 2 to 5.
    return end < capacity ? capacity - end : capacity - ring.length;
}

bool kiv_network_buffer_write(Kiv_Network_Buffer *ring, std::span<const u8> bytes) {
    s64 capacity = (s64)ring->buffer.size();
    s64 n = (s64)bytes.size();
    if (capacity - ring->length < n) return false;
    if (n == 0) return true;
    s64 position = kiv_network_buffer_write_position(*ring);
    s64 first = std::min(n, capacity - position);
    memcpy(ring->buffer.data() + position, bytes.data(), (size_t)first);
    ring->length += first;
    if (n > first) {
        memcpy(ring->buffer.data(), bytes.data() + first, (size_t)(n - first));
        ring->length += n - first;
    }
    return true;
}

void kiv_network_buffer_use(Kiv_Network_Buffer *ring, s64 n) {
    assert_and_break(n >= 0 && ring->length + n <= (s64)ring->buffer.size());
    ring->length += n;
}

std::span<u8> kiv_network_buffer_peek(Kiv_Network_Buffer *ring, s64 n, std::span<u8> scratch) {
    if (ring->length == 0) return {};
    // The size is fixed by the first peek and survives a partial consume, so repeated peeks shrink
    // only by what was consumed. A negative n counts as 0.
    if (ring->pending_consume == 0) ring->pending_consume = std::max<s64>(0, std::min(ring->length, n));
    s64 count = ring->pending_consume;
    if (count == 0) return {};
    s64 capacity = (s64)ring->buffer.size();
    if (ring->cursor + count <= capacity) return ring->buffer.subspan((size_t)ring->cursor, (size_t)count);
    assert_and_break((s64)scratch.size() >= count);
    s64 first = capacity - ring->cursor;
    memcpy(scratch.data(), ring->buffer.data() + ring->cursor, (size_t)first);
    memcpy(scratch.data() + first, ring->buffer.data(), (size_t)(count - first));
    return scratch.first((size_t)count);
}

void kiv_network_buffer_consume(Kiv_Network_Buffer *ring, s64 n) {
    if (n <= 0) return;
    assert_and_break(n <= ring->pending_consume);
    ring->pending_consume -= n;
    ring->length -= n;
    // Restarting at 0 gives the next write the whole capacity in one stretch.
    if (ring->length == 0)
        ring->cursor = 0;
    else
        ring->cursor = (ring->cursor + n) % (s64)ring->buffer.size();
}

std::span<u8> kiv_network_buffer_read(Kiv_Network_Buffer *ring, s64 n, std::span<u8> scratch) {
    assert_and_break(ring->pending_consume == 0 && ring->length >= n);
    std::span<u8> view = kiv_network_buffer_peek(ring, n, scratch);
    // Consuming changes only counters, so the view still shows the bytes.
    kiv_network_buffer_consume(ring, (s64)view.size());
    return view;
}
