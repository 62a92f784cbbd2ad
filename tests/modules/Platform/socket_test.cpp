/*
 * Runs the socket layer over loopback, with both ends of a connection in one thread. That works
 * because the kernel completes a connect from the listener's queue before anyone accepts it.
 * Listeners ask for port "0" and read back the port the system chose, so no fixed port has to be
 * free. Accepts and receives don't block, so the tests poll them against a two-second deadline.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>

#include "Platform/Platform_Socket.h"
#include "Platform/Platform_Time.h"

namespace {
// Accepts the peer of a connect that has just returned.
Platform_Socket accept_one(Platform_Socket listener, Socket_Address *peer) {
    Platform_Socket s;
    u64 until = monotonic_nanoseconds() + 2000000000ull;
    // Gives up after two seconds or on another error, so callers check the result with
    // socket_is_open.
    while (socket_accept(listener, &s, peer) == Socket_Error::WOULD_BLOCK && monotonic_nanoseconds() < until) {}
    return s;
}

// Asks the kernel for the option itself; a failed query counts as not set.
bool no_delay(Platform_Socket s) {
    int value = 0;
    socklen_t length = sizeof value;
    return getsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &value, &length) == 0 && value != 0;
}
}  // namespace

TEST(Platform_Socket, LoopbackRoundTripIsNonBlockingBothWays) {
    Platform_Socket listener;
    ASSERT_EQ(socket_listen(&listener, "127.0.0.1", "0"), Socket_Error::NONE);
    u16 port = socket_local_port(listener);
    ASSERT_NE(port, 0);

    Platform_Socket none;
    Socket_Address peer;
    // With no connection pending, accept must return at once instead of waiting for one.
    EXPECT_EQ(socket_accept(listener, &none, &peer), Socket_Error::WOULD_BLOCK);

    Platform_Socket client;
    ASSERT_EQ(socket_connect(&client, "127.0.0.1", std::to_string(port), 2000), Socket_Error::NONE);
    Platform_Socket server = accept_one(listener, &peer);
    ASSERT_TRUE(socket_is_open(server));
    std::string text;
    ASSERT_TRUE(socket_address_to_text(peer, &text));
    EXPECT_EQ(text, "127.0.0.1");
    // Both ends send a frame at once instead of waiting for more bytes.
    EXPECT_TRUE(no_delay(client));
    EXPECT_TRUE(no_delay(server));

    char buffer[16];
    Socket_Error e;
    // Nothing has been sent yet: -1 with WOULD_BLOCK means "no bytes now", as opposed to the 0
    // that later marks the peer's close.
    EXPECT_EQ(socket_recv(server, buffer, sizeof buffer, &e), -1);
    EXPECT_EQ(e, Socket_Error::WOULD_BLOCK);
    EXPECT_EQ(socket_send(client, "ping", 4, &e), 4);
    s64 n = -1;
    u64 until = monotonic_nanoseconds() + 2000000000ull;
    // Leaves on data, on a close, on another error or at the deadline; the assertion after it
    // tells these apart.
    while ((n = socket_recv(server, buffer, sizeof buffer, &e)) < 0 && e == Socket_Error::WOULD_BLOCK &&
           monotonic_nanoseconds() < until) {}
    ASSERT_EQ(n, 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");

    // The peer's close reads as 0; sending to it afterwards fails without a
    // signal ending the test program.
    socket_close(&client);
    until = monotonic_nanoseconds() + 2000000000ull;
    while ((n = socket_recv(server, buffer, sizeof buffer, &e)) < 0 && e == Socket_Error::WOULD_BLOCK &&
           monotonic_nanoseconds() < until) {}
    EXPECT_EQ(n, 0);
    s64 sent = 0;
    // The first send can still succeed, as the kernel takes the byte before the peer's reset
    // arrives, so it is repeated until one fails.
    for (int i = 0; i < 10 && sent >= 0; i++) sent = socket_send(server, "x", 1, &e);
    EXPECT_EQ(sent, -1);
    EXPECT_EQ(e, Socket_Error::CONNECTION_RESET);
    socket_close(&server);
    socket_close(&listener);
}

TEST(Platform_Socket, Ipv6ListenerTakesNoIpv4Peers) {
    Platform_Socket listener;
    Socket_Error e = socket_listen(&listener, "::", "0");
    if (e != Socket_Error::NONE) GTEST_SKIP() << "no IPv6 here: " << socket_error_text();
    std::string port = std::to_string(socket_local_port(listener));
    Platform_Socket v4;
    // A dual-stack listener on "::" would take this peer as an IPv4-mapped address; the refusal
    // shows that the listener is IPv6 only.
    EXPECT_EQ(socket_connect(&v4, "127.0.0.1", port, 2000), Socket_Error::CONNECT_FAILED);
    EXPECT_FALSE(socket_is_open(v4));
    Platform_Socket v6;
    EXPECT_EQ(socket_connect(&v6, "::1", port, 2000), Socket_Error::NONE);
    Socket_Address peer;
    Platform_Socket accepted = accept_one(listener, &peer);
    ASSERT_TRUE(socket_is_open(accepted));
    std::string text;
    ASSERT_TRUE(socket_address_to_text(peer, &text));
    EXPECT_EQ(text, "::1");
    socket_close(&accepted);
    socket_close(&v6);
    socket_close(&listener);
}

TEST(Platform_Socket, ConnectFailuresSayWhy) {
    Platform_Socket listener;
    ASSERT_EQ(socket_listen(&listener, "127.0.0.1", "0"), Socket_Error::NONE);
    std::string port = std::to_string(socket_local_port(listener));
    // Closing leaves a port number that was just valid but has no listener, which gets the connect
    // below refused.
    socket_close(&listener);
    Platform_Socket s;
    EXPECT_EQ(socket_connect(&s, "127.0.0.1", port, 2000), Socket_Error::CONNECT_FAILED);
    EXPECT_EQ(socket_error_text(), "Connection refused");
    EXPECT_EQ(socket_connect(&s, "no host name", port, 2000), Socket_Error::UNKNOWN_HOST);
    EXPECT_EQ(socket_listen(&s, "not an address", "0"), Socket_Error::UNKNOWN_HOST);
}

TEST(Platform_Socket, AddressTextRoundTrips) {
    struct Case {
        const char *text;
        u8 length;
        const char *canonical;
    } cases[] = {
        {"127.0.0.1", 4, "127.0.0.1"},         {"255.255.255.255", 4, "255.255.255.255"},  {"::1", 16, "::1"},
        {"fe80:0:0:0:0:0:0:1", 16, "fe80::1"}, {"::ffff:10.1.2.3", 16, "::ffff:10.1.2.3"},
    };
    // Text is compared in its canonical form, so "fe80:0:0:0:0:0:0:1" comes back as "fe80::1";
    // length is the address size in bytes, 4 or 16.
    for (const Case &c : cases) {
        Socket_Address a;
        ASSERT_TRUE(socket_address_from_text(c.text, &a)) << c.text;
        EXPECT_EQ(a.length, c.length) << c.text;
        std::string back;
        ASSERT_TRUE(socket_address_to_text(a, &back));
        EXPECT_EQ(back, c.canonical);
    }
    Socket_Address a;
    // Only complete numeric addresses parse: no short forms, brackets or names that need a lookup.
    // A failed parse must leave length 0.
    for (const char *bad : {"", "1.2.3", "1.2.3.256", "[::1]", "::g", "localhost"}) {
        EXPECT_FALSE(socket_address_from_text(bad, &a)) << bad;
        EXPECT_EQ(a.length, 0);
    }
    std::string out;
    EXPECT_FALSE(socket_address_to_text(Socket_Address{}, &out));
}

TEST(Platform_Socket, BufferPagesAreZeroAndWritable) {
    s64 size = 8 * 1024 * 1024;
    u8 *p = socket_buffer_map(size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0);
    // The first and last bytes stand for the whole 8 MiB mapping, showing that it reaches its full
    // size.
    EXPECT_EQ(p[size - 1], 0);
    p[size - 1] = 7;
    EXPECT_EQ(p[size - 1], 7);
    socket_buffer_unmap(p, size);
    EXPECT_EQ(socket_buffer_map(0), nullptr);
}
