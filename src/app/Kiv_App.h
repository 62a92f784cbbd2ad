#pragma once
// The one application object every role reaches: run mode, version, machine
// identity, app-data folder, preferences, tick timing and the root of the
// active role.
#include "App_Version/App_Version.h"
#include "Base/Base.h"
#include "Platform/Platform_Time.h"
#include "app/Kiv_App_Login.h"
#include "app/Kiv_App_Preferences.h"
#include "util/Kiv_Entity.h"

enum class Kiv_App_Mode : u8 { CLI = 0, GUI = 1, SERVER = 2 };

// The roots of the roles, each made and freed by its role's enter and leave.
struct Kiv_Cli_State;
struct Kiv_Server;
struct Kiv_Gui;

struct Kiv_App {
    App_Version version;
    u64 machine_id = 0;
    std::string app_data_path;  // ends with '/'
    Kiv_App_Preferences preferences;
    Kiv_Login_Db login_db;
    // kiv_login.db exists but could not be taken: it is never saved over.
    bool login_db_refused = false;
    // preferences.ini exists but could not be read whole: the settings it
    // holds are never saved over.
    bool preferences_refused = false;
    Kiv_App_Mode mode = Kiv_App_Mode::CLI;

    f64 tick_rate = 0;  // 0: not chosen yet
    f64 tick = 0;
    Dideri_Time start_time;
    f64 tick_start = 0;
    f64 delta_time = 0;
    f64 tick_deadline = 0;
    f64 average_frame_time = 0;
    f64 average_update_time = 0;
    f64 average_render_time = 0;

    Kiv_Entity_Manager entity_manager;  // the GUI's windows and dialogs

    // The active role's state: at most one is set.
    Kiv_Cli_State *cli = nullptr;
    Kiv_Server *server = nullptr;
    Kiv_Gui *gui = nullptr;

    // The process's exit code: failures of the command line make it 1.
    s32 exit_code = 0;

    // The active role's own change of its log level, set when the role starts.
    void (*set_role_log_level)(Kiv_App *a, Kiv_Log_Level level) = nullptr;
};

// The application global.
extern Kiv_App *app;

constexpr App_Version KIV_VERSION = {{1, 0, 5, 0}};

void kiv_app_init(Kiv_App *a, App_Version version);
// The active role's log level: its logger's filter and the level its
// settings keep. Nothing without a role that takes one.
void kiv_app_set_log_level(Kiv_App *a, Kiv_Log_Level level);
// Picks the run mode; the repository code is told whether it is the server.
void kiv_app_set_mode(Kiv_App *a, Kiv_App_Mode mode);
std::string_view kiv_version_talloc();
std::string_view kiv_app_data_path_talloc(std::string_view name);
u64 kiv_generate_fingerprint_hash(std::string_view app_data_path);
// The app-data root: $LOCALAPPDATA, else $XDG_DATA_HOME, else ~/.local/share.
std::string kiv_app_data_root();
// Sets the app-data folder and the machine id, creates the folders, then
// loads the preferences; ends the process with exit code 1 when the file is
// too old to upgrade.
void kiv_app_init_preferences(Kiv_App *a, std::string_view folder_name);
// Loads preferences.ini from the app-data folder, or on a first start fills
// the first-run values and creates it. False, after logging why, when the
// file is too old to upgrade (the caller ends the process).
bool kiv_app_load_preferences(Kiv_App *a);
// Writes the preferences whole; false (and logged) when it could not, or when
// the file was there but did not load.
[[nodiscard]] bool kiv_app_save_preferences(Kiv_App *a);

// The time the program was built, stamped in by the build.
Dideri_Time kiv_build_time();
