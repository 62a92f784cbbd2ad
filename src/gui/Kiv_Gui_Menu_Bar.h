#pragma once
// The main window's menu bar: workspaces, panels, server administration and
// connection, workspace files and housekeeping, debugging aids. Items whose
// precondition fails are drawn disabled; the "Built-in Server" submenu and
// one of Connect/Disconnect are left out instead.
#include "app/Kiv_App_Preferences.h"
#include "workspace/Kiv_Ws_Client.h"

struct Kiv_Gui;
struct Kiv_Client;

// What decides which items are enabled or shown, read once a frame.
struct Kiv_Gui_Menu_State {
    bool has_client = false;
    bool has_server = false;    // the client has a host and a port: the Server menu
    bool disconnected = false;  // "Set Connection" and "Connect" instead of "Disconnect"
    bool authenticated = false;
    bool may_unlock_all = false;           // "Unlock All Files"
    bool has_built_in_server = false;      // the "Built-in Server" submenu is shown
    bool built_in_server_running = false;  // "Shutdown" instead of "Start"
    bool project_known = false;            // "Purge Cached Changelist Revisions"
};
Kiv_Gui_Menu_State kiv_gui_menu_state(Kiv_Client *client);

// Managers and admins may unlock every file; the connection's user decides.
bool kiv_gui_may_unlock_all_files(Kiv_Client *client);

// A reconcile of that type for the client, as the menu and the keys ask for
// it: the larger of the pending and the asked type, due 0.3 s later.
void kiv_gui_request_reconcile(Kiv_Client *client, Kiv_Reconcile_Type type);

// The item of one of the workspace's pattern files (.kiv_ignore, .kiv_locks,
// .kiv_config): create it while the workspace has no entries of that kind,
// else open it with its default application, else show it in the file explorer.
enum class Kiv_Gui_Ws_File_Action : u8 { CREATE = 0, OPEN = 1, SHOW = 2 };
struct Kiv_Gui_Ws_File_Item {
    std::string label;
    Kiv_Gui_Ws_File_Action action = Kiv_Gui_Ws_File_Action::CREATE;
};
Kiv_Gui_Ws_File_Item kiv_gui_ws_file_item(std::string_view file_name, bool has_entries, std::string_view full_path,
                                          const Kiv_App_Preferences &preferences);

// Deletes the cached revisions of every changelist of the client's project,
// logging each and the total; the bytes freed.
s64 kiv_gui_purge_cached_cl_revisions(Kiv_Client *client);

void kiv_gui_menu_bar();
