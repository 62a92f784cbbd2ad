// Firing server hooks: the event's facts, its conditions, its payload file
// and the child process of each hook that holds.
//
// Sections: texts - the event's data and payload - payload paths, variables and conditions - firing - held-back
// shelve events - old payload files.
#include "server/Kiv_Server_Hooks.h"

#include "Platform/Platform_Process.h"
#include "Utf8/Unicode_Case_Unique.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_History.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Revision.h"
#include "util/Kiv_Path_Match.h"

// ---- Texts ----------------------------------------------------------------------

namespace {

// Payload files live this long; each event's files are written for the
// hooks it starts, which read them soon after.
constexpr f64 PAYLOAD_MAX_AGE_SECONDS = 7 * 24 * 3600.0;

std::string_view trigger_text(Kiv_Hook_Type type) {
    switch (type) {
        case Kiv_Hook_Type::SHELVE: return "shelve";
        case Kiv_Hook_Type::COMMIT: return "commit";
        case Kiv_Hook_Type::BUILD_FLAG: return "build_flag";
        case Kiv_Hook_Type::STABLE: return "stable";
        default: return "[unknown]";
    }
}

std::string_view flag_state_text(Kiv_Build_Flag_State state) {
    switch (state) {
        case Kiv_Build_Flag_State::RUNNING: return "running";
        case Kiv_Build_Flag_State::OK: return "ok";
        case Kiv_Build_Flag_State::FAIL: return "fail";
        default: return "none";
    }
}

std::string time_text(Dideri_Time t) {
    Calendar_Time c = to_calendar(t, false);
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", c.year, c.month, c.day, c.hour, c.minute,
             c.second, c.millisecond);
    return buffer;
}

const Kiv_Build_Flag *find_flag(const Kiv_Project *project, u8 id) {
    for (const Kiv_Build_Flag &f : project->data.build_flags)
        if (f.id == id) return &f;
    return nullptr;
}

Kiv_Build_Flag_State revision_flag_state(const Kiv_Changelist_Revision *revision, u8 id) {
    if (revision)
        for (const Kiv_Build_Flag_Entry &e : revision->build_flags)
            if (e.id == id) return e.state;
    return Kiv_Build_Flag_State::NONE;
}

std::string join(const Array<std::string> &args) {
    std::string out;
    for (size_t i = 0; i < args.size(); i++) {
        if (i) out += ',';
        out += args[i];
    }
    return out;
}

void hook_log(const Kiv_Connection *c, Kiv_Log_Level level, std::string_view text) {
    kiv_log_conn(c ? c->id : 0, level, "%", text);
}

// ---- The event's data and payload -----------------------------------------------

// Resolves the event's records; false (logged) when one is missing.
bool build_hook_data(Kiv_Server *server, const Kiv_Hook_Trigger &trigger, Kiv_Hook_Data *data) {
    data->trigger = trigger;
    data->user_db = &server->user_db;
    data->project = kiv_server_get_project_by_id(server, trigger.project_id);
    if (!data->project) {
        log_error("Failed to load project with id % when processing server hooks, aborting", trigger.project_id);
        return false;
    }
    Kiv_Server_Branch found = kiv_server_get_branch(server, trigger.project_id, trigger.branch_id);
    if (!found.branch) {
        log_error("Failed to load branch with id % when processing server hooks, aborting", trigger.branch_id);
        return false;
    }
    data->branch = found.branch;
    data->changelist = kiv_project_get_cl(data->project, trigger.cl_id);
    if (!data->changelist) {
        log_error("Failed to load changelist % when processing server hooks, aborting",
                  kiv_cl_id_tprint(trigger.cl_id));
        return false;
    }
    data->revision = trigger.cl_revision != 0
                         ? kiv_project_get_cl_revision(data->project, data->changelist, trigger.cl_revision)
                         : &data->changelist->committed_revision;
    if (!data->revision) {
        log_error("Failed to load changelist revision % when processing server hooks, aborting",
                  kiv_shelf_id_tprint(trigger.cl_id, trigger.cl_revision));
        return false;
    }
    data->user = kiv_user_db_get_by_id(&server->user_db, trigger.user_id);
    return true;
}

std::string write_payload(Kiv_Hook_Data *data, std::string_view temp_folder) {
    if (!data->payload_path.empty()) return data->payload_path;
    data->payload_path = find_available_file_path(temp_folder, data->trigger.type);
    std::string text = sprint("Hook: %\n", kiv_hook_type_name(data->trigger.type));
    if (data->trigger.type == Kiv_Hook_Type::BUILD_FLAG) {
        if (const Kiv_Build_Flag *flag = find_flag(data->project, data->trigger.flag_id))
            text += sprint("Build Flag: % (%)\n", flag->name.empty() ? flag->icon : flag->name,
                           flag_state_text(revision_flag_state(data->revision, data->trigger.flag_id)));
        else
            text += sprint("Build Flag: missing build flag with id %\n", data->trigger.flag_id);
    }
    Kiv_User_Lookup users = kiv_user_db_lookup(data->user_db);
    kiv_project_print_cl(data->project, data->branch, nullptr,
                         Kiv_Shelf_Id{data->trigger.cl_id, data->trigger.cl_revision}, true, users, &text);
    if (!write_entire_file(data->payload_path, text)) log_error("Failed to write payload file %", data->payload_path);
    return data->payload_path;
}

// Held-back SHELVE events of shelves that a commit was to follow.
struct Deferred_Shelve_Hooks {
    u64 connection_id = 0;
    Kiv_Hook_Trigger trigger;
};
Array<Deferred_Shelve_Hooks> deferred_shelve_hooks;

}  // namespace

// ---- Payload paths, variables and conditions ------------------------------------

std::string_view kiv_server_temp_folder_talloc(const Kiv_Server *server) {
    return tprint("%0%", server->path, KIV_SERVER_TEMP_FOLDER);
}

std::string find_available_file_path(std::string_view folder, Kiv_Hook_Type type) {
    std::string stamp = time_text(current_time());
    for (char &ch : stamp)
        if (ch == ':') ch = '.';
    std::string base = sprint("%_%", enum_name(type), stamp);
    std::string path = sprint("%0%.txt", folder, base);
    for (s64 counter = 1; file_exists(path); counter++) path = sprint("%0%(%).txt", folder, base, counter);
    return path;
}

std::string kiv_hook_data_get_variable_talloc(Kiv_Hook_Data *data, std::string_view name,
                                              std::string_view temp_folder) {
    std::string lower(name);
    for (char &ch : lower)
        if (ch >= 'A' && ch <= 'Z') ch = (char)(ch - 'A' + 'a');
    const Kiv_Hook_Trigger &t = data->trigger;
    std::string_view type_name = kiv_hook_type_name(t.type);
    if (lower == "$trigger") return std::string(trigger_text(t.type));
    if (lower == "$project") return data->project->data.name;
    if (lower == "$branch") return data->branch->data.name;
    if (lower == "$branch_full") return sprint("%:%", data->project->data.name, data->branch->data.name);
    if (lower == "$cl_id") return sprint("%", t.cl_id);
    if (lower == "$cl_revision") return sprint("%", t.cl_revision);
    if (lower == "$user") return data->user ? data->user->data.username : "[unknown]";
    if (lower == "$email") return data->user ? data->user->data.email : "[unknown]";
    if (lower == "$time")
        return time_text(t.type == Kiv_Hook_Type::COMMIT ? data->changelist->commit_time : data->revision->shelve_time);
    if (lower == "$comment")
        return t.type == Kiv_Hook_Type::SHELVE ? data->revision->comment : data->changelist->committed_revision.comment;
    if (lower == "$payload") return write_payload(data, temp_folder);
    if (lower == "$flag_name") {
        if (t.type != Kiv_Hook_Type::BUILD_FLAG) {
            log_error("Error processing hook, trying to access $flag_name but we're handling a hook for %", type_name);
            return "[unknown]";
        }
        const Kiv_Build_Flag *flag = find_flag(data->project, t.flag_id);
        if (!flag) {
            log_error("Error processing build flag hook, there is no build flag with id %", t.flag_id);
            return "[unknown]";
        }
        return flag->name.empty() ? flag->icon : flag->name;
    }
    if (lower == "$flag_state") {
        if (t.type != Kiv_Hook_Type::BUILD_FLAG) {
            log_error("Error processing hook, trying to access $flag_state but we're handling a hook for %", type_name);
            return "[unknown]";
        }
        return std::string(flag_state_text(revision_flag_state(data->revision, t.flag_id)));
    }
    if (lower == "$set_manually") {
        if (t.type != Kiv_Hook_Type::STABLE) {
            log_error("Error processing hook, trying to access $set_manually but we're handling a hook for %",
                      type_name);
            return "false";
        }
        return t.set_manually ? "true" : "false";
    }
    log_error("Found invalid variable (%) while building arguments for hook command", kiv_log_escape(name));
    return std::string(name);
}

Array<std::string> kiv_hook_build_args_talloc(std::string_view command, Kiv_Hook_Data *data,
                                              std::string_view temp_folder) {
    Array<std::string> args = kiv_hook_split_command(command);
    for (std::string &arg : args)
        arg = kiv_hook_substitute(
            arg, [&](std::string_view name) { return kiv_hook_data_get_variable_talloc(data, name, temp_folder); });
    return args;
}

bool kiv_hook_function_check(Kiv_Server *server, Kiv_Hook_Data *data, const Kiv_Hook_Token &function) {
    assert_and_break(function.type == Kiv_Hook_Token_Type::FUNCTION);
    const Array<Kiv_Hook_Token> &p = function.tokens;
    if (p.size() < 2) {
        log_error("Found hook condition with function % which only has % token(s)", function.text, p.size());
        return false;
    }
    bool is_any = function.text == "any", is_all = function.text == "all", is_none = function.text == "none";
    if (!is_any && !is_all && !is_none) {
        log_error("Found condition with function %, which is not implemented", function.text);
        return false;
    }
    if (p[0].text == "$files") {
        const Kiv_Asset_Path_Db &paths = data->project->asset_path_db;
        for (size_t i = 1; i < p.size(); i++) {
            Kiv_Path_Match_Entry pattern;
            if (!string_match_entry_from_line_alloc(p[i].text, &pattern)) {
                log_error("Failed to process path match pattern % for hook conditions, aborting", p[i].text);
                return false;
            }
            for (const Kiv_Asset_Change &ch : data->revision->changes) {
                if (ch.asset_id == 0 || ch.asset_id > paths.last_asset_id ||
                    ch.asset_id > paths.cached_ids_to_relative_paths.size())
                    continue;
                std::string_view path = paths.cached_ids_to_relative_paths[ch.asset_id - 1];
                if (path.empty()) continue;
                u8 m = kiv_relative_path_norm_is_match(pattern, path);
                bool match = m == KIV_PATH_MATCH || m == KIV_PATH_MATCH_WHOLE;
                if (is_any && match) return true;
                if (is_all && !match) return false;
                if (is_none && match) return false;
            }
        }
        return !is_any;
    }
    std::string value(utf8_to_lower_unique(
        kiv_hook_data_get_variable_talloc(data, p[0].text, kiv_server_temp_folder_talloc(server))));
    s64 equal = 0;
    for (size_t i = 1; i < p.size(); i++)
        if (utf8_to_lower_unique(p[i].text) == value) equal++;
    if (is_any) return equal > 0;
    if (is_all) return equal == (s64)p.size() - 1;
    return equal == 0;
}

// ---- Firing ---------------------------------------------------------------------

bool kiv_server_trigger_hook(Kiv_Server *server, const Kiv_Connection *c, const Kiv_Hook &hook, Kiv_Hook_Data *data,
                             bool force) {
    std::string_view type_name = kiv_hook_type_name(hook.type);
    Array<std::string> split = kiv_hook_split_command(hook.command);
    // The program is the administrator's, never a value of the event.
    if (split.empty() || split[0].find('$') != std::string::npos) {
        hook_log(c, Kiv_Log_Level::ERROR,
                 tprint("Refusing to run % hook '%': its program must not be a variable", type_name,
                        kiv_log_escape(hook.command)));
        return false;
    }
    Array<std::string> args = kiv_hook_build_args_talloc(hook.command, data, kiv_server_temp_folder_talloc(server));
    std::string joined = kiv_log_escape(join(args));
    hook_log(
        c, Kiv_Log_Level::INFO,
        tprint("Hook %triggered [%]\n Command: %\n Command Parsed: %\n Working directory: %", force ? "force " : "",
               type_name, kiv_log_escape(hook.command), joined, kiv_log_escape(hook.working_directory)));
    Array<std::string_view> argv(args.begin(), args.end());
    Process_Options options;
    options.working_directory = hook.working_directory;
    options.keep_empty_arguments = true;
    if (!process_start_and_let_go(argv, options)) {
        hook_log(c, Kiv_Log_Level::ERROR,
                 tprint("Failed to execute % hook with arguments '%' and working directory '%'", type_name, joined,
                        kiv_log_escape(hook.working_directory)));
        return false;
    }
    return true;
}

void kiv_server_trigger_hooks(Kiv_Server *server, const Kiv_Hook_Trigger &trigger) {
    if (server->config.hooks.empty()) {
        log_debug("Server has no hooks defined, ignoring");
        return;
    }
    if (!server->config.hooks_enabled) {
        log_info("Server hooks disabled, ignoring");
        return;
    }
    std::string temp_folder(kiv_server_temp_folder_talloc(server));
    make_directory_recursive(temp_folder);
    kiv_server_prune_payload_files(temp_folder, PAYLOAD_MAX_AGE_SECONDS);
    Kiv_Hook_Data data;
    if (!build_hook_data(server, trigger, &data)) return;
    for (const Kiv_Hook &hook : server->config.hooks) {
        if (!hook.enabled || (hook.type != Kiv_Hook_Type::ANY && hook.type != trigger.type)) continue;
        std::string_view type_name = kiv_hook_type_name(hook.type);
        if (hook.command.empty()) {
            log_error("Found % hook but it has no command to execute", type_name);
            continue;
        }
        if (!hook.working_directory.empty() && !file_exists(hook.working_directory)) {
            log_error("Found % hook with working directory '%', which does not exist", type_name,
                      kiv_log_escape(hook.working_directory));
            continue;
        }
        if (!hook.conditions.empty()) {
            Kiv_Hook_Conditions parsed = kiv_hook_conditions_parse(hook.conditions);
            if (!parsed.ok) {
                log_error("Failed to parse hook conditions: %", parsed.error);
                continue;
            }
            bool holds = true;
            for (const Kiv_Hook_Token &f : parsed.functions) {
                if (!kiv_hook_function_check(server, &data, f)) {
                    holds = false;
                    break;
                }
            }
            if (!holds) {
                log_debug("Discarded hook %, failed condition check %", type_name, kiv_log_escape(hook.conditions));
                continue;
            }
        }
        kiv_server_trigger_hook(server, nullptr, hook, &data, false);
    }
}

Kiv_Command_Error kiv_server_force_trigger_hook(Kiv_Server *server, Kiv_Connection *c,
                                                const Kiv_Hook_Force_Trigger_Request &request,
                                                Kiv_Hook_Force_Trigger_Response *response) {
    response->success = false;
    const Kiv_User *user = kiv_user_db_get_by_id(&server->user_db, c->user_id);
    if (!user || user->data.role != Kiv_User_Role::ADMIN) return Kiv_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN;
    if (request.hook_index < 0 || request.hook_index >= (s64)server->config.hooks.size())
        return Kiv_Command_Error::HOOK_UNKNOWN_ID;
    Kiv_Project *project = kiv_server_get_project_by_id(server, request.project_id);
    if (!project) return Kiv_Command_Error::PROJECT_UNKNOWN_ID;
    Kiv_Changelist *cl = kiv_project_get_cl(project, request.cl_id);
    if (!cl) return Kiv_Command_Error::CHANGELIST_UNKNOWN_ID;
    if (cl->state != Kiv_Changelist_State::COMMITTED) return Kiv_Command_Error::CHANGELIST_NOT_COMMITTED;
    if (cl->branch_id == 0 || cl->branch_id > project->branch_db.branches.size())
        return Kiv_Command_Error::BRANCH_UNKNOWN_ID;
    const Kiv_Hook &hook = server->config.hooks[(size_t)request.hook_index];
    Kiv_Hook_Trigger trigger;
    trigger.type = hook.type == Kiv_Hook_Type::ANY ? Kiv_Hook_Type::COMMIT : hook.type;
    trigger.project_id = project->data.id;
    trigger.branch_id = cl->branch_id;
    trigger.cl_id = cl->id;
    trigger.cl_revision = 0;
    trigger.user_id = c->user_id;
    if (trigger.type == Kiv_Hook_Type::BUILD_FLAG) {
        if (project->data.build_flags.empty()) return Kiv_Command_Error::BUILD_FLAG_UNKNOWN_ID;
        trigger.flag_id = project->data.build_flags.front().id;
        trigger.flag_state = Kiv_Build_Flag_State::OK;
    } else if (trigger.type == Kiv_Hook_Type::STABLE) {
        trigger.set_manually = false;
    }
    std::string temp_folder(kiv_server_temp_folder_talloc(server));
    make_directory_recursive(temp_folder);
    Kiv_Hook_Data data;
    if (!build_hook_data(server, trigger, &data)) return Kiv_Command_Error::CHANGELIST_UNKNOWN_ID;
    response->success = kiv_server_trigger_hook(server, c, hook, &data, true);
    return Kiv_Command_Error::NONE;
}

// ---- Held-back shelve events ----------------------------------------------------

void kiv_server_defer_shelve_hooks(const Kiv_Connection *c, const Kiv_Hook_Trigger &trigger) {
    deferred_shelve_hooks.push_back(Deferred_Shelve_Hooks{c->id, trigger});
}

void kiv_server_settle_shelve_hooks(Kiv_Server *server, const Kiv_Connection *c, u32 project_id, u32 cl_id,
                                    bool committed) {
    for (size_t i = 0; i < deferred_shelve_hooks.size();) {
        const Deferred_Shelve_Hooks &d = deferred_shelve_hooks[i];
        if (d.connection_id != c->id || d.trigger.project_id != project_id || d.trigger.cl_id != cl_id) {
            i++;
            continue;
        }
        Kiv_Hook_Trigger trigger = d.trigger;
        deferred_shelve_hooks.erase(deferred_shelve_hooks.begin() + (ptrdiff_t)i);
        if (!committed) kiv_server_trigger_hooks(server, trigger);
    }
}

void kiv_server_release_shelve_hooks(Kiv_Server *server, const Kiv_Connection *c) {
    for (size_t i = 0; i < deferred_shelve_hooks.size();) {
        if (deferred_shelve_hooks[i].connection_id != c->id) {
            i++;
            continue;
        }
        Kiv_Hook_Trigger trigger = deferred_shelve_hooks[i].trigger;
        deferred_shelve_hooks.erase(deferred_shelve_hooks.begin() + (ptrdiff_t)i);
        kiv_server_trigger_hooks(server, trigger);
    }
}

// ---- Old payload files ----------------------------------------------------------

s64 kiv_server_prune_payload_files(std::string_view temp_folder, f64 max_age_seconds) {
    Array<Directory_Entry> entries;
    if (!list_directory(temp_folder, &entries)) return 0;
    f64 now = dideri_to_seconds(current_time());
    s64 removed = 0;
    for (const Directory_Entry &e : entries) {
        if (e.is_directory || !e.name.ends_with(".txt")) continue;
        std::string path = sprint("%0%", temp_folder, e.name);
        File_Info info;
        if (!get_file_info(path, &info) || !info.is_regular) continue;
        if (now - dideri_to_seconds(info.modification_time) > max_age_seconds && delete_file(path)) removed++;
    }
    return removed;
}
