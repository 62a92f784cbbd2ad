// The administration and metadata requests: users, projects, branches, tags,
// stable states and build flags. The answers log the outcome; what the
// server changed reaches the client's copies through the admin log sync they
// start, never by editing the copies here.
#include "client/Kiv_Build_Flag_Appliers.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Answers.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Ids.h"

// ---- Senders --------------------------------------------------------------------

static Kiv_User *own_user(Kiv_Client *c) { return kiv_user_db_get_by_id(&c->user_db, c->connection->user_id); }

// Managers and admins edit anyone; everybody else only his own record.
static bool may_send_user_data(Kiv_Client *c, const Kiv_User_Data &data) {
    // The own record comes from the local copy of the user db. Until that copy holds the connected
    // user, nothing may be sent.
    Kiv_User *me = own_user(c);
    if (!me) return false;
    // Relies on the order of the role values: every role above BOT passes, the others only when
    // the record carries their own id.
    return me->data.role > Kiv_User_Role::BOT || me->data.id == data.id;
}

// Returns 0 without a log message when the local role check refuses; the caller has to treat 0 as
// nothing sent.
u64 kiv_client_add_user(Kiv_Client *c, const Kiv_User_Data &data) {
    if (!may_send_user_data(c, data)) return 0;
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::USER_ADD;
    r.data.user_add.user_data = data;
    return kiv_client_push_request(c, std::move(r));
}

// The whole record travels, and the replay of the edit overwrites role and permissions as well as
// the names. Start from the current record and change only what is meant to change.
u64 kiv_client_edit_user(Kiv_Client *c, const Kiv_User_Data &data) {
    if (!may_send_user_data(c, data)) return 0;
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::USER_EDIT;
    r.data.user_edit.user_data = data;
    return kiv_client_push_request(c, std::move(r));
}

// Splits a long list into requests of at most KIV_MAX_RESET_PASSWORD_IDS. Twice that many ids plus
// one make three requests, the last with a single id. Only the last request's id is returned, and
// an empty list sends nothing and returns 0.
u64 kiv_client_reset_user_passwords(Kiv_Client *c, std::span<const u32> user_ids) {
    u64 last = 0;
    for (size_t at = 0; at < user_ids.size(); at += KIV_MAX_RESET_PASSWORD_IDS) {
        // The loop condition keeps at below the size, so the unsigned subtraction cannot wrap.
        size_t n = std::min(user_ids.size() - at, (size_t)KIV_MAX_RESET_PASSWORD_IDS);
        Kiv_Command_Request r;
        r.type = Kiv_Command_Type::USER_RESET_PASSWORD;
        r.data.user_reset_password.user_ids.assign(user_ids.begin() + (s64)at, user_ids.begin() + (s64)(at + n));
        last = kiv_client_push_request(c, std::move(r));
    }
    return last;
}

// The local project db is left untouched. The project turns up there when the answer starts an
// admin log sync and project_add replays the action.
u64 kiv_client_add_project(Kiv_Client *c, const Kiv_Project_Data &data) {
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::PROJECT_ADD;
    r.data.project_add.project = data;
    return kiv_client_push_request(c, std::move(r));
}

// Carries the complete project data, and project_edit replaces the complete local record with what
// comes back, so a field left at its default is not read as unchanged.
u64 kiv_client_edit_project(Kiv_Client *c, const Kiv_Project_Data &data) {
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::PROJECT_EDIT;
    r.data.project_edit.project = data;
    return kiv_client_push_request(c, std::move(r));
}

// The request names the root changelist but no branch id, since the server assigns that and
// returns it in the answer.
u64 kiv_client_add_branch(Kiv_Client *c, u32 project_id, std::string_view name, u32 root_cl_id, Kiv_Branch_State state,
                          bool auto_switch) {
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::BRANCH_ADD;
    Kiv_Branch_Add_Request &add = r.data.branch_add;
    add.project_id = project_id;
    add.name = std::string(name);
    add.root_cl_id = root_cl_id;
    add.state = state;
    // Kept in the request for later: branch_added reads it when the answer arrives and only then
    // queues the switch.
    add.auto_switch = auto_switch;
    return kiv_client_push_request(c, std::move(r));
}

// The branch to edit is named by the id inside data, so that must be filled in together with the
// project id.
u64 kiv_client_edit_branch(Kiv_Client *c, u32 project_id, const Kiv_Branch_Data &data) {
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::BRANCH_EDIT;
    r.data.branch_edit.project_id = project_id;
    r.data.branch_edit.branch = data;
    return kiv_client_push_request(c, std::move(r));
}

// The project must not be null, as its id is read without a check; the same holds for the other
// request functions that take a project pointer.
void kiv_client_request_tag_add(Kiv_Client *c, const Kiv_Project *project, u32 cl_id, std::string_view tag_name,
                                bool allow_move) {
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::TAG_ADD;
    // Filled by position, so the values must stay in the order of the struct's fields: project,
    // changelist, name, permission to move.
    r.data.tag_add = {project->data.id, cl_id, std::string(tag_name), allow_move};
    kiv_client_push_request(c, std::move(r));
}

// The tag name alone is enough within a project. Which changelist lost the tag is learnt from the
// answer, and tag_removed logs it.
void kiv_client_request_tag_remove(Kiv_Client *c, const Kiv_Project *project, std::string_view tag_name) {
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::TAG_REMOVE;
    r.data.tag_remove = {project->data.id, std::string(tag_name)};
    kiv_client_push_request(c, std::move(r));
}

// The local changelist does not change yet. stable_state_changed applies the state that the answer
// reports, which need not be the one asked for.
void kiv_client_request_set_cl_stable_state(Kiv_Client *c, const Kiv_Project *project, u32 cl_id,
                                            Kiv_Stable_State state) {
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::STABLE_STATE_CHANGE;
    r.data.stable_state_change = {project->data.id, cl_id, state};
    kiv_client_push_request(c, std::move(r));
}

// The shelf id names the changelist as well as the revision. The answer handler looks at that
// revision again to decide whether there is something to fetch.
void kiv_client_request_set_build_flag(Kiv_Client *c, const Kiv_Project *project, Kiv_Shelf_Id shelf_id,
                                       const Kiv_Build_Flag_Entry &flag, bool ignore_flag_data) {
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::BUILD_FLAG_CHANGE;
    Kiv_Build_Flag_Change_Request &change = r.data.build_flag_change;
    change.project_id = project->data.id;
    change.shelf_id = shelf_id;
    change.build_flag.id = flag.id;
    change.build_flag.state = flag.state;
    // The flag is copied field by field so that its data can be left out. The receiver tells
    // left-out data from empty data by ignore_flag_data.
    if (!ignore_flag_data) change.build_flag.data = flag.data;
    change.ignore_flag_data = ignore_flag_data;
    kiv_client_push_request(c, std::move(r));
}

// ---- Answers --------------------------------------------------------------------

static Kiv_Response_Outcome user_added(Kiv_Client *c, Kiv_Command_Request *request, Kiv_Command_Response *response) {
    // Works on a copy, because the id is missing from what was sent: the server assigns it and the
    // answer brings it.
    Kiv_User_Data added = request->data.user_add.user_data;
    added.id = response->data.user_add.user_id;
    kiv_connection_log(c->connection, Kiv_Log_Level::INFO, "Added %", kiv_user_data_tprint(added));
    // Asks for no project sync and no printing, since a user record touches neither branches nor
    // changelists.
    kiv_client_queue_admin_log_sync(c, false, 0, "", 0);
    return Kiv_Response_Outcome::FINISHED;
}

static Kiv_Response_Outcome user_edited(Kiv_Client *c, Kiv_Command_Request *request) {
    // Shows the record as it was requested. The local copy still holds the old values until the
    // sync has replayed the edit.
    kiv_connection_log(c->connection, Kiv_Log_Level::INFO, "Edited user to %",
                       kiv_user_data_tprint(request->data.user_edit.user_data));
    kiv_client_queue_admin_log_sync(c, false, 0, "", 0);
    return Kiv_Response_Outcome::FINISHED;
}

// The joined text is local, so it goes through tprint before it is returned; a view of the string
// itself would dangle.
static std::string_view user_ids_tprint(std::span<const u32> ids) {
    std::string text;
    for (size_t i = 0; i < ids.size(); i++) {
        if (i > 0) text += ", ";
        text += kiv_user_id_tprint(ids[i]);
    }
    return tprint("%", text);
}

// Why the server refused one user's reset, as far as the client can tell.
static void log_single_reset_failure(Kiv_Client *c, u32 id) {
    Kiv_Connection *conn = c->connection;
    std::string_view who = kiv_user_id_tprint(id);
    Kiv_User *target = kiv_user_db_get_by_id(&c->user_db, id);
    Kiv_User *me = own_user(c);
    // The cases run from the surest to the least sure. They rest on the local user db, which may
    // lag behind the server, so the message is a best guess.
    if (!target) {
        // An id missing from the local copy is reported as a user who does not exist.
        kiv_connection_log(conn, Kiv_Log_Level::ERROR, "Failed to reset password for %, user doesn't seem to exist",
                           who);
    } else if (me && (u8)me->data.role < (u8)target->data.role) {
        kiv_connection_log(conn, Kiv_Log_Level::ERROR,
                           "Failed to reset password for %, we have don't have enough permissions (our role is % and "
                           "the other user is %)",
                           who, kiv_user_role_name(me->data.role), kiv_user_role_name(target->data.role));
    } else {
        // Also reached when the two roles are equal, or when the own record is not known and the
        // roles cannot be compared.
        kiv_connection_log(conn, Kiv_Log_Level::ERROR, "Failed to reset password for % for unknown reason...", who);
    }
}

// A request for a single user names him and looks for the reason; larger ones report counts. The
// counts cover one request, so a list that was split by the sender produces one report per part.
static Kiv_Response_Outcome passwords_reset(Kiv_Client *c, Kiv_Command_Request *request,
                                            Kiv_Command_Response *response) {
    Kiv_Connection *conn = c->connection;
    const Array<u32> &asked = request->data.user_reset_password.user_ids;
    const Array<u32> &failed = response->data.user_reset_password.failed_user_ids;
    size_t n = asked.size();
    size_t f = failed.size();
    if (n != 1) {
        // For 5 users asked and 2 failed, the last case applies: one line reports 3 resets and a
        // second lists the 2 failed ids. With all 5 failed, only an error is logged.
        if (f == 0) {
            kiv_connection_log(conn, Kiv_Log_Level::INFO, "Reset password for % users", n);
        } else if (f >= n) {
            kiv_connection_log(conn, Kiv_Log_Level::ERROR,
                               "Failed to reset password for all users. Maybe not enough permissions to do so? Only an "
                               "Admin can reset a password of another Admin.");
        } else {
            kiv_connection_log(conn, Kiv_Log_Level::INFO, "Reset password for % users", n - f);
            kiv_connection_log(conn, Kiv_Log_Level::ERROR,
                               "Failed to reset password for % users (%). Maybe not enough permissions to do so? Only "
                               "an Admin can reset a password of another Admin.",
                               f, user_ids_tprint(failed));
        }
    } else if (f == 0) {
        kiv_connection_log(conn, Kiv_Log_Level::INFO, "Reset password for %", kiv_user_id_tprint(asked[0]));
    } else {
        log_single_reset_failure(c, asked[0]);
    }
    if (f > 0) kiv_client_queue_note_failure(c);  // a command-line run must not end as a success
    // Any success is worth a sync, so a partly failed request both notes the failure and syncs. If
    // all failed, there is nothing new to fetch.
    if (f < n) kiv_client_queue_admin_log_sync(c, true, 0, "", 0);
    return Kiv_Response_Outcome::FINISHED;
}

// Names the parent branch in the log if the local data can tell. A missing project, root
// changelist or branch only leads to the shorter message and does not affect what follows.
static Kiv_Response_Outcome branch_added(Kiv_Client *c, Kiv_Command_Request *request, Kiv_Command_Response *response) {
    const Kiv_Branch_Add_Request &add = request->data.branch_add;
    Kiv_Branch *parent = nullptr;
    // The request holds just the root changelist, so the parent is found through the branch that
    // this changelist belongs to.
    if (Kiv_Project *p = kiv_client_get_project(c, add.project_id))
        if (Kiv_Changelist *root = kiv_project_get_cl(p, add.root_cl_id))
            parent = kiv_project_get_branch_by_id(p, root->branch_id);
    if (parent)
        log_info("Branch % created from {%:%}", add.name, parent->data.name, add.root_cl_id);
    else
        log_info("Branch % created (missing data locally)", add.name);
    // Queued ahead of the switch, because the copies learn about the new branch only from this
    // sync. For a workspace that gets there sooner, branch_add sends the notification when it
    // replays the action.
    kiv_client_queue_admin_log_sync(c, true, 0, "", 0);
    // The switch takes text, so both ids are printed. The branch id has to come from the answer,
    // as the request never had one.
    if (add.auto_switch)
        kiv_client_queue_switch_branch(c, tprint("%", add.project_id),
                                       tprint("%", response->data.branch_add.branch_id));
    return Kiv_Response_Outcome::FINISHED;
}

static Kiv_Response_Outcome branch_edited(Kiv_Client *c, Kiv_Command_Request *request) {
    const Kiv_Branch_Edit_Request &edit = request->data.branch_edit;
    // Looks in copies that the sync below has not updated yet, so after a rename the log shows the
    // previous name.
    Kiv_Client_Branch place = kiv_client_get_branch(c, edit.project_id, edit.branch.id);
    if (place.branch && place.project)
        log_info("Branch % from project % from edited successfully", place.branch->data.name, place.project->data.name);
    else
        log_info("Branch id % edited successfully", edit.branch.id);
    kiv_client_queue_admin_log_sync(c, true, 0, "", 0);
    return Kiv_Response_Outcome::FINISHED;
}

static Kiv_Response_Outcome tag_added(Kiv_Client *c, Kiv_Command_Request *request, Kiv_Command_Response *response) {
    const Kiv_Tag_Add_Request &add = request->data.tag_add;
    // 0 means that the tag was on no other changelist. A tag moved from 12 to 15 is answered with
    // 12, while 15 stands in the request.
    u32 lost = response->data.tag_add.cl_id_lost_tag;
    if (lost != 0)
        log_info("Tag % added to % (moved from %)", add.tag_name, kiv_cl_id_tprint(add.cl_id), kiv_cl_id_tprint(lost));
    else
        log_info("Tag % added to %", add.tag_name, add.cl_id);
    kiv_client_queue_admin_log_sync(c, true, 0, "", 0);
    return Kiv_Response_Outcome::FINISHED;
}

static Kiv_Response_Outcome tag_removed(Kiv_Client *c, Kiv_Command_Request *request, Kiv_Command_Response *response) {
    // The two halves of the message come from different places: the name was asked for, the
    // changelist is known only from the answer.
    log_info("Tag % removed from %", request->data.tag_remove.tag_name,
             kiv_cl_id_tprint(response->data.tag_remove.cl_id_lost_tag));
    kiv_client_queue_admin_log_sync(c, true, 0, "", 0);
    return Kiv_Response_Outcome::FINISHED;
}

// Works differently from the other answers: the new state goes straight into the local changelist
// entry, and no admin log sync is started.
static Kiv_Response_Outcome stable_state_changed(Kiv_Client *c, Kiv_Command_Request *request,
                                                 Kiv_Command_Response *response) {
    const Kiv_Stable_State_Change_Request &asked = request->data.stable_state_change;
    const Kiv_Stable_State_Change_Response &got = response->data.stable_state_change;
    Kiv_Project *p = kiv_client_get_project(c, asked.project_id);
    if (!p) return Kiv_Response_Outcome::FINISHED;
    Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(p, asked.cl_id);
    // Without the entry there is nothing to apply the state to, so the project sync is left to
    // bring the changelist along.
    if (!entry) {
        kiv_client_queue_project_sync(c, asked.project_id);
        return Kiv_Response_Outcome::FINISHED;
    }
    // Applying the state needs the entry's branch too. If that is missing locally, a project sync
    // is queued in its place.
    if (Kiv_Branch *branch = kiv_project_get_branch_by_id(p, entry->branch_id)) {
        // The lookup is built from the local user db, and the change is credited to the connected
        // user.
        Kiv_User_Lookup users = kiv_user_db_lookup(&c->user_db);
        (void)kiv_project_apply_cl_stable_state(p, branch, entry, got.stable_state, 0, c->connection->user_id,
                                                users);  // savers log their failures
    } else {
        kiv_client_queue_project_sync(c, asked.project_id);
    }
    // Something else changed it as well: the idle sync fetches the rest.
    if (entry->edit_time != got.edit_time) push(&p->cl_db.cl_ids_need_sync, asked.cl_id);
    return Kiv_Response_Outcome::FINISHED;
}

// Picks the handler by the type of the request, not of the response. Every path ends with
// FINISHED, so these commands take exactly one answer; a type without a case is finished without
// any action.
Kiv_Response_Outcome kiv_client_handle_admin_response(Kiv_Client *c, Kiv_Command_Request *request,
                                                      Kiv_Command_Response *response) {
    using T = Kiv_Command_Type;
    switch (request->type) {
        case T::USER_ADD: return user_added(c, request, response);
        case T::USER_EDIT: return user_edited(c, request);
        case T::USER_RESET_PASSWORD: return passwords_reset(c, request, response);
        case T::PROJECT_ADD:
        // Projects have no message of their own here. The sync asks for a project sync as well,
        // which runs only if the workspace has a project and a branch.
        case T::PROJECT_EDIT: kiv_client_sync_admin_log(c, true, 0, "", 0); return Kiv_Response_Outcome::FINISHED;
        case T::BRANCH_ADD: return branch_added(c, request, response);
        case T::BRANCH_EDIT: return branch_edited(c, request);
        case T::TAG_ADD: return tag_added(c, request, response);
        case T::TAG_REMOVE: return tag_removed(c, request, response);
        case T::STABLE_STATE_CHANGE: return stable_state_changed(c, request, response);
        case T::BUILD_FLAG_CHANGE: {
            // The answer carries nothing: the new flags come with the changelist.
            // A committed sync carries only the committed revision, so a
            // shelf's flag would be refused with a false error.
            const Kiv_Build_Flag_Change_Request &change = request->data.build_flag_change;
            // Revision 0 stands for the committed changelist, which is fetched again to get its
            // flags. For a shelf, nothing is requested here.
            if (change.shelf_id.cl_revision == 0)
                kiv_client_request_sync_committed_cl(c, change.project_id, change.shelf_id.cl_id);
            return Kiv_Response_Outcome::FINISHED;
        }
        default: return Kiv_Response_Outcome::FINISHED;
    }
}
