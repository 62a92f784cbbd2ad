#include "gui/admin/Kiv_Gui_Admin.h"

#include "Platform/Platform_File.h"
#include "app/Kiv_App.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Hooks.h"
#include "gui/admin/Kiv_Git_Import_Panel.h"
#include "gui/admin/Kiv_Gui_Admin_Log_Panel.h"
#include "gui/admin/Kiv_Gui_Projects_Window.h"
#include "gui/admin/Kiv_Gui_Server_Config_Panel.h"
#include "gui/admin/Kiv_Gui_Server_Firewall_Panel.h"
#include "gui/admin/Kiv_Gui_Server_Integrity_Check_Panel.h"
#include "gui/admin/Kiv_Gui_Users_Window.h"

#ifdef KIV_TEST_COMMANDS
// Test builds: KIV_TEST_GUI_OPEN=users,projects,config,integrity,firewall,
// admin-log,git-import opens those windows on the first frame, so the end-to-end tests
// need no menu to reach them.
static void open_by_test_switch(Kiv_Client *client) {
    static bool done = false;
    if (done) return;
    done = true;
    std::string names = get_environment_variable("KIV_TEST_GUI_OPEN");
    if (names.find("users") != std::string::npos) kiv_gui_users_window_open();
    if (names.find("projects") != std::string::npos) kiv_gui_projects_panel_open(client);
    if (!app->gui) return;
    Kiv_Gui_Panels &panels = app->gui->panels;
    if (names.find("config") != std::string::npos) panels.server_config_open = true;
    if (names.find("integrity") != std::string::npos) panels.server_integrity_check_open = true;
    if (names.find("firewall") != std::string::npos) panels.server_firewall_open = true;
    if (names.find("admin-log") != std::string::npos) panels.admin_log_open = true;
    if (names.find("git-import") != std::string::npos) app->gui->import_panel_open = true;
}
#endif

static void users_window(Kiv_Client *client) {
#ifdef KIV_TEST_COMMANDS
    open_by_test_switch(client);
#endif
    kiv_gui_users_window(client);
}

void kiv_gui_admin_install() {
    Kiv_Gui_View_Hooks &h = gui_view_hooks;
    h.admin_log_panel = kiv_gui_admin_log_panel;
    h.server_config_panel = kiv_gui_server_config_panel;
    h.server_integrity_check_panel = kiv_gui_server_integrity_check_panel;
    h.firewall_panel = kiv_gui_server_firewall_panel;
    h.users_window = users_window;
    h.users_window_open = [](Kiv_Client *) { kiv_gui_users_window_open(); };
    h.projects_window = kiv_gui_projects_panel;
    h.projects_window_open = kiv_gui_projects_panel_open;
    h.git_importer = &kiv_gui_import_panel;
}
