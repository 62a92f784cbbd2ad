#include <gtest/gtest.h>
#include <numeric>

#include "Platform/Platform_File.h"
#include "net/Kiv_Network.h"

namespace {
struct Ring {
    Kiv_Network_Buffer ring;
    explicit Ring(s64 capacity, s64 cursor = 0, s64 length = 0) {
        ring = kiv_network_buffer_alloc(capacity);
        ring.cursor = cursor;
        ring.length = length;
    }
    ~Ring() { kiv_network_buffer_free(&ring); }
};

std::vector<u8> iota_bytes(s64 n, u8 first = 1) {
    std::vector<u8> v((size_t)n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

s64 resident_bytes() {
    std::string statm;
    read_entire_file("/proc/self/statm", &statm);
    size_t space = statm.find(' ');
    return std::stoll(statm.substr(space + 1)) * 4096;
}
}  // namespace

TEST(Network_Buffer, WriteWrapsAroundTheEnd) {
    Ring r(16, 12, 0);
    std::vector<u8> data = iota_bytes(10);
    ASSERT_TRUE(kiv_network_buffer_write(&r.ring, data));
    EXPECT_EQ(r.ring.length, 10);
    for (int i = 0; i < 4; i++) EXPECT_EQ(r.ring.buffer[12 + i], data[i]);
    for (int i = 0; i < 6; i++) EXPECT_EQ(r.ring.buffer[i], data[4 + i]);

    u8 scratch[16];
    std::span<u8> back = kiv_network_buffer_read(&r.ring, 10, scratch);
    ASSERT_EQ(back.size(), 10u);
    EXPECT_EQ(back.data(), scratch);  // assembled, since it wraps
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
    EXPECT_EQ(r.ring.length, 0);
    EXPECT_EQ(r.ring.cursor, 0);
}

TEST(Network_Buffer, WriteThatDoesNotFitWritesNothing) {
    Ring r(16, 4, 10);
    std::vector<u8> data = iota_bytes(7);
    EXPECT_FALSE(kiv_network_buffer_write(&r.ring, data));
    EXPECT_EQ(r.ring.length, 10);
    EXPECT_TRUE(kiv_network_buffer_write(&r.ring, std::span<const u8>(data).first(6)));
    EXPECT_EQ(r.ring.length, 16);
    EXPECT_EQ(kiv_network_buffer_contiguous_room(r.ring), 0);
}

TEST(Network_Buffer, ContiguousRoomIgnoresSpaceBeforeTheCursor) {
    struct Case {
        s64 capacity, cursor, length, write_position, room;
    } cases[] = {
        {100, 50, 20, 70, 30},                         // free space before the cursor does not count
        {100, 0, 0, 0, 100},   {100, 90, 20, 10, 80},  // held bytes wrap: room runs up to the cursor
        {100, 0, 100, 0, 0},   {100, 60, 40, 0, 60},   // ends exactly at the capacity
    };
    for (const Case &c : cases) {
        Kiv_Network_Buffer ring;
        std::vector<u8> storage((size_t)c.capacity);
        ring.buffer = storage;
        ring.cursor = c.cursor;
        ring.length = c.length;
        EXPECT_EQ(kiv_network_buffer_write_position(ring), c.write_position) << c.cursor << "+" << c.length;
        EXPECT_EQ(kiv_network_buffer_contiguous_room(ring), c.room) << c.cursor << "+" << c.length;
    }
}

TEST(Network_Buffer, PendingPeekIsOfferedAgainWhateverIsAsked) {
    Ring r(4096);
    std::vector<u8> data = iota_bytes(2000);
    ASSERT_TRUE(kiv_network_buffer_write(&r.ring, data));
    std::span<u8> first = kiv_network_buffer_peek(&r.ring, 1400, {});
    ASSERT_EQ(first.size(), 1400u);
    std::span<u8> again = kiv_network_buffer_peek(&r.ring, 4, {});
    EXPECT_EQ(again.size(), 1400u);
    EXPECT_EQ(again.data(), first.data());

    kiv_network_buffer_consume(&r.ring, 0);
    kiv_network_buffer_consume(&r.ring, -5);
    EXPECT_EQ(r.ring.pending_consume, 1400);
    kiv_network_buffer_consume(&r.ring, 1000);
    EXPECT_EQ(r.ring.pending_consume, 400);
    EXPECT_EQ(r.ring.cursor, 1000);
    std::span<u8> rest = kiv_network_buffer_peek(&r.ring, 5000, {});
    ASSERT_EQ(rest.size(), 400u);
    EXPECT_EQ(rest[0], data[1000]);
    kiv_network_buffer_consume(&r.ring, 400);
    EXPECT_EQ(kiv_network_buffer_peek(&r.ring, 5000, {}).size(), 600u);
    kiv_network_buffer_consume(&r.ring, 600);
    EXPECT_EQ(r.ring.length, 0);
    EXPECT_EQ(r.ring.cursor, 0);
    EXPECT_TRUE(kiv_network_buffer_peek(&r.ring, 10, {}).empty());
}

TEST(Network_Buffer, UseMarksBytesWrittenInPlace) {
    Ring r(64, 10, 5);
    s64 at = kiv_network_buffer_write_position(r.ring);
    EXPECT_EQ(at, 15);
    r.ring.buffer[at] = 0xAB;
    kiv_network_buffer_use(&r.ring, 3);
    EXPECT_EQ(r.ring.length, 8);
    EXPECT_EQ(kiv_network_buffer_write_position(r.ring), 18);
}

TEST(Network_Buffer, SocketBuffersCostNoMemoryUntilUsed) {
    // 64 sockets reserve 1 GiB of rings between them; idle, they must not
    // hold it.
    s64 before = resident_bytes();
    std::vector<Kiv_Socket> sockets(64);
    for (Kiv_Socket &s : sockets) ASSERT_TRUE(kiv_network_allocate_buffers(&s));
    s64 after = resident_bytes();
    EXPECT_LT(after - before, 16 * 1024 * 1024);
    EXPECT_EQ(sockets[0].outgoing_buffer.buffer.size(), (size_t)KIV_NETWORK_RING_SIZE);
    EXPECT_EQ(sockets[0].incoming_buffer.buffer.size(), (size_t)KIV_NETWORK_RING_SIZE);
    EXPECT_EQ(sockets[0].continuous_buffer.size(), (size_t)KIV_NETWORK_SCRATCH_SIZE);
    EXPECT_EQ(sockets[0].continuous_buffer[KIV_NETWORK_SCRATCH_SIZE - 1], 0);
    for (Kiv_Socket &s : sockets) kiv_network_close(&s);
    EXPECT_TRUE(sockets[0].outgoing_buffer.buffer.empty());
    EXPECT_FALSE(socket_is_open(sockets[0].handle));
}

TEST(Network_Texts, PortsAndSocketNames) {
    for (const char *good : {"1024", "9000", "65535"}) EXPECT_TRUE(kiv_is_valid_port(good)) << good;
    for (const char *bad : {"1023", "65536", "80x", "", "0", "-9000", "+9000", " 9000", "099999", "9000 "})
        EXPECT_FALSE(kiv_is_valid_port(bad)) << bad;
    Kiv_Socket s;
    s.host = "example.org";
    s.port = "9000";
    EXPECT_EQ(kiv_socket_tprint(s), "example.org:9000");
    s.port.clear();
    EXPECT_EQ(kiv_socket_tprint(s), "example.org");
}
