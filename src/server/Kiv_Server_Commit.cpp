// COMMIT: the checks a commit must pass, its answer, the notification and
// the hooks; storage makes the commit (repo/Kiv_Commit.h). A commit that
// cannot store its content answers INTERNAL_ERROR.
#include "Platform/Platform_Save_Writer.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Commit.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Lock_Db.h"
#include "repo/Kiv_Path_Clash.h"
#include "repo/Kiv_Revision.h"
#include "server/Kiv_Hook_Trigger.h"
#include "server/Kiv_Server.h"
#include "server/Kiv_Server_Hooks.h"

namespace {

// Carries a commit request from its permission checks to its answer. kiv_server_handle_commit
// finds the branch and changelist and settles whether this user may commit them; kiv_server_commit
// then checks state, revision, freshness, locks and path clashes before kiv_project_commit makes
// the commit. The first refusal ends the request through *error. Afterwards the branch's own files
// are either saved at once or noted in server->branch_saves_waiting, which
// kiv_server_save_waiting_branches works off later.
bool is_no_time(const Dideri_Time &t) { return t == KIV_NO_TIME; }

// The transient states come first, so a changelist in the middle of a shelve answers
// CHANGELIST_BEING_SHELVED even while its lasting state is still CREATED. States without a case of
// their own may be committed.
Kiv_Command_Error state_refusal(const Kiv_Connection *c, const Kiv_Changelist &cl) {
    std::string_view id = kiv_cl_id_tprint(cl.id);
    if (cl.transient_state == Kiv_Changelist_Transient_State::BEING_COMMITTED) {
        kiv_connection_log(c, Kiv_Log_Level::ERROR, "Can't commit %, it is currently being committed", id);
        return Kiv_Command_Error::CHANGELIST_BEING_COMMITTED;
    }
    if (cl.transient_state == Kiv_Changelist_Transient_State::BEING_SHELVED) {
        kiv_connection_log(c, Kiv_Log_Level::ERROR, "Can't commit %, it is currently being shelved", id);
        return Kiv_Command_Error::CHANGELIST_BEING_SHELVED;
    }
    switch (cl.state) {
        case Kiv_Changelist_State::COMMITTED:
        case Kiv_Changelist_State::COMMITTED_LATER:
            kiv_connection_log(c, Kiv_Log_Level::ERROR, "Cannot commit %, it is already committed", id);
            return Kiv_Command_Error::CHANGELIST_ALREADY_COMMITTED;
        case Kiv_Changelist_State::DELETED:
            kiv_connection_log(c, Kiv_Log_Level::ERROR, "Cannot commit %, it is already deleted", id);
            return Kiv_Command_Error::CHANGELIST_ALREADY_DELETED;
        case Kiv_Changelist_State::CREATED:
            kiv_connection_log(c, Kiv_Log_Level::ERROR,
                               "Cannot commit %, it is still not shelved (this should never happen)", id);
            return Kiv_Command_Error::CHANGELIST_NOT_SHELVED;
        default: return Kiv_Command_Error::NONE;
    }
}

// The branch's files wait for the saves made so far; a branch already
// waiting waits for these too.
void wait_for_index(Kiv_Server *server, u32 project_id, u32 branch_id) {
    // Taken after kiv_project_commit has returned, so the mark covers the saves which that commit
    // issued on the way.
    const u64 after = save_writer_issued();
    for (Kiv_Branch_Save_Waiting &w : server->branch_saves_waiting) {
        if (w.project_id != project_id || w.branch_id != branch_id) continue;
        // Keeps one entry per branch: a branch waiting for save 10 that is committed again when 14
        // saves are issued now waits for 14, and one later write covers both commits.
        w.after = after;
        return;
    }
    server->branch_saves_waiting.push_back(Kiv_Branch_Save_Waiting{project_id, branch_id, after});
}

}  // namespace

// An entry is due once the flushed count has reached its mark: with 12 flushed, a mark of 12 is
// saved and a mark of 14 stays. Passing `all` saves the entries whatever their marks.
void kiv_server_save_waiting_branches(Kiv_Server *server, bool all) {
    Array<Kiv_Branch_Save_Waiting> &waiting = server->branch_saves_waiting;
    const u64 flushed = save_writer_flushed();
    for (size_t i = 0; i < waiting.size();) {
        // A copy, because the erase below would leave a reference pointing at another entry. After
        // the erase i stays put, since the next entry has moved into its place.
        const Kiv_Branch_Save_Waiting w = waiting[i];
        if (!all && w.after > flushed) {
            i++;
            continue;
        }
        waiting.erase(waiting.begin() + (ptrdiff_t)i);
        Kiv_Server_Branch found = kiv_server_get_branch(server, w.project_id, w.branch_id);
        // The lookup tries to load a branch that is not loaded. If that does not succeed there are
        // no databases in memory to write, and the entry is simply dropped.
        if (!found.branch || found.branch->load_state != Kiv_Branch_Load_State::LOADED) continue;
        std::string folder(kiv_server_get_path_talloc(server, w.project_id, w.branch_id, ""));
        // Read before the two saves, so that this count and the one read after them enclose the
        // saves made in between.
        const u64 from = save_writer_issued();
        (void)kiv_branch_save(found.branch, folder);
        (void)kiv_asset_db_save(&found.branch->asset_db, folder);
        kiv_connection_saves_rebuilt_from_earlier(from, save_writer_issued());
    }
}

// Needs a loaded branch that belongs to an existing project: the project is used without a null
// check, and the freshness check reads the branch's asset database. *committed_id is written only
// on success, *error on each way out.
void kiv_server_commit(Kiv_Server *server, Kiv_Branch *branch, Kiv_Changelist *cl, u32 cl_revision, Kiv_Connection *c,
                       u32 *committed_id, u32 override_user_id, Dideri_Time override_time, Kiv_Command_Error *error) {
    Kiv_Project *project = kiv_server_get_project_by_id(server, branch->project_id);
    // Comes before state_refusal, which must judge the changelist as this call leaves it.
    kiv_project_undo_cut_off_commit(project, *branch, cl);
    *error = state_refusal(c, *cl);
    if (*error != Kiv_Command_Error::NONE) return;
    // The connection must stand in the same project and branch, because the freshness check below
    // compares its changelist id with ids from this branch's history.
    if (c->full_cl_id.project_id != branch->project_id) {
        *error = Kiv_Command_Error::COMMIT_NEEDS_TO_BE_IN_PROJECT;
        return;
    }
    if (c->full_cl_id.branch_id != branch->data.id) {
        *error = Kiv_Command_Error::COMMIT_NEEDS_TO_BE_IN_BRANCH;
        return;
    }
    Kiv_Changelist_Revision *shelved = kiv_project_get_cl_revision(project, cl, cl_revision);
    if (!shelved) {
        *error = Kiv_Command_Error::CHANGELIST_UNKNOWN_REVISION;
        return;
    }
    for (const Kiv_Asset_Change &change : shelved->changes) {
        const Kiv_Asset *asset = kiv_asset_db_get(&branch->asset_db, change.asset_id);
        // With the connection at changelist 40, an asset last changed by 42 is refused and one
        // last changed by 40 passes. An asset the branch does not know, or one without revisions,
        // has nothing newer to get. Looking at back() alone relies on the newest revision being
        // last.
        if (asset && !asset->revisions.empty() && asset->revisions.back().cl_id > c->full_cl_id.cl_id) {
            *error = Kiv_Command_Error::COMMIT_NEEDS_TO_GET_LATEST;
            return;
        }
        const Kiv_Lock *lock = kiv_branch_get_lock(branch, change.asset_id);
        // The lock is compared with the connection's own user, not with the override user:
        // committing in another's name does not open that user's locks.
        if (lock && lock->owner != c->user_id) {
            *error = Kiv_Command_Error::COMMIT_LOCKED_BY_ANOTHER;
            return;
        }
    }
    // A file and a folder of one name are no state any workspace could get:
    // the committer must first get what the head holds there.
    if (kiv_find_path_clash(project, &branch->asset_db, shelved->changes).asset_id != 0) {
        *error = Kiv_Command_Error::COMMIT_NEEDS_TO_GET_LATEST;
        return;
    }

    // An override time equal to KIV_NO_TIME becomes the current time here, while the override user
    // is passed on as it came, 0 standing for none.
    const Kiv_Commit_Order order{cl_revision, c->user_id, override_user_id,
                                 is_no_time(override_time) ? current_time() : override_time, c->id};
    Kiv_Commit_Outcome outcome = Kiv_Commit_Outcome::DONE;
    Kiv_Changelist *committed = kiv_project_commit(project, branch, cl, *shelved, order, &outcome);
    // Returning here leaves out the branch saves, the notification and the hooks, so none of them
    // tells of a commit that was not made.
    if (!committed) {
        *error = outcome == Kiv_Commit_Outcome::CONTENT_NOT_STORED ? Kiv_Command_Error::INTERNAL_ERROR
                                                                   : Kiv_Command_Error::DISK_SAVE_FAIL;
        return;
    }
    const u32 id = committed->id;
    std::string branch_folder(kiv_server_get_path_talloc(server, project->data.id, branch->data.id, ""));
    // Rebuilt from the index by the next load when they fail (logged) or are
    // lost: when the writer flushes this thread's saves they are saved once
    // the index is on the disk, so that the answer waits only for the
    // commit's own group.
    if (save_writer_takes_this_thread()) {
        wait_for_index(server, project->data.id, branch->data.id);
    } else {
        (void)kiv_branch_save(branch, branch_folder);
        (void)kiv_asset_db_save(&branch->asset_db, branch_folder);
    }
    *committed_id = id;
    kiv_connection_log(c, Kiv_Log_Level::INFO, "Changelist % committed by %", id, kiv_lock_user_tprint(c->user_id));
    kiv_server_send_cl_committed_notification(server, *branch, id, c);
    Kiv_Hook_Trigger trigger;
    trigger.type = Kiv_Hook_Type::COMMIT;
    trigger.project_id = project->data.id;
    trigger.branch_id = branch->data.id;
    trigger.cl_id = id;
    // Hooks get the owner recorded on the committed changelist; the log line above names the
    // connection's user. The two need not be the same.
    trigger.user_id = committed->owner;
    kiv_server_trigger_hooks(server, trigger);
    *error = Kiv_Command_Error::NONE;
}

void kiv_server_handle_commit(Kiv_Server *server, Kiv_Connection *c, const Kiv_Commit_Request &request,
                              Kiv_Commit_Response *response, Kiv_Command_Error *error) {
    // Set before the first check, so that a refused request answers with changelist 0.
    response->cl_id = 0;
    Kiv_Server_Branch found;
    *error = kiv_server_get_writable_branch(server, request.project_id, request.branch_id, &found);
    if (*error != Kiv_Command_Error::NONE) return;
    Kiv_Project *project = found.project;
    if (found.branch->load_state != Kiv_Branch_Load_State::LOADED) {
        *error =
            Kiv_Command_Error::INTERNAL_ERROR;  // its asset database could not be read: no freshness check is possible
        return;
    }
    Kiv_Changelist *cl = kiv_project_get_cl(project, request.cl_id);
    if (!cl) {
        *error = Kiv_Command_Error::CHANGELIST_UNKNOWN_ID;
        return;
    }
    // A changelist commits into its own branch only: its index entry moves that branch's heads.
    if (cl->branch_id != found.branch->data.id) {
        *error = Kiv_Command_Error::COMMIT_NEEDS_TO_BE_IN_BRANCH;
        return;
    }
    // GUEST reads only; committing for another user, at another time or
    // another user's changelist needs the rights to act for others.
    const Kiv_User *user = kiv_user_db_get_by_id(&server->user_db, c->user_id);
    const Kiv_User_Role role = user ? user->data.role : Kiv_User_Role::INACTIVE;
    const bool overrides = request.override_user_id != 0 || !is_no_time(request.override_time);
    // The tests lean on the order of the role values: GUEST and below are refused outright, and
    // roles below BOT may commit only their own changelists. Overrides ask for exactly BOT or
    // ADMIN, so an ordinary owner who may commit a changelist is still refused when the request
    // sets an override time.
    if (role <= Kiv_User_Role::GUEST || (overrides && role != Kiv_User_Role::BOT && role != Kiv_User_Role::ADMIN) ||
        (cl->owner != c->user_id && role < Kiv_User_Role::BOT)) {
        *error = Kiv_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER;
        return;
    }
    // Only a nonzero id is looked up, as 0 means that no override was asked for.
    if (request.override_user_id != 0 && !kiv_user_db_get_by_id(&server->user_db, request.override_user_id)) {
        *error = Kiv_Command_Error::USER_UNKNOWN;
        return;
    }
    u32 committed_id = 0;
    kiv_server_commit(server, found.branch, cl, request.cl_revision, c, &committed_id, request.override_user_id,
                      request.override_time, error);
    response->cl_id = committed_id;
}
