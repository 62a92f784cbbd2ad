#pragma once
// Moving a workspace to another project and branch. What belonged to the old
// branch goes: the cached file data and ws_files.db, its changelists,
// conflicts and merges, the per-file statuses and locks. The new branch's own
// changelists are read from its folder; the old branch's stay in theirs.
#include "workspace/Kiv_Ws_Client.h"

struct Kiv_Asset_Db;

// True when the workspace is now on a project and branch the client knows
// (the caller then tells the server its current changelist). Ids naming
// nothing known yet are taken and nothing more is done.
bool kiv_workspace_switch_branch(Kiv_Ws_Client *client, u32 project_id, u32 branch_id, bool revert_local_changes);

// Below the folder: every file loses its status and lock flags, and an asset
// id that the branch's assets do not hold, unless the switch left the file.
void clear_ws_file_data(Kiv_Workspace_File *directory, Kiv_Asset_Db *asset_db, Kiv_Workspace *workspace);

// The branch folder's switched.db into the workspace's table; a missing or
// unreadable file leaves it empty (files then read as changed, as before).
void kiv_workspace_load_switched_files(Kiv_Workspace *ws);
// Writes the table into the branch folder (removes the file when empty).
bool kiv_workspace_save_switched_files(Kiv_Workspace *ws);
// The file's status once its bytes are weighed against what the switch (or
// a get that did not end well) left there: NONE while it still holds them.
// An entry the file no longer matches is dropped for good: what it holds now
// is local work or the workspace's own revision.
Kiv_Workspace_File_Status kiv_workspace_switched_status(Kiv_Workspace *ws, const Kiv_Workspace_File *file,
                                                        Kiv_Workspace_File_Status status);
// Whether the file still holds bytes a switch left there, which a get of
// the branch replaces.
bool kiv_workspace_file_is_switched(const Kiv_Workspace *ws, const Kiv_Workspace_File *file);
