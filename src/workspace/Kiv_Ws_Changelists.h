#pragma once
// The workspace changelists of the current branch: creating, finding,
// filling, emptying and tidying them, the no-commit keyword in a comment, and
// ws_changelists.db in the branch folder.
#include "repo/Kiv_Project.h"
#include "workspace/Kiv_Workspace.h"

struct Kiv_Ws_Client;

constexpr std::string_view KIV_WS_CHANGELISTS_FILE_NAME = "ws_changelists.db";

// The lowest positive id no changelist has. The reference is valid until
// the list changes.
Kiv_Workspace_Changelist *kiv_workspace_create_changelist(Kiv_Workspace *workspace, bool make_default);
// Resets the changelist; removes it unless it is the default and others exist.
void kiv_workspace_destroy_changelist(Kiv_Workspace *workspace, Kiv_Workspace_Changelist *changelist);
Kiv_Workspace_Changelist *kiv_workspace_get_default_changelist(Kiv_Workspace *workspace, bool create);
Kiv_Workspace_Changelist *kiv_workspace_find_changelist(Kiv_Workspace *workspace, s64 id);
// Into the changelist of that id, or the default one (made when needed).
void kiv_workspace_add_file_to_changelist(Kiv_Workspace *workspace, Kiv_Workspace_File *file, s64 ws_cl_id);
void kiv_workspace_remove_file_from_changelist(Kiv_Workspace *workspace, Kiv_Workspace_File *file);
void kiv_workspace_move_to_changelist(Kiv_Workspace *workspace, Kiv_Workspace_Changelist *target,
                                      Kiv_Workspace_File *file, bool force);

Kiv_No_Commit kiv_ws_cl_get_no_commit(const Kiv_Workspace_Changelist &changelist, std::string_view keyword);
void kiv_ws_cl_set_no_commit(Kiv_Workspace_Changelist *changelist, std::string_view keyword);
void kiv_ws_cl_clear_no_commit(Kiv_Workspace_Changelist *changelist, std::string_view keyword);
// No shelf, no comment, no files, state NONE; id and is_open stay.
void kiv_ws_cl_reset(Kiv_Workspace_Changelist *changelist);

// Drops stale locators and files that no longer belong in a changelist
// (clearing their merges), then sorts the rest.
void kiv_workspace_sanitize_ws_cl(Kiv_Workspace *workspace, Kiv_Workspace_Changelist *changelist);
void kiv_workspace_sanitize_ws_cls(Kiv_Workspace *workspace);
// By relative_path bytes, a prefix first.
void kiv_order_ws_files(Array<Kiv_Workspace_File *> *files);
void kiv_order_ws_file_ids(Kiv_Workspace *workspace, Array<Flat_Array_Locator> *files);

// Clears the merges recorded for an asset (the merge database is saved by
// its owner).
void kiv_workspace_clear_merges(Kiv_Workspace *workspace, u32 asset_id);

// Needs the workspace's project and branch; false, writing nothing, without,
// or when the branch's file was there but could not be read.
[[nodiscard]] bool kiv_workspace_save_changelists(Kiv_Ws_Client *client);
// Reads the branch's file; memberships are remembered in the file tree's
// caches and applied when the files are created.
bool kiv_workspace_load_changelists(Kiv_Ws_Client *client);
// The file itself. A missing or unreadable file loads nothing; one that
// does not parse is logged and never written over. False when the file is
// there but could not be read or parsed.
bool kiv_ws_cl_db_load(Array<Kiv_Workspace_Changelist_Save> *changelists, std::string_view branch_folder);
[[nodiscard]] bool kiv_ws_cl_db_save(const Array<Kiv_Workspace_Changelist_Save> &changelists,
                                     std::string_view branch_folder);
