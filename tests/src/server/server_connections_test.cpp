// kiv server as a process, seen from its connections: requests of a type it
// does not know, peers that hold connections open without logging in, and a
// frame that stops half way.
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include "Platform/Platform_Sleep.h"
#include "net/Kiv_Message_Frame.h"
#include "server/Kiv_Server.h"
#include "users/Kiv_Vault.h"

#include "Door_Crowd.h"
#include "Kiv_Test_Server.h"
#include "Own_Network.h"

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

TEST(Server_Connections, AnUnknownRequestTypeIsAnsweredEmptyAndTheConnectionKept) {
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
TEST(Server_Connections, AFloodOfIdleConnectionsFromOneAddressKeepsNobodyElseOut) {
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
            if (n < 0 && e == Socket_Error::WOULD_BLOCK)
                open++;
            else
                socket_close(&s);
        }
        return open;
    };
    size_t open = FLOOD;
    EXPECT_TRUE(
        wait_until([&] { return (open = still_open()) <= (size_t)KIV_SERVER_DEFAULT_UNAUTHENTICATED_PER_ADDRESS; }));
    EXPECT_EQ(open, (size_t)KIV_SERVER_DEFAULT_UNAUTHENTICATED_PER_ADDRESS);
    for (Platform_Socket &s : flood) socket_close(&s);
    EXPECT_EQ(server.stop().exit_code, 0);
    // Closed over several ticks, told once: the next line waits a minute.
    size_t lines = 0;
    for (size_t at = server.out.find("new connections at once"); at != std::string::npos;
         at = server.out.find("new connections at once", at + 1))
        lines++;
    EXPECT_EQ(lines, 1u) << server.out;
}

// Whether the server still holds the far end of a bare connection; one it
// closed is closed here too.
bool held_open(Platform_Socket *s) {
    if (!socket_is_open(*s)) return false;
    char byte;
    Socket_Error e;
    s64 n = socket_recv(*s, &byte, 1, &e);
    if (n < 0 && e == Socket_Error::WOULD_BLOCK) return true;
    socket_close(s);
    return false;
}

// A crowd from forty addresses in five networks, thirteen bare connections
// each, and seventy more from addresses of their own: the cap of connections
// not logged in is full. A user from an address holding nothing still gets
// in, at the cost of the oldest waiting connection of the busiest network.
TEST(Server_Connections, ACrowdFromManyAddressesKeepsAUserFromACleanAddressOut) {
    Test_Server server;
    server.folder = make_server_folder();
    ASSERT_TRUE(server.start()) << server.out;
    struct Held {
        std::string address;
        Platform_Socket socket;
    };
    Array<Held> crowd;
    u16 local_port = 21000;
    auto open_from = [&](const std::string &address) {
        for (; local_port < 30000; local_port++) {
            Platform_Socket s = connect_from(address.c_str(), local_port, server.port);
            if (!socket_is_open(s)) continue;  // a port in use elsewhere is skipped
            local_port++;
            crowd.push_back(Held{address, s});
            return true;
        }
        return false;
    };
    for (int network = 1; network <= 5; network++)
        for (int host = 1; host <= 8; host++)
            for (int i = 0; i < 13; i++) ASSERT_TRUE(open_from(sprint("127.0.%.%", network, host)));
    for (int host = 1; host <= 70; host++) ASSERT_TRUE(open_from(sprint("127.0.9.%", host)));

    // The crowd has been taken in, as far as the door lets it.
    auto count_open = [&] {
        size_t open = 0;
        for (Held &h : crowd) open += held_open(&h.socket);
        return open;
    };
    size_t open = crowd.size();
    EXPECT_TRUE(wait_until([&] { return (open = count_open()) <= (size_t)KIV_SERVER_MAX_UNAUTHENTICATED; }));
    EXPECT_GE(open, (size_t)KIV_SERVER_MAX_UNAUTHENTICATED - 16) << "the crowd's own share was refused";

    Test_Client user;
    ASSERT_TRUE(user.connect("127.0.0.1", server.port));
    EXPECT_EQ(test_login(&user, "ada@example.com", MACHINE, PASSWORD), Kiv_Command_Error::NONE);
    // A second one, while the crowd still waits.
    Test_Client colleague;
    ASSERT_TRUE(colleague.connect("127.0.0.1", server.port));
    Kiv_Command_Request start;
    start.type = Kiv_Command_Type::LOGIN_START;
    start.data.login_start.email = "ada@example.com";
    start.data.login_start.machine_id = MACHINE + 1;
    start.data.login_start.app_version = App_Version{1, 0, 5, 0};
    Kiv_Command_Response response;
    ASSERT_TRUE(colleague.send(start, &response));
    EXPECT_EQ(response.error, Kiv_Command_Error::NONE);

    // No address holds more than its share, no network more than its own.
    std::unordered_map<std::string, size_t> by_address, by_network;
    for (Held &h : crowd) {
        if (!held_open(&h.socket)) continue;
        by_address[h.address]++;
        by_network[h.address.substr(0, h.address.rfind('.'))]++;
    }
    for (const auto &[address, n] : by_address)
        EXPECT_LE(n, (size_t)KIV_SERVER_DEFAULT_UNAUTHENTICATED_PER_ADDRESS) << address;
    for (const auto &[network, n] : by_network)
        EXPECT_LE(n, (size_t)KIV_SERVER_MAX_UNAUTHENTICATED_PER_PREFIX) << network;
    for (Held &h : crowd) socket_close(&h.socket);
    EXPECT_EQ(server.stop().exit_code, 0);
    EXPECT_NE(server.out.find("the oldest of the busiest networks, to let in addresses that held none"),
              std::string::npos)
        << server.out;
}

// Sixty peers send their first handshake bytes at once and a logged-in
// user asks something meanwhile: the handshakes go to the server's workers
// and come back, the user is answered, and every handshake ends. (How long
// the user waits beside a flood is the benchmark's to show.)
TEST(Server_Connections, TheLoopAnswersALoggedInUserWhileAHandshakeFloodIsUnderWay) {
    Test_Server server;
    server.folder = make_server_folder();
    // The kernel gives every loopback client 127.0.0.1: let it hold them all.
    ASSERT_TRUE(server.start({"-max_unauthenticated_per_address", "64"})) << server.out;
    Test_Client user;
    ASSERT_TRUE(user.connect("127.0.0.1", server.port));
    ASSERT_EQ(test_login(&user, "ada@example.com", MACHINE, PASSWORD), Kiv_Command_Error::NONE);
    Kiv_Command_Response response;
    Kiv_Command_Request logout = plain_request(Kiv_Command_Type::LOGOUT);
    ASSERT_TRUE(user.send(logout, &response));  // the token is in place

    constexpr int FLOOD = 60;
    Array<Kiv_Connection *> flood;
    for (int i = 0; i < FLOOD; i++) {
        Kiv_Connection *c = kiv_connection_create();
        kiv_connection_connect(c, "127.0.0.1", server.port, "flood");  // the hello leaves now
        flood.push_back(c);
    }
    auto done = [&] {
        s64 n = 0;
        for (Kiv_Connection *c : flood) {
            if (c->state == Kiv_Connection_State::CONNECTING) kiv_connection_update(c);
            n += c->state == Kiv_Connection_State::AUTHENTICATING;
        }
        return n;
    };
    logout.id = user.next_id++;
    ASSERT_TRUE(kiv_connection_push_request(user.c, &logout));
    kiv_connection_update(user.c);  // it leaves now, behind the flood's hellos
    s64 done_at_answer = -1;
    u64 until = monotonic_nanoseconds() + 20000000000ull;
    while (monotonic_nanoseconds() < until && done_at_answer < 0) {
        s64 now_done = done();
        kiv_connection_update(user.c);
        Kiv_Network_Message m;
        if (kiv_network_message_deserialize(user.c, &m) == Kiv_Network_Message_Result::MESSAGE &&
            m.type == Kiv_Network_Message_Type::RESPONSE) {
            EXPECT_EQ(m.response.error, Kiv_Command_Error::NONE);
            done_at_answer = now_done;
            kiv_command_reset(&m.response);
        }
    }
    ASSERT_GE(done_at_answer, 0) << "no answer";
    // And every handshake of the flood still ends.
    EXPECT_TRUE(wait_until([&] { return done() == FLOOD; })) << [&] {
        std::string states;
        for (Kiv_Connection *c : flood) states += sprint("%,", (int)c->state);
        return states;
    }();
    for (Kiv_Connection *c : flood) kiv_connection_destroy(c);
    EXPECT_EQ(server.stop().exit_code, 0);
}

// The flood's connections are made first and all say their hello at the
// same moment, so that the server has every one of their handshakes to run
// at once. A loop that ran them itself answers the user not once in that
// time (0 answers when forced so); with the key's operations on the workers
// it answers between them, again and again (about 50 here).
TEST(Server_Connections, TheLoopKeepsAnsweringALoggedInUserWhileManyHandshakesAreUnderWay) {
    Test_Server server;
    server.folder = make_server_folder();
    ASSERT_TRUE(server.start({"-max_unauthenticated_per_address", "64"})) << server.out;
    Test_Client user;
    ASSERT_TRUE(user.connect("127.0.0.1", server.port));
    ASSERT_EQ(test_login(&user, "ada@example.com", MACHINE, PASSWORD), Kiv_Command_Error::NONE);
    Kiv_Command_Response response;
    Kiv_Command_Request logout = plain_request(Kiv_Command_Type::LOGOUT);
    ASSERT_TRUE(user.send(logout, &response));  // the token is in place

    constexpr int FLOOD = 64;
    Array<Kiv_Socket> flood(FLOOD);
    // The server has taken the flood in when it holds a descriptor more for
    // each (its log tells only a few of the peers that never log in).
    auto descriptors = [&] {
        size_t n = 0;
        for (const auto &entry :
             std::filesystem::directory_iterator("/proc/" + std::to_string(server.process.pid) + "/fd")) {
            (void)entry;
            n++;
        }
        return n;
    };
    const size_t before = descriptors();
    for (Kiv_Socket &s : flood) {
        ASSERT_TRUE(kiv_network_connect(&s, "127.0.0.1", server.port, true));
        s.check_pin = false;  // only the server's work is looked at
    }
    ASSERT_TRUE(wait_until([&] { return descriptors() >= before + FLOOD; })) << descriptors() << " " << before;
    sleep_nanoseconds(100000000);  // and the server has looked at them all once

    // The flood's side of its handshakes runs on threads of its own, so
    // that the user's requests here go out and come back at their own pace.
    std::atomic<s64> still_under_way{FLOOD};
    std::atomic<bool> failed{false};
    std::atomic<bool> go{false};
    Array<std::thread> drivers;
    constexpr int DRIVERS = 4;
    for (int d = 0; d < DRIVERS; d++)
        drivers.emplace_back([&, d] {
            while (!go) std::this_thread::yield();
            Array<int> mine;
            for (int i = d; i < FLOOD; i += DRIVERS) mine.push_back(i);
            for (int i : mine) (void)kiv_network_handshake(&flood[i]);  // the hellos leave together
            u64 until = monotonic_nanoseconds() + 60000000000ull;
            while (!mine.empty() && monotonic_nanoseconds() < until && !failed) {
                for (size_t k = 0; k < mine.size();) {
                    int r = kiv_network_handshake(&flood[mine[k]]);
                    if (r != 0 && !kiv_network_would_block(r)) failed = true;
                    if (r != 0) {
                        k++;
                        continue;
                    }
                    still_under_way--;
                    mine[k] = mine.back();
                    mine.pop_back();
                }
                sleep_nanoseconds(1000000);
            }
        });
    s64 answers = 0;
    go = true;
    u64 until = monotonic_nanoseconds() + 60000000000ull;
    bool user_answered = true;
    while (still_under_way > 0 && !failed && monotonic_nanoseconds() < until) {
        user_answered = user.send(plain_request(Kiv_Command_Type::LOGOUT), &response);
        if (!user_answered) break;
        EXPECT_EQ(response.error, Kiv_Command_Error::NONE);
        if (still_under_way > 0) answers++;
    }
    failed = failed || !user_answered;  // the drivers stop too
    for (std::thread &t : drivers) t.join();
    ASSERT_TRUE(user_answered) << "the user's request went unanswered";
    EXPECT_FALSE(failed) << "a handshake of the flood failed";
    ASSERT_EQ(still_under_way, 0) << "the flood's handshakes did not all end";
    EXPECT_GE(answers, 8) << "the user was answered " << answers << " times while " << FLOOD
                          << " handshakes were under way";
    for (Kiv_Socket &s : flood) kiv_network_close(&s);
    EXPECT_EQ(server.stop().exit_code, 0);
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

TEST(Server_Connections, AFrameThatStopsHalfWayLeavesTheServerIdle) {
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
        for (size_t at = log.find("Slow server update"); at != std::string::npos;
             at = log.find("Slow server update", at + 1))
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

// ---- Crowds from many networks ---------------------------------------------------

// Beside the crowd, at its full churn, new users log in one after the other
// from the given address: each gets in.
void expect_logins_beside(Test_Server *server, Door_Crowd *crowd, const std::string &user_host) {
    crowd->start();
    // The crowd fills the door and churns: the server closes and it reopens.
    s64 slots = (s64)crowd->from.size();
    EXPECT_TRUE(wait_until([&] { return crowd->opened.load() > 2 * slots; })) << crowd->opened.load();
    for (int i = 0; i < 4; i++) {
        Test_Client user;
        ASSERT_TRUE(user.connect(user_host, server->port)) << "login " << i << ": its handshake did not end";
        EXPECT_EQ(test_login(&user, "ada@example.com", MACHINE, PASSWORD), Kiv_Command_Error::NONE) << "login " << i;
    }
    EXPECT_GT(crowd->opened.load(), 2 * slots);
    crowd->end();
}

// Idle connections from many networks, each closed for a newcomer opened
// again at once: a user's connection, under way from its first bytes, is
// never the one closed for them. 600 networks fill the door by themselves;
// 198 addresses of the user's own /24 fill its network's share.
TEST(Server_Connections, AUserLogsInBesideACrowdOfIdleConnectionsFromManyNetworks) {
    struct Case {
        const char *name;
        Array<std::string> addresses;
    };
    Case cases[2] = {{"600 networks", {}}, {"198 addresses of the user's own network", {}}};
    for (int i = 0; i < 600; i++) cases[0].addresses.push_back(sprint("127.%.%.1", 1 + i / 250, i % 250));
    for (int i = 0; i < 594; i++) cases[1].addresses.push_back(sprint("127.0.0.%", 2 + i % 198));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Test_Server server;
        server.folder = make_server_folder();
        ASSERT_TRUE(server.start()) << server.out;
        Door_Crowd crowd;
        for (const std::string &a : c.addresses) crowd.from.push_back(socket_address(a));
        crowd.to = socket_address("127.0.0.1", server.port);
        crowd.first_local_port = 22000;
        expect_logins_beside(&server, &crowd, "127.0.0.1");
        EXPECT_EQ(server.stop().exit_code, 0);
    }
}

// The same over IPv6 in a namespace of the test's own: 600 /64s of one /48,
// and a user from ::1.
TEST(Server_Connections, AUserLogsInOverIPv6BesideACrowdFromManyNetworksOfOneSite) {
    Array<std::string> addresses;
    for (int i = 0; i < 600; i++) {
        char text[40];
        snprintf(text, sizeof text, "2001:db8:0:%x::1", (unsigned)i);
        addresses.push_back(text);
    }
    Own_Network network(addresses);
    if (!network.failure.empty()) GTEST_SKIP() << network.failure;
    Test_Server server;
    server.folder = make_server_folder();
    server.knock_host = "::1";
    ASSERT_TRUE(server.start({"-use_ipv6", "true"})) << server.out;
    Door_Crowd crowd;
    for (const std::string &a : addresses) crowd.from.push_back(socket_address(a));
    crowd.to = socket_address("::1", server.port);
    expect_logins_beside(&server, &crowd, "::1");
    EXPECT_EQ(server.stop().exit_code, 0);
}

// Crowds that speak and then stall before they log in, from many networks,
// each closed connection opened again at once: 600 /24s, 600 addresses of
// five /24s, 600 /64s of one IPv6 /48; the user from a network of its own.
// They send something, so none is idle; the door gives each its grace time
// and no more, and what it closed comes back into the room below the one
// kept for newcomers. Once it has turned the crowd twice, new users log in
// one after the other.
void expect_logins_beside_a_stalling_crowd(Door_Crowd_Kind kind) {
    struct Layout {
        const char *name;
        Array<std::string> addresses;
        std::string user_host;
    };
    Layout layouts[3] = {{"600 networks", {}, "127.0.0.1"},
                         {"600 addresses of five networks", {}, "127.0.0.1"},
                         {"600 /64s of one IPv6 site", {}, "::1"}};
    for (int i = 0; i < 600; i++) {
        layouts[0].addresses.push_back(sprint("127.%.%.1", 1 + i / 250, i % 250));
        layouts[1].addresses.push_back(sprint("127.0.%.%", 1 + i / 120, 1 + i % 120));
        char text[40];
        snprintf(text, sizeof text, "2001:db8:0:%x::1", (unsigned)i);
        layouts[2].addresses.push_back(text);
    }
    // One network of the test's own: the crowds take no port of another test's.
    Own_Network network(layouts[2].addresses);
    if (!network.failure.empty()) GTEST_SKIP() << network.failure;
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.name);
        const bool ipv6 = layout.user_host == "::1";
        Test_Server server;
        server.folder = make_server_folder();
        server.knock_host = layout.user_host;
        ASSERT_TRUE(ipv6 ? server.start({"-use_ipv6", "true"}) : server.start()) << server.out;
        Door_Crowd crowd;
        crowd.kind = kind;
        for (const std::string &a : layout.addresses) crowd.from.push_back(socket_address(a));
        crowd.to = socket_address(layout.user_host, server.port);
        crowd.start();
        // Its first places, and those it took again, were closed after their
        // grace time (far later, and then no login, before the door gave one).
        u64 until = monotonic_nanoseconds() + 40000000000ull;
        while (crowd.held_then_closed < 900 && monotonic_nanoseconds() < until) sleep_nanoseconds(10000000);
        for (int i = 0; i < 4; i++) {
            Test_Client user;
            ASSERT_TRUE(user.connect(layout.user_host, server.port)) << "login " << i << ": its handshake did not end";
            EXPECT_EQ(test_login(&user, "ada@example.com", MACHINE, PASSWORD), Kiv_Command_Error::NONE)
                << "login " << i;
        }
        EXPECT_GT(crowd.held_then_closed.load(), 0) << "the crowd was never turned";
        crowd.end();
        EXPECT_EQ(server.stop().exit_code, 0);
        EXPECT_NE(server.out.find("after they were accepted"), std::string::npos) << server.out;
    }
}

TEST(Server_Connections, AUserLogsInBesideACrowdThatStopsHalfWayThroughItsHello) {
    expect_logins_beside_a_stalling_crowd(Door_Crowd_Kind::HALF_HELLO);
}

TEST(Server_Connections, AUserLogsInBesideACrowdThatTricklesAFrameHeaderAfterItsHandshake) {
    expect_logins_beside_a_stalling_crowd(Door_Crowd_Kind::TRICKLE);
}

// 200 peers from 200 networks send a frame header no frame has, so the
// firewall bans each address, and then knock again and again, each knock
// turned away at once. The log tells a few of those knocks a minute and
// counts the rest; the peers knocking behind a banned one are still taken
// in the same tick, so users log in beside them.
TEST(Server_Connections, BannedPeersThatKnockAgainAndAgainWriteAFewLinesAndKeepNobodyOut) {
    Own_Network network({});
    if (!network.failure.empty()) GTEST_SKIP() << network.failure;
    Test_Server server;
    server.folder = make_server_folder();
    ASSERT_TRUE(server.start({"-log_level", "info"})) << server.out;
    Door_Crowd crowd;
    crowd.kind = Door_Crowd_Kind::CORRUPT;
    for (int i = 0; i < 200; i++) crowd.from.push_back(socket_address(sprint("127.%.%.1", 1 + i / 100, i % 100)));
    crowd.to = socket_address("127.0.0.1", server.port);
    crowd.start();
    // Once banned, a knock costs the crowd no handshake: it knocks many times more.
    u64 until = monotonic_nanoseconds() + 40000000000ull;
    while (monotonic_nanoseconds() < until && crowd.opened < 10000) sleep_nanoseconds(50000000);
    for (int i = 0; i < 4; i++) {
        Test_Client user;
        ASSERT_TRUE(user.connect("127.0.0.1", server.port)) << "login " << i << ": its handshake did not end";
        EXPECT_EQ(test_login(&user, "ada@example.com", MACHINE, PASSWORD), Kiv_Command_Error::NONE) << "login " << i;
    }
    crowd.end();
    EXPECT_EQ(server.stop().exit_code, 0);
    std::string log = read_text_file(server.folder + "logs/log.txt");
    EXPECT_GE(crowd.opened.load(), 10000);
    s64 told = 0;
    for (size_t at = log.find("Discarding connection from blacklisted IP"); at != std::string::npos;
         at = log.find("Discarding connection from blacklisted IP", at + 1))
        told++;
    // Within a minute, the told ones of the allowance alone.
    EXPECT_LE(told, KIV_SERVER_TOLD_UNAUTHENTICATED_PER_MINUTE);
    EXPECT_NE(log.find("lines about connections that were not logged in"), std::string::npos);
}

// Peers from forty networks connect and go without logging in, 300 times:
// the log tells a few of them and counts the rest in one line, while a
// user's lines are all there.
TEST(Server_Connections, PeersThatNeverLogInWriteAFewLinesAndACount) {
    Test_Server server;
    server.folder = make_server_folder();
    ASSERT_TRUE(server.start({"-log_level", "info"})) << server.out;
    constexpr int PEERS = 300;
    u16 local_port = 22000;
    for (int i = 0; i < PEERS; i++) {
        Platform_Socket s;
        for (; !socket_is_open(s) && local_port < 30000; local_port++)
            s = connect_from(sprint("127.4.%.1", i % 40).c_str(), local_port, server.port);
        ASSERT_TRUE(socket_is_open(s));
        socket_close(&s);
    }
    // Accepted in order: once the user is in, every peer was taken in before.
    Test_Client user;
    ASSERT_TRUE(user.connect("127.0.0.1", server.port));
    ASSERT_EQ(test_login(&user, "ada@example.com", MACHINE, PASSWORD), Kiv_Command_Error::NONE);
    Kiv_Command_Response response;
    ASSERT_TRUE(user.send(plain_request(Kiv_Command_Type::LOGOUT), &response));
    EXPECT_EQ(server.stop().exit_code, 0);
    std::string log;
    ASSERT_EQ(read_entire_file(server.folder + "logs/log.txt", &log), Read_Result::OK);
    s64 about_peers = 0, lines = 0;
    for (size_t at = 0, end; at < log.size(); at = end + 1) {
        end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        std::string_view line(log.data() + at, end - at);
        lines++;
        about_peers += line.find("127.4.") != std::string_view::npos;
    }
    // Each told peer has two lines with its address (accepted, disconnected).
    EXPECT_LE(about_peers, 2 * KIV_SERVER_TOLD_UNAUTHENTICATED_PER_MINUTE) << log;
    EXPECT_LT(lines, 120) << log;
    EXPECT_NE(log.find("lines about connections that were not logged in"), std::string::npos) << log;
    EXPECT_NE(log.find("ada authenticated"), std::string::npos) << log;
}

}  // namespace
