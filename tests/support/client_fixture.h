#pragma once
// The application a client test runs in: the command line, with its own
// app-data folder (saved logins, the sealing key) inside the test's folder, so
// no test reads or writes the user's.
#include <string>

#include "app/Kiv_App.h"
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
