// kiv server as a process, seen from its connections: requests of a type it
// does not know, peers that hold connections open without logging in, and a
// frame that stops half way.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "Kiv_Test_Server.h"
#include "Platform/Platform_Sleep.h"
#include "server/Kiv_Server.h"
#include "net/Kiv_Message_Frame.h"
#include "users/Kiv_Vault.h"

namespace {

constexpr u64 MACHINE = 0x4321;
const Kiv_Auth_Hash PASSWORD = {5, 6, 7, 8};

Kiv_Command_Request plain_request(Kiv_Command_Type type) {
    Kiv_Command_Request r;
    r.type = type;
    return r;
}

// The next response's envelope, read by the plain codec: this build's own
// reader refuses a response of a type it does not know.
bool wait_response_envelope(Test_Client *client, Kiv_Command_Response *response) {
    u64 until = monotonic_nanoseconds() + 10000000000ull;
    while (monotonic_nanoseconds() < until && client->c->state != Kiv_Connection_State::DISCONNECTED) {
        kiv_connection_update(client->c);
        Kiv_Frame frame;
        Kiv_Frame_Result r = kiv_frame_read(&client->c->socket, 0, &frame);
        if (r == Kiv_Frame_Result::INVALID) return false;
        if (r != Kiv_Frame_Result::FRAME || frame.type != Kiv_Network_Message_Type::RESPONSE) continue;
        s64 offset = KIV_FRAME_HEADER_SIZE;
        return read_binary(Dv_In(frame.bytes.data(), (s64)frame.bytes.size()), &offset, response) &&
               offset == (s64)frame.bytes.size();
    }
    return false;
}

TEST(ServerConnections, AnUnknownRequestTypeIsAnsweredEmptyAndTheConnectionKept) {
    Test_Server server;
    server.folder = make_server_folder();
    ASSERT_TRUE(server.start()) << server.out;
    Test_Client client;
    ASSERT_TRUE(client.connect("127.0.0.1", server.port));
    ASSERT_EQ(test_login(&client, "ada@example.com", MACHINE, PASSWORD), Kiv_Command_Error::NONE);
    for (int type : {12, 200, 127}) {
        Kiv_Command_Request request = plain_request((Kiv_Command_Type)(s8)type);
        request.id = client.next_id++;
        ASSERT_TRUE(kiv_connection_push_request(client.c, &request));
        Kiv_Command_Response response;
        ASSERT_TRUE(wait_response_envelope(&client, &response)) << type;
        kiv_connection_pop_all_requests(client.c);
        EXPECT_EQ(response.error, Kiv_Command_Error::NONE) << type;
        EXPECT_EQ(response.type, (Kiv_Command_Type)(s8)type);
        EXPECT_EQ(response.request_id, client.next_id - 1);
    }
    // Still logged in: a request that needs the token is answered.
    Kiv_Command_Response response;
    ASSERT_TRUE(client.send(plain_request(Kiv_Command_Type::LOGOUT), &response));
    EXPECT_EQ(response.error, Kiv_Command_Error::NONE);
    EXPECT_EQ(server.stop().exit_code, 0);
    EXPECT_EQ(server.out.find("corrupt"), std::string::npos) << server.out;
    EXPECT_FALSE(file_exists(server.folder + "firewall.db"));
}

// A bare TCP connection from the given loopback address (the kernel would
// pick 127.0.0.1 for any of them) and local port, non-blocking; -1 on
// failure. The ports lie below the kernel's ephemeral range, so that the
// flood takes none that another test's free port probe has just handed out.
Platform_Socket connect_from(const char *address, u16 local_port, const std::string &port) {
    Platform_Socket s;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    from.sin_port = htons(local_port);
    inet_pton(AF_INET, address, &from.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons((u16)std::stoi(port));
    if (fd < 0 || ::bind(fd, (sockaddr *)&from, sizeof from) != 0 || ::connect(fd, (sockaddr *)&to, sizeof to) != 0 ||
        fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
        if (fd >= 0) ::close(fd);
        return s;
    }
    s.fd = fd;
    return s;
}

// A flood of bare TCP connections from 127.0.0.2, none of which ever says a
// word; then a client from 127.0.0.1, another address of the same machine.
TEST(ServerConnections, AFloodOfIdleConnectionsFromOneAddressKeepsNobodyElseOut) {
    Test_Server server;
    server.folder = make_server_folder();
    ASSERT_TRUE(server.start()) << server.out;
    constexpr size_t FLOOD = 1000;
    Array<Platform_Socket> flood;
    for (u16 local_port = 12000; flood.size() < FLOOD && local_port < 20000; local_port++) {
        Platform_Socket s = connect_from("127.0.0.2", local_port, server.port);
        if (socket_is_open(s)) flood.push_back(s);  // a port in use elsewhere is skipped
    }
    ASSERT_EQ(flood.size(), FLOOD);

    u64 start = monotonic_nanoseconds();
    Test_Client other;
    ASSERT_TRUE(other.connect("127.0.0.1", server.port));
    ASSERT_EQ(test_login(&other, "ada@example.com", MACHINE, PASSWORD), Kiv_Command_Error::NONE);
    f64 seconds = (f64)(monotonic_nanoseconds() - start) / 1e9;
    // One accept a tick took ten seconds to reach it; a second is the aim,
    // the bound leaves room for a loaded machine.
    EXPECT_LT(seconds, 3.0);

    // All but the address's share were closed as they came.
    auto still_open = [&] {
        size_t open = 0;
        for (Platform_Socket &s : flood) {
            if (!socket_is_open(s)) continue;
            char byte;
            Socket_Error e;
            s64 n = socket_recv(s, &byte, 1, &e);
            if (n < 0 && e == Socket_Error::WOULD_BLOCK) open++;
            else socket_close(&s);
        }
        return open;
    };
    size_t open = FLOOD;
    EXPECT_TRUE(wait_until([&] { return (open = still_open()) <= (size_t)KIV_SERVER_DEFAULT_UNAUTHENTICATED_PER_ADDRESS; }));
    EXPECT_EQ(open, (size_t)KIV_SERVER_DEFAULT_UNAUTHENTICATED_PER_ADDRESS);
    for (Platform_Socket &s : flood) socket_close(&s);
    EXPECT_EQ(server.stop().exit_code, 0);
    EXPECT_NE(server.out.find("new connections at once"), std::string::npos);
}

// User plus system time of a process, in seconds.
f64 cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis, from the third on.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    u64 user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; i++) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    return (f64)(user + system) / (f64)sysconf(_SC_CLK_TCK);
}

TEST(ServerConnections, AFrameThatStopsHalfWayLeavesTheServerIdle) {
    Test_Server server;
    server.folder = make_server_folder();
    ASSERT_TRUE(server.start()) << server.out;
    Test_Client client;
    ASSERT_TRUE(client.connect("127.0.0.1", server.port));
    ASSERT_EQ(test_login(&client, "ada@example.com", MACHINE, PASSWORD), Kiv_Command_Error::NONE);
    // A header that announces 60,000 bytes, and ten of them.
    u8 start_of_frame[KIV_FRAME_HEADER_SIZE + 10] = {0x60, 0xEA, 0x00, 0x00, 1};
    ASSERT_TRUE(kiv_network_buffer_write(&client.c->socket.outgoing_buffer, std::span<const u8>(start_of_frame)));
    for (int i = 0; i < 100 && client.c->socket.outgoing_buffer.length > 0; i++) kiv_connection_update(client.c);
    ASSERT_EQ(client.c->socket.outgoing_buffer.length, 0);
    sleep_nanoseconds(300000000);

    std::string log_path = server.folder + "logs/log.txt";
    auto slow_updates = [&] {
        std::string log = read_text_file(log_path);
        size_t count = 0;
        for (size_t at = log.find("Slow server update"); at != std::string::npos; at = log.find("Slow server update", at + 1))
            count++;
        return count;
    };
    size_t slow_before = slow_updates();
    f64 before = cpu_seconds(server.process.pid);
    sleep_nanoseconds(3000000000);
    f64 used = cpu_seconds(server.process.pid) - before;
    // A pass loop that takes the waiting connection for busy uses the whole
    // three seconds; an idle server wakes for its ticks only.
    EXPECT_LT(used, 0.6) << used << " s of CPU in 3 s";
    EXPECT_EQ(slow_updates(), slow_before);
    // The connection is kept: its frame may still come.
    for (int i = 0; i < 10; i++) kiv_connection_update(client.c);
    EXPECT_NE(client.c->state, Kiv_Connection_State::DISCONNECTED);
    EXPECT_EQ(server.stop().exit_code, 0);
}

}  // namespace
