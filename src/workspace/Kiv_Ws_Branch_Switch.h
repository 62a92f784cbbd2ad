#pragma once
// Moving a workspace to another project and branch. What belonged to the old
// branch goes: the cached file data and ws_files.db, its changelists,
// conflicts and merges, the per-file statuses and locks. The new branch's own
// changelists are read from its folder; the old branch's stay in theirs.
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
// id that the branch's assets do not hold, unless the switch left the file.
void clear_ws_file_data(Kiv_Workspace_File *directory, Kiv_Asset_Db *asset_db, Kiv_Workspace *workspace);

// The branch folder's switched.db into the workspace's table; a missing or
// unreadable file leaves it empty (files then read as changed, as before).
void kiv_workspace_load_switched_files(Kiv_Workspace *ws);
// Writes the table into the branch folder (removes the file when empty).
bool kiv_workspace_save_switched_files(Kiv_Workspace *ws);
// The file's status once its bytes are weighed against what the switch (or
// a get that did not end well) left there: NONE while it still holds them.
// The entry stays for an edit made over those bytes; it goes once the file
// is back at the workspace's revision or deleted.
Kiv_Workspace_File_Status kiv_workspace_switched_status(Kiv_Workspace *ws, const Kiv_Workspace_File *file,
                                                        Kiv_Workspace_File_Status status);
// Whether the file still holds bytes a switch left there, which a get of
// the branch replaces.
bool kiv_workspace_file_is_switched(const Kiv_Workspace *ws, const Kiv_Workspace_File *file);
// Whether the file was edited (or added) over such bytes: it is no change
// of the workspace's revision, so it is not committed before a get has met
// it and raised its conflict.
bool kiv_workspace_file_rests_on_switched(const Kiv_Workspace *ws, const Kiv_Workspace_File *file);

// How many of the files the table names are still as they were left, and
// how many were changed over them.
struct Kiv_Switched_Count {
    s64 held = 0;
    s64 changed = 0;
};
Kiv_Switched_Count kiv_workspace_count_switched(Kiv_Workspace *ws, const Kiv_Project *project);
// The lines that tell the user of them (each ending in a line feed); empty
// for none.
std::string kiv_workspace_switched_note(const Kiv_Switched_Count &count);
