// The workspace's own server: started as a child process on the workspace's
// .kiv_server/ folder before the client connects to it, stopped with the
// client.
#include "Platform/Platform_File.h"
#include "Platform/Platform_Process.h"
#include "Platform/Platform_Sleep.h"
#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "net/Kiv_Network.h"
#include "util/Kiv_Utils.h"

std::string kiv_built_in_server_program;

// A server started for the first time makes its key and certificate first.
static constexpr f64 FIRST_START_DELAY = 5.0;
static constexpr f64 START_DELAY = 0.25;
static constexpr s64 STOP_POLL_NANOSECONDS = 10000000;

static std::string_view server_folder_talloc(const Kiv_Client *c) {
    return tprint("%0%", c->workspace->path, KIV_BUILT_IN_SERVER_FOLDER);
}

bool kiv_client_has_built_in_server(const Kiv_Client *c) {
    return c->workspace && file_exists(server_folder_talloc(c));
}

bool kiv_client_is_built_in_server_running(Kiv_Client *c) {
    return c->workspace && process_poll(&c->workspace->server_process).type == Process_Result_Type::STILL_RUNNING;
}

bool kiv_client_start_built_in_server(Kiv_Client *c) {
    c->ws.is_working = true;
    if (!kiv_client_has_built_in_server(c) || c->port.empty()) return false;
    if (!c->options.may_start_built_in_server) {
        log_error(
            "Trying to run a client in cli mode with a built-in server, which is not supported. To proceed, move the "
            ".kiv_server folder somewhere else and run the server on it, and only then execute your cli commands.");
        return false;
    }
    if (kiv_client_is_built_in_server_running(c)) return true;
    std::string_view folder = server_folder_talloc(c);
    // The port comes from workspace.cfg and goes on the server's command line.
    if (!kiv_is_valid_port(c->port)) {
        log_error("Not starting built-in server at %: '%' is not a valid port", folder, c->port);
        return false;
    }
    log_info("Starting built-in server at %", folder);
    std::string program = kiv_built_in_server_program.empty() ? get_executable_path() : kiv_built_in_server_program;
    Process_Options options;
    options.working_directory = folder;
    // The process layer ends the child with us (parent-death signal) and
    // never goes through a shell.
    if (!process_start(&c->workspace->server_process,
                       {program, "server", "-path", "./", "-port", c->port, "-built_in", "1", "-allow_dv_upgrade", "1"},
                       options)) {
        log_error("Failed to launch built-in server");
        return false;
    }
    f64 now = seconds_since_init();
    if (!file_exists(tprint("%0ssl_certificate.pem", folder))) {
        log_info("Server doesn't have an ssl certificate yet, giving it % before connecting to it",
                 kiv_time_tprint(FIRST_START_DELAY));
        c->time_can_reconnect = now + FIRST_START_DELAY;
    } else {
        c->time_can_reconnect = now + START_DELAY;
    }
    return true;
}

void kiv_client_stop_built_in_server(Kiv_Client *c) {
    if (!kiv_client_has_built_in_server(c)) return;
    kiv_client_disconnect(c);
    std::string_view folder = server_folder_talloc(c);
    log_info("Stopping built-in server at %", folder);
    Process *process = &c->workspace->server_process;
    // A hard kill could cut a database write short: SIGTERM lets the server
    // finish its tick and close in order.
    if (!process_kill(process)) return;
    f64 deadline = seconds_since_init() + KIV_BUILT_IN_SERVER_STOP_TIMEOUT;
    while (process_poll(process).type == Process_Result_Type::STILL_RUNNING) {
        if (seconds_since_init() >= deadline) {
            log_error("Built-in server at % did not stop within %, killing it", folder,
                      kiv_time_tprint(KIV_BUILT_IN_SERVER_STOP_TIMEOUT));
            process_kill(process, true);
            process_wait(process);
            return;
        }
        sleep_nanoseconds(STOP_POLL_NANOSECONDS);
    }
}
