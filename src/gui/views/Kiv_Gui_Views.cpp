#include "gui/views/Kiv_Gui_Views.h"

#include <imgui.h>

#include "gui/Kiv_Gui_Hooks.h"
#include "gui/views/Kiv_Gui_Changelist_Context_Menu.h"
#include "gui/views/Kiv_Gui_Diff_Panel.h"
#include "gui/views/Kiv_Gui_File_Context_Menu.h"
#include "gui/views/Kiv_Gui_Ignore_Inspector.h"
#include "gui/views/Kiv_Gui_Views_Test_Switch.h"
#include "gui/views/Kiv_Gui_Ws_Cl_Context_Menu.h"
#include "gui/views/Kiv_Gui_Ws_Context_Menu.h"

// The menus of the shown client's views; each draws only while its popup is open.
static void context_menus(Kiv_Client *client) {
#ifdef KIV_TEST_COMMANDS
    gui_views_frame_menus = ImGui::GetFrameCount();
#endif
    kiv_gui_file_context_menu_render(client, true, 0);
    kiv_gui_changelist_context_menu_render(client);
    kiv_gui_ws_cl_context_menu_render(client);
    kiv_gui_panel_context_menu_render(client);
}

void kiv_gui_views_install() {
    Kiv_Gui_View_Hooks &h = gui_view_hooks;
    h.context_menus = context_menus;
    h.diff_panel = kiv_gui_diff_panel;
    h.ignore_inspector_panel = kiv_gui_ignore_panel;
#ifdef KIV_TEST_COMMANDS
    h.test_frame = kiv_gui_views_test_frame;
#endif
}
