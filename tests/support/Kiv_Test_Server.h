#pragma once
// A real "kiv server" process on 127.0.0.1 with a free port and its own
// folder, and a client made of the program's own connection code.
#include <csignal>
#include <string>

#include "Platform/Platform_Socket.h"
#include "Platform/Platform_Time.h"
#include "net/Kiv_Network.h"
#include "protocol/Kiv_Connection.h"
#include "users/Kiv_Vault.h"

#include "Free_Port.h"
#include "Tls_Test_Files.h"
#include "test_support.h"

inline std::string kiv_binary_path() { return std::string(KIV_BINARY_DIR) + "/src/kiv"; }

// A folder with its files and folders, each with its permissions (a server
// folder holds no links).
inline bool copy_folder(const std::string &from, const std::string &to) {
    File_Info top;
    Array<Directory_Entry> entries;
    if (!get_file_info(from, &top, true) || !list_directory(from, &entries) || !make_directory_recursive(to))
        return false;
    for (const Directory_Entry &e : entries) {
        std::string source = from + e.name, target = to + e.name;
        File_Info info;
        if (e.is_directory) {
            if (!copy_folder(source + "/", target + "/")) return false;
        } else if (!get_file_info(source, &info) || !copy_file(source, target, true) ||
                   !set_file_permissions(target, info.permissions & 07777)) {
            return false;
        }
    }
    return set_file_permissions(to, top.permissions & 07777);
}

// A server folder with the shared key and certificate in place, so no test
// waits for a new RSA key.
inline std::string make_server_folder(std::string folder) {
    const Test_Tls_Files &tls = test_tls_files();
    EXPECT_TRUE(copy_file(tls.key_path, folder + "ssl_private_key.pem", true));
    EXPECT_TRUE(copy_file(tls.certificate_path, folder + "ssl_certificate.pem", true));
    set_file_permissions(folder + "ssl_private_key.pem", 0600);
    return folder;
}
inline std::string make_server_folder() { return make_server_folder(make_test_folder()); }

struct Test_Server {
    // Every wait of this thread keeps reading the server's output.
    Test_Server() { drain_output_of(&process, &out, &err); }
    Test_Server(const Test_Server &) = delete;
    Test_Server &operator=(const Test_Server &) = delete;

    std::string folder;
    std::string port;
    Process process;
    std::string out, err;
    std::string binary;
    // Extra "NAME=value" entries of the server's environment.
    Array<std::string> environment;
    // Where the start knocks to see it listening (::1 for an IPv6 only one).
    std::string knock_host = "127.0.0.1";

    // Starts it and waits until it accepts connections. A port chosen here
    // can be taken by another test's server before this one binds it: then
    // the server ends at once, and another port is tried on a fresh copy of
    // the folder as the test made it, so that nothing of the failed start
    // is met by the next.
    bool start(std::initializer_list<std::string_view> extra = {}) {
        const bool chosen_here = port.empty();
        const std::string top = folder + (folder.ends_with('/') ? "" : "/");
        const std::string copy = std::string(KIV_BINARY_DIR) + "/test_tmp/server_start_copy_" +
                                 std::to_string(get_process_id()) + "_" + std::to_string((uintptr_t)this) + "/";
        delete_directory_recursive(copy);
        const bool existed = is_directory(top);
        if (chosen_here && existed && !copy_folder(top, copy)) return false;
        for (int attempt = 0;; attempt++) {
            if (chosen_here) port = free_port();
            bool started = start_once(extra);
            if (started || !chosen_here || attempt == 4 ||
                process_poll(&process).type == Process_Result_Type::STILL_RUNNING) {
                delete_directory_recursive(copy);
                return started;
            }
            // What it wrote before it ended, the reason included.
            process_wait(&process, &out, &err);
            if ((out + err).find("Failed to listen on port") == std::string::npos) {
                delete_directory_recursive(copy);
                return false;
            }
            out.clear();
            err.clear();
            (void)delete_directory_recursive(top);  // what it made, if anything
            if (file_exists(top) || (existed && !copy_folder(copy, top))) return false;
        }
    }
    bool start_once(std::initializer_list<std::string_view> extra) {
        binary = kiv_binary_path();
        Array<std::string_view> argv;
        if (!environment.empty()) argv.push_back("env");  // which execs the server: its id stays the server's
        for (const std::string &e : environment) argv.push_back(e);
        argv.insert(argv.end(), {binary, "server", "-path", folder, "-port", port, "-allow_non_empty_path", "true"});
        // A log level among the extra options takes the place of the default one.
        if (std::find(extra.begin(), extra.end(), std::string_view("-log_level")) == extra.end())
            argv.insert(argv.end(), {"-log_level", "debug"});
        argv.insert(argv.end(), extra.begin(), extra.end());
        Process_Options options;
        options.capture_output = true;
        options.capture_error = true;
        if (!process_start(&process, argv, options)) return false;
        // The port may have gone to another test's process since it was
        // chosen (a restart reuses it): only this server's own log line
        // says that it is the one listening.
        const std::string started = "(process id: " + std::to_string(process.pid) + ")";
        const std::string listening = "Listening on port '" + port + "'";
        return wait_until([&] {
                   process_read_available(&process, &out, &err);
                   if (process_poll(&process).type != Process_Result_Type::STILL_RUNNING) return true;
                   std::string log;
                   const std::string log_path = folder + (folder.ends_with('/') ? "" : "/") + "logs/log.txt";
                   if (read_entire_file(log_path, &log) != Read_Result::OK) return false;
                   if (log.find(started) == std::string::npos || log.find(listening) == std::string::npos) return false;
                   Platform_Socket s;
                   if (socket_connect(&s, knock_host, port, 200) != Socket_Error::NONE) return false;
                   socket_close(&s);
                   return true;
               }) &&
               process_poll(&process).type == Process_Result_Type::STILL_RUNNING;
    }
    // SIGTERM, then the exit code.
    Process_Result stop() {
        if (process.pid > 0) kill(process.pid, SIGTERM);
        return process_wait(&process, &out, &err);
    }
    ~Test_Server() {
        stop_draining(&process);
        if (process_poll(&process).type == Process_Result_Type::STILL_RUNNING) process_kill(&process, true);
        process_wait(&process);
    }
};

struct Test_Client {
    Kiv_Connection *c = kiv_connection_create();
    u64 next_id = 1;
    Array<Kiv_Notification> notifications;

    ~Test_Client() { kiv_connection_destroy(c); }

    bool connect(std::string_view host, std::string_view port) {
        kiv_connection_connect(c, host, port, "test");
        u64 until = monotonic_nanoseconds() + 20000000000ull;
        while (monotonic_nanoseconds() < until) {
            kiv_connection_update(c);
            if (c->state == Kiv_Connection_State::AUTHENTICATING) return true;
            if (c->state == Kiv_Connection_State::DISCONNECTED) return false;
        }
        return false;
    }
    // Sends the request and waits for its response; false when none came
    // (the server closed the connection, or 10 s passed).
    bool send(Kiv_Command_Request request, Kiv_Command_Response *response) {
        request.id = next_id++;
        // The connection sends only login requests before login; tests also
        // send what a real client never would.
        Kiv_Connection_State state = c->state;
        if (state == Kiv_Connection_State::AUTHENTICATING && request.type != Kiv_Command_Type::LOGIN_START &&
            request.type != Kiv_Command_Type::LOGIN)
            c->state = Kiv_Connection_State::AUTHENTICATED;
        bool pushed = kiv_connection_push_request(c, &request);
        c->state = state;
        if (!pushed) return false;
        return wait_response(response);
    }
    bool wait_response(Kiv_Command_Response *response) {
        u64 until = monotonic_nanoseconds() + 10000000000ull;
        while (monotonic_nanoseconds() < until && c->state != Kiv_Connection_State::DISCONNECTED) {
            kiv_connection_update(c);
            Kiv_Network_Message m;
            Kiv_Network_Message_Result r = kiv_network_message_deserialize(c, &m);
            if (r == Kiv_Network_Message_Result::INVALID) return false;
            if (r != Kiv_Network_Message_Result::MESSAGE) continue;
            if (m.type == Kiv_Network_Message_Type::NOTIFICATION) {
                notifications.push_back(std::move(m.notification));
                continue;
            }
            if (m.type != Kiv_Network_Message_Type::RESPONSE) continue;
            kiv_connection_pop_all_requests(c);
            *response = std::move(m.response);
            return true;
        }
        return false;
    }
    // True when the server closed the connection within the time.
    bool wait_closed(f64 seconds) {
        u64 until = monotonic_nanoseconds() + (u64)(seconds * 1e9);
        while (monotonic_nanoseconds() < until) {
            kiv_connection_update(c);
            Kiv_Network_Message m;
            if (kiv_network_message_deserialize(c, &m) == Kiv_Network_Message_Result::MESSAGE &&
                m.type == Kiv_Network_Message_Type::NOTIFICATION)
                notifications.push_back(std::move(m.notification));
            if (c->state == Kiv_Connection_State::DISCONNECTED) return true;
        }
        return false;
    }
};

// Logs a connected client in with a password (which a first login sets) and
// stamps its later requests with the token it got. Gives the login's error.
inline Kiv_Command_Error test_login(Test_Client *client, std::string_view email, u64 machine, Kiv_Auth_Hash password) {
    Kiv_Command_Request start;
    start.type = Kiv_Command_Type::LOGIN_START;
    start.data.login_start.email = std::string(email);
    start.data.login_start.machine_id = machine;
    start.data.login_start.app_version = App_Version{1, 0, 5, 0};
    Kiv_Command_Response response;
    if (!client->send(start, &response)) return Kiv_Command_Error::INTERNAL_ERROR;
    if (response.error != Kiv_Command_Error::NONE) return response.error;
    u32 user_id = response.data.login_start.user_id;
    Kiv_Command_Request login;
    login.type = Kiv_Command_Type::LOGIN;
    login.data.login.machine_id = machine;
    login.data.login.hash = password;
    login.data.login.hash_type = Kiv_Login_Hash_Type::PASSWORD;
    if (!client->send(login, &response)) return Kiv_Command_Error::INTERNAL_ERROR;
    if (response.error != Kiv_Command_Error::NONE) return response.error;
    client->c->state = Kiv_Connection_State::AUTHENTICATED;
    client->c->user_id = user_id;
    client->c->auth_token.machine_id = machine;
    client->c->auth_token.hash = kiv_server_rehash(response.data.login.new_token_hash);
    client->c->auth_token.time_expires = response.data.login.time_expires;
    return Kiv_Command_Error::NONE;
}
