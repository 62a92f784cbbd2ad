// Project sync: the project's asset paths, changelist index and committed
// changelists arrive over several PROJECT_SYNC answers and are merged into the
// client's copy; branch heads and asset databases are saved with the last one.
#include "Platform/Platform_File.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Answers.h"
#include "client/Kiv_Client_Plugin.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Content_Config.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Repo_Paths.h"
#include "util/Kiv_File_System.h"
#include "workspace/Kiv_Reconcile.h"
#include "workspace/Kiv_Ws_Assets.h"
#include "workspace/Kiv_Ws_Patterns.h"

void kiv_client_sync_project(Kiv_Client *c, u32 project_id) {
    if (project_id == 0 && c->workspace) project_id = c->workspace->project_id;
    Kiv_Project *p = kiv_client_get_project(c, project_id);
    if (!p) return;
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::PROJECT_SYNC;
    Kiv_Project_Sync_Request &sync = r.data.project_sync;
    sync.project_id = project_id;
    sync.last_asset_id = p->asset_path_db.last_asset_id;
    sync.last_cl_id = p->cl_db.last_synced_cl_id;
    sync.head_cl_id = p->cl_db.head_cl_id;
    if (c->workspace && c->workspace->project_id == project_id && kiv_client_get_branch(c).branch)
        sync.client_branch_id = c->workspace->branch_id;
    kiv_client_push_request(c, std::move(r));
}

void kiv_client_set_current_cl_id(Kiv_Client *c, u32 cl_id) {
    Kiv_Workspace *ws = c->workspace;
    ws->committed_cl_ids.clear();
    ws->current_cl_id = cl_id;
    (void)kiv_client_save_workspace(c);  // logged
    kiv_client_notify_current_cl(c);
}

void kiv_client_auto_switch_only_branch(Kiv_Client *c) {
    Kiv_Workspace *ws = c->workspace;
    if (!ws || ws->branch_id != 0 || c->project_db.projects.size() != 1 ||
        c->project_db.projects[0].branch_db.branches.size() != 1)
        return;
    log_info("Connected to a server that only has 1 project and 1 branch, auto switching to it");
    kiv_client_switch_branch(c, 1, 1, false);
}

// The branch a received changelist belongs to, through a one-entry cache.
struct Branch_Cache {
    Kiv_Branch *branch = nullptr;
};

static Kiv_Branch *branch_of(Kiv_Project *p, Branch_Cache *cache, u32 branch_id) {
    if (!cache->branch || cache->branch->data.id != branch_id)
        cache->branch = kiv_project_get_branch_by_id(p, branch_id);
    if (!cache->branch) return nullptr;
    if (cache->branch->load_state != Kiv_Branch_Load_State::LOADED)
        (void)kiv_branch_init(cache->branch, p, kiv_project_get_branch_path_talloc(p, branch_id));  // logged
    return cache->branch;
}

// A changelist may arrive in parts over several answers: it is saved and put
// into its branch's assets once whole, when another one starts or the sync ends.
static void finish_pending(Kiv_Project *p, Branch_Cache *cache, u32 cl_id) {
    if (cl_id == 0) return;
    Kiv_Changelist *cl = kiv_project_get_cl(p, cl_id);
    if (!cl) return;
    (void)kiv_project_save_cl(p, *cl);           // logged by the saver
    (void)kiv_project_update_linked_cl(p, *cl);  // logged by the saver
    Kiv_Branch *branch = branch_of(p, cache, cl->branch_id);
    // Never applied to assets that are not loaded.
    if (branch && branch->load_state == Kiv_Branch_Load_State::LOADED)
        (void)kiv_asset_db_update_from_cl(&branch->asset_db, *cl);
    else
        cache->branch = nullptr;
}

// The first piece of a changelist replaces what this copy held of it: one
// saved committed by a sync killed before its index and branch head were
// saved is neither recorded as committed nor whole to add to.
static void merge_changelist(Kiv_Project *p, Kiv_Changelist &&received, bool first_piece) {
    Kiv_Changelist *local = kiv_project_get_cl(p, received.id);
    if (!local) {
        Kiv_Changelist *added = kiv_project_add_cl(p, std::move(received));
        added->state = Kiv_Changelist_State::COMMITTED;
        (void)kiv_project_set_cl_committed(p, *added);  // refused out of order; the index is the server's anyway
        return;
    }
    if (first_piece || local->state != Kiv_Changelist_State::COMMITTED) {
        Kiv_Changelist_Revision lists = std::move(received.committed_revision);
        Array<Kiv_Changelist_Revision> revisions = std::move(local->revisions);
        *local = std::move(received);
        local->revisions = std::move(revisions);
        Kiv_Changelist_Revision &mine = local->committed_revision;
        mine = Kiv_Changelist_Revision{};
        mine.revision = lists.revision;
        mine.owner = lists.owner;
        mine.shelve_time = lists.shelve_time;
        mine.merges = std::move(lists.merges);  // whole in the first piece
        local->state = Kiv_Changelist_State::COMMITTED;
        (void)kiv_project_set_cl_committed(p, *local);  // as above
        received.committed_revision = std::move(lists);
    }
    // A changelist continued from an earlier answer only grows: its comment
    // and each of its lists go on where the piece before left them.
    Kiv_Changelist_Revision &mine = local->committed_revision;
    Kiv_Changelist_Revision &more = received.committed_revision;
    mine.comment += more.comment;
    for (Kiv_Build_Flag_Entry &f : more.build_flags) mine.build_flags.push_back(std::move(f));
    for (Kiv_Asset_Rename &r : more.renames) mine.renames.push_back(std::move(r));
    for (Kiv_Asset_Change &ch : more.changes) mine.changes.push_back(std::move(ch));
}

static void add_branch_once(Array<u32> *list, u32 id) {
    for (u32 e : *list)
        if (e == id) return;
    list->push_back(id);
}

Kiv_Response_Outcome kiv_client_handle_project_sync(Kiv_Client *c, Kiv_Command_Request *request,
                                                    Kiv_Command_Response *response) {
    Kiv_Project_Sync_Request &req = request->data.project_sync;
    Kiv_Project_Sync_Response &res = response->data.project_sync;
    Kiv_Project *p = kiv_client_get_project(c, req.project_id);
    if (!p) return Kiv_Response_Outcome::FINISHED;
    Kiv_Workspace *ws = c->workspace;
    bool is_workspace_project = ws && ws->project_id == req.project_id;

    for (Kiv_Asset_Path &path : res.asset_paths)
        (void)kiv_project_set_asset_path(p, std::move(path));  // bad ones are refused
    res.asset_paths.clear();

    Kiv_Branch *client_branch = is_workspace_project ? kiv_client_get_branch(c).branch : nullptr;
    if (!res.cl_entries.empty()) {
        if (!kiv_project_add_cl_entries(p, res.cl_entries))
            log_error("Project sync of % sent changelist entries that do not continue ours", p->data.name);
        (void)kiv_project_save_cl_db(p);  // logged by the saver
    }
    Branch_Cache cache{client_branch};
    if (req.cl_id_still_not_saved != 0 && (res.cls.empty() || res.cls[0].id != req.cl_id_still_not_saved)) {
        finish_pending(p, &cache, req.cl_id_still_not_saved);
        req.cl_id_still_not_saved = 0;
    }
    for (Kiv_Changelist &cl : res.cls) {
        // A changelist must name an entry the index holds.
        if (cl.id == 0 || cl.id > p->cl_db.cl_entries.size()) {
            log_error("Project sync of % sent changelist % beyond its index, ignoring it", p->data.name, cl.id);
            continue;
        }
        const bool first_piece = req.cl_id_still_not_saved != cl.id;
        if (req.cl_id_still_not_saved != 0 && first_piece) finish_pending(p, &cache, req.cl_id_still_not_saved);
        u32 id = cl.id;
        merge_changelist(p, std::move(cl), first_piece);
        req.cl_id_still_not_saved = id;
    }
    res.cls.clear();
    if (!res.finished) return Kiv_Response_Outcome::WAITING;

    finish_pending(p, &cache, req.cl_id_still_not_saved);
    req.cl_id_still_not_saved = 0;
    if (!kiv_create_directory_recursive(p->path)) log_error("Failed to create directory %", p->path);
    if (p->asset_path_db.is_dirty) (void)kiv_project_save_asset_path_db(p);  // logged by the saver

    Array<u32> branches_to_save;
    u32 s = res.client_branch_stable_cl_id;
    if (s != 0 && client_branch && client_branch->data.id == req.client_branch_id) {
        u32 h = client_branch->info.stable_head_cl_id;
        if (s < h) {
            if (kiv_project_get_cl_entry(p, h)) push(&p->cl_db.cl_ids_need_query, h);
        }
        client_branch->info.stable_head_cl_id = s;
        if (Kiv_Changelist_Entry *e = kiv_project_get_cl_entry(p, s)) e->stable_state = Kiv_Stable_State::STABLE;
        add_branch_once(&branches_to_save, client_branch->data.id);
    }
    if (res.last_cl_id != req.last_cl_id || s != 0 || res.head_cl_id != req.head_cl_id) {
        (void)kiv_project_save_cl_db(p);  // logged by the saver
        for (u32 cl_id = res.head_cl_id; cl_id > req.head_cl_id;) {
            Kiv_Changelist_Entry *e = kiv_project_get_cl_entry(p, cl_id);
            if (!e || e->project_commit_id == 0) break;
            add_branch_once(&branches_to_save, e->branch_id);
            // The chain runs strictly down; anything else is not walked.
            if (e->project_prev_committed_cl_id >= cl_id) break;
            cl_id = e->project_prev_committed_cl_id;
        }
        for (u32 id : branches_to_save) {
            Kiv_Branch *b = kiv_project_get_branch_by_id(p, id);
            if (!b) continue;
            std::string_view folder = kiv_project_get_branch_path_talloc(p, id);
            (void)kiv_branch_save(b, folder);  // logged by the saver
            if (b->load_state == Kiv_Branch_Load_State::LOADED)
                (void)kiv_asset_db_save(&b->asset_db, folder);  // logged
        }
    }

    if (is_workspace_project && ws->committed_cl_ids.size() == 1) {
        u32 committed = ws->committed_cl_ids[0];
        Kiv_Changelist_Entry *e = committed ? kiv_project_get_cl_entry(p, committed) : nullptr;
        if (e && e->prev_committed_cl_id == ws->current_cl_id) kiv_client_set_current_cl_id(c, committed);
    }
    if (is_workspace_project) kiv_workspace_update_assets(&c->ws, false);
    // A commit whose answer this workspace never recorded is in the branch now.
    if (is_workspace_project) (void)kiv_client_end_commits_not_recorded(c);
    if (is_workspace_project && c->own_commit_not_synced && !kiv_client_own_commit_not_synced(c)) {
        // Decided again against the revisions now here.
        c->own_commit_not_synced = false;
        kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Type::FULL_DISCARD_CACHED, false, nullptr);
    }
    log_info("Finished syncing project %", p->data.name);
    if (client_branch && client_branch->data.id == req.client_branch_id) {
        if (client_branch->info.head_cl_id == 0) {
            log_info("Branch % has no changelists committed", client_branch->data.name);
        } else {
            log_info("Latest changelist for branch % is %", client_branch->data.name,
                     kiv_cl_id_tprint(client_branch->info.head_cl_id));
            if (client_branch->info.stable_head_cl_id != 0)
                log_info("Latest stable changelist for branch % is %", client_branch->data.name,
                         kiv_cl_id_tprint(client_branch->info.stable_head_cl_id));
        }
    }
    if (ws && ws->branch_id == 0 && p->branch_db.branches.size() == 1) kiv_client_auto_switch_only_branch(c);
    if (is_workspace_project && p->cl_db.head_cl_id == 0) {
        // The entries the workspace's own file holds: a file that is there
        // but cannot be read counts as holding some, so it is never replaced.
        bool has_ignore = !kiv_workspace_load_ignore(ws) || !ws->ws_file_db.ignore_entries.empty();
        bool has_config = file_exists(kiv_workspace_get_path_talloc(ws, ".kiv_config"));
        if (!has_ignore && !has_config)
            log_info("% doesn't have any changelist committed, adding default % and % for convenience", p->data.name,
                     KIV_IGNORE_FILE_NAME, ".kiv_config");
        else if (!has_ignore || !has_config)
            log_info("% doesn't have any changelist committed, adding default % for convenience", p->data.name,
                     has_config ? KIV_IGNORE_FILE_NAME : std::string_view(".kiv_config"));
        if (!has_ignore && kiv_workspace_create_default_ignore(std::string_view(ws->path)))  // logged
            (void)kiv_workspace_load_ignore(ws);
        if (!has_config) (void)kiv_workspace_create_default_config(ws->path);  // logged
    }
    kiv_client_plugin_notification_workspace_info(c);
    return Kiv_Response_Outcome::FINISHED;
}
