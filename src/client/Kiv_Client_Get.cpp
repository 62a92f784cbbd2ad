// Sections: driver - asset ids - getting a changelist - getting assets - the queued get.
#include "client/Kiv_Client_Get.h"

#include <algorithm>
#include <unordered_set>

#include "client/Kiv_Client_Get_Responses.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Cl_Expression.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Manifest.h"
#include "repo/Kiv_Manifest_Db.h"
#include "repo/Kiv_Revision.h"
#include "repo/Kiv_Tag_Db.h"
#include "util/Kiv_File_System.h"
#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Peer_Paths.h"
#include "workspace/Kiv_Reconcile.h"
#include "workspace/Kiv_Ws_Bases.h"
#include "workspace/Kiv_Ws_File_Tree.h"

using Get_State = Kiv_Changelist_Get_State;
using Get_Type = Kiv_Changelist_Get_Type;
using Action = Kiv_Get_Asset_Action;

// Seconds after which a get still waiting for its GET_BEGIN answer asks for
// the log.
constexpr f64 GET_BEGIN_WARNING_SECONDS = 10.0;

Kiv_Branch *kiv_client_get_loaded_branch(Kiv_Client *c, Kiv_Project *project, u32 branch_id) {
    if (!project || branch_id == 0 || branch_id > project->branch_db.branches.size()) return nullptr;
    Kiv_Branch *branch = &project->branch_db.branches[branch_id - 1];
    if (branch->load_state != Kiv_Branch_Load_State::LOADED &&
        !kiv_branch_init(branch, project, kiv_client_get_path_talloc(c, project->data.id, branch_id)))
        return nullptr;
    return branch->load_state == Kiv_Branch_Load_State::LOADED ? branch : nullptr;
}

const Kiv_Asset_Revision *kiv_asset_revision_at(const Kiv_Asset &asset, u32 cl_id) {
    for (size_t i = asset.revisions.size(); i-- > 0;)
        if (asset.revisions[i].cl_id <= cl_id) return &asset.revisions[i];
    return nullptr;
}

// ---- Driver ---------------------------------------------------------------------

void kiv_changelist_get_free(Kiv_Changelist_Get *get) {
    file_close(&get->manifest_chunk_file);
    file_close(&get->workspace_file);
    *get = Kiv_Changelist_Get{};
}

void kiv_client_get_drop(Kiv_Client *c, Kiv_Log_Level level) {
    Kiv_Changelist_Get *get = &c->get;
    if (get->state == Get_State::NONE) return;
    kiv_connection_log(c->connection, level, "Cancelling get % for cl %#%", get->id, get->shelf_id.cl_id,
                       get->shelf_id.cl_revision);
    kiv_changelist_get_free(get);
}

void kiv_client_handle_get_in_progress(Kiv_Client *c) {
    Kiv_Changelist_Get *get = &c->get;
    c->ws.is_working = true;
    u64 outer = c->request_queue.current_request_id;
    c->request_queue.current_request_id = get->client_request_id;
    switch (get->state) {
        case Get_State::BEGIN_GETTING:
            if (!get->has_logged_internal_state && seconds_since_init() - get->start_time > GET_BEGIN_WARNING_SECONDS) {
                get->has_logged_internal_state = true;
                log_warn(
                    "The server has not answered the start of this get for more than 10 seconds. If this keeps "
                    "happening, please report it together with this log.");
                kiv_client_log_internal_state(c);
            }
            break;
        case Get_State::SENDING_ASSET_IDS: kiv_client_get_sending_asset_ids(c); break;
        case Get_State::DOWNLOADING: kiv_client_get_decode_ahead(c); break;
        case Get_State::RESOLVING_CONFLICTS: kiv_client_get_resolve_conflicts(c); break;
        case Get_State::COPYING: kiv_client_get_copy(c); break;
        case Get_State::NONE: break;
    }
    c->request_queue.current_request_id = outer;
}

// ---- Asset ids ------------------------------------------------------------------

void kiv_client_get_sending_asset_ids(Kiv_Client *c) {
    if (!kiv_client_send_gate_open(c)) return;
    Kiv_Changelist_Get *get = &c->get;
    if (get->state != Get_State::SENDING_ASSET_IDS) return;
    const s64 count = (s64)get->transfers.size();
    if (get->index_sent >= count) return;
    s64 n = std::min(count - get->index_sent, KIV_MAX_GET_UPDATE_TRANSFERS);
    Kiv_Command_Request request;
    request.type = Kiv_Command_Type::GET_UPDATE;
    Kiv_Get_Update_Request &update = request.data.get_update;
    update.transfer_ids.reserve((size_t)n);
    update.shelve_assets.reserve((size_t)n);
    for (s64 i = 0; i < n; i++) {
        const Kiv_Asset_Transfer &t = get->transfers[(size_t)get->index_sent];
        update.transfer_ids.push_back(t.transfer_id);
        update.shelve_assets.push_back({t.cl_id, t.cl_revision, t.asset_id});
        get->index_sent += 1;
    }
    kiv_client_push_request(c, std::move(request));
}

// ---- Getting a changelist -------------------------------------------------------

namespace {

std::string_view path_of(const Kiv_Project *project, u32 asset_id) {
    return kiv_client_asset_path_norm(project, asset_id);
}

bool is_folder_asset(const Kiv_Project *project, u32 asset_id) { return path_of(project, asset_id).ends_with('/'); }

void request_file_reconcile(Kiv_Client *c, const Kiv_Workspace_File *file) {
    Kiv_Reconcile_Path path;
    path.full_path = std::string(kiv_workspace_get_path_talloc(c->workspace, file->relative_path));
    path.events = File_Change_Events::MODIFIED;
    kiv_client_request_reconcile(&c->ws, path);
}

// The changelist names the file in another letter case than the workspace
// does (and the user did not rename it so): the file is written anew under
// that name.
bool renamed_by_changelist(Kiv_Workspace *ws, Kiv_Branch *source, u32 cl_id, const Kiv_Workspace_File &file) {
    const Kiv_Asset *asset = kiv_asset_db_get(&source->asset_db, file.asset_id);
    if (!asset || file.is_directory || kiv_ws_file_is_case_renamed(ws, *asset, file)) return false;
    std::string_view name = kiv_asset_get_true_name_no_alloc(*asset, cl_id);
    return !name.empty() && name != kiv_ws_file_name(file);
}

void populate_assets_to_delete(Kiv_Client *c, const Kiv_Workspace_File *folder, const Array<bool> &kept,
                               Array<Kiv_Get_Asset> *deletes, Kiv_Shelf_Id shelf_id, Array<Kiv_Ws_File_Base> *adopted) {
    Kiv_Workspace *ws = c->workspace;
    for (Flat_Array_Locator id : folder->children) {
        const Kiv_Workspace_File *child = kiv_ws_file_get(ws, id);
        if (!child || child->asset_id == 0) continue;  // untracked files are never deleted
        bool keep = child->asset_id < kept.size() && kept[child->asset_id];
        // Only what rests on a revision is the workspace's to remove: a file
        // without a base is the user's, whatever the project once had there.
        const Kiv_Ws_File_Base *base = kiv_ws_base(ws, child->asset_id);
        const bool based = base && !(base->flags & Kiv_Ws_Base_Flags::DELETED);
        if (keep || (!based && child->is_directory)) {
            if (child->is_directory) populate_assets_to_delete(c, child, kept, deletes, shelf_id, adopted);
            continue;
        }
        if (!based) continue;
        if (child->is_directory) {
            request_file_reconcile(c, child);
            // A folder gone from the target that holds local work stays for
            // that work only: what it tracks unchanged goes as anywhere else.
            if (const Kiv_Workspace_File *change = kiv_ws_first_change_below(ws, child)) {
                log_info("Keeping folder % since % holds local changes, deleting only what it tracks unchanged",
                         child->relative_path, change->relative_path);
                // Kept over the target's deletion of it, the folder is the user's add.
                adopted->push_back(
                    {child->asset_id, Kiv_Ws_Base_Flags::FOLDER | Kiv_Ws_Base_Flags::DELETED, shelf_id, 0, 0});
                populate_assets_to_delete(c, child, kept, deletes, shelf_id, adopted);
                continue;
            }
        }
        deletes->push_back({Action::DELETE, {shelf_id.cl_id, shelf_id.cl_revision, child->asset_id}});
    }
}

// A name without the folder mark: a file and a folder of one name share it.
std::string_view name_of(std::string_view path) {
    if (path.ends_with('/')) path.remove_suffix(1);
    return path;
}

// A file replaced by a folder of the same name, or the reverse: the old one
// must be gone before the new one can be made or written, whichever order
// the changelist lists them in. Those deletions move to the front, in their
// order; the number moved.
size_t put_clearing_deletes_first(const Kiv_Project *project, std::span<const Kiv_Cl_Asset> targets,
                                  Array<Kiv_Get_Asset> *deletes) {
    if (deletes->empty()) return 0;
    std::unordered_set<std::string_view> target_names;
    target_names.reserve(targets.size());
    for (const Kiv_Cl_Asset &t : targets)
        if (std::string_view path = path_of(project, t.asset_id); !path.empty()) target_names.insert(name_of(path));
    auto later = std::stable_partition(deletes->begin(), deletes->end(), [&](const Kiv_Get_Asset &d) {
        std::string_view path = path_of(project, d.shelve_asset.asset_id);
        return !path.empty() && target_names.contains(name_of(path));
    });
    return (size_t)(later - deletes->begin());
}

}  // namespace

void kiv_client_get_forget_local_copy(Kiv_Project *project, Kiv_Changelist_Manifest *m) {
    m->entries.clear();
    kiv_manifest_build_index(m);
    (void)kiv_project_save_manifest(project, m);  // the saver logs its failure
}

const Kiv_Changelist_Manifest_Entry *kiv_client_get_local_entry(Kiv_Client *c, Kiv_Project *project,
                                                                const Kiv_Shelve_Asset &a) {
    Kiv_Changelist_Manifest *m = kiv_project_load_manifest(project, a.cl_id, a.cl_revision);
    if (!m) return nullptr;
    Kiv_Changelist_Get *get = &c->get;
    const u64 key = (u64)a.cl_id << 32 | a.cl_revision;
    if (!m->entries.empty() && !get->manifests_checked.contains(key) &&
        !kiv_project_manifest_chunks_hold(project, *m)) {
        log_warn("The downloaded copy of % is incomplete on disk, downloading it again",
                 kiv_shelf_id_tprint({a.cl_id, a.cl_revision}));
        kiv_client_get_forget_local_copy(project, m);
    }
    get->manifests_checked[key] = true;
    return kiv_manifest_get_entry(m, a.asset_id);
}

namespace {

// A transfer of an asset revision, or a COPY when its content is already in
// the local chunks.
void add_fetch(Kiv_Client *c, Kiv_Project *project, Kiv_Changelist_Get *get, Kiv_Shelve_Asset asset) {
    if (kiv_client_get_local_entry(c, project, asset)) {
        get->assets.push_back({Action::COPY, asset});
        return;
    }
    get->transfers.push_back(kiv_asset_transfer_of(++c->last_transfer_id, get->project_id, asset));
}

// A conflict stands against the revision that arrived: a target without the
// asset brings its deletion, and where the user holds no bytes of it either
// (never had it, deleted it, or holds it off with an entry of the other
// kind) both sides agree and nothing is left to resolve.
void drop_conflicts_of_assets_not_arriving(Kiv_Client *c, Kiv_Project *project, const Array<bool> &kept) {
    Kiv_Workspace *ws = c->workspace;
    Kiv_Conflict_Db *db = &ws->conflict_db;
    for (auto it = db->conflicts.begin(); it != db->conflicts.end();) {
        const u32 id = it->first;
        const Kiv_Workspace_File *file = kiv_workspace_get_with_asset_id(ws, project, id);
        std::string_view path = path_of(project, id);
        std::string_view name = path.ends_with('/') ? path.substr(0, path.size() - 1) : path;
        std::string_view full;
        File_Info info;
        // An entry of the other kind at the name is not the asset's.
        const bool holds_bytes =
            (file && file->transient_data.status != Kiv_Workspace_File_Status::DEL) || name.empty() ||
            !kiv_workspace_get_checked_path_talloc(ws, name, &full) ||
            (get_file_info(kiv_os_path_talloc(full), &info, false) && info.is_directory == path.ends_with('/'));
        if (it->second.state != Kiv_Conflict_State::NEEDS_RESOLVING || (id < kept.size() && kept[id]) || holds_bytes) {
            ++it;
            continue;
        }
        log_debug("Dropping the conflict of %: neither the changelist nor the workspace holds it",
                  kiv_asset_id_tprint(id));
        it = db->conflicts.erase(it);
        db->has_changes = true;
    }
}

}  // namespace

bool kiv_client_get_may_start(Kiv_Client *c, bool quiet_busy) {
    Kiv_Changelist_Get *get = &c->get;
    if (c->ws.state != Kiv_Client_State::IDLE) {
        log_debug(quiet_busy ? "Cannot Get, state: %." : "Cannot Get, state: %. Ignoring.", enum_name(c->ws.state));
        return false;
    }
    if (c->connection->state != Kiv_Connection_State::AUTHENTICATED) {
        if (quiet_busy)
            log_error("Cannot Get, not connected to the server.");
        else
            log_warn("Cannot Get, not connected to the server. Ignoring");
        return false;
    }
    if (get->state != Get_State::NONE) {
        log_error("Get %#% in progress", get->shelf_id.cl_id, get->shelf_id.cl_revision);
        return false;
    }
    return true;
}

u64 kiv_client_send_get_begin(Kiv_Client *c, Kiv_Changelist_Get *get, Kiv_Shelf_Id shelf_id) {
    Kiv_Command_Request request;
    request.type = Kiv_Command_Type::GET_BEGIN;
    request.data.get_begin.project_id = get->project_id;
    request.data.get_begin.branch_id = get->branch_id;
    request.data.get_begin.shelf_id = shelf_id;
    request.data.get_begin.num_transfers = (s64)get->transfers.size();
    return kiv_client_push_request(c, std::move(request));
}

void kiv_client_get(Kiv_Client *c, u32 cl_id, bool full_get) {
    if (!kiv_client_get_may_start(c, false)) return;
    Kiv_Workspace *ws = c->workspace;
    Kiv_Client_Branch here = kiv_client_get_branch(c);
    Kiv_Project *project = here.project;
    if (!project || !here.branch) {
        log_error("Cannot get cl % since this workspace has no branch set", cl_id);
        return;
    }
    if (cl_id == 0) cl_id = here.branch->info.head_cl_id;
    Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(project, cl_id);
    Kiv_Changelist *cl = entry ? kiv_project_get_cl(project, cl_id) : nullptr;
    if (!cl) {
        if (!project->cl_db.cl_entries.empty())
            log_error("Cannot get cl % since we don't have information about it (latest known cl %)", cl_id,
                      project->cl_db.cl_entries.size());
        else
            log_error(
                "Cannot get cl % since we don't have information about it (actually we don't know any cls, it must "
                "be an empty project!)",
                cl_id);
        return;
    }
    if (full_get && cl->branch_id != ws->branch_id && cl_id != here.branch->data.root_cl_id) {
        Kiv_Client_Branch other = kiv_client_get_branch(c, ws->project_id, cl->branch_id);
        log_error("Cannot get cl % because it belongs to branch % and we're currently on %", cl_id,
                  other.branch ? std::string_view(other.branch->data.name) : std::string_view("?"),
                  here.branch->data.name);
        return;
    }
    Kiv_Branch *source = kiv_client_get_loaded_branch(c, project, cl->branch_id);
    Kiv_Branch *current = kiv_client_get_loaded_branch(c, project, ws->branch_id);
    if (!source || !current) {
        log_error("Cannot get cl % since the assets of its branch could not be loaded", cl_id);
        return;
    }

    Kiv_Changelist_Get *get = &c->get;
    get->state = Get_State::BEGIN_GETTING;
    get->type = full_get ? Get_Type::GET_CL : Get_Type::GET_ASSETS;
    get->project_id = ws->project_id;
    get->branch_id = ws->branch_id;
    get->shelf_id = {cl_id, cl->committed_revision.revision};
    get->start_time = seconds_since_init();
    // The stages' requests go out for the queued request that started the get.
    get->client_request_id = c->request_queue.current_request_id;
    get->bytes_size = 0;

    // The target: the asset and its revision at the changelist.
    Array<Kiv_Cl_Asset> targets;
    Array<Kiv_Get_Asset> creates, deletes;
    if (full_get) {
        std::span<Kiv_Cl_Asset> all = kiv_project_get_cl_assets_talloc(project, cl_id);
        targets.assign(all.begin(), all.end());
    } else {
        for (const Kiv_Asset_Change &change : cl->committed_revision.changes) {
            if (change.type == Kiv_Asset_Change_Type::DEL) {
                deletes.push_back({Action::DELETE, {cl_id, get->shelf_id.cl_revision, change.asset_id}});
                continue;
            }
            const Kiv_Asset *asset = kiv_asset_db_get(&source->asset_db, change.asset_id);
            const Kiv_Asset_Revision *r = asset ? kiv_asset_revision_at(*asset, cl_id) : nullptr;
            if (r) targets.push_back({change.asset_id, *r});
        }
    }

    Array<bool> kept((size_t)project->asset_path_db.last_asset_id + 1, false);
    Table<u32, Kiv_Shelve_Asset> table;  // the revision each asset is fetched at
    Array<u32> table_order;
    for (const Kiv_Cl_Asset &t : targets) {
        if (t.asset_id < kept.size()) kept[t.asset_id] = true;
        Kiv_Shelve_Asset shelve_asset{t.revision.cl_id, t.revision.cl_revision, t.asset_id};
        if (is_folder_asset(project, t.asset_id) || t.revision.size <= 0) {
            // The user's delete of what the target holds stays: nothing to make.
            const Kiv_Ws_File_Base *base = kiv_ws_base(ws, t.asset_id);
            std::string_view at = path_of(project, t.asset_id);
            const Kiv_Workspace_File *there = at.empty() ? nullptr : kiv_workspace_get_with_relative_path_norm(ws, at);
            if (base && !(base->flags & Kiv_Ws_Base_Flags::DELETED) && base->revision.cl_id == t.revision.cl_id &&
                there && there->transient_data.status == Kiv_Workspace_File_Status::DEL)
                continue;
            creates.push_back({Action::CREATE, shelve_asset});
            continue;
        }
        bool download = false;
        std::string_view path = path_of(project, t.asset_id);
        Kiv_Workspace_File *file = path.empty() ? nullptr : kiv_workspace_get_with_relative_path_norm(ws, path);
        using Status = Kiv_Workspace_File_Status;
        // Each file is judged by what it rests on, not by the workspace's
        // changelist: after a switch or a get that did not end, files rest
        // on other revisions than that.
        const Kiv_Ws_File_Base *base = kiv_ws_base(ws, t.asset_id);
        const bool at_target =
            base && !(base->flags & Kiv_Ws_Base_Flags::DELETED) && base->revision.cl_id == t.revision.cl_id;
        const Status status = file ? file->transient_data.status : Status::NONE;
        if (!file) {
            // No entry of it at all (a folder of the user's took its name):
            // resting on the target's revision, it is the user's delete.
            download = !at_target;
        } else if (status == Status::DEL) {
            download = !at_target;  // a delete of the target's revision stays
        } else if (!file->is_directory && file->fs_data.size == t.revision.size &&
                   file->fs_data.checksum == t.revision.checksum) {
            if (renamed_by_changelist(ws, source, cl_id, *file)) {
                download = true;
            } else {
                if (!at_target) get->adopted.push_back(kiv_ws_base_of_revision(t.asset_id, t.revision, false));
                if (status != Status::NONE || !at_target) request_file_reconcile(c, file);
            }
        } else if (at_target) {
            // An edit of the target's revision: nothing to bring.
            if (status != Status::NONE) request_file_reconcile(c, file);
        } else {
            // Replaced when unchanged; an edit is kept by the conflict stage.
            download = true;
        }
        if (download && !table.contains(t.asset_id)) {
            table[t.asset_id] = shelve_asset;
            table_order.push_back(t.asset_id);
        }
    }
    if (full_get) {
        if (const Kiv_Workspace_File *root = kiv_ws_file_root(ws))
            populate_assets_to_delete(c, root, kept, &deletes, get->shelf_id, &get->adopted);
        // What rests on a revision with no node of the tree (gone from the
        // disk on a branch that lacks it, or left out by an ignore rule) and
        // is not in the target lets its revision go with the get.
        for (const auto &[asset_id, base] : ws->bases.bases)
            if (!(base.flags & Kiv_Ws_Base_Flags::DELETED) && !(asset_id < kept.size() && kept[asset_id]) &&
                !kiv_workspace_get_with_asset_id(ws, project, asset_id))
                deletes.push_back({Action::DELETE, {get->shelf_id.cl_id, get->shelf_id.cl_revision, asset_id}});
        drop_conflicts_of_assets_not_arriving(c, project, kept);
    }

    std::stable_sort(creates.begin(), creates.end(), [](const Kiv_Get_Asset &a, const Kiv_Get_Asset &b) {
        return a.shelve_asset.asset_id < b.shelve_asset.asset_id;
    });
    auto clears_the_way = deletes.begin() + (s64)put_clearing_deletes_first(project, targets, &deletes);
    get->assets.reserve(creates.size() + deletes.size() + table_order.size());
    get->transfers.reserve(table_order.size());
    get->assets.insert(get->assets.end(), deletes.begin(), clears_the_way);
    get->assets.insert(get->assets.end(), creates.begin(), creates.end());
    get->assets.insert(get->assets.end(), clears_the_way, deletes.end());
    for (u32 asset_id : table_order) add_fetch(c, project, get, table[asset_id]);
    kiv_client_send_get_begin(c, get, get->shelf_id);
    c->ws.state = Kiv_Client_State::GETTING;
    if (full_get)
        log_info("Get %", kiv_shelf_id_tprint(get->shelf_id));
    else
        log_info("Downloading changes from %", kiv_shelf_id_tprint(get->shelf_id));
}

// ---- Getting assets -------------------------------------------------------------

u64 kiv_client_get_assets(Kiv_Client *c, std::span<const Kiv_Shelve_Asset> requested, Get_Type type) {
    if (!kiv_client_get_may_start(c, true)) return 0;
    Kiv_Workspace *ws = c->workspace;
    Kiv_Project *project = kiv_client_get_project(c);
    if (!project) {
        log_error("Cannot Get, this workspace has no project set.");
        return 0;
    }
    Kiv_Changelist_Get *get = &c->get;
    get->type = type;
    get->state = Get_State::BEGIN_GETTING;
    get->project_id = ws->project_id;
    get->branch_id = ws->branch_id;
    get->shelf_id = {0, 0};
    get->start_time = seconds_since_init();
    get->client_request_id = c->request_queue.current_request_id;
    get->transfers.reserve(requested.size());
    get->assets.reserve(requested.size());
    log_debug("[Get Assets] Begin (up to % assets)", requested.size());

    for (const Kiv_Shelve_Asset &a : requested) {
        auto create = [&](std::string_view why) {
            log_debug(why, a.asset_id);
            get->assets.push_back({Action::CREATE, a});
        };
        auto remove = [&] {
            log_debug("[Get Assets] Adding asset id % to delete", a.asset_id);
            get->assets.push_back({Action::DELETE, a});
        };
        // Ids come from callers that took them from the server's records: a
        // changelist the project does not know is skipped, never indexed.
        Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(project, a.cl_id);
        if (!entry) {
            log_error("[Get Assets] Skipping asset id % of unknown changelist %", a.asset_id, a.cl_id);
            continue;
        }
        Kiv_Branch *branch = kiv_client_get_loaded_branch(c, project, entry->branch_id);
        const Kiv_Asset *asset = branch ? kiv_asset_db_get(&branch->asset_db, a.asset_id) : nullptr;
        if (is_folder_asset(project, a.asset_id)) {
            const Kiv_Asset_Revision *r = asset && a.cl_id != 0 ? kiv_asset_revision_at(*asset, a.cl_id) : nullptr;
            if (r && r->change_type == Kiv_Asset_Change_Type::DEL)
                remove();
            else
                create("[Get Assets] Adding asset id % to create");
            continue;
        }
        Kiv_Changelist *cl = kiv_project_get_cl(project, a.cl_id);
        s64 size = 0;
        if (cl && cl->state != Kiv_Changelist_State::SHELVED && a.cl_revision == cl->committed_revision.revision) {
            const Kiv_Asset_Revision *r = asset ? kiv_asset_revision_at(*asset, a.cl_id) : nullptr;
            if (!r) {
                log_debug("Get Assets] Couldn't find asset revision for asset id % with changelist %", a.asset_id,
                          a.cl_id);
            } else if (r->change_type == Kiv_Asset_Change_Type::DEL) {
                remove();
                continue;
            } else {
                size = r->size;
            }
        } else if (cl) {
            if (const Kiv_Changelist_Revision *rev = kiv_project_get_cl_revision(project, cl, a.cl_revision))
                for (const Kiv_Asset_Change &change : rev->changes)
                    if (change.asset_id == a.asset_id) {
                        size = change.size;
                        break;
                    }
        }
        if (size <= 0) {
            create("[Get Assets] Adding asset id % to create since it has size 0");
            continue;
        }
        if (kiv_client_get_local_entry(c, project, a)) {
            log_debug("[Get Assets] Adding asset id % to copy from shelf {%,%}", a.asset_id, a.cl_id, a.cl_revision);
            get->assets.push_back({Action::COPY, a});
            continue;
        }
        size_t before = get->transfers.size();
        add_fetch(c, project, get, a);
        if (get->transfers.size() > before)
            log_debug("[Get Assets] Adding transfer id % for asset id % in shelf {%,%}",
                      get->transfers.back().transfer_id, a.asset_id, a.cl_id, a.cl_revision);
    }
    u64 id = kiv_client_send_get_begin(c, get, get->shelf_id);
    if (id != 0) c->ws.state = Kiv_Client_State::GETTING;
    return id;
}

// ---- The queued get -------------------------------------------------------------

static void get_refused(Kiv_Client *c, std::string_view message) {
    log_error("%", message);
    kiv_client_queue_note_failure(c);
}

// The plan decides on the files' local changes, and deletes only what the
// file tree knows: a run that has not scanned the workspace yet scans it
// first, to its end.
static void scan_before_get(Kiv_Client *c) {
    if (c->ws.state != Kiv_Client_State::IDLE || kiv_ws_file_db_has_tree(&c->workspace->ws_file_db)) return;
    // Set directly: a request is kept only with the folder's watcher, which a
    // command-line run may not have.
    c->ws.reconcile_request.type = Kiv_Reconcile_Type::FULL;
    // Not sliced by the tick: a tick already used up would let no step on.
    auto sliced = c->ws.procs.has_time_left;
    c->ws.procs.has_time_left = nullptr;
    kiv_client_reconcile(&c->ws);
    for (s64 steps = 0; c->ws.state == Kiv_Client_State::RECONCILING && steps < 1000000; steps++)
        kiv_client_handle_reconcile(&c->ws);
    c->ws.procs.has_time_left = sliced;
}

// The changelist that the text names; false (logged, counted) when none.
static bool find_named_cl(Kiv_Client *c, const std::string &text, u32 *found) {
    std::string lower = text;
    for (char &ch : lower)
        if (ch >= 'A' && ch <= 'Z') ch = (char)(ch - 'A' + 'a');
    Kiv_Workspace *ws = c->workspace;
    Kiv_Client_Branch here = kiv_client_get_branch(c);
    u32 cl_id = 0;
    if (lower == "0" || lower == "head" || lower == "latest") {
        cl_id = 0;
    } else if (lower == "stable") {
        cl_id = here.branch ? here.branch->info.stable_head_cl_id : 0;
        if (cl_id == 0) {
            get_refused(c, tprint("No stable changelist in %:%", here.project ? here.project->data.name : "",
                                  here.branch ? here.branch->data.name : ""));
            return false;
        }
    } else if (lower == "current") {
        cl_id = ws->current_cl_id;
        if (cl_id == 0) {
            get_refused(c, "Cannot get changelist since the workspace is not currently in valid changelist id");
            return false;
        }
    } else if (here.project && here.branch) {
        u64 packed = kiv_string_to_shelf_id(here.project, *here.branch, ws->current_cl_id, text, false);
        cl_id = (u32)packed;
        if (cl_id == 0) {
            if (!kiv_tag_name_is_valid(text)) {
                get_refused(c,
                            tprint("Cannot get changelist since '%' is not a valid changelist id nor tag name", text));
                return false;
            }
            cl_id = kiv_project_get_cl_with_tag(here.project, text);
            if (cl_id == 0) {
                get_refused(c, tprint("Cannot get changelist since there is no changelist with tag '%'", text));
                return false;
            }
        }
    }
    *found = cl_id;
    return true;
}

static bool kiv_queued_get_changelist_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    const Kiv_Queued_Get &get = q->data.get;
    u32 cl_id = get.cl_id;
    if (!get.by_id && !find_named_cl(c, get.cl_id_or_tag, &cl_id)) return true;
    scan_before_get(c);
    kiv_client_get(c, cl_id, get.full_get);
    // A get that did not start is a failed operation of this run.
    if (c->ws.state != Kiv_Client_State::GETTING) kiv_client_queue_note_failure(c);
    return true;
}

void kiv_client_queue_get(Kiv_Client *c, u32 project_id, u32 branch_id, std::string_view cl_id_or_tag) {
    Kiv_Queued_Request *q =
        kiv_queued_request_create(c, Kiv_Queued_Request_Type::GET_CHANGELIST, project_id, branch_id);
    q->proc = &kiv_queued_get_changelist_proc;
    q->data.get.cl_id_or_tag = std::string(cl_id_or_tag);
}

void kiv_client_queue_get(Kiv_Client *c, u32 project_id, u32 branch_id, u32 cl_id, bool full_get) {
    Kiv_Queued_Request *q =
        kiv_queued_request_create(c, Kiv_Queued_Request_Type::GET_CHANGELIST, project_id, branch_id);
    q->proc = &kiv_queued_get_changelist_proc;
    q->data.get.cl_id = cl_id;
    q->data.get.by_id = true;
    q->data.get.full_get = full_get;
}

void kiv_client_get_lost_connection(Kiv_Client *c) {
    if (c->ws.state != Kiv_Client_State::GETTING) return;
    log_error("Get stopped, the connection to the server was lost. Files already written stay; get again to finish.");
    if (file_is_open(c->get.workspace_file)) file_close(&c->get.workspace_file);
    if (!c->get_replacement.temporary.empty()) (void)delete_file(c->get_replacement.temporary);
    c->get_replacement = Replacement_File{};
    kiv_client_get_abandon_copies(c);
    kiv_client_get_cancel(c, true);
}
