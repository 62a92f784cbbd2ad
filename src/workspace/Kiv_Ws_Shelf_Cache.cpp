/*
 * Collects the asset ids the shelf revision changed, strikes out those the changelist's files
 * still hold, and keeps the rest in the changelist's UI state.
 */
#include "workspace/Kiv_Ws_Shelf_Cache.h"

#include <algorithm>

#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Cl_Expression.h"
#include "repo/Kiv_Revision.h"
#include "workspace/Kiv_Ws_File_Tree.h"

void kiv_workspace_rebuild_shelf_cache(Kiv_Ws_Client *client, Kiv_Workspace_Changelist *changelist) {
    auto &cache = changelist->ui.shelf_cache;
    if (changelist->shelf_id.cl_id == 0) {
        cache.reset();
        return;
    }
    log_debug("Rebuilding % shelf cache", kiv_shelf_id_tprint(changelist->shelf_id));
    // Emptied before the lookups, so the early return below cannot leave ids of an earlier
    // revision behind.
    if (cache)
        cache->missing_asset_ids.clear();
    else
        cache = std::make_unique<Kiv_Workspace_Changelist_Ui_Shelf_Cache>();

    Kiv_Project *project = kiv_ws_client_project(client);
    Kiv_Changelist *cl = project ? kiv_project_get_cl(project, changelist->shelf_id.cl_id) : nullptr;
    Kiv_Changelist_Revision *revision =
        cl ? kiv_project_get_cl_revision(project, cl, changelist->shelf_id.cl_revision) : nullptr;
    // Null here covers a missing project, changelist or revision alike.
    if (!revision) return;
    Table<u32, bool> shelved;
    shelved.reserve(revision->changes.size());
    for (const Kiv_Asset_Change &change : revision->changes) shelved[change.asset_id] = true;
    for (Flat_Array_Locator id : changelist->files) {
        Kiv_Workspace_File *file = kiv_ws_file_get(client->workspace, id);
        // With 4, 7 and 9 shelved and files holding 7 and 0, ids 4 and 9 stay missing.
        if (file && file->asset_id != 0) shelved.erase(file->asset_id);
    }
    Array<u32> &missing = cache->missing_asset_ids;
    missing.reserve(shelved.size());
    for (auto &[asset_id, unused] : shelved) missing.push_back(asset_id);
    // Sorted so the order does not depend on how the table iterates.
    std::sort(missing.begin(), missing.end());
}
