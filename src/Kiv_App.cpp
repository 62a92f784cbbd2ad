#include "Kiv_App.h"

#include <xxhash.h>

#include "Platform/Platform_File.h"

Kiv_App *app = nullptr;

// Tokens are tied to fingerprints made with this seed; changing it logs
// every saved bot out.
static constexpr u64 FINGERPRINT_SEED = 0x6B69765F6D616368ull;

void kiv_app_init(Kiv_App *a, App_Version version) {
    a->version = version;
    a->start_time = current_time();
    random_seed(a->start_time.low | 1, (u64)a->start_time.high);
}

std::string_view kiv_version_talloc() { return app_version_tprint(app->version); }

std::string_view kiv_app_data_path_talloc(std::string_view name) { return tprint("%0%", app->app_data_path, name); }

u64 kiv_generate_fingerprint_hash(std::string_view app_data_path) {
    std::string text = sprint("%_%_%", app_data_path, get_host_name(), get_processor_count());
    return XXH64(text.data(), text.size(), FINGERPRINT_SEED);
}

std::string kiv_app_data_root() {
    std::string root = get_environment_variable("LOCALAPPDATA");
    if (root.empty()) root = get_environment_variable("XDG_DATA_HOME");
    if (root.empty()) {
        std::string home = get_home_directory();
        if (!home.empty()) root = home + "/.local/share";
    }
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

void kiv_app_init_preferences(Kiv_App *a, std::string_view folder_name) {
    if (folder_name.empty()) folder_name = "Daz-Uvi";
    a->app_data_path = sprint("%/%/", kiv_app_data_root(), folder_name);
    a->machine_id = kiv_generate_fingerprint_hash(a->app_data_path);
    // Failures here surface later, when a save into the folder fails.
    make_directory_recursive(a->app_data_path, 0700);
    make_directory(a->app_data_path + "crashdumps/", 0700);
}

#ifndef KIV_BUILD_UNIX_TIME
#define KIV_BUILD_UNIX_TIME 0
#endif

Dideri_Time kiv_build_time() { return dideri_from_unix((s64)KIV_BUILD_UNIX_TIME, 0); }
