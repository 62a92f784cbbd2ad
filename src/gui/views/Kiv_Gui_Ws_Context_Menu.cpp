/*
 * Draws a popup with one item that opens the workspace folder in the file navigator named by the
 * preferences; it draws nothing while no popup with its id is open.
 */
#include "gui/views/Kiv_Gui_Ws_Context_Menu.h"

#include <imgui.h>

#include "app/Kiv_App.h"
#include "app/Kiv_File_Explorer.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "gui/views/Kiv_Gui_View_Links.h"

void kiv_gui_panel_context_menu_render(Kiv_Client *client) {
    if (!ImGui::BeginPopup("ui-ws-context-menu")) return;
    gui_text_capture_start();
    std::string label = sprint("Open Workspace In %", kiv_os_navigator(app->preferences));
    if (kiv_gui_menu_item(label.c_str()))
        (void)kiv_open_os_navigator_on_folder(app->preferences, client->workspace->path);  // logged
    gui_text_capture_stop();
    ImGui::EndPopup();
}
