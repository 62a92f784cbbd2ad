#pragma once
// Server hooks: which configured hooks an event fires, the values of their
// $ variables, the payload file and the child processes.
#include "protocol/Kiv_Hook_Parser.h"
#include "server/Kiv_Hook_Trigger.h"
#include "server/Kiv_Server.h"

// One event as every hook of it sees it; payload_path is set once the
// payload file has been written.
struct Kiv_Hook_Data {
    Kiv_Project *project = nullptr;
    Kiv_Branch *branch = nullptr;
    Kiv_Changelist *changelist = nullptr;
    const Kiv_Changelist_Revision *revision = nullptr;
    const Kiv_User *user = nullptr;
    Kiv_User_Db *user_db = nullptr;
    Kiv_Hook_Trigger trigger;
    std::string payload_path;
};

// "<server folder>temp/".
std::string_view kiv_server_temp_folder_talloc(const Kiv_Server *server);

// Fires the hooks of one event; called after the event's own work is saved.
void kiv_server_trigger_hooks(Kiv_Server *server, const Kiv_Hook_Trigger &trigger);
// Runs one hook's command; false when the process could not be started.
bool kiv_server_trigger_hook(Kiv_Server *server, const Kiv_Connection *connection, const Kiv_Hook &hook,
                             Kiv_Hook_Data *data, bool force);
// The argument list of a command: split as the administrator wrote it, then
// each argument's variables replaced. A value never leaves its argument.
Array<std::string> kiv_hook_build_args_talloc(std::string_view command, Kiv_Hook_Data *data,
                                              std::string_view temp_folder);
std::string kiv_hook_data_get_variable_talloc(Kiv_Hook_Data *data, std::string_view name, std::string_view temp_folder);
std::string find_available_file_path(std::string_view folder, Kiv_Hook_Type type);
bool kiv_hook_function_check(Kiv_Server *server, Kiv_Hook_Data *data, const Kiv_Hook_Token &function);

Kiv_Command_Error kiv_server_force_trigger_hook(Kiv_Server *server, Kiv_Connection *connection,
                                                const Kiv_Hook_Force_Trigger_Request &request,
                                                Kiv_Hook_Force_Trigger_Response *response);

// A shelve that a commit follows keeps its SHELVE event here; the commit's
// outcome settles it: a commit that went through drops it, any other
// outcome (a failed commit, a connection that goes) fires it.
void kiv_server_defer_shelve_hooks(const Kiv_Connection *connection, const Kiv_Hook_Trigger &trigger);
void kiv_server_settle_shelve_hooks(Kiv_Server *server, const Kiv_Connection *connection, u32 project_id, u32 cl_id,
                                    bool committed);
// Fires whatever the connection still held back.
void kiv_server_release_shelve_hooks(Kiv_Server *server, const Kiv_Connection *connection);
// Deletes payload files older than the age; returns how many.
s64 kiv_server_prune_payload_files(std::string_view temp_folder, f64 max_age_seconds);
