#include "gui/views/Kiv_Gui_Views.h"

#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui_Hooks.h"
#include "gui/views/Kiv_Gui_Changelist_View.h"
#include "gui/views/Kiv_Gui_Changes_Panel.h"
#include "gui/views/Kiv_Gui_Files_Panel.h"
#include "gui/views/Kiv_Gui_History_Panel.h"
#include "gui/views/Kiv_Gui_Locks_Panel.h"
#include "gui/views/Kiv_Gui_Shelve_Window.h"
#include "gui/views/Kiv_Gui_Tags_Panel.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "Platform/Platform_File.h"

#ifdef KIV_TEST_COMMANDS
// KIV_GUI_OPEN_WINDOW=commit:<id>, shelve:<id> (workspace changelists) or
// changelist:<id> opens that window once the shown client has what it shows:
// the end-to-end tests reach the windows without the menus.
static void open_test_window(Kiv_Client *client) {
    static std::string what = get_environment_variable("KIV_GUI_OPEN_WINDOW");
    size_t colon = what.find(':');
    if (colon == std::string::npos) return;
    std::string kind = what.substr(0, colon);
    s64 id = atoll(what.c_str() + colon + 1);
    if (kind == "changelist") {
        Kiv_Client_Branch here = kiv_client_get_branch(client);
        if (!here.branch || here.project->cl_db.cl_entries.size() < (size_t)id) return;
        kiv_gui_changelist_window_open(client, (u32)id, 0);
    } else {
        if (!client->workspace || !kiv_workspace_find_changelist(client->workspace, id)) return;
        kiv_gui_shelve_window_open(client, id, kind == "commit");
    }
    what.clear();
}
#endif

static void changes_panel(Kiv_Client *client) {
#ifdef KIV_TEST_COMMANDS
    open_test_window(client);
#endif
    kiv_gui_changes_panel(client);
}

void kiv_gui_views_install() {
    Kiv_Gui_View_Hooks &h = gui_view_hooks;
    h.files_panel = kiv_gui_files_panel;
    h.changes_panel = changes_panel;
    h.history_panel = kiv_gui_history_panel;
    h.changelist_details_panel = kiv_gui_changelist_panel;
    h.locks_panel = kiv_gui_locks_panel;
    h.tags_panel = kiv_gui_tags_panel;
}
