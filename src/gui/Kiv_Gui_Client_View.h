#pragma once
// Everything the shown client has in the main window: the window's title
// after its project, branch and changelist, the panels whose flags are set,
// the context menus and windows of the views above the shell, and the
// client's keys (F5, Shift+F5, F10, Ctrl+D).
#include "Base/Base.h"
#include "repo/Kiv_Changelist.h"

struct Kiv_Client;
struct Kiv_Gui_Main_Window;
struct Kiv_Gui_Panels;

// "Kiv - email:project:branch [cl]" with " + [id]" per changelist committed
// since; "Kiv - No Branch Set" without a project and branch.
std::string kiv_gui_client_title(Kiv_Client *client);

// The diffs Ctrl+D asks for: per selected file that has an asset on the
// branch, the change the changelist it is shown for made, or else its local
// change, or else the last change that reached the workspace. A right side
// of {0, 0} is the file in the workspace.
struct Kiv_Gui_Diff_Sides {
    u32 asset_id = 0;
    Kiv_Shelf_Id left;
    Kiv_Shelf_Id right;
};
Array<Kiv_Gui_Diff_Sides> kiv_gui_selected_files_diffs(Kiv_Client *client);

// The client's keys, on the frame a key goes down.
void kiv_gui_client_shortcuts(Kiv_Client *client);

// The flag of the client's panel of that name ("Files", "Locks", "Server
// Configuration"...), or null when no panel has it.
Bool8 *kiv_gui_panel_flag(Kiv_Gui_Panels *panels, std::string_view name);

// One frame of the client view.
void kiv_gui_client(Kiv_Client *client, Kiv_Gui_Main_Window *main);
