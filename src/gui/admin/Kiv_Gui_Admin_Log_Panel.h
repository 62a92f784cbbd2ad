#pragma once
// The "Admin Log" window: the shown client's copy of the server's log of
// administrative actions, newest first, one summary row each, and the full
// text of the selected action in a read-only box. It only reads.
#include "protocol/Kiv_Admin_Log.h"

struct Kiv_Client;

// Decoded from the client's log whenever its number of actions changes;
// shared by every client the GUI shows.
extern Array<Kiv_Admin_Action> admin_log_actions;
extern s64 admin_log_selected_index;
extern s64 admin_log_compare_index;

// A click on row index: the selected row deselects, another selects and
// finds its compare action.
void kiv_gui_admin_log_click(s64 index);
void kiv_gui_admin_log_panel(Kiv_Client *client);
