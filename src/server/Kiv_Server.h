#pragma once
// The one server state of a server process and the procedures of the
// server core: settings and kiv_server.cfg, start-up and stop, the tick with
// the connection life cycle, request dispatch and the login handlers.
//
// Sections: state - settings - paths and lookups - start-up - tick -
// dispatch - login - users, projects, firewall and admin log (the parts the
// login and the tick need).
#include <optional>

#include "protocol/Kiv_Admin_Log_File.h"
#include "protocol/Kiv_Connection.h"
#include "protocol/Kiv_Server_Config.h"
#include "repo/Kiv_Project_Db.h"
#include "users/Kiv_Firewall_Db.h"
#include "users/Kiv_User_Db.h"
#include "users/Kiv_Vault.h"
#include "util/Kiv_Log.h"
#include "String_Cache/String_Cache.h"

// ---- State ---------------------------------------------------------------------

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
    bool stopped = false;
};

// Versions announced in every LOGIN_START response.
constexpr u32 KIV_NET_VERSION = 5;
constexpr App_Version KIV_MIN_APP_VERSION = {1, 0, 0, 1};
constexpr App_Version KIV_MAX_APP_VERSION = {0, 0, 0, 0};  // no upper limit
// A response holds at most this much variable data (a frame less its header room).
constexpr s64 KIV_RESPONSE_BUDGET = 65536 - 244;

// ---- Settings (kiv_server.cfg) -----------------------------------------------

constexpr std::string_view KIV_SERVER_CONFIG_FILE = "kiv_server.cfg";

// The file's whole text: the header line and the record under "config".
std::string kiv_server_config_text(const Kiv_Server_Config &config);
// Writes kiv_server.cfg atomically unless it already holds exactly this
// text; false (logged) when it could not.
[[nodiscard]] bool kiv_server_save_config(Kiv_Server *server);
Kiv_Server_Config kiv_server_config_copy(const Kiv_Server_Config &config);
bool operator==(const Kiv_Hook &a, const Kiv_Hook &b);
bool operator==(const Kiv_Server_Config &a, const Kiv_Server_Config &b);
std::string_view kiv_server_config_tprint(const Kiv_Server_Config &config);
struct Kiv_Config_Validity {
    bool valid = false;
    Kiv_Command_Error error = Kiv_Command_Error::NONE;
};
Kiv_Config_Validity kiv_server_config_is_valid(const Kiv_Server_Config &config);
// Takes what differs from the new settings (never uid or version); true
// when anything changed. Saving is the caller's.
bool kiv_server_update_config(Kiv_Server *server, Kiv_Server_Config *new_config);

// ---- Paths and lookups ---------------------------------------------------------

std::string_view kiv_server_get_path_talloc(const Kiv_Server *server, std::string_view name);
std::string_view kiv_server_get_path_talloc(const Kiv_Server *server, u32 project_id, std::string_view name);
std::string_view kiv_server_get_path_talloc(const Kiv_Server *server, u32 project_id, u32 branch_id, std::string_view name);
std::string_view kiv_server_get_path_talloc(const Kiv_Server *server, const Kiv_Branch &branch, std::string_view name);
Kiv_Project *kiv_server_get_project(Kiv_Server *server, std::string_view name);
Kiv_Project *kiv_server_get_project_by_id(Kiv_Server *server, u32 project_id);
struct Kiv_Server_Branch {
    Kiv_Branch *branch = nullptr;
    Kiv_Project *project = nullptr;
};
// The branch comes loaded (its asset and lock databases in memory).
Kiv_Server_Branch kiv_server_get_branch(Kiv_Server *server, u32 project_id, u32 branch_id);
bool kiv_is_server(std::string_view folder);

// ---- Start-up and stop ---------------------------------------------------------

// Turns the folder (ending in "/") into a running server. False after
// logging why; some failures end the process at once with exit code 1.
bool kiv_server_init(std::string_view port, std::string_view folder, std::optional<bool> use_ipv6,
                     std::optional<bool> firewall_enabled, std::optional<Kiv_Log_Level> log_level, bool allow_dv_upgrade,
                     Kiv_Logger_Output output);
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
};
Kiv_Server_Update_Result kiv_server_update(Kiv_Server *server, f32 delta_time);
// Tears a connection down and frees it; the caller has taken it out of connections.
void kiv_server_destroy_client_connection(Kiv_Server *server, Kiv_Connection *connection);
// Connections whose current changelist is in this project and branch; none when either is 0.
Array<Kiv_Connection *> kiv_server_get_connections_talloc(Kiv_Server *server, u32 project_id, u32 branch_id);
// Every connection but the given one, limited to a project (0: all) and branch (0: any).
Array<Kiv_Connection *> kiv_server_get_other_connections_talloc(Kiv_Server *server, const Kiv_Connection *connection,
                                                                 u32 project_id, u32 branch_id);
void kiv_server_handle_notification(Kiv_Server *server, Kiv_Connection *connection, Kiv_Notification *notification);

// ---- Dispatch ------------------------------------------------------------------

// Answers the front request of the connection; true when an accepted
// SHUTDOWN asks the process to end.
bool kiv_server_handle_request(Kiv_Server *server, Kiv_Connection *connection);

// ---- Login ---------------------------------------------------------------------

void kiv_server_login_start(Kiv_Server *server, Kiv_Connection *connection, const Kiv_Login_Start_Request &request,
                            Kiv_Login_Start_Response *response, Kiv_Command_Error *error);
void kiv_server_login(Kiv_Server *server, Kiv_Connection *connection, const Kiv_Login_Request &request,
                      Kiv_Login_Response *response, Kiv_Command_Error *error);
void kiv_server_get_bot_token(Kiv_Server *server, Kiv_Connection *connection, const Kiv_Bot_Token_Get_Request &request,
                              Kiv_Bot_Token_Get_Response *response, Kiv_Command_Error *error);

// ---- Users, projects, firewall and admin log --------------------------------

void kiv_server_add_user(Kiv_Server *server, Kiv_Connection *connection, const Kiv_User_Add_Request &request,
                         Kiv_User_Add_Response *response, Kiv_Command_Error *error);
Kiv_Command_Error kiv_server_create_project(Kiv_Server *server, Kiv_Connection *connection, const Kiv_Project_Data &data,
                                            u32 *project_id);
Kiv_Command_Error kiv_server_create_branch(Kiv_Server *server, Kiv_Connection *connection, Kiv_Project *project,
                                           std::string_view name, u32 root_cl_id, Kiv_Branch_State state,
                                           bool skip_notification, u32 *branch_id);
void kiv_server_add_blacklist(Kiv_Server *server, Kiv_Connection *connection, std::string_view ip,
                              Kiv_Blacklist_Reason reason, Kiv_Command_Error *error);
// One failed login from the connection's peer: the tenth within 1200 s
// blacklists the address for 30 days.
void kiv_server_register_failed_login(Kiv_Server *server, Kiv_Connection *connection);
void kiv_server_send_admin_log_changed_notification(Kiv_Server *server, Kiv_Connection *connection);
