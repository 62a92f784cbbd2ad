#include "repo/Kiv_Asset_Path_Check.h"

#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Revision.h"

u32 kiv_revision_asset_without_path(const Kiv_Project *project, const Kiv_Changelist_Revision &revision) {
    // Ids 1 to last_asset_id are all held once loaded.
    const u32 last = project->asset_path_db.last_asset_id;
    for (const Kiv_Asset_Rename &r : revision.renames)
        if (r.asset_id > last) return r.asset_id;
    for (const Kiv_Asset_Change &c : revision.changes)
        if (c.asset_id > last) return c.asset_id;
    return 0;
}

Kiv_Asset_Without_Path kiv_project_find_asset_without_path(Kiv_Project *project) {
    const size_t count = project->cl_db.cl_entries.size();
    for (size_t i = 0; i < count; i++) {
        const u32 cl_id = project->cl_db.cl_entries[i].cl_id;
        Kiv_Changelist cl;
        // One that does not load names nothing here; the integrity check reports it.
        if (!kiv_project_load_cl(project, cl_id, &cl)) continue;
        u32 missing = 0;
        if (cl.state == Kiv_Changelist_State::COMMITTED) {
            missing = kiv_revision_asset_without_path(project, cl.committed_revision);
        } else if (cl.state == Kiv_Changelist_State::SHELVED && cl.num_revisions >= 1) {
            Kiv_Changelist_Revision newest;
            if (kiv_project_load_cl_revision(project, cl, cl.num_revisions, &newest))
                missing = kiv_revision_asset_without_path(project, newest);
            kiv_cl_revision_free(&newest);
        }
        kiv_cl_free(&cl);
        if (missing != 0) return {cl_id, missing};
    }
    return {};
}
