#include "workspace/Kiv_Conflict_Db.h"

#include <algorithm>

#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Repo_Files.h"
#include "repo/Kiv_Repo_Paths.h"
#include "workspace/Kiv_Ws_Bases.h"
#include "workspace/Kiv_Ws_Db_Read.h"
#include "workspace/Kiv_Ws_File_Tree.h"

// ---- The file ---------------------------------------------------------------------

void kiv_conflict_db_load(Kiv_Conflict_Db *db, std::string_view folder) {
    Kiv_Conflict_Table().swap(db->conflicts);
    db->has_changes = false;
    db->load_failed = false;
    std::string path = sprint("%0%", folder, KIV_CONFLICT_DB_FILE);
    Array<Kiv_Conflict> records;
    u32 data_version = 0;
    Kiv_Ws_Db_Read read = kiv_ws_db_read(path, &records, &data_version);
    if (read == Kiv_Ws_Db_Read::FAILED) db->load_failed = true;
    for (const Kiv_Conflict &c : records) db->conflicts[c.asset_id] = c;
    if (read == Kiv_Ws_Db_Read::UPGRADE) {
        db->has_changes = true;
        kiv_log_file_upgrade(path, data_version);
        (void)kiv_conflict_db_save(db, folder);  // logged; the old file still holds the same records
    }
    db->has_changes = false;
}

bool kiv_conflict_db_save(Kiv_Conflict_Db *db, std::string_view folder) {
    if (!db->has_changes) return true;
    std::string path = sprint("%0%", folder, KIV_CONFLICT_DB_FILE);
    if (db->load_failed) {
        log_error("Not saving %: the file there did not load and is kept until it is repaired or removed", path);
        return false;
    }
    Array<Kiv_Conflict> records;
    records.reserve(db->conflicts.size());
    for (const auto &[asset_id, c] : db->conflicts) records.push_back(c);
    // The table's order means nothing; by asset id the same table always gives the same file.
    std::sort(records.begin(), records.end(),
              [](const Kiv_Conflict &a, const Kiv_Conflict &b) { return a.asset_id < b.asset_id; });
    if (!kiv_repo_save_binary(path, records)) return false;
    db->has_changes = false;
    return true;
}

void kiv_client_load_conflict_db(Kiv_Ws_Client *client) {
    std::string_view folder = kiv_ws_db_folder(client->workspace);
    if (!folder.empty()) kiv_conflict_db_load(&client->workspace->conflict_db, folder);
}

bool kiv_client_save_conflict_db(Kiv_Ws_Client *client) {
    std::string_view folder = kiv_ws_db_folder(client->workspace);
    return folder.empty() || kiv_conflict_db_save(&client->workspace->conflict_db, folder);
}

// ---- The base of the two sides ------------------------------------------------------

static bool merged(const Kiv_Changelist &into, u32 cl_id) {
    for (const Kiv_Merge &m : into.committed_revision.merges)
        if (m.cl_id == cl_id) return true;
    return false;
}

// Whether a changelist is in the branch's own history: the branch's, or one
// of the branch it grew from up to where it grew (and so on up).
static bool in_history(Kiv_Project *project, const Kiv_Branch *branch, u32 cl_id) {
    u32 limit = 0xFFFFFFFFu;
    for (int depth = 0; branch && depth < 64; depth++) {
        const Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(project, cl_id);
        if (!entry) return false;
        if (entry->branch_id == branch->data.id) return cl_id <= limit;
        const u32 root = branch->data.root_cl_id;
        const Kiv_Changelist_Entry *root_entry = root != 0 ? kiv_project_get_cl_entry(project, root) : nullptr;
        if (!root_entry) return false;
        limit = std::min(limit, root);
        branch = kiv_project_get_branch_by_id(project, root_entry->branch_id);
    }
    return false;
}

// What the local side was made from: the revision the file rests on (its
// bytes were last written from or committed as). A revision of the
// workspace's branch's own history arriving (a get) meets the local side
// there; one of another branch (a merge) meets it at the newest changelist
// revision both histories hold, walked back from that revision. {0, 0} for a
// file of the user's own (never got, added over a deletion), for bytes of an
// unknown revision, and when the histories do not meet (or cannot be told).
static Kiv_Shelf_Id find_base(Kiv_Ws_Client *client, u32 asset_id, Kiv_Shelf_Id remote_shelf_id) {
    const Kiv_Ws_File_Base *base = kiv_ws_base(client->workspace, asset_id);
    if (!base || (base->flags & Kiv_Ws_Base_Flags::DELETED) || base->revision.cl_id == KIV_BASE_UNKNOWN_CL) return {};
    Kiv_Project *project = kiv_ws_client_project(client);
    Kiv_Branch *local_branch = kiv_ws_client_branch(client, project);
    Kiv_Changelist_Entry *entry = project ? kiv_project_get_cl_entry(project, remote_shelf_id.cl_id) : nullptr;
    if (!local_branch || !entry || in_history(project, local_branch, remote_shelf_id.cl_id)) return base->revision;

    if (entry->branch_id == 0 || entry->branch_id > project->branch_db.branches.size()) return {};
    const u32 remote_branch_id = entry->branch_id;
    Kiv_Branch *remote_branch = &project->branch_db.branches[remote_branch_id - 1];
    if (remote_branch->load_state != Kiv_Branch_Load_State::LOADED &&
        !kiv_branch_init(remote_branch, project, kiv_project_get_branch_path_talloc(project, remote_branch_id)))
        return {};
    // Looked up after the remote branch loaded, which may have built from the local one.
    const Kiv_Asset *local = kiv_asset_db_get(&local_branch->asset_db, asset_id);
    const Kiv_Asset *remote = kiv_asset_db_get(&remote_branch->asset_db, asset_id);
    if (!local) return {};
    s64 h = (s64)local->revisions.size() - 1;
    while (h >= 0 && local->revisions[(size_t)h].cl_id != base->revision.cl_id) h--;
    if (h < 0) return {};  // the file rests on another branch's revision
    const Kiv_Asset_Revision &held = local->revisions[(size_t)h];
    if (held.cl_id < remote_branch->data.root_cl_id) return {held.cl_id, held.cl_revision};

    if (!remote || remote_shelf_id.cl_id == 0) return {};
    s64 r = (s64)remote->revisions.size() - 1;
    while (r >= 0 && remote->revisions[(size_t)r].cl_id > remote_shelf_id.cl_id) r--;
    if (r < 0) return {};

    for (s64 i = h; i >= 0; i--) {
        // Loading more changelists leaves this one in place: the table keeps its nodes.
        Kiv_Changelist *cl = kiv_project_get_cl(project, local->revisions[(size_t)i].cl_id);
        if (!cl) continue;
        for (s64 j = r; j >= 0; j--) {
            Kiv_Changelist *cr = kiv_project_get_cl(project, remote->revisions[(size_t)j].cl_id);
            if (!cr) continue;
            if (cl->id == cr->id || merged(*cr, cl->id)) return {cl->id, cl->committed_revision.revision};
            if (merged(*cl, cr->id)) return {cr->id, cr->committed_revision.revision};
        }
    }
    return {};
}

// ---- Entries ----------------------------------------------------------------------

void kiv_client_add_conflict(Kiv_Ws_Client *client, const Kiv_Workspace_File *ws_file, Kiv_Shelf_Id remote_shelf_id,
                             bool remote_deleted) {
    if (!ws_file || ws_file->asset_id == 0) return;
    kiv_client_add_conflict(client, ws_file->asset_id, ws_file->transient_data.status == Kiv_Workspace_File_Status::DEL,
                            remote_shelf_id, remote_deleted);
}

void kiv_client_add_conflict(Kiv_Ws_Client *client, u32 asset_id, bool deleted, Kiv_Shelf_Id remote_shelf_id,
                             bool remote_deleted) {
    if (asset_id == 0) return;
    Kiv_Conflict_Db *db = &client->workspace->conflict_db;
    auto found = db->conflicts.find(asset_id);
    if (found != db->conflicts.end()) {
        found->second.remote_shelf_id = remote_shelf_id;
        found->second.remote_deleted = remote_deleted;
        found->second.state = Kiv_Conflict_State::NEEDS_RESOLVING;
        db->has_changes = true;
        return;
    }
    Kiv_Shelf_Id base = find_base(client, asset_id, remote_shelf_id);
    log_info("Adding conflict for %. Remote: %, Base: %", kiv_asset_id_tprint(asset_id),
             kiv_shelf_id_tprint(remote_shelf_id.cl_id, remote_shelf_id.cl_revision),
             kiv_shelf_id_tprint(base.cl_id, base.cl_revision));
    Kiv_Conflict c{};
    c.asset_id = asset_id;
    c.base_shelf_id = base;
    c.remote_shelf_id = remote_shelf_id;
    c.state = Kiv_Conflict_State::NEEDS_RESOLVING;
    c.deleted = deleted;
    c.remote_deleted = remote_deleted;
    db->conflicts.emplace(asset_id, c);
    db->has_changes = true;
}

Kiv_Conflict_Arrival kiv_conflict_arrival(const Kiv_Conflict *existing, Kiv_Shelf_Id arriving, bool keeps_local_work) {
    using A = Kiv_Conflict_Arrival;
    const bool resolved = existing && existing->state >= Kiv_Conflict_State::RESOLVED_OURS;
    if (!keeps_local_work) return resolved && existing->remote_shelf_id != arriving ? A::DROP : A::KEEP;
    if (!existing) return A::ADD;
    if (existing->remote_shelf_id == arriving) return A::KEEP;
    return resolved ? A::RAISE_AGAIN : A::MOVE_REMOTE;
}

bool kiv_client_conflict_arrives(Kiv_Ws_Client *client, u32 asset_id, bool deleted, Kiv_Shelf_Id arriving,
                                 bool remote_deleted, Kiv_Conflict_Arrival arrival) {
    using A = Kiv_Conflict_Arrival;
    Kiv_Conflict_Db *db = &client->workspace->conflict_db;
    switch (arrival) {
        case A::KEEP: return false;
        case A::DROP:
        case A::RAISE_AGAIN: {
            const bool erased = db->conflicts.erase(asset_id) > 0;
            if (erased) db->has_changes = true;
            if (arrival == A::DROP) return erased;
            [[fallthrough]];
        }
        case A::ADD:
        case A::MOVE_REMOTE: kiv_client_add_conflict(client, asset_id, deleted, arriving, remote_deleted); return true;
    }
    return false;
}

Kiv_Conflict kiv_client_get_conflict(Kiv_Ws_Client *client, const Kiv_Workspace_File *ws_file) {
    if (!ws_file || ws_file->asset_id == 0) return {};
    const Kiv_Conflict *c = kiv_client_get_conflict(client, ws_file->asset_id);
    return c ? *c : Kiv_Conflict{};
}

Kiv_Conflict *kiv_client_get_conflict(Kiv_Ws_Client *client, u32 asset_id) {
    Kiv_Conflict_Table &table = client->workspace->conflict_db.conflicts;
    auto found = table.find(asset_id);
    return found == table.end() ? nullptr : &found->second;
}

void kiv_client_set_conflict(Kiv_Ws_Client *client, u32 asset_id, Kiv_Conflict_State state) {
    assert_and_break(state != Kiv_Conflict_State::NONE);
    Kiv_Conflict *c = kiv_client_get_conflict(client, asset_id);
    if (!c || c->state == state) return;
    c->state = state;
    client->workspace->conflict_db.has_changes = true;
}

void kiv_client_set_conflict(Kiv_Ws_Client *client, const Kiv_Workspace_File *ws_file, Kiv_Conflict_State state) {
    if (ws_file && ws_file->asset_id != 0) kiv_client_set_conflict(client, ws_file->asset_id, state);
}

void kiv_client_clear_conflict(Kiv_Ws_Client *client, std::span<Kiv_Workspace_File *const> ws_files) {
    Kiv_Conflict_Db *db = &client->workspace->conflict_db;
    for (const Kiv_Workspace_File *file : ws_files)
        if (file && file->asset_id != 0 && db->conflicts.erase(file->asset_id) > 0) db->has_changes = true;
}

// Whether the node, or anything below it, is a change of the user's (a
// delete too: the entry in the way is then what the user took out).
static bool holds_change(Kiv_Workspace *ws, const Kiv_Workspace_File *node, int depth = 0) {
    if (node->transient_data.status != Kiv_Workspace_File_Status::NONE) return true;
    if (!node->is_directory || depth > 256) return false;
    for (Flat_Array_Locator id : node->children) {
        const Kiv_Workspace_File *child = kiv_ws_file_get(ws, id);
        if (child && holds_change(ws, child, depth + 1)) return true;
    }
    return false;
}

// The user's entry that holds an asset off where it would go: one of the
// other kind at its name, or a file where a folder above it goes. Null when
// nothing the tree knows is in the way.
static const Kiv_Workspace_File *entry_in_the_way(Kiv_Workspace *ws, std::string_view path_norm) {
    const bool folder = path_norm.ends_with('/');
    const std::string other =
        folder ? std::string(path_norm.substr(0, path_norm.size() - 1)) : std::string(path_norm) + "/";
    if (const Kiv_Workspace_File *at_name = kiv_workspace_get_with_relative_path_norm(ws, other)) return at_name;
    for (size_t slash = path_norm.find('/'); slash != std::string_view::npos && slash + 1 < path_norm.size();
         slash = path_norm.find('/', slash + 1)) {
        const Kiv_Workspace_File *above = kiv_workspace_get_with_relative_path_norm(ws, path_norm.substr(0, slash));
        if (above && !above->is_directory) return above;
    }
    return nullptr;
}

void kiv_client_drop_conflicts_without_local_work(Kiv_Ws_Client *client) {
    Kiv_Workspace *ws = client->workspace;
    Kiv_Conflict_Db *db = &ws->conflict_db;
    Kiv_Project *project = kiv_ws_client_project(client);
    const Kiv_Branch *branch = project ? kiv_ws_client_branch(client, project) : nullptr;
    if (db->conflicts.empty() || db->load_failed || !branch) return;
    Array<u32> settled;
    for (const auto &[asset_id, conflict] : db->conflicts) {
        const Kiv_Ws_File_Base *base = kiv_ws_base(ws, asset_id);
        // A resolution rests the file on the conflict's remote revision; once
        // it rests on another (written or committed since, on any branch),
        // what was settled is not what the file holds.
        if (conflict.state != Kiv_Conflict_State::NEEDS_RESOLVING) {
            if (base && base->revision.cl_id != KIV_BASE_UNKNOWN_CL && !(base->revision == conflict.remote_shelf_id))
                settled.push_back(asset_id);
            continue;
        }
        // A merge's stands for what another branch brings, not for a local change.
        if (!in_history(project, branch, conflict.remote_shelf_id.cl_id)) continue;
        const Kiv_Workspace_File *file = kiv_workspace_get_with_asset_id(ws, project, asset_id);
        // What arrived where the user's entry of the other kind stood (or below
        // a file of the user's) never landed here, and the branch has taken it
        // out since: nothing is left to meet, and theirs would bring back what
        // the team removed.
        if (!file && !base && kiv_ws_gone_by(ws, asset_id, conflict.remote_shelf_id.cl_id)) {
            settled.push_back(asset_id);
            continue;
        }
        // Without a file of its own, the conflict stood for the user's entry
        // that holds the asset off, or for a file the tree does not see (an
        // ignored one). Once the entry holds no work of the user's (committed
        // on another branch, reverted), the get may write the asset. With
        // nothing at the name it stays: a resolve may be writing theirs there
        // (and theirs, or the next get, settles it).
        if (!file) {
            const std::string_view path = kiv_ws_asset_path_norm(project, asset_id);
            if (path.empty()) continue;
            const Kiv_Workspace_File *entry = entry_in_the_way(ws, path);
            if (entry && !holds_change(ws, entry)) settled.push_back(asset_id);
            continue;
        }
        if (file->is_directory || file->was_deleted || !base || (base->flags & Kiv_Ws_Base_Flags::DELETED) ||
            file->transient_data.status != Kiv_Workspace_File_Status::NONE)
            continue;
        settled.push_back(asset_id);
    }
    for (u32 asset_id : settled) {
        log_debug("Dropping the conflict of %: it no longer stands for what the file holds",
                  kiv_asset_id_tprint(asset_id));
        db->conflicts.erase(asset_id);
        db->has_changes = true;
    }
}
