/*
 * Starts a real server binary in a folder emptied for it and waits until its port accepts a
 * connection, so callers can connect once the constructor returns. A client then goes through
 * handshake, login and exchange in that order on one connection. CPU and memory figures are read
 * from outside, through the server's entries in /proc, so this works on Linux only. The process
 * lives as long as its object.
 */
#pragma once
// A kiv server process on 127.0.0.1 for the benchmarks, and a client made of
// the program's own connection code that logs in and exchanges requests.
#include <csignal>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "Platform/Platform_File.h"
#include "Platform/Platform_Process.h"
#include "Platform/Platform_Sleep.h"
#include "Platform/Platform_Socket.h"
#include "net/Kiv_Network.h"
#include "protocol/Kiv_Connection.h"
#include "users/Kiv_Vault.h"

#include "Free_Port.h"

namespace bench {

constexpr u64 MACHINE = 77;
const Kiv_Auth_Hash PASSWORD = {1, 2, 3, 4};

// A process's own CPU time (user and system), in milliseconds.
inline f64 process_cpu_ms(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself hold spaces or a ')', so fields are counted from
    // after the last one. Empty text, as when the process is gone, gives 0.
    size_t at = text.rfind(')');
    if (at == std::string::npos) return 0;
    // Skips ") " and so begins at field 3, which is why the loop counts from 3.
    std::istringstream fields(text.substr(at + 2));
    std::string field;
    f64 ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; i++)
        if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
    // With 100 ticks a second, 250 ticks make 2500 ms.
    return ticks * 1000.0 / (f64)sysconf(_SC_CLK_TCK);
}

struct Bench_Server {
    std::string folder, port, binary;
    Process process;

    // kiv: the binary to run, the built one when empty. ipv6: it listens
    // over IPv6 only (and is knocked at on ::1).
    explicit Bench_Server(std::string_view name = "bench_server", std::string kiv = {}, bool ipv6 = false) {
        folder = std::string(KIV_BENCH_BINARY_DIR) + "/" + std::string(name) + "/";
        // Nothing carries over from an earlier run, so servers alive at the same time need
        // different names.
        delete_directory_recursive(folder);
        make_directory_recursive(folder);
        port = free_port();
        binary = kiv.empty() ? std::string(KIV_BENCH_BINARY_DIR) + "/src/kiv" : std::move(kiv);
        Array<std::string_view> argv = {binary, "server", "-path", folder, "-port", port, "-log_level", "error"};
        if (ipv6) argv.insert(argv.end(), {"-use_ipv6", "true"});
        process_start(&process, argv);
        // Up to 6000 attempts with 10 ms between them: at least 60 s before giving up.
        for (int i = 0; i < 6000; i++) {  // the first start makes an RSA key
            Platform_Socket s;
            if (socket_connect(&s, ipv6 ? "::1" : "127.0.0.1", port, 100) == Socket_Error::NONE) {
                socket_close(&s);
                break;
            }
            sleep_nanoseconds(10000000);
        }
    }
    ~Bench_Server() {
        kill(process.pid, SIGTERM);
        // Waiting reaps the child, so it has ended before its folder is reused.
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
    f64 cpu_ms() const { return process_cpu_ms(process.pid); }
    // The most the process has held resident so far.
    s64 peak_resident_kib() const {
        std::ifstream status("/proc/" + std::to_string(process.pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
        return 0;
    }
};

// Sends one request and polls until its answer comes or the connection drops. Other messages are
// discarded, and the response's id is not compared, so only one request may be outstanding on a
// connection.
inline bool exchange(Kiv_Connection *c, Kiv_Command_Request request, Kiv_Command_Response *response) {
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

// False when connecting ends in a state other than AUTHENTICATING; login comes after this
// succeeds.
inline bool handshake(Kiv_Connection *c, const std::string &port, std::string_view host = "127.0.0.1") {
    kiv_connection_connect(c, host, port, "bench");
    while (c->state == Kiv_Connection_State::CONNECTING) kiv_connection_update(c);
    return c->state == Kiv_Connection_State::AUTHENTICATING;
}

inline Kiv_Command_Response login(Kiv_Connection *c, Kiv_Login_Hash_Type type, Kiv_Auth_Hash hash) {
    Kiv_Command_Request start;
    start.type = Kiv_Command_Type::LOGIN_START;
    start.data.login_start.email = "bench@example.com";
    start.data.login_start.machine_id = MACHINE;
    start.data.login_start.app_version = {1, 0, 5, 0};
    Kiv_Command_Response r;
    // The start must be answered before the proof is sent; the second exchange reuses r, so its
    // answer replaces this one.
    exchange(c, start, &r);
    Kiv_Command_Request proof;
    proof.type = Kiv_Command_Type::LOGIN;
    proof.data.login.machine_id = MACHINE;
    proof.data.login.hash = hash;
    proof.data.login.hash_type = type;
    exchange(c, proof, &r);
    return r;
}

}  // namespace bench
