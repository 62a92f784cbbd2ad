#pragma once
// One client session: one workspace folder bound to one server. It owns the
// workspace record, its one connection, its own logger, its copies of the
// server's users, projects and admin log, the requests kept back until the
// connection can take them and the queue of operations.
//
// Sections: the record (with its shelve, commit and lock answers, get
// answers, conflicts and diffs, shelves, shelf removals and syncs, and get
// pipeline); life and paths (Kiv_Client.cpp); update, connect and login
// (Kiv_Client_Update.cpp);
// sending and request errors (Kiv_Client_Requests.cpp); responses
// (Kiv_Client_Responses.cpp); admin log (Kiv_Client_Admin_Log.cpp); project
// sync (Kiv_Client_Project_Sync.cpp); the queue (Kiv_Client_Queue.cpp);
// built-in server (Kiv_Client_Builtin_Server.cpp); internal state dump
// (Kiv_Client_Dump.cpp); shelve answers (Kiv_Client_Shelve_Responses.cpp);
// locks (Kiv_Client_Locks.cpp); server notifications
// (Kiv_Client_Notifications.cpp); administration requests
// (Kiv_Client_Admin_Requests.cpp); committed changelist sync
// (Kiv_Client_Cl_Sync.cpp); branch switch (Kiv_Client_Branch_Switch.cpp);
// print and list requests (Kiv_Client_Print.cpp); administration through the
// queue (Kiv_Client_Queue_Admin.cpp); tag and build-flag requests
// (Kiv_Client_Queue_Tags.cpp); conflicts (Kiv_Client_Conflicts.cpp); diffs
// (Kiv_Client_Diff.cpp); lock requests (Kiv_Client_Lock_Requests.cpp);
// revert and shelf removal (Kiv_Client_Revert.cpp,
// Kiv_Client_Shelf_Remove.cpp); workspace requests
// (Kiv_Client_Queue_Workspace.cpp); the workspace in the client's update
// (Kiv_Client_Workspace.cpp); shelve and commit (Kiv_Client_Shelve.cpp,
// Kiv_Client_Upload.cpp, Kiv_Client_Commit.cpp); get pipeline
// (Kiv_Client_Get*.cpp, declared in client/Kiv_Client_Get.h); unshelving
// and merging (Kiv_Client_Unshelve.cpp, Kiv_Client_Merge.cpp). The handlers
// of the answers themselves are the client's own: client/Kiv_Client_Answers.h.
#include "String_Cache/String_Cache.h"
#include "client/Kiv_Actionable_Notification.h"
#include "client/Kiv_Client_Get_Progress.h"
#include "client/Kiv_Client_Options.h"
#include "client/Kiv_Queued_Request.h"
#include "protocol/Kiv_Admin_Log_File.h"
#include "protocol/Kiv_Connection.h"
#include "protocol/Kiv_Server_Config.h"
#include "repo/Kiv_Project_Db.h"
#include "users/Kiv_Firewall.h"
#include "users/Kiv_User_Db.h"
#include "util/Kiv_Log.h"
#include "workspace/Kiv_Workspace.h"
#include "workspace/Kiv_Ws_Client.h"  // Kiv_Client_State, with the reconcile's part of the client
struct Kiv_Plugin;
struct Kiv_Import_Git;
// The answer to "may earlier resolutions be overridden?", one per client.
enum class Kiv_Resolve_Permission_State : u64 { NONE = 0, ASKED = 1, REFUSED = 2, GRANTED = 3 };
struct Kiv_Resolve_Permission {
    Kiv_Resolve_Permission_State state = Kiv_Resolve_Permission_State::NONE;
    u32 asset_id = 0;  // the first asked-for conflict resolved otherwise
    Kiv_Conflict_State asset_state = Kiv_Conflict_State::NONE;
    s64 num_need_permission = 0;
};
// One manual merge at a time per client: the tool's process and the
// conflict it works on, until the user accepts or rejects the result.
enum class Kiv_Merge_State : u8 { NONE = 0, RUNNING = 1, REJECTED = 2, ACCEPTED = 3 };
struct Kiv_Merge_In_Progress {
    Kiv_Merge_State state = Kiv_Merge_State::NONE;
    Kiv_Conflict conflict{};
    Process process;
};

// What the user must type before the login can go on.
enum class Kiv_Login_State : u8 { NONE = 0, INPUT_PASSWORD = 1, INPUT_AND_CONFIRM_PASSWORD = 2 };

// ---- The record ---------------------------------------------------------------

struct Kiv_Client_Kept_Requests {
    s64 current_index = 0;  // the next one to send
    Array<Kiv_Command_Request> entries;
};

// time_can_reconnect of a client that is not waiting to reconnect.
constexpr f64 KIV_NEVER = 1.7976931348623157e308;

// Seconds since program start on the monotonic clock unless said otherwise.
// The place of the file a get's copy writes, as the get found it: what the
// tree knows of the file, else what was on disk when its copy began. The copy
// replaces only that; anything else is local work saved meanwhile.
struct Kiv_Get_Decoder;
struct Kiv_Get_Copy_Slot;
struct Kiv_Get_Early_Copies;

struct Kiv_Get_Place {
    // Where the file is: its name may differ in case from the one the copy
    // writes, when the changelist renamed it so.
    std::string path;
    bool existed = false;
    s64 size = 0;
    Dideri_Time time;
    u32 change_stamp = 0;
    bool has_checksum = false;  // the tree's checksum of that content
    u64 checksum = 0;
};

// A shelve put off until the client knows its changelist's newest shelf: the
// server holds a revision this workspace never recorded (a shelve whose end
// was stored but whose answer was lost).
struct Kiv_Shelve_After_Sync {
    u32 cl_id = 0;  // 0: none waits
    s32 ws_cl_id = 0;
    Array<Flat_Array_Locator> files;
    Array<u32> assets_to_revert;
    Kiv_Post_Shelve_Options options;
};

struct Kiv_Client {
    s64 session_id = -1;
    Kiv_Client_Options options;  // as its maker gave them
    std::string host;
    std::string port;
    std::string email;  // "bot" marks a bot workspace
    u64 token = 0;      // a bot workspace's credential, as sent
    Kiv_Connection *connection = nullptr;
    Kiv_Server_Config server_config;
    Kiv_Admin_Log admin_log;
    Kiv_Firewall *firewall = nullptr;
    Kiv_User_Db user_db;
    Kiv_Project_Db project_db;
    String_Cache string_cache;
    Kiv_Workspace *workspace = nullptr;
    // The editor link of the workspace (client/Kiv_Client_Plugin.h); null
    // where the client does not run long enough to answer an editor.
    Kiv_Plugin *plugin = nullptr;
    // The git importer (git_import/Kiv_Import_Git.h) while its window or an
    // import needs it; the importer, a layer above, leaves its release here.
    Kiv_Import_Git *import = nullptr;
    void (*free_import)(Kiv_Client *client) = nullptr;
    // Called once a pass while set: the importer starts a checkout as soon
    // as the commit before it no longer reads the files.
    void (*step_import)(Kiv_Client *client) = nullptr;
    // The workspace's files, scans, reconcile and watchers; it also holds the
    // client's state and whether this pass did any work.
    Kiv_Ws_Client ws;
    Kiv_Client_Logger_Data logger_data;
    f64 time_can_reconnect = KIV_NEVER;
    s64 times_failed_reconnection = 0;
    u64 last_request_id = 0;
    Kiv_Client_Kept_Requests requests;
    Kiv_Client_Request_Queue request_queue;
    f64 time_can_free_cls = 0;
    // A changelist the workspace committed is not yet in the branch's assets
    // here (a commit cut off after its answer): statuses decided meanwhile
    // compared the files with older revisions.
    bool own_commit_not_synced = false;
    // The changelist this run recorded for a commit an earlier run had asked
    // for but never recorded (0: none): a retry of that commit is done.
    u32 commit_recorded_late = 0;
    Kiv_Shelve_After_Sync shelve_after_sync;
    u32 shelve_resumed_cl_id = 0;  // put off once this run: never again
    Kiv_Login_State login_state = Kiv_Login_State::NONE;
    // Logins refused for a wrong password or token since the last success: a
    // run with nobody to answer must not retry for ever.
    s64 times_login_refused = 0;
    // The server refused this user's login for good (no such active user, a
    // wrong password at the command line): the reason was said, and a run
    // must not blame the connection for it.
    bool login_refused = false;
    // The last refusal's line, until a login passes (the GUI shows it).
    std::string login_refusal;
    // What a command-line run prints as its very last lines, once the
    // connection closed: a result a script reads (a build flag and its data)
    // is never followed by a status line of a sync that ran meanwhile.
    std::string closing_text;
    // The heartbeat counts on the monotonic clock: the connection's wall-clock
    // stamp may jump.
    f64 time_last_heartbeat = 0;

    // ---- Shelve, commit and lock answers ----
    u64 last_actionable_notification_id = 0;
    Array<Kiv_Actionable_Notification> new_actionable_notifications;  // the last 30 s (GUI only)
    Array<Kiv_Actionable_Notification> actionable_notifications;      // older, still unanswered

    // ---- Get answers (Kiv_Client_Get_Responses.cpp) ----
    // Starts a get of a changelist of the current branch (0: its head; with
    // whole_workspace the files it does not hold are removed too). The get
    // pipeline sets it; while it is null nothing here can start a get.
    void (*start_get)(Kiv_Client *client, u32 cl_id, bool whole_workspace) = nullptr;

    // ---- Conflicts and diffs (Kiv_Client_Conflicts.cpp, Kiv_Client_Diff.cpp) ----
    Kiv_Resolve_Permission resolve_permission;  // answered by "Override Previously Resolved?"
    Kiv_Merge_In_Progress merge_in_progress;    // answered by "Accept Merge?"
    // Fetches revisions into the local manifest chunks without touching the
    // workspace; the id of its GET_BEGIN, 0 when refused. The get pipeline
    // sets it; while it is null only what the chunks hold already is used.
    u64 (*get_assets)(Kiv_Client *client, std::span<const Kiv_Shelve_Asset> assets,
                      Kiv_Changelist_Get_Type type) = nullptr;
    // Opens a popup of the GUI by name on its next frame; null outside the
    // GUI, and then nothing is asked.
    void (*open_popup)(Kiv_Client *client, std::string_view name) = nullptr;
    // Takes the bot's login token that a BOT_TOKEN_GET answered; null outside
    // the GUI, and then the token goes nowhere (it never reaches a log line).
    void (*bot_token_received)(Kiv_Client *client, u64 token) = nullptr;
    // Shows a desktop notification; null outside the GUI.
    void (*show_tray_notification)(std::string_view title, std::string_view text) = nullptr;

    // ---- Shelves, shelf removals and syncs (Kiv_Client_Shelve.cpp, Kiv_Client_Shelf_Remove.cpp,
    // Kiv_Client_Cl_Sync.cpp) ---- Over the connection; ended with it (kiv_client_disconnect).
    u64 last_shelve_id = 0;
    u64 last_uid = 0;  // changelist syncs and shelf removals
    Array<Kiv_Sync_Changelist> sync_cls_in_progress;
    Array<Kiv_Changelist_Shelve> shelves_in_progress;
    Array<Kiv_Shelf_Remove> shelf_removes_in_progress;

    // ---- Get pipeline (Kiv_Client_Get*.cpp) ----
    Kiv_Changelist_Get get;  // state NONE: none
    u64 last_get_id = 0;
    s64 last_transfer_id = 0;  // the get's transfers over the connection
    // The workspace file being written by the get's copy, beside its place
    // until it is whole and proved.
    Replacement_File get_replacement;
    Kiv_Get_Place get_place;
    // The copies decoded ahead of it on the decoder's workers, in asset order.
    Kiv_Get_Decoder *get_decoder = nullptr;
    Array<Kiv_Get_Copy_Slot *> get_copies;
    // Downloaded assets decoded during the download, in download order; the
    // copy takes each over when its turn comes.
    Kiv_Get_Early_Copies *get_early = nullptr;
    // The copy's last step stopped at a copy its worker has not finished;
    // the worker wakes the loop when it has.
    bool get_copy_waits = false;
    bool asked_idle_wait = false;  // the last update gave a wake_at
};

// ---- Life and paths (Kiv_Client.cpp) ---------------------------------------------

Kiv_Client *kiv_client_create(std::string_view host, std::string_view port, std::string_view email,
                              Kiv_Logger_Output output, const Kiv_Client_Options &options = {});
// Opens a client on a workspace folder (absolute, ending in '/'): loads the
// workspace, takes the folder's single-instance lock, opens the admin log and
// loads the user and project copies; connects when asked and the workspace
// knows where to. Null (logged) when the workspace cannot be opened.
// watch_files: kiv_client_start_watchers follows; the watches are registered
// (and ws_files.db read) on threads while the databases load.
Kiv_Client *kiv_client_create_from_workspace(std::string_view folder, Kiv_Logger_Output output, bool connect,
                                             bool auto_sync, bool watch_files = false,
                                             const Kiv_Client_Options &options = {});
bool kiv_client_init_workspace(Kiv_Client *client, std::string_view folder);
void kiv_client_destroy(Kiv_Client *client, bool process_ending);

// The owner's side of workspace.cfg, from the client's members.
Kiv_Workspace_Login kiv_client_workspace_login(const Kiv_Client *client);
// Saves workspace.cfg with the client's login; false, logged, when it could not.
bool kiv_client_save_workspace(Kiv_Client *client);
// Whether a changelist of the workspace's committed ones is missing from the
// local copy of its branch's assets.
bool kiv_client_own_commit_not_synced(Kiv_Client *client);

std::string_view kiv_client_get_path_talloc(const Kiv_Client *client, std::string_view name);
std::string_view kiv_client_get_path_talloc(const Kiv_Client *client, u32 project_id);
std::string_view kiv_client_get_path_talloc(const Kiv_Client *client, u32 project_id, u32 branch_id);

Kiv_Project *kiv_client_get_project(Kiv_Client *client);
Kiv_Project *kiv_client_get_project(Kiv_Client *client, u32 project_id);
struct Kiv_Client_Branch {
    Kiv_Branch *branch = nullptr;
    Kiv_Project *project = nullptr;
};
Kiv_Client_Branch kiv_client_get_branch(Kiv_Client *client);
Kiv_Client_Branch kiv_client_get_branch(Kiv_Client *client, u32 project_id, u32 branch_id);
Kiv_Project *kiv_client_get_project_by_id_or_name(Kiv_Client *client, std::string_view text);
Kiv_User *kiv_client_get_user(Kiv_Client *client, u32 user_id);
void kiv_client_set_log_level(Kiv_Client *client, Kiv_Log_Level level);

// ---- Update, connect and login (Kiv_Client_Update.cpp) ----------------------------

constexpr f64 KIV_HEARTBEAT_INTERVAL = 120.0;
constexpr f64 KIV_RECONNECT_STEP = 30.0;
constexpr f64 KIV_RECONNECT_MAX = 300.0;
constexpr f64 KIV_FREE_CLS_INTERVAL = 3600.0;
// Refused logins in a row after which the client stops logging in by itself.
constexpr s64 KIV_MAX_LOGIN_REFUSALS = 3;
// Steps of the editor link in one tick of the client.
constexpr s64 KIV_PLUGIN_STEPS_PER_TICK = 16;

struct Kiv_Client_Update_Result {
    f64 seconds = 0;
    bool done = false;  // command line: disconnected, idle and nothing queued
    // Command line, waiting for the server alone (its handshake, answers):
    // tick clock seconds of the next time-driven work, at most
    // KIV_CLIENT_LONGEST_IDLE_WAIT away; 0 otherwise.
    f64 wake_at = 0;
};
constexpr f64 KIV_CLIENT_LONGEST_IDLE_WAIT = 1.0;
Kiv_Client_Update_Result kiv_client_update(Kiv_Client *client, f32 delta_time);
void kiv_client_connect(Kiv_Client *client);
// The get, shelves, shelf removals and syncs end with the connection:
// cancelled (logged), then the connection disconnects.
void kiv_client_disconnect(Kiv_Client *client);
void kiv_client_request_reconnect(Kiv_Client *client);
void kiv_client_login_start(Kiv_Client *client);
void kiv_client_login(Kiv_Client *client, std::string_view password);
Kiv_Auth_Hash kiv_client_hash_password(std::string_view password);
void kiv_client_push_heartbeat_notification(Kiv_Client *client);
// The client is idle with no reconcile pending and nothing queued, kept back
// or awaited.
bool kiv_client_has_nothing_left(const Kiv_Client *client);

// ---- Sending and request errors (Kiv_Client_Requests.cpp) -----------------------

bool kiv_client_send_gate_open(const Kiv_Client *client);
u64 kiv_client_push_request(Kiv_Client *client, Kiv_Command_Request request);
// A request pushed and not yet answered: kept back, or sent and awaited.
bool kiv_client_request_outstanding(Kiv_Client *client, u64 request_id);

// ---- Responses (Kiv_Client_Responses.cpp) ----------------------------------------

void kiv_client_maintenance(Kiv_Client *client, u32 project_id, bool free_cls, bool free_manifests);
// BOT_TOKEN_GET: the current bot token, or with generate a new one; the request id.
u64 kiv_client_get_bot_token(Kiv_Client *client, bool generate);

// ---- Admin log (Kiv_Client_Admin_Log.cpp) -----------------------------------------

u64 kiv_client_sync_admin_log(Kiv_Client *client, bool sync_project, u64 print_mask,
                              std::string_view project_id_or_name, u32 cl_id);
void kiv_client_process_admin_actions(Kiv_Client *client, std::span<Kiv_Admin_Action> actions);
struct Kiv_Project_Save_Entry {
    u32 project_id = 0;
    u64 bits = 0;  // 1: branch.db, 2: tag.db
};
void insert_project_id(Array<Kiv_Project_Save_Entry> *list, u32 project_id, u64 bits);
// Ids above this many past the current count are refused: every gap is
// filled with empty records, so a huge id from a peer would exhaust memory.
constexpr u32 KIV_MAX_ID_GAP = 4096;

// ---- Project sync (Kiv_Client_Project_Sync.cpp) -------------------------------------

void kiv_client_sync_project(Kiv_Client *client, u32 project_id);
// Empties committed_cl_ids, saves, and tells the server when logged in.
void kiv_client_set_current_cl_id(Kiv_Client *client, u32 cl_id);
// With one project of one branch and none chosen, the workspace takes it.
void kiv_client_auto_switch_only_branch(Kiv_Client *client);

// ---- Queue (Kiv_Client_Queue.cpp) ---------------------------------------------------

// A new entry, in front of the request whose work runs now (after the others
// when none does); while a procedure runs it waits aside until that ends. The
// caller sets proc and data before creating another entry.
Kiv_Queued_Request *kiv_queued_request_create(Kiv_Client *client, Kiv_Queued_Request_Type type, u32 project_id,
                                              u32 branch_id);
// Frees what the entry owns for its type; the entry itself stays.
void kiv_queued_request_reset(Kiv_Queued_Request *request);
// The entries made after the one with id last_id_before go in front of the
// older ones not yet started, in their own order: work that what waits must
// find done.
void kiv_client_queue_move_ahead(Kiv_Client *client, u64 last_id_before);
// The front entry could run now: it may run offline, or the connection is
// logged in and can take a request.
bool kiv_client_can_process_request_queue(const Kiv_Client *client);
// One pass on the front entry: removes it when finished, else checks its
// project and branch and runs its procedure once.
void kiv_client_process_queued_requests(Kiv_Client *client);
bool kiv_client_queue_is_empty(const Kiv_Client *client);
// The entry with this id, running, waiting or waiting to be added; null when
// it has left the queue. Valid until the queue next changes.
Kiv_Queued_Request *kiv_client_queue_find(Kiv_Client *client, u64 id);

// ---- Built-in server (Kiv_Client_Builtin_Server.cpp) ----------------------------------
// A workspace holding a .kiv_server/ folder runs its own server on it, as a
// child process of the GUI client.

// Seconds a stopping built-in server gets to shut down before it is killed:
// it may be writing the only copy of the repository.
constexpr f64 KIV_BUILT_IN_SERVER_STOP_TIMEOUT = 10.0;
// The program started as the built-in server; empty: this program.
extern std::string kiv_built_in_server_program;

bool kiv_client_has_built_in_server(const Kiv_Client *client);
bool kiv_client_is_built_in_server_running(Kiv_Client *client);
// True when the server runs afterwards; sets time_can_reconnect to when it
// can be connected to.
bool kiv_client_start_built_in_server(Kiv_Client *client);
// Disconnects, then stops the server in order (SIGTERM), killing it only
// when it has not ended within KIV_BUILT_IN_SERVER_STOP_TIMEOUT.
void kiv_client_stop_built_in_server(Kiv_Client *client);

// ---- Internal state dump (Kiv_Client_Dump.cpp) ------------------------------------------

// Writes the client's whole state to its log: the queue, the pending
// reconcile, the running reconcile, get or shelves, and the connection with
// what it still has in flight. Changes nothing.
void kiv_client_log_internal_state(Kiv_Client *client);

// ---- Shelve answers (Kiv_Client_Shelve_Responses.cpp) -------------------------------

// The shelve in progress with that id, or null.
Kiv_Changelist_Shelve *kiv_client_find_shelve(Kiv_Client *client, u64 shelve_id);
// The normalised relative path the project holds for an asset id; empty for
// 0, an id beyond the project's paths, or none.
std::string_view kiv_client_asset_path_norm(const Kiv_Project *project, u32 asset_id);

// ---- Locks (Kiv_Client_Locks.cpp) ----------------------------------------------------

// Applies lock lists from the server to the current branch's copy, the
// files' lock flags and the default changelist, then saves lock.db. The
// locks' request lists move into the branch's table.
void kiv_client_set_locks(Kiv_Client *client, Array<Kiv_Lock> *locks, bool clear_locks, bool notify, bool from_give,
                          bool print);
// Before login the saved e-mail names the user whose locks the first file
// tree marks as this user's; login replaces it with the connection's user.
void kiv_client_set_lock_user_before_login(Kiv_Client *client);
void kiv_client_push_actionable_notification(Kiv_Client *client, const Kiv_Notification &notification);
void kiv_client_dismiss_actionable_notification(Kiv_Client *client, u64 id);

// ---- Server notifications (Kiv_Client_Notifications.cpp) ------------------------------

// ---- Administration requests (Kiv_Client_Admin_Requests.cpp) -------------------
// Each sender returns the request's id, 0 when it sent nothing. What the
// server changed comes back through the admin log sync that the answer starts.

// The most user ids one password-reset request carries.
constexpr s64 KIV_MAX_RESET_PASSWORD_IDS = 16313;

// Sent only by a manager or admin, or by a user for his own record.
u64 kiv_client_add_user(Kiv_Client *client, const Kiv_User_Data &data);
u64 kiv_client_edit_user(Kiv_Client *client, const Kiv_User_Data &data);
// One request per KIV_MAX_RESET_PASSWORD_IDS ids; the id of the last one.
u64 kiv_client_reset_user_passwords(Kiv_Client *client, std::span<const u32> user_ids);
u64 kiv_client_add_project(Kiv_Client *client, const Kiv_Project_Data &data);
u64 kiv_client_edit_project(Kiv_Client *client, const Kiv_Project_Data &data);
u64 kiv_client_add_branch(Kiv_Client *client, u32 project_id, std::string_view name, u32 root_cl_id,
                          Kiv_Branch_State state, bool auto_switch);
u64 kiv_client_edit_branch(Kiv_Client *client, u32 project_id, const Kiv_Branch_Data &data);
void kiv_client_request_tag_add(Kiv_Client *client, const Kiv_Project *project, u32 cl_id, std::string_view tag_name,
                                bool allow_move);
void kiv_client_request_tag_remove(Kiv_Client *client, const Kiv_Project *project, std::string_view tag_name);
void kiv_client_request_set_cl_stable_state(Kiv_Client *client, const Kiv_Project *project, u32 cl_id,
                                            Kiv_Stable_State state);
// With ignore_flag_data the flag's text is not sent.
void kiv_client_request_set_build_flag(Kiv_Client *client, const Kiv_Project *project, Kiv_Shelf_Id shelf_id,
                                       const Kiv_Build_Flag_Entry &flag, bool ignore_flag_data);

// ---- Committed changelist sync (Kiv_Client_Cl_Sync.cpp) -------------------------

// The most changelists one QUERY_CLS asks about: 24 bytes each within a frame.
constexpr s64 KIV_MAX_QUERY_CLS = 2720;

// Asks for a committed changelist's metadata; refusals are logged.
void kiv_client_request_sync_committed_cl(Kiv_Client *client, u32 project_id, u32 cl_id);
// Any of the project's three changelist queues holds an id.
bool kiv_project_has_cl_ids_to_sync(const Kiv_Project *project);
// The mask of one committed changelist from the workspace's content flags.
void kiv_client_rebuild_cl_content_flags(Kiv_Client *client, Kiv_Project *project, Kiv_Changelist *cl);

// ---- Branch switch (Kiv_Client_Branch_Switch.cpp) -------------------------------------

// Moves the workspace to another project and branch and, when logged in,
// tells the server the workspace's new current changelist.
void kiv_client_switch_branch(Kiv_Client *client, u32 project_id, u32 branch_id, bool revert_local_changes);
// CURRENT_CHANGELIST with the workspace's project, branch and current
// changelist; only while authenticated.
void kiv_client_notify_current_cl(Kiv_Client *client);
// The same with another changelist of the workspace's branch: the one a
// commit's changes are judged against (Kiv_Client_Commit.cpp).
void kiv_client_notify_cl(Kiv_Client *client, u32 cl_id);

// Counts a refused operation, after its message was logged, and marks the
// queued operation whose work it was.
void kiv_client_queue_note_failure(Kiv_Client *client);
// Marks the queued operation whose work runs now (its procedure, or an
// answer, get or shelve it set off) as refused in part.
void kiv_client_queue_mark_current_failed(Kiv_Client *client);

void kiv_client_queue_admin_log_sync(Kiv_Client *client, bool sync_project, u64 print_mask,
                                     std::string_view project_id_or_name, u32 cl_id);
// 0 means the workspace's project; nothing is queued when that is 0 too.
void kiv_client_queue_project_sync(Kiv_Client *client, u32 project_id);
void kiv_client_queue_project_sync(Kiv_Client *client, std::string_view project_id_or_name);
// A whole decimal number other than 0 is an id, entry id - 1 of the project
// list; any other text is a name, compared ASCII case-insensitively. Logs nothing.
Kiv_Project *kiv_client_find_project(Kiv_Client *client, std::string_view project_id_or_name);

// ---- Print and list requests (Kiv_Client_Print.cpp) -----------------------------
// Printed from the client's copies; with can_run_offline they need no connection.

// A changelist expression of the workspace's branch or a tag name.
void kiv_client_queue_print_cl(Kiv_Client *client, std::string_view cl_id_or_tag, bool use_utc, bool can_run_offline);
// An id, username or e-mail.
void kiv_client_queue_print_user(Kiv_Client *client, std::string_view user, bool can_run_offline);
// An asset id, or a path relative to the workspace or inside it.
void kiv_client_queue_print_asset(Kiv_Client *client, std::string_view asset, bool can_run_offline);
// Writes one line per committed changelist from from_cl_id on (0 means 1),
// at most limit lines (0: all), to the output file.
void kiv_client_queue_cl_list(Kiv_Client *client, std::string_view project_id_or_name, u32 from_cl_id, s64 limit,
                              bool git_format, std::string_view output);

// ---- Administration through the queue (Kiv_Client_Queue_Admin.cpp) -------------------
// Names typed by a user are resolved when the entry runs, against the
// client's copies; every refusal is one ERROR line and a failed operation.

template <class... A> void kiv_client_queue_refuse(Kiv_Client *client, std::string_view format, const A &...args) {
    log_error(format, args...);
    kiv_client_queue_note_failure(client);
}

void kiv_client_queue_firewall_edit(Kiv_Client *client, std::string_view ip, bool is_adding, bool to_whitelist);
// Empties the client's firewall copy, which the answers fill again; ignored
// while a read is already queued.
void kiv_client_queue_firewall_get(Kiv_Client *client);
void kiv_client_queue_get_server_config(Kiv_Client *client);
void kiv_client_queue_set_server_config(Kiv_Client *client, const Kiv_Server_Config &config);
void kiv_client_queue_force_trigger_hook(Kiv_Client *client, u32 project_id, u32 cl_id, s64 hook_index);
void kiv_client_queue_maintenance(Kiv_Client *client, std::string_view project_id_or_name, bool free_cls,
                                  bool free_manifests);
// The queued request's id, 0 when refused.
u64 kiv_client_queue_check_integrity(Kiv_Client *client, std::string_view project_id_or_name, u32 from_cl_id,
                                     s64 num_cls_can_check);

// user_data.id must be 0.
void kiv_client_queue_user_add(Kiv_Client *client, const Kiv_User_Data &user_data);
// Empty e-mail or username keep the user's; the role is kept unless
// change_role, the permissions unless change_permissions.
void kiv_client_queue_user_edit(Kiv_Client *client, std::string_view email_or_username, const Kiv_User_Data &user_data,
                                bool change_role, bool change_permissions = false);
// Ids, usernames or e-mails; the admin log is brought up to date first.
void kiv_client_queue_user_reset_password(Kiv_Client *client, std::span<const std::string_view> users);
// The project is synced first, so the root changelist can be checked.
void kiv_client_queue_branch_add(Kiv_Client *client, std::string_view project_id_or_name, std::string_view branch_name,
                                 Kiv_Branch_State branch_state, u32 root_cl_id, bool auto_switch);
void kiv_client_queue_switch_branch(Kiv_Client *client, std::string_view project_id_or_name,
                                    std::string_view branch_id_or_name);

// ---- Tag and build-flag requests (Kiv_Client_Queue_Tags.cpp) --------------------------
// An empty project text means the workspace's project.

void kiv_client_queue_tag_add(Kiv_Client *client, std::string_view project_id_or_name, u32 cl_id,
                              std::string_view tag_name, bool allow_move);
void kiv_client_queue_tag_remove(Kiv_Client *client, std::string_view project_id_or_name, std::string_view tag_name);
// With ignore_data the flag's data on the server is left as it is.
void kiv_client_queue_set_build_flag(Kiv_Client *client, std::string_view project_id_or_name,
                                     std::string_view cl_id_or_tag, std::string_view flag_name,
                                     Kiv_Build_Flag_State flag_state, std::string_view data, bool ignore_data);
// Prints "label (state)" and the data on a second line when there is any.
void kiv_client_queue_get_build_flag(Kiv_Client *client, std::string_view cl_id_or_tag, std::string_view flag_name);
// A changelist expression of the workspace's branch (or of the given
// project), else a tag name of that project; 0 when nothing matches.
u32 kiv_client_get_cl_id_from_string(Kiv_Client *client, std::string_view text, Kiv_Project *project);

// ---- Conflicts (Kiv_Client_Conflicts.cpp) -----------------------------------------
// Settling the conflicts of the current branch as ours, theirs, by a merge in
// the user's merge tool, or back to needing resolution; and listing them.

constexpr std::string_view KIV_POPUP_OVERRIDE_RESOLVED = "Override Previously Resolved?";
constexpr std::string_view KIV_POPUP_ACCEPT_MERGE = "Accept Merge?";

// "none", "needs resolving", "resolved (ours)" ...
std::string_view kiv_conflict_state_text(Kiv_Conflict_State state);
// The request's id, 0 when nothing was queued (no ids, or state NONE).
u64 kiv_client_queue_resolve_conflicts(Kiv_Client *client, const Kiv_Conflict_Resolve &resolve);
// The live files with an asset whose conflict has another state than asked.
u64 kiv_client_queue_resolve_conflicts(Kiv_Client *client, std::span<const Flat_Array_Locator> files,
                                       Kiv_Conflict_State state);
u64 kiv_client_queue_resolve_conflict(Kiv_Client *client, u32 asset_id, Kiv_Conflict_State state);
bool kiv_queued_resolve_conflicts_proc(Kiv_Client *client, Kiv_Queued_Request *request);
// Runs offline. Paths are normalised relative paths; none lists all.
void kiv_client_queue_conflict_list(Kiv_Client *client, std::span<const std::string> relative_paths_norm);
bool kiv_queued_conflict_list_proc(Kiv_Client *client, Kiv_Queued_Request *request);

// ---- Diffs (Kiv_Client_Diff.cpp) -------------------------------------------------
// Two versions of one asset written out of the manifest chunks and compared
// in the diff tool, printed as a text diff, or left for the asking view.

// A right shelf of {0, 0} is the workspace file. 0 for asset id 0.
u64 kiv_client_queue_diff(Kiv_Client *client, u32 asset_id, Kiv_Shelf_Id left_shelf_id, Kiv_Shelf_Id right_shelf_id,
                          Kiv_Diff_Type diff_type);
u64 kiv_client_queue_diff(Kiv_Client *client, u32 asset_id, Kiv_Shelf_Id left_shelf_id, Kiv_Diff_Type diff_type);
bool kiv_queued_diff_proc(Kiv_Client *client, Kiv_Queued_Request *request);
// Where a diff writes the copy of an asset at a shelf (its name at that
// changelist, in that folder; empty: the workspace's temp folder); empty,
// with the reason, when it has none.
std::string_view kiv_client_remote_copy_path_talloc(Kiv_Client *client, Kiv_Project *project, u32 asset_id,
                                                    Kiv_Shelf_Id shelf, std::string_view folder,
                                                    std::string_view *failure);
// The command line's diff of a workspace path (relative, or inside the
// workspace) by up to two revision or changelist arguments.
void kiv_client_queue_diff_cli(Kiv_Client *client, std::string_view path, std::span<const Kiv_Diff_Cli_Arg> args);
bool kiv_queued_diff_cli_proc(Kiv_Client *client, Kiv_Queued_Request *request);
// The normal-diff text of two texts; empty when they are equal.
std::string kiv_diff_texts(std::string old_text, std::string new_text);

// ---- Lock requests (Kiv_Client_Lock_Requests.cpp) -------------------------------
// Locks are asked, released, asked of their holder and given on the
// workspace's branch; nothing is done without one. Taking a lock by force and
// removing other users' locks need a manager or admin.

// The most asset ids one lock or unlock request carries.
constexpr s64 KIV_MAX_LOCK_IDS = 16323;

bool kiv_user_role_may_force_locks(Kiv_User_Role role);
// Files without an asset id, newly added ones and folders are left out.
// user_id 0: the connection's user.
void kiv_client_request_lock(Kiv_Client *client, const Array<Flat_Array_Locator> &files, u32 user_id,
                             Kiv_Lock_Request_Type type);
void kiv_client_request_lock(Kiv_Client *client, Array<u32> asset_ids, u32 user_id, Kiv_Lock_Request_Type type);
void kiv_client_request_unlock(Kiv_Client *client, const Array<Flat_Array_Locator> &files, bool force_remove);
// No ids with force_remove: every lock of the branch.
void kiv_client_request_unlock(Kiv_Client *client, Array<u32> asset_ids, bool force_remove);
// Each true when its request was sent: only a lock someone else holds is
// asked for, and neither is sent off a branch.
bool kiv_client_ask_lock(Kiv_Client *client, u32 asset_id);
bool kiv_client_request_give_lock(Kiv_Client *client, u32 asset_id, u32 user_id, bool give);

// Queued forms: they wait for the connection and the workspace's branch.
void kiv_client_queue_request_lock(Kiv_Client *client, const Array<Flat_Array_Locator> &files);
// Paths as a user typed them; a user text other than this user gives the locks.
void kiv_client_queue_request_lock(Kiv_Client *client, std::span<const std::string_view> file_paths,
                                   std::string_view user, Kiv_Lock_Request_Type type);
void kiv_client_queue_request_unlock(Kiv_Client *client, std::span<const u32> asset_ids, bool force);
void kiv_client_queue_request_unlock(Kiv_Client *client, std::span<const std::string_view> file_paths, bool force);
// Empty user text: every user's locks.
void kiv_client_queue_lock_list(Kiv_Client *client, std::string_view user);
// The reconcile's way to the lock requests.
void kiv_client_set_lock_and_revert_procs(Kiv_Client *client);

// ---- Revert and shelf removal (Kiv_Client_Revert.cpp, Kiv_Client_Shelf_Remove.cpp) ----

// Throws away the files' local changes: each goes back to the revision the
// workspace holds (its own commits included), out of the local chunks when
// they hold it, else through get_assets; files the workspace holds no
// revision of are deleted. Conflicts, merges and, unless kept, locks go.
// With keep_versions (all but reverts of what the server holds already), the
// bytes of every file written over are copied first to the revert's folder
// below .kiv/reverted/, as a deleted file is moved there; a file that cannot
// be copied is not reverted.
void kiv_client_revert(Kiv_Client *client, const Array<Flat_Array_Locator> &files, bool keep_locks,
                       bool keep_versions = true);
// Every file of one workspace changelist, or of all of them for an id below 0.
void kiv_client_revert_local_changes(Kiv_Client *client, s64 ws_cl_id, bool keep_locks, bool keep_versions = true);
// Deletes the file at its full path, or the folder with everything below it,
// and tells the reconcile; true when it is gone.
bool kiv_delete_ws_file_recursive(Kiv_Workspace_File *file, std::string_view full_path, Kiv_Client *client);
// The folder below .kiv/reverted/ one operation keeps the local versions it
// discards in, named after its local time and made at its first use.
struct Reverted_Files_Folder {
    std::string path;  // ending in "/"; empty until the first file needs it
};
// Moves the file or folder at the relative path to the operation's folder
// below .kiv/reverted/ (one of its own without one), as a revert keeps bytes
// that exist nowhere else; true when it moved (said), false (logged) when it
// stays.
bool kiv_client_keep_aside(Kiv_Client *client, std::string_view relative_path, Reverted_Files_Folder *kept = nullptr);
// A copy of the file's bytes before they are written over, at the same
// relative path in that folder (said and logged); true when it is there.
bool kiv_client_keep_copy(Kiv_Client *client, const Kiv_Workspace_File *file, Reverted_Files_Folder *kept);
void kiv_client_queue_revert(Kiv_Client *client, s64 ws_cl_id, bool keep_locks);

// The most asset ids one shelf-remove request carries.
constexpr s64 KIV_MAX_SHELF_REMOVE_IDS = 16267;
// Takes the assets out of a shelved, uncommitted changelist (empty project
// text: the workspace's project).
void kiv_client_queue_shelf_remove(Kiv_Client *client, std::string_view project_id_or_name, u32 cl_id,
                                   std::span<const u32> asset_ids);
void kiv_client_queue_shelf_remove(Kiv_Client *client, std::string_view project_id_or_name, u32 cl_id,
                                   std::span<const std::string_view> relative_paths);

// ---- Workspace requests (Kiv_Client_Queue_Workspace.cpp) ------------------------
// None runs offline; each is done on its first pass.

// Logs the workspace's place and its changelists (a negative id: all), each
// with at most file_limit files (negative: all).
void kiv_client_queue_changes(Kiv_Client *client, s64 ws_cl_id, s64 file_limit);
// The paths are copied; an empty list queues nothing.
void kiv_client_queue_reconcile(Kiv_Client *client, std::span<const Kiv_Reconcile_Path> paths);
void kiv_client_queue_sync_committed_cl(Kiv_Client *client, u32 project_id, u32 cl_id);
// Switching branch is queued with the project and user requests (Kiv_Client_Queue_Admin.cpp).

// ---- The workspace in the client's update (Kiv_Client_Workspace.cpp) ------------

// Starts the workspace's directory watchers and asks for the first full
// reconcile; without them no change on disk is ever reconciled. False,
// logged, when the system gives no watcher.
bool kiv_client_start_watchers(Kiv_Client *client);
// The time budget and clock the reconcile runs on; set at creation.
void kiv_client_set_workspace_procs(Kiv_Client *client);

// ---- Shelve and commit (Kiv_Client_Shelve.cpp, Kiv_Client_Upload.cpp, Kiv_Client_Commit.cpp) ----
// A shelve sends a workspace changelist's files as a new revision of its
// server changelist; a commit commits the newest revision, shelving first
// when that revision no longer describes the changelist exactly.

// Starts shelving the given files of the changelist (with the folders they
// need); refusals are logged and change nothing.
void kiv_client_shelve(Kiv_Client *client, Kiv_Workspace_Changelist *changelist, const Array<Flat_Array_Locator> &files,
                       const Array<u32> &assets_to_revert, const Kiv_Post_Shelve_Options &options);
void kiv_client_shelve_begin(Kiv_Client *client, Kiv_Changelist_Shelve *shelve);
void kiv_client_shelve_send_renames(Kiv_Client *client, Kiv_Changelist_Shelve *shelve);
void kiv_client_shelve_send_reverts(Kiv_Client *client, Kiv_Changelist_Shelve *shelve);
void kiv_client_shelve_update(Kiv_Client *client, Kiv_Changelist_Shelve *shelve);
void kiv_client_shelve_upload(Kiv_Client *client, Kiv_Changelist_Shelve *shelve);
void kiv_client_shelve_end(Kiv_Client *client, Kiv_Changelist_Shelve *shelve);
void kiv_client_shelve_abort(Kiv_Client *client, u64 shelve_id);
// The id of the SHELVE_SYNC pushed, 0 when none was.
u64 kiv_client_shelve_sync(Kiv_Client *client, u32 cl_id, const Kiv_Post_Shelve_Options &options);
// The connection dropped its shelves and awaited answers: changelists and
// files that waited on them go back to idle, and the run counts a failure.
void kiv_client_shelve_connection_lost(Kiv_Client *client);
// The shelve id a shelve request carries; 0 for other requests.
u64 kiv_shelve_id_of_request(const Kiv_Command_Request &request);
// An error answer to one of a shelve's requests aborts it.
void kiv_client_shelve_request_failed(Kiv_Client *client, u64 shelve_id, Kiv_Command_Type type,
                                      Kiv_Command_Error error);
// The sync of a shelved changelist is complete: what the shelve asked for follows.
void kiv_client_shelve_synced(Kiv_Client *client, u32 cl_id, const Kiv_Post_Shelve_Options &options);
// The sync of the changelist has ended: the shelve or commit put off for it
// takes the newest shelf up and goes on. False when none waited for it.
bool kiv_client_resume_shelve_after_sync(Kiv_Client *client, u32 cl_id);
// Ends a shelve in progress here, and on the server when it has a record of
// it, without counting a failure: what waited on it goes on another way.
void kiv_client_shelve_withdraw(Kiv_Client *client, u64 shelve_id, bool server_has_it);
// SHELVE_BEGIN was refused as the workspace changelist's shelf changelist
// is deleted: shelved again as a new changelist. False when the shelve is
// not one of a workspace changelist with a shelf.
bool kiv_client_shelve_anew_after_deleted_shelf(Kiv_Client *client, u64 shelve_id);
// The reconcile's way to the shelve pipeline.
void kiv_client_set_shelve_procs(Kiv_Client *client);
std::string_view kiv_ws_file_state_name(Kiv_Workspace_File_State state);

// The most bytes of a changelist's comment a shelve sends.
constexpr size_t KIV_MAX_SHELVE_COMMENT_BYTES = 32768;
void kiv_client_commit(Kiv_Client *client, Kiv_Workspace_Changelist *changelist, bool unlock_assets,
                       u32 override_user_id, Dideri_Time override_time);
// just_shelved: called once the shelve a commit asked for has ended, so a
// shelf that is still stale fails the commit instead of shelving again.
void kiv_client_commit_shelved(Kiv_Client *client, Kiv_Workspace_Changelist *changelist, bool unlock_assets,
                               u32 override_user_id, Dideri_Time override_time, bool just_shelved);
bool check_all_children_are_in_ws_cl(Kiv_Workspace *workspace, const Kiv_Workspace_File *folder, s32 ws_cl_id);
// The workspace's side of a commit the server did: the changelist of that
// shelf lets its files go and committed_id joins the committed ones. Ended
// late (by a later run), the files may have changed since: each is read again.
void kiv_client_end_commit(Kiv_Client *client, u32 shelf_cl_id, u32 committed_id, bool unlock_assets,
                           bool ended_late = false);
// Ends every workspace changelist whose shelf the server committed while
// this workspace never recorded it (the run cut off after the answer, or
// the disk full at its saves); true when there was one.
bool kiv_client_end_commits_not_recorded(Kiv_Client *client);
void kiv_client_cancel_commit(Kiv_Client *client, u32 cl_id);
// The server refused a COMMIT: the changelist is put back, keeps the reason
// (commit_refusal) and its shelf is synced.
void kiv_client_commit_failed(Kiv_Client *client, u32 cl_id, Kiv_Command_Error error);
// The reason a refused commit of the changelist shows, in words.
std::string kiv_client_commit_refusal_text(Kiv_Client *client, const Kiv_Workspace_Changelist &changelist,
                                           Kiv_Command_Error error);
// ws_cl_id 0: the workspace's default changelist; an empty comment keeps the changelist's.
void kiv_client_queue_commit(Kiv_Client *client, s64 ws_cl_id, std::string_view comment, bool unlock_assets,
                             u32 override_user_id, Dideri_Time override_time);

// ---- Get pipeline (Kiv_Client_Get.cpp, _Get_Conflicts.cpp, _Get_Copy.cpp) ----
// Declared in client/Kiv_Client_Get.h.

// ---- Unshelving and merging (Kiv_Client_Unshelve.cpp, Kiv_Client_Merge.cpp) ----
// Both only plan a get; the get pipeline writes the workspace, keeping local
// work (a conflict instead) and checking every path the server names. They
// start only where a get may: idle, logged in, no get running.

// Brings a shelf into the workspace and its workspace changelist (made when
// there is none). No files and no ids: the whole shelf; otherwise only the
// named assets. A shelf not held locally is synced instead, to be retried.
void kiv_client_unshelve(Kiv_Client *client, Kiv_Shelf_Id shelf_id, std::span<const Flat_Array_Locator> files,
                         std::span<const u32> asset_ids);
// A committed changelist of another branch of the workspace's project.
bool kiv_client_can_merge(Kiv_Client *client, u32 cl_id);
// A cherry pick takes the changelist's changes; a full merge also those of
// its branch before it that the current branch has not merged yet, each
// asset at its newest revision. The merges are recorded in merge.db.
void kiv_client_merge(Kiv_Client *client, u32 cl_id, bool cherry_pick);
