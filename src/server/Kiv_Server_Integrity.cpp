// The integrity check over projects: once at start-up after an upgrade, and
// on an administrator's request in steps that end at the tick's deadline,
// one response per step.
#include <climits>

#include "app/Kiv_Main_Loop.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Ids.h"
#include "server/Kiv_Server.h"

namespace {

constexpr s64 MAX_RESULTS_PER_RESPONSE = 5441;

Kiv_Integrity_Check *find_check(Kiv_Server *server, u32 project_id) {
    for (Kiv_Integrity_Check *check : server->integrity_checks)
        if (check->project_id == project_id) return check;
    return nullptr;
}

struct Project_Outcome {
    s64 passed = 0;
    s64 failed = 0;
};

Project_Outcome check_project(Kiv_Project *project, Kiv_Integrity_Check *check) {
    Project_Outcome o;
    log_info("Starting project % integrity check", kiv_log_escape(project->data.name));
    kiv_integrity_check_begin(check, project);
    for (u32 id = kiv_integrity_next_cl_id(project, *check, 1); id != 0;
         id = kiv_integrity_next_cl_id(project, *check, id + 1)) {
        check->shelf_id = {id, 0};
        Kiv_Changelist_Integrity result = Kiv_Changelist_Integrity::NOT_CHECKED;
        u32 failed_asset = 0;
        kiv_project_check_integrity(project, check, 0, &result, &failed_asset);
        if (result == Kiv_Changelist_Integrity::PASSED)
            o.passed++;
        else
            o.failed++;
    }
    if (o.failed > 0)
        log_error("[FAILED] Finished project % integrity check. Only %/% changelist(s) passed",
                  kiv_log_escape(project->data.name), o.passed, o.passed + o.failed);
    else
        log_info("[  OK  ] Finished project % integrity check. All changelists (%) passed",
                 kiv_log_escape(project->data.name), o.passed);
    return o;
}

}  // namespace

void kiv_server_check_integrity(Kiv_Server *server, u32 project_id) {
    const bool all = project_id == 0;
    if (all) log_info("Starting server integrity check");
    Kiv_Integrity_Check check;
    kiv_integrity_check_init(&check);
    check.num_cls_to_check = INT64_MAX;
    s64 passed_projects = 0, projects = 0;
    for (Kiv_Project &project : server->project_db.projects) {
        if (!all && project.data.id != project_id) continue;
        check.project_id = project.data.id;
        Project_Outcome o = check_project(&project, &check);
        projects++;
        if (o.failed == 0) passed_projects++;
    }
    kiv_integrity_check_free(&check);
    if (!all) return;
    if (passed_projects < projects)
        log_error(
            "[FAILED] Only %/% project(s) passed their integrity check. A project that doesn't pass all integrity "
            "checks means "
            "that it is most likely corrupted. You should restore a server backup before continuing to use that "
            "project.",
            passed_projects, projects);
    else
        log_info("[  OK  ] All projects (%) passed integrity check.", passed_projects);
}

Kiv_Command_Error kiv_server_check_integrity(Kiv_Server *server, Kiv_Integrity_Check *check, const Kiv_Connection *c,
                                             Kiv_Check_Integrity_Response *response) {
    Kiv_Project *project = kiv_server_get_project_by_id(server, check->project_id);
    if (!project) {
        if (response) response->finished = true;
        return Kiv_Command_Error::PROJECT_UNKNOWN_ID;
    }
    const s64 count = (s64)project->cl_db.cl_entries.size();
    s64 n = check->num_cls_to_check - check->num_checked;
    if (response) {
        n = std::min(n, MAX_RESULTS_PER_RESPONSE);
        if (n > 0) response->cls_checked.reserve((size_t)std::min<s64>(n, count + 1));
    }
    while (n > 0) {
        u32 id = kiv_integrity_next_cl_id(project, *check, check->shelf_id.cl_id);
        if (id == 0) {
            check->shelf_id.cl_id = 0;  // nothing is left to visit
            break;
        }
        const Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(project, id);
        if (entry && entry->cl_id != id) {
            kiv_log_conn(c->id, Kiv_Log_Level::ERROR,
                         "While performing integrity check found missing changelist entry, which should never happen, "
                         "which means that "
                         "project % is most likely corrupted! Changelist in question was %, aborting",
                         project->data.name, kiv_shelf_id_tprint(id, check->shelf_id.cl_revision));
            if (response) response->finished = true;
            return Kiv_Command_Error::CHANGELIST_MISSING;
        }
        check->shelf_id = {id, 0};
        Kiv_Changelist_Integrity result = Kiv_Changelist_Integrity::NOT_CHECKED;
        u32 failed_asset = 0;
        kiv_project_check_integrity(project, check, c->id, &result, &failed_asset);
        if (result == Kiv_Changelist_Integrity::PASSED) check->num_passed++;
        check->num_checked++;
        n--;
        if (response) response->cls_checked.push_back(Kiv_Changelist_Integrity_Result{id, failed_asset, result});
        check->shelf_id.cl_id = id + 1;
        if (response && !kiv_has_time_left_in_tick()) break;
    }
    const bool done =
        check->shelf_id.cl_id == 0 || kiv_integrity_next_cl_id(project, *check, check->shelf_id.cl_id) == 0;
    if (done) check->shelf_id.cl_id = 0;
    if (response) response->finished = done || check->num_checked >= check->num_cls_to_check;
    return Kiv_Command_Error::NONE;
}

void kiv_server_remove_check_integrity(Kiv_Server *server, u32 project_id, const Kiv_Connection *c, bool log_abort) {
    for (size_t i = 0; i < server->integrity_checks.size(); i++) {
        Kiv_Integrity_Check *check = server->integrity_checks[i];
        if (check->project_id != project_id) continue;
        if (log_abort)
            kiv_log_conn(c->id, Kiv_Log_Level::INFO, "Aborting integrity check for project id %", project_id);
        kiv_integrity_check_free(check);
        delete check;
        server->integrity_checks[i] = server->integrity_checks.back();
        server->integrity_checks.pop_back();
        return;
    }
}

bool kiv_server_handle_check_integrity(Kiv_Server *server, Kiv_Connection *c,
                                       const Kiv_Check_Integrity_Request &request,
                                       Kiv_Check_Integrity_Response *response, Kiv_Command_Error *error) {
    const Kiv_User *user = kiv_user_db_get_by_id(&server->user_db, c->user_id);
    if (!user || user->data.role != Kiv_User_Role::ADMIN) {
        *error = Kiv_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN;
        return true;
    }
    Kiv_Integrity_Check *check = find_check(server, request.project_id);
    if (!check) {
        if (!kiv_server_get_project_by_id(server, request.project_id)) {
            *error = Kiv_Command_Error::PROJECT_UNKNOWN_ID;
            return true;
        }
        check = new Kiv_Integrity_Check;
        kiv_integrity_check_init(check);
        check->connection_id = c->id;
        check->user_id = c->user_id;
        check->project_id = request.project_id;
        check->shelf_id = {request.from_cl_id == 0 ? 1u : request.from_cl_id, 0};
        check->num_cls_to_check = request.num_cls_can_check < 1 ? INT64_MAX : request.num_cls_can_check;
        kiv_integrity_check_begin(check, kiv_server_get_project_by_id(server, request.project_id));
        server->integrity_checks.push_back(check);
    }
    response->user_id_performing_check = check->user_id;
    if (check->connection_id != c->id) {
        *error = Kiv_Command_Error::INTEGRITY_CHECK_ONGOING;
        return true;
    }
    *error = kiv_server_check_integrity(server, check, c, response);
    if (*error != Kiv_Command_Error::NONE) {
        kiv_server_remove_check_integrity(server, request.project_id, c, true);
        return true;
    }
    if (response->finished) kiv_server_remove_check_integrity(server, request.project_id, c, false);
    return response->finished;
}

void kiv_server_release_connection_work(Kiv_Server *server, Kiv_Connection *c) {
    Array<Kiv_Shelf_Remove> &removes = kiv_server_session(server, c)->shelf_removes_in_progress;
    while (!removes.empty()) {
        Kiv_Command_Error ignored;
        kiv_server_shelf_remove_abort(server, c, removes.back().uid, &ignored);
    }
    for (size_t i = server->integrity_checks.size(); i-- > 0;)
        if (i < server->integrity_checks.size() && server->integrity_checks[i]->connection_id == c->id)
            kiv_server_remove_check_integrity(server, server->integrity_checks[i]->project_id, c, true);
}
