#pragma once
// View state that the GUI's file, changes, history and diff views share for
// one workspace: the selection, the file under the mouse and the revision to
// show for it, the scroll target, and one-frame requests for context menus.
// Folders' expansion and a file's selection live in the file's ui_flags.
// Nothing of it is saved: it lasts while the workspace is open.
#include "workspace/Kiv_Workspace.h"

struct Kiv_Ws_Client;

constexpr s64 KIV_WORKSPACE_UI_PATH_BUFFER = 1024;

struct Kiv_Workspace_Ui {
    // The header bar edits the workspace path in place: 1,024 bytes once
    // used, the path cut to 1,023 of them and a 0 byte after it.
    Array<char> workspace_path;
    s64 workspace_path_count = 0;
    Flat_Array_Locator hovered_ws_file;
    Array<Flat_Array_Locator> selected_ws_files;               // no order; each has SELECTED set
    Kiv_Shelf_Id hovered_ws_file_shelf_id;                     // the revision the views show for it
    bool hovered_ws_file_is_history = false;                   // hovered in a history or shelf list
    Kiv_Workspace_File hovered_ws_file_not_available_locally;  // filled by the views
    Kiv_Workspace_Changelist *hovered_ws_cl = nullptr;
    u32 hovered_cl_id = 0;
    Flat_Array_Locator scroll_to_ws_file;
    Kiv_Shelf_Id history_selected_shelf_id;
    bool wants_open_ws_cl_context_menu = false;
    bool wants_open_ws_file_context_menu = false;
    bool wants_open_ws_context_menu = false;
};

// The GUI's record for a workspace, holding its path; freed by destroy.
void kiv_workspace_ui_create(Kiv_Workspace *workspace);
void kiv_workspace_ui_destroy(Kiv_Workspace *workspace);
std::string_view kiv_workspace_ui_path(const Kiv_Workspace_Ui *ui);

// Selection modes.
constexpr u8 KIV_SELECT_REPLACE = 0;
constexpr u8 KIV_SELECT_ADD = 1;
constexpr u8 KIV_SELECT_REMOVE = 2;
constexpr u8 KIV_SELECT_TOGGLE = 3;
// A null file only clears the selection. Without view state nothing happens.
void kiv_workspace_select(Kiv_Workspace *workspace, Kiv_Workspace_File *file, u8 mode, s32 ws_cl_id);
void kiv_workspace_select_files(Kiv_Workspace *workspace, const Kiv_Workspace_Changelist &changelist);
// Adds the folder's descendants in that changelist (any for a negative id).
void kiv_workspace_select_children(Kiv_Workspace *workspace, Kiv_Workspace_File *folder, s64 ws_cl_id,
                                   bool with_deleted);
void kiv_workspace_file_ui_open(Kiv_Workspace *workspace, Kiv_Workspace_File *folder, bool open, bool recursive);
// Opens the folders above the file and makes it the scroll target; null: none.
void kiv_workspace_ui_set_scroll_to(Kiv_Workspace *workspace, Kiv_Workspace_File *file);
void kiv_workspace_ui_set_path(Kiv_Workspace *workspace, std::string_view path);
// Records the hovered file; a shelf id of {0, 0} means the revision the
// workspace holds (its shelf's, when its changelist's shelf changed it).
void kiv_workspace_set_hovered_ws_file(Kiv_Ws_Client *client, Kiv_Workspace_File *file, Kiv_Shelf_Id shelf_id,
                                       const Kiv_Workspace_Changelist *changelist);
