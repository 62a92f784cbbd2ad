// What the server tells the client unasked: admin changes, changelists
// shelved, committed or changed, and lock changes. A notification about data
// the client's copy lacks queues a project sync instead.
#include "client/Kiv_Build_Flag_Appliers.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Answers.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_History.h"

// Project id 0 matches nothing, even a workspace whose own id is 0. A true answer also proves that
// c->workspace is set, which the shelved handler relies on when it reads the branch and
// changelists straight after.
static bool is_workspace_project(const Kiv_Client *c, u32 project_id) {
    return c->workspace && project_id != 0 && c->workspace->project_id == project_id;
}

// The current branch when it is this project's and branch's, else null.
static Kiv_Client_Branch current_branch_if(Kiv_Client *c, u32 project_id, u32 branch_id) {
    Kiv_Client_Branch place = kiv_client_get_branch(c);
    if (!place.branch || place.branch->project_id != project_id || place.branch->data.id != branch_id) return {};
    return place;
}

static std::string_view user_tprint(Kiv_Client *c, u32 user_id) {
    return kiv_user_db_get_username_or_email_to_print(&c->user_db, user_id);
}

// Has the shape Kiv_User_Lookup wants: data is the client that on_committed_cl_changed puts beside
// it. Null means that no such user was found.
static const Kiv_User_Data *lookup_user(void *data, u32 user_id) {
    if (user_id == 0) return nullptr;  // 0 would name the client's own user
    Kiv_User *u = kiv_client_get_user((Kiv_Client *)data, user_id);
    return u ? &u->data : nullptr;
}

static void on_admin_log_changed(Kiv_Client *c, const Kiv_Notification_Admin_Log_Changed &n) {
    // The bot's id is tested first, or it would be printed as an ordinary number. The id is logged
    // as it came, without a lookup in the user table.
    std::string_view who = n.user_id == KIV_BOT_USER_ID ? std::string_view("[user:bot]")
                           : n.user_id != 0             ? tprint("[user:%]", n.user_id)
                                                        : std::string_view("[user:unkown]");
    log_info("Admin log changed by %", who);
    kiv_client_queue_admin_log_sync(c, true, 0, "", 0);
}

static void on_cl_shelved(Kiv_Client *c, const Kiv_Notification_Cl_Shelved &n) {
    if (!is_workspace_project(c, n.project_id)) return;
    bool ours = false;
    // Shelf ids are compared only when the workspace is on the notification's branch. With shelves
    // 0, 41 and 57 there, a notification for 57 sets ours; the same number for another branch does
    // not.
    if (c->workspace->branch_id == n.branch_id)
        for (const Kiv_Workspace_Changelist &cl : c->workspace->ws_changelists) ours |= cl.shelf_id.cl_id == n.cl_id;
    // A shelve that belongs to none of the workspace's changelists only makes the project data
    // stale, so a project sync is enough. One of ours goes on to have its shelf synced.
    if (!ours) {
        kiv_client_queue_project_sync(c, 0);
        return;
    }
    log_info("Changelist % was shelved by user %", n.cl_id, user_tprint(c, n.user_id));
    (void)kiv_client_shelve_sync(c, n.cl_id, Kiv_Post_Shelve_Options{});
}

static void on_cl_committed(Kiv_Client *c, const Kiv_Notification_Cl_Committed &n) {
    if (!is_workspace_project(c, n.project_id)) return;
    log_info("Changelist % was committed by user %", n.cl_id, user_tprint(c, n.user_id));
    // Nothing of the commit is applied here; the queued sync brings the changelist in.
    kiv_client_queue_project_sync(c, 0);
}

static void on_committed_cl_changed(Kiv_Client *c, const Kiv_Notification_Committed_Cl_Changed &n) {
    if (!is_workspace_project(c, n.project_id)) return;
    Kiv_Project *project = kiv_client_get_project(c, n.project_id);
    if (!project) return;
    Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(project, n.cl_id);
    // The entry has to be there first, because its branch_id picks the branch the state is applied
    // to.
    if (!entry) {
        kiv_client_queue_project_sync(c, 0);
        return;
    }
    Kiv_Client_Branch place = kiv_client_get_branch(c, n.project_id, entry->branch_id);
    // The stable state can be applied in place only when the changelist's own branch is at hand,
    // and that need not be the current one. Otherwise the project sync has to bring it.
    if (place.branch) {
        Kiv_User_Lookup users{lookup_user, c};
        (void)kiv_project_apply_cl_stable_state(project, place.branch, entry, n.stable_state, n.user_id,
                                                c->connection->user_id, users);  // logged; memory holds the state
    } else {
        kiv_client_queue_project_sync(c, 0);
    }
    // A committed changelist edited elsewhere is fetched by the idle sync.
    if (entry->edit_time != n.edit_time) push(&project->cl_db.cl_ids_need_sync, n.cl_id);
}

static void on_lock_changes(Kiv_Client *c, Kiv_Notification_Lock_Changes *n) {
    // kiv_client_set_locks is told neither project nor branch, so this test is what keeps another
    // branch's locks out of the current one.
    if (!current_branch_if(c, n->project_id, n->branch_id).branch) {
        log_warn("Received asset locks for branch %:% but we're not in that branch, ignoring", n->project_id,
                 n->branch_id);
        return;
    }
    // The locks go on by pointer to non-const, which is why this handler takes the notification as
    // mutable while the others read it as const.
    kiv_client_set_locks(c, &n->locks, n->clear_locks, true, n->from_give, false);
}

// Takes the whole notification, not just its lock request, because that is what gets pushed for a
// later answer.
static void on_lock_request(Kiv_Client *c, const Kiv_Notification *notification) {
    const Kiv_Notification_Lock_Request &n = notification->data.lock_request;
    Kiv_Client_Branch place = current_branch_if(c, n.project_id, n.branch_id);
    // A request about another project or branch is dropped before it is logged or kept, since its
    // asset id could not be turned into a path here.
    if (!place.branch) return;
    log_info("% asked for lock ownership for %", user_tprint(c, n.requester_id),
             kiv_build_true_relative_path_talloc(n.asset_id, place.project, place.branch, 0, 0));
    kiv_client_push_actionable_notification(c, *notification);
}

static void on_lock_response(Kiv_Client *c, const Kiv_Notification *notification) {
    const Kiv_Notification_Lock_Response &n = notification->data.lock_response;
    Kiv_Client_Branch place = current_branch_if(c, n.project_id, n.branch_id);
    if (!place.branch) return;
    std::string_view who = user_tprint(c, n.responder_id);
    std::string_view path = kiv_build_true_relative_path_talloc(n.asset_id, place.project, place.branch, 0, 0);
    if (n.accepted)
        log_info("% gave you the lock ownership for %", who, path);
    else
        log_warn("% cannot give you the lock ownership for %", who, path);
    // Both outcomes are pushed, a refusal as much as a grant; accepted only changes the wording
    // and level of the log line.
    kiv_client_push_actionable_notification(c, *notification);
}

// The type decides which member of data is read, so each case must stay paired with its own
// member. A new type needs a case here, or it falls to the default and is ignored.
void kiv_client_handle_server_notification(Kiv_Client *c, Kiv_Notification *notification) {
    using N = Kiv_Notification_Type;
    switch (notification->type) {
        case N::ADMIN_LOG_CHANGED: on_admin_log_changed(c, notification->data.admin_log_changed); break;
        case N::CL_SHELVED: on_cl_shelved(c, notification->data.cl_shelved); break;
        case N::CL_COMMITTED: on_cl_committed(c, notification->data.cl_committed); break;
        case N::COMMITTED_CL_CHANGED: on_committed_cl_changed(c, notification->data.committed_cl_changed); break;
        case N::LOCK_CHANGES: on_lock_changes(c, &notification->data.lock_changes); break;
        case N::LOCK_REQUEST: on_lock_request(c, notification); break;
        case N::LOCK_RESPONSE: on_lock_response(c, notification); break;
        // A server that shuts down closes the connection; the others travel the other way.
        default: break;
    }
}
