#pragma once
// The context menu of a workspace changelist's header ("ui-ws-cl-context-
// menu"): commit, shelve, its shelf, revert, lock, unlock, diff and resolve
// its files, default, no-commit, a new changelist, delete. The changelist is
// held by its id, never by a pointer into the workspace's list.
#include "client/Kiv_Client.h"

struct Kiv_Ws_Cl_Menu_State {
    bool no_longer_shelf = false;  // its shelf was committed or deleted on the server
    Kiv_Shelf_Id latest_shelf;     // {0, 0}: the shelf's changelist is not known here
    bool marked = false;           // the comment holds the no-commit keyword
    bool has_files = false;
    bool can_set_default = false;
    enum class Delete : u8 { MOVE_CHANGES = 0, PLAIN = 1, SET_DEFAULT = 2 } delete_kind = Delete::PLAIN;
    bool delete_enabled = true;
};
Kiv_Ws_Cl_Menu_State kiv_ws_cl_context_menu_state(Kiv_Client *client, const Kiv_Workspace_Changelist &changelist);

void kiv_gui_ws_cl_context_menu_render(Kiv_Client *client);

// Moves the file into the changelist and with it every parent folder that
// has a status of its own, up to the first that has none.
void move_file_and_dependencies_to_ws_cl(Kiv_Workspace *workspace, Kiv_Workspace_Changelist *changelist,
                                         Kiv_Workspace_File *file);

// The menu's actions, by changelist id.
void kiv_ws_cl_set_default(Kiv_Client *client, s64 ws_cl_id);
// Moves the files to the target, which becomes the default when this one was.
void kiv_ws_cl_delete_moving_to(Kiv_Client *client, s64 ws_cl_id, s64 target_id);
// An empty default changelist deleted with the target made the default.
void kiv_ws_cl_delete_setting_default(Kiv_Client *client, s64 ws_cl_id, s64 target_id);
void kiv_ws_cl_delete_empty(Kiv_Client *client, s64 ws_cl_id);
// A diff in the diff tool of every modified file against the revision the workspace holds.
void kiv_ws_cl_diff_all(Kiv_Client *client, s64 ws_cl_id);
