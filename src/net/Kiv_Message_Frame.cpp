/*
 * Packs messages into frames in the outgoing ring and takes them out of the incoming one. A frame
 * is its total length in 4 little-endian bytes, a type byte, the XXH64 of the payload in 8 bytes,
 * then the payload. A sender can fill the window itself, seal it and mark the bytes used, or let
 * kiv_frame_write do all three in that order.
 */
#include "net/Kiv_Message_Frame.h"

#include <cstring>
#include <xxhash.h>

#include "util/Kiv_Log.h"
#include "util/Kiv_Utils.h"

std::string_view enum_name(Kiv_Network_Message_Type type) {
    switch (type) {
        case Kiv_Network_Message_Type::INVALID: return "INVALID";
        case Kiv_Network_Message_Type::REQUEST: return "REQUEST";
        case Kiv_Network_Message_Type::RESPONSE: return "RESPONSE";
        case Kiv_Network_Message_Type::NOTIFICATION: return "NOTIFICATION";
    }
    return {};
}

// Writes the lowest byte first whatever the host's byte order: 0x0102 in 4 bytes becomes 02 01 00
// 00.
static void store_le(u8 *at, u64 value, int bytes) {
    for (int i = 0; i < bytes; i++) at[i] = (u8)(value >> (8 * i));
}

static u64 load_le(const u8 *at, int bytes) {
    u64 value = 0;
    // Widened before the shift, as the top byte of an 8-byte value moves by 56 bits.
    for (int i = 0; i < bytes; i++) value |= (u64)at[i] << (8 * i);
    return value;
}

// Reserves nothing: the span points into the ring, and the caller must have checked the room
// first.
std::span<u8> kiv_frame_window(Kiv_Network_Buffer *outgoing) {
    assert_and_break(kiv_network_buffer_contiguous_room(*outgoing) >= KIV_FRAME_MAX_SIZE);
    s64 position = kiv_network_buffer_write_position(*outgoing);
    return outgoing->buffer.subspan((size_t)position, (size_t)KIV_FRAME_MAX_SIZE);
}

// The payload must already be in the window, since the checksum is taken from it there. Returns
// the whole frame's length, or 0 for an empty or oversized payload.
s64 kiv_frame_seal(std::span<u8> window, Kiv_Network_Message_Type type, s64 payload_size) {
    assert_and_break(type == Kiv_Network_Message_Type::REQUEST || type == Kiv_Network_Message_Type::RESPONSE ||
                     type == Kiv_Network_Message_Type::NOTIFICATION);
    assert_and_break((s64)window.size() >= KIV_FRAME_MAX_SIZE);
    if (payload_size < 1 || payload_size > KIV_FRAME_MAX_PAYLOAD_SIZE) {
        // The peer would take a cut-off frame for an attack; better to lose
        // this one message than the connection.
        log_error("A % of % bytes does not fit in one frame (at most % bytes), dropping it", type, payload_size,
                  KIV_FRAME_MAX_PAYLOAD_SIZE);
        return 0;
    }
    s64 length = KIV_FRAME_HEADER_SIZE + payload_size;
    u8 *frame = window.data();
    store_le(frame, (u64)length, 4);
    frame[4] = (u8)type;
    store_le(frame + 5, XXH64(frame + KIV_FRAME_HEADER_SIZE, (size_t)payload_size, 0), 8);
    return length;
}

bool kiv_frame_write(Kiv_Network_Buffer *outgoing, Kiv_Network_Message_Type type, std::span<const u8> payload) {
    // Asks for room for the largest frame even when the payload is small, because the window
    // always has that size.
    if (kiv_network_buffer_contiguous_room(*outgoing) < KIV_FRAME_MAX_SIZE) return false;
    std::span<u8> window = kiv_frame_window(outgoing);
    s64 size = (s64)payload.size();
    // Keeps the copy inside the window. A bad size still goes on to the seal, which logs it and
    // returns 0.
    if (size >= 1 && size <= KIV_FRAME_MAX_PAYLOAD_SIZE)
        memcpy(window.data() + KIV_FRAME_HEADER_SIZE, payload.data(), (size_t)size);
    s64 length = kiv_frame_seal(window, type, size);
    if (length == 0) return false;
    kiv_network_buffer_use(outgoing, length);
    return true;
}

bool kiv_frame_waiting(const Kiv_Network_Buffer &ring) {
    if (ring.length < 4) return false;
    s64 capacity = (s64)ring.buffer.size();
    s64 length = 0;
    // Reads across the end of the ring without consuming: with capacity 100 and cursor 98 it takes
    // bytes 98, 99, 0 and 1.
    for (s64 i = 0; i < 4; i++) length |= (s64)ring.buffer[(size_t)((ring.cursor + i) % capacity)] << (8 * i);
    // A bad length counts as waiting, so that the reader gets called and reports INVALID.
    if (length < KIV_FRAME_MIN_SIZE || length > KIV_FRAME_MAX_SIZE) return true;
    return ring.length >= length;
}

// NOTHING leaves a partial frame in the ring for a later call. After INVALID the type and checksum
// in frame may be set, so use them only on FRAME.
Kiv_Frame_Result kiv_frame_read(Kiv_Socket *socket, u64 connection_id, Kiv_Frame *frame) {
    Kiv_Network_Buffer *ring = &socket->incoming_buffer;
    if (ring->length < 4) return Kiv_Frame_Result::NOTHING;
    // Peeking must consume nothing.
    ring->pending_consume = 0;
    std::span<u8> head = kiv_network_buffer_peek(ring, 4, socket->continuous_buffer);
    s64 length = (s64)load_le(head.data(), 4);
    // The length bytes must stay in the ring, as the read below takes the frame from its start.
    ring->pending_consume = 0;
    if (length < KIV_FRAME_MIN_SIZE || length > KIV_FRAME_MAX_SIZE) {
        kiv_log_conn(connection_id, Kiv_Log_Level::ERROR, "Received message with size %", kiv_size_tprint(length));
        return Kiv_Frame_Result::INVALID;
    }
    if (ring->length < length) return Kiv_Frame_Result::NOTHING;

    std::span<u8> bytes = kiv_network_buffer_read(ring, length, socket->continuous_buffer);
    u8 type_byte = bytes[4];
    frame->type = (Kiv_Network_Message_Type)type_byte;
    frame->checksum = load_le(bytes.data() + 5, 8);
    if (XXH64(bytes.data() + KIV_FRAME_HEADER_SIZE, (size_t)(length - KIV_FRAME_HEADER_SIZE), 0) != frame->checksum) {
        return Kiv_Frame_Result::INVALID;
    }
    // The checksum covers the payload alone, so the type byte needs its own check: 1 to 3 pass, 0
    // and 4 do not.
    if (type_byte < 1 || type_byte > 3) {
        kiv_log_conn(connection_id, Kiv_Log_Level::ERROR, "Received message with invalid type (%)", (u32)type_byte);
        return Kiv_Frame_Result::INVALID;
    }
    frame->bytes = bytes;
    frame->payload = bytes.subspan((size_t)KIV_FRAME_HEADER_SIZE);
    return Kiv_Frame_Result::FRAME;
}
