/*
 * Fills the shared table of view hooks with the procedures that draw and open the administration
 * windows, so that they are called through function pointers.
 */
#include "gui/admin/Kiv_Gui_Admin.h"

#include "gui/Kiv_Gui_Hooks.h"
#include "gui/admin/Kiv_Git_Import_Panel.h"
#include "gui/admin/Kiv_Gui_Admin_Log_Panel.h"
#include "gui/admin/Kiv_Gui_Projects_Window.h"
#include "gui/admin/Kiv_Gui_Server_Config_Panel.h"
#include "gui/admin/Kiv_Gui_Server_Firewall_Panel.h"
#include "gui/admin/Kiv_Gui_Server_Integrity_Check_Panel.h"
#include "gui/admin/Kiv_Gui_Users_Window.h"

// Plain assignments, so calling it again stores the same pointers.
void kiv_gui_admin_install() {
    Kiv_Gui_View_Hooks &h = gui_view_hooks;
    h.admin_log_panel = kiv_gui_admin_log_panel;
    h.server_config_panel = kiv_gui_server_config_panel;
    h.server_integrity_check_panel = kiv_gui_server_integrity_check_panel;
    h.firewall_panel = kiv_gui_server_firewall_panel;
    h.users_window = kiv_gui_users_window;
    // The hook is called with a client but opening this window takes none, so the lambda drops the
    // argument.
    h.users_window_open = [](Kiv_Client *) { kiv_gui_users_window_open(); };
    h.projects_window = kiv_gui_projects_panel;
    h.projects_window_open = kiv_gui_projects_panel_open;
    h.git_importer = &kiv_gui_import_panel;
}
