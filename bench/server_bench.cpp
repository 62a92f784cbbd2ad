// The server over loopback TLS: logins per second (LOGIN_START and LOGIN by
// token, a new connection each), the share of that spent in the handshake
// and the password derivation, and resident memory per idle authenticated
// connection, and the CPU of an idle server and of a command-line client
// waiting for an answer; logins beside crowds and floods, and the log's
// growth under peers that never log in. Runs the built kiv as a separate
// process.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <optional>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "Platform/Platform_Time.h"

#include "Bench_Server.h"
#include "Door_Crowd.h"
#include "Own_Network.h"

namespace {

using namespace bench;

Bench_Server &server() {
    static Bench_Server s;
    return s;
}

Kiv_Auth_Hash &raw_token() {
    static Kiv_Auth_Hash token = [] {
        Kiv_Connection *c = kiv_connection_create();
        handshake(c, server().port);
        Kiv_Auth_Hash t = login(c, Kiv_Login_Hash_Type::PASSWORD, PASSWORD).data.login.new_token_hash;
        kiv_connection_destroy(c);
        return t;
    }();
    return token;
}

// The CPU the server's loop spends per second of wall time with nothing to
// do, so that a figure per login can leave it out.
f64 idle_cpu_ms_per_second() {
    static f64 rate = [] {
        (void)raw_token();
        f64 cpu_before = server().cpu_ms(), t0 = (f64)monotonic_nanoseconds() * 1e-9;
        sleep_nanoseconds(2000000000);
        return (server().cpu_ms() - cpu_before) / ((f64)monotonic_nanoseconds() * 1e-9 - t0);
    }();
    return rate;
}

// The server's CPU per iteration since the start, without its idle loop's.
f64 own_cpu_ms(f64 cpu_before, f64 t0, s64 iterations) {
    f64 wall = (f64)monotonic_nanoseconds() * 1e-9 - t0;
    return (server().cpu_ms() - cpu_before - idle_cpu_ms_per_second() * wall) / (f64)iterations;
}

// New logins by token beside a crowd, each on a new connection: the
// longest and the mean, told as the row's counters.
struct Login_Times {
    f64 longest = 0, sum = 0;
    s64 count = 0;
    // One login; its seconds in *seconds, false when it failed.
    bool time_one(const std::string &port, std::string_view host, const Kiv_Auth_Hash &token, f64 *seconds) {
        f64 t0 = (f64)monotonic_nanoseconds() * 1e-9;
        Kiv_Connection *c = kiv_connection_create();
        bool ok =
            handshake(c, port, host) && login(c, Kiv_Login_Hash_Type::TOKEN, token).error == Kiv_Command_Error::NONE;
        kiv_connection_destroy(c);
        *seconds = (f64)monotonic_nanoseconds() * 1e-9 - t0;
        longest = std::max(longest, *seconds);
        sum += *seconds;
        count++;
        return ok;
    }
    void report(benchmark::State &state) const {
        state.counters["login_ms_longest"] = longest * 1000.0;
        state.counters["login_ms_mean"] = count > 0 ? sum * 1000.0 / (f64)count : 0.0;
    }
};

void BM_LoginByToken(benchmark::State &state) {
    Kiv_Auth_Hash token = raw_token();
    (void)idle_cpu_ms_per_second();
    // Most of a login's time is spent waiting for the server's 100 Hz ticks;
    // its CPU time shows what its own work costs.
    f64 cpu_before = server().cpu_ms(), t0 = (f64)monotonic_nanoseconds() * 1e-9;
    for (auto _ : state) {
        Kiv_Connection *c = kiv_connection_create();
        handshake(c, server().port);
        Kiv_Command_Response r = login(c, Kiv_Login_Hash_Type::TOKEN, token);
        if (r.error != Kiv_Command_Error::NONE) state.SkipWithError("login failed");
        kiv_connection_destroy(c);
    }
    state.counters["logins/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["server_own_cpu_ms/login"] = own_cpu_ms(cpu_before, t0, state.iterations());
    state.counters["server_cpu_ms/login"] = (server().cpu_ms() - cpu_before) / (f64)state.iterations();
}
// The CPU clock counts in 10 ms steps: enough logins make that small.
BENCHMARK(BM_LoginByToken)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(5.0);

// The handshake alone: what a login costs before the server's own code runs.
void BM_TlsHandshakeOnly(benchmark::State &state) {
    (void)raw_token();
    (void)idle_cpu_ms_per_second();
    f64 cpu_before = server().cpu_ms(), t0 = (f64)monotonic_nanoseconds() * 1e-9;
    for (auto _ : state) {
        Kiv_Connection *c = kiv_connection_create();
        handshake(c, server().port);
        kiv_connection_destroy(c);
    }
    // Beside the login's, it gives the share of a login the server's own code costs.
    state.counters["server_own_cpu_ms/handshake"] = own_cpu_ms(cpu_before, t0, state.iterations());
}
BENCHMARK(BM_TlsHandshakeOnly)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A bare TCP connection from one loopback address, non-blocking; -1 when it failed.
int bare_connection_from(const std::string &address, const std::string &port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &from.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons((u16)std::stoi(port));
    if (fd < 0 || ::bind(fd, (sockaddr *)&from, sizeof from) != 0 || ::connect(fd, (sockaddr *)&to, sizeof to) != 0 ||
        fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// 520 idle bare connections from 40 loopback addresses in five networks, 13
// each, every one the server closes opened again at once; beside it (and,
// for the other argument, without it) a login by token from a clean address.
// Goal: at most 1 s with the crowd.
void BM_LoginBesideACrowd(benchmark::State &state) {
    Kiv_Auth_Hash token = raw_token();
    Door_Crowd crowd;
    for (int network = 1; network <= 5; network++)
        for (int host = 1; host <= 8; host++)
            for (int i = 0; i < 13; i++) crowd.from.push_back(socket_address(sprint("127.0.%.%", network, host)));
    crowd.to = socket_address("127.0.0.1", server().port);
    if (state.range(0) == 1) {
        crowd.start();
        sleep_nanoseconds(2000000000);  // the crowd at the door
    }
    Login_Times times;
    for (auto _ : state) {
        f64 seconds = 0;
        if (!times.time_one(server().port, "127.0.0.1", token, &seconds))
            state.SkipWithError("the login from a clean address failed");
        sleep_nanoseconds(200000000);
    }
    crowd.end();
    times.report(state);
    state.counters["crowd_connections_opened"] = (double)crowd.opened.load();
}
BENCHMARK(BM_LoginBesideACrowd)->Arg(0)->Arg(1)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// 64 loops of full TLS handshakes from 32 loopback addresses in four
// networks (127.0.1.x to 127.0.4.x), each connection closed once its
// handshake is done (no login, so no cap keeps them out); beside them (and,
// for the other argument, without them) a logged-in user's requests and new
// logins, as new commands make, from 127.0.0.1, an address and a network the
// flood does not touch.
// Goals with the flood: request p99 at most 50 ms, the new login at most 1 s.
void BM_RequestsBesideAHandshakeFlood(benchmark::State &state) {
    Kiv_Auth_Hash token = raw_token();
    std::atomic<bool> stop{false};
    std::atomic<s64> handshakes{0};
    Array<std::thread> flood;
    Kiv_Connection *user = kiv_connection_create();
    handshake(user, server().port);
    login(user, Kiv_Login_Hash_Type::TOKEN, token);
    user->state = Kiv_Connection_State::AUTHENTICATED;
    user->auth_token.machine_id = MACHINE;
    user->auth_token.hash = kiv_server_rehash(token);
    if (state.range(0) == 1) {
        // The client's connection code cannot choose its source address:
        // the flood speaks TLS over sockets bound to its own addresses.
        flood.emplace_back([&] {
            SSL_CTX *context = SSL_CTX_new(TLS_client_method());
            struct Loop {
                std::string address;
                int fd = -1;
                SSL *ssl = nullptr;
            };
            Array<Loop> loops;
            for (int network = 1; network <= 4; network++)
                for (int host = 1; host <= 8; host++)
                    for (int i = 0; i < 2; i++) loops.push_back(Loop{sprint("127.0.%.%", network, host)});
            auto close_loop = [](Loop &l) {
                if (l.ssl) SSL_free(l.ssl);
                if (l.fd >= 0) ::close(l.fd);
                l.ssl = nullptr;
                l.fd = -1;
            };
            while (!stop) {
                for (Loop &l : loops) {
                    if (l.fd < 0) {
                        l.fd = bare_connection_from(l.address, server().port);
                        if (l.fd < 0) continue;
                        l.ssl = SSL_new(context);
                        SSL_set_fd(l.ssl, l.fd);
                        SSL_set_connect_state(l.ssl);
                    }
                    int r = SSL_do_handshake(l.ssl);
                    if (r == 1) handshakes++;
                    int e = r == 1 ? SSL_ERROR_NONE : SSL_get_error(l.ssl, r);
                    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) close_loop(l);
                }
                sleep_nanoseconds(200000);
            }
            for (Loop &l : loops) close_loop(l);
            SSL_CTX_free(context);
        });
        sleep_nanoseconds(2000000000);
    }
    Array<f64> request_ms;
    f64 login_longest = 0;
    s64 handshakes_before = handshakes.load();
    f64 t_flood = (f64)monotonic_nanoseconds() * 1e-9;
    for (auto _ : state) {
        for (int i = 0; i < 100; i++) {
            f64 t0 = (f64)monotonic_nanoseconds() * 1e-9;
            Kiv_Command_Request r;
            r.type = Kiv_Command_Type::LOGOUT;
            Kiv_Command_Response response;
            if (!exchange(user, r, &response) || response.error != Kiv_Command_Error::NONE)
                state.SkipWithError("the logged-in user's request failed");
            request_ms.push_back(((f64)monotonic_nanoseconds() * 1e-9 - t0) * 1000.0);
            sleep_nanoseconds(20000000);
        }
        for (int i = 0; i < 5; i++) {
            f64 t0 = (f64)monotonic_nanoseconds() * 1e-9;
            Kiv_Connection *c = kiv_connection_create();
            bool ok = handshake(c, server().port) &&
                      login(c, Kiv_Login_Hash_Type::TOKEN, token).error == Kiv_Command_Error::NONE;
            kiv_connection_destroy(c);
            if (!ok) state.SkipWithError("the new login failed");
            login_longest = std::max(login_longest, (f64)monotonic_nanoseconds() * 1e-9 - t0);
        }
    }
    f64 flood_seconds = (f64)monotonic_nanoseconds() * 1e-9 - t_flood;
    stop = true;
    for (std::thread &t : flood) t.join();
    kiv_connection_destroy(user);
    std::sort(request_ms.begin(), request_ms.end());
    state.counters["request_ms_p50"] = request_ms[request_ms.size() / 2];
    state.counters["request_ms_p99"] = request_ms[std::min(request_ms.size() - 1, request_ms.size() * 99 / 100)];
    state.counters["new_login_ms_longest"] = login_longest * 1000.0;
    state.counters["flood_handshakes/s"] = (double)(handshakes.load() - handshakes_before) / flood_seconds;
}
BENCHMARK(BM_RequestsBesideAHandshakeFlood)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A token for a fresh server's first user, whose first login sets its password.
Kiv_Auth_Hash first_token(const std::string &port, std::string_view host) {
    Kiv_Connection *c = kiv_connection_create();
    handshake(c, port, host);
    Kiv_Auth_Hash t = login(c, Kiv_Login_Hash_Type::PASSWORD, PASSWORD).data.login.new_token_hash;
    kiv_connection_destroy(c);
    return t;
}

// 600 idle connections from 600 networks, each one the server closes opened
// again at once: IPv4 (600 /24s of 127/8, the user from 127.0.0.1) for the
// first argument 4, IPv6 (600 /64s of one /48 in a namespace of the bench's
// own, the user from ::1) for 6; the second argument 0 runs without the
// crowd. Beside it, new logins by token, one after the other. Goal: at most
// 1 s each with the crowd.
void BM_LoginBesideACrowdOfNetworks(benchmark::State &state) {
    const bool ipv6 = state.range(0) == 6;
    const std::string host = ipv6 ? "::1" : "127.0.0.1";
    Array<std::string> addresses;
    for (int i = 0; i < 600; i++) {
        char text[40];
        if (ipv6)
            snprintf(text, sizeof text, "2001:db8:0:%x::1", (unsigned)i);
        else
            snprintf(text, sizeof text, "127.%d.%d.1", 1 + i / 250, i % 250);
        addresses.push_back(text);
    }
    std::optional<Own_Network> network;
    if (ipv6) {
        network.emplace(addresses);
        if (!network->failure.empty()) {
            state.SkipWithError("no network namespace of the bench's own (it needs root)");
            for (auto _ : state) {}
            return;
        }
    }
    Bench_Server own(ipv6 ? "bench_server_v6" : "bench_server_v4", {}, ipv6);
    Kiv_Auth_Hash token = first_token(own.port, host);
    Door_Crowd crowd;
    for (const std::string &a : addresses) crowd.from.push_back(socket_address(a));
    crowd.to = socket_address(host, own.port);
    if (state.range(1) == 1) {
        crowd.start();
        sleep_nanoseconds(2000000000);  // the crowd at the door, churning
    }
    Login_Times times;
    s64 opened_before = crowd.opened.load();
    for (auto _ : state) {
        f64 seconds = 0;
        if (!times.time_one(own.port, host, token, &seconds)) state.SkipWithError("the login beside the crowd failed");
        sleep_nanoseconds(200000000);
    }
    times.report(state);
    state.counters["crowd_connections_opened"] = (double)(crowd.opened.load() - opened_before);
    crowd.end();
}
BENCHMARK(BM_LoginBesideACrowdOfNetworks)
    ->Args({4, 0})
    ->Args({4, 1})
    ->Args({6, 0})
    ->Args({6, 1})
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

s64 size_of(const std::string &path) {
    File_Info info;
    return get_file_info(path, &info) ? info.size : 0;
}

// The server's log over a minute: 520 peers from 40 addresses in 40 /24s,
// 13 each, that connect, hang up at once and connect again, never logging
// in; without them (argument 0) the same minute of an idle server. Goal: at
// most 10 KB of log a minute with them.
void BM_LogGrowthBesideReconnectingPeers(benchmark::State &state) {
    Bench_Server own("bench_server_log");
    const std::string log = own.folder + "logs/log.txt";
    Door_Crowd crowd;
    crowd.kind = Door_Crowd_Kind::HANG_UP;
    for (int network = 0; network < 40; network++)
        for (int i = 0; i < 13; i++) crowd.from.push_back(socket_address(sprint("127.5.%.1", network)));
    crowd.to = socket_address("127.0.0.1", own.port);
    for (auto _ : state) {
        sleep_nanoseconds(500000000);
        s64 before = size_of(log);
        f64 cpu_before = own.cpu_ms(), t0 = (f64)monotonic_nanoseconds() * 1e-9;
        if (state.range(0) == 1) crowd.start();
        sleep_nanoseconds(60000000000ull);
        crowd.end();
        f64 minutes = ((f64)monotonic_nanoseconds() * 1e-9 - t0) / 60.0;
        state.counters["log_KB_per_minute"] = (f64)(size_of(log) - before) / 1000.0 / minutes;
        state.counters["server_cpu_percent"] = (own.cpu_ms() - cpu_before) / (minutes * 60000.0) * 100.0;
        state.counters["peer_connections_opened"] = (double)crowd.opened.load();
    }
}
BENCHMARK(BM_LogGrowthBesideReconnectingPeers)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// 600 peers from 600 /24s, in a network of the bench's own, that speak and
// then stall before any login, each one the server closes opened again at
// once: half a TLS hello and then nothing (first argument 1), or a whole
// handshake and then a frame header a byte every 5 s (2); the second
// argument 0 runs without them. Once the door has turned the crowd twice,
// a minute of new logins by token, one every 3 s, and the log's growth in
// that minute. Goals with the crowd: each login at most 1 s, at most 10 KB
// of log a minute.
void BM_LoginBesideAStallingCrowd(benchmark::State &state) {
    const bool with_crowd = state.range(1) == 1;
    Own_Network network({});
    if (!network.failure.empty()) {
        state.SkipWithError("no network namespace of the bench's own (it needs root)");
        for (auto _ : state) {}
        return;
    }
    Bench_Server own("bench_server_stalling");
    const std::string log = own.folder + "logs/log.txt";
    Kiv_Auth_Hash token = first_token(own.port, "127.0.0.1");
    Door_Crowd crowd;
    crowd.kind = state.range(0) == 1 ? Door_Crowd_Kind::HALF_HELLO : Door_Crowd_Kind::TRICKLE;
    for (int i = 0; i < 600; i++) crowd.from.push_back(socket_address(sprint("127.%.%.1", 1 + i / 250, i % 250)));
    crowd.to = socket_address("127.0.0.1", own.port);
    if (with_crowd) {
        crowd.start();
        u64 until = monotonic_nanoseconds() + 60000000000ull;
        while (crowd.held_then_closed < 900 && monotonic_nanoseconds() < until) sleep_nanoseconds(10000000);
    }
    s64 log_before = size_of(log), opened_before = crowd.opened.load();
    f64 cpu_before = own.cpu_ms(), t0 = (f64)monotonic_nanoseconds() * 1e-9;
    Login_Times times;
    for (auto _ : state) {
        f64 seconds = 0;
        if (!times.time_one(own.port, "127.0.0.1", token, &seconds))
            state.SkipWithError("the login beside the crowd failed");
        sleep_nanoseconds(with_crowd ? (u64)(std::max(0.0, 3.0 - seconds) * 1e9) : 200000000ull);
    }
    f64 minutes = ((f64)monotonic_nanoseconds() * 1e-9 - t0) / 60.0;
    times.report(state);
    state.counters["log_KB_per_minute"] = (f64)(size_of(log) - log_before) / 1000.0 / minutes;
    state.counters["server_cpu_percent"] = (own.cpu_ms() - cpu_before) / (minutes * 60000.0) * 100.0;
    state.counters["crowd_connections_opened"] = (double)(crowd.opened.load() - opened_before);
    crowd.end();
}
BENCHMARK(BM_LoginBesideAStallingCrowd)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_PasswordDerivation(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(kiv_vault_password_form(PASSWORD, 1, 1));
}
BENCHMARK(BM_PasswordDerivation)->Unit(benchmark::kMillisecond);

void BM_IdleConnectionMemory(benchmark::State &state) {
    Kiv_Auth_Hash token = raw_token();
    for (auto _ : state) {
        sleep_nanoseconds(300000000);
        s64 before = server().resident_kib();
        Array<Kiv_Connection *> connections;
        for (int i = 0; i < 100; i++) {
            Kiv_Connection *c = kiv_connection_create();
            handshake(c, server().port);
            login(c, Kiv_Login_Hash_Type::TOKEN, token);
            connections.push_back(c);
        }
        sleep_nanoseconds(300000000);
        s64 after = server().resident_kib();
        state.counters["KiB/connection"] = (double)(after - before) / 100.0;
        for (Kiv_Connection *c : connections) kiv_connection_destroy(c);
    }
}
BENCHMARK(BM_IdleConnectionMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Percent of a core over 5 s of wall time: the server with a logged-in
// connection that sends nothing, then a command-line client waiting for
// the server's answer (the server stopped by SIGSTOP while the client's
// login is under way). Goal: under 1% each.
void BM_IdleCpu(benchmark::State &state) {
    Kiv_Auth_Hash token = raw_token();
    const std::string folder = std::string(KIV_BENCH_BINARY_DIR) + "/idle_cpu/";
    for (auto _ : state) {
        auto share = [](int pid) {
            f64 cpu = process_cpu_ms(pid), t0 = (f64)monotonic_nanoseconds() * 1e-9;
            sleep_nanoseconds(5000000000);
            return (process_cpu_ms(pid) - cpu) / ((f64)monotonic_nanoseconds() * 1e-9 - t0) / 10.0;  // percent
        };
        Kiv_Connection *c = kiv_connection_create();
        handshake(c, server().port);
        login(c, Kiv_Login_Hash_Type::TOKEN, token);
        sleep_nanoseconds(300000000);
        state.counters["idle_server_cpu_percent"] = share(server().process.pid);

        delete_directory_recursive(folder);
        make_directory_recursive(folder + "ws");
        make_directory_recursive(folder + "app");
        (void)write_entire_file(folder + "password", "password123\npassword123\n");
        kill(server().process.pid, SIGSTOP);
        Process client;
        std::string command = sprint(
            "cd '%ws' && LOCALAPPDATA='%app' exec '%' init -email idle@example.com -host 127.0.0.1:% < "
            "'%password' > /dev/null 2>&1",
            folder, folder, server().binary, server().port, folder);
        process_start(&client, {"sh", "-c", command});
        sleep_nanoseconds(500000000);
        state.counters["waiting_client_cpu_percent"] = share(client.pid);
        kill(server().process.pid, SIGCONT);
        kill(client.pid, SIGTERM);
        process_wait(&client);
        kiv_connection_destroy(c);
        delete_directory_recursive(folder);
    }
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
