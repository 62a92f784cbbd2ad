/*
 * Compares the asset ids a revision names, renames before changes, with the highest id given out,
 * and stops at the first above it.
 */
#include "repo/Kiv_Asset_Path_Check.h"

u32 kiv_revision_asset_without_path(const Kiv_Project *project, const Kiv_Changelist_Revision &revision) {
    // Ids 1 to last_asset_id are all held once loaded.
    const u32 last = project->asset_path_db.last_asset_id;
    for (const Kiv_Asset_Rename &r : revision.renames)
        if (r.asset_id > last) return r.asset_id;
    for (const Kiv_Asset_Change &c : revision.changes)
        if (c.asset_id > last) return c.asset_id;
    return 0;
}
