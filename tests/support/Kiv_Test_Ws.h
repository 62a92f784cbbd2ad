#pragma once
// One user's client of a test server over its own workspace folder, driven
// tick by tick: log in, write files, reconcile, commit and wait.
#include <functional>

#include "app/Kiv_App.h"
#include "app/Kiv_Main_Loop.h"
#include "client/Kiv_Client.h"
#include "repo/Kiv_Changelist_Db.h"
#include "workspace/Kiv_Reconcile.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "workspace/Kiv_Ws_File_Tree.h"

#include "client_fixture.h"
#include "test_support.h"
#include "ws_fixture.h"

using File_State = Kiv_Workspace_File_State;

inline std::string bytes_of(s64 size, u32 seed) {
    Array<u8> b = test_content(size, seed);
    return std::string(b.begin(), b.end());
}

// One user's client over its own workspace folder, logged in and on the
// server's only branch.
struct Ws {
    std::string folder;
    Kiv_Client *c = nullptr;
    File_Watcher no_watcher;  // stands for a watcher, so that reconciles are recorded
    std::string password;

    ~Ws() {
        if (c) {
            c->ws.root_file_watcher = nullptr;
            kiv_client_destroy(c, false);
        }
        // A tick deadline left behind would starve the next test's reconciles.
        app->tick_deadline = 0;
    }
    // Short ticks, so that a test can act between the requests of a shelve.
    void step() {
        app->tick_deadline = kiv_tick_clock() + 0.001;
        kiv_client_update(c, 0.01f);
    }
    bool step_until(const std::function<bool()> &done) {
        return wait_until([&] {
            step();
            return done();
        });
    }
    bool settled() {
        Kiv_Project *p = kiv_client_get_project(c);
        return kiv_client_has_nothing_left(c) && (!p || !kiv_project_has_cl_ids_to_sync(p));
    }
    std::string why_not_settled() {
        Kiv_Project *p = kiv_client_get_project(c);
        return sprint("state % requests % queue % kept %/% to_sync %", c->ws.state, c->connection->requests.count,
                      c->request_queue.requests.size(), c->requests.current_index, c->requests.entries.size(),
                      p && kiv_project_has_cl_ids_to_sync(p));
    }
    bool log_in() {
        if (!step_until([&] {
                return c->login_state != Kiv_Login_State::NONE ||
                       c->connection->state == Kiv_Connection_State::AUTHENTICATED;
            }))
            return false;
        if (c->login_state != Kiv_Login_State::NONE) kiv_client_login(c, password);
        return step_until([&] {
            return c->connection->state == Kiv_Connection_State::AUTHENTICATED && kiv_client_get_branch(c).branch &&
                   settled();
        });
    }
    bool open(const std::string &in, const std::string &port, const char *email) {
        folder = in;
        password = std::string(email) + " password";
        if (!make_directory_recursive(folder + "ws/")) return false;
        c = kiv_client_create_from_workspace(folder + "ws/", Kiv_Logger_Output::NONE, false, true, false,
                                             test_client_options());
        if (!c) return false;
        c->host = "127.0.0.1";
        c->port = port;
        c->email = email;
        kiv_client_connect(c);
        if (!log_in()) return false;
        c->ws.root_file_watcher = &no_watcher;
        return true;
    }
    std::string path(std::string_view relative) { return folder + "ws/" + std::string(relative); }
    void put(std::string_view relative, std::string_view bytes) {
        std::string full = path(relative);
        make_directory_recursive(full.substr(0, full.rfind('/') + 1));
        write_file(full, bytes);
    }
    bool reconcile() {
        app->tick_deadline = 0;  // outside a tick: the reconcile runs to its end
        kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Type::FULL, false, nullptr);
        return finish_reconcile(&c->ws);
    }
    Kiv_Workspace_File *file(std::string_view relative) {
        return kiv_workspace_get_with_relative_path(c->workspace, relative);
    }
    Kiv_Workspace_Changelist *default_cl() {
        return kiv_workspace_find_changelist(c->workspace, c->workspace->default_ws_cl_id);
    }
    // The branch's newest committed changelist, as the project sync tells it.
    u32 committed() { return kiv_client_get_branch(c).branch->info.head_cl_id; }
    // Commits the default changelist and waits until the run would end.
    bool commit(std::string_view comment) {
        kiv_client_queue_commit(c, 0, comment, true, 0, KIV_NO_TIME);
        return step_until([&] { return settled(); });
    }
    bool no_file_busy() {
        for (Kiv_Workspace_Changelist &cl : c->workspace->ws_changelists) {
            if (cl.state != Kiv_Workspace_Changelist_State::NONE) return false;
            for (Flat_Array_Locator id : cl.files)
                if (Kiv_Workspace_File *f = kiv_ws_file_get(c->workspace, id); f && f->state != File_State::IDLE)
                    return false;
        }
        return c->ws.state == Kiv_Client_State::IDLE && c->shelves_in_progress.empty();
    }
};
