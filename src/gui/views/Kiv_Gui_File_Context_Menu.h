#pragma once
// The context menu of a workspace file row ("ui-file-context-menu"): drawn
// for the hovered file, acting on the selection.
#include "client/Kiv_Client.h"

// What the menu shows for the hovered file, worked out each frame.
struct Kiv_File_Menu_State {
    bool has_changes = false;
    bool is_folder = false;
    bool no_asset = false;  // never committed: locks, History and Diff are disabled
    bool offline = false;   // not authenticated: lock entries are disabled
    bool show_commit = false;
    bool show_shelf = false;
    bool can_unshelve = false;
    bool in_shelf = false;
    s64 shelf_ws_cl_id = 0;  // the workspace changelist whose shelf the Shelf entries use; 0 none
    bool show_revert = false;
    bool conflict_enabled = false;
    bool no_commit_set = false;  // "Clear No Commit" rather than "Set No Commit"
    bool show_move_to = false;
    bool show_unlock = false, show_request_lock = false, show_lock = false;
    bool show_give_lock = false, give_lock_enabled = false;
    bool show_take_lock = false, show_remove_locks = false;
    bool ignore_enabled = false;
    Array<std::string> ignore_lines;
};
Kiv_File_Menu_State kiv_file_context_menu_state(Kiv_Client *client, const Kiv_Workspace_File &file, bool show_commit,
                                                s64 ws_cl_id);
// The ignore lines offered for a file; none for a name holding CR or LF, which
// would write more than one line.
Array<std::string> kiv_file_menu_ignore_lines(const Kiv_Workspace_File &file);

void kiv_gui_file_context_menu_render(Kiv_Client *client, bool show_commit, s64 ws_cl_id);
// The "Diff" entry: a submenu, or a disabled item when there is nothing to compare.
void kiv_gui_file_diff_submenu(Kiv_Client *client, Kiv_Workspace_File *file);
