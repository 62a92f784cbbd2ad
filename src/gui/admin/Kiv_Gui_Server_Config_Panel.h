#pragma once
// The "Server Configuration" window: the settings of the shown client's
// server and its hooks, edited in a copy of the client's copy and sent whole
// in one SERVER_CONFIG; only an admin gets editable widgets. One state for
// the whole GUI, made on the first draw and kept (closing keeps the edits).
#include "gui/admin/Kiv_Gui_Admin_Common.h"
#include "protocol/Kiv_Server_Config.h"

struct Kiv_Client;

struct Kiv_Gui_Server_Config_Panel {
    char port_text[6] = {};
    Kiv_Server_Config config;       // the edited copy
    bool config_requested = false;  // a read was queued since the window was last closed
    bool config_copied = false;     // the client's copy was taken since then
    Kiv_Hook new_hook;              // the template row of the hooks table
    char text_buffer[4096] = {};    // shared by every text field of the hooks table
    s64 menu_hook_index = -1;       // the hook whose "..." menu is open
    Kiv_Gui_Unsaved_Guard guard;
};
extern Kiv_Gui_Server_Config_Panel *gui_server_config_panel;

void kiv_gui_server_config_panel(Kiv_Client *client);
// The "Hooks" section, drawn by the window with its has-changes value.
void kiv_gui_hooks_editor(Kiv_Client *client, Kiv_Gui_Server_Config_Panel *panel, bool has_changes);
// Discard: the client's copy over the edited one.
void kiv_gui_server_config_discard(Kiv_Client *client, Kiv_Gui_Server_Config_Panel *panel);
