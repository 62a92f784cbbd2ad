// Committing a workspace changelist. The server commits only a shelved
// revision, so a changelist whose newest shelf no longer describes its files
// exactly is shelved first, and the end of that shelve commits it. Also the
// undoing of a commit that failed, and the queued commit request.
//
// Sections: the shelf and commits not recorded - committing - the queued commit - the answer.
#include <algorithm>

#include "Platform/Platform_Save_Writer.h"
#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Answers.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Lock_Db.h"
#include "repo/Kiv_Path_Clash.h"
#include "repo/Kiv_Revision.h"
#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Merge_Db.h"
#include "workspace/Kiv_Ws_Bases.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "workspace/Kiv_Ws_File_Db.h"
#include "workspace/Kiv_Ws_File_Tree.h"

using Status = Kiv_Workspace_File_Status;
using File_State = Kiv_Workspace_File_State;

// ---- The shelf and commits not recorded -----------------------------------------

bool check_all_children_are_in_ws_cl(Kiv_Workspace *ws, const Kiv_Workspace_File *folder, s32 ws_cl_id) {
    for (Flat_Array_Locator id : folder->children) {
        const Kiv_Workspace_File *child = kiv_ws_file_get(ws, id);
        if (!child) continue;
        if (child->transient_data.ws_cl_id != ws_cl_id) return false;
        if (child->is_directory && !check_all_children_are_in_ws_cl(ws, child, ws_cl_id)) return false;
    }
    return true;
}

// The shelf describes the changelist exactly: same comment, and every file
// with a change has that very change in the revision. A change of the
// revision that no file of the changelist has any more also makes it stale:
// committing it would commit a file the changelist no longer holds.
static bool shelf_is_up_to_date(Kiv_Client *c, const Kiv_Workspace_Changelist *cl, const Kiv_Changelist_Revision &rev,
                                const Table<u32, const Kiv_Asset_Change *> &changes) {
    Kiv_Workspace *ws = c->workspace;
    // A shelve sends the comment cut to its first bytes; the whole one would never match.
    if (std::string_view(cl->comment).substr(0, KIV_MAX_SHELVE_COMMENT_BYTES) != rev.comment) return false;
    s64 matched = 0;
    Table<u32, bool> seen;
    for (Flat_Array_Locator id : cl->files) {
        const Kiv_Workspace_File *f = kiv_ws_file_get(ws, id);
        if (!f) continue;
        const Status status = f->transient_data.status;
        if (status == Status::NONE) {
            // In the shelve for its conflict or merges: its change may stay.
            if (f->asset_id != 0 && changes.count(f->asset_id) && !seen[f->asset_id]) {
                seen[f->asset_id] = true;
                matched++;
            }
            continue;
        }
        if (f->asset_id == 0) return false;
        auto found = changes.find(f->asset_id);
        if (found == changes.end()) return false;
        const Kiv_Asset_Change &ch = *found->second;
        if (ch.checksum != f->fs_data.checksum) return false;
        if (!f->is_directory && ch.size != f->fs_data.size) return false;
        if (status == Status::DEL && f->is_directory && !check_all_children_are_in_ws_cl(ws, f, cl->id)) return false;
        if (status == Status::ADD) {
            for (const Kiv_Workspace_File *p = kiv_ws_file_get(ws, f->parent);
                 p && p->transient_data.status == Status::ADD; p = kiv_ws_file_get(ws, p->parent))
                if (p->transient_data.ws_cl_id != cl->id) return false;
        }
        if (!seen[f->asset_id]) {
            seen[f->asset_id] = true;
            matched++;
        }
    }
    return matched == (s64)changes.size();
}

// The workspace recorded the commit as its own before the process ended,
// and its files read as that commit left them: nothing of the changelist
// differs from the workspace's revisions any more.
static bool holds_own_commit(Kiv_Client *c, const Kiv_Workspace_Changelist *cl, u32 committed_id) {
    Kiv_Workspace *ws = c->workspace;
    const auto &own = ws->committed_cl_ids;
    const bool recorded =
        ws->current_cl_id == committed_id || std::find(own.begin(), own.end(), committed_id) != own.end();
    if (committed_id == 0 || !recorded) return false;
    for (Flat_Array_Locator id : cl->files) {
        const Kiv_Workspace_File *f = kiv_ws_file_get(ws, id);
        if (f && f->transient_data.status != Status::NONE) return false;
    }
    return true;
}

// The changelist the server committed the shelf as, 0 while it is not committed.
static u32 committed_as(const Kiv_Changelist &shelf) {
    if (shelf.state == Kiv_Changelist_State::COMMITTED) return shelf.id;
    if (shelf.state == Kiv_Changelist_State::COMMITTED_LATER) return shelf.linked_id;
    return 0;
}

bool kiv_client_end_commits_not_recorded(Kiv_Client *c) {
    Kiv_Workspace *ws = c->workspace;
    Kiv_Client_Branch place = kiv_client_get_branch(c);
    if (!ws || !place.branch) return false;
    // Taken first: each end destroys a changelist.
    Array<std::pair<u32, u32>> done;
    for (const Kiv_Workspace_Changelist &cl : ws->ws_changelists) {
        if (cl.state != Kiv_Workspace_Changelist_State::NONE || cl.shelf_id.cl_id == 0) continue;
        const Kiv_Changelist *shelf = kiv_project_get_cl(place.project, cl.shelf_id.cl_id);
        if (const u32 id = shelf ? committed_as(*shelf) : 0) done.push_back({cl.shelf_id.cl_id, id});
    }
    const u64 last_queued = c->request_queue.last_request_id;
    for (auto [shelf_id, committed_id] : done) {
        log_info("Changelist % was committed as % but this workspace never recorded it, recording it now",
                 kiv_cl_id_tprint(shelf_id), kiv_cl_id_tprint(committed_id));
        kiv_client_end_commit(c, shelf_id, committed_id, false, true);
        c->commit_recorded_late = committed_id;
    }
    // The command waiting in the queue meets the files as they are now: the
    // sync and the reconcile of the recording go first.
    kiv_client_queue_move_ahead(c, last_queued);
    return !done.empty();
}

// ---- Committing -----------------------------------------------------------------

// True, once the refusal is logged, when a changed file of the changelist
// does not rest on the head's revision of its asset on the branch: a newer
// revision must be got first, and bytes of another revision than the
// workspace's changelist holds (another branch's, an unfinished get's) must
// meet the branch's in a get, which keeps the edit with a conflict.
static bool commit_refused_for_bases(Kiv_Client *c, Kiv_Branch *branch, const Kiv_Workspace_Changelist &cl) {
    Kiv_Workspace *ws = c->workspace;
    std::string newer, other;
    for (Flat_Array_Locator id : cl.files) {
        const Kiv_Workspace_File *f = kiv_ws_file_get(ws, id);
        if (!f || f->transient_data.status == Status::NONE) continue;
        // A conflict still to resolve speaks for the file: the shelve names it.
        if (kiv_client_get_conflict(&c->ws, f).state == Kiv_Conflict_State::NEEDS_RESOLVING) continue;
        std::string *names = nullptr;
        switch (kiv_ws_commit_check(ws, branch, f)) {
            case Kiv_Ws_Commit_Check::OK: continue;
            case Kiv_Ws_Commit_Check::NEWER_REVISION: names = &newer; break;
            case Kiv_Ws_Commit_Check::OTHER_BYTES: names = &other; break;
        }
        if (!names->empty()) *names += ", ";
        *names += f->relative_path;
    }
    // Named as the user knows it: the workspace changelist, not its shelf.
    if (!newer.empty()) {
        log_error(
            "Cannot commit changelist %. Some assets have a newer version, need to update to latest before being able "
            "to commit",
            cl.id);
        log_error("Files with a newer version: %", newer);
    }
    if (!other.empty()) {
        log_error(
            "Cannot commit changelist %. Some files were changed over another branch's bytes (or an unfinished "
            "get's), need to get latest before being able to commit",
            cl.id);
        log_error("Files changed over other bytes: %", other);
    }
    return !newer.empty() || !other.empty();
}

// The changelist the server is to judge the commit's changes against: it
// knows one per connection, while a workspace that committed while behind
// holds its own newer revisions. Once every change of the shelf is seen to
// rest on the head this client knows, that head is told, and the server
// still refuses any revision newer than it (a teammate's that came since);
// otherwise the workspace's changelist, and the server judges as ever.
static u32 commit_judged_at(Kiv_Client *c, Kiv_Branch *branch, const Kiv_Workspace_Changelist &cl,
                            const Kiv_Changelist_Revision &rev) {
    Kiv_Workspace *ws = c->workspace;
    const u32 head = branch->asset_db.built_from_head_cl_id;
    if (head <= ws->current_cl_id) return ws->current_cl_id;
    Table<u32, const Kiv_Workspace_File *> held;
    for (Flat_Array_Locator id : cl.files)
        if (const Kiv_Workspace_File *f = kiv_ws_file_get(ws, id)) held[f->asset_id] = f;
    for (const Kiv_Asset_Change &ch : rev.changes) {
        auto found = held.find(ch.asset_id);
        if (found == held.end()) return ws->current_cl_id;
        const Kiv_Workspace_File *f = found->second;
        if (kiv_client_get_conflict(&c->ws, f).state == Kiv_Conflict_State::NEEDS_RESOLVING ||
            kiv_ws_commit_check(ws, branch, f) != Kiv_Ws_Commit_Check::OK)
            return ws->current_cl_id;
    }
    return head;
}

void kiv_client_commit(Kiv_Client *c, Kiv_Workspace_Changelist *cl, bool unlock_assets, u32 override_user_id,
                       Dideri_Time override_time) {
    kiv_client_commit_shelved(c, cl, unlock_assets, override_user_id, override_time, false);
}

void kiv_client_commit_shelved(Kiv_Client *c, Kiv_Workspace_Changelist *cl, bool unlock_assets, u32 override_user_id,
                               Dideri_Time override_time, bool just_shelved) {
    Kiv_Workspace *ws = c->workspace;
    cl->commit_refusal.clear();  // a new try: the last refusal is no longer the word
    Kiv_Client_Branch place = kiv_client_get_branch(c);
    if (!place.branch) {
        log_error("Workspace doesn't have a branch, ignoring");
        kiv_client_queue_note_failure(c);
        return;
    }
    bool shelve_first = cl->shelf_id.cl_id == 0;
    // Only what this workspace recorded before sending it makes a committed
    // changelist its own: a commit whose shelf could not be recorded is
    // never sent, so that no other workspace's commit is ever taken for it.
    // Changes of the shelf that no file of the changelist has any more: a
    // new shelve takes them out, or they would be committed.
    Array<u32> stale;
    Kiv_Changelist_Revision *rev = nullptr;
    Table<u32, const Kiv_Asset_Change *> changes;
    if (!shelve_first) {
        Kiv_Changelist *shelf = kiv_project_get_cl(place.project, cl->shelf_id.cl_id);
        if (!shelf) {
            // A shelve or commit cut off before its end (connection lost,
            // process killed, a disk that filled up after the id was saved)
            // leaves an id the server knows and we never stored. Its sync
            // tells whether the server committed it; once it is known here
            // the commit goes on from it, once in a run.
            log_error(
                "Workspace changelist has already changelist with id % assigned, but there's no local information "
                "about the changelist. Aborting commit and requesting sync of the shelve",
                cl->shelf_id.cl_id);
            const u32 shelf_cl_id = cl->shelf_id.cl_id;
            const bool resume = c->shelve_after_sync.cl_id == 0 && c->shelve_resumed_cl_id != shelf_cl_id;
            if (resume) {
                Kiv_Shelve_After_Sync &w = c->shelve_after_sync;
                w = Kiv_Shelve_After_Sync{};
                w.cl_id = shelf_cl_id;
                w.ws_cl_id = cl->id;
                w.options.commit = true;
                w.options.unlock = unlock_assets;
                w.options.override_user_id = override_user_id;
                w.options.override_time = override_time;
            }
            if (!kiv_client_shelve_sync(c, shelf_cl_id, Kiv_Post_Shelve_Options{}) || !resume) {
                if (resume) c->shelve_after_sync = Kiv_Shelve_After_Sync{};
                kiv_client_queue_note_failure(c);
            }
            return;
        }
        if (shelf->num_revisions == 0) {
            shelve_first = true;
        } else {
            rev = kiv_project_get_cl_revision(place.project, shelf, shelf->num_revisions);
        }
    }
    if (rev) {
        for (const Kiv_Asset_Change &ch : rev->changes) changes[ch.asset_id] = &ch;
        // The server committed this very shelf but its answer was lost (the
        // connection or the process died first): the commit is done, only
        // the workspace's side of it is left. Committing it again would be
        // refused, or commit the same change twice.
        // A committed shelf takes no more revisions: whatever the files hold
        // now, that commit is done, and what changed since is read again.
        Kiv_Changelist *shelf = kiv_project_get_cl(place.project, cl->shelf_id.cl_id);
        if (const u32 committed_id = committed_as(*shelf)) {
            log_info("Changelist % was already committed", kiv_cl_id_tprint(committed_id));
            const bool as_shelved =
                cl->shelf_id.cl_revision == shelf->num_revisions &&
                (shelf_is_up_to_date(c, cl, *rev, changes) || holds_own_commit(c, cl, committed_id));
            kiv_client_end_commit(c, cl->shelf_id.cl_id, committed_id, unlock_assets, !as_shelved);
            return;
        }
        // Only what the changelist still holds is committed: a change of the
        // shelf it no longer has leaves with the new shelve below.
        Table<u32, const Kiv_Workspace_File *> held;
        for (Flat_Array_Locator id : cl->files)
            if (const Kiv_Workspace_File *f = kiv_ws_file_get(ws, id)) held[f->asset_id] = f;
        if (!shelf_is_up_to_date(c, cl, *rev, changes)) shelve_first = true;
        if (shelve_first) {
            for (const Kiv_Asset_Change &ch : rev->changes)
                if (!held.count(ch.asset_id)) stale.push_back(ch.asset_id);
            // The server takes out of a shelf only assets its branch has; a
            // new asset left behind needs a changelist of its own.
            for (u32 id : stale) {
                if (kiv_asset_db_get(&place.branch->asset_db, id)) continue;
                log_info("Shelf % holds files workspace changelist % no longer has, shelving it as a new changelist",
                         kiv_shelf_id_tprint(cl->shelf_id.cl_id, cl->shelf_id.cl_revision), cl->id);
                cl->shelf_id = Kiv_Shelf_Id{};
                stale.clear();
                break;
            }
        }
    } else if (!shelve_first) {
        // The newest revision could not be read: the shelf cannot be trusted.
        shelve_first = true;
    }
    if (commit_refused_for_bases(c, place.branch, *cl)) {
        kiv_client_queue_note_failure(c);
        return;
    }

    if (shelve_first) {
        // The shelve says why nothing is sent and counts the failure, as for
        // a changelist whose files are all unchanged.
        if (cl->files.empty()) {
            log_info("Nothing to shelve in workspace changelist %, no file has changed", cl->id);
            kiv_client_queue_note_failure(c);
            return;
        }
        // Shelving once more would only come back here: a commit must end.
        if (just_shelved) {
            log_error("Cannot commit changelist %, its shelf still differs from the workspace after shelving it",
                      cl->id);
            kiv_client_queue_note_failure(c);
            return;
        }
        Kiv_Post_Shelve_Options options;
        options.commit = true;
        options.override_user_id = override_user_id;
        options.override_time = override_time;
        options.unlock = unlock_assets;
        options.revert = false;
        Array<Flat_Array_Locator> files = cl->files;
        kiv_client_shelve(c, cl, files, stale, options);
        return;
    }

    // The server refuses it too; said here with the path.
    if (const Kiv_Path_Clash clash = kiv_find_path_clash(place.project, &place.branch->asset_db, rev->changes);
        clash.asset_id != 0) {
        log_error(
            "Cannot commit changelist %. Some assets have a newer version, need to update to latest before "
            "being able to commit",
            cl->id);
        const Kiv_Workspace_File *added = kiv_workspace_get_with_asset_id(ws, place.project, clash.asset_id);
        const std::string added_path = added
                                           ? std::string(added->relative_path)
                                           : kiv_project_build_relative_path_norm_alloc(place.project, clash.asset_id);
        const std::string head_path = kiv_project_build_relative_path_norm_alloc(place.project, clash.head_asset_id);
        log_error("Cannot add %, the latest changelist holds % as a %", added_path, head_path,
                  head_path.ends_with('/') ? "folder" : "file");
        kiv_client_queue_note_failure(c);
        return;
    }
    for (Flat_Array_Locator id : cl->files) {
        const Kiv_Workspace_File *f = kiv_ws_file_get(ws, id);
        if (f && f->fs_data.no_commit != Kiv_No_Commit::NONE) {
            log_error("Cannot commit changelist %. Some assets are flagged as no commit (e.g. %)", cl->id,
                      f->relative_path);
            kiv_client_queue_note_failure(c);
            return;
        }
    }
    if (!kiv_workspace_save_changelists(&c->ws)) {
        log_error(
            "Cannot commit changelist %: its shelf % could not be recorded in this workspace, which could not tell "
            "the commit for its own afterwards",
            cl->id, kiv_shelf_id_tprint(cl->shelf_id.cl_id, cl->shelf_id.cl_revision));
        kiv_client_queue_note_failure(c);
        return;
    }
    cl->state = Kiv_Workspace_Changelist_State::COMMITTING;
    for (Flat_Array_Locator id : cl->files)
        if (Kiv_Workspace_File *f = kiv_ws_file_get(ws, id)) f->state = File_State::COMMITTING;
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::COMMIT;
    Kiv_Commit_Request &q = r.data.commit;
    q.project_id = ws->project_id;
    q.branch_id = ws->branch_id;
    q.cl_id = cl->shelf_id.cl_id;
    q.cl_revision = cl->shelf_id.cl_revision;
    q.override_user_id = override_user_id;
    q.override_time = override_time;
    q.unlock_assets = unlock_assets;
#ifdef KIV_TEST_COMMANDS
    test_hold_at("commit_sending");  // a test commits a teammate's change here, past this client's check
#endif
    // Read by the server before the commit: frames keep their order.
    kiv_client_notify_cl(c, commit_judged_at(c, place.branch, *cl, *rev));
    kiv_client_push_request(c, std::move(r));
}

void kiv_client_cancel_commit(Kiv_Client *c, u32 cl_id) {
    Kiv_Workspace *ws = c->workspace;
    Kiv_Workspace_Changelist *cl = nullptr;
    for (Kiv_Workspace_Changelist &e : ws->ws_changelists)
        if (e.shelf_id.cl_id == cl_id) cl = &e;
    if (!cl) {
        log_error("Couldn't cancel commit of changelist % because there wasn't any matching workspace changelist",
                  kiv_cl_id_tprint(cl_id));
        return;
    }
    if (cl->state != Kiv_Workspace_Changelist_State::COMMITTING) {
        log_error("Couldn't cancel commit of changelist % because it was not in committing state (%)",
                  kiv_cl_id_tprint(cl_id), cl->state);
        return;
    }
    const s32 ws_cl_id = cl->id;
    // The files go back too, or they could never be shelved again.
    for (Flat_Array_Locator id : cl->files) {
        Kiv_Workspace_File *f = kiv_ws_file_get(ws, id);
        if (f && f->state == File_State::COMMITTING) f->state = File_State::IDLE;
    }
    cl->state = Kiv_Workspace_Changelist_State::NONE;
    kiv_event_exec(&app->entity_manager, &ws->on_ws_changelist_commit_fail, ws_cl_id, cl_id);
    log_info("Cancelled commit of changelist %", kiv_cl_id_tprint(cl_id));
}

std::string kiv_client_commit_refusal_text(Kiv_Client *c, const Kiv_Workspace_Changelist &cl, Kiv_Command_Error error) {
    if (error != Kiv_Command_Error::COMMIT_LOCKED_BY_ANOTHER)
        return sprint("The server refused the commit (%).", kiv_command_error_to_string(error));
    // The locks as this client knows them name who holds what.
    Kiv_Branch *branch = kiv_client_get_branch(c).branch;
    std::string first;
    s64 others = 0;
    for (Flat_Array_Locator id : cl.files) {
        const Kiv_Workspace_File *f = kiv_ws_file_get(c->workspace, id);
        const Kiv_Lock *lock = f && branch ? kiv_branch_get_lock(branch, f->asset_id) : nullptr;
        if (!lock || lock->owner == c->connection->user_id) continue;
        if (first.empty())
            first = sprint("% is locked by %", f->relative_path,
                           kiv_user_db_get_username_or_email_to_print(&c->user_db, lock->owner));
        else
            others++;
    }
    if (first.empty()) return "The server refused the commit: a file of it is locked by another user.";
    if (others == 0) return sprint("The server refused the commit: %.", first);
    return sprint("The server refused the commit: % (and % more files are locked by others).", first, others);
}

void kiv_client_commit_failed(Kiv_Client *c, u32 cl_id, Kiv_Command_Error error) {
    for (Kiv_Workspace_Changelist &e : c->workspace->ws_changelists)
        if (e.shelf_id.cl_id == cl_id && e.state == Kiv_Workspace_Changelist_State::COMMITTING)
            e.commit_refusal = kiv_client_commit_refusal_text(c, e, error);
    kiv_client_cancel_commit(c, cl_id);
    (void)kiv_client_shelve_sync(c, cl_id, Kiv_Post_Shelve_Options{});
    kiv_client_queue_project_sync(c, 0);
}

// ---- The queued commit ----------------------------------------------------------

static bool kiv_queued_commit_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    Kiv_Queued_Commit &d = q->data.commit;
    Kiv_Workspace *ws = c->workspace;
    Kiv_Workspace_Changelist *cl = nullptr;
    if (d.ws_cl_id != 0) {
        cl = kiv_workspace_find_changelist(ws, d.ws_cl_id);
    } else {
        cl = kiv_workspace_find_changelist(ws, ws->default_ws_cl_id);
        if (!cl && !ws->ws_changelists.empty()) {
            ws->default_ws_cl_id = ws->ws_changelists.back().id;
            (void)kiv_client_save_workspace(c);  // logged; memory holds the default
        }
    }
    // Asked again after a run that was cut off once the server had it: the
    // login's sync recorded that commit, and nothing is left to do.
    if ((!cl || cl->files.empty()) && c->commit_recorded_late != 0) {
        log_info("Nothing left to commit: changelist % was already committed",
                 kiv_cl_id_tprint(c->commit_recorded_late));
        return true;
    }
    if (!cl) {
        log_error("No workspace changelist with id %", d.ws_cl_id);
        log_info("Here are your workspace changelists:");
        kiv_client_queue_changes(c, -1, 10);
        kiv_client_queue_note_failure(c);
        return true;
    }
    if (!d.comment.empty()) cl->comment = d.comment;
    kiv_client_commit(c, cl, d.unlock_assets, d.override_user_id, d.override_time);
    return true;
}

void kiv_client_queue_commit(Kiv_Client *c, s64 ws_cl_id, std::string_view comment, bool unlock_assets,
                             u32 override_user_id, Dideri_Time override_time) {
    Kiv_Workspace *ws = c->workspace;
    Kiv_Queued_Request *q =
        kiv_queued_request_create(c, Kiv_Queued_Request_Type::COMMIT, ws ? ws->project_id : 0, ws ? ws->branch_id : 0);
    q->proc = &kiv_queued_commit_proc;
    Kiv_Queued_Commit &d = q->data.commit;
    d.ws_cl_id = ws_cl_id;
    d.comment = std::string(comment);
    d.unlock_assets = unlock_assets;
    d.override_user_id = override_user_id;
    d.override_time = override_time;
}

// ---- The answer -----------------------------------------------------------------

static Kiv_Workspace_Changelist *find_by_shelf(Kiv_Workspace *ws, u32 cl_id) {
    for (Kiv_Workspace_Changelist &cl : ws->ws_changelists)
        if (cl.shelf_id.cl_id == cl_id) return &cl;
    return nullptr;
}

// The committed changelist's files leave it: each is idle again with its
// merges and conflict cleared; the ones still locked locally are what is
// left in the list. Deleted ones add their full path to removed.
static void release_committed_files(Kiv_Client *c, Array<Flat_Array_Locator> *files, Array<std::string> *removed) {
    Kiv_Workspace *ws = c->workspace;
    for (size_t i = 0; i < files->size();) {
        Kiv_Workspace_File *f = kiv_ws_file_get(ws, (*files)[i]);
        if (!f) {
            i++;
            continue;
        }
        f->state = File_State::IDLE;
        f->transient_data.ws_cl_id = 0;
        if (f->asset_id != 0) {
            kiv_workspace_clear_merges(ws, f->asset_id);
            Kiv_Workspace_File *const one[] = {f};
            kiv_client_clear_conflict(&c->ws, one);
        }
        if (f->transient_data.status == Kiv_Workspace_File_Status::DEL)
            removed->push_back(ws->path + std::string(f->relative_path));
        f->transient_data.status = Kiv_Workspace_File_Status::NONE;
        if (f->transient_data.lock_flags & Kiv_Workspace_File_Lock_Flags::LOCK_LOCAL) {
            i++;
            continue;
        }
        (*files)[i] = files->back();
        files->pop_back();
    }
}

// The failures of the commit's own saves, kept out of the console (the log
// file still gets them): what they mean is said once, when they are over.
struct Held_Failures {
    Logger_Proc logger = nullptr;
    void *logger_data = nullptr;
    std::string first;   // the first failure's line
    std::string reason;  // the system's word for it
};

static void hold_failures(std::string_view line, Kiv_Log_Level level, void *data) {
    auto *held = (Held_Failures *)data;
    if (level == Kiv_Log_Level::ERROR) {
        if (held->first.empty()) {
            held->reason = last_error_text();
            held->first = std::string(line);
        }
        level = Kiv_Log_Level::DEBUG;
    }
    if (held->logger) held->logger(line, level, held->logger_data);
}

// The committed files rest on what the commit holds: each change's bytes at
// the committed revision (a deleted file on nothing), whatever the files
// hold now. Taken from the committed changelist when the client has it,
// else from the shelf revision that was committed.
static void rest_on_commit(Kiv_Client *c, const Kiv_Workspace_Changelist *ws_cl, u32 shelf_cl_id, u32 committed_id) {
    Kiv_Workspace *ws = c->workspace;
    Kiv_Project *project = kiv_client_get_project(c);
    if (!project) return;
    const Kiv_Changelist *committed = kiv_project_get_cl(project, committed_id);
    const Kiv_Changelist_Revision *rev = nullptr;
    u32 revision = 1;
    if (committed && committed->state == Kiv_Changelist_State::COMMITTED) {
        rev = &committed->committed_revision;
        revision = rev->revision;
    } else if (Kiv_Changelist *shelf = ws_cl ? kiv_project_get_cl(project, shelf_cl_id) : nullptr) {
        rev = kiv_project_get_cl_revision(project, shelf, ws_cl->shelf_id.cl_revision);
        // A shelf committed as itself keeps its revision; one committed later became a new changelist's first.
        revision = committed_id == shelf_cl_id ? ws_cl->shelf_id.cl_revision : 1;
    }
    if (!rev) {
        // Not a failed save: the files keep the bases they had, and a get meets them.
        log_warn("Couldn't find what changelist % holds: its files rest on what they did before it",
                 kiv_cl_id_tprint(committed_id));
        return;
    }
    for (const Kiv_Asset_Change &ch : rev->changes) {
        if (ch.type == Kiv_Asset_Change_Type::DEL) {
            kiv_ws_base_drop(ws, ch.asset_id);
            continue;
        }
        const bool folder = kiv_client_asset_path_norm(project, ch.asset_id).ends_with('/');
        Kiv_Ws_File_Base base{ch.asset_id, folder ? Kiv_Ws_Base_Flags::FOLDER : 0u, {committed_id, revision}, 0, 0};
        if (!folder) {
            base.size = ch.size;
            base.checksum = ch.size > 0 ? ch.checksum : 0;
        }
        kiv_ws_base_set(ws, base);
    }
    (void)kiv_ws_bases_save(ws);  // logged; memory holds the bases
}

// The workspace's record of the commit: the committed id first, then the
// changelist's files let go. Deleted files' paths go to removed, and, ended
// late, the others' to changed.
static void record_commit(Kiv_Client *c, u32 shelf_cl_id, u32 committed_id, bool unlock_assets, bool ended_late,
                          Array<std::string> *removed, Array<std::string> *changed) {
    Kiv_Workspace *ws = c->workspace;
    // On the disk before the changelist leaves: cut off in between, the
    // workspace would take the committed files for changes of its own. A
    // commit finished again may find the workspace on it already.
    const auto &own = ws->committed_cl_ids;
    if (committed_id > ws->current_cl_id && std::find(own.begin(), own.end(), committed_id) == own.end())
        ws->committed_cl_ids.push_back(committed_id);
    (void)kiv_client_save_workspace(c);  // logged; memory holds the id
    Kiv_Workspace_Changelist *ws_cl = find_by_shelf(ws, shelf_cl_id);
    rest_on_commit(c, ws_cl, shelf_cl_id, committed_id);
    if (!ws_cl) return;
    const s32 ws_cl_id = ws_cl->id;
    kiv_event_exec(&app->entity_manager, &ws->on_ws_changelist_commit_success, ws_cl_id, ws_cl->shelf_id.cl_id);
    ws_cl = kiv_workspace_find_changelist(ws, ws_cl_id);  // a listener may have changed the list
    Array<Flat_Array_Locator> files;
    if (ws_cl) files.swap(ws_cl->files);
    if (ended_late) {
        // Edited since the shelve, a file is a change of its own again.
        for (Flat_Array_Locator id : files) {
            const Kiv_Workspace_File *f = kiv_ws_file_get(ws, id);
            if (f && f->transient_data.status != Kiv_Workspace_File_Status::DEL)
                changed->push_back(ws->path + std::string(f->relative_path));
        }
    }
    release_committed_files(c, &files, removed);
    (void)kiv_client_save_merge_db(&c->ws);     // logged; the merges stay marked for the next save
    (void)kiv_client_save_conflict_db(&c->ws);  // logged; the conflicts stay marked for the next save

    // Still locked: released when asked, else kept together in a new
    // changelist that the files know they are in.
    if (unlock_assets) {
        if (!files.empty()) kiv_client_request_unlock(c, files, false);
    } else if (!files.empty()) {
        const s32 kept_id = kiv_workspace_create_changelist(ws, false)->id;
        for (Flat_Array_Locator id : files)
            if (Kiv_Workspace_File *f = kiv_ws_file_get(ws, id)) kiv_workspace_add_file_to_changelist(ws, f, kept_id);
    }
    if (Kiv_Workspace_Changelist *done = kiv_workspace_find_changelist(ws, ws_cl_id))
        kiv_workspace_destroy_changelist(ws, done);
    (void)kiv_workspace_save_changelists(&c->ws);  // logged; memory holds the changelists
    ws->ws_file_db.has_new_checksums = true;
    (void)kiv_workspace_save_fs_data(ws);  // logged; the next save writes it
}

void kiv_client_end_commit(Kiv_Client *c, u32 shelf_cl_id, u32 committed_id, bool unlock_assets, bool ended_late) {
#ifdef KIV_TEST_COMMANDS
    save_writer_test_mark();  // a test counts the saves of the commit's end from here
#endif
    Array<std::string> removed, changed;
    Held_Failures held{context.logger, context.logger_data, {}, {}};
    {
        Push_Logger holding(&hold_failures, &held);
        record_commit(c, shelf_cl_id, committed_id, unlock_assets, ended_late, &removed, &changed);
    }
    if (!held.first.empty()) {
        // What memory holds is right; the disk keeps the changelist pending,
        // and the next run's sync finds the commit and records it. Nothing
        // more is asked of a disk that takes nothing.
        log_error("Changelist % is on the server, but this workspace could not record it: % (%)",
                  kiv_cl_id_tprint(committed_id), held.reason, held.first);
        kiv_client_queue_note_failure(c);
        c->ws.state = Kiv_Client_State::IDLE;
        return;
    }
    if (committed_id != shelf_cl_id)
        log_info("Committed changelist % (previously %)", kiv_cl_id_tprint(committed_id),
                 kiv_cl_id_tprint(shelf_cl_id));
    else
        log_info("Committed changelist %", kiv_cl_id_tprint(committed_id));
    kiv_client_queue_project_sync(c, 0);
    // Queued behind the sync: only once the branch's assets hold the committed
    // deletions does the reconcile drop those files instead of marking them
    // deleted again (a requested reconcile would run before the sync).
    Array<Kiv_Reconcile_Path> paths;
    for (std::string &path : removed) paths.push_back(Kiv_Reconcile_Path{std::move(path), File_Change_Events::REMOVED});
    for (std::string &path : changed)
        paths.push_back(Kiv_Reconcile_Path{std::move(path), File_Change_Events::MODIFIED});
    kiv_client_queue_reconcile(c, paths);
    c->ws.state = Kiv_Client_State::IDLE;
}

Kiv_Response_Outcome kiv_client_handle_commit(Kiv_Client *c, Kiv_Command_Request *request,
                                              Kiv_Command_Response *response) {
    const Kiv_Commit_Request &r = request->data.commit;
#ifdef KIV_TEST_COMMANDS
    test_hold_at("commit_answered");  // a test kills the run here: committed, nothing of it recorded
#endif
    kiv_client_end_commit(c, r.cl_id, response->data.commit.cl_id, r.unlock_assets);
    return Kiv_Response_Outcome::FINISHED;
}
