#pragma once
// The command line's front door: picks the run mode, prepares the app-data
// side, runs one command handler and tells main whether the loop runs.
#include "Base/Types.h"
#include "app/Kiv_App.h"
#include "app/Kiv_Main_Loop.h"
#include "cli/Kiv_Cli_Errors.h"
#include "cli/Kiv_Cli_Params.h"

struct Kiv_Client;

// The mode data of a command-line run.
struct Kiv_Cli_State {
    Kiv_Client *client = nullptr;
    // The command connected: losing the connection before it is done fails the run.
    bool expects_connection = false;
    bool was_authenticated = false;
    // Test builds: the run stays up until it is told to stop.
    bool keep_running = false;
    // What an init made of a folder that was no workspace; a failed run
    // removes it again.
    std::string made_workspace;  // the folder, empty when it was a workspace already
    bool made_server_folder = false;
    // What an init says it set up, said once the login went through: a
    // failed init takes the workspace back.
    std::string settings_line;
    // The command may open a folder that is no workspace (init makes one).
    bool runs_without_workspace = false;
    u64 save_failures_seen = 0;  // flushes that failed, as last looked at
    bool watches_dropped = false;
};

struct Kiv_Cli_Result {
    Kiv_Cli_Error error = Kiv_Cli_Error::NONE;
    std::string usage;   // "%1" stands for the program's name
    std::string detail;  // the option or value at fault, printed with the error

    Kiv_Cli_Result() = default;
    Kiv_Cli_Result(Kiv_Cli_Error e, std::string u = {}, std::string d = {})
        : error(e), usage(std::move(u)), detail(std::move(d)) {}
};

// The last step of a command before it acts, after the refusals its own
// options have: the parameters checked against the options it takes
// (kiv_cli_check_params). A refusal comes with the command's usage.
Kiv_Cli_Result kiv_cli_check_command(const Kiv_Cli_Params &params, std::span<const Kiv_Cli_Option> options,
                                     std::string_view usage, bool takes_paths = false);

using Kiv_Cli_Handler = Kiv_Cli_Result (*)(const Kiv_Cli_Params &params);

struct Kiv_Cli_Command {
    std::string_view word;
    Kiv_Cli_Handler handler;
};

// The command-line role's state on the application object.
void kiv_cli_enter(Kiv_App *a);
// process_ending: main's own call, after which the process exits; the
// client's memory is then left to the exit, unless leaks are checked.
void kiv_cli_leave(Kiv_App *a, bool process_ending = false);

// What the gui command asks of the GUI, which the entry point starts (the
// command line and the GUI are peers: neither calls the other).
struct Kiv_Cli_Gui_Start {
    bool wanted = false;
    std::string folder;  // empty: none given; ends with '/'
    std::string host;
    std::string port;
    std::string email;
    bool connect = true;  // false with -offline
};
extern Kiv_Cli_Gui_Start kiv_cli_gui_start;

// Returns should_exit: true when nothing is left for the main loop to do.
bool kiv_cli_handle_command(const Array<std::string_view> &args);
void kiv_cli_print_help();
Kiv_Role_Update_Result kiv_cli_update(f32 delta_time);

Kiv_Cli_Result kiv_cli_handle_init(const Kiv_Cli_Params &params);
Kiv_Cli_Result kiv_cli_handle_init_bot(const Kiv_Cli_Params &params);
// Four groups of four hexadecimal digits joined by '-'; false for zero.
bool kiv_cli_parse_bot_token(std::string_view text, u64 *token);
Kiv_Cli_Result kiv_cli_handle_git_import(const Kiv_Cli_Params &params);
Kiv_Cli_Result kiv_cli_handle_git_import_list(const Kiv_Cli_Params &params);
Kiv_Cli_Result kiv_cli_handle_server(const Kiv_Cli_Params &params);
// Fills kiv_cli_gui_start; never refuses.
Kiv_Cli_Result kiv_cli_handle_gui(const Kiv_Cli_Params &params);
// Writes each binary database given beside itself as Dv text ("%.txt").
Kiv_Cli_Result kiv_cli_handle_convert(const Kiv_Cli_Params &params);

// The handler of a command word (already lower-cased), or null.
Kiv_Cli_Handler kiv_cli_find_handler(std::string_view word);

// ---- Listing commands (Kiv_Cli_Lists.cpp) -----------------------------------------
// Each checks its options, opens the workspace's client and queues one request.
Kiv_Cli_Result kiv_cli_handle_user_list(const Kiv_Cli_Params &params);
Kiv_Cli_Result kiv_cli_handle_project_list(const Kiv_Cli_Params &params);
Kiv_Cli_Result kiv_cli_handle_branch_list(const Kiv_Cli_Params &params);
Kiv_Cli_Result kiv_cli_handle_tag_list(const Kiv_Cli_Params &params);
Kiv_Cli_Result kiv_cli_handle_cl_list(const Kiv_Cli_Params &params);
Kiv_Cli_Result kiv_cli_handle_print(const Kiv_Cli_Params &params);

// ---- Administration commands (Kiv_Cli_Admin.cpp) ------------------------------------
// Each checks its options, opens the workspace's client and queues one request.
Kiv_Cli_Result kiv_cli_handle_user_add(const Kiv_Cli_Params &params);
Kiv_Cli_Result kiv_cli_handle_user_edit(const Kiv_Cli_Params &params);
Kiv_Cli_Result kiv_cli_handle_user_reset_password(const Kiv_Cli_Params &params);
Kiv_Cli_Result kiv_cli_handle_branch_add(const Kiv_Cli_Params &params);
Kiv_Cli_Result kiv_cli_handle_tag_add(const Kiv_Cli_Params &params);
Kiv_Cli_Result kiv_cli_handle_tag_remove(const Kiv_Cli_Params &params);
Kiv_Cli_Result kiv_cli_handle_set_build_flag(const Kiv_Cli_Params &params);
Kiv_Cli_Result kiv_cli_handle_get_build_flag(const Kiv_Cli_Params &params);

// ---- Diff and conflict commands (Kiv_Cli_Diff.cpp) ----------------------------------
Kiv_Cli_Result kiv_cli_handle_diff(const Kiv_Cli_Params &params);
// Offline: opens no connection.
Kiv_Cli_Result kiv_cli_handle_conflict_list(const Kiv_Cli_Params &params);
Kiv_Cli_Result kiv_cli_handle_conflict_resolve(const Kiv_Cli_Params &params);
Kiv_Cli_Result kiv_cli_handle_conflict_reset(const Kiv_Cli_Params &params);

// ---- Lock commands and revert (Kiv_Cli_Locks.cpp) -----------------------------------
Kiv_Cli_Result kiv_cli_handle_lock(const Kiv_Cli_Params &params);
Kiv_Cli_Result kiv_cli_handle_unlock(const Kiv_Cli_Params &params);
Kiv_Cli_Result kiv_cli_handle_lock_list(const Kiv_Cli_Params &params);
Kiv_Cli_Result kiv_cli_handle_revert(const Kiv_Cli_Params &params);

// ---- Workspace commands (Kiv_Cli_Workspace.cpp) -----------------------------------
Kiv_Cli_Result kiv_cli_handle_switch_branch(const Kiv_Cli_Params &params);
Kiv_Cli_Result kiv_cli_handle_changes(const Kiv_Cli_Params &params);

// ---- Commit (Kiv_Cli_Commit.cpp) ---------------------------------------------------
Kiv_Cli_Result kiv_cli_handle_commit(const Kiv_Cli_Params &params);

// ---- Get commands (Kiv_Cli_Get.cpp) ------------------------------------------------
Kiv_Cli_Result kiv_cli_handle_get(const Kiv_Cli_Params &params);
Kiv_Cli_Result kiv_cli_handle_get_latest(const Kiv_Cli_Params &params);
Kiv_Cli_Result kiv_cli_handle_get_stable(const Kiv_Cli_Params &params);
