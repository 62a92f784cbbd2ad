// Moving a workspace to another project and branch, and the files the move
// left as the old branch had them.
//
// Sections: files the switch left - leaving the old branch - the switch.
#include "workspace/Kiv_Ws_Branch_Switch.h"

#include <algorithm>

#include "Platform/Platform_File.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_History.h"
#include "repo/Kiv_Repo_Files.h"
#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Merge_Db.h"
#include "workspace/Kiv_Reconcile.h"
#include "workspace/Kiv_Ws_Assets.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "workspace/Kiv_Ws_Db_Read.h"
#include "workspace/Kiv_Ws_File_Db.h"
#include "workspace/Kiv_Ws_File_Tree.h"

static constexpr s64 CL_ID_QUEUE_ROOM = 512;

// ---- Files the switch left as the old branch had them ----------------------------

bool kiv_workspace_save_switched_files(Kiv_Workspace *ws) {
    std::string_view folder = kiv_ws_db_folder(ws);
    if (folder.empty()) return true;
    std::string path = sprint("%0%", folder, KIV_SWITCHED_DB_FILE);
    if (ws->switched_files.empty()) return delete_file(path) || !file_exists(path);
    Array<Kiv_Switched_File> records;
    records.reserve(ws->switched_files.size());
    for (const auto &[asset_id, f] : ws->switched_files) records.push_back(f);
    std::sort(records.begin(), records.end(),
              [](const Kiv_Switched_File &a, const Kiv_Switched_File &b) { return a.asset_id < b.asset_id; });
    return kiv_repo_save_binary(path, records);
}

void kiv_workspace_load_switched_files(Kiv_Workspace *ws) {
    Kiv_Switched_File_Table().swap(ws->switched_files);
    std::string_view folder = kiv_ws_db_folder(ws);
    if (folder.empty()) return;
    Array<Kiv_Switched_File> records;
    u32 data_version = 0;
    (void)kiv_ws_db_read(sprint("%0%", folder, KIV_SWITCHED_DB_FILE), &records, &data_version);  // logged
    for (const Kiv_Switched_File &f : records)
        if (f.asset_id != 0) ws->switched_files[f.asset_id] = f;
}

static const Kiv_Switched_File *switched_entry(const Kiv_Workspace *ws, const Kiv_Workspace_File *file) {
    if (!file || file->asset_id == 0) return nullptr;
    auto it = ws->switched_files.find(file->asset_id);
    return it == ws->switched_files.end() ? nullptr : &it->second;
}

// A folder holds nothing of its own: what is in it is judged file by file.
static bool holds(const Kiv_Switched_File &f, const Kiv_Workspace_File *file) {
    if (file->is_directory) return true;
    return f.size == file->fs_data.size &&
           (f.size < 1 || (file->fs_data.checksum != 0 && f.checksum == file->fs_data.checksum));
}

bool kiv_workspace_file_is_switched(const Kiv_Workspace *ws, const Kiv_Workspace_File *file) {
    const Kiv_Switched_File *f = file && !file->is_directory ? switched_entry(ws, file) : nullptr;
    return f && file->transient_data.status == Kiv_Workspace_File_Status::NONE && holds(*f, file);
}

Kiv_Workspace_File_Status kiv_workspace_switched_status(Kiv_Workspace *ws, const Kiv_Workspace_File *file,
                                                        Kiv_Workspace_File_Status status) {
    const Kiv_Switched_File *f = switched_entry(ws, file);
    if (!f) return status;
    const bool changed = status == Kiv_Workspace_File_Status::MOD || status == Kiv_Workspace_File_Status::ADD;
    if (changed && holds(*f, file)) return Kiv_Workspace_File_Status::NONE;
    // An edit made over those bytes keeps the entry: its base is still not
    // the workspace's revision, and only a get can set that right. A file
    // back at the workspace's revision, or deleted, needs no entry.
    if (!changed) ws->switched_files.erase(file->asset_id);
    return status;
}

bool kiv_workspace_file_rests_on_switched(const Kiv_Workspace *ws, const Kiv_Workspace_File *file) {
    if (!file || file->is_directory || !switched_entry(ws, file)) return false;
    const Kiv_Workspace_File_Status status = file->transient_data.status;
    return status == Kiv_Workspace_File_Status::MOD || status == Kiv_Workspace_File_Status::ADD;
}

Kiv_Switched_Count kiv_workspace_count_switched(Kiv_Workspace *ws, const Kiv_Project *project) {
    Kiv_Switched_Count n;
    if (!project) return n;
    for (const auto &[asset_id, f] : ws->switched_files) {
        const Kiv_Workspace_File *file = kiv_workspace_get_with_asset_id(ws, project, asset_id);
        if (!file || file->asset_id != asset_id || file->is_directory) continue;
        if (kiv_workspace_file_is_switched(ws, file))
            n.held++;
        else if (kiv_workspace_file_rests_on_switched(ws, file))
            n.changed++;
    }
    return n;
}

std::string kiv_workspace_switched_note(const Kiv_Switched_Count &n) {
    std::string text;
    if (n.held > 0)
        text +=
            sprint("% file(s) hold another branch's bytes (or an unfinished get's), which a get replaces\n", n.held);
    if (n.changed > 0)
        text += sprint(
            "% changed file(s) rest on another branch's bytes (or an unfinished get's) and cannot be committed before "
            "a get keeps them with a conflict\n",
            n.changed);
    return text;
}

// Tracked files whose bytes are the old branch's revision that the workspace
// held: judged by content, since statuses may not have been worked out yet.
// Tracked folders the old branch held come too (with no content).
static void collect_clean_files(Kiv_Workspace *ws, Kiv_Branch *old_branch, Kiv_Workspace_File *directory,
                                Array<Kiv_Switched_File> *out) {
    for (Flat_Array_Locator id : directory->children) {
        Kiv_Workspace_File *child = kiv_ws_file_get(ws, id);
        if (!child) continue;
        if (child->is_directory) {
            const Kiv_Asset *asset = child->asset_id != 0 && !child->was_deleted
                                         ? kiv_asset_db_get(&old_branch->asset_db, child->asset_id)
                                         : nullptr;
            const Kiv_Asset_Revision *had =
                asset ? kiv_asset_get_revision_for_workspace(*asset, ws->committed_cl_ids, ws->current_cl_id).revision
                      : nullptr;
            if (had && had->change_type != Kiv_Asset_Change_Type::DEL) out->push_back({child->asset_id, 0, 0});
            collect_clean_files(ws, old_branch, child, out);
            continue;
        }
        const Kiv_Workspace_File_Fs_Data &fs = child->fs_data;
        if (child->asset_id == 0 || child->was_deleted || child->state != Kiv_Workspace_File_State::IDLE ||
            child->transient_data.status != Kiv_Workspace_File_Status::NONE || (fs.size > 0 && fs.checksum == 0))
            continue;
        const Kiv_Asset *asset = kiv_asset_db_get(&old_branch->asset_db, child->asset_id);
        const Kiv_Asset_Revision *had =
            asset ? kiv_asset_get_revision_for_workspace(*asset, ws->committed_cl_ids, ws->current_cl_id).revision
                  : nullptr;
        if (!had || had->change_type == Kiv_Asset_Change_Type::DEL || had->size != fs.size ||
            (fs.size > 0 && had->checksum != fs.checksum))
            continue;
        out->push_back({child->asset_id, fs.size, fs.checksum});
    }
}

// Those whose bytes differ from what the new branch holds at the workspace's
// changelist, or that its changelist does not hold at all: without this
// record they would read as local edits or adds, and the get would keep
// them. On no changelist of the new branch (one with nothing committed
// yet) there is nothing to compare with: every file there is new.
static void record_switched_files(Kiv_Workspace *ws, Kiv_Branch *branch, const Array<Kiv_Switched_File> &clean) {
    for (const Kiv_Switched_File &f : clean) {
        const Kiv_Asset *asset = kiv_asset_db_get(&branch->asset_db, f.asset_id);
        const Kiv_Asset_Revision *have =
            asset ? kiv_asset_get_revision_for_workspace(*asset, ws->committed_cl_ids, ws->current_cl_id).revision
                  : nullptr;
        if (!have || have->change_type == Kiv_Asset_Change_Type::DEL) {
            if (ws->current_cl_id == 0) continue;
        } else if (have->size == f.size && (f.size < 1 || have->checksum == f.checksum)) {
            continue;
        }
        ws->switched_files[f.asset_id] = f;
    }
}

// ---- Leaving the old branch ------------------------------------------------------

void clear_ws_file_data(Kiv_Workspace_File *directory, Kiv_Asset_Db *asset_db, Kiv_Workspace *workspace) {
    for (Flat_Array_Locator id : directory->children) {
        Kiv_Workspace_File *child = kiv_ws_file_get(workspace, id);
        if (!child) continue;
        // A file the switch left stays tracked, so that the get can remove it.
        if (child->asset_id != 0 && !kiv_asset_db_get(asset_db, child->asset_id) &&
            !workspace->switched_files.contains(child->asset_id))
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
    Array<Kiv_Switched_File> clean;
    if (Kiv_Workspace_File *root = kiv_ws_file_root(ws); root && project == old_project && old_branch)
        collect_clean_files(ws, old_branch, root, &clean);
    Kiv_Switched_File_Table().swap(ws->switched_files);
    leave_branch_tables(ws);
    free_cached_file_data(&ws->ws_file_db);
    (void)delete_file(kiv_workspace_fs_data_path(ws));  // the old branch's cached file data; may not exist
    (void)delete_file(kiv_workspace_file_stamps_path(ws));
    kiv_workspace_set_place(ws, project_id, branch_id);
    if (!project || !branch) {
        (void)kiv_workspace_save_switched_files(ws);  // clears a stale file there
        kiv_workspace_update_assets(client, true);    // empties the old branch's list
        return false;
    }

    if (project == old_project && old_branch)
        ws->current_cl_id = kiv_project_find_closest_cl_id(project, old_cl_id, branch_id);
    prepare_branch(ws, project, branch);
    record_switched_files(ws, branch, clean);
    if (!kiv_workspace_save_switched_files(ws)) log_error("Failed to save %0%", ws->branch_path, KIV_SWITCHED_DB_FILE);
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
