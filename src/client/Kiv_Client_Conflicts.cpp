// Settling conflicts of the current branch. One RESOLVE_CONFLICTS request
// first settles permission to override earlier resolutions, then waits for
// the revisions it needs to reach the local manifest chunks, then applies
// ours, theirs and reset in time slices, or runs one manual merge at a time
// in the user's merge tool. Also the offline conflict list.
//
// Sections: texts and queueing; shared steps; permission and download;
// ours, theirs and reset; manual merge; the procedure; conflict list.
#include <algorithm>

#include "app/Kiv_App.h"
#include "app/Kiv_Main_Loop.h"
#include "app/Kiv_Merge_Tools.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Get.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Revision.h"
#include "util/Kiv_File_System.h"
#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Manifest_Copy.h"
#include "workspace/Kiv_Peer_Paths.h"
#include "workspace/Kiv_Reconcile.h"
#include "workspace/Kiv_Temp_Paths.h"
#include "workspace/Kiv_Workspace_Ui.h"
#include "workspace/Kiv_Ws_Bases.h"
#include "workspace/Kiv_Ws_Cl_Text.h"
#include "workspace/Kiv_Ws_File_Tree.h"
#include "workspace/Kiv_Ws_Ignored_Tracked.h"

using State = Kiv_Conflict_State;

// ---- Texts and queueing ---------------------------------------------------------

std::string_view kiv_conflict_state_text(Kiv_Conflict_State state) {
    switch (state) {
        case State::NONE: return "none";
        case State::NEEDS_RESOLVING: return "needs resolving";
        case State::RESOLVED_OURS: return "resolved (ours)";
        case State::RESOLVED_THEIRS: return "resolved (theirs)";
        case State::RESOLVED_MANUAL: return "resolved (manual)";
    }
    return "none";
}

u64 kiv_client_queue_resolve_conflicts(Kiv_Client *c, const Kiv_Conflict_Resolve &resolve) {
    if (resolve.asset_ids.empty()) return 0;
    if (resolve.state == State::NONE) {
        log_error("Tried to resolve conflicts with state %, which isn't supported.", enum_name(resolve.state));
        return 0;
    }
    Kiv_Workspace *ws = c->workspace;
    Kiv_Queued_Request *q =
        kiv_queued_request_create(c, Kiv_Queued_Request_Type::RESOLVE_CONFLICTS, ws->project_id, ws->branch_id);
    q->proc = &kiv_queued_resolve_conflicts_proc;
    Kiv_Queued_Resolve_Conflicts &d = q->data.resolve_conflicts;
    d.index = -1;
    d.get_assets_request_id = 0;
    d.resolve.asset_ids = resolve.asset_ids;
    d.resolve.state = resolve.state;
    return q->id;
}

u64 kiv_client_queue_resolve_conflicts(Kiv_Client *c, std::span<const Flat_Array_Locator> files, State state) {
    Kiv_Conflict_Resolve resolve;
    resolve.state = state;
    for (Flat_Array_Locator id : files) {
        Kiv_Workspace_File *f = kiv_ws_file_get(c->workspace, id);
        if (!f || f->asset_id == 0) continue;
        const Kiv_Conflict *conflict = kiv_client_get_conflict(&c->ws, f->asset_id);
        if (conflict && conflict->state != state) resolve.asset_ids.push_back(f->asset_id);
    }
    return kiv_client_queue_resolve_conflicts(c, resolve);
}

u64 kiv_client_queue_resolve_conflict(Kiv_Client *c, u32 asset_id, State state) {
    if (asset_id == 0 || state < State::RESOLVED_OURS) return 0;
    const Kiv_Conflict *conflict = kiv_client_get_conflict(&c->ws, asset_id);
    if (!conflict || conflict->state == state) return 0;
    Kiv_Conflict_Resolve resolve;
    resolve.asset_ids.push_back(asset_id);
    resolve.state = state;
    return kiv_client_queue_resolve_conflicts(c, resolve);
}

// ---- Shared steps ---------------------------------------------------------------

static Kiv_Workspace_File *file_of(Kiv_Client *c, u32 asset_id) {
    Kiv_Project *project = kiv_client_get_project(c);
    return project ? kiv_workspace_get_with_asset_id(c->workspace, project, asset_id) : nullptr;
}

static void resolved(Kiv_Client *c, Kiv_Conflict *conflict, std::string_view path, State state) {
    if (conflict->state != state) c->workspace->conflict_db.has_changes = true;
    conflict->state = state;
    log_info("% is now %", path, kiv_conflict_state_text(state));
}

static void rest_on_resolution(Kiv_Client *c, const Kiv_Conflict &conflict, const Kiv_Workspace_File *f, State wanted);

static void resolved(Kiv_Client *c, Kiv_Conflict *conflict, Kiv_Workspace_File *f, State state) {
    kiv_workspace_select(c->workspace, f, KIV_SELECT_REMOVE, 0);
    if (conflict->state != state) rest_on_resolution(c, *conflict, f, state);
    resolved(c, conflict, f->relative_path, state);
}

// What a get kept at the name of an asset the workspace has no file of: a
// local folder where its file goes, or a local file where its folder goes.
// The asset's path and that entry's relative path (no "/" at its end), or
// false when nothing of the other kind is there.
static bool other_kind_at_name(Kiv_Client *c, u32 asset_id, std::string_view *path, std::string_view *entry) {
    Kiv_Project *project = kiv_client_get_project(c);
    *path = project ? kiv_client_asset_path_norm(project, asset_id) : std::string_view();
    if (path->empty()) return false;
    const bool is_folder = path->ends_with('/');
    *entry = is_folder ? path->substr(0, path->size() - 1) : *path;
    std::string_view full;
    File_Info info;
    return kiv_workspace_get_checked_path_talloc(c->workspace, *entry, &full) &&
           get_file_info(kiv_os_path_talloc(full), &info, false) && info.is_directory != is_folder;
}

// The asset's path as the branch writes it (its letter case); the
// normalised one when its records do not give it.
static std::string disk_path_of(Kiv_Client *c, u32 asset_id, std::string_view path_norm) {
    Kiv_Client_Branch here = kiv_client_get_branch(c);
    std::string path;
    if (here.project && here.branch && kiv_ws_asset_true_path(here.project, here.branch, asset_id, &path) &&
        path.size() == path_norm.size())
        return path;
    return std::string(path_norm);
}

// Removes the file or folder and has the reconcile look at the path. Nothing
// there counts as success: a discarded merge may have lost its result.
static bool delete_ws_file(Kiv_Client *c, const Kiv_Workspace_File *f, std::string_view *full_path) {
    std::string_view path;
    if (!kiv_workspace_get_checked_path_talloc(c->workspace, f->relative_path, &path)) {
        *full_path = f->relative_path;
        return false;
    }
    *full_path = path;
    std::string_view os_path = kiv_os_path_talloc(path);
    File_Info info;
    bool ok = true;
    if (get_file_info(os_path, &info, false))
        ok = info.is_directory ? delete_directory_recursive(os_path) : delete_file(os_path);
    kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Path{std::string(path), File_Change_Events::REMOVED});
    return ok;
}

// The user's version is kept the first time a conflict leaves NEEDS_RESOLVING.
static bool keep_local_copy(Kiv_Client *c, const Kiv_Conflict &conflict, const Kiv_Workspace_File *f) {
    if (conflict.state != State::NEEDS_RESOLVING || conflict.deleted || f->is_directory) return true;
    return kiv_copy_local_to_temp(&c->ws, f, false, false);
}

static void save_conflicts(Kiv_Client *c) { (void)kiv_client_save_conflict_db(&c->ws); }  // logged

// ---- What the file rests on -----------------------------------------------------

// The size and checksum of an asset at a changelist revision: its change
// there, or the revision its branch holds at that changelist.
static bool revision_bytes(Kiv_Client *c, const Kiv_Shelve_Asset &a, s64 *size, u64 *checksum) {
    Kiv_Project *project = kiv_client_get_project(c);
    Kiv_Changelist *cl = project && a.cl_id != 0 ? kiv_project_get_cl(project, a.cl_id) : nullptr;
    if (!cl) return false;
    const Kiv_Changelist_Revision *rev =
        cl->state != Kiv_Changelist_State::SHELVED && a.cl_revision == cl->committed_revision.revision
            ? &cl->committed_revision
            : kiv_project_get_cl_revision(project, cl, a.cl_revision);
    if (rev)
        for (const Kiv_Asset_Change &change : rev->changes)
            if (change.asset_id == a.asset_id) {
                *size = change.size;
                *checksum = change.size > 0 ? change.checksum : 0;
                return true;
            }
    Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(project, a.cl_id);
    Kiv_Branch *branch = entry ? kiv_client_get_loaded_branch(c, project, entry->branch_id) : nullptr;
    const Kiv_Asset *asset = branch ? kiv_asset_db_get(&branch->asset_db, a.asset_id) : nullptr;
    const Kiv_Asset_Revision *r = asset ? kiv_asset_revision_at(*asset, a.cl_id) : nullptr;
    if (!r) return false;
    *size = r->size;
    *checksum = r->size > 0 ? r->checksum : 0;
    return true;
}

// Settled, a conflict leaves the file resting on the revision that arrived:
// theirs holds its bytes, ours and a merge are the user's change over it (a
// commit of them replaces it, as the user chose). Set back to be resolved,
// the file rests again on what the local side was made from. False when the
// bytes of that revision are not known here.
static bool resolution_base(Kiv_Client *c, const Kiv_Conflict &conflict, const Kiv_Workspace_File *f, State wanted,
                            Kiv_Ws_File_Base *out) {
    Kiv_Project *project = kiv_client_get_project(c);
    const bool folder =
        f ? f->is_directory : project && kiv_client_asset_path_norm(project, conflict.asset_id).ends_with('/');
    *out = Kiv_Ws_File_Base{conflict.asset_id, folder ? Kiv_Ws_Base_Flags::FOLDER : 0u, {}, 0, 0};
    if (wanted == State::NEEDS_RESOLVING) {
        out->revision = conflict.base_shelf_id;
        if (conflict.base_shelf_id.cl_id == 0) {
            out->flags |= Kiv_Ws_Base_Flags::DELETED;  // of the user's own: it rests on nothing
            return true;
        }
    } else {
        out->revision = conflict.remote_shelf_id;
        if (conflict.remote_deleted) {
            out->flags |= Kiv_Ws_Base_Flags::DELETED;
            return true;
        }
    }
    if (folder) return true;
    return revision_bytes(c, {out->revision.cl_id, out->revision.cl_revision, conflict.asset_id}, &out->size,
                          &out->checksum);
}

static void rest_on_resolution(Kiv_Client *c, const Kiv_Conflict &conflict, const Kiv_Workspace_File *f, State wanted) {
    Kiv_Ws_File_Base base;
    if (!resolution_base(c, conflict, f, wanted, &base)) {
        log_warn("Couldn't find the bytes of % at %: the file rests on what it did before",
                 kiv_asset_id_tprint(conflict.asset_id),
                 kiv_shelf_id_tprint(base.revision.cl_id, base.revision.cl_revision));
        return;
    }
    // A deletion arriving leaves a file kept as ours added over it; set back, a file of the user's own rests on
    // nothing.
    if ((base.flags & Kiv_Ws_Base_Flags::DELETED) && wanted == State::NEEDS_RESOLVING)
        kiv_ws_base_drop(c->workspace, conflict.asset_id);
    else
        kiv_ws_base_set(c->workspace, base);
}

// ---- What a teammate's folder brings --------------------------------------------

// Theirs of a file's deletion where the teammate made a folder of its name:
// what the branch holds below it at the workspace's changelist and the
// workspace never had (no conflict of its own held it off) arrives with the
// resolve, as the folder did for the teammate. Folders before what they hold.
static Array<Kiv_Shelve_Asset> arriving_below(Kiv_Client *c, const Kiv_Conflict &conflict) {
    Array<Kiv_Shelve_Asset> out;
    Kiv_Client_Branch here = kiv_client_get_branch(c);
    if (!conflict.remote_deleted || !here.project || !here.branch) return out;
    std::string_view path = kiv_client_asset_path_norm(here.project, conflict.asset_id);
    if (path.empty() || path.ends_with('/')) return out;
    const std::string prefix = std::string(path) + "/";
    Array<std::pair<size_t, Kiv_Shelve_Asset>> found;
    for (u32 id = 1; id <= (u32)c->workspace->assets.asset_cl_ids.size(); id++) {
        const u32 cl_id = kiv_ws_expected_cl(c->workspace, id);
        if (cl_id == 0 || kiv_ws_base(c->workspace, id) || kiv_client_get_conflict(&c->ws, id)) continue;
        std::string_view below = kiv_client_asset_path_norm(here.project, id);
        if (!below.starts_with(prefix)) continue;
        const Kiv_Asset *asset = kiv_asset_db_get(&here.branch->asset_db, id);
        const Kiv_Asset_Revision *r = asset ? kiv_asset_revision_at(*asset, cl_id) : nullptr;
        if (r && r->change_type != Kiv_Asset_Change_Type::DEL)
            found.push_back({below.size(), {r->cl_id, r->cl_revision, id}});
    }
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[size, a] : found) out.push_back(a);
    return out;
}

// Writes them, each resting on its revision; what the user put at one of
// their names since stays. False (logged) when one could not be written.
static bool write_arriving(Kiv_Client *c, const Array<Kiv_Shelve_Asset> &arriving) {
    Kiv_Client_Branch here = kiv_client_get_branch(c);
    if (arriving.empty() || !here.project || !here.branch) return true;
    struct Write {
        Kiv_Shelve_Asset a;
        Kiv_Ws_File_Base base;
        std::string full;
    };
    Array<Write> writes;
    for (const Kiv_Shelve_Asset &a : arriving) {
        std::string_view norm = kiv_client_asset_path_norm(here.project, a.asset_id), full;
        const Kiv_Asset *asset = kiv_asset_db_get(&here.branch->asset_db, a.asset_id);
        const Kiv_Asset_Revision *r = asset ? kiv_asset_revision_at(*asset, a.cl_id) : nullptr;
        if (!r || !kiv_workspace_get_checked_path_talloc(c->workspace, disk_path_of(c, a.asset_id, norm), &full) ||
            kiv_path_exists(kiv_os_path_talloc(full)))
            continue;
        writes.push_back({a, kiv_ws_base_of_revision(a.asset_id, *r, norm.ends_with('/')), std::string(full)});
        kiv_ws_base_will_write(c->workspace, writes.back().base);
    }
    if (writes.empty()) return true;
    (void)kiv_ws_bases_save_durably(c->workspace);  // logged
    bool all = true;
    for (const Write &w : writes) {
        const bool folder = (w.base.flags & Kiv_Ws_Base_Flags::FOLDER) != 0;
        std::string_view os_path = kiv_os_path_talloc(w.full);
        const bool ok =
            folder ? make_directory_recursive(os_path)
                   : kiv_create_directory_recursive(kiv_os_path_talloc(kiv_path_split_alloc(w.full).folder)) &&
                         kiv_copy_from_manifest_to_path(&c->ws, w.a.asset_id, {w.a.cl_id, w.a.cl_revision}, w.full);
        if (!ok) {
            kiv_ws_base_not_written(c->workspace, w.a.asset_id);
            log_error("Failed to write % from %", w.full, kiv_shelf_id_tprint(w.a.cl_id, w.a.cl_revision));
            all = false;
            continue;
        }
        kiv_ws_base_written(c->workspace, w.a.asset_id);
        kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Path{w.full, File_Change_Events::ADDED});
    }
    return all;
}

// ---- Permission and download ----------------------------------------------------

static void settle_permission(Kiv_Client *c, Kiv_Queued_Resolve_Conflicts *d) {
    Kiv_Resolve_Permission *p = &c->resolve_permission;
    const Array<u32> &ids = d->resolve.asset_ids;
    State wanted = d->resolve.state;
    switch (p->state) {
        case Kiv_Resolve_Permission_State::NONE: {
            s64 count = 0;
            for (u32 id : ids) {
                const Kiv_Conflict *conflict = kiv_client_get_conflict(&c->ws, id);
                if (!conflict || conflict->state < State::RESOLVED_OURS || conflict->state == wanted) continue;
                if (count++ == 0) {
                    p->asset_id = id;
                    p->asset_state = conflict->state;
                }
            }
            p->num_need_permission = count;
            // Only the GUI can ask; elsewhere the request itself is the answer.
            if (count >= 1 && c->open_popup) {
                p->state = Kiv_Resolve_Permission_State::ASKED;
                c->open_popup(c, KIV_POPUP_OVERRIDE_RESOLVED);
            } else {
                p->state = Kiv_Resolve_Permission_State::GRANTED;
            }
            return;
        }
        case Kiv_Resolve_Permission_State::ASKED: return;
        case Kiv_Resolve_Permission_State::REFUSED:
            log_error("Conflict resolution cancelled by user");
            d->index = (s64)ids.size();
            return;
        case Kiv_Resolve_Permission_State::GRANTED: break;
    }
    d->index = 0;
    if (wanted != State::RESOLVED_THEIRS && wanted != State::RESOLVED_MANUAL) return;
    Array<Kiv_Shelve_Asset> assets;
    for (u32 id : ids) {
        const Kiv_Conflict *conflict = kiv_client_get_conflict(&c->ws, id);
        if (!conflict) continue;
        assets.push_back({conflict->remote_shelf_id.cl_id, conflict->remote_shelf_id.cl_revision, id});
        if (wanted == State::RESOLVED_THEIRS)
            for (const Kiv_Shelve_Asset &a : arriving_below(c, *conflict)) assets.push_back(a);
        if (wanted == State::RESOLVED_MANUAL && conflict->base_shelf_id.cl_id != 0)
            assets.push_back({conflict->base_shelf_id.cl_id, conflict->base_shelf_id.cl_revision, id});
    }
    // Without the get pipeline, what the chunks hold already is used.
    if (c->get_assets) d->get_assets_request_id = c->get_assets(c, assets, Kiv_Changelist_Get_Type::GET_ASSETS_ONLY);
}

static void wait_for_download(Kiv_Client *c, Kiv_Queued_Resolve_Conflicts *d) {
    if (c->ws.state != Kiv_Client_State::IDLE) return;
    if (!kiv_client_request_outstanding(c, d->get_assets_request_id)) d->get_assets_request_id = 0;
}

// ---- Ours, theirs and reset -----------------------------------------------------

// Ours and reset both bring back the user's version where theirs or a merge replaced it.
static void resolve_ours(Kiv_Client *c, u32 id, State wanted) {
    Kiv_Conflict *conflict = kiv_client_get_conflict(&c->ws, id);
    if (!conflict || conflict->state == wanted) return;
    Kiv_Workspace_File *f = file_of(c, id);
    std::string_view path, entry;
    if (!f && wanted == State::RESOLVED_OURS && (other_kind_at_name(c, id, &path, &entry) || !path.empty())) {
        // The user's entry stays where the asset would go; the next get passes
        // the asset over, and resting on its revision the asset is the user's
        // delete, which a commit of the entry carries.
        rest_on_resolution(c, *conflict, nullptr, wanted);
        resolved(c, conflict, path, wanted);
        return;
    }
    if (!f) {
        log_error("Failed to resolve % to 'Ours', couldn't find workspace file, which should never happen!",
                  kiv_asset_id_tprint(id));
        kiv_client_queue_note_failure(c);
        return;
    }
    if (!keep_local_copy(c, *conflict, f)) return;
    bool bring_back = wanted == State::NEEDS_RESOLVING ||
                      (wanted == State::RESOLVED_OURS &&
                       (conflict->state == State::RESOLVED_THEIRS || conflict->state == State::RESOLVED_MANUAL));
    if (bring_back) {
        if (!conflict->deleted) {
            if (!kiv_copy_local_to_temp(&c->ws, f, false, true)) return;
        } else if (f->transient_data.status != Kiv_Workspace_File_Status::DEL) {
            std::string_view path;
            if (!delete_ws_file(c, f, &path)) {
                log_error("Failed to resolve % to 'Ours', couldn't delete %", kiv_asset_id_tprint(id), path);
                kiv_client_queue_note_failure(c);
                return;
            }
        }
    }
    resolved(c, conflict, f, wanted);
}

static bool keep_aside_if_there(Kiv_Client *c, std::string_view entry, Reverted_Files_Folder *kept) {
    std::string_view full;
    return kiv_workspace_get_checked_path_talloc(c->workspace, entry, &full) &&
           (!kiv_path_exists(kiv_os_path_talloc(full)) || kiv_client_keep_aside(c, entry, kept));
}

// A teammate's entry may arrive below a file of the user's (the user made a
// file of a folder the teammate goes on filling): theirs moves that file
// aside whole, as it does an entry of the other kind at the name itself,
// so the folders can be made.
static bool clear_way_above(Kiv_Client *c, std::string_view relative_path, Reverted_Files_Folder *kept) {
    for (size_t s = relative_path.find('/'); s != std::string_view::npos && s + 1 < relative_path.size();
         s = relative_path.find('/', s + 1)) {
        std::string_view above = relative_path.substr(0, s), full;
        if (!kiv_workspace_get_checked_path_talloc(c->workspace, above, &full)) return false;
        File_Info info;
        if (!get_file_info(kiv_os_path_talloc(full), &info, false)) return true;  // nothing below it either
        if (!info.is_directory) return kiv_client_keep_aside(c, above, kept);
    }
    return true;
}

// Theirs where the user's entry of the other kind is: the entry goes aside
// whole and the asset's file (or folder) takes its place, resting on the
// revision that arrived. The bytes are ready before the entry moves, so a
// resolve cut short leaves the name empty only between two renames.
static bool put_theirs_in_place(Kiv_Client *c, const Kiv_Conflict &conflict, std::string_view path,
                                std::string_view entry, Reverted_Files_Folder *kept) {
    std::string_view full;
    if (!kiv_workspace_get_checked_path_talloc(c->workspace, entry, &full)) return false;
    const std::string folder_of_full = kiv_path_split_alloc(full).folder;
    Kiv_Ws_File_Base theirs;
    const bool known = resolution_base(c, conflict, nullptr, State::RESOLVED_THEIRS, &theirs);
    if (known) {
        kiv_ws_base_will_write(c->workspace, theirs);
        (void)kiv_ws_bases_save_durably(c->workspace);  // logged
    }
    const bool folder = path.ends_with('/');
    const std::string ready =
        folder ? std::string() : c->workspace->temp_path + "theirs_" + std::to_string(conflict.asset_id);
    bool ok = folder || (make_directory(kiv_os_path_talloc(c->workspace->temp_path)) &&
                         kiv_copy_from_manifest_to_path(&c->ws, conflict.asset_id, conflict.remote_shelf_id, ready));
    if (ok) ok = clear_way_above(c, entry, kept) && keep_aside_if_there(c, entry, kept);
    if (ok)
        ok = folder ? make_directory_recursive(kiv_os_path_talloc(full))
                    : kiv_create_directory_recursive(kiv_os_path_talloc(folder_of_full)) &&
                          kiv_move_file(kiv_os_path_talloc(ready), kiv_os_path_talloc(full));
    if (!ok) {
        if (!folder) (void)delete_file(kiv_os_path_talloc(ready));
        if (known) kiv_ws_base_not_written(c->workspace, conflict.asset_id);
        return false;
    }
    if (known) kiv_ws_base_written(c->workspace, conflict.asset_id);
    kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Path{std::string(full), File_Change_Events::ADDED});
    return true;
}

static void resolve_theirs(Kiv_Client *c, u32 id, Reverted_Files_Folder *kept) {
    Kiv_Conflict *conflict = kiv_client_get_conflict(&c->ws, id);
    if (!conflict || conflict->state == State::RESOLVED_THEIRS) return;
    Kiv_Workspace_File *f = file_of(c, id);
    std::string_view path, entry_norm;
    // No file of the asset here: the user's entry of the other kind holds its
    // name, or a file of the user's one of its folders, or the user took the
    // entry out since the get kept it.
    if (!f && (other_kind_at_name(c, id, &path, &entry_norm) || !path.empty())) {
        const std::string entry = disk_path_of(c, id, entry_norm);
        // Left to a later get, the teammate's entry would stay hidden: theirs
        // writes it now. Its deletion writes nothing: the user's entry there
        // is not the asset that went.
        if (!conflict->remote_deleted && !put_theirs_in_place(c, *conflict, path, entry, kept)) {
            log_error("Failed to resolve % to 'Theirs', % stays where it would go", path, entry);
            kiv_client_queue_note_failure(c);
            return;
        }
        resolved(c, conflict, path, State::RESOLVED_THEIRS);
        return;
    }
    if (!f) {
        log_error(
            "Failed to resolve % to 'Theirs', since it couldn't find the local workspace file, which should "
            "never happen!",
            kiv_asset_id_tprint(id));
        kiv_client_queue_note_failure(c);
        return;
    }
    if (!keep_local_copy(c, *conflict, f)) return;
    // What theirs writes over is the user's, and the local copy above is
    // only for ours to bring back: it is kept where the user can find it.
    if (!f->is_directory && f->transient_data.status != Kiv_Workspace_File_Status::DEL &&
        !kiv_client_keep_copy(c, f, kept)) {
        log_error("Failed to resolve % to 'Theirs'", kiv_asset_id_tprint(id));
        kiv_client_queue_note_failure(c);
        return;
    }
    // The base the file will rest on is recorded before its bytes change.
    Kiv_Ws_File_Base theirs;
    const bool known = resolution_base(c, *conflict, f, State::RESOLVED_THEIRS, &theirs);
    if (known) {
        kiv_ws_base_will_write(c->workspace, theirs);
        (void)kiv_ws_bases_save_durably(
            c->workspace);  // logged; cut off unsaved, the file reads as an edit of the old base
    }
    // A file of the user's where the teammate's folders go is moved aside first.
    bool ok = conflict->remote_deleted || clear_way_above(c, f->relative_path, kept);
    std::string_view full;
    if (ok) ok = kiv_workspace_get_checked_path_talloc(c->workspace, f->relative_path, &full);
    if (ok && conflict->remote_deleted) {
        const Array<Kiv_Shelve_Asset> arriving = arriving_below(c, *conflict);
        ok = delete_ws_file(c, f, &full);
        if (ok && !write_arriving(c, arriving)) kiv_client_queue_note_failure(c);
    } else if (ok && f->is_directory) {
        // A folder has no content: theirs is the folder being there.
        ok = make_directory_recursive(kiv_os_path_talloc(full));
    } else if (ok) {
        // A local delete may have taken the file's folders with it.
        std::string folder = kiv_path_split_alloc(full).folder;
        if (!folder.empty() && !kiv_create_directory_recursive(kiv_os_path_talloc(folder))) {
            kiv_ws_base_not_written(c->workspace, id);
            log_error("Failed to resolve % to 'Theirs', couldn't create folder %", kiv_asset_id_tprint(id), folder);
            kiv_client_queue_note_failure(c);
            return;
        }
        ok = kiv_copy_from_manifest_to_workspace(&c->ws, f, conflict->remote_shelf_id);
    }
    if (!ok) {
        kiv_ws_base_not_written(c->workspace, id);
        log_error("Failed to resolve % to 'Theirs'", kiv_asset_id_tprint(id));
        kiv_client_queue_note_failure(c);
        return;
    }
    kiv_ws_base_written(c->workspace, id);
    resolved(c, conflict, f, State::RESOLVED_THEIRS);
}

static void resolve_sliced(Kiv_Client *c, Kiv_Queued_Resolve_Conflicts *d) {
    const Array<u32> &ids = d->resolve.asset_ids;
    Reverted_Files_Folder kept;
    while (d->index < (s64)ids.size() && kiv_has_time_left_in_tick()) {
        u32 id = ids[(size_t)d->index];
        if (d->resolve.state == State::RESOLVED_THEIRS)
            resolve_theirs(c, id, &kept);
        else
            resolve_ours(c, id, d->resolve.state);
        d->index += 1;
    }
    if (!kept.path.empty()) log_info("Local versions this resolve discarded are kept in %", kept.path);
    save_conflicts(c);
    (void)kiv_ws_bases_save(c->workspace);  // logged; memory holds the bases
}

// ---- Manual merge ---------------------------------------------------------------

// The copies a merge hands to the tool, removed once it is settled; the
// local copy stays for ours and reset.
struct Merge_Copies {
    std::string_view remote;
    std::string_view base;
};

static Merge_Copies merge_copies_talloc(Kiv_Client *c, const Kiv_Conflict &conflict, Kiv_Workspace_File *f,
                                        Kiv_Asset *asset) {
    Merge_Copies m;
    if (!conflict.remote_deleted)
        m.remote = kiv_workspace_get_temp_remote_path_talloc(c->workspace, f, conflict.remote_shelf_id, false, "");
    if (asset && conflict.base_shelf_id.cl_id != 0)
        m.base = kiv_workspace_get_temp_remote_path_talloc(c->workspace, asset, conflict.base_shelf_id, true, "");
    return m;
}

static void remove_merge_copies(Kiv_Client *c, const Kiv_Conflict &conflict, Kiv_Workspace_File *f) {
    Kiv_Client_Branch here = kiv_client_get_branch(c);
    Kiv_Asset *asset = here.branch ? kiv_asset_db_get(&here.branch->asset_db, conflict.asset_id) : nullptr;
    Merge_Copies m = f ? merge_copies_talloc(c, conflict, f, asset) : Merge_Copies{};
    for (std::string_view path : {m.remote, m.base})
        if (!path.empty()) (void)delete_file(kiv_os_path_talloc(path));  // best effort: a later merge overwrites it
    std::string_view merge_copy = kiv_workspace_get_temp_local_path_talloc(c->workspace, f, true, "");
    if (!merge_copy.empty()) (void)delete_file(kiv_os_path_talloc(merge_copy));
}

static const Kiv_Asset_Revision *newest_up_to(const Kiv_Asset &asset, u32 cl_id) {
    for (size_t i = asset.revisions.size(); i-- > 0;)
        if (asset.revisions[i].cl_id <= cl_id) return &asset.revisions[i];
    return nullptr;
}

static void start_merge(Kiv_Client *c, Kiv_Queued_Resolve_Conflicts *d) {
    u32 id = d->resolve.asset_ids[(size_t)d->index];
    std::string_view asset_text = kiv_asset_id_tprint(id);
    Kiv_Workspace *ws = c->workspace;
    Kiv_Client_Branch here = kiv_client_get_branch(c);
    Kiv_Workspace_File *f = file_of(c, id);
    Kiv_Conflict *stored = kiv_client_get_conflict(&c->ws, id);
    if (!f || !here.branch || !stored) {
        d->index += 1;
        return;
    }
    Kiv_Conflict conflict = *stored;
    bool failed = false;
    if (conflict.state == State::NEEDS_RESOLVING && !conflict.deleted &&
        !kiv_copy_local_to_temp(&c->ws, f, false, false)) {
        log_error("Failed to create backup of local version of %", asset_text);
        failed = true;
    }
    std::string_view output;
    if (!kiv_workspace_get_checked_path_talloc(ws, f->relative_path, &output)) failed = true;
    if (!make_directory_recursive(kiv_os_path_talloc(ws->temp_path))) failed = true;

    std::string_view empty;
    bool empty_failed = false;
    auto empty_file = [&]() -> std::string_view {
        if (empty.empty() && !empty_failed) {
            empty = kiv_workspace_create_temp_empty_file(ws);
            if (empty.empty()) {
                log_error(
                    "Failed to create an empty base file in % to launch 3-way merge which doesn't have common "
                    "base",
                    tprint("%0%", ws->temp_path, KIV_WORKSPACE_TEMP_EMPTY_FILE));
                empty_failed = true;
                failed = true;
            }
        }
        return empty;
    };

    std::string_view local;
    if (conflict.deleted) {
        local = empty_file();
    } else {
        local = output;
        if (!kiv_copy_local_to_temp(&c->ws, f, true, false)) {
            log_error(
                "Failed to create backup of local version of % to be able to revert back if we discard the "
                "merge",
                asset_text);
            failed = true;
        }
    }

    if (here.branch->load_state != Kiv_Branch_Load_State::LOADED)
        (void)kiv_branch_init(here.branch, here.project, ws->branch_path);  // logged
    Kiv_Asset *asset = kiv_asset_db_get(&here.branch->asset_db, id);
    Merge_Copies copies = merge_copies_talloc(c, conflict, f, asset);
    std::string_view remote;
    if (conflict.remote_deleted) {
        remote = empty_file();
    } else {
        remote = copies.remote;
        if (remote.empty() || !kiv_copy_from_manifest_to_path(&c->ws, id, conflict.remote_shelf_id, remote)) {
            log_error("Failed to copy % remote from % to %", asset_text,
                      kiv_shelf_id_tprint(conflict.remote_shelf_id.cl_id, conflict.remote_shelf_id.cl_revision),
                      remote);
            failed = true;
        }
    }

    std::string_view base;
    std::string_view base_text = kiv_shelf_id_tprint(conflict.base_shelf_id.cl_id, conflict.base_shelf_id.cl_revision);
    if (conflict.base_shelf_id.cl_id == 0) {
        base = empty_file();
    } else if (!asset) {
        // The tool then runs as a two-way merge, without a base argument.
        log_error(
            "Failed to copy % base from % since we couldn't find an entry for it in the asset db (which should "
            "never happen!)",
            asset_text, base_text);
    } else {
        const Kiv_Asset_Revision *r = newest_up_to(*asset, conflict.base_shelf_id.cl_id);
        if (r && r->change_type != Kiv_Asset_Change_Type::DEL) {
            base = copies.base;
            if (base.empty() || !kiv_copy_from_manifest_to_path(&c->ws, id, conflict.base_shelf_id, base)) {
                log_error("Failed to copy % base from % to %", asset_text, base_text, base);
                failed = true;
            }
        } else {
            base = empty_file();
        }
    }

    if (!failed) {
        Process process;
        if (kiv_launch_merge_app(app->preferences, &process, local, base, remote, output)) {  // logs its failures
            c->merge_in_progress.state = Kiv_Merge_State::RUNNING;
            c->merge_in_progress.conflict = conflict;
            c->merge_in_progress.process = process;
            if (c->open_popup) c->open_popup(c, KIV_POPUP_ACCEPT_MERGE);
            return;
        }
    }
    remove_merge_copies(c, conflict, f);
    d->index += 1;
}

// Without a GUI to ask, the tool's own ending answers: exit code 0 accepts
// its result, anything else rejects it.
static void answer_by_tool(Kiv_Client *c) {
    Kiv_Merge_In_Progress *m = &c->merge_in_progress;
    if (c->open_popup) return;
    Process_Result r = process_poll(&m->process);
    if (r.type == Process_Result_Type::STILL_RUNNING) return;
    m->state = r.type == Process_Result_Type::EXITED && r.exit_code == 0 ? Kiv_Merge_State::ACCEPTED
                                                                         : Kiv_Merge_State::REJECTED;
}

static void finish_merge(Kiv_Client *c, Kiv_Queued_Resolve_Conflicts *d) {
    Kiv_Merge_In_Progress *m = &c->merge_in_progress;
    const Kiv_Conflict conflict = m->conflict;
    u32 id = conflict.asset_id;
    std::string_view asset_text = kiv_asset_id_tprint(id);
    Kiv_Workspace_File *f = file_of(c, id);
    if (!f) log_error("Merge for % failed, could not find the workspace file, which should never happen!", asset_text);
    const Kiv_Conflict *stored = kiv_client_get_conflict(&c->ws, id);
    if (m->state == Kiv_Merge_State::ACCEPTED) {
        if (stored && stored->state != State::RESOLVED_MANUAL)
            rest_on_resolution(c, *stored, f, State::RESOLVED_MANUAL);
        kiv_client_set_conflict(&c->ws, id, State::RESOLVED_MANUAL);
        save_conflicts(c);
        (void)kiv_ws_bases_save(c->workspace);  // logged; memory holds the bases
        if (f) {
            kiv_workspace_select(c->workspace, f, KIV_SELECT_REMOVE, 0);
            log_info("% is now %", f->relative_path, kiv_conflict_state_text(State::RESOLVED_MANUAL));
        }
    } else if (f && (stored ? stored->deleted : conflict.deleted)) {
        std::string_view path;
        if (!delete_ws_file(c, f, &path))
            log_error("Merge for % rejected, but failed to delete workspace file", asset_text);
    } else if (f) {
        if (kiv_copy_local_to_temp(&c->ws, f, true, true)) {
            log_info("Merge for % rejected, reverted the workspace file", asset_text);
        } else {
            Kiv_Client_Branch here = kiv_client_get_branch(c);
            if (here.branch && kiv_asset_db_get(&here.branch->asset_db, id))
                log_error(
                    "Merge for % rejected, but failed to revert the workspace file (probably some process is "
                    "holding it, you can find it in %)",
                    asset_text, kiv_workspace_get_temp_local_path_talloc(c->workspace, f, true, ""));
            else
                log_error("Merge for % rejected, but failed to revert the workspace file", asset_text);
            // The merge copy is the user's only version now: it stays.
            f = nullptr;
        }
    }
    if (f) remove_merge_copies(c, conflict, f);
    process_let_go(&m->process);
    *m = Kiv_Merge_In_Progress{};
    d->index += 1;
}

static void merge_step(Kiv_Client *c, Kiv_Queued_Resolve_Conflicts *d) {
    Kiv_Merge_In_Progress *m = &c->merge_in_progress;
    if (m->state == Kiv_Merge_State::RUNNING) answer_by_tool(c);
    switch (m->state) {
        case Kiv_Merge_State::RUNNING: return;
        case Kiv_Merge_State::NONE:
            if (d->index < (s64)d->resolve.asset_ids.size()) start_merge(c, d);
            return;
        case Kiv_Merge_State::REJECTED:
        case Kiv_Merge_State::ACCEPTED: finish_merge(c, d); return;
    }
}

// ---- The procedure --------------------------------------------------------------

bool kiv_queued_resolve_conflicts_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    Kiv_Queued_Resolve_Conflicts *d = &q->data.resolve_conflicts;
    if (d->index < 0) {
        settle_permission(c, d);
    } else if (d->get_assets_request_id != 0) {
        wait_for_download(c, d);
    } else if (d->resolve.state == State::RESOLVED_MANUAL) {
        merge_step(c, d);
    } else {
        resolve_sliced(c, d);
    }
    if (d->index < (s64)d->resolve.asset_ids.size()) return false;
    c->resolve_permission = Kiv_Resolve_Permission{};
    return true;
}

// ---- Conflict list --------------------------------------------------------------

void kiv_client_queue_conflict_list(Kiv_Client *c, std::span<const std::string> relative_paths_norm) {
    Kiv_Queued_Request *q =
        kiv_queued_request_create(c, Kiv_Queued_Request_Type::CONFLICT_LIST, c->workspace->project_id, 0);
    q->proc = &kiv_queued_conflict_list_proc;
    q->can_run_offline = true;
    q->data.conflict_list.relative_paths_norm.assign(relative_paths_norm.begin(), relative_paths_norm.end());
}

bool kiv_queued_conflict_list_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    Array<std::string_view> filter(q->data.conflict_list.relative_paths_norm.begin(),
                                   q->data.conflict_list.relative_paths_norm.end());
    bool filtered = !filter.empty();
    Kiv_Project *project = kiv_client_get_project(c);
    const Kiv_Conflict_Table &conflicts = c->workspace->conflict_db.conflicts;
    std::string lines;
    s64 printed = 0;
    for (const auto &[asset_id, conflict] : conflicts) {
        Kiv_Workspace_File *f = project ? kiv_workspace_get_with_asset_id(c->workspace, project, asset_id) : nullptr;
        // No file in the tree (an entry of the other kind holds its name, an
        // ignore rule hides it, the user took it out): still the user's to
        // resolve, so it is shown by its asset's path.
        std::string_view path = f || !project ? std::string_view() : kiv_client_asset_path_norm(project, asset_id);
        if (!f && path.empty()) continue;
        if (filtered) {
            size_t i = 0;
            while (i < filter.size() && filter[i] != (f ? std::string_view(f->relative_path_norm) : path)) i++;
            if (i == filter.size()) continue;
            filter[i] = filter.back();
            filter.pop_back();
        }
        if (f)
            kiv_print_ws_file_to_builder(&lines, c->workspace, f);
        else
            lines += tprint("   % %\n", kiv_conflict_state_mark(conflict.state), path);
        printed += 1;
    }
    s64 total = (s64)conflicts.size();
    if (total == 0) {
        log_info("Workspace has no conflicts");
        return true;
    }
    if (printed == total)
        log_info("Conflicts %:", printed);
    else
        log_info("Conflicts %/%:", printed, total);
    if (printed > 0) log_info("%", lines);
    return true;
}
