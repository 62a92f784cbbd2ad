// Queued operations on the workspace: the listing of its state and pending
// changes, a reconcile of given paths, the sync of a committed changelist and
// the move to another project or branch. Names are resolved when the entry
// runs, against the copies the syncs before it brought up to date.
#include "client/Kiv_Client.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Ids.h"
#include "users/Kiv_User_Db.h"
#include "workspace/Kiv_Reconcile.h"
#include "workspace/Kiv_Ws_Bases.h"
#include "workspace/Kiv_Ws_Branch_Switch.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "workspace/Kiv_Ws_Cl_Text.h"

using Q = Kiv_Queued_Request_Type;

// ---- Changes --------------------------------------------------------------------

static std::string_view username_of_client(Kiv_Client *c) {
    Kiv_User *user = kiv_user_db_get_by_email_or_username(&c->user_db, c->email);
    return user ? std::string_view(user->data.username) : std::string_view("<unknown>");
}

static void print_all_changelists(Kiv_Client *c, std::string *text, s64 file_limit) {
    for (const Kiv_Workspace_Changelist &cl : c->workspace->ws_changelists)
        kiv_ws_cl_print(&c->ws, cl, text, file_limit);
}

static bool kiv_queued_changes_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    const Kiv_Queued_Changes &d = q->data.changes;
    Kiv_Workspace *ws = c->workspace;
    Kiv_Client_Branch here = kiv_client_get_branch(c);
    std::string text;
    if (!here.project || !here.branch) {
        text = "Workspace has no branch set.\n";
        log_info("%", text);
        return true;
    }
    text += sprint("Workspace: %@%:%\n", username_of_client(c), here.project->data.name, here.branch->data.name);
    text += sprint("Current Changelist: %", kiv_cl_id_tprint(ws->current_cl_id));
    for (u32 id : ws->committed_cl_ids) text += sprint(" + %", id);
    text += sprint(" (Head: %)\n", here.branch->info.head_cl_id);
    // Named as the changelists' files are, within the same limit.
    text += kiv_ws_out_of_date_note(kiv_ws_out_of_date(&c->ws, d.file_limit < 0 ? SIZE_MAX : (size_t)d.file_limit));
    // A changelist asked for that is not there fails the run, after all of
    // them are listed in its place.
    const Kiv_Workspace_Changelist *asked =
        d.ws_cl_id >= 0 ? kiv_workspace_find_changelist(ws, (s32)d.ws_cl_id) : nullptr;
    if (ws->ws_changelists.empty()) {
        text += "No changes in workspace.\n";
    } else if (d.ws_cl_id < 0) {
        text += "All Changes:\n";
        print_all_changelists(c, &text, d.file_limit);
    } else if (asked) {
        kiv_ws_cl_print(&c->ws, *asked, &text, d.file_limit);
    } else {
        text += sprint("There's no changes with id %. Here's all the changes:\n", d.ws_cl_id);
        print_all_changelists(c, &text, d.file_limit);
    }
    log_info("%", text);
    if (d.ws_cl_id >= 0 && !asked) kiv_client_queue_note_failure(c);
    return true;
}

void kiv_client_queue_changes(Kiv_Client *c, s64 ws_cl_id, s64 file_limit) {
    Kiv_Queued_Request *q = kiv_queued_request_create(c, Q::CHANGES, 0, 0);
    q->proc = &kiv_queued_changes_proc;
    q->data.changes.ws_cl_id = ws_cl_id;
    q->data.changes.file_limit = file_limit;
}

// ---- Reconcile ------------------------------------------------------------------

static bool kiv_queued_reconcile_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    for (const Kiv_Reconcile_Path &path : q->data.reconcile.paths) kiv_client_request_reconcile(&c->ws, path);
    return true;
}

void kiv_client_queue_reconcile(Kiv_Client *c, std::span<const Kiv_Reconcile_Path> paths) {
    if (paths.empty() || !c->workspace) return;
    Kiv_Queued_Request *q = kiv_queued_request_create(c, Q::RECONCILE, c->workspace->project_id, 0);
    q->proc = &kiv_queued_reconcile_proc;
    q->data.reconcile.type = Kiv_Reconcile_Type::PATHS;
    q->data.reconcile.paths.assign(paths.begin(), paths.end());
}

// ---- Committed changelist -------------------------------------------------------

static bool kiv_queued_sync_committed_cl_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    const Kiv_Queued_Sync_Committed_Cl &d = q->data.sync_committed_cl;
    kiv_client_request_sync_committed_cl(c, d.project_id, d.cl_id);
    return true;
}

void kiv_client_queue_sync_committed_cl(Kiv_Client *c, u32 project_id, u32 cl_id) {
    Kiv_Queued_Request *q = kiv_queued_request_create(c, Q::SYNC_COMMITTED_CL, project_id, 0);
    q->proc = &kiv_queued_sync_committed_cl_proc;
    q->data.sync_committed_cl.project_id = project_id;
    q->data.sync_committed_cl.cl_id = cl_id;
}
