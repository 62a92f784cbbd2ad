// The server over loopback TLS: logins per second (LOGIN_START and LOGIN by
// token, a new connection each), the share of that spent in the handshake
// and the password derivation, and resident memory per idle authenticated
// connection, and the CPU of an idle server and of a command-line client
// waiting for an answer. Runs the built kiv as a separate process.
#include <benchmark/benchmark.h>

#include <csignal>

#include "Bench_Server.h"
#include "Platform/Platform_Time.h"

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
        std::string command = sprint("cd '%ws' && LOCALAPPDATA='%app' exec '%' init -email idle@example.com -host 127.0.0.1:% < "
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
