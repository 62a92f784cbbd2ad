#pragma once
// One user's client of the bench server over its own workspace folder, made
// of the program's own client code and driven by the caller's loop at the
// client's own tick rate: log in, queue operations, wait until they end.
// Each one needs a process of its own (the application record is global).
#include <atomic>
#include <functional>

#include "Base/Base.h"
#include "Platform/Platform_File.h"
#include "Platform/Platform_Process.h"
#include "Platform/Platform_Sleep.h"
#include "Platform/Platform_Time.h"
#include "Platform/Platform_Watcher.h"
#include "app/Kiv_App.h"
#include "app/Kiv_Main_Loop.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Get.h"
#include "repo/Kiv_Repo_Files.h"
#include "util/Kiv_Secret.h"
#include "workspace/Kiv_Reconcile.h"

namespace bench {

// What one client process tells the parent, in shared memory.
struct Client_Report {
    std::atomic<s32> state{0};  // 0 starting, 1 logged in, 2 stopped (still connected), 3 gone, -1 failed
    std::atomic<s64> cycles{0};
    std::atomic<s64> ops{0};
    std::atomic<s64> requests{0};  // protocol requests the client sent
    std::atomic<s64> failed{0};    // the queue's failed entries
    std::atomic<s64> errors{0};    // error log lines
    std::atomic<s64> lost_connections{0};
    std::atomic<s64> stuck{0};  // operations that did not end in time
    char first_error[240] = {};
};

// An application of the client role for this process, with its own app-data
// folder (saved logins, the sealing key) inside the bench folder.
inline void client_app_init(const std::string &folder) {
    app = new Kiv_App{};
    kiv_app_init(app, KIV_VERSION);
    app->mode = Kiv_App_Mode::GUI;  // an error line does not end the run
    app->app_data_path = folder + "app/";
    make_directory_recursive(app->app_data_path);
    kiv_secret_set_key_path(app->app_data_path + "kiv_secret.key");
    kiv_app_set_frame_rate(KIV_DEFAULT_TICK_RATE);
}

inline Client_Report *report_of_logger = nullptr;
// The last warning or error, for telling why an operation failed.
inline std::string last_complaint;

// Counts error lines into the report, then logs as the client does.
inline void counting_logger(std::string_view line, Kiv_Log_Level level, void *data) {
    if (level >= Kiv_Log_Level::WARN) last_complaint = std::string(line);
    if (level == Kiv_Log_Level::ERROR && report_of_logger) {
        if (report_of_logger->errors.fetch_add(1) == 0) {
            size_t n = std::min(line.size(), sizeof(report_of_logger->first_error) - 1);
            memcpy(report_of_logger->first_error, line.data(), n);
        }
    }
    Kiv_Client_Logger_Data::logger(line, level, data);
}

struct Load_Client {
    std::string folder;  // ends with '/'; the workspace is folder + "ws/"
    Kiv_Client *c = nullptr;
    File_Watcher no_watcher;  // stands for a watcher, so that path reconciles are taken
    std::string password;
    Client_Report *report = nullptr;
    bool was_connected = false;
    f64 previous_tick = 0;

    ~Load_Client() {
        if (c) {
            c->ws.root_file_watcher = nullptr;
            kiv_client_destroy(c, false);
        }
    }

    // One tick as the main loop runs it: the client's update within the
    // tick's time, then sleep for what is left of it.
    void tick() {
        Temporary_Storage_Mark mark = get_temporary_storage_mark();
        app->tick_start = kiv_tick_clock();
        kiv_repo_set_tick_time(app->tick_start);
        app->tick_deadline = app->tick_start + app->tick;
        f64 delta = previous_tick == 0 ? app->tick : app->tick_start - previous_tick;
        previous_tick = app->tick_start;
        kiv_client_update(c, (f32)delta);
        process_reap();
        bool connected = c->connection->state == Kiv_Connection_State::AUTHENTICATED;
        if (was_connected && !connected && report) report->lost_connections += 1;
        was_connected = connected;
        set_temporary_storage_mark(mark);
        f64 elapsed = kiv_tick_clock() - app->tick_start;
        if (elapsed < app->tick) sleep_nanoseconds((s64)((app->tick - elapsed) * 1e9));
    }
    // Ticks until done() or the time is up; false when it is.
    bool tick_until(const std::function<bool()> &done, f64 seconds) {
        f64 until = kiv_tick_clock() + seconds;
        while (kiv_tick_clock() < until) {
            tick();
            if (done()) return true;
        }
        return false;
    }
    // Nothing queued, kept back or awaited, and no committed changelist left
    // to learn about.
    bool settled() {
        Kiv_Project *p = kiv_client_get_project(c);
        return kiv_client_has_nothing_left(c) && (!p || !kiv_project_has_cl_ids_to_sync(p));
    }
    bool idle() { return kiv_client_has_nothing_left(c); }

    bool open(const std::string &in, const std::string &port, const std::string &email, Client_Report *r) {
        folder = in;
        report = r;
        password = email + " password";
        if (!make_directory_recursive(folder + "ws/")) return false;
        // As the GUI makes them: an error line does not end the run.
        c = kiv_client_create_from_workspace(folder + "ws/", Kiv_Logger_Output::NONE, false, true, false,
                                             kiv_client_window_options());
        if (!c) return false;
        report_of_logger = report;
        context.logger = &counting_logger;
        context.logger_data = &c->logger_data;
        c->host = "127.0.0.1";
        c->port = port;
        c->email = email;
        c->workspace->auto_sync = true;
        kiv_client_connect(c);
        if (!tick_until(
                [&] {
                    return c->login_state != Kiv_Login_State::NONE ||
                           c->connection->state == Kiv_Connection_State::AUTHENTICATED;
                },
                60))
            return false;
        if (c->login_state != Kiv_Login_State::NONE) kiv_client_login(c, password);
        if (!tick_until(
                [&] {
                    return c->connection->state == Kiv_Connection_State::AUTHENTICATED &&
                           kiv_client_get_branch(c).branch && settled();
                },
                120))
            return false;
        c->ws.root_file_watcher = &no_watcher;
        return true;
    }
    std::string path(std::string_view relative) const { return folder + "ws/" + std::string(relative); }
    bool put(std::string_view relative, std::string_view bytes) {
        std::string full = path(relative);
        make_directory_recursive(full.substr(0, full.rfind('/') + 1));
        return write_entire_file(full, bytes);
    }
    // Tells the client a file changed, as its watcher would.
    void queue_reconcile(std::string_view relative, bool added) {
        Kiv_Reconcile_Path p{path(relative), added ? File_Change_Events::ADDED : File_Change_Events::MODIFIED};
        kiv_client_queue_reconcile(c, std::span<const Kiv_Reconcile_Path>(&p, 1));
    }
    void queue_get_latest() { kiv_client_queue_get(c, c->workspace->project_id, c->workspace->branch_id, "latest"); }
    void queue_lock(std::string_view relative) {
        std::string_view one[] = {relative};
        kiv_client_queue_request_lock(c, std::span<const std::string_view>(one), "", Kiv_Lock_Request_Type::AUTOMATIC);
    }
    void queue_unlock(std::string_view relative) {
        std::string_view one[] = {relative};
        kiv_client_queue_request_unlock(c, std::span<const std::string_view>(one), false);
    }
    void queue_commit(std::string_view comment) { kiv_client_queue_commit(c, 0, comment, true, 0, KIV_NO_TIME); }
    // The branch's newest committed changelist, as the project sync tells it.
    u32 head() {
        Kiv_Client_Branch b = kiv_client_get_branch(c);
        return b.branch ? b.branch->info.head_cl_id : 0;
    }
};

}  // namespace bench
