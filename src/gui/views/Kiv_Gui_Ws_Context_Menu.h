#pragma once
// The workspace's own menu ("ui-ws-context-menu"), from empty space in the
// Files and Changes panels: the workspace folder in the file explorer.
#include "client/Kiv_Client.h"

void kiv_gui_panel_context_menu_render(Kiv_Client *client);
