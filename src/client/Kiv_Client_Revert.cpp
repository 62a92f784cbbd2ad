// Throwing away local changes: every chosen file goes back to the revision
// the workspace holds, the one its other rules use (the changelists it
// committed itself since its last get first, then the newest revision up to
// its current changelist). Content comes out of the workspace's chunk files
// through the checked, atomic copy; what they do not hold is fetched.
#include <algorithm>

#include "Base/Format.h"
#include "Platform/Platform_Time.h"
#include "client/Kiv_Client.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Manifest.h"
#include "util/Kiv_File_System.h"
#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Manifest_Copy.h"
#include "workspace/Kiv_Merge_Db.h"
#include "workspace/Kiv_Peer_Paths.h"
#include "workspace/Kiv_Reconcile.h"
#include "workspace/Kiv_Ws_Bases.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "workspace/Kiv_Ws_File_Delete.h"
#include "workspace/Kiv_Ws_File_Tree.h"

using Q = Kiv_Queued_Request_Type;
using Status = Kiv_Workspace_File_Status;

static void report_to_reconcile(Kiv_Client *c, std::string_view full_path, File_Change_Event event) {
    kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Path{std::string(full_path), event});
}

bool kiv_delete_ws_file_recursive(Kiv_Workspace_File *file, std::string_view full_path, Kiv_Client *c) {
    Array<Kiv_Reconcile_Path> removed;
    bool gone = kiv_delete_ws_file_recursive(file, full_path, c->workspace, &removed);
    for (const Kiv_Reconcile_Path &path : removed) kiv_client_request_reconcile(&c->ws, path);
    return gone;
}

// ---- Reverted files kept --------------------------------------------------------

// A revert takes a file the server has no content of out of the workspace;
// its bytes exist nowhere else, so they go to a folder of this revert below
// .kiv/ (which no scan reads) instead of being deleted.
static std::string_view reverted_folder_talloc(Kiv_Client *c, Reverted_Files_Folder *kept) {
    if (!kept->path.empty()) return kept->path;
    Calendar_Time t = to_calendar(current_time(), true);
    auto two = [](s32 v) { return format_int(v, 10, 2); };
    std::string base =
        std::string(tprint("%0%0%0%-%-%_%-%-%", c->workspace->path, KIV_WORKSPACE_FOLDER, KIV_REVERTED_FILES_FOLDER,
                           t.year, two(t.month), two(t.day), two(t.hour), two(t.minute), two(t.second)));
    // Two reverts within a second each keep their own folder.
    std::string path = base;
    for (s32 n = 2; kiv_path_exists(kiv_os_path_talloc(path)); n++) path = base + "_" + std::to_string(n);
    kept->path = path + "/";
    return kept->path;
}

// Moves the file (a folder with whatever it still holds) to the same
// relative path in the revert's folder; true when it moved.
static bool keep_reverted(Kiv_Client *c, std::string_view relative_path, std::string_view full,
                          Reverted_Files_Folder *kept) {
    std::string target = std::string(reverted_folder_talloc(c, kept)) + std::string(relative_path);
    // The operation already kept something at that name (the copy of a file
    // below the folder it now moves whole): both stay, the entry in a
    // folder of its own.
    Reverted_Files_Folder fresh;
    if (kiv_path_exists(kiv_os_path_talloc(target)))
        target = std::string(reverted_folder_talloc(c, &fresh)) + std::string(relative_path);
    Kiv_Path_Split split = kiv_path_split_alloc(target);
    if (!kiv_create_directory_recursive(kiv_os_path_talloc(split.folder)) ||
        !kiv_move_file(kiv_os_path_talloc(full), kiv_os_path_talloc(target))) {
        log_error("Failed to move % to %, it stays in the workspace", full, target);
        return false;
    }
    log_info("Moved % to %", relative_path, target);
    return true;
}

bool kiv_client_keep_aside(Kiv_Client *c, std::string_view relative_path, Reverted_Files_Folder *kept) {
    std::string_view full;
    if (!kiv_workspace_get_checked_path_talloc(c->workspace, relative_path, &full)) return false;
    Reverted_Files_Folder own;
    if (!keep_reverted(c, relative_path, full, kept ? kept : &own)) return false;
    report_to_reconcile(c, full, File_Change_Events::REMOVED);
    return true;
}

bool kiv_client_keep_copy(Kiv_Client *c, const Kiv_Workspace_File *file, Reverted_Files_Folder *kept) {
    std::string_view full;
    if (!kiv_workspace_get_checked_path_talloc(c->workspace, file->relative_path, &full)) return false;
    std::string from(full);
    if (!kiv_path_exists(kiv_os_path_talloc(from))) return true;  // nothing left to keep
    std::string target = std::string(reverted_folder_talloc(c, kept)) + std::string(file->relative_path);
    Kiv_Path_Split split = kiv_path_split_alloc(target);
    if (!kiv_create_directory_recursive(kiv_os_path_talloc(split.folder)) ||
        !copy_file(kiv_os_path_talloc(from), kiv_os_path_talloc(target), false)) {
        log_error("Failed to copy % to %, it is not reverted", from, target);
        return false;
    }
    log_info("Kept a copy of % in %", file->relative_path, target);
    return true;
}

// A folder goes once what is below it went; one that still holds files no
// changelist has (ignored ones) goes whole to the revert's folder.
static bool take_out_reverted(Kiv_Client *c, Kiv_Workspace_File *file, std::string_view full_path,
                              Reverted_Files_Folder *kept) {
    if (file->was_deleted) return true;
    std::string full(full_path);
    if (!kiv_path_exists(kiv_os_path_talloc(full))) {
        file->was_deleted = true;
    } else if (file->is_directory) {
        Array<Flat_Array_Locator> children(file->children.begin(), file->children.end());  // moving may touch the tree
        for (Flat_Array_Locator id : children) {
            Kiv_Workspace_File *child = kiv_ws_file_get(c->workspace, id);
            std::string_view child_path;
            if (child && kiv_workspace_get_checked_path_talloc(c->workspace, child->relative_path, &child_path))
                (void)take_out_reverted(c, child, child_path, kept);
        }
        file->was_deleted =
            delete_directory(kiv_os_path_talloc(full)) || keep_reverted(c, file->relative_path, full, kept);
    } else {
        file->was_deleted = keep_reverted(c, file->relative_path, full, kept);
    }
    report_to_reconcile(c, full, File_Change_Events::REMOVED);
    return file->was_deleted;
}

// The workspace committed a changelist its copy of the branch does not hold
// yet: a file without a known revision may be one it committed itself.
static bool has_unsynced_own_commit(const Kiv_Workspace *ws, const Kiv_Branch *branch) {
    for (u32 cl_id : ws->committed_cl_ids)
        if (cl_id > branch->asset_db.built_from_head_cl_id) return true;
    return false;
}

static bool content_is_local(Kiv_Project *project, const Kiv_Asset_Revision &revision, u32 asset_id) {
    if (revision.size == 0) return true;  // empty content is stored as nothing
    const Kiv_Changelist_Manifest *m = kiv_project_load_manifest(project, revision.cl_id, revision.cl_revision);
    return m && kiv_manifest_get_entry(m, asset_id);
}

// Writes the revision over the file, its folder made first when it went too.
static bool restore_from_chunks(Kiv_Client *c, Kiv_Workspace_File *file, const Kiv_Asset_Revision &revision) {
    std::string_view checked;
    if (!kiv_workspace_get_checked_path_talloc(c->workspace, file->relative_path, &checked)) {
        log_error("Cannot revert '%', its path would not stay inside the workspace", file->relative_path);
        return false;
    }
    std::string full(checked);
    Kiv_Path_Split split = kiv_path_split_alloc(full);
    if (!split.folder.empty() && !kiv_create_directory_recursive(kiv_os_path_talloc(split.folder))) {
        log_error("Cannot revert '%', couldn't create folder %", file->relative_path, split.folder);
        return false;
    }
    bool ok = kiv_copy_from_manifest_to_workspace(&c->ws, file, {revision.cl_id, revision.cl_revision});
    if (ok) report_to_reconcile(c, full, File_Change_Events::MODIFIED);
    return ok;
}

static bool restore_folder(Kiv_Client *c, Kiv_Workspace_File *file) {
    std::string_view checked;
    if (!kiv_workspace_get_checked_path_talloc(c->workspace, file->relative_path, &checked) ||
        !kiv_create_directory_recursive(kiv_os_path_talloc(checked))) {
        log_error("Cannot revert '%', couldn't create the folder", file->relative_path);
        return false;
    }
    report_to_reconcile(c, checked, File_Change_Events::ADDED);
    return true;
}

// How one file goes back.
enum class Revert_Way : u8 { TAKE_OUT, FOLDER, CHUNKS, FETCH };
struct Revert_Step {
    Flat_Array_Locator id;
    Kiv_Asset_Revision revision;  // what it goes back to (not for TAKE_OUT)
    Revert_Way way = Revert_Way::TAKE_OUT;
};

void kiv_client_revert(Kiv_Client *c, const Array<Flat_Array_Locator> &files, bool keep_locks, bool keep_versions) {
    Kiv_Client_Branch place = kiv_client_get_branch(c);
    if (!place.branch) return;
    Kiv_Workspace *ws = c->workspace;
    Array<Kiv_Shelve_Asset> to_fetch;
    Reverted_Files_Folder kept;
    s64 num_reverted = 0;
    // First what each file goes back to, recorded as the base it will rest
    // on before any is written: a revert stopped half way leaves each file
    // truthfully resting on what it holds.
    Array<Revert_Step> steps;
    for (Flat_Array_Locator id : files) {
        Kiv_Workspace_File *f = kiv_ws_file_get(ws, id);
        if (!f) continue;
        kiv_client_clear_merges(&c->ws, f);
        Kiv_Workspace_File *one[] = {f};
        kiv_client_clear_conflict(&c->ws, one);
        if (f->transient_data.status == Status::NONE) continue;

        const Kiv_Asset *asset = f->asset_id != 0 ? kiv_asset_db_get(&place.branch->asset_db, f->asset_id) : nullptr;
        const Kiv_Asset_Revision *revision =
            asset ? kiv_asset_get_revision_for_workspace(*asset, ws->committed_cl_ids, ws->current_cl_id).revision
                  : nullptr;
        if (revision && revision->change_type == Kiv_Asset_Change_Type::DEL) revision = nullptr;
        if (!revision && f->asset_id != 0 && has_unsynced_own_commit(ws, place.branch)) {
            // Never delete what may be this workspace's own committed content.
            log_error("Cannot revert %, this workspace committed changelists that are not synced yet, try again later",
                      f->relative_path);
            kiv_client_queue_note_failure(c);
            continue;
        }
        Revert_Step step;
        step.id = id;
        if (revision) {
            step.revision = *revision;
            step.way = f->is_directory                                           ? Revert_Way::FOLDER
                       : content_is_local(place.project, *revision, f->asset_id) ? Revert_Way::CHUNKS
                                                                                 : Revert_Way::FETCH;
        }
        // A fetch is recorded by its get.
        if (step.way == Revert_Way::TAKE_OUT && f->asset_id != 0)
            kiv_ws_base_will_write(ws, {f->asset_id, Kiv_Ws_Base_Flags::DELETED, {}, 0, 0});
        else if (step.way != Revert_Way::FETCH && step.way != Revert_Way::TAKE_OUT)
            kiv_ws_base_will_write(ws, kiv_ws_base_of_revision(f->asset_id, *revision, f->is_directory));
        steps.push_back(step);
    }
    if (!steps.empty()) (void)kiv_ws_bases_save_durably(ws);  // logged; without it a revert cut off reads as edits
    // What goes out goes first: a folder the user made where a file was (or
    // the other way round) leaves the place free for what comes back.
    std::stable_partition(steps.begin(), steps.end(),
                          [](const Revert_Step &step) { return step.way == Revert_Way::TAKE_OUT; });
    for (const Revert_Step &step : steps) {
        Kiv_Workspace_File *f = kiv_ws_file_get(ws, step.id);
        if (!f) continue;
        const u32 asset_id = f->asset_id;
        // The bytes of a file written over or taken out were the user's: a copy is kept.
        if (step.way != Revert_Way::TAKE_OUT && keep_versions && !f->is_directory &&
            f->transient_data.status != Status::DEL && !kiv_client_keep_copy(c, f, &kept)) {
            log_error("Failed to revert %", f->relative_path);
            kiv_client_queue_note_failure(c);
            kiv_ws_base_not_written(ws, asset_id);
            continue;
        }
        // A folder of the user's where the file comes back was taken out above
        // (what was in it is kept): the empty folder goes with it.
        if (step.way == Revert_Way::CHUNKS || step.way == Revert_Way::FETCH) {
            std::string_view full;
            if (kiv_workspace_get_checked_path_talloc(ws, f->relative_path, &full) &&
                is_directory(kiv_os_path_talloc(full)))
                (void)delete_directory(
                    kiv_os_path_talloc(full));  // one still holding files stays, and the write says so
        }
        bool ok = true;
        switch (step.way) {
            case Revert_Way::TAKE_OUT: {
                std::string_view full;
                if (kiv_workspace_get_checked_path_talloc(ws, f->relative_path, &full)) {
                    ok = take_out_reverted(c, f, full, &kept);
                } else {
                    log_error("Cannot delete '%', its path would not stay inside the workspace", f->relative_path);
                    ok = false;
                }
                break;
            }
            case Revert_Way::FOLDER: ok = restore_folder(c, f); break;
            case Revert_Way::CHUNKS: ok = restore_from_chunks(c, f, step.revision); break;
            case Revert_Way::FETCH:
                to_fetch.push_back(Kiv_Shelve_Asset{step.revision.cl_id, step.revision.cl_revision, asset_id});
                break;
        }
        if (step.way != Revert_Way::FETCH) {
            if (ok)
                kiv_ws_base_written(ws, asset_id);
            else
                kiv_ws_base_not_written(ws, asset_id);
        }
        if (!ok) {
            log_error("Failed to revert %", f->relative_path);
            kiv_client_queue_note_failure(c);
        }
        num_reverted += 1;
    }
    if (!steps.empty()) (void)kiv_ws_bases_save(ws);  // logged; memory holds the bases
    if (!kept.path.empty()) log_info("Local versions this revert discarded are kept in %", kept.path);
    (void)kiv_client_save_merge_db(&c->ws);     // logged; memory holds the records
    (void)kiv_client_save_conflict_db(&c->ws);  // logged
    if (num_reverted == 0) {
        kiv_workspace_sanitize_ws_cls(ws);
        (void)kiv_workspace_save_changelists(&c->ws);  // logged
    }
    if (!to_fetch.empty()) {
        if (c->get_assets) {
            (void)c->get_assets(c, to_fetch, Kiv_Changelist_Get_Type::GET_ASSETS);
        } else {
            for (const Kiv_Shelve_Asset &a : to_fetch)
                log_error("Cannot revert %, its content at % is not in this workspace and cannot be fetched now",
                          kiv_asset_id_tprint(a.asset_id), kiv_shelf_id_tprint(a.cl_id, a.cl_revision));
            kiv_client_queue_note_failure(c);
        }
    }
    if (!keep_locks) kiv_client_request_unlock(c, files, false);
}

void kiv_client_revert_local_changes(Kiv_Client *c, s64 ws_cl_id, bool keep_locks, bool keep_versions) {
    if (!kiv_client_get_branch(c).branch) {
        log_error("No branch set, cannot revert.");
        kiv_client_queue_note_failure(c);
        return;
    }
    Array<Flat_Array_Locator> files;
    files.reserve(128);
    for (const Kiv_Workspace_Changelist &cl : c->workspace->ws_changelists)
        if (ws_cl_id < 0 || cl.id == ws_cl_id) files.insert(files.end(), cl.files.begin(), cl.files.end());
    if (files.empty()) {
        log_info("Reverting local changes: Nothing to revert.");
        return;
    }
    log_info("Reverting local changes...");
    kiv_client_revert(c, files, keep_locks, keep_versions);
}

static bool kiv_queued_revert_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    const Kiv_Queued_Revert &d = q->data.revert;
    if (d.ws_cl_id >= 0 && !kiv_workspace_find_changelist(c->workspace, (s32)d.ws_cl_id)) {
        log_warn("Workspace changelist with id % doesn't exist, ignoring revert", d.ws_cl_id);
        kiv_client_queue_note_failure(c);  // what was asked for was not done
        return true;
    }
    kiv_client_revert_local_changes(c, d.ws_cl_id, d.keep_locks);
    return true;
}

void kiv_client_queue_revert(Kiv_Client *c, s64 ws_cl_id, bool keep_locks) {
    Kiv_Queued_Request *q = kiv_queued_request_create(c, Q::REVERT, 0, 0);
    q->proc = &kiv_queued_revert_proc;
    q->data.revert.ws_cl_id = ws_cl_id;
    q->data.revert.keep_locks = keep_locks;
}
