#pragma once
// The asset database of a branch (asset.db in the branch folder): for each
// asset on the branch, its true-case names and its content revisions, one
// entry per committed changelist that named or changed it. It is brought up
// to date from committed changelists; a branch made from a changelist of
// another branch first copies its parent's database as it stood there.
#include <span>

#include "repo/Kiv_Project.h"

// Loads asset.db into the branch's database (a missing file gives an empty
// one) and upgrades it. needs_catch_up tells whether the loaded file must be
// caught up with the branch head and saved (it was upgraded or is behind).
// False, logged, when the file exists but does not decode; the caller then
// leaves the branch unloaded, to try again later.
bool kiv_branch_init_asset_db(Kiv_Branch *branch, Kiv_Project *project, std::string_view branch_folder,
                              bool *needs_catch_up = nullptr);
// Begins reading and decoding branch folder + "asset.db" on a thread, for the
// next kiv_branch_init_asset_db of that folder, which takes the result when
// the file has not changed since (and reads it itself otherwise). What the
// decoding logs is logged when it is taken. One read ahead at a time; the
// next init of any branch ends it, and so does the drop.
void kiv_asset_db_read_ahead(std::string_view branch_folder);
void kiv_asset_db_drop_read_ahead();
// Writes branch folder + "asset.db", assets in ascending id.
[[nodiscard]] bool kiv_asset_db_save(const Kiv_Asset_Db *db, std::string_view branch_folder);
// Applies a committed changelist's committed revision: every rename appends
// a name (adding the asset when new), every change of a known asset appends
// a revision. False, changing nothing, unless the changelist is COMMITTED and
// not older than what the database was built from; true, changing nothing,
// for the changelist it was built up to, which is in it already.
bool kiv_asset_db_update_from_cl(Kiv_Asset_Db *db, const Kiv_Changelist &cl);
// Applies the branch's commits after built_from_head_cl_id up to its head,
// oldest first, following the branch's commit chain. False, logged, when a
// changelist of the chain (or the head's entry) cannot be found; what was
// applied before stays.
bool kiv_asset_db_catch_up(Kiv_Branch *branch, Kiv_Project *project);

// Stores an asset under its id (not 0, not yet present).
Kiv_Asset *kiv_asset_db_add(Kiv_Asset_Db *db, Kiv_Asset &&asset);
Kiv_Asset *kiv_asset_db_get(Kiv_Asset_Db *db, u32 asset_id);
// Frees every asset; built_from_head_cl_id keeps its value.
void kiv_branch_deinit_asset_db(Kiv_Branch *branch);

// The true name at a changelist (0: the newest); a view into the database.
std::string_view kiv_asset_get_true_name_no_alloc(const Kiv_Asset &asset, u32 cl_id);

struct Kiv_Asset_Revision_Found {
    const Kiv_Asset_Revision *revision = nullptr;
    s64 index = 0;  // from 1; 0 when none
};
// The revision a workspace holds: the newest change by the changelists it
// committed since it was last brought to current_cl_id (newest first), else
// the newest revision not after current_cl_id.
Kiv_Asset_Revision_Found kiv_asset_get_revision_for_workspace(const Kiv_Asset &asset,
                                                              std::span<const u32> committed_cl_ids, u32 current_cl_id);
bool kiv_asset_has_latest_revision_in_workspace(const Kiv_Asset &asset, std::span<const u32> committed_cl_ids,
                                                u32 current_cl_id);
