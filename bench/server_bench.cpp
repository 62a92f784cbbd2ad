// The server over loopback TLS: logins per second (LOGIN_START and LOGIN by
// token, a new connection each), the share of that spent in the handshake
// and the password derivation, and resident memory per idle authenticated
// connection. Runs the built kiv as a separate process.
#include <benchmark/benchmark.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "net/Kiv_Network.h"
#include "protocol/Kiv_Connection.h"
#include "users/Kiv_Vault.h"
#include "Platform/Platform_File.h"
#include "Platform/Platform_Process.h"
#include "Platform/Platform_Socket.h"
#include "Platform/Platform_Sleep.h"

namespace {

constexpr u64 MACHINE = 77;
const Kiv_Auth_Hash PASSWORD = {1, 2, 3, 4};

struct Bench_Server {
    std::string folder, port, binary;
    Process process;

    Bench_Server() {
        folder = std::string(KIV_BENCH_BINARY_DIR) + "/bench_server/";
        delete_directory_recursive(folder);
        make_directory_recursive(folder);
        Kiv_Socket probe;
        kiv_network_listen_at(&probe, "127.0.0.1", "0");
        port = std::to_string(socket_local_port(probe.handle));
        kiv_network_close(&probe);
        binary = std::string(KIV_BENCH_BINARY_DIR) + "/src/kiv";
        Array<std::string_view> argv = {binary, "server", "-path", folder, "-port", port, "-log_level", "error"};
        process_start(&process, argv);
        for (int i = 0; i < 6000; i++) {  // the first start makes an RSA key
            Platform_Socket s;
            if (socket_connect(&s, "127.0.0.1", port, 100) == Socket_Error::NONE) {
                socket_close(&s);
                break;
            }
            sleep_nanoseconds(10000000);
        }
    }
    ~Bench_Server() {
        kill(process.pid, SIGTERM);
        process_wait(&process);
    }
    s64 resident_kib() const {
        std::ifstream status("/proc/" + std::to_string(process.pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
        return 0;
    }
    // The server's own CPU time (user and system), in milliseconds.
    f64 cpu_ms() const {
        std::ifstream stat("/proc/" + std::to_string(process.pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t at = text.rfind(')');
        if (at == std::string::npos) return 0;
        std::istringstream fields(text.substr(at + 2));
        std::string field;
        f64 ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; i++)
            if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
        return ticks * 1000.0 / (f64)sysconf(_SC_CLK_TCK);
    }
};

bool exchange(Kiv_Connection *c, Kiv_Command_Request request, Kiv_Command_Response *response) {
    static u64 next_id = 1;
    request.id = next_id++;
    if (!kiv_connection_push_request(c, &request)) return false;
    for (;;) {
        kiv_connection_update(c);
        if (c->state == Kiv_Connection_State::DISCONNECTED) return false;
        Kiv_Network_Message m;
        if (kiv_network_message_deserialize(c, &m) != Kiv_Network_Message_Result::MESSAGE) continue;
        if (m.type != Kiv_Network_Message_Type::RESPONSE) continue;
        kiv_connection_pop_all_requests(c);
        *response = std::move(m.response);
        return true;
    }
}

bool handshake(Kiv_Connection *c, const std::string &port) {
    kiv_connection_connect(c, "127.0.0.1", port, "bench");
    while (c->state == Kiv_Connection_State::CONNECTING) kiv_connection_update(c);
    return c->state == Kiv_Connection_State::AUTHENTICATING;
}

Kiv_Command_Response login(Kiv_Connection *c, Kiv_Login_Hash_Type type, Kiv_Auth_Hash hash) {
    Kiv_Command_Request start;
    start.type = Kiv_Command_Type::LOGIN_START;
    start.data.login_start.email = "bench@example.com";
    start.data.login_start.machine_id = MACHINE;
    start.data.login_start.app_version = {1, 0, 5, 0};
    Kiv_Command_Response r;
    exchange(c, start, &r);
    Kiv_Command_Request proof;
    proof.type = Kiv_Command_Type::LOGIN;
    proof.data.login.machine_id = MACHINE;
    proof.data.login.hash = hash;
    proof.data.login.hash_type = type;
    exchange(c, proof, &r);
    return r;
}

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

void BM_LoginByToken(benchmark::State &state) {
    Kiv_Auth_Hash token = raw_token();
    // Most of a login's time is spent waiting for the server's 100 Hz ticks;
    // its CPU time shows what its own work costs.
    f64 cpu_before = server().cpu_ms();
    for (auto _ : state) {
        Kiv_Connection *c = kiv_connection_create();
        handshake(c, server().port);
        Kiv_Command_Response r = login(c, Kiv_Login_Hash_Type::TOKEN, token);
        if (r.error != Kiv_Command_Error::NONE) state.SkipWithError("login failed");
        kiv_connection_destroy(c);
    }
    state.counters["logins/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["server_cpu_ms/login"] = (server().cpu_ms() - cpu_before) / (f64)state.iterations();
}
BENCHMARK(BM_LoginByToken)->UseRealTime()->Unit(benchmark::kMillisecond);

// The handshake alone: what a login costs before the server's own code runs.
void BM_TlsHandshakeOnly(benchmark::State &state) {
    (void)raw_token();
    for (auto _ : state) {
        Kiv_Connection *c = kiv_connection_create();
        handshake(c, server().port);
        kiv_connection_destroy(c);
    }
}
BENCHMARK(BM_TlsHandshakeOnly)->UseRealTime()->Unit(benchmark::kMillisecond);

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

}  // namespace
