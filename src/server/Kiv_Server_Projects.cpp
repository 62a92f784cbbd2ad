// Project, branch and tag administration: the request checks in front of
// the project and branch creation (Kiv_Server_Admin), editing projects and
// branches, and adding, moving and removing tags.
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Tag_Db.h"
#include "server/Kiv_Server.h"

namespace {

// Passes a single action to the log as a span of length one. The edit and tag handlers call it
// before they touch the stored data, so false means that nothing has changed yet; they answer
// INTERNAL_ERROR then.
bool write_action(Kiv_Server *server, const Kiv_Connection *c, const Kiv_Admin_Action &action) {
    if (kiv_admin_log_write(&server->admin_log, std::span<const Kiv_Admin_Action>(&action, 1))) return true;
    kiv_connection_log(c, Kiv_Log_Level::ERROR, "Failed to write % to the admin log, nothing was changed", action.type);
    return false;
}

// Used after the change is already in the admin log and in memory. DISK_SAVE_FAIL therefore means
// that the database file was not written, not that the change was taken back.
Kiv_Command_Error saved_or_fail(bool saved) {
    return saved ? Kiv_Command_Error::NONE : Kiv_Command_Error::DISK_SAVE_FAIL;
}

// A nameless project or branch could never be named again; a control
// character would reach every client's terminal and the server's log.
bool name_is_valid(std::string_view name) { return !name.empty() && !kiv_has_control_characters(name); }

}  // namespace

// Only the name is checked here. The new id is delivered through the pointer into the response.
Kiv_Command_Error kiv_server_add_project(Kiv_Server *server, Kiv_Connection *c, const Kiv_Project_Add_Request &request,
                                         Kiv_Project_Add_Response *response) {
    if (!name_is_valid(request.project.name)) return Kiv_Command_Error::PROJECT_INVALID_NAME;
    return kiv_server_create_project(server, c, request.project, &response->project_id);
}

// Replaces the project's whole data with the requested data. The order is fixed: refusals first,
// then the admin log, then memory, then disk, then the notification, so a refused edit leaves no
// trace in the log.
Kiv_Command_Error kiv_server_edit_project(Kiv_Server *server, Kiv_Connection *c,
                                          const Kiv_Project_Edit_Request &request) {
    const Kiv_Project_Data &d = request.project;
    Kiv_Project *project = kiv_server_get_project_by_id(server, d.id);
    if (!project) return Kiv_Command_Error::PROJECT_UNKNOWN_ID;
    if (!name_is_valid(d.name)) return Kiv_Command_Error::PROJECT_INVALID_NAME;
    // An edit equal to the stored data succeeds with a warning and gets neither a log entry nor a
    // save.
    if (d == project->data) {
        kiv_connection_log(c, Kiv_Log_Level::WARN, "% edit generated no changes, ignoring", project->data.name);
        return Kiv_Command_Error::NONE;
    }
    // The lookup runs only for a changed name, because a project that keeps its name would find
    // itself. Changing something else on "tools" skips it; renaming "tools" to the name of another
    // project is refused.
    if (d.name != project->data.name && kiv_server_get_project(server, d.name))
        return Kiv_Command_Error::PROJECT_EXISTING_NAME;
    Kiv_Admin_Action action = kiv_admin_action(c->user_id, Kiv_Admin_Action_Type::PROJECT_EDIT);
    kiv_project_data_copy(&action.data.project_edit, d);
    if (!write_action(server, c, action)) return Kiv_Command_Error::INTERNAL_ERROR;
    // The old contents are released before the new ones are copied over them. That is possible
    // because d refers to the request and not to project->data.
    kiv_project_data_free(&project->data);
    kiv_project_data_copy(&project->data, d);
    // The result is kept rather than returned at once: the log entry exists either way, so the
    // notification below must go out even when the save failed.
    bool saved = kiv_project_db_save(&server->project_db, server->path);  // logged
    kiv_server_send_admin_log_changed_notification(server, c);
    kiv_connection_log(c, Kiv_Log_Level::INFO, "% edited: %", tprint("[project:%]", d.id), project->data);
    return saved_or_fail(saved);
}

// The name is checked for form first and then for a duplicate, which is looked up in the given
// project only. The root changelist and the state are handed on as they came.
Kiv_Command_Error kiv_server_add_branch(Kiv_Server *server, Kiv_Connection *c, const Kiv_Branch_Add_Request &request,
                                        Kiv_Branch_Add_Response *response) {
    Kiv_Project *project = kiv_server_get_project_by_id(server, request.project_id);
    if (!project) return Kiv_Command_Error::PROJECT_UNKNOWN_ID;
    if (!name_is_valid(request.name)) return Kiv_Command_Error::BRANCH_INVALID_NAME;
    if (kiv_project_get_branch(project, request.name)) return Kiv_Command_Error::BRANCH_EXISTING_NAME;
    return kiv_server_create_branch(server, c, project, request.name, request.root_cl_id, request.state, false,
                                    &response->branch_id);
}

// Works in the same order as the project edit, but builds the new data from the stored branch
// instead of taking over the request's data as a whole.
Kiv_Command_Error kiv_server_edit_branch(Kiv_Server *server, Kiv_Connection *c,
                                         const Kiv_Branch_Edit_Request &request) {
    Kiv_Project *project = kiv_server_get_project_by_id(server, request.project_id);
    if (!project) return Kiv_Command_Error::PROJECT_UNKNOWN_ID;
    const Kiv_Branch_Data &d = request.branch;
    // Id 0 names no branch and is answered as unknown without a lookup.
    Kiv_Branch *branch = d.id == 0 ? nullptr : kiv_project_get_branch_by_id(project, d.id);
    if (!branch) return Kiv_Command_Error::BRANCH_UNKNOWN_ID;
    // Deletion is one way. A deleted branch can still be renamed or recoloured, as long as the
    // request keeps the state DELETED.
    if (branch->data.state == Kiv_Branch_State::DELETED && d.state != Kiv_Branch_State::DELETED)
        return Kiv_Command_Error::BRANCH_CANNOT_BE_UNDELETED;
    if (!name_is_valid(d.name)) return Kiv_Command_Error::BRANCH_INVALID_NAME;
    // Needed twice: an unchanged name must skip the duplicate check, where the branch would find
    // itself, and it is part of the test for an edit that changes nothing.
    bool renamed = d.name != branch->data.name;
    if (renamed && kiv_project_get_branch(project, d.name)) return Kiv_Command_Error::BRANCH_EXISTING_NAME;
    // Only name, state and colour can change.
    Kiv_Branch_Data next = branch->data;
    // The copy keeps the stored id and the other fields, so whatever else the request's branch
    // data holds is ignored.
    next.name = d.name;
    next.state = d.state;
    next.color = d.color;
    if (!renamed && next.state == branch->data.state && next.color == branch->data.color)
        return Kiv_Command_Error::NONE;
    Kiv_Admin_Action action = kiv_admin_action(c->user_id, Kiv_Admin_Action_Type::BRANCH_EDIT);
    action.data.branch_edit.project_id = project->data.id;
    // The log gets the complete data after the edit, not only the fields that differ. It is a
    // copy, so next can still be moved into the branch below.
    action.data.branch_edit.branch_data = next;
    if (!write_action(server, c, action)) return Kiv_Command_Error::INTERNAL_ERROR;
    branch->data = std::move(next);
    bool saved = kiv_project_save_branch_db(project);  // logged
    kiv_server_send_admin_log_changed_notification(server, c);
    return saved_or_fail(saved);
}

// Sets a tag on a changelist, or moves it there from another one. A name is held by one changelist
// at a time, so a move takes it from the old holder first.
Kiv_Command_Error kiv_server_add_tag(Kiv_Server *server, Kiv_Connection *c, const Kiv_Tag_Add_Request &request,
                                     Kiv_Tag_Add_Response *response) {
    Kiv_Project *project = kiv_server_get_project_by_id(server, request.project_id);
    if (!project) return Kiv_Command_Error::PROJECT_UNKNOWN_ID;
    Kiv_Changelist *cl = kiv_project_get_cl(project, request.cl_id);
    if (!cl) return Kiv_Command_Error::CHANGELIST_UNKNOWN_ID;
    // COMMITTED_LATER is refused here too, since only the exact state COMMITTED passes.
    if (cl->state != Kiv_Changelist_State::COMMITTED) return Kiv_Command_Error::CHANGELIST_NOT_COMMITTED;
    if (!kiv_tag_name_is_valid(request.tag_name)) return Kiv_Command_Error::TAG_INVALID_NAME;
    // 0 means that no changelist has the tag.
    u32 tagged = kiv_project_get_cl_with_tag(project, request.tag_name);
    // The tag is already where it should be: success without a log entry, a save or a
    // notification.
    if (tagged == request.cl_id) {
        response->cl_id_has_tag = request.cl_id;
        return Kiv_Command_Error::NONE;
    }
    // With the tag on changelist 12 and a request for 15, the answer is TAG_EXISTING_NAME unless
    // allow_move is set. With it, the action records 15 as the changelist that has the tag and 12
    // as the one that lost it.
    if (tagged != 0 && !request.allow_move) return Kiv_Command_Error::TAG_EXISTING_NAME;
    Kiv_Admin_Action action = kiv_admin_action(c->user_id, Kiv_Admin_Action_Type::TAG_ADD);
    action.data.tag_add.project_id = project->data.id;
    action.data.tag_add.tag_name = request.tag_name;
    action.data.tag_add.cl_id_has_tag = request.cl_id;
    action.data.tag_add.cl_id_lost_tag = tagged;
    if (!write_action(server, c, action)) return Kiv_Command_Error::INTERNAL_ERROR;
    if (tagged != 0) (void)kiv_project_remove_tag(project, request.tag_name);  // the tag moves
    kiv_project_add_tag(project, request.cl_id, request.tag_name);
    bool saved = kiv_project_save_tag_db(project);  // logged
    // Filled in even when the save failed, because the tag has moved in memory by then.
    response->cl_id_has_tag = request.cl_id;
    response->cl_id_lost_tag = tagged;
    kiv_server_send_admin_log_changed_notification(server, c);
    return saved_or_fail(saved);
}

// The name's form is not checked, as a name that no changelist carries is refused as unknown
// anyway.
Kiv_Command_Error kiv_server_remove_tag(Kiv_Server *server, Kiv_Connection *c, const Kiv_Tag_Remove_Request &request,
                                        Kiv_Tag_Remove_Response *response) {
    Kiv_Project *project = kiv_server_get_project_by_id(server, request.project_id);
    if (!project) {
        kiv_connection_log(c, Kiv_Log_Level::ERROR,
                           "Cannot remove tag % from cl in project id %, the project id is unknown", request.tag_name,
                           request.project_id);
        return Kiv_Command_Error::PROJECT_UNKNOWN_ID;
    }
    u32 tagged = kiv_project_get_cl_with_tag(project, request.tag_name);
    if (tagged == 0) {
        kiv_connection_log(c, Kiv_Log_Level::ERROR, "Cannot remove tag % from cl in project id %, the tag unknown",
                           request.tag_name, request.project_id);
        // The tag list goes to the log, not to a server's standard output.
        kiv_connection_log(c, Kiv_Log_Level::DEBUG, "tags: %", project->tag_db);
        return Kiv_Command_Error::TAG_UNKNOWN_NAME;
    }
    // The log entry comes before the removal, so a failed log write leaves the tag in place.
    Kiv_Admin_Action action = kiv_admin_action(c->user_id, Kiv_Admin_Action_Type::TAG_REMOVE);
    action.data.tag_remove.project_id = project->data.id;
    action.data.tag_remove.tag_name = request.tag_name;
    if (!write_action(server, c, action)) return Kiv_Command_Error::INTERNAL_ERROR;
    response->cl_id_lost_tag = kiv_project_remove_tag(project, request.tag_name);
    bool saved = kiv_project_save_tag_db(project);  // logged
    kiv_server_send_admin_log_changed_notification(server, c);
    return saved_or_fail(saved);
}
