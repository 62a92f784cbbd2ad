// Moving a workspace to another project and branch. The files stay as they
// are: each keeps the base it rests on (Kiv_Ws_Bases), which a get of the
// new branch meets.
//
// Sections: leaving the old branch - the switch.
#include "workspace/Kiv_Ws_Branch_Switch.h"

#include <algorithm>

#include "Platform/Platform_File.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_History.h"
#include "repo/Kiv_Repo_Files.h"
#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Merge_Db.h"
#include "workspace/Kiv_Reconcile.h"
#include "workspace/Kiv_Ws_Assets.h"
#include "workspace/Kiv_Ws_Bases.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "workspace/Kiv_Ws_Db_Read.h"
#include "workspace/Kiv_Ws_File_Db.h"
#include "workspace/Kiv_Ws_File_Tree.h"

static constexpr s64 CL_ID_QUEUE_ROOM = 512;

// ---- Where the workspace was on a branch -------------------------------------------

// The changelists the workspace was at on a branch when it left it. Coming
// back, it is there again rather than at the changelist of the branch closest
// to the other's: its files still rest on what they did, and nothing is
// taken for out of date that a get never changed.
// clang-format off
DV_RECORD(Kiv_Ws_Branch_Place,
    (u32, current_cl_id, "dv"),
    (Array<u32>, committed_cl_ids, "dv"))
// clang-format on
static constexpr std::string_view PLACE_FILE = "left_at.db";

static void remember_place(Kiv_Workspace *ws) {
    std::string_view folder = kiv_ws_db_folder(ws);
    if (folder.empty() || ws->current_cl_id == 0) return;
    (void)kiv_repo_save_binary(sprint("%0%", folder, PLACE_FILE),
                               Kiv_Ws_Branch_Place{ws->current_cl_id, ws->committed_cl_ids});  // logged
}

static bool of_branch(Kiv_Project *project, const Kiv_Branch &branch, u32 cl_id) {
    const Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(project, cl_id);
    return entry && (entry->branch_id == branch.data.id || cl_id == branch.data.root_cl_id);
}

static void come_back(Kiv_Workspace *ws, Kiv_Project *project, const Kiv_Branch &branch) {
    Kiv_Ws_Branch_Place place;
    if (kiv_load_dv_binary(sprint("%0%", ws->branch_path, PLACE_FILE), &place) != Dv_Load_Result::LOADED) return;
    if (place.current_cl_id > ws->current_cl_id && of_branch(project, branch, place.current_cl_id))
        ws->current_cl_id = place.current_cl_id;
    for (u32 id : place.committed_cl_ids)
        if (id > ws->current_cl_id && of_branch(project, branch, id)) ws->committed_cl_ids.push_back(id);
}

// ---- Leaving the old branch ------------------------------------------------------

void clear_ws_file_data(Kiv_Workspace_File *directory, Kiv_Asset_Db *asset_db, Kiv_Workspace *workspace) {
    for (Flat_Array_Locator id : directory->children) {
        Kiv_Workspace_File *child = kiv_ws_file_get(workspace, id);
        if (!child) continue;
        // A file that rests on a revision stays tracked, so that the get can
        // replace or remove it.
        if (child->asset_id != 0 && !kiv_asset_db_get(asset_db, child->asset_id) &&
            !kiv_ws_base(workspace, child->asset_id))
            child->asset_id = 0;
        child->transient_data.status = Kiv_Workspace_File_Status::NONE;
        child->transient_data.lock_flags = 0;
        if (child->is_directory) clear_ws_file_data(child, asset_db, workspace);
    }
}

// The old branch's changelists, conflicts and merges are its own, kept in its
// folder: written into the new branch's folder they would replace what that
// branch has saved there.
static void leave_branch_tables(Kiv_Workspace *ws) {
    for (const Kiv_Workspace_Changelist &cl : ws->ws_changelists)
        for (Flat_Array_Locator id : cl.files)
            if (Kiv_Workspace_File *file = kiv_ws_file_get(ws, id)) file->transient_data.ws_cl_id = 0;
    ws->ws_changelists.clear();  // each shelf cache goes with its changelist
    ws->conflict_db = Kiv_Conflict_Db{};
    ws->merge_db = Kiv_Merge_Db{};
}

static void free_cached_file_data(Kiv_Workspace_File_Db *db) {
    for (auto &[key, data] : db->untracked_assets_data) string_cache_release(db->string_cache, key);
    db->untracked_assets_data = {};
    db->cl_assets_data = {};
}

static void attach(Kiv_Workspace *ws, Kiv_Workspace_File *file, const Kiv_Workspace_File_Cached_Data &remembered) {
    if ((u8)remembered.fs_data.no_commit & (u8)Kiv_No_Commit::MANUAL)
        file->fs_data.no_commit = (Kiv_No_Commit)((u8)file->fs_data.no_commit | (u8)Kiv_No_Commit::MANUAL);
    if (remembered.transient_data.ws_cl_id != 0)
        kiv_workspace_add_file_to_changelist(ws, file, remembered.transient_data.ws_cl_id);
}

// Loading the changelists leaves their memberships in the caches for files
// still to be made; files the tree already holds take theirs now, or the
// next rebuild of the tree would cache their empty membership over them.
static void attach_to_live_files(Kiv_Workspace *ws, Kiv_Project *project) {
    Kiv_Workspace_File_Db *db = &ws->ws_file_db;
    if (!kiv_ws_file_db_has_tree(db)) return;
    // Erasing moves entries of the table: the attached keys go afterwards.
    Array<u32> attached_ids;
    for (auto &[asset_id, data] : db->cl_assets_data) {
        Kiv_Workspace_File *file = kiv_workspace_get_with_asset_id(ws, project, asset_id);
        if (!file || file->asset_id != asset_id) continue;
        attach(ws, file, data);
        attached_ids.push_back(asset_id);
    }
    for (u32 asset_id : attached_ids) db->cl_assets_data.erase(asset_id);
    Array<std::string_view> attached_paths;
    for (auto &[path_norm, data] : db->untracked_assets_data) {
        Kiv_Workspace_File *file = kiv_workspace_get_with_relative_path_norm(ws, path_norm);
        if (!file || file->asset_id != 0) continue;
        attach(ws, file, data);
        attached_paths.push_back(path_norm);
    }
    for (std::string_view key : attached_paths) {
        db->untracked_assets_data.erase(key);
        string_cache_release(db->string_cache, key);
    }
    for (Kiv_Workspace_Changelist &cl : ws->ws_changelists) kiv_order_ws_file_ids(ws, &cl.files);
}

static void prepare_branch(Kiv_Workspace *ws, Kiv_Project *project, Kiv_Branch *branch) {
    // Ids already waiting in the queues stay.
    for (Kiv_Cl_Id_Queue *queue : {&project->cl_db.cl_ids_need_query, &project->cl_db.cl_ids_need_sync,
                                   &project->cl_db.cl_ids_need_rebuild_content_flags})
        if (queue->entries.empty()) init(queue, CL_ID_QUEUE_ROOM);
    (void)kiv_branch_init(branch, project, ws->branch_path);  // logged
}

// The branch's own changelists, merges and conflicts, and a full reconcile
// of the files under them.
static void take_branch_tables(Kiv_Ws_Client *client, Kiv_Project *project, Kiv_Branch *branch,
                               bool revert_local_changes) {
    Kiv_Workspace *ws = client->workspace;
    kiv_client_request_reconcile(client, Kiv_Reconcile_Type::FULL, revert_local_changes, nullptr);
    kiv_workspace_update_assets(client, true);
    if (Kiv_Workspace_File *root = kiv_ws_file_root(ws)) clear_ws_file_data(root, &branch->asset_db, ws);

    kiv_workspace_load_changelists(client);
    ws->ws_file_db.caches_loaded = true;  // a first scan must not read them a second time
    attach_to_live_files(ws, project);
    kiv_client_load_merge_db(client);
    kiv_client_load_conflict_db(client);
}

// ---- The switch ------------------------------------------------------------------

bool kiv_workspace_switch_branch(Kiv_Ws_Client *client, u32 project_id, u32 branch_id, bool revert_local_changes) {
    Kiv_Workspace *ws = client->workspace;
    if (project_id == 0 || branch_id == 0) {
        log_error("Trying to switch to project % and branch %", project_id, branch_id);
        return false;
    }
    Kiv_Project *old_project = kiv_ws_client_project(client);
    Kiv_Branch *old_branch = kiv_ws_client_branch(client, old_project);
    if (project_id == ws->project_id && branch_id == ws->branch_id) {
        log_info("Trying to switch to branch % from project %, but we're already on it.",
                 old_branch ? std::string_view(old_branch->data.name) : std::string_view(),
                 old_project ? std::string_view(old_project->data.name) : std::string_view());
        return false;
    }
    u32 old_cl_id = ws->current_cl_id;
    Array<Kiv_Project> &projects = client->project_db->projects;
    Kiv_Project *project = project_id <= projects.size() ? &projects[project_id - 1] : nullptr;
    Kiv_Branch *branch = project && branch_id <= project->branch_db.branches.size()
                             ? &project->branch_db.branches[branch_id - 1]
                             : nullptr;

    // A running reconcile is cancelled first: what it would leave in the
    // caches belongs to the old branch.
    kiv_client_reconcile_cancel(client);
    if (old_branch) remember_place(ws);
    leave_branch_tables(ws);
    free_cached_file_data(&ws->ws_file_db);
    (void)delete_file(kiv_workspace_fs_data_path(ws));  // the old branch's cached file data; may not exist
    (void)delete_file(kiv_workspace_file_stamps_path(ws));
    // Another project's asset ids name other files: what the old record said
    // of the files holds nothing there, and an older record there is stale.
    const bool other_project = project_id != ws->project_id;
    if (other_project) kiv_ws_bases_leave_project(ws);
    kiv_workspace_set_place(ws, project_id, branch_id);
    if (other_project) kiv_ws_bases_leave_project(ws);
    ws->bases.project_id = project_id;
    if (!project || !branch) {
        kiv_workspace_update_assets(client, true);  // empties the old branch's list
        return false;
    }

    if (project == old_project && old_branch)
        ws->current_cl_id = kiv_project_find_closest_cl_id(project, old_cl_id, branch_id);
    if (project == old_project) come_back(ws, project, *branch);
    prepare_branch(ws, project, branch);
    if (ws->save_config) (void)ws->save_config(ws);  // logged by the saver
    log_info("Switched branch. Current branch %:%", project->data.name, branch->data.name);
    take_branch_tables(client, project, branch, revert_local_changes);
    // Whoever switched, the server learns it at once: its commit check and
    // the lock notices go by the branch it knows.
    if (client->procs.notify_current_cl) client->procs.notify_current_cl(client->procs.data);
    return true;
}

bool kiv_workspace_take_learnt_branch(Kiv_Ws_Client *client) {
    Kiv_Workspace *ws = client->workspace;
    Kiv_Project *project = kiv_ws_client_project(client);
    if (!project || ws->branch_id == 0 || ws->branch_id > project->branch_db.branches.size()) return false;
    Kiv_Branch *branch = &project->branch_db.branches[ws->branch_id - 1];
    kiv_client_reconcile_cancel(client);
    leave_branch_tables(ws);  // nothing of an unknown branch was loaded; taken twice, still once
    prepare_branch(ws, project, branch);
    log_info("Branch %:% is known now, loading its changelists", project->data.name, branch->data.name);
    take_branch_tables(client, project, branch, false);
    return true;
}
