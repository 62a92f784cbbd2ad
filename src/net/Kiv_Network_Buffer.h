#pragma once
// The byte rings every socket sends from and receives into.
#include <span>

#include "Base/Types.h"

// A byte ring. Held bytes run from cursor for length bytes, wrapping at the
// capacity; an emptied ring starts again at 0.
struct Kiv_Network_Buffer {
    std::span<u8> buffer;  // storage; its size is the capacity
    s64 cursor = 0;
    s64 length = 0;
    s64 pending_consume = 0;  // handed out by the last peek, not yet consumed
};

// Storage comes as untouched pages (see socket_buffer_map); a failed
// allocation gives a ring of capacity 0.
Kiv_Network_Buffer kiv_network_buffer_alloc(s64 size);
void kiv_network_buffer_free(Kiv_Network_Buffer *ring);
// Copies all bytes in, wrapping at the end; false (nothing written) when
// they do not fit.
bool kiv_network_buffer_write(Kiv_Network_Buffer *ring, std::span<const u8> bytes);
// n bytes were written in place at the write position.
void kiv_network_buffer_use(Kiv_Network_Buffer *ring, s64 n);
// The first min(length, n) held bytes, or, while a peek is pending, the same
// bytes as that peek whatever n is. A stretch that wraps is assembled in the
// scratch buffer.
std::span<u8> kiv_network_buffer_peek(Kiv_Network_Buffer *ring, s64 n, std::span<u8> scratch);
// Drops n of the peeked bytes (n <= pending; n <= 0 does nothing).
void kiv_network_buffer_consume(Kiv_Network_Buffer *ring, s64 n);
// Exactly n bytes, consumed; needs no pending peek and n held bytes. The view
// lasts until the ring or the scratch buffer is written again.
std::span<u8> kiv_network_buffer_read(Kiv_Network_Buffer *ring, s64 n, std::span<u8> scratch);
s64 kiv_network_buffer_write_position(const Kiv_Network_Buffer &ring);
// Room from the write position to the ring's end (or to the cursor once the
// held bytes wrap); free space before the cursor does not count.
s64 kiv_network_buffer_contiguous_room(const Kiv_Network_Buffer &ring);
