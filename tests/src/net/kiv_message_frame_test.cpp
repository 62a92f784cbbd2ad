/*
 * Checks how message frames are written to and read from a socket's ring buffers, with no
 * transport involved. A frame is a 13-byte header followed by its payload. Some tests let
 * kiv_frame_write fill an outgoing ring; others put bytes from frame_bytes, which is independent
 * of the writer, straight into an incoming ring. kiv_frame_read then takes out one frame per call,
 * or reports that none is complete or that the data is invalid. Where the position in the ring
 * matters, a test sets cursor and length by hand before it writes.
 */
#include <gtest/gtest.h>
#include <xxhash.h>

#include "net/Kiv_Message_Frame.h"

#include "Tls_Test_Files.h"

namespace {
// A socket with rings but no descriptor: frames go in and out of its rings.
struct Frame_Socket {
    Kiv_Socket s;
    // googletest's ASSERT macros cannot be used in a constructor, so a failed allocation is
    // reported without ending the test.
    Frame_Socket() { EXPECT_TRUE(kiv_network_allocate_buffers(&s)); }
    ~Frame_Socket() { kiv_network_close(&s); }
    bool put(std::span<const u8> bytes) { return kiv_network_buffer_write(&s.incoming_buffer, bytes); }
};

std::vector<u8> payload_of(s64 size, u8 seed = 7) {
    std::vector<u8> v((size_t)size);
    // Steps of 31 cut to a byte: 7, 38, 69 and so on. As 31 is odd, the pattern repeats after 256
    // bytes and not sooner, so a payload shifted by a few bytes does not compare equal.
    for (s64 i = 0; i < size; i++) v[(size_t)i] = (u8)(seed + i * 31);
    return v;
}

// The bytes of one frame, built by hand.
std::vector<u8> frame_bytes(u32 length, u8 type, std::span<const u8> payload) {
    // The header holds 4 bytes of length, 1 of type and 8 of checksum, with the numbers written
    // lowest byte first. The length is taken from the caller and not from the payload, so a test
    // can state a wrong one. The checksum covers the payload alone.
    std::vector<u8> f(13);
    for (int i = 0; i < 4; i++) f[i] = (u8)(length >> (8 * i));
    f[4] = type;
    u64 h = XXH64(payload.data(), payload.size(), 0);
    for (int i = 0; i < 8; i++) f[5 + i] = (u8)(h >> (8 * i));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// Moves what was framed in one socket's outgoing ring into another's
// incoming ring, as the transport would.
void carry(Kiv_Socket *from, Kiv_Socket *to) {
    Kiv_Network_Buffer *out = &from->outgoing_buffer;
    while (out->length > 0) {
        std::span<u8> chunk = kiv_network_buffer_peek(out, 4096, from->continuous_buffer);
        // The chunk is a view and not a copy, so it is passed on before its bytes are given back
        // to the ring.
        ASSERT_TRUE(kiv_network_buffer_write(&to->incoming_buffer, chunk));
        kiv_network_buffer_consume(out, (s64)chunk.size());
    }
}
}  // namespace

TEST(Message_Frame, SmallestFrameIsFourteenBytes) {
    Frame_Socket a;
    const u8 one[] = {1};
    ASSERT_TRUE(kiv_frame_write(&a.s.outgoing_buffer, Kiv_Network_Message_Type::NOTIFICATION, one));
    ASSERT_EQ(a.s.outgoing_buffer.length, 14);
    std::vector<u8> expected = frame_bytes(14, 3, one);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), a.s.outgoing_buffer.buffer.begin()));
}

TEST(Message_Frame, RoundTripsEveryTypeInOrder) {
    Frame_Socket a, b;
    struct Case {
        Kiv_Network_Message_Type type;
        s64 size;
    } cases[] = {
        {Kiv_Network_Message_Type::REQUEST, 65},
        {Kiv_Network_Message_Type::RESPONSE, 1},
        {Kiv_Network_Message_Type::NOTIFICATION, KIV_FRAME_MAX_PAYLOAD_SIZE},
        {Kiv_Network_Message_Type::REQUEST, 1000},
    };
    // The seed goes up by one per frame, so the payloads differ. It starts again at 0 before the
    // reading loop, which thus rebuilds the same payloads in the same order.
    u8 seed = 0;
    for (const Case &c : cases) ASSERT_TRUE(kiv_frame_write(&a.s.outgoing_buffer, c.type, payload_of(c.size, seed++)));
    carry(&a.s, &b.s);
    seed = 0;
    for (const Case &c : cases) {
        Kiv_Frame frame;
        ASSERT_EQ(kiv_frame_read(&b.s, 1, &frame), Kiv_Frame_Result::FRAME);
        EXPECT_EQ(frame.type, c.type);
        std::vector<u8> p = payload_of(c.size, seed++);
        ASSERT_EQ(frame.payload.size(), p.size());
        EXPECT_TRUE(std::equal(p.begin(), p.end(), frame.payload.begin()));
        EXPECT_EQ(frame.bytes.size(), p.size() + 13);
        EXPECT_EQ(frame.checksum, XXH64(p.data(), p.size(), 0));
    }
    Kiv_Frame frame;
    EXPECT_EQ(kiv_frame_read(&b.s, 1, &frame), Kiv_Frame_Result::NOTHING);
}

TEST(Message_Frame, WriterRefusesPayloadsThatDoNotFitOneFrame) {
    Frame_Socket a;
    for (s64 size : {(s64)0, KIV_FRAME_MAX_PAYLOAD_SIZE + 1, (s64)100000}) {
        Log_Capture log;
        EXPECT_FALSE(kiv_frame_write(&a.s.outgoing_buffer, Kiv_Network_Message_Type::REQUEST, payload_of(size)));
        EXPECT_EQ(a.s.outgoing_buffer.length, 0) << size;
        EXPECT_EQ(log.count(Kiv_Log_Level::ERROR), 1) << size;
    }
    // In place: the seal refuses and leaves nothing to send.
    std::span<u8> window = kiv_frame_window(&a.s.outgoing_buffer);
    EXPECT_EQ(window.size(), (size_t)KIV_FRAME_MAX_SIZE);
    Log_Capture log;
    // The seal returns the size of the whole frame, 13 more than the payload, so 0 is free to mean
    // refusal.
    EXPECT_EQ(kiv_frame_seal(window, Kiv_Network_Message_Type::RESPONSE, KIV_FRAME_MAX_PAYLOAD_SIZE + 1), 0);
    EXPECT_EQ(kiv_frame_seal(window, Kiv_Network_Message_Type::RESPONSE, KIV_FRAME_MAX_PAYLOAD_SIZE),
              KIV_FRAME_MAX_SIZE);
}

TEST(Message_Frame, WriterNeedsAFullFrameOfContiguousRoom) {
    Frame_Socket a;
    Kiv_Network_Buffer *out = &a.s.outgoing_buffer;
    // Write position 65,535 bytes before the end.
    out->cursor = KIV_NETWORK_RING_SIZE - 70000;
    // The next write goes to cursor + length, which leaves 65535 bytes up to the ring's end. This
    // frame takes just 23, yet it is refused, because the writer wants room for the largest frame,
    // 65536 bytes. With one byte less in use below, that room is there.
    out->length = 70000 - 65535;
    EXPECT_FALSE(kiv_frame_write(out, Kiv_Network_Message_Type::REQUEST, payload_of(10)));
    EXPECT_EQ(out->length, 70000 - 65535);
    out->length -= 1;
    EXPECT_TRUE(kiv_frame_write(out, Kiv_Network_Message_Type::REQUEST, payload_of(10)));
}

TEST(Message_Frame, LengthOutsideTheLimitsIsRefusedBeforeBuffering) {
    // The smallest frame has 14 bytes, so 13, a header without payload, is one too short, and
    // 65537 is one over the limit.
    for (u32 length : {0u, 13u, 65537u, 0xFFFFFFFFu}) {
        Frame_Socket b;
        std::vector<u8> f = frame_bytes(length, 1, payload_of(20));
        // The length field alone is enough for the refusal, and its 4 bytes stay in the ring
        // unconsumed.
        ASSERT_TRUE(b.put(std::span<const u8>(f).first(4)));
        Log_Capture log;
        Kiv_Frame frame;
        EXPECT_EQ(kiv_frame_read(&b.s, 7, &frame), Kiv_Frame_Result::INVALID) << length;
        EXPECT_EQ(b.s.incoming_buffer.length, 4) << length;
        EXPECT_EQ(b.s.incoming_buffer.pending_consume, 0);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_TRUE(log.lines[0].starts_with("[conn:7] Received message with size ")) << log.lines[0];
    }
    Frame_Socket b;
    std::vector<u8> f = frame_bytes(13, 1, {});
    ASSERT_TRUE(b.put(f));
    Log_Capture log;
    Kiv_Frame frame;
    // With connection id 0 the message has no "[conn:N]" prefix.
    EXPECT_EQ(kiv_frame_read(&b.s, 0, &frame), Kiv_Frame_Result::INVALID);
    EXPECT_EQ(log.all(), "Received message with size 13 B\n");
}

TEST(Message_Frame, FrameAtTheLimitWaitsForItsLastByte) {
    Frame_Socket b;
    std::vector<u8> payload = payload_of(KIV_FRAME_MAX_PAYLOAD_SIZE);
    std::vector<u8> f = frame_bytes(65536, 2, payload);
    ASSERT_TRUE(b.put(std::span<const u8>(f).first(65535)));
    Kiv_Frame frame;
    EXPECT_EQ(kiv_frame_read(&b.s, 0, &frame), Kiv_Frame_Result::NOTHING);
    EXPECT_EQ(b.s.incoming_buffer.length, 65535);
    ASSERT_TRUE(b.put(std::span<const u8>(f).last(1)));
    ASSERT_EQ(kiv_frame_read(&b.s, 0, &frame), Kiv_Frame_Result::FRAME);
    EXPECT_EQ(frame.type, Kiv_Network_Message_Type::RESPONSE);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), frame.payload.begin(), frame.payload.end()));
    EXPECT_EQ(b.s.incoming_buffer.length, 0);
}

TEST(Message_Frame, OneByteATickComesOutWhole) {
    Frame_Socket b;
    std::vector<u8> f = frame_bytes(13 + 300, 1, payload_of(300));
    std::vector<u8> second = frame_bytes(13 + 5, 3, payload_of(5, 99));
    f.insert(f.end(), second.begin(), second.end());
    std::vector<s64> frames_at;
    for (size_t i = 0; i < f.size(); i++) {
        ASSERT_TRUE(b.put(std::span<const u8>(&f[i], 1)));
        Kiv_Frame frame;
        Kiv_Frame_Result r = kiv_frame_read(&b.s, 0, &frame);
        ASSERT_NE(r, Kiv_Frame_Result::INVALID);
        if (r == Kiv_Frame_Result::FRAME) frames_at.push_back((s64)i + 1);
    }
    // The first frame is complete after 13 + 300 = 313 bytes and the second after 13 + 5 = 18
    // more, so each comes out on the very byte that completes it.
    EXPECT_EQ(frames_at, (std::vector<s64>{313, 331}));
}

TEST(Message_Frame, FrameAcrossTheRingsEndReadsLikeAnyOther) {
    std::vector<u8> payload = payload_of(5000);
    std::vector<u8> f = frame_bytes(5013, 1, payload);
    // Split inside the header and inside the payload.
    for (s64 before_end : {(s64)2, (s64)9, (s64)2500}) {
        Frame_Socket b;
        // Moving the cursor of the empty ring decides where the frame is split: after 2 bytes,
        // inside the length; after 9, inside the checksum; after 2500, inside the payload.
        b.s.incoming_buffer.cursor = KIV_NETWORK_RING_SIZE - before_end;
        ASSERT_TRUE(b.put(f));
        Kiv_Frame frame;
        ASSERT_EQ(kiv_frame_read(&b.s, 0, &frame), Kiv_Frame_Result::FRAME) << before_end;
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), frame.payload.begin(), frame.payload.end()));
        // A frame that wraps is put together in the socket's continuous buffer, since the caller
        // gets it as one unbroken span.
        EXPECT_EQ(frame.bytes.data(), b.s.continuous_buffer.data());
        EXPECT_EQ(b.s.incoming_buffer.length, 0);
    }
}

TEST(Message_Frame, BadTypeOrChecksumIsConsumedAndRefused) {
    {
        Frame_Socket b;
        // The types in use are 1 to 3, so 4 here and 0 below lie just outside. Unlike a frame with
        // a bad length, this one is taken out of the ring although it is refused.
        std::vector<u8> f = frame_bytes(33, 4, payload_of(20));
        ASSERT_TRUE(b.put(f));
        Log_Capture log;
        Kiv_Frame frame;
        EXPECT_EQ(kiv_frame_read(&b.s, 3, &frame), Kiv_Frame_Result::INVALID);
        EXPECT_EQ(b.s.incoming_buffer.length, 0);
        EXPECT_EQ(log.all(), "[conn:3] Received message with invalid type (4)\n");
    }
    {
        Frame_Socket b;
        std::vector<u8> f = frame_bytes(33, 0, payload_of(20));
        ASSERT_TRUE(b.put(f));
        Log_Capture log;
        Kiv_Frame frame;
        EXPECT_EQ(kiv_frame_read(&b.s, 0, &frame), Kiv_Frame_Result::INVALID);
        EXPECT_EQ(log.all(), "Received message with invalid type (0)\n");
    }
    // Byte 5 is the first of the checksum, 13 the first of the payload and 32 the last of the 33.
    // A single changed bit in either part has to be noticed.
    for (size_t flip : {(size_t)5, (size_t)13, (size_t)32}) {
        Frame_Socket b;
        std::vector<u8> f = frame_bytes(33, 1, payload_of(20));
        f[flip] ^= 0x10;
        ASSERT_TRUE(b.put(f));
        Kiv_Frame frame;
        EXPECT_EQ(kiv_frame_read(&b.s, 0, &frame), Kiv_Frame_Result::INVALID) << flip;
        EXPECT_EQ(b.s.incoming_buffer.length, 0);
    }
}
