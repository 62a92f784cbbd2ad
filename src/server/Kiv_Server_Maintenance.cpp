// Requests on the server as a whole: shutting it down, reading and changing
// its settings, and freeing what a project holds in memory and the
// shelves nobody can reach any more.
#include <cstdlib>

#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Manifest.h"
#include "server/Kiv_Server.h"
#include "server/Kiv_Server_Unanswered_Shelves.h"

static f64 unanswered_shelf_seconds() {
#ifdef KIV_TEST_COMMANDS
    // KIV_TEST_UNANSWERED_SHELF_SECONDS: a test cannot wait five minutes.
    if (const char *value = ::getenv("KIV_TEST_UNANSWERED_SHELF_SECONDS")) return std::atof(value);
#endif
    return KIV_UNANSWERED_SHELF_SECONDS;
}

static bool is_admin(Kiv_Server *server, const Kiv_Connection *c, Kiv_Command_Error *error) {
    const Kiv_User *user = kiv_user_db_get_by_id(&server->user_db, c->user_id);
    if (!user)
        *error = Kiv_Command_Error::USER_UNKNOWN;
    else if (user->data.role != Kiv_User_Role::ADMIN)
        *error = Kiv_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN;
    else
        return true;
    return false;
}

bool kiv_server_shutdown(Kiv_Server *server, Kiv_Connection *c, Kiv_Command_Error *error) {
    if (!is_admin(server, c, error)) return false;
    kiv_connection_log(c, Kiv_Log_Level::INFO, "Shutdown requested by %", kiv_user_id_tprint(c->user_id));
    *error = Kiv_Command_Error::NONE;
    return true;
}

void kiv_server_server_config(Kiv_Server *server, Kiv_Connection *c, const Kiv_Server_Config_Request &request,
                              Kiv_Server_Config_Response *response, Kiv_Command_Error *error) {
    *error = Kiv_Command_Error::NONE;
    if (request.is_reading) {
        response->config = kiv_server_config_copy(server->config);
        // Hook commands run on the host and may carry credentials: administrators only.
        const Kiv_User *user = kiv_user_db_get_by_id(&server->user_db, c->user_id);
        if (!user || user->data.role != Kiv_User_Role::ADMIN) response->config.hooks.clear();
        return;
    }
    if (!is_admin(server, c, error)) return;
    Kiv_Config_Validity validity = kiv_server_config_is_valid(request.config);
    if (!validity.valid) {
        *error = validity.error;
        response->config = kiv_server_config_copy(server->config);
        return;
    }
    Kiv_Server_Config next = kiv_server_config_copy(request.config);
    if (kiv_server_update_config(server, &next)) {
        // A dump of several lines: its values are escaped where it is made.
        log_info("[conn:%] Server config updated:\n%", c->id, kiv_server_config_tprint(server->config));
        if (!kiv_server_save_config(server)) *error = Kiv_Command_Error::DISK_SAVE_FAIL;  // logged; in force in memory
    }
    response->config = kiv_server_config_copy(server->config);
}

void kiv_server_maintenance(Kiv_Server *server, Kiv_Connection *c, const Kiv_Maintenance_Request &request,
                            Kiv_Maintenance_Response *response, Kiv_Command_Error *error) {
    if (!is_admin(server, c, error)) return;
    Kiv_Project *project = kiv_server_get_project_by_id(server, request.project_id);
    if (!project) {
        *error = Kiv_Command_Error::PROJECT_UNKNOWN_ID;
        return;
    }
    // Changelists being shelved or committed stay: their state is the only
    // guard between connections. Manifests go once their cache time is over.
    if (request.free_cls) response->num_freed_cls = kiv_project_free_old_cls(project, -1.0);
    if (request.free_manifests) response->num_freed_manifests = kiv_project_free_old_manifests(project, -1.0);
    // Stored shelves nobody can reach go too: their disk space is what is freed.
    s64 bytes = 0;
    if (s64 n = kiv_server_free_unanswered_shelves(server, project, unanswered_shelf_seconds(), &bytes))
        kiv_connection_log(c, Kiv_Log_Level::INFO,
                           "Maintenance freed % changelists whose shelve's end never reached their client (% bytes)", n,
                           bytes);
    *error = Kiv_Command_Error::NONE;
}
