/*
 * Connects the views to the rest of the program by filling two tables of function pointers: the
 * shell's hooks for panels and menus, and the links by which views call each other. Callers go
 * through the tables, so the install has to run before they can reach these views. It only
 * assigns, so running it again sets the same entries.
 */
#include "gui/views/Kiv_Gui_Views.h"

#include <imgui.h>

#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui_Add_Tag_Popup.h"
#include "gui/Kiv_Gui_Hooks.h"
#include "gui/views/Kiv_Gui_Changelist_Context_Menu.h"
#include "gui/views/Kiv_Gui_Changelist_View.h"
#include "gui/views/Kiv_Gui_Changes_Panel.h"
#include "gui/views/Kiv_Gui_Diff_Panel.h"
#include "gui/views/Kiv_Gui_File_Context_Menu.h"
#include "gui/views/Kiv_Gui_Files_Panel.h"
#include "gui/views/Kiv_Gui_History_Graph.h"
#include "gui/views/Kiv_Gui_History_Panel.h"
#include "gui/views/Kiv_Gui_Ignore_Inspector.h"
#include "gui/views/Kiv_Gui_Locks_Panel.h"
#include "gui/views/Kiv_Gui_Shelve_Window.h"
#include "gui/views/Kiv_Gui_Tags_Panel.h"
#include "gui/views/Kiv_Gui_View_Links.h"
#include "gui/views/Kiv_Gui_Views_Test_Switch.h"
#include "gui/views/Kiv_Gui_Ws_Cl_Context_Menu.h"
#include "gui/views/Kiv_Gui_Ws_Context_Menu.h"

// The menus of the shown client's views; each draws only while its popup is open.
static void context_menus(Kiv_Client *client) {
#ifdef KIV_TEST_COMMANDS
    // Notes the frame in which the menus were drawn; the test frame hook compares it with the
    // current one and draws them itself only if they differ.
    gui_views_frame_menus = ImGui::GetFrameCount();
#endif
    kiv_gui_file_context_menu_render(client, true, 0);
    kiv_gui_changelist_context_menu_render(client);
    kiv_gui_ws_cl_context_menu_render(client);
    kiv_gui_panel_context_menu_render(client);
}

void kiv_gui_views_install() {
    Kiv_Gui_View_Hooks &h = gui_view_hooks;
    h.files_panel = kiv_gui_files_panel;
    h.changes_panel = kiv_gui_changes_panel;
    h.history_panel = kiv_gui_history_panel;
    h.changelist_details_panel = kiv_gui_changelist_panel;
    h.locks_panel = kiv_gui_locks_panel;
    h.tags_panel = kiv_gui_tags_panel;
    h.context_menus = context_menus;
    h.changelist_window_open = kiv_gui_changelist_window_open;
    h.diff_panel = kiv_gui_diff_panel;
    h.ignore_inspector_panel = kiv_gui_ignore_panel;
#ifdef KIV_TEST_COMMANDS
    h.test_frame = kiv_gui_views_test_frame;
#endif
    // What the menus and tool windows reach in the other views.
    Kiv_Gui_View_Links &l = gui_view_links;
    l.open_shelve_window = kiv_gui_shelve_window_open;
    l.open_changelist_window = kiv_gui_changelist_window_open;
    l.open_add_tag_popup = kiv_gui_add_tag_popup_open;
    // Adapts the changes panel's function, whose result holds more than the text. The lambda
    // captures nothing, which lets it convert to the plain function pointer.
    l.ws_cl_label_talloc = [](const Kiv_Workspace_Changelist &changelist, bool marked) {
        return kiv_gui_ws_cl_get_comment_talloc(changelist, marked).text;
    };
    // The client is ignored because the lanes are one shared state. The span refers to branch_ids
    // without copying, so it must not be kept across a change of the lanes.
    l.history_lane_branch_ids = [](Kiv_Client *) { return std::span<const u32>(history_lanes.branch_ids); };
}
