#pragma once
// The one server state of a server process and the procedures of the
// server core: settings and kiv_server.cfg, start-up and stop, the tick with
// the connection life cycle, request dispatch and the login handlers.
//
// Sections: state - settings - paths and lookups - start-up and stop - tick -
// dispatch - login - users, projects, firewall and admin log - administration
// handlers - syncs - change notifications - admin log rebuild - commit, get,
// locks, shelf removal and integrity.
#include <optional>
#include <span>

#include "String_Cache/String_Cache.h"
#include "protocol/Kiv_Admin_Log_File.h"
#include "protocol/Kiv_Connection.h"
#include "protocol/Kiv_Server_Config.h"
#include "repo/Kiv_Project_Db.h"
#include "server/Kiv_Integrity.h"
#include "server/Kiv_Server_Door.h"
#include "server/Kiv_Server_Session.h"
#include "users/Kiv_Firewall_Db.h"
#include "users/Kiv_Server_Files.h"
#include "users/Kiv_User_Db.h"
#include "users/Kiv_Vault.h"
#include "util/Kiv_Log.h"

// ---- State ---------------------------------------------------------------------

constexpr s64 KIV_SERVER_DEFAULT_UNAUTHENTICATED_PER_ADDRESS = 16;
// Connections not logged in yet, from all addresses together; one network
// (a /24 or a /64) may hold a quarter of them, and the last eighth is kept
// for addresses that hold none and that the door closed none of lately.
constexpr s64 KIV_SERVER_MAX_UNAUTHENTICATED = 512;
constexpr s64 KIV_SERVER_MAX_UNAUTHENTICATED_PER_PREFIX = KIV_SERVER_MAX_UNAUTHENTICATED / 4;
constexpr s64 KIV_SERVER_UNAUTHENTICATED_KEPT_FOR_NEW_ADDRESSES = KIV_SERVER_MAX_UNAUTHENTICATED / 8;
// Pending peers taken in one tick; the rest wait for the next.
constexpr s64 KIV_SERVER_ACCEPTS_PER_TICK = 256;
// Once the door is nearly full, a connection not logged in this long after
// its accept is closed (it may be closed for a newcomer before that); what
// it trickles meanwhile does not extend it. A client with a saved login is
// in within a second of its connect even over a slow link: only a password
// typed while a crowd fills the door takes longer.
constexpr f64 KIV_SERVER_DOOR_GRACE_SECONDS = 5.0;
// A source (an IPv4 address, an IPv6 /64) whose connection the door closed
// before it logged in is kept out of the room kept for newcomers this long.
constexpr f64 KIV_SERVER_DOOR_CLOSINGS_SECONDS = 60.0;
// Connections not logged in whose lines are written, a minute; the lines of
// the others are counted, and their count written once a minute.
constexpr s64 KIV_SERVER_TOLD_UNAUTHENTICATED_PER_MINUTE = 10;
constexpr s64 KIV_SERVER_TOLD_SLOW_UPDATES_PER_MINUTE = 10;
// The password failures of one account in a row, whatever their addresses:
// each makes the account's next password attempt wait longer.
struct Kiv_Account_Failures {
    u32 user_id = 0;
    s32 count = 0;
    f64 next_attempt = 0;  // tick clock seconds
};

constexpr f64 KIV_FIRST_PASSWORD_WINDOW_SECONDS = 24 * 3600.0;

// The bans an address has had for failed logins; forgotten a day after
// the last one ended.
struct Kiv_Login_Bans {
    std::string ip;
    s32 count = 0;
    Dideri_Time forget_after;
};

// A new changelist's first shelf whose client has not named it since its
// shelve's end was answered (Kiv_Server_Unanswered_Shelves.h); taken_up:
// its client came back and took it up without having heard of it. gone_at:
// tick clock seconds the connection went; below 0, still there.
// clang-format off
DV_RECORD(Kiv_Unanswered_Shelf,
    (u32, project_id, "dv"),
    (u32, cl_id, "dv"),
    (u32, user_id, "dv"),
    (bool, taken_up, "dv"),
    (u64, connection_id, ()),
    (f64, gone_at, ()))
// clang-format on

// A branch whose head and asset database are saved once the saves up to
// `after` (its commit's changelist and index) are on the disk.
struct Kiv_Branch_Save_Waiting {
    u32 project_id = 0, branch_id = 0;
    u64 after = 0;
};

struct Kiv_Server {
    Kiv_Server_Config config;
    std::string path;  // the server folder, ending in "/"
    // Its log file's lock is the folder's single-instance lock.
    Kiv_Server_Logger_Data logger_data;
    Kiv_Admin_Log admin_log;
    Kiv_Firewall firewall;
    Kiv_User_Db user_db;
    Kiv_Project_Db project_db;
    String_Cache string_cache;
    Kiv_Vault vault;
    Kiv_Socket socket;  // the listener
    u64 last_connection_id = 0;
    Array<Kiv_Connection *> connections;  // order carries no meaning
    // By connection id: what the server keeps for a connection beside its
    // transport (kiv_server_session); ended with the connection.
    Table<u64, Kiv_Server_Session> sessions;
    bool stopped = false;
    // Connections not logged in yet that one address may hold; more are
    // closed as they are accepted (-max_unauthenticated_per_address).
    s64 max_unauthenticated_per_address = KIV_SERVER_DEFAULT_UNAUTHENTICATED_PER_ADDRESS;
    // The door's closings of a flood, written at most once a minute.
    Kiv_Log_Repeat closed_at_door_log;
    Kiv_Log_Repeat evicted_at_door_log;
    Kiv_Log_Repeat overdue_at_door_log;
    // The sources whose connections the door lately closed before a login.
    Kiv_Door_Closings door_closings{.seconds = KIV_SERVER_DOOR_CLOSINGS_SECONDS, .last = {}};
    Kiv_Log_Repeat unauthenticated_lines_log{.allowed_per_period = KIV_SERVER_TOLD_UNAUTHENTICATED_PER_MINUTE};
    // A flood makes every tick slow: a few a minute are told one by one.
    Kiv_Log_Repeat slow_update_log{.allowed_per_period = KIV_SERVER_TOLD_SLOW_UPDATES_PER_MINUTE};
    // A first password is taken only this long after the account was added
    // or its password reset (the command line's -first_password_hours).
    f64 first_password_window_seconds = KIV_FIRST_PASSWORD_WINDOW_SECONDS;
    Array<Kiv_Account_Failures> account_failures;  // memory only; a success forgets the account's
    // Unknown e-mails by address, counted apart from the firewall's failed
    // logins (wrong passwords and tokens); memory only.
    Array<Kiv_Failed_Login> unknown_emails;
    Array<Kiv_Login_Bans> login_bans;  // memory only

    // ---- Commit, get, locks, shelf removal and integrity
    Array<Kiv_Integrity_Check *> integrity_checks;        // request-driven checks, at most one per project
    f64 longest_update_seconds = 0;                       // logged at the stop, for load measurements
    u64 save_failures_seen = 0;                           // the writer's failed flushes already acted on
    Array<Kiv_Branch_Save_Waiting> branch_saves_waiting;  // one a branch, oldest first
    struct Kiv_Upload_Workers *upload_workers = nullptr;  // started at the first upload, ended by the stop
    struct Kiv_Server_Handshakes *handshakes = nullptr;   // started at the first connection, ended by the stop
    bool asked_idle_wait = false;                         // the last update gave a wake_at
    // New changelists whose shelve's end their client may not have heard
    // (Kiv_Server_Unanswered_Shelves.h); memory only.
    Array<Kiv_Unanswered_Shelf> unanswered_shelves;
};

// Versions announced in every LOGIN_START response.
constexpr u32 KIV_NET_VERSION = 5;
constexpr App_Version KIV_MIN_APP_VERSION = {1, 0, 0, 1};
constexpr App_Version KIV_MAX_APP_VERSION = {0, 0, 0, 0};  // no upper limit
// A response holds at most this much variable data (a frame less its header room).
constexpr s64 KIV_RESPONSE_BUDGET = 65536 - 244;

// ---- Settings (kiv_server.cfg) -----------------------------------------------

// Writes kiv_server.cfg atomically unless it already holds exactly this
// text; false (logged) when it could not.
[[nodiscard]] bool kiv_server_save_config(Kiv_Server *server);
// The logger's filter, and the configuration's level saved when it changes.
void kiv_server_set_log_level(Kiv_Server *server, Kiv_Log_Level level);
// Takes what differs from the new settings (never uid or version); true
// when anything changed. Saving is the caller's.
bool kiv_server_update_config(Kiv_Server *server, Kiv_Server_Config *new_config);

// ---- Paths and lookups ---------------------------------------------------------

std::string_view kiv_server_get_path_talloc(const Kiv_Server *server, std::string_view name);
std::string_view kiv_server_get_path_talloc(const Kiv_Server *server, u32 project_id, std::string_view name);
std::string_view kiv_server_get_path_talloc(const Kiv_Server *server, u32 project_id, u32 branch_id,
                                            std::string_view name);
std::string_view kiv_server_get_path_talloc(const Kiv_Server *server, const Kiv_Branch &branch, std::string_view name);
Kiv_Project *kiv_server_get_project(Kiv_Server *server, std::string_view name);
Kiv_Project *kiv_server_get_project_by_id(Kiv_Server *server, u32 project_id);
struct Kiv_Server_Branch {
    Kiv_Branch *branch = nullptr;
    Kiv_Project *project = nullptr;
};
// The branch comes loaded (its asset and lock databases in memory).
Kiv_Server_Branch kiv_server_get_branch(Kiv_Server *server, u32 project_id, u32 branch_id);
// The project and branch a commit or a shelve writes to: both known and
// active; the error that refuses the write otherwise.
Kiv_Command_Error kiv_server_get_writable_branch(Kiv_Server *server, u32 project_id, u32 branch_id,
                                                 Kiv_Server_Branch *found);
// Saves the branch files of commits whose index is on the disk (all: every
// one, at the stop). Failures are logged; a load rebuilds them from the index.
void kiv_server_save_waiting_branches(Kiv_Server *server, bool all);
bool kiv_is_server(std::string_view folder);

// ---- Start-up and stop ---------------------------------------------------------

// Turns the folder (ending in "/") into a running server. False after
// logging why; some failures end the process at once with exit code 1.
// A workspace's built-in server serves one user on this machine: it listens
// on the loopback address only.
bool kiv_server_init(std::string_view port, std::string_view folder, std::optional<bool> use_ipv6,
                     std::optional<bool> firewall_enabled, std::optional<Kiv_Log_Level> log_level,
                     bool allow_dv_upgrade, Kiv_Logger_Output output, bool loopback_only = false);
// After a failed start: closes the admin log and the listener.
void kiv_server_deinit();
// The orderly end (a stop signal): every connection gets its TLS close,
// the admin log is flushed and closed, the listener closed. Once only.
void kiv_server_stop(Kiv_Server *server);

// ---- Tick ----------------------------------------------------------------------

struct Kiv_Server_Update_Result {
    f64 seconds = 0;
    bool idle = true;
    bool quit = false;  // a stop signal or an accepted SHUTDOWN
    // Idle: tick clock seconds of the next time-driven work (a time-out, a
    // step of a traffic history), at most KIV_SERVER_LONGEST_IDLE_WAIT away.
    f64 wake_at = 0;
};
constexpr f64 KIV_SERVER_LONGEST_IDLE_WAIT = 60.0;
Kiv_Server_Update_Result kiv_server_update(Kiv_Server *server, f32 delta_time);
// Tears a connection down and frees it; the caller has taken it out of connections.
void kiv_server_destroy_client_connection(Kiv_Server *server, Kiv_Connection *connection);
// The connection's session, made empty at its first use.
Kiv_Server_Session *kiv_server_session(Kiv_Server *server, const Kiv_Connection *connection);
// AUTHENTICATED connections whose current changelist is in this project and
// branch; none when either is 0.
Array<Kiv_Connection *> kiv_server_get_connections_talloc(Kiv_Server *server, u32 project_id, u32 branch_id);
// Every AUTHENTICATED connection but the given one, limited to a project (0:
// all) and branch (0: any).
Array<Kiv_Connection *> kiv_server_get_other_connections_talloc(Kiv_Server *server, const Kiv_Connection *connection,
                                                                u32 project_id, u32 branch_id);
void kiv_server_handle_notification(Kiv_Server *server, Kiv_Connection *connection, Kiv_Notification *notification);

// ---- Dispatch ------------------------------------------------------------------

// Answers the front request of the connection; true when an accepted
// SHUTDOWN asks the process to end.
bool kiv_server_handle_request(Kiv_Server *server, Kiv_Connection *connection);
// The session and account checks every request passes before its handler.
Kiv_Command_Error kiv_server_authenticate(Kiv_Server *server, Kiv_Connection *connection,
                                          const Kiv_Command_Request &request);

// ---- Login ---------------------------------------------------------------------

void kiv_server_login_start(Kiv_Server *server, Kiv_Connection *connection, const Kiv_Login_Start_Request &request,
                            Kiv_Login_Start_Response *response, Kiv_Command_Error *error);
void kiv_server_login(Kiv_Server *server, Kiv_Connection *connection, const Kiv_Login_Request &request,
                      Kiv_Login_Response *response, Kiv_Command_Error *error);
// A connection that goes no longer counts among its user's logged-in ones.
void kiv_server_uncount_logged_in(Kiv_Server *server, const Kiv_Connection *connection);
// When a password attempt on this account that arrived then (tick clock) is
// taken up: the account's failures in a row space the attempts, 0.5 s after
// the first, doubling up to 30 s. Fixed at the arrival, so no attempt waits
// longer than that, nor for the attempts that go before it.
f64 kiv_server_password_due(const Kiv_Server *server, u32 user_id, f64 arrived);
void kiv_server_get_bot_token(Kiv_Server *server, Kiv_Connection *connection, const Kiv_Bot_Token_Get_Request &request,
                              Kiv_Bot_Token_Get_Response *response, Kiv_Command_Error *error);

// ---- Users, projects, firewall and admin log --------------------------------

void kiv_server_add_user(Kiv_Server *server, Kiv_Connection *connection, const Kiv_User_Add_Request &request,
                         Kiv_User_Add_Response *response, Kiv_Command_Error *error);
Kiv_Command_Error kiv_server_create_project(Kiv_Server *server, Kiv_Connection *connection,
                                            const Kiv_Project_Data &data, u32 *project_id);
Kiv_Command_Error kiv_server_create_branch(Kiv_Server *server, Kiv_Connection *connection, Kiv_Project *project,
                                           std::string_view name, u32 root_cl_id, Kiv_Branch_State state,
                                           bool skip_notification, u32 *branch_id);
// The ban lasts the reason's time, or the given seconds when not 0.
void kiv_server_add_blacklist(Kiv_Server *server, Kiv_Connection *connection, std::string_view ip,
                              Kiv_Blacklist_Reason reason, Kiv_Command_Error *error, f64 seconds = 0);
// One failed login from the connection's peer: the tenth within 1200 s bans
// the address, for 5 minutes at first, twice as long at each ban that
// follows within a day of the last, at most a day.
void kiv_server_register_failed_login(Kiv_Server *server, Kiv_Connection *connection);
// One unknown e-mail from the connection's peer, counted apart: the
// thirtieth within 1200 s bans the address as failed logins do.
void kiv_server_register_unknown_email(Kiv_Server *server, Kiv_Connection *connection);
void kiv_server_send_admin_log_changed_notification(Kiv_Server *server, Kiv_Connection *connection);

// ---- Administration handlers ---------------------------------------------------
// Each writes its admin action before it changes anything: a log that cannot
// be written answers INTERNAL_ERROR with nothing changed. A change whose save
// failed stands in memory and answers DISK_SAVE_FAIL.

void kiv_server_edit_user(Kiv_Server *server, Kiv_Connection *connection, const Kiv_User_Edit_Request &request,
                          Kiv_Command_Error *error);
void kiv_server_reset_user_passwords(Kiv_Server *server, Kiv_Connection *connection,
                                     const Kiv_User_Reset_Password_Request &request,
                                     Kiv_User_Reset_Password_Response *response, Kiv_Command_Error *error);

// Address texts longer than this are no address.
constexpr size_t KIV_IP_MAX_LENGTH = 45;
void kiv_server_add_whitelist(Kiv_Server *server, Kiv_Connection *connection, std::string_view ip,
                              Kiv_Command_Error *error);
void kiv_server_remove_whitelist(Kiv_Server *server, Kiv_Connection *connection, std::string_view ip,
                                 Kiv_Command_Error *error);
void kiv_server_remove_blacklist(Kiv_Server *server, Kiv_Connection *connection, std::string_view ip,
                                 Kiv_Command_Error *error);
// FIREWALL_EDIT: picks one of the four edits by the request's flags.
Kiv_Command_Error kiv_server_edit_firewall(Kiv_Server *server, Kiv_Connection *connection,
                                           const Kiv_Firewall_Edit_Request &request);
// One page from the request's own copy of the firewall; true when it was the last.
bool kiv_server_get_firewall(Kiv_Server *server, Kiv_Connection *connection, Kiv_Firewall_Get_Request *request,
                             Kiv_Firewall_Get_Response *response, Kiv_Command_Error *error);

Kiv_Command_Error kiv_server_add_project(Kiv_Server *server, Kiv_Connection *connection,
                                         const Kiv_Project_Add_Request &request, Kiv_Project_Add_Response *response);
Kiv_Command_Error kiv_server_edit_project(Kiv_Server *server, Kiv_Connection *connection,
                                          const Kiv_Project_Edit_Request &request);
Kiv_Command_Error kiv_server_add_branch(Kiv_Server *server, Kiv_Connection *connection,
                                        const Kiv_Branch_Add_Request &request, Kiv_Branch_Add_Response *response);
Kiv_Command_Error kiv_server_edit_branch(Kiv_Server *server, Kiv_Connection *connection,
                                         const Kiv_Branch_Edit_Request &request);
Kiv_Command_Error kiv_server_add_tag(Kiv_Server *server, Kiv_Connection *connection, const Kiv_Tag_Add_Request &request,
                                     Kiv_Tag_Add_Response *response);
Kiv_Command_Error kiv_server_remove_tag(Kiv_Server *server, Kiv_Connection *connection,
                                        const Kiv_Tag_Remove_Request &request, Kiv_Tag_Remove_Response *response);

// SHUTDOWN's checks; true when the process is to end after this tick.
bool kiv_server_shutdown(Kiv_Server *server, Kiv_Connection *connection, Kiv_Command_Error *error);
void kiv_server_server_config(Kiv_Server *server, Kiv_Connection *connection, const Kiv_Server_Config_Request &request,
                              Kiv_Server_Config_Response *response, Kiv_Command_Error *error);
void kiv_server_maintenance(Kiv_Server *server, Kiv_Connection *connection, const Kiv_Maintenance_Request &request,
                            Kiv_Maintenance_Response *response, Kiv_Command_Error *error);

// ---- Syncs -------------------------------------------------------------------------
// Multi-page requests fill one response per call and return true on their
// last one (an error ends them too). A call that can add nothing to an empty
// page ends its request with an error instead of repeating for ever.

bool kiv_server_admin_log_sync(Kiv_Server *server, Kiv_Connection *connection, Kiv_Admin_Log_Sync_Request *request,
                               Kiv_Admin_Log_Sync_Response *response, Kiv_Command_Error *error);
bool kiv_server_project_sync(Kiv_Server *server, Kiv_Connection *connection, Kiv_Project_Sync_Request *request,
                             Kiv_Project_Sync_Response *response, Kiv_Command_Error *error);
bool kiv_server_shelve_sync(Kiv_Server *server, Kiv_Connection *connection, const Kiv_Shelve_Sync_Request &request,
                            Kiv_Shelve_Sync_Response *response, Kiv_Command_Error *error);
Kiv_Command_Error kiv_server_query_cls(Kiv_Server *server, Kiv_Connection *connection,
                                       const Kiv_Query_Cls_Request &request, Kiv_Query_Cls_Response *response);
bool kiv_server_sync_committed_cl(Kiv_Server *server, Kiv_Connection *connection,
                                  Kiv_Sync_Committed_Cl_Request *request, Kiv_Sync_Committed_Cl_Response *response,
                                  Kiv_Command_Error *error);

// ---- Change notifications ----------------------------------------------------------
// Recipients are AUTHENTICATED connections only, chosen by their current changelist.

void kiv_server_send_cl_shelved_notification(Kiv_Server *server, const Kiv_Branch &branch, u32 cl_id,
                                             const Kiv_Connection *connection);
void kiv_server_send_cl_committed_notification(Kiv_Server *server, const Kiv_Branch &branch, u32 cl_id,
                                               const Kiv_Connection *connection);
void kiv_server_send_committed_cl_changed_notification(Kiv_Server *server, const Kiv_Project &project,
                                                       const Kiv_Changelist_Entry &entry,
                                                       const Kiv_Connection *connection);
// LOCK_CHANGES to the others on the branch; nothing for no locks.
void kiv_server_send_locks_notifications(Kiv_Server *server, const Kiv_Branch &branch, std::span<const Kiv_Lock> locks,
                                         const Kiv_Connection *connection);
void kiv_server_send_lock_notifications(Kiv_Server *server, const Kiv_Branch &branch, const Kiv_Lock &lock,
                                        const Kiv_Connection *connection, bool from_give);
// The whole lock list of the connection's current branch, in pages.
void kiv_server_send_locks_notification(Kiv_Server *server, Kiv_Connection *connection);

// ---- Admin log rebuild -------------------------------------------

// Fills an empty log with actions that create the existing users, projects
// and branches (one append); branches without an owner get the first ADMIN.
void kiv_admin_log_build_from_dv_upgrade(Kiv_Admin_Log *log, std::span<const Kiv_User> users,
                                         std::span<Kiv_Project> projects);

// ---- Commit, get, locks, shelf removal and integrity ----------------------------

// What a connection leaves behind when it goes: its shelf removals are
// aborted (their changelists become IDLE) and its integrity checks removed.
void kiv_server_release_connection_work(Kiv_Server *server, Kiv_Connection *connection);

// Locks. The sliced two report whether the request is done.
void kiv_server_lock_assets(Kiv_Server *server, Kiv_Branch *branch, Kiv_Connection *connection,
                            Kiv_Lock_Assets_Request *request, Kiv_Lock_Assets_Response *response,
                            Kiv_Command_Error *error);
void kiv_server_unlock_assets(Kiv_Server *server, Kiv_Branch *branch, Kiv_Connection *connection,
                              Kiv_Unlock_Assets_Request *request, Kiv_Unlock_Assets_Response *response,
                              Kiv_Command_Error *error);
void kiv_server_ask_lock(Kiv_Server *server, Kiv_Branch *branch, Kiv_Connection *connection,
                         const Kiv_Ask_Lock_Request &request, Kiv_Ask_Lock_Response *response,
                         Kiv_Command_Error *error);
void kiv_server_give_lock(Kiv_Server *server, Kiv_Branch *branch, Kiv_Connection *connection,
                          const Kiv_Give_Lock_Request &request, Kiv_Give_Lock_Response *response,
                          Kiv_Command_Error *error);
// The dispatch's case for LOCK_ASSETS and UNLOCK_ASSETS: resolves the
// branch, runs one slice; true when the request is finished.
bool kiv_server_handle_lock_assets(Kiv_Server *server, Kiv_Connection *connection, Kiv_Lock_Assets_Request *request,
                                   Kiv_Lock_Assets_Response *response, Kiv_Command_Error *error);
bool kiv_server_handle_unlock_assets(Kiv_Server *server, Kiv_Connection *connection, Kiv_Unlock_Assets_Request *request,
                                     Kiv_Unlock_Assets_Response *response, Kiv_Command_Error *error);
void kiv_server_handle_ask_lock(Kiv_Server *server, Kiv_Connection *connection, const Kiv_Ask_Lock_Request &request,
                                Kiv_Ask_Lock_Response *response, Kiv_Command_Error *error);
void kiv_server_handle_give_lock(Kiv_Server *server, Kiv_Connection *connection, const Kiv_Give_Lock_Request &request,
                                 Kiv_Give_Lock_Response *response, Kiv_Command_Error *error);

// Shelf removal: one SHELF_REMOVE request (collects ids, runs the removal
// when all have come), the removal itself and its abort.
void kiv_server_handle_shelf_remove(Kiv_Server *server, Kiv_Connection *connection, Kiv_Shelf_Remove_Request *request,
                                    Kiv_Shelf_Remove_Response *response, Kiv_Command_Error *error);
void kiv_server_shelf_remove(Kiv_Server *server, Kiv_Connection *connection, const Kiv_Shelf_Remove &remove,
                             u32 *cl_revision, Kiv_Command_Error *error);
void kiv_server_shelf_remove_abort(Kiv_Server *server, Kiv_Connection *connection, u64 uid, Kiv_Command_Error *error);

// Integrity: the start-up form checks every committed changelist of one
// project (0: all) at once and logs the outcome; the request form runs one
// step of a check; the handler is the dispatch's CHECK_INTEGRITY case and
// says whether the request is finished.
void kiv_server_check_integrity(Kiv_Server *server, u32 project_id);
Kiv_Command_Error kiv_server_check_integrity(Kiv_Server *server, Kiv_Integrity_Check *check,
                                             const Kiv_Connection *connection, Kiv_Check_Integrity_Response *response);
void kiv_server_remove_check_integrity(Kiv_Server *server, u32 project_id, const Kiv_Connection *connection,
                                       bool log_abort);
bool kiv_server_handle_check_integrity(Kiv_Server *server, Kiv_Connection *connection,
                                       const Kiv_Check_Integrity_Request &request,
                                       Kiv_Check_Integrity_Response *response, Kiv_Command_Error *error);

// Commit of a shelved revision; the committed id is written on success.
void kiv_server_commit(Kiv_Server *server, Kiv_Branch *branch, Kiv_Changelist *cl, u32 cl_revision,
                       Kiv_Connection *connection, u32 *committed_id, u32 override_user_id, Dideri_Time override_time,
                       Kiv_Command_Error *error);
void kiv_server_handle_commit(Kiv_Server *server, Kiv_Connection *connection, const Kiv_Commit_Request &request,
                              Kiv_Commit_Response *response, Kiv_Command_Error *error);

// Gets: announce, name the transfers, stream them. The download says
// whether the request is finished.
void kiv_server_get_begin(Kiv_Server *server, Kiv_Connection *connection, const Kiv_Get_Begin_Request &request,
                          Kiv_Command_Error *error);
void kiv_server_get_update(Kiv_Server *server, Kiv_Connection *connection, const Kiv_Get_Update_Request &request,
                           Kiv_Get_Update_Response *response, Kiv_Command_Error *error);
bool kiv_server_download_assets(Kiv_Server *server, Kiv_Connection *connection, Kiv_Download_Assets_Response *response,
                                Kiv_Command_Error *error);
