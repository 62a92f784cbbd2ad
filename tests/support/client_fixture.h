#pragma once
// The application a client test runs in: the command line, with its own
// app-data folder (saved logins, the sealing key) inside the test's folder, so
// no test reads or writes the user's.
#include <string>

#include "app/Kiv_App.h"
#include "client/Kiv_Client_Options.h"
#include "protocol/Kiv_Admin_Log.h"
#include "util/Kiv_File_System.h"
#include "util/Kiv_Secret.h"

inline bool use_test_app_data(const std::string &folder, Kiv_App_Mode mode = Kiv_App_Mode::CLI) {
    if (!app) {
        app = new Kiv_App{};
        kiv_app_init(app, KIV_VERSION);
    }
    app->mode = mode;
    app->app_data_path = folder + "app/";
    if (!make_directory_recursive(app->app_data_path)) return false;
    kiv_secret_set_key_path(app->app_data_path + "kiv_secret.key");
    return true;
}

// What the program the test plays (app->mode) gives the clients it makes.
inline Kiv_Client_Options test_client_options() {
    return app->mode == Kiv_App_Mode::GUI ? kiv_client_window_options() : Kiv_Client_Options{};
}

// Admin log entries that give a client's copies a project and a branch, as
// user 1 would have made them.
inline Kiv_Admin_Action project_add_action(u32 id = 1, const char *name = "game") {
    Kiv_Admin_Action a;
    a.type = Kiv_Admin_Action_Type::PROJECT_ADD;
    a.user_id = 1;
    a.data.project_add.id = id;
    a.data.project_add.name = name;
    return a;
}
inline Kiv_Admin_Action branch_add_action(u32 project_id = 1, u32 id = 1, const char *name = "main") {
    Kiv_Admin_Action a;
    a.type = Kiv_Admin_Action_Type::BRANCH_ADD;
    a.user_id = 1;
    a.data.branch_add.project_id = project_id;
    a.data.branch_add.branch_data.id = id;
    a.data.branch_add.branch_data.name = name;
    return a;
}
