#pragma once
// One client session: one workspace folder bound to one server. It owns the
// workspace record, its one connection, its own logger, its copies of the
// server's users, projects and admin log, the requests kept back until the
// connection can take them and the queue of operations.
//
// Sections: the record; life and paths (Kiv_Client.cpp); update, connect and
// login (Kiv_Client_Update.cpp); sending and request errors
// (Kiv_Client_Requests.cpp); responses (Kiv_Client_Responses.cpp); admin log
// (Kiv_Client_Admin_Log.cpp); project sync (Kiv_Client_Project_Sync.cpp);
// the queue (Kiv_Client_Queue.cpp).
#include "String_Cache/String_Cache.h"
#include "protocol/Kiv_Admin_Log_File.h"
#include "protocol/Kiv_Connection.h"
#include "protocol/Kiv_Server_Config.h"
#include "repo/Kiv_Project_Db.h"
#include "users/Kiv_Firewall.h"
#include "users/Kiv_User_Db.h"
#include "util/Kiv_Log.h"
#include "workspace/Kiv_Workspace.h"
#include "workspace/Kiv_Ws_Client.h"  // Kiv_Client_State, with the reconcile's part of the client
#include "client/Kiv_Queued_Request.h"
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
struct Kiv_Client {
    s64 session_id = -1;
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
    Kiv_Login_State login_state = Kiv_Login_State::NONE;
    // Logins refused for a wrong password or token since the last success: a
    // run with nobody to answer must not retry for ever.
    s64 times_login_refused = 0;
    // The heartbeat counts on the monotonic clock: the connection's wall-clock
    // stamp may jump.
    f64 time_last_heartbeat = 0;
};

// ---- Life and paths (Kiv_Client.cpp) ---------------------------------------------

Kiv_Client *kiv_client_create(std::string_view host, std::string_view port, std::string_view email,
                              Kiv_Logger_Output output);
// Opens a client on a workspace folder (absolute, ending in '/'): loads the
// workspace, takes the folder's single-instance lock, opens the admin log and
// loads the user and project copies; connects when asked and the workspace
// knows where to. Null (logged) when the workspace cannot be opened.
Kiv_Client *kiv_client_create_from_workspace(std::string_view folder, Kiv_Logger_Output output, bool connect,
                                             bool auto_sync);
bool kiv_client_init_workspace(Kiv_Client *client, std::string_view folder);
void kiv_client_destroy(Kiv_Client *client, bool process_ending);

// The owner's side of workspace.cfg, from the client's members.
Kiv_Workspace_Login kiv_client_workspace_login(const Kiv_Client *client);
// Saves workspace.cfg with the client's login; false, logged, when it could not.
bool kiv_client_save_workspace(Kiv_Client *client);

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

struct Kiv_Path_Parts {
    std::string_view directory;
    std::string_view name;
};
Kiv_Path_Parts kiv_path_split(std::string_view path);

// ---- Update, connect and login (Kiv_Client_Update.cpp) ----------------------------

constexpr f64 KIV_HEARTBEAT_INTERVAL = 120.0;
constexpr f64 KIV_RECONNECT_STEP = 30.0;
constexpr f64 KIV_RECONNECT_MAX = 300.0;
constexpr f64 KIV_FREE_CLS_INTERVAL = 3600.0;
// Refused logins in a row after which the client stops logging in by itself.
constexpr s64 KIV_MAX_LOGIN_REFUSALS = 3;

struct Kiv_Client_Update_Result {
    f64 seconds = 0;
    bool done = false;  // command line: disconnected, idle and nothing queued
};
Kiv_Client_Update_Result kiv_client_update(Kiv_Client *client, f32 delta_time);
void kiv_client_connect(Kiv_Client *client);
void kiv_client_request_reconnect(Kiv_Client *client);
void kiv_client_login_start(Kiv_Client *client);
void kiv_client_login(Kiv_Client *client, std::string_view password);
Kiv_Auth_Hash kiv_client_hash_password(std::string_view password);
void kiv_client_push_heartbeat_notification(Kiv_Client *client);
// The client is idle with nothing queued, kept back or awaited.
bool kiv_client_has_nothing_left(const Kiv_Client *client);

// ---- Sending and request errors (Kiv_Client_Requests.cpp) -----------------------

bool kiv_client_send_gate_open(const Kiv_Client *client);
u64 kiv_client_push_request(Kiv_Client *client, Kiv_Command_Request request);
void kiv_client_handle_requests(Kiv_Client *client);
void kiv_client_handle_request_error(Kiv_Client *client, Kiv_Command_Request *request, Kiv_Command_Response *response);

// ---- Responses (Kiv_Client_Responses.cpp) ----------------------------------------

enum class Kiv_Response_Outcome : u8 { FINISHED, WAITING };
void kiv_client_handle_response(Kiv_Client *client, Kiv_Command_Response *response);
void kiv_client_handle_notification(Kiv_Client *client, Kiv_Notification *notification);
void kiv_client_maintenance(Kiv_Client *client, u32 project_id, bool free_cls, bool free_manifests);
u64 kiv_client_get_bot_token(Kiv_Client *client, bool generate);

// ---- Admin log (Kiv_Client_Admin_Log.cpp) -----------------------------------------

u64 kiv_client_sync_admin_log(Kiv_Client *client, bool sync_project, u64 print_mask,
                              std::string_view project_id_or_name, u32 cl_id);
void kiv_client_process_admin_actions(Kiv_Client *client, std::span<Kiv_Admin_Action> actions);
Kiv_Response_Outcome kiv_client_handle_admin_log_sync(Kiv_Client *client, Kiv_Command_Request *request,
                                                      Kiv_Command_Response *response);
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
Kiv_Response_Outcome kiv_client_handle_project_sync(Kiv_Client *client, Kiv_Command_Request *request,
                                                    Kiv_Command_Response *response);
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
// The front entry could run now: it may run offline, or the connection is
// logged in and can take a request.
bool kiv_client_can_process_request_queue(const Kiv_Client *client);
// One pass on the front entry: removes it when finished, else checks its
// project and branch and runs its procedure once.
void kiv_client_process_queued_requests(Kiv_Client *client);
bool kiv_client_queue_is_empty(const Kiv_Client *client);
// Counts a refused operation, after its message was logged.
void kiv_client_queue_note_failure(Kiv_Client *client);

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
