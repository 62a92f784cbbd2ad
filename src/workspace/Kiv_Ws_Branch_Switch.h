#pragma once
// Moving a workspace to another project and branch. What belonged to the old
// branch goes: the cached file data and ws_files.db, its changelists,
// conflicts and merges, the per-file statuses and locks. The new branch's own
// changelists are read from its folder; the old branch's stay in theirs. The
// files, and the base each rests on, stay: the switch fetches nothing.
#include "workspace/Kiv_Ws_Client.h"

struct Kiv_Asset_Db;

// True when the workspace is now on a project and branch the client knows;
// the server is then told its current changelist (procs.notify_current_cl).
// Ids naming nothing known yet are taken and nothing more is done.
bool kiv_workspace_switch_branch(Kiv_Ws_Client *client, u32 project_id, u32 branch_id, bool revert_local_changes);
// The workspace took ids of a branch the client learnt of only later: now
// that the branch is known, its changelists, merges and conflicts are taken
// as a switch to it takes them. False while the branch is still unknown.
bool kiv_workspace_take_learnt_branch(Kiv_Ws_Client *client);

// Below the folder: every file loses its status and lock flags, and an asset
// id that the branch's assets do not hold, unless the file rests on a
// revision of it.
void clear_ws_file_data(Kiv_Workspace_File *directory, Kiv_Asset_Db *asset_db, Kiv_Workspace *workspace);
