#pragma once
// Names of the copies handed to diff and merge tools in a temporary folder:
// the same version of the same asset always gets the same file, named
// after the file's own name with its side, shelf id and asset id, e.g.
// "Rock_[remote][987_2][1234].psd" and "Rock_[local][1234].psd".
//
// Every procedure takes a folder ending in "/"; an empty one means the
// workspace's temp_path. The results live in temporary storage. A result is
// empty when no safe name is there to build it from: the name must be one
// file name (or, for an asset, a safe relative path whose last part is one)
// that a peer cannot use to reach outside the folder.
#include "repo/Kiv_Asset.h"
#include "repo/Kiv_Changelist.h"
#include "workspace/Kiv_Workspace.h"

// The "remote" copy (is_base false) or the "base" copy (is_base true) at a shelf.
std::string_view kiv_workspace_get_temp_remote_path_talloc(const Kiv_Workspace *workspace,
                                                           const Kiv_Workspace_File *ws_file, Kiv_Shelf_Id shelf_id,
                                                           bool is_base, std::string_view folder);
// The same, named as the asset was named at the shelf's changelist (its
// newest name for changelist 0).
std::string_view kiv_workspace_get_temp_remote_path_talloc(const Kiv_Workspace *workspace, const Kiv_Asset *asset,
                                                           Kiv_Shelf_Id shelf_id, bool is_base,
                                                           std::string_view folder);
// The "local" copy, or "local_merge" (kept while a merge tool works on the file).
std::string_view kiv_workspace_get_temp_local_path_talloc(const Kiv_Workspace *workspace,
                                                          const Kiv_Workspace_File *ws_file, bool is_merge,
                                                          std::string_view folder);
// The same, named as the asset is at the workspace's current changelist.
std::string_view kiv_workspace_get_temp_local_path_talloc(const Kiv_Workspace *workspace, const Kiv_Asset *asset,
                                                          bool is_merge, std::string_view folder);
// Creates (or empties) the file "empty" in temp_path and gives its path;
// empty when it cannot be created. The folder is not created here.
std::string_view kiv_workspace_create_temp_empty_file(const Kiv_Workspace *workspace);

// The name an asset had at a changelist: the last of its names from a
// changelist not after it, the last of all for 0; empty when none.
std::string_view kiv_asset_name_at(const Kiv_Asset *asset, u32 cl_id);
