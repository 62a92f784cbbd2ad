#pragma once
// Client side: manifest.db remembers until when each cached revision counts
// as in use, so that revisions left unused for a day are deleted when the
// workspace is opened; and the listing of the assets a branch holds at a
// changelist.
#include <span>

#include "repo/Kiv_Project.h"

// One asset of a changelist listing and the revision it has there.
struct Kiv_Cl_Asset {
    u32 asset_id = 0;
    Kiv_Asset_Revision revision;
};

// Writes the rows to the project's manifest.db.
[[nodiscard]] bool kiv_project_save_manifest_db(const Kiv_Project *project,
                                                std::span<const Kiv_Manifest_Db_Entry> entries);
// Writes one row per cached manifest when the cache changed since the last
// save; the cache stays marked changed when the write fails.
[[nodiscard]] bool kiv_project_save_manifest_db(Kiv_Project *project);
// Reads the rows into entries. A file of an older data version is replaced
// at once by the rows of the cache. False when the file does not decode.
bool kiv_project_load_manifest_db(Kiv_Project *project, Array<Kiv_Manifest_Db_Entry> *entries);
// At the opening of a workspace: deletes the cached revision folders of the
// rows whose time has passed (time_expires <= now) and writes the rest back
// when any was dropped. Returns how many rows were dropped.
s64 kiv_project_expire_cached_revisions(Kiv_Project *project, Dideri_Time now);

// Every asset that exists on the changelist's branch at that changelist,
// with its newest revision not after it (deleted ones left out), in
// temporary storage. Empty for 0, an id beyond the index, or a branch that
// cannot be loaded (logged).
std::span<Kiv_Cl_Asset> kiv_project_get_cl_assets_talloc(Kiv_Project *project, u32 cl_id);
// The same assets one by one, for a caller that reads each once: the branch
// whose database holds them (loaded; null as above), and an asset's revision
// at the changelist (null when it has none there or was deleted).
Kiv_Branch *kiv_project_get_cl_assets_branch(Kiv_Project *project, u32 cl_id);
const Kiv_Asset_Revision *kiv_asset_revision_at_cl(const Kiv_Asset &asset, u32 cl_id);
