// The client's mirror of the server's admin log: the actions it lacks come in
// ADMIN_LOG_SYNC answers, are replayed into the user, project, branch and tag
// copies (each changed file written once per batch) and appended to the
// mirror. Once up to date the sync prints what the command asked for.
//
// Sections: the sync - replaying actions - printing - the answer.
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Answers.h"
#include "client/Kiv_Client_Plugin.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Project_Db.h"
#include "repo/Kiv_Tag_Db.h"
#include "util/Kiv_File_System.h"
#include "workspace/Kiv_Ws_Branch_Switch.h"

// ---- The sync -------------------------------------------------------------------

// The smallest action in its binary form: time, user id and type.
static constexpr s64 MIN_ACTION_BYTES = 16 + 4 + 1;

// Sends the position of the local mirror along with what the command wants printed. The print and
// project fields are not used here: kiv_client_handle_admin_log_sync gets the same request back
// with the answer and reads them once the mirror is up to date.
u64 kiv_client_sync_admin_log(Kiv_Client *c, bool sync_project, u64 print_mask, std::string_view project_id_or_name,
                              u32 cl_id) {
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::ADMIN_LOG_SYNC;
    Kiv_Admin_Log_Sync_Request &sync = r.data.admin_log_sync;
    // The index size is the number of actions already mirrored. A mirror of 40 entries sends 40,
    // and the answer handler later compares the same size with the server's count to decide
    // whether more must come.
    sync.client_index_count = (s64)c->admin_log.index.size();
    sync.print_mask = (Kiv_Client_Print_Mask)print_mask;
    // The request outlives this call, so it keeps its own copy of the text instead of the caller's
    // view.
    sync.project_id_or_name = std::string(project_id_or_name);
    sync.cl_id = cl_id;
    sync.sync_project = sync_project;
    return kiv_client_push_request(c, std::move(r));
}

// Keeps the list sorted by project id with one entry per project, merging the bits of repeated
// calls: 1 stands for the branch db and 2 for the tag db. With {2, 1} and {5, 2} in the list,
// adding (5, 1) turns the second entry into {5, 3}, while adding (3, 2) puts a new entry between
// them.
void insert_project_id(Array<Kiv_Project_Save_Entry> *list, u32 project_id, u64 bits) {
    for (size_t i = 0; i < list->size(); i++) {
        Kiv_Project_Save_Entry &e = (*list)[i];
        if (e.project_id == project_id) {
            e.bits |= bits;
            return;
        }
        // The first larger id marks the place to insert, since a matching entry would have been
        // met earlier in the sorted list.
        if (e.project_id > project_id) {
            list->insert(list->begin() + (s64)i, Kiv_Project_Save_Entry{project_id, bits});
            return;
        }
    }
    // Reached when the list is empty or holds only smaller ids, so appending keeps the order.
    list->push_back({project_id, bits});
}

// ---- Replaying actions ----------------------------------------------------------

static std::string_view role_text(Kiv_User_Role role) { return kiv_user_role_name(role); }

static std::string_view user_text(const Kiv_User_Data &u) {
    if (u.id != 0) return tprint("[user:%] = {%, %, %}", u.id, u.email, u.username, role_text(u.role));
    return tprint("[user:unknown] = {%, %, %}", u.email, u.username, role_text(u.role));
}

// A new id may leave a gap of empty records, but not one a peer could make
// big enough to exhaust memory.
static bool id_fits(u32 id, size_t count) { return id >= 1 && (u64)id <= (u64)count + 1 + KIV_MAX_ID_GAP; }

// Collects, over one batch of actions, what has to be written afterwards. The replay functions
// change the copies in memory and mark them here, and kiv_client_process_admin_actions does the
// marked writes after the last action.
struct Replay {
    Kiv_Client *c = nullptr;
    bool users_changed = false;
    bool projects_changed = false;
    // Holds ids rather than project pointers, so projects added later in the batch cannot leave a
    // stale pointer behind. Fill it only through insert_project_id, which keeps it sorted and free
    // of duplicates.
    Array<Kiv_Project_Save_Entry> saves;
};

// An equal string is not assigned, so its buffer stays in place and views into it remain valid.
static void replace_if_different(std::string *mine, const std::string &theirs) {
    if (*mine != theirs) *mine = theirs;
}

// A user's id is his position in the users array plus one, and the bot lives outside that array,
// so its id is tested before any comparison with the count. With 3 users stored, id 2 is ignored
// as known, id 4 is appended and id 5 is refused.
static void user_add(Replay &r, const Kiv_User_Data &u) {
    Kiv_Client *c = r.c;
    Kiv_Connection *conn = c->connection;
    size_t count = c->user_db.users.size();
    if (u.id == KIV_BOT_USER_ID) {
        // Unlike a normal user, the bot is overwritten when it is added again.
        c->user_db.bot.data = u;
        r.users_changed = true;
    } else if (u.id == 0) {
        kiv_connection_log(
            conn, Kiv_Log_Level::ERROR,
            "Received admin log action to add user, however the user didn't have a valid id, which should "
            "never happen: % (%)",
            "USER_ADD", user_text(u));
    } else if (u.id <= count) {
        // The message shows the stored record, not the received one. Nothing is marked as changed,
        // so an action that arrives twice leaves the user as he is.
        kiv_connection_log(
            conn, Kiv_Log_Level::WARN,
            "Received admin log action to add user, however this user already exists in our db, ignoring: %",
            user_text(c->user_db.users[u.id - 1].data));
    } else if (u.id != count + 1) {
        // Users are only ever appended: any other id is not ours to store.
        kiv_connection_log(conn, Kiv_Log_Level::ERROR,
                           "Received admin log action to add user % while our db has % users, ignoring: %", u.id, count,
                           user_text(u));
    } else {
        Kiv_User user;
        user.data = u;
        kiv_user_db_add(&c->user_db, std::move(user));
        r.users_changed = true;
    }
}

// Finds the record by the same id rule as user_add. Id 0 and ids past the end leave the pointer
// null, so the array is never indexed out of range.
static void user_edit(Replay &r, const Kiv_User_Data &u) {
    Kiv_Client *c = r.c;
    Kiv_User *user = nullptr;
    if (u.id == KIV_BOT_USER_ID)
        user = &c->user_db.bot;
    else if (u.id >= 1 && u.id <= c->user_db.users.size())
        user = &c->user_db.users[u.id - 1];
    if (!user) {
        kiv_connection_log(
            c->connection, Kiv_Log_Level::ERROR,
            "Received admin log action to edit user, however this user doesn't exists in our db, ignoring: %",
            user_text(u));
        return;
    }
    replace_if_different(&user->data.email, u.email);
    replace_if_different(&user->data.username, u.username);
    user->data.role = u.role;
    // The server stored the record whole: an edit built from this copy must
    // not send back permissions it no longer has.
    user->data.permissions = u.permissions;
    // Set only after a record was found; a refused edit causes no write of the user db.
    r.users_changed = true;
}

static void project_add(Replay &r, const Kiv_Project_Data &data) {
    Kiv_Client *c = r.c;
    // With 3 projects stored, ids from 1 up to 4 + KIV_MAX_ID_GAP pass. Id 0 is refused, and so is
    // anything larger, before the db is asked to store it.
    if (!id_fits(data.id, c->project_db.projects.size())) {
        kiv_connection_log(c->connection, Kiv_Log_Level::ERROR,
                           "Received admin log action to add project % while our db has % projects, ignoring", data.id,
                           c->project_db.projects.size());
        return;
    }
    Kiv_Project project;
    project.data = data;
    project.path = std::string(kiv_client_get_path_talloc(c, data.id));
    // A directory that cannot be created is only logged. The project is still added, so later
    // actions in the batch can find it.
    if (!kiv_create_directory_recursive(project.path)) log_error("Failed to create directory %", project.path);
    Kiv_Project *stored = kiv_project_db_add(&c->project_db, std::move(project));
    // The record handed back by the db is the one that counts from here on, since the local
    // project was moved from. It gets its path here if it came back without one.
    if (stored->path.empty()) stored->path = std::string(kiv_client_get_path_talloc(c, data.id));
    r.projects_changed = true;
}

// Replaces the whole data record but leaves the other members of the project, such as its path and
// its branch and tag dbs, alone.
static void project_edit(Replay &r, const Kiv_Project_Data &data) {
    Kiv_Project *p = kiv_client_get_project(r.c, data.id);
    if (!p) {
        kiv_connection_log(r.c->connection, Kiv_Log_Level::ERROR,
                           "Received admin log action to edit project, however this project doesn't exist in our db, "
                           "ignoring: %",
                           data);
        return;
    }
    // The name is taken out before the record is overwritten and moved back if it did not change,
    // so an edit of another field keeps the old name string instead of a fresh copy.
    std::string name = std::move(p->data.name);
    p->data = data;
    if (name == data.name) p->data.name = std::move(name);
    r.projects_changed = true;
}

// Adds the branch in memory, writes its own folder at once and leaves the project's branch db to
// the end of the batch. An unknown project drops the action without a message.
static void branch_add(Replay &r, const Kiv_Project_Branch_Data &data) {
    Kiv_Project *p = kiv_client_get_project(r.c, data.project_id);
    if (!p) return;
    if (!id_fits(data.branch_data.id, p->branch_db.branches.size())) {
        kiv_connection_log(r.c->connection, Kiv_Log_Level::ERROR,
                           "Received admin log action to add branch % to project % with % branches, ignoring",
                           data.branch_data.id, data.project_id, p->branch_db.branches.size());
        return;
    }
    Kiv_Branch branch;
    branch.data = data.branch_data;
    // A new branch has no changelists of its own yet, so its head starts at the changelist it was
    // rooted on. A branch rooted at 12 has head 12 until something moves it.
    branch.info.head_cl_id = data.branch_data.root_cl_id;
    Kiv_Branch *stored = kiv_branch_db_add(&p->branch_db, std::move(branch));
    // The project id is set on the stored record, before kiv_branch_save writes it below.
    stored->project_id = p->data.id;
    insert_project_id(&r.saves, p->data.id, 1);
    std::string_view folder = kiv_project_get_branch_path_talloc(p, stored->data.id);
    // The folder has to exist before the branch is saved into it. If it cannot be created, the
    // branch stays in memory and the branch db is still written later.
    if (!kiv_create_directory_recursive(folder))
        log_error("Failed to create directory %", folder);
    else
        (void)kiv_branch_save(stored, folder);  // logged by the saver
    // The workspace switched to this branch before the client knew it.
    Kiv_Workspace *ws = r.c->workspace;
    // The order of the tests matters: kiv_workspace_take_learnt_branch runs only when the
    // workspace is on exactly this project and branch, and the notification is sent only if it
    // returns true.
    if (ws && ws->project_id == p->data.id && ws->branch_id == stored->data.id &&
        kiv_workspace_take_learnt_branch(&r.c->ws))
        kiv_client_notify_current_cl(r.c);
}

// Only the data part is replaced. The branch info, including the head changelist, keeps its local
// value, and an unknown project or branch is skipped silently.
static void branch_edit(Replay &r, const Kiv_Project_Branch_Data &data) {
    Kiv_Client_Branch place = kiv_client_get_branch(r.c, data.project_id, data.branch_data.id);
    if (!place.branch) return;
    // Moved out and back for the same reason as in project_edit.
    std::string name = std::move(place.branch->data.name);
    place.branch->data = data.branch_data;
    if (name == data.branch_data.name) place.branch->data.name = std::move(name);
    insert_project_id(&r.saves, data.project_id, 1);
}

static void tag_add(Replay &r, const Kiv_Project_Add_Tag &tag) {
    Kiv_Project *p = kiv_client_get_project(r.c, tag.project_id);
    if (!p) {
        log_error(
            "Received an admin action to add tag % to a changelist on project id %, but this project doesn't exist. "
            "This should never happen!",
            tag.tag_name, tag.project_id);
        return;
    }
    // A nonzero value means the tag moved from another changelist, so the old entry goes before
    // the new one is added. Moving a tag from 12 to 15 arrives as lost 12 and has 15; a new tag
    // arrives with lost 0.
    if (tag.cl_id_lost_tag != 0)
        (void)kiv_project_remove_tag(p, tag.tag_name);  // the changelist it left does not matter
    kiv_project_add_tag(p, tag.cl_id_has_tag, tag.tag_name);
    insert_project_id(&r.saves, p->data.id, 2);
}

static void tag_remove(Replay &r, const Kiv_Project_Remove_Tag &tag) {
    Kiv_Project *p = kiv_client_get_project(r.c, tag.project_id);
    if (!p) {
        log_error(
            "Received an admin action to remove tag % from a changelist on project id %, but this project doesn't "
            "exist. This should never happen!",
            tag.tag_name, tag.project_id);
        return;
    }
    (void)kiv_project_remove_tag(p, tag.tag_name);  // the changelist it left does not matter
    // The tag db is marked for saving whether or not the tag was found locally.
    insert_project_id(&r.saves, p->data.id, 2);
}

// Applies the actions strictly in order, because a later one may need an earlier one: a branch can
// only be added once its project is there. Writing waits until the loop is done, so 50 tag actions
// on one project cost a single write of its tag db.
void kiv_client_process_admin_actions(Kiv_Client *c, std::span<Kiv_Admin_Action> actions) {
    Replay r;
    r.c = c;
    using T = Kiv_Admin_Action_Type;
    for (Kiv_Admin_Action &a : actions) {
        switch (a.type) {
            case T::USER_ADD: user_add(r, a.data.user_add); break;
            case T::USER_EDIT: user_edit(r, a.data.user_edit); break;
            case T::PROJECT_ADD: project_add(r, a.data.project_add); break;
            case T::PROJECT_EDIT: project_edit(r, a.data.project_edit); break;
            case T::BRANCH_ADD: branch_add(r, a.data.branch_add); break;
            case T::BRANCH_EDIT: branch_edit(r, a.data.branch_edit); break;
            case T::TAG_ADD: tag_add(r, a.data.tag_add); break;
            case T::TAG_REMOVE: tag_remove(r, a.data.tag_remove); break;
            // Other types change none of the copies. The caller still appends them to the mirror,
            // so its count stays in step with the server's.
            default: break;
        }
    }
    std::string_view folder = kiv_client_get_path_talloc(c, "");
    // A failed save does not stop the others, and the changes remain in memory.
    if (r.users_changed) (void)kiv_user_db_save(&c->user_db, folder);           // logged by the saver
    if (r.projects_changed) (void)kiv_project_db_save(&c->project_db, folder);  // logged by the saver
    for (const Kiv_Project_Save_Entry &e : r.saves) {
        Kiv_Project *p = kiv_client_get_project(c, e.project_id);
        if (!p) continue;
        // The bits are independent: an entry with bits 3 writes both the branch db and the tag db.
        if (e.bits & 1) (void)kiv_project_save_branch_db(p);  // logged by the saver
        if (e.bits & 2) (void)kiv_project_save_tag_db(p);     // logged by the saver
    }
}

// ---- Printing -------------------------------------------------------------------

static void print_lists(Kiv_Client *c, const Kiv_Admin_Log_Sync_Request &request) {
    Kiv_Connection *conn = c->connection;
    // Each bit selects one list and several may be set; the output order is fixed by the code
    // below. A mask of 0, as sent by the syncs that follow an edit, prints nothing.
    u64 mask = (u64)request.print_mask;
    if (mask & (u64)Kiv_Client_Print_Mask::USERS) {
        kiv_connection_log(conn, Kiv_Log_Level::INFO, "Users: %", c->user_db.users.size());
        for (const Kiv_User &u : c->user_db.users) kiv_connection_log(conn, Kiv_Log_Level::INFO, "\t%", u.data);
    }
    if (mask & (u64)Kiv_Client_Print_Mask::PROJECTS) {
        kiv_connection_log(conn, Kiv_Log_Level::INFO, "Projects: %", c->project_db.projects.size());
        for (const Kiv_Project &p : c->project_db.projects)
            kiv_connection_log(conn, Kiv_Log_Level::INFO, "  Id: % | Name: % | State: %", p.data.id, p.data.name,
                               p.data.state);
    }
    if (mask & (u64)Kiv_Client_Print_Mask::BRANCHES) {
        // Branches are listed only for the project named in the request. There is no fallback to
        // the workspace's project here, unlike for tags below.
        if (Kiv_Project *p = kiv_client_get_project_by_id_or_name(c, request.project_id_or_name)) {
            log_info("Branches: %", p->branch_db.branches.size());
            for (const Kiv_Branch &b : p->branch_db.branches)
                log_info("  Id: % | Name: % | State: %", b.data.id, b.data.name, b.data.state);
        } else {
            log_error("Couldn't find project with id or name '%'", request.project_id_or_name);
            // Noted as a failure as well as logged, so that a command-line run does not end as a
            // success.
            kiv_client_queue_note_failure(c);
        }
    }
    if (mask & (u64)Kiv_Client_Print_Mask::TAGS) {
        // Without a name, the workspace's project is used. The two error cases at the end depend
        // on this choice: a name that was not found, or no project set at all.
        Kiv_Project *p = request.project_id_or_name.empty()
                             ? kiv_client_get_project(c)
                             : kiv_client_get_project_by_id_or_name(c, request.project_id_or_name);
        // Changelist 0 stands for no particular changelist and lists every tag of the project; any
        // other value lists only the tags on that one.
        if (p && request.cl_id == 0) {
            log_info("Tags: %", p->tag_db.tags.size());
            for (const Kiv_Tag &t : p->tag_db.tags) log_info("  % [cl:%]", t.name, kiv_cl_id_tprint(t.cl_id));
        } else if (p) {
            std::span<const std::string_view> names = kiv_project_get_cl_tags(p, request.cl_id);
            if (names.empty()) {
                log_info("Changlist % does not exist or doesn't have any tags", kiv_cl_id_tprint(request.cl_id));
            } else {
                // The names are joined first so that they come out as one log entry: tags a and b
                // end the line with "a, b".
                std::string line(tprint("Changelist % has % tags: ", kiv_cl_id_tprint(request.cl_id), names.size()));
                for (size_t i = 0; i < names.size(); i++) {
                    if (i > 0) line += ", ";
                    line += names[i];
                }
                // Passed as an argument and not as the format, so a % in a tag name is printed as
                // it is.
                log_info("%", line);
            }
        } else if (!request.project_id_or_name.empty()) {
            log_error("Couldn't find project with id or name '%'", request.project_id_or_name);
            kiv_client_queue_note_failure(c);
        } else {
            log_error("Workspace does not have any project set");
            kiv_client_queue_note_failure(c);
        }
    }
}

// ---- The answer -----------------------------------------------------------------

Kiv_Response_Outcome kiv_client_handle_admin_log_sync(Kiv_Client *c, Kiv_Command_Request *request,
                                                      Kiv_Command_Response *response) {
    // One sync may take several answers. Each is decoded, replayed and appended here, and only the
    // one that brings the mirror up to the server's count goes on to the printing and the
    // follow-up work.
    Kiv_Connection *conn = c->connection;
    const Kiv_Admin_Log_Sync_Response &r = response->data.admin_log_sync;
    std::string_view bytes((const char *)r.action_bytes.data(), r.action_bytes.size());
    // The count comes from the peer: it sizes nothing beyond what the bytes can hold.
    s64 wanted = r.num_actions < 0 ? 0 : r.num_actions;
    // An upper bound on the actions the bytes can hold, as none is shorter than MIN_ACTION_BYTES,
    // which is 21. For 210 bytes the room is 10, so a claimed count of a million still reserves
    // only 10 entries.
    s64 room = (s64)bytes.size() / MIN_ACTION_BYTES;
    Array<Kiv_Admin_Action> actions;
    actions.reserve((size_t)(wanted < room ? wanted : room));
    bool failed = false;
    s64 offset = 0;
    for (s64 i = 0; i < wanted; i++) {
        Kiv_Admin_Action a;
        // Each read moves the offset past one action. After a failed read the start of the next
        // action is unknown, so the loop has to stop there.
        if (!read_binary(Dv_In(bytes), &offset, &a)) {
            kiv_connection_log(
                conn, Kiv_Log_Level::ERROR,
                "Failed to deserialize admin log actions, this is a failure from which we can't recover, "
                "disconnecting from server");
            failed = true;
            break;
        }
        actions.push_back(std::move(a));
    }
    // Actions decoded before a failure are still replayed and appended. Replay comes first, so the
    // mirror never counts an action that the copies have not been offered; the other order could
    // lose such an action if the client stopped in between.
    kiv_client_process_admin_actions(c, actions);
    bool appended = kiv_admin_log_write(&c->admin_log, actions);
    if (!appended) {
        // The server will not send what the mirror failed to take: waiting would hang.
        kiv_connection_log(conn, Kiv_Log_Level::ERROR, "Failed to append to the admin log, disconnecting from server");
        failed = true;
    }
    // Checked only after the good actions were kept. The request ends here without printing.
    if (failed) {
        kiv_client_disconnect(c);
        return Kiv_Response_Outcome::FINISHED;
    }
    // With 100 actions mirrored and 120 on the server, the request stays open for the next answer,
    // and nothing is printed from half-updated copies.
    if ((s64)c->admin_log.index.size() < r.server_index_count) return Kiv_Response_Outcome::WAITING;

    if (r.num_actions != 0)
        kiv_connection_log(conn, Kiv_Log_Level::INFO, "Finished syncing admin log (received % actions)", r.num_actions);
    else
        kiv_connection_log(conn, Kiv_Log_Level::INFO, "Finished syncing admin log, nothing received");
    // Needs the complete list of branches, so it may run only after the check above has passed.
    kiv_client_auto_switch_only_branch(c);
    const Kiv_Admin_Log_Sync_Request &sync = request->data.admin_log_sync;
    print_lists(c, sync);
    // A project sync needs a workspace with both a project and a branch; otherwise the wish is
    // dropped silently.
    if (sync.sync_project && c->workspace && c->workspace->project_id != 0 && c->workspace->branch_id != 0)
        kiv_client_sync_project(c, c->workspace->project_id);
    kiv_client_plugin_notification_workspace_info(c);
    return Kiv_Response_Outcome::FINISHED;
}
