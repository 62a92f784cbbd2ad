#pragma once
// Operations that the command line, the GUI and an editor plug-in ask of a
// client, kept in order and run one at a time from the front of the client's
// queue. Every entry owns its texts and lists: callers hand over copies, so
// nothing an entry holds can go away under it while it waits.
//
// Sections: types and states - the arguments of each type - tasks of the git importer - the entry and the queue.
#include "Platform/Platform_Process.h"
#include "Platform/Platform_Time.h"
#include "protocol/Kiv_Command_Requests.h"  // Kiv_Client_Print_Mask
#include "protocol/Kiv_Server_Config.h"
#include "repo/Kiv_Branch.h"
#include "repo/Kiv_Changelist.h"
#include "repo/Kiv_Flags.h"
#include "repo/Kiv_Lock.h"
#include "users/Kiv_User.h"
#include "workspace/Kiv_Conflict.h"
#include "workspace/Kiv_Ws_Client.h"

// ---- Types and states -----------------------------------------------------------

// clang-format off
DV_ENUM(Kiv_Queued_Request_Type, u8, (ADMIN_LOG_SYNC, 0), (FIREWALL_EDIT, 1), (FIREWALL_GET, 2), (SERVER_CONFIG, 3),
        (PROJECT_SYNC, 4), (USER_ADD, 5), (USER_EDIT, 6), (USER_RESET_PASSWORD, 7), (CHANGES, 8), (BRANCH_ADD, 9),
        (SWITCH_BRANCH, 10), (GET_CHANGELIST, 11), (COMMIT, 12), (LOCK_ASSETS, 13), (UNLOCK_ASSETS, 14),
        (LOCK_FILE_PATHS, 15), (UNLOCK_FILE_PATHS, 16), (LOCK_LIST, 17), (REVERT, 18), (SHELF_REMOVE, 19),
        (SYNC_COMMITTED_CL, 20), (TAG_ADD, 21), (TAG_REMOVE, 22), (CONTENT_FLAG_CHANGE, 23), (BUILD_FLAG_CHANGE, 24),
        (BUILD_FLAG_GET, 25), (HOOK_FORCE_TRIGGER, 26), (RECONCILE, 27), (MAINTENANCE, 28), (CHECK_INTEGRITY, 29),
        (PRINT_CL, 30), (PRINT_USER, 31), (PRINT_ASSET, 32), (CL_LIST, 33), (RESOLVE_CONFLICTS, 34),
        (CONFLICT_LIST, 35), (DIFF, 36), (DIFF_CLI, 37), (PLUGIN_REQUEST, 38), (IMPORT_GIT_BRANCHES, 39),
        (IMPORT_GIT_DATA, 40), (GIT_IMPORT, 41), (GIT_CHECKOUT, 42))
// clang-format on

DV_ENUM(Kiv_Queued_Request_State, s64, (NONE, 0), (RUNNING, 1), (FINISHED, 2))

// Who asked for a diff, and so what is done with the two versions written out.
DV_ENUM(Kiv_Diff_Type, u8, (FROM_EXTERNAL_APP, 0), (FROM_QUICK_DIFF, 1), (FROM_PLUGIN, 2), (FROM_CLI, 3))
DV_ENUM(Kiv_Diff_Cli_Arg_Type, u8, (REVISION, 0), (CHANGELIST, 1))
struct Kiv_Diff_Cli_Arg {
    Kiv_Diff_Cli_Arg_Type type = Kiv_Diff_Cli_Arg_Type::REVISION;
    std::string value;  // the token after the option, as typed
};

struct Kiv_Plugin_Request;

// ---- The arguments of each type -------------------------------------------------

struct Kiv_Queued_Admin_Log_Sync {
    Kiv_Client_Print_Mask print_mask = (Kiv_Client_Print_Mask)0;
    std::string project_id_or_name;
    u32 cl_id = 0;
    bool sync_project = false;
};
struct Kiv_Queued_Firewall_Edit {
    std::string ip;
    bool is_adding = false;
    bool to_whitelist = false;
};
struct Kiv_Queued_Server_Config {
    Kiv_Server_Config config;
};
struct Kiv_Queued_Project_Sync {
    std::string project_id_or_name;
};
struct Kiv_Queued_User_Add {
    Kiv_User_Data user_data;
};
struct Kiv_Queued_User_Edit {
    std::string email_or_username;
    Kiv_User_Data user_data;
    bool change_role = false;
    // Callers that do not know the user's permissions must not clear them.
    bool change_permissions = false;
};
struct Kiv_Queued_User_Reset_Password {
    Array<std::string> users;
};
struct Kiv_Queued_Changes {
    s64 ws_cl_id = 0;
    s64 file_limit = 0;
};
struct Kiv_Queued_Branch_Add {
    std::string project_id_or_name;
    std::string branch_name;
    Kiv_Branch_State branch_state = Kiv_Branch_State::ACTIVE;
    u32 root_cl_id = 0;
    bool auto_switch = false;
};
struct Kiv_Queued_Switch_Branch {
    std::string project_id_or_name;
    std::string branch_id_or_name;
};
struct Kiv_Queued_Get {
    std::string cl_id_or_tag;  // read when the request runs, unless by_id
    u32 cl_id = 0;             // by_id: the changelist (0 the head)
    bool by_id = false;
    bool full_get = true;
};
struct Kiv_Queued_Commit {
    s64 ws_cl_id = 0;
    std::string comment;
    bool unlock_assets = false;
    u32 override_user_id = 0;
    Dideri_Time override_time = KIV_NO_TIME;
};
struct Kiv_Queued_Lock_Assets {
    Array<u32> asset_ids;
};
struct Kiv_Queued_Unlock_Assets {
    Array<u32> asset_ids;
    bool force = false;
};
struct Kiv_Queued_Lock_File_Paths {
    Array<std::string> file_paths;
    std::string user;
    Kiv_Lock_Request_Type lock_type = Kiv_Lock_Request_Type::AUTOMATIC;
};
struct Kiv_Queued_Unlock_File_Paths {
    Array<std::string> file_paths;
    bool force = false;
};
struct Kiv_Queued_Lock_List {
    std::string user;
};
struct Kiv_Queued_Revert {
    s64 ws_cl_id = 0;
    bool keep_locks = false;
};
struct Kiv_Queued_Shelf_Remove {
    std::string project_id_or_name;
    u32 cl_id = 0;
    Array<u32> asset_ids;
};
struct Kiv_Queued_Sync_Committed_Cl {
    u32 project_id = 0;
    u32 cl_id = 0;
};
struct Kiv_Queued_Tag_Add {
    std::string project_id_or_name;
    u32 cl_id = 0;
    std::string tag_name;
    bool allow_move = false;
};
struct Kiv_Queued_Tag_Remove {
    std::string project_id_or_name;
    std::string tag_name;
};
struct Kiv_Queued_Content_Flag_Change {
    std::string project_id_or_name;
    u32 cl_id = 0;
    u8 flag_id = 0;
    bool set = false;
};
struct Kiv_Queued_Build_Flag_Change {
    std::string project_id_or_name;
    std::string cl_id_or_tag;
    std::string flag_name;
    std::string data;
    Kiv_Build_Flag_State flag_state = Kiv_Build_Flag_State::NONE;
    bool ignore_data = false;
};
struct Kiv_Queued_Build_Flag_Get {
    std::string cl_id_or_tag;
    std::string flag_name;
    // The changelist was asked for first: another workspace may have set the flag.
    bool cl_synced = false;
};
struct Kiv_Queued_Hook_Force_Trigger {
    u32 project_id = 0;
    u32 cl_id = 0;
    s64 hook_index = 0;
};
struct Kiv_Queued_Reconcile {
    Kiv_Reconcile_Type type = Kiv_Reconcile_Type::NONE;
    Array<Kiv_Reconcile_Path> paths;
};
struct Kiv_Queued_Maintenance {
    std::string project_id_or_name;
    bool free_cls = false;
    bool free_manifests = false;
};
struct Kiv_Queued_Check_Integrity {
    u32 from_cl_id = 0;
    s64 num_cls_can_check = 0;
    std::string project_id_or_name;
};
struct Kiv_Queued_Print_Cl {
    std::string cl_id_or_tag;
    bool use_utc = false;
};
struct Kiv_Queued_Print_User {
    std::string user;  // id, username or e-mail
};
struct Kiv_Queued_Print_Asset {
    std::string asset;  // id or path
};
struct Kiv_Queued_Cl_List {
    std::string project_id_or_name;
    u32 from_cl_id = 0;  // 0 means 1
    s64 limit = 0;       // 0: no limit
    bool git_format = false;
    std::string output;           // the file written
    bool project_synced = false;  // the project's changelists were asked for first
};
struct Kiv_Queued_Resolve_Conflicts {
    s64 index = 0;
    u64 get_assets_request_id = 0;
    Kiv_Conflict_Resolve resolve;
};
struct Kiv_Queued_Conflict_List {
    Array<std::string> relative_paths_norm;
};
struct Kiv_Queued_Diff {
    u32 asset_id = 0;
    Kiv_Shelf_Id left_shelf_id;
    Kiv_Shelf_Id right_shelf_id;
    u64 get_assets_request_id = 0;
    Kiv_Diff_Type diff_type = Kiv_Diff_Type::FROM_EXTERNAL_APP;
};
// An editor's request: what its work did, for its answer to tell and, when
// the work came to nothing, to undo.
struct Kiv_Queued_Plugin_Moved_File {
    Flat_Array_Locator file;
    s32 from_ws_cl_id = 0;  // the changelist it was in before
};
struct Kiv_Queued_Plugin_Request {
    Kiv_Plugin_Request *request = nullptr;      // owned
    u64 session = 0;                            // the editor session that asked: the answer is its alone
    bool started = false;                       // its work could be set off
    s32 ws_cl_id = 0;                           // FILE_COMMIT: the changelist made for it
    Array<Kiv_Queued_Plugin_Moved_File> moved;  // FILE_COMMIT: the files taken into it
};
struct Kiv_Queued_Diff_Cli {
    std::string relative_path;
    Array<Kiv_Diff_Cli_Arg> args;
};
struct Kiv_Queued_Git_Import {
    std::string git_branch_name;
    std::string from_hash;
    bool allow_non_empty = false;
    f64 start_time = 0;
    Array<std::string> commits;
    s64 index = 0;
    s64 num_commits_without_maintenance = 0;
};

// ---- Tasks of the git importer --------------------------------------------------

enum class Kiv_Task_State : s64 { NONE = 0, RUNNING = 1, OK = 2, FAILED = 3 };

inline bool kiv_task_is_finished(Kiv_Task_State state) {
    return state == Kiv_Task_State::OK || state == Kiv_Task_State::FAILED;
}

// One git query of the importer (git_import/) in progress, held by the
// request that drives it.
struct Kiv_Import_Git_Task {
    Kiv_Task_State state = Kiv_Task_State::NONE;
    f64 time_started = 0;
    f64 time_finished = 0;
    std::string_view git_output;  // in the importer's pool once git has ended
    s64 offset = 0;
    // While git runs: the child and what it has written so far.
    Process process;
    std::string output;
    bool git_running = false;
    // The importer's generation when the query started: a reset in between
    // ends the query without touching the importer again.
    u64 generation = 0;
};

struct Kiv_Queued_Import_Git_Query {
    Kiv_Import_Git_Task task;
};
struct Kiv_Queued_Git_Checkout {
    s64 commit_index = 0;
    bool has_run_git = false;
    // The COMMIT queued with this checkout: it is dropped when the checkout
    // fails or changes nothing, so that nothing is committed in its name.
    u64 commit_request_id = 0;
    Process process;  // git, while it runs
    bool git_running = false;
    // The first checkout of a run also asks git which files it does not
    // track: those in a workspace changelist are the workspace's own changes.
    bool check_untracked = false;
    bool has_run_status = false;
    std::string status_output;
    // Paths the branch holds apart from git: listed before the checkout,
    // and after it the paths the commit itself changes.
    bool has_read_tree = false;
    bool has_listed_kept = false;
    bool has_run_changed = false;
    std::string changed_output;
    bool has_restored = false;  // the kept paths git overwrote are back
};

// ---- The entry and the queue ----------------------------------------------------

// One member per type that carries data, the one of the entry's type in use.
struct Kiv_Queued_Request_Data {
    Kiv_Queued_Admin_Log_Sync admin_log_sync;
    Kiv_Queued_Firewall_Edit firewall_edit;
    Kiv_Queued_Server_Config server_config;
    Kiv_Queued_Project_Sync project_sync;
    Kiv_Queued_User_Add user_add;
    Kiv_Queued_User_Edit user_edit;
    Kiv_Queued_User_Reset_Password user_reset_password;
    Kiv_Queued_Changes changes;
    Kiv_Queued_Branch_Add branch_add;
    Kiv_Queued_Switch_Branch switch_branch;
    Kiv_Queued_Get get;
    Kiv_Queued_Commit commit;
    Kiv_Queued_Lock_Assets lock_assets;
    Kiv_Queued_Unlock_Assets unlock_assets;
    Kiv_Queued_Lock_File_Paths lock_file_paths;
    Kiv_Queued_Unlock_File_Paths unlock_file_paths;
    Kiv_Queued_Lock_List lock_list;
    Kiv_Queued_Revert revert;
    Kiv_Queued_Shelf_Remove shelf_remove;
    Kiv_Queued_Sync_Committed_Cl sync_committed_cl;
    Kiv_Queued_Tag_Add tag_add;
    Kiv_Queued_Tag_Remove tag_remove;
    Kiv_Queued_Content_Flag_Change content_flag_change;
    Kiv_Queued_Build_Flag_Change build_flag_change;
    Kiv_Queued_Build_Flag_Get build_flag_get;
    Kiv_Queued_Hook_Force_Trigger hook_force_trigger;
    Kiv_Queued_Reconcile reconcile;
    Kiv_Queued_Maintenance maintenance;
    Kiv_Queued_Check_Integrity check_integrity;
    Kiv_Queued_Print_Cl print_cl;
    Kiv_Queued_Print_User print_user;
    Kiv_Queued_Print_Asset print_asset;
    Kiv_Queued_Cl_List cl_list;
    Kiv_Queued_Resolve_Conflicts resolve_conflicts;
    Kiv_Queued_Conflict_List conflict_list;
    Kiv_Queued_Diff diff;
    Kiv_Queued_Diff_Cli diff_cli;
    Kiv_Queued_Plugin_Request plugin;
    Kiv_Queued_Import_Git_Query import_git_branches;
    Kiv_Queued_Import_Git_Query import_git_data;
    Kiv_Queued_Git_Import git_import;
    Kiv_Queued_Git_Checkout git_checkout;
};

struct Kiv_Client;
struct Kiv_Queued_Request;
// True when the request has no more work; false runs it again on a later pass.
using Kiv_Queued_Request_Proc = bool (*)(Kiv_Client *client, Kiv_Queued_Request *request);

// Stored by value: a pointer to an entry holds only until the next insertion
// or removal.
struct Kiv_Queued_Request {
    u64 id = 0;
    Kiv_Queued_Request_Type type = Kiv_Queued_Request_Type::ADMIN_LOG_SYNC;
    u32 project_id = 0;  // the project the workspace must be on when it runs; 0: any
    u32 branch_id = 0;   // checked only with project_id; 0: any
    Kiv_Queued_Request_Proc proc = nullptr;
    Kiv_Queued_Request_State state = Kiv_Queued_Request_State::NONE;
    bool can_run_offline = false;
    // Work it set off was refused, by the client or the server (logged):
    // what it answers, if anything, says so.
    bool failed = false;
    Kiv_Queued_Request_Data data;
};

struct Kiv_Client_Request_Queue {
    u64 last_request_id = 0;             // ids 1, 2, 3 ... never reused
    Array<Kiv_Queued_Request> requests;  // element 0 is the front, the only one that runs
    // The request whose work runs now: its procedure, or the answer, get or
    // shelve it set off. Requests created meanwhile go in front of it.
    u64 current_request_id = 0;
    bool is_processing = false;                      // a procedure runs
    Array<Kiv_Queued_Request> requests_waiting_add;  // created while one runs, in creation order
    // Operations refused on the client's side or by the server: a
    // command-line run with any ends with exit code 1.
    s64 num_failed = 0;
};
