#pragma once
// The "Files" panel: the workspace's folder tree, one row per entry, folders
// opened in place. Only the rows inside the visible band are drawn; the
// others only move the cursor, and closed folders are not walked at all.
#include "workspace/Kiv_Workspace.h"

struct Kiv_Client;

// One step of indentation per folder level, in pixels (not scaled).
constexpr f32 KIV_FILES_INDENT = 27.0f;

// Draws the rows of the folder's children, and of their open sub-folders,
// from *row_top on; *row_top advances by one row height per row walked,
// drawn or not. Deleted entries end a folder's walk: they are last.
void render_workspace_directory(Kiv_Workspace_File *folder, s64 *depth, Kiv_Client *client, f32 *row_top,
                                f32 visible_top, f32 visible_bottom);

struct Kiv_Files_Position {
    f32 position = 0;  // below the folder's first row
    bool found = false;
};
// Where the target's row lies in the open part of the tree under the folder.
// The walk counts what the drawing shows: it too stops at a deleted entry.
Kiv_Files_Position get_ws_file_position_in_files(Kiv_Workspace *workspace, Kiv_Workspace_File *folder,
                                                 Flat_Array_Locator target, f32 row_height);

// The panel's contents, inside the panel window the shell opens.
void kiv_gui_files_panel(Kiv_Client *client);
