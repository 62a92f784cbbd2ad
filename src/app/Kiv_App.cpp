#include "app/Kiv_App.h"

#include <xxhash.h>

#include "Platform/Platform_File.h"
#include "Platform/Platform_Memory.h"
#include "Platform/Platform_Signals.h"
#include "app/Kiv_Merge_Tools.h"
#include "app/Kiv_Open_With.h"
#include "repo/Kiv_Repo_Files.h"

Kiv_App *app = nullptr;

// Tokens are tied to fingerprints made with this seed; changing it logs
// every saved bot out.
static constexpr u64 FINGERPRINT_SEED = 0x6B69765F6D616368ull;

// Heaps a client's threads share: measured on `kiv changes` over 100,000
// files, four kept its peak 5 MB lower than one a thread, as fast.
static constexpr s32 CLIENT_HEAPS = 4;
static constexpr std::string_view DEFAULT_APP_FOLDER = "Daz-Uvi";
static constexpr std::string_view PREFERENCES_FILE = "preferences.ini";
// A few settings and tool entries; anything larger is no preferences file.
static constexpr s64 PREFERENCES_MAX_BYTES = 16 << 20;

void kiv_app_init(Kiv_App *a, App_Version version) {
    a->version = version;
    a->start_time = current_time();
    random_seed(a->start_time.low | 1, (u64)a->start_time.high);
}

void kiv_app_set_log_level(Kiv_App *a, Kiv_Log_Level level) {
    if (a->set_role_log_level) a->set_role_log_level(a, level);
}

void kiv_app_set_mode(Kiv_App *a, Kiv_App_Mode mode) {
    a->mode = mode;
    kiv_repo_set_server_role(mode == Kiv_App_Mode::SERVER);
    // A server answers for what it saved; a client's files only must never be torn.
    set_save_guarantee(mode == Kiv_App_Mode::SERVER ? Save_Guarantee::DURABLE : Save_Guarantee::WHOLE);
    // A client's threads are few and mostly apart in time; a server's serve
    // connections at once and would wait for each other's heap.
    if (mode != Kiv_App_Mode::SERVER) platform_limit_heaps(CLIENT_HEAPS);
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

// The existing part of path nearest to it when that is no folder (a file or
// a link to one), else empty.
static std::string blocking_non_folder(std::string_view path) {
    std::string p(path);
    while (!p.empty()) {
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        if (file_exists(p)) return is_directory(p) ? std::string() : p;
        size_t slash = p.rfind('/');
        if (slash == std::string::npos || slash == 0) return std::string();
        p.resize(slash);
    }
    return std::string();
}

void kiv_app_init_preferences(Kiv_App *a, std::string_view folder_name) {
    if (folder_name.empty()) folder_name = DEFAULT_APP_FOLDER;
    a->app_data_path = sprint("%/%/", kiv_app_data_root(), folder_name);
    a->machine_id = kiv_generate_fingerprint_hash(a->app_data_path);
    // Other failures here surface later, when a save into the folder fails.
    if (!make_directory_recursive(a->app_data_path, 0700)) {
        std::string blocking = blocking_non_folder(a->app_data_path);
        if (!blocking.empty()) {
            // Name the cause, not the files inside that cannot exist.
            log_error("Cannot use the app-data folder %: % is not a folder", a->app_data_path, blocking);
            exit_process_now(1);
        }
    }
    make_directory(a->app_data_path + "crashdumps/", 0700);
    // Saves of a process killed half way left their temporaries behind.
    if (s64 removed = remove_dead_replacement_leftovers_below(a->app_data_path); removed > 0)
        log_debug("Removed % leftover(s) of earlier saves from %", removed, a->app_data_path);
    if (!kiv_app_load_preferences(a)) exit_process_now(1);
}

DV_INSTANTIATE_TEXT(Kiv_App_Preferences)

// The folder's name as given (or the default), for messages: the path
// without the app-data root.
static std::string app_folder_name(std::string_view app_data_path) {
    std::string root = kiv_app_data_root() + "/";
    std::string_view name = app_data_path;
    if (name.substr(0, root.size()) == root) name.remove_prefix(root.size());
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    return std::string(name);
}

bool kiv_app_load_preferences(Kiv_App *a) {
    std::string path = a->app_data_path + std::string(PREFERENCES_FILE);
    Kiv_Dv_File file = kiv_read_dv(path, PREFERENCES_MAX_BYTES);
    if (!file.read) {
        if (!file.missing) {
            // An existing file is never replaced by defaults: it may hold the user's settings.
            log_error("Failed to load %", path);
            a->preferences_refused = true;
            return true;
        }
        kiv_detect_merge_app(&a->preferences);
        kiv_add_default_open_with_entries(&a->preferences);
        a->preferences.no_commit = "#nocommit";
        (void)kiv_app_save_preferences(a);  // best effort: logged, and the first-run values hold for this run
        return true;
    }
    if (file.data_version <= 7) {
        log_error(
            "Aborting the launch of the client at % which has data version %, which Kiv % cannot upgrade from. Please "
            "launch the server with an earlier version before launching with this version:",
            app_folder_name(a->app_data_path), file.data_version, kiv_version_talloc());
        kiv_log_upgrade_releases(Kiv_Log_Level::DEBUG);
        log_error(
            "Sorry for the inconvenience but we don't want to keep legacy data formats poluting the core for too "
            "long.");
        return false;
    }
    // Newer data versions are read as this one. A file of this version or an
    // older one must hold nothing after its one property.
    s64 offset = file.offset;
    bool ok = file.format == Dv_Format::TEXT && read_text(file.bytes, &offset, &a->preferences, 0);
    if (ok && file.data_version <= CURRENT_DATA_VERSION) ok = dv_text_rest_is_blank(file.bytes, offset);
    if (!ok) {
        log_error("Failed to load %", path);
        a->preferences_refused = true;
    }
    // What could not be read stays in the file: only a whole read is upgraded.
    if (file.data_version == 8 && ok) {
        kiv_log_file_upgrade(path, file.data_version);
        (void)kiv_app_save_preferences(a);  // best effort: the old file still loads and upgrades next time
    }
    return true;
}

bool kiv_app_save_preferences(Kiv_App *a) {
    std::string path = a->app_data_path + std::string(PREFERENCES_FILE);
    make_directory_recursive(a->app_data_path, 0700);
    if (a->preferences_refused || !kiv_write_dv(path, a->preferences, "preferences")) {
        log_error("Failed to save %", path);
        return false;
    }
    return true;
}

// Made when kiv is linked; programs linked without it (the tests) have none.
extern "C" [[gnu::weak]] const long long kiv_build_unix_time;

Dideri_Time kiv_build_time() { return dideri_from_unix(&kiv_build_unix_time ? (s64)kiv_build_unix_time : 0, 0); }
