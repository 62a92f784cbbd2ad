// Committed changelists are refreshed lazily: loading one queues a query of
// its stable state and edit time, a query that finds it edited queues a sync
// of its metadata (comment, build flags, editor, stable state), and idle time
// goes to the content-flag masks. The pump sends only while the connection
// has room, and never past the tick.
//
// Sections: committed changelists - shelve sync.
#include "Platform/Platform_Save_Writer.h"
#include "app/Kiv_Main_Loop.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Answers.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Build_Flags.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Content_Config.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Revision.h"
#include "workspace/Kiv_Reconcile.h"
#include "workspace/Kiv_Ws_Shelf_Cache.h"

// ---- Committed changelists ------------------------------------------------------

void kiv_client_request_sync_committed_cl(Kiv_Client *c, u32 project_id, u32 cl_id) {
    Kiv_Project *p = kiv_client_get_project(c, project_id);
    if (!p) {
        log_error("Failed to sync % from project id %, no project with this id", kiv_cl_id_tprint(cl_id), project_id);
        return;
    }
    Kiv_Changelist *cl = kiv_project_get_cl(p, cl_id);
    Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(p, cl_id);
    if (!cl || !entry) {
        log_error("Failed to sync %:%, no changelist with this id", p->data.name, cl_id);
        return;
    }
    if (cl->state != Kiv_Changelist_State::COMMITTED) {
        log_error("Failed to sync %:%, the changelist is not committed", p->data.name, cl_id);
        return;
    }
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::SYNC_COMMITTED_CL;
    r.data.sync_committed_cl.project_id = project_id;
    r.data.sync_committed_cl.cl_id = cl_id;
    r.data.sync_committed_cl.edit_time = entry->edit_time;
    kiv_client_push_request(c, std::move(r));
}

bool kiv_project_has_cl_ids_to_sync(const Kiv_Project *project) {
    const Kiv_Changelist_Db &db = project->cl_db;
    return queue_count(&db.cl_ids_need_query) > 0 || queue_count(&db.cl_ids_need_sync) > 0 ||
           queue_count(&db.cl_ids_need_rebuild_content_flags) > 0;
}

void kiv_client_rebuild_cl_content_flags(Kiv_Client *c, Kiv_Project *project, Kiv_Changelist *cl) {
    if (!c->workspace) return;
    kiv_cl_rebuild_content_flags(c->workspace->ws_file_db.content_flags, *project, cl);
}

// Only an authenticated connection sends anything but the login: a request
// pushed earlier would be refused and its ids lost.
static bool can_send(const Kiv_Connection *conn) {
    return conn->state == Kiv_Connection_State::AUTHENTICATED && kiv_connection_can_push_request(conn);
}

static void send_query(Kiv_Client *c, Kiv_Project *p) {
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::QUERY_CLS;
    Kiv_Query_Cls_Request &query = r.data.query_cls;
    query.project_id = p->data.id;
    std::span<u32> ids = pop_noalloc(&p->cl_db.cl_ids_need_query, KIV_MAX_QUERY_CLS);
    query.cls.reserve(ids.size());
    for (u32 id : ids)
        if (Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(p, id)) query.cls.push_back({entry->edit_time, id});
    if (!query.cls.empty()) kiv_client_push_request(c, std::move(r));
}

void kiv_client_handle_cls_ids_need_sync(Kiv_Client *c, Kiv_Project *p) {
    Kiv_Changelist_Db &db = p->cl_db;
    for (;;) {
        if (!kiv_has_time_left_in_tick()) return;
        if (can_send(c->connection)) {
            u32 id = 0;
            if (pop(&db.cl_ids_need_sync, &id)) {
                Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(p, id);
                // Only a changelist committed on its branch has metadata to sync.
                if (entry && entry->commit_id != 0) {
                    Kiv_Command_Request r;
                    r.type = Kiv_Command_Type::SYNC_COMMITTED_CL;
                    r.data.sync_committed_cl.project_id = p->data.id;
                    r.data.sync_committed_cl.cl_id = id;
                    r.data.sync_committed_cl.edit_time = entry->edit_time;
                    kiv_client_push_request(c, std::move(r));
                }
                continue;
            }
            if (queue_count(&db.cl_ids_need_query) > 0) {
                send_query(c, p);
                continue;
            }
        }
        u32 id = 0;
        if (!pop(&db.cl_ids_need_rebuild_content_flags, &id)) return;
        if (Kiv_Changelist *cl = kiv_project_get_cl(p, id)) kiv_client_rebuild_cl_content_flags(c, p, cl);
        c->ws.is_working = true;
    }
}

Kiv_Response_Outcome kiv_client_handle_sync_committed_cl(Kiv_Client *c, Kiv_Sync_Committed_Cl_Request *request,
                                                         Kiv_Sync_Committed_Cl_Response *response) {
    // The server splits a long comment and many flags over several answers.
    request->comment += response->comment;
    for (Kiv_Build_Flag_Entry &flag : response->build_flags) request->build_flags.push_back(std::move(flag));
    response->build_flags.clear();
    if (!response->finished) return Kiv_Response_Outcome::WAITING;

    const u32 project_id = request->project_id;
    const u32 cl_id = request->cl_id;
    Kiv_Project *p = kiv_client_get_project(c, project_id);
    if (!p) {
        log_error("Failed to sync % from project with id %, the project doesn't exist", kiv_cl_id_tprint(cl_id),
                  project_id);
        return Kiv_Response_Outcome::FINISHED;
    }
    Kiv_Changelist *cl = kiv_project_get_cl(p, cl_id);
    Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(p, cl_id);
    if (!cl || !entry) {
        log_error("Failed to sync % from project %, the changelist doesn't exist", cl_id, p->data.name);
        return Kiv_Response_Outcome::FINISHED;
    }
    if (cl->state != Kiv_Changelist_State::COMMITTED) {
        log_error("Failed to sync % from project %, the changelist is not committed", cl_id, p->data.name);
        return Kiv_Response_Outcome::FINISHED;
    }

    const Kiv_Stable_State old_state = entry->stable_state;
    entry->edit_time = response->edit_time;
    entry->stable_state = response->stable_state;
    // A head that loses STABLE falls back to the nearest earlier STABLE
    // changelist, or to none: never to one that is not STABLE.
    Kiv_Branch *branch = kiv_project_get_branch_by_id(p, entry->branch_id);
    bool head_moved =
        branch && kiv_stable_head_move(p->cl_db.cl_entries, *entry, old_state, &branch->info.stable_head_cl_id);

    cl->edit_user_id = response->edit_user_id;
    cl->committed_revision.comment = std::move(request->comment);
    cl->committed_revision.build_flags = std::move(request->build_flags);
    kiv_cl_sync_committed_build_flags(cl);

    // Each saver logs its own failure.
    (void)kiv_project_save_cl_db(p);
    (void)kiv_project_save_cl(p, *cl);
    if (head_moved) (void)kiv_branch_save(branch, kiv_project_get_branch_path_talloc(p, branch->data.id));

    log_debug("Finished syncing %:%", p->data.name, cl_id);
    if (head_moved && branch->info.stable_head_cl_id != 0)
        log_info("Changelist % is now the latest stable for %:%", kiv_cl_id_tprint(branch->info.stable_head_cl_id),
                 p->data.name, branch->data.name);
    return Kiv_Response_Outcome::FINISHED;
}

Kiv_Response_Outcome kiv_client_handle_query_cls(Kiv_Client *c, Kiv_Command_Request *request,
                                                 Kiv_Command_Response *response) {
    const u32 project_id = request->data.query_cls.project_id;
    if (!c->workspace || c->workspace->project_id != project_id) return Kiv_Response_Outcome::FINISHED;
    Kiv_Project *p = kiv_client_get_project(c, project_id);
    if (!p) return Kiv_Response_Outcome::FINISHED;
    bool changed = false;
    for (const Kiv_Query_Cls_Entry &got : response->data.query_cls.entries) {
        Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(p, got.cl_id);
        if (!entry) continue;
        if (entry->stable_state != got.stable_state) {
            log_info("Stable state of %:% synced from % to %", p->data.name, kiv_cl_id_tprint(got.cl_id),
                     kiv_stable_state_word(entry->stable_state), kiv_stable_state_word(got.stable_state));
            entry->stable_state = got.stable_state;
            changed = true;
        }
        if (got.was_edited) push(&p->cl_db.cl_ids_need_sync, got.cl_id);
    }
    if (changed) (void)kiv_project_save_cl_db(p);  // logged by the saver
    return Kiv_Response_Outcome::FINISHED;
}

// ---- Shelve sync ----------------------------------------------------------------

static Kiv_Sync_Changelist *shelve_sync_progress(Kiv_Client *c, const Kiv_Shelve_Sync_Request &request) {
    for (Kiv_Sync_Changelist &e : c->sync_cls_in_progress)
        if (e.uid == request.uid) return &e;
    Kiv_Sync_Changelist &e = c->sync_cls_in_progress.emplace_back();
    e.uid = request.uid;
    e.cl_id = request.cl_id;
    e.cl_revision = request.synced_revision;
    return &e;
}

static void end_shelve_sync_progress(Kiv_Client *c, u64 uid) {
    Array<Kiv_Sync_Changelist> &list = c->sync_cls_in_progress;
    for (size_t i = 0; i < list.size(); i++) {
        if (list[i].uid != uid) continue;
        if (i + 1 != list.size()) list[i] = std::move(list.back());
        list.pop_back();
        return;
    }
}

// A changelist the index does not list yet is kept in the loaded table only.
static Kiv_Changelist *loaded_or_new_cl(Kiv_Project *p, u32 cl_id) {
    if (Kiv_Changelist *cl = kiv_project_get_cl(p, cl_id)) return cl;
    auto found = p->cl_db.cls_loaded.find(cl_id);
    if (found != p->cl_db.cls_loaded.end()) return &found->second;
    Kiv_Changelist fresh{};
    fresh.id = cl_id;
    return kiv_project_add_cl(p, std::move(fresh));
}

// A sync that failed: the shelve put off for it does not happen.
static void drop_shelve_after_sync(Kiv_Client *c, u32 cl_id) {
    if (c->shelve_after_sync.cl_id != cl_id) return;
    c->shelve_after_sync = Kiv_Shelve_After_Sync{};
    kiv_client_queue_note_failure(c);
}

Kiv_Response_Outcome kiv_client_handle_shelve_sync(Kiv_Client *c, Kiv_Command_Request *request,
                                                   Kiv_Command_Response *response) {
    const Kiv_Shelve_Sync_Request &asked = request->data.shelve_sync;
    Kiv_Shelve_Sync_Response &got = response->data.shelve_sync;
    Kiv_Client_Branch place = kiv_client_get_branch(c);
    if (!place.branch || !place.project) {
        log_error("No branch, ignoring shelve sync");
        drop_shelve_after_sync(c, asked.cl_id);
        return Kiv_Response_Outcome::FINISHED;
    }
    Kiv_Project *p = place.project;
    // The server committed a shelf of this workspace that the workspace does
    // not hold as committed: the project sync brings that commit, and its end
    // records it as the commit's answer would have.
    const bool committed = got.state == Kiv_Changelist_State::COMMITTED ||
                           (got.state == Kiv_Changelist_State::COMMITTED_LATER && got.linked_id != 0);
    if (committed && got.finished && c->workspace) {
        const Kiv_Changelist *known = kiv_project_get_cl(p, asked.cl_id);
        for (const Kiv_Workspace_Changelist &ws_cl : c->workspace->ws_changelists)
            if (ws_cl.shelf_id.cl_id == asked.cl_id && (!known || known->state != got.state)) {
                log_info("Changelist % was committed, syncing the project to record it", kiv_cl_id_tprint(asked.cl_id));
                kiv_client_queue_project_sync(c, 0);
                break;
            }
    }
    if (got.num_revisions == asked.synced_revision && got.finished && kiv_project_get_cl(p, asked.cl_id)) {
        log_info("Changelist % synced, no new revisions", kiv_cl_id_tprint(asked.cl_id));
        (void)kiv_client_resume_shelve_after_sync(c, asked.cl_id);
        return Kiv_Response_Outcome::FINISHED;
    }
    Kiv_Sync_Changelist *progress = shelve_sync_progress(c, asked);
    const u64 uid = progress->uid;
    const u32 cl_id = progress->cl_id;
    Kiv_Changelist *cl = loaded_or_new_cl(p, cl_id);
    cl->branch_id = got.branch_id;
    cl->linked_id = got.linked_id;
    cl->owner = got.owner;
    // Committing is the commit's own business, not a shelve sync's.
    if (got.state != Kiv_Changelist_State::COMMITTED) cl->state = got.state;

    for (Kiv_Changelist_Revision &revision : got.cl_revisions) {
        // Revisions come in order, the last one possibly continued.
        if (revision.revision != progress->cl_revision && revision.revision != progress->cl_revision + 1) {
            log_error("Shelve sync of changelist % sent revision % after revision %, ignoring the rest of it",
                      kiv_cl_id_tprint(cl_id), revision.revision, progress->cl_revision);
            end_shelve_sync_progress(c, uid);
            drop_shelve_after_sync(c, cl_id);
            return Kiv_Response_Outcome::FINISHED;
        }
        progress->cl_revision = revision.revision;
        if (Kiv_Changelist_Revision *held = kiv_project_get_cl_revision(p, cl, revision.revision)) {
            for (Kiv_Asset_Rename &r : revision.renames) held->renames.push_back(std::move(r));
            for (Kiv_Asset_Change &ch : revision.changes) held->changes.push_back(std::move(ch));
        } else {
            cl->revisions.push_back(std::move(revision));
        }
        cl->num_revisions = progress->cl_revision;
    }
    got.cl_revisions.clear();
    if (!got.finished) return Kiv_Response_Outcome::WAITING;

    log_info("Finished syncing changelist % (% revisions)", kiv_cl_id_tprint(cl_id), cl->num_revisions);
    end_shelve_sync_progress(c, uid);
    cl->num_revisions = got.num_revisions;
    cl->commit_time = got.commit_time;
    // A revision the server never sent leaves the changelist unsaved rather than half on disk.
    for (u32 r = asked.synced_revision + 1; r <= cl->num_revisions; r++) {
        if (kiv_project_get_cl_revision(p, cl, r)) continue;
        log_error("Shelve sync of changelist % ended without revision %, not saving it", kiv_cl_id_tprint(cl_id), r);
        drop_shelve_after_sync(c, cl_id);
        return Kiv_Response_Outcome::FINISHED;
    }
    // Each saver logs its own failure. The shelf is the server's, copied: a
    // copy lost in a crash is synced again, so what is sent next (the commit
    // of that shelf) need not wait for its flush, only for the saves before it.
    const u64 saves_before = save_writer_issued();
    for (u32 r = asked.synced_revision + 1; r <= cl->num_revisions; r++)
        (void)kiv_project_save_cl_revision(p, *cl, *kiv_project_get_cl_revision(p, cl, r));
    (void)kiv_project_save_cl(p, *cl);
    kiv_connection_saves_rebuilt_from_earlier(saves_before, save_writer_issued());

    kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Type::PATHS, false, nullptr);
    if (c->workspace)
        for (Kiv_Workspace_Changelist &ws_cl : c->workspace->ws_changelists) {
            if (ws_cl.shelf_id.cl_id != cl_id) continue;
            if (ws_cl.ui.shelf_cache) kiv_workspace_rebuild_shelf_cache(&c->ws, &ws_cl);
            break;
        }
    kiv_client_shelve_synced(c, cl_id, asked.post_shelve_options);
    (void)kiv_client_resume_shelve_after_sync(c, cl_id);
    return Kiv_Response_Outcome::FINISHED;
}
