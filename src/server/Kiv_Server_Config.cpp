// The server's settings (kiv_server.cfg), the paths inside the server folder
// and the project and branch lookups every handler uses.
#include <charconv>

#include "repo/Kiv_Branch_Db.h"
#include "server/Kiv_Server.h"
#include "server/Kiv_Server_Hooks.h"
#include "util/Kiv_File_System.h"

std::string kiv_server_config_text(const Kiv_Server_Config &config) {
    std::string text;
    write_dv(&text, CURRENT_DATA_VERSION, Dv_Format::TEXT);
    write_text(text, config, "config", 0);
    return text;
}

bool kiv_server_save_config(Kiv_Server *server) {
    std::string path = sprint("%0%", server->path, KIV_SERVER_CONFIG_FILE);
    std::string text = kiv_server_config_text(server->config);
    // Unchanged settings leave the file, and its time, alone.
    std::string current;
    if (read_entire_file(path, &current) == Read_Result::OK && current == text) return true;
    if (!save_file_atomic(path, text)) {
        log_error("Failed to write server config file %", path);
        return false;
    }
    return true;
}

void kiv_server_set_log_level(Kiv_Server *server, Kiv_Log_Level level) {
    server->logger_data.filter_level = level;
    if (server->config.log_level == level) return;
    server->config.log_level = level;
    if (!kiv_server_save_config(server))
        log_error(
            "Failed to save server config after changing the log level. This should not happen, are you sure there "
            "is disk space available?");
}

Kiv_Server_Config kiv_server_config_copy(const Kiv_Server_Config &config) { return config; }

bool operator==(const Kiv_Hook &a, const Kiv_Hook &b) {
    return a.type == b.type && a.conditions == b.conditions && a.command == b.command &&
           a.working_directory == b.working_directory && a.enabled == b.enabled;
}

static bool hooks_equal(const Array<Kiv_Hook> &a, const Array<Kiv_Hook> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (!(a[i] == b[i])) return false;
    return true;
}

bool operator==(const Kiv_Server_Config &a, const Kiv_Server_Config &b) {
    return a.uid == b.uid && a.version.full == b.version.full && a.port == b.port && a.check_integrity == b.check_integrity &&
           a.log_level == b.log_level && a.firewall_enabled == b.firewall_enabled && a.use_ipv6 == b.use_ipv6 &&
           a.hooks_enabled == b.hooks_enabled && hooks_equal(a.hooks, b.hooks);
}

static std::string_view bool_text(bool b) { return b ? "true" : "false"; }

static std::string_view log_level_text(Kiv_Log_Level level) {
    switch (level) {
        case Kiv_Log_Level::DEBUG: return "Debug";
        case Kiv_Log_Level::INFO: return "Info";
        case Kiv_Log_Level::WARN: return "Warning";
        case Kiv_Log_Level::ERROR: return "Error";
    }
    return "";
}

std::string_view kiv_server_config_tprint(const Kiv_Server_Config &c) {
    std::string text = sprint(" uid: %\n Version: %\n Port: %\n Check Integrity: %\n Log Level: %\n Firewall Enabled: %\n Use "
                              "IPv6: %\n Hooks: % (%)\n",
                              c.uid, app_version_tprint(c.version), kiv_log_escape(c.port),
                              c.check_integrity == Kiv_Check_Integrity_Condition::NEVER ? "Never" : "On Version Upgrade",
                              log_level_text(c.log_level), bool_text(c.firewall_enabled), bool_text(c.use_ipv6),
                              bool_text(c.hooks_enabled), c.hooks.size());
    for (const Kiv_Hook &h : c.hooks)
        text += sprint("  [%] command: %, working_directory: %, enabled: %\n", kiv_hook_type_display_name(h.type),
                       kiv_log_escape(h.command), kiv_log_escape(h.working_directory), bool_text(h.enabled));
    return tprint("%", text);
}

Kiv_Config_Validity kiv_server_config_is_valid(const Kiv_Server_Config &config) {
    Kiv_Config_Validity v;
    std::string_view port = config.port;
    s64 value = 0;
    auto r = std::from_chars(port.data(), port.data() + port.size(), value, 10);
    v.valid = !port.empty() && r.ec == std::errc() && r.ptr == port.data() + port.size() && value >= 1024 && value <= 65535;
    v.error = v.valid ? Kiv_Command_Error::NONE : Kiv_Command_Error::PORT_INVALID;
    return v;
}

bool kiv_server_update_config(Kiv_Server *server, Kiv_Server_Config *n) {
    Kiv_Server_Config &c = server->config;
    bool changed = false;
    if (n->port != c.port) {
        c.port = std::move(n->port);
        n->port.clear();
        changed = true;
    }
    auto take = [&](auto &current, const auto &value) {
        if (current == value) return;
        current = value;
        changed = true;
    };
    take(c.check_integrity, n->check_integrity);
    if (c.log_level != n->log_level) server->logger_data.filter_level = n->log_level;
    take(c.log_level, n->log_level);
    take(c.firewall_enabled, n->firewall_enabled);
    take(c.use_ipv6, n->use_ipv6);
    take(c.hooks_enabled, n->hooks_enabled);
    if (!hooks_equal(c.hooks, n->hooks)) {
        c.hooks = std::move(n->hooks);
        n->hooks.clear();
        changed = true;
    }
    return changed;
}

// ---------------------------------------------------------------- paths and lookups

std::string_view kiv_server_get_path_talloc(const Kiv_Server *server, std::string_view name) {
    return tprint("%0%", server->path, name);
}

std::string_view kiv_server_get_path_talloc(const Kiv_Server *server, u32 project_id, std::string_view name) {
    return tprint("%0%/%", server->path, project_id, name);
}

std::string_view kiv_server_get_path_talloc(const Kiv_Server *server, u32 project_id, u32 branch_id, std::string_view name) {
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
    if (project_id == 0 || project_id > server->project_db.projects.size()) return nullptr;
    return &server->project_db.projects[project_id - 1];
}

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

bool kiv_is_server(std::string_view folder) { return file_exists(sprint("%0%", folder, KIV_SERVER_CONFIG_FILE)); }
