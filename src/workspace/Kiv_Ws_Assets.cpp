#include "workspace/Kiv_Ws_Assets.h"

#include <algorithm>

#include "Platform/Platform_Threads.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Manifest_Db.h"
#include "workspace/Kiv_Ws_Bases.h"

// Asset ids added later rarely make the list reallocate.
static constexpr size_t MIN_ASSET_CAPACITY = 65536;

// False when the changelist cannot be had or is not committed: the client's
// copy of the project is then not what the list may be built from.
static bool apply_changelist(Kiv_Project *project, Array<u32> *held, u32 cl_id) {
    Kiv_Changelist *cl = kiv_project_get_cl(project, cl_id);
    if (!cl || cl->state != Kiv_Changelist_State::COMMITTED) {
        log_error("Can't build the workspace's asset list: % of project % is %", kiv_cl_id_tprint(cl_id),
                  project->data.name, cl ? "not committed" : "missing");
        return false;
    }
    for (const Kiv_Asset_Change &change : cl->committed_revision.changes) {
        if (change.asset_id == 0 || change.asset_id > held->size()) continue;
        (*held)[change.asset_id - 1] = change.type == Kiv_Asset_Change_Type::DEL ? 0 : cl->id;
    }
    return true;
}

// The changelists of the branch after `after` up to `current`, oldest first;
// false when the chain does not lead back to `after`.
static bool collect_newer(Kiv_Project *project, u32 after, u32 current, Array<u32> *ids) {
    for (u32 id = current; id > after;) {
        ids->push_back(id);
        Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(project, id);
        if (!entry || entry->prev_committed_cl_id >= id) return false;
        id = entry->prev_committed_cl_id;
    }
    std::reverse(ids->begin(), ids->end());
    return true;
}

// What the list was built with may be moved on from only when nothing it
// counted has left: the current changelist did not go back, and every
// changelist committed from here then is still held.
static bool can_continue(const Kiv_Workspace &ws) {
    const Kiv_Workspace_Assets &a = ws.assets;
    if (a.built_with_current_cl_id == 0 || a.built_with_current_cl_id > ws.current_cl_id) return false;
    for (u32 id : a.built_with_committed_cl_ids) {
        if (id <= ws.current_cl_id) continue;
        if (std::find(ws.committed_cl_ids.begin(), ws.committed_cl_ids.end(), id) == ws.committed_cl_ids.end())
            return false;
    }
    return true;
}

// Past this many assets the table is read by a few threads, each a share of
// its buckets: every asset and its revisions miss the caches.
static constexpr size_t ASSETS_READ_APART = 16384;

// Each asset's changelist at cl_id (0: none) into its slot of held.
static void hold_revisions_at(const Kiv_Asset_Table &assets, u32 cl_id, Array<u32> *held) {
    auto read = [&](size_t from, size_t to) {
        for (size_t p = from; p < to; p++)
            if (const auto *it = assets.place_record(p))
                if (const Kiv_Asset_Revision *r = kiv_asset_revision_at_cl(it->second, cl_id))
                    if (it->first != 0 && it->first <= held->size()) (*held)[it->first - 1] = r->cl_id;
    };
    run_in_shares(assets.places(), assets.size() < ASSETS_READ_APART ? 1 : share_threads(8), read);
}

static void update_assets(Kiv_Ws_Client *client, bool force) {
    Kiv_Workspace *ws = client->workspace;
    Kiv_Workspace_Assets *a = &ws->assets;
    a->version++;
    if (force) {
        a->built_with_current_cl_id = 0;
        a->built_with_committed_cl_ids.clear();
        a->asset_cl_ids.clear();
    }
    Kiv_Project *project = kiv_ws_client_project(client);
    if (!project || !kiv_ws_client_branch(client, project)) return;
    if (a->built_with_current_cl_id == ws->current_cl_id && a->built_with_committed_cl_ids == ws->committed_cl_ids)
        return;

    Array<u32> &held = a->asset_cl_ids;
    size_t count = project->asset_path_db.last_asset_id;  // the path list keeps spare slots
    size_t room = std::max(MIN_ASSET_CAPACITY, (size_t)((f32)count * 1.5f));
    if (held.capacity() < room) held.reserve(room);
    held.resize(count, 0);

    bool from_scratch = !can_continue(*ws);
    if (!from_scratch && a->built_with_current_cl_id < ws->current_cl_id) {
        Array<u32> newer;
        from_scratch = !collect_newer(project, a->built_with_current_cl_id, ws->current_cl_id, &newer);
        for (size_t i = 0; i < newer.size() && !from_scratch; i++)
            from_scratch = !apply_changelist(project, &held, newer[i]);
    }
    if (from_scratch) {
        std::fill(held.begin(), held.end(), 0);
        // Read off the table: a copy of every asset's revision would be megabytes of fresh pages.
        if (Kiv_Branch *branch = kiv_project_get_cl_assets_branch(project, ws->current_cl_id))
            hold_revisions_at(branch->asset_db.assets, ws->current_cl_id, &held);
    }
    bool committed_ok = true;
    for (u32 id : ws->committed_cl_ids) committed_ok &= apply_changelist(project, &held, id);

    // A committed changelist not yet in the client's copy: built again next time.
    a->built_with_current_cl_id = committed_ok ? ws->current_cl_id : 0;
    if (committed_ok)
        a->built_with_committed_cl_ids = ws->committed_cl_ids;
    else
        a->built_with_committed_cl_ids.clear();
}

void kiv_workspace_update_assets(Kiv_Ws_Client *client, bool force) {
    update_assets(client, force);
    // A workspace an earlier version left has its files' bases made from this list.
    kiv_ws_bases_build_if_needed(client);
}
