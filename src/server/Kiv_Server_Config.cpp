// The server's settings (kiv_server.cfg), the paths inside the server folder
// and the project and branch lookups every handler uses.
#include <charconv>

#include "repo/Kiv_Branch_Db.h"
#include "server/Kiv_Server.h"
#include "server/Kiv_Server_Hooks.h"
#include "util/Kiv_File_System.h"

// Keeps the settings in memory and on disk, and turns names and ids into paths, projects and
// branches. kiv_server_update_config only changes memory and reports whether anything differed, so
// its caller has to follow with kiv_server_save_config; kiv_server_set_log_level does both itself.
// Project and branch ids are positions counted from 1 in their arrays, and looking up a branch
// also loads it when needed.
bool kiv_server_save_config(Kiv_Server *server) {
    std::string path = sprint("%0%", server->path, KIV_SERVER_CONFIG_FILE);
    std::string text = kiv_server_config_text(server->config);
    // Unchanged settings leave the file, and its time, alone.
    std::string current;
    // A file that is missing or cannot be read falls through to the write, which creates it anew.
    if (read_entire_file(path, &current) == Read_Result::OK && current == text) return true;
    if (!save_file_atomic(path, text)) {
        log_error("Failed to write server config file %", path);
        return false;
    }
    return true;
}

void kiv_server_set_log_level(Kiv_Server *server, Kiv_Log_Level level) {
    // Set ahead of the early return, so the logger follows the call even when the stored level
    // already matches. It also keeps the new level if the save fails.
    server->logger_data.filter_level = level;
    if (server->config.log_level == level) return;
    server->config.log_level = level;
    if (!kiv_server_save_config(server))
        log_error(
            "Failed to save server config after changing the log level. This should not happen, are you sure there "
            "is disk space available?");
}

// Uses up part of *n: a port or hooks that differ are moved out and left empty, so the caller
// should not read them afterwards.
bool kiv_server_update_config(Kiv_Server *server, Kiv_Server_Config *n) {
    Kiv_Server_Config &c = server->config;
    bool changed = false;
    if (n->port != c.port) {
        c.port = std::move(n->port);
        // A moved-from string has an unspecified value; clearing it makes it surely empty.
        n->port.clear();
        changed = true;
    }
    auto take = [&](auto &current, const auto &value) {
        if (current == value) return;
        current = value;
        changed = true;
    };
    take(c.check_integrity, n->check_integrity);
    // Has to stand before the take below, after which the two levels are equal and the logger
    // would keep its old filter.
    if (c.log_level != n->log_level) server->logger_data.filter_level = n->log_level;
    take(c.log_level, n->log_level);
    take(c.firewall_enabled, n->firewall_enabled);
    take(c.use_ipv6, n->use_ipv6);
    take(c.hooks_enabled, n->hooks_enabled);
    if (!(c.hooks == n->hooks)) {
        c.hooks = std::move(n->hooks);
        n->hooks.clear();
        changed = true;
    }
    return changed;
}

// ---- Paths and lookups ----------------------------------------------------------

std::string_view kiv_server_get_path_talloc(const Kiv_Server *server, std::string_view name) {
    // No separator is put between the two, so server->path must end with its own.
    return tprint("%0%", server->path, name);
}

std::string_view kiv_server_get_path_talloc(const Kiv_Server *server, u32 project_id, std::string_view name) {
    return tprint("%0%/%", server->path, project_id, name);
}

std::string_view kiv_server_get_path_talloc(const Kiv_Server *server, u32 project_id, u32 branch_id,
                                            std::string_view name) {
    // With the path "srv/", project 3, branch 2 and the name "x" this gives "srv/3/2/x"; an empty
    // name gives the branch folder with its closing slash.
    return tprint("%0%/%/%", server->path, project_id, branch_id, name);
}

std::string_view kiv_server_get_path_talloc(const Kiv_Server *server, const Kiv_Branch &branch, std::string_view name) {
    return kiv_server_get_path_talloc(server, branch.project_id, branch.data.id, name);
}

Kiv_Project *kiv_server_get_project(Kiv_Server *server, std::string_view name) {
    for (Kiv_Project &p : server->project_db.projects)
        if (kiv_equals_nocase_ascii(p.data.name, name)) return &p;
    return nullptr;
}

Kiv_Project *kiv_server_get_project_by_id(Kiv_Server *server, u32 project_id) {
    // Id 1 is element 0. Without the test for 0, the unsigned subtraction would wrap round to a
    // huge index.
    if (project_id == 0 || project_id > server->project_db.projects.size()) return nullptr;
    return &server->project_db.projects[project_id - 1];
}

// An unknown project leaves both pointers unset, an unknown branch only the branch. A branch that
// failed to load is still returned, so callers that need its databases must check load_state; the
// load is tried again at the next lookup.
Kiv_Server_Branch kiv_server_get_branch(Kiv_Server *server, u32 project_id, u32 branch_id) {
    Kiv_Server_Branch r;
    r.project = kiv_server_get_project_by_id(server, project_id);
    if (!r.project) return r;
    Array<Kiv_Branch> &branches = r.project->branch_db.branches;
    if (branch_id == 0 || branch_id > branches.size()) return r;
    r.branch = &branches[branch_id - 1];
    if (r.branch->load_state != Kiv_Branch_Load_State::LOADED)
        kiv_branch_init(r.branch, r.project, kiv_server_get_path_talloc(server, project_id, branch_id, ""));
    return r;
}

Kiv_Command_Error kiv_server_get_writable_branch(Kiv_Server *server, u32 project_id, u32 branch_id,
                                                 Kiv_Server_Branch *found) {
    Kiv_Project *project = kiv_server_get_project_by_id(server, project_id);
    if (!project) return Kiv_Command_Error::PROJECT_UNKNOWN_ID;
    if (project->data.state == Kiv_Project_State::DELETED) return Kiv_Command_Error::PROJECT_DELETED;
    if (project->data.state != Kiv_Project_State::ACTIVE) return Kiv_Command_Error::PROJECT_INACTIVE;
    if (branch_id == 0 || branch_id > project->branch_db.branches.size()) return Kiv_Command_Error::BRANCH_UNKNOWN_ID;
    // Checked before the branch is loaded: a branch no one may write to stays unloaded.
    const Kiv_Branch &stored = project->branch_db.branches[branch_id - 1];
    // DELETED is tested before the general test for ACTIVE, which would otherwise answer
    // BRANCH_INACTIVE for it too.
    if (stored.data.state == Kiv_Branch_State::DELETED) return Kiv_Command_Error::BRANCH_DELETED;
    if (stored.data.state != Kiv_Branch_State::ACTIVE) return Kiv_Command_Error::BRANCH_INACTIVE;
    *found = kiv_server_get_branch(server, project_id, branch_id);
    return found->branch ? Kiv_Command_Error::NONE : Kiv_Command_Error::BRANCH_UNKNOWN_ID;
}

bool kiv_is_server(std::string_view folder) { return file_exists(sprint("%0%", folder, KIV_SERVER_CONFIG_FILE)); }
