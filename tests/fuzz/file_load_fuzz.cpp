// The product's own loaders of the files a user's machine keeps: the input
// becomes each of the five databases `convert` reads, then preferences.ini
// and kiv_login.db. A load must never crash, leak or read outside its bytes,
// and a file that does not load is never replaced.
#include <cstdlib>
#include <unistd.h>

#include "app/Kiv_App.h"
#include "cli/Kiv_Cli.h"

namespace {

std::string folder;  // on tmpfs where there is one: a file is written per load

void put(const std::string &path, const uint8_t *data, size_t size) {
    if (!write_entire_file(path, std::string_view((const char *)data, size))) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::string base = is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    folder = base + "/kiv_file_load_fuzz." + std::to_string(getpid()) + "/";
    if (!make_directory_recursive(folder)) abort();
    atexit([] { delete_directory_recursive(folder); });
    app = new Kiv_App{};
    kiv_app_init(app, KIV_VERSION);
    app->app_data_path = folder;
    context.logger = nullptr;  // the loaders' lines are not the point here
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Temporary_Storage_Mark mark = get_temporary_storage_mark();
    Kiv_Cli_Params paths;
    std::string names[] = {"cl.db", "lock.db", "merge.db", "conflict.db", "ws_files.db"};
    std::string full[std::size(names)];
    for (size_t i = 0; i < std::size(names); i++) {
        full[i] = folder + names[i];
        put(full[i], data, size);
        paths.push_back(full[i]);
    }
    (void)kiv_cli_handle_convert(paths);

    std::string input((const char *)data, size);
    for (bool preferences : {true, false}) {
        std::string path = folder + (preferences ? "preferences.ini" : "kiv_login.db");
        put(path, data, size);
        Kiv_App a;
        a.version = app->version;
        a.app_data_path = folder;
        bool refused;
        if (preferences)
            refused = !kiv_app_load_preferences(&a) || a.preferences_refused;
        else {
            kiv_app_load_login_db(&a);
            refused = a.login_db_refused;
        }
        // What did not load stays as it was.
        std::string now;
        if (refused && (read_entire_file(path, &now) != Read_Result::OK || now != input)) abort();
    }
    set_temporary_storage_mark(mark);
    return 0;
}
