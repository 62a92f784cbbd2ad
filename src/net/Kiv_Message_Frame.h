#pragma once
// The frame every message travels in: a 13-byte header (u32 total length,
// u8 message type, u64 XXH64 with seed 0 of the payload; little-endian) and
// the payload. A frame is 14 to 65,536 bytes long. Frames are built in place
// in the outgoing ring and read straight out of the incoming one.
#include "net/Kiv_Network.h"

// Byte 4 of every frame: which record the payload holds.
enum class Kiv_Network_Message_Type : u8 {
    INVALID = 0,
    REQUEST = 1,
    RESPONSE = 2,
    NOTIFICATION = 3,
};
std::string_view enum_name(Kiv_Network_Message_Type type);

constexpr s64 KIV_FRAME_HEADER_SIZE = 13;
constexpr s64 KIV_FRAME_MIN_SIZE = 14;
constexpr s64 KIV_FRAME_MAX_SIZE = 65536;
constexpr s64 KIV_FRAME_MAX_PAYLOAD_SIZE = KIV_FRAME_MAX_SIZE - KIV_FRAME_HEADER_SIZE;

// Writing a frame in place: take the window at the outgoing ring's write
// position (the caller has made sure of KIV_NETWORK_FRAME_ROOM contiguous
// bytes), encode the payload from offset KIV_FRAME_HEADER_SIZE without
// passing the window's end, seal it, and mark the frame's bytes used with
// kiv_network_buffer_use.
std::span<u8> kiv_frame_window(Kiv_Network_Buffer *outgoing);
// Writes the header for payload_size bytes behind it. Returns the frame's
// length, or 0 (logged) for an empty payload or one that does not fit a
// frame: such a frame must not be sent.
s64 kiv_frame_seal(std::span<u8> window, Kiv_Network_Message_Type type, s64 payload_size);
// Window, copy, seal and use in one. False, with nothing written, without
// room or for a payload that does not fit.
bool kiv_frame_write(Kiv_Network_Buffer *outgoing, Kiv_Network_Message_Type type, std::span<const u8> payload);

enum class Kiv_Frame_Result : u8 {
    NOTHING = 0,  // no whole frame buffered yet
    FRAME = 1,    // one frame read
    INVALID = 2,  // the stream holds a bad frame and cannot be used further
};

struct Kiv_Frame {
    Kiv_Network_Message_Type type = Kiv_Network_Message_Type::INVALID;
    u64 checksum = 0;
    // Valid until the socket's incoming ring or scratch is written again.
    std::span<const u8> bytes;    // the whole frame; payload readers start at KIV_FRAME_HEADER_SIZE
    std::span<const u8> payload;  // the bytes behind the header
};

// Whether the ring holds something for kiv_frame_read to act on: a whole
// frame, or a length it refuses. The start of a frame is only waiting for
// its bytes.
bool kiv_frame_waiting(const Kiv_Network_Buffer &incoming);
// Takes the next whole frame out of the socket's incoming ring. A length
// outside 14..65,536 is refused as soon as its 4 bytes are there, without
// consuming or waiting for more; a frame whose checksum or type is wrong is
// consumed and refused. Log lines carry "[conn:<id>]" when the id is not 0.
Kiv_Frame_Result kiv_frame_read(Kiv_Socket *socket, u64 connection_id, Kiv_Frame *frame);
