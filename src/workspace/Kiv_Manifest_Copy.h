#pragma once
// One asset's content as a changelist revision stored it, copied out of the
// workspace's manifest chunks to a file (a base or remote copy for a diff or
// merge tool, or over a workspace file when the user takes theirs), and the
// small copies that conflict resolution makes before and after a merge.
//
// A copy never leaves a half-written file behind: the content goes into a
// temporary file beside the destination and replaces it only when all of it
// arrived and, for content out of the chunks, its size and XXH64 checksum
// are those its changelist revision records. Until then the old file stays
// as it was. A destination that cannot be replaced (its folder read-only,
// the disk full) but already holds exactly that content counts as copied,
// with a warning. Every failure is logged at ERROR where it happens.
#include "repo/Kiv_Changelist.h"
#include "workspace/Kiv_Ws_Client.h"

// Writes asset asset_id as stored for the shelf to path, whose folder must exist.
bool kiv_copy_from_manifest_to_path(Kiv_Ws_Client *client, u32 asset_id, Kiv_Shelf_Id shelf_id, std::string_view path);
// The same over the workspace file; refused when its path would leave the
// workspace (kiv_workspace_get_checked_path_talloc).
bool kiv_copy_from_manifest_to_workspace(Kiv_Ws_Client *client, const Kiv_Workspace_File *ws_file,
                                         Kiv_Shelf_Id shelf_id);
// Saves the workspace file to its local temporary copy; with restore it first
// puts an existing temporary copy back over the workspace file.
bool kiv_copy_local_to_temp(Kiv_Ws_Client *client, const Kiv_Workspace_File *ws_file, bool is_merge, bool restore);
// Copies the bytes of one file over another (created when missing).
bool kiv_copy_file(std::string_view source, std::string_view destination);
