// Test builds only: the end-to-end tests reach the views before every
// panel that leads to them exists.
//   KIV_TEST_GUI_SELECT=<relative path>  selects that file (and hovers it) once it is in the tree
//   KIV_TEST_GUI_CL=<changelist id>       makes it the hovered History changelist
//   KIV_TEST_GUI_OPEN=<name>             then opens, once: a popup by its name,
//                                        "Resolve Conflicts" over every conflicted file,
//                                        "File History" of the selected file, "Lock Assets..." over the
//                                        selection, "Branch From" the hovered changelist,
//                                        or the panel "Diff" / "Ignore Inspector"
//                                        ("ui-ws-cl-context-menu" is opened for the default changelist)
// The views' menus and panels are drawn here when the frame did not draw them.
#include "gui/views/Kiv_Gui_Views_Test_Switch.h"

#ifdef KIV_TEST_COMMANDS
#include <imgui.h>

#include "Platform/Platform_File.h"
#include "app/Kiv_App.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Hooks.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "gui/platform/Kiv_Gui_Test_Switches.h"
#include "gui/views/Kiv_Gui_Branch_Window.h"
#include "gui/views/Kiv_Gui_Diff_Panel.h"
#include "gui/views/Kiv_Gui_File_Action_Window.h"
#include "gui/views/Kiv_Gui_File_History_Window.h"
#include "gui/views/Kiv_Gui_Ignore_Inspector.h"
#include "gui/views/Kiv_Gui_Resolve_Conflicts_Window.h"
#include "gui/views/Kiv_Gui_View_Links.h"
#include "repo/Kiv_Changelist_Db.h"
#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Workspace_Ui.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "workspace/Kiv_Ws_File_Tree.h"

s64 gui_views_frame_menus = -1, gui_views_frame_diff = -1, gui_views_frame_ignore = -1;

static void conflicted_files(Kiv_Workspace *ws, Kiv_Client *client, Kiv_Workspace_File *folder,
                             Array<Flat_Array_Locator> *out) {
    for (Flat_Array_Locator id : folder->children) {
        Kiv_Workspace_File *f = kiv_ws_file_get(ws, id);
        if (!f) continue;
        if (f->is_directory)
            conflicted_files(ws, client, f, out);
        else if (kiv_client_get_conflict(&client->ws, f).state != Kiv_Conflict_State::NONE)
            out->push_back(id);
    }
}

void kiv_gui_views_test_frame(Kiv_Client *client) {
    static bool read = false, selected = false, opened = false;
    static std::string select, open;
    static u32 hovered_cl_id = 0;
    if (!read) {
        read = true;
        select = get_environment_variable("KIV_TEST_GUI_SELECT");
        open = get_environment_variable("KIV_TEST_GUI_OPEN");
        hovered_cl_id = (u32)atoll(get_environment_variable("KIV_TEST_GUI_CL").c_str());
    }
    Kiv_Workspace *ws = client->workspace;
    if (!ws->ui) kiv_workspace_ui_create(ws);
    if (hovered_cl_id != 0) {
        Kiv_Project *project = kiv_client_get_project(client);
        // The History panel would have the changelist synced before a card shows it.
        if (project && !kiv_project_get_cl(project, hovered_cl_id) && kiv_gui_authenticated(client) &&
            kiv_client_queue_is_empty(client))
            kiv_client_queue_sync_committed_cl(client, project->data.id, hovered_cl_id);
        ws->ui->hovered_cl_id = hovered_cl_id;
    }
    if (!select.empty() && !selected) {
        if (Kiv_Workspace_File *f = kiv_workspace_get_with_relative_path(ws, select)) {
            kiv_workspace_select(ws, f, KIV_SELECT_REPLACE, 0);
            ws->ui->hovered_ws_file = f->id;
            selected = true;
        }
    }
    bool cl_ready = hovered_cl_id == 0 || (kiv_client_get_project(client) &&
                                           kiv_project_get_cl(kiv_client_get_project(client), hovered_cl_id) &&
                                           kiv_gui_authenticated(client));
    if (!open.empty() && !opened && (select.empty() || selected) && cl_ready) {
        Array<Flat_Array_Locator> conflicts;
        if (Kiv_Workspace_File *root = kiv_ws_file_root(ws)) conflicted_files(ws, client, root, &conflicts);
        gui_test_trace("views test: % conflicted, root %", conflicts.size(), kiv_ws_file_root(ws) != nullptr);
        if (open == "Diff") {
            app->gui->panels.diff_open = true;
            opened = true;
        } else if (open == "Ignore Inspector") {
            app->gui->panels.ignore_open = true;
            opened = true;
        } else if (open == "Resolve Conflicts") {
            if (!conflicts.empty()) {
                kiv_gui_resolve_conflicts_window_open(client, conflicts);
                opened = true;
            }
        } else if (open == "File History") {
            if (Kiv_Workspace_File *f = kiv_ws_file_get(ws, ws->ui->hovered_ws_file))
                kiv_file_window_open(client->session_id, f->asset_id);
            opened = true;
        } else if (open == "Lock Assets...") {
            kiv_gui_lock_window_open(client);
            opened = true;
        } else if (open == "Branch From") {
            kiv_gui_branch_window_open(client, ws->project_id, ws->branch_id, hovered_cl_id);
            opened = true;
        } else if (open == "ui-ws-cl-context-menu") {
            ws->ui->hovered_ws_cl = kiv_workspace_get_default_changelist(ws, false);
            if (ws->ui->hovered_ws_cl) {
                ImGui::OpenPopup(open.c_str());
                opened = true;
            }
        } else {
            ImGui::OpenPopup(open.c_str());
            opened = true;
        }
    }
    // Frames go on while the switches wait and a while after, so that what opened gets drawn whole.
    static s64 frames_after = 0;
    bool waiting = (!select.empty() && !selected) || (!open.empty() && !opened);
    if (waiting || frames_after++ < 30) gui_frames_requested = true;
    // The views' requests for their menus, while no client view takes them.
    struct Menu_Request {
        bool Kiv_Workspace_Ui::*flag;
        const char *popup;
    };
    static const Menu_Request requests[] = {
        {&Kiv_Workspace_Ui::wants_open_ws_file_context_menu, "ui-file-context-menu"},
        {&Kiv_Workspace_Ui::wants_open_ws_cl_context_menu, "ui-ws-cl-context-menu"},
        {&Kiv_Workspace_Ui::wants_open_ws_context_menu, "ui-ws-context-menu"},
    };
    for (const Menu_Request &r : requests) {
        if (!(ws->ui->*r.flag)) continue;
        ws->ui->*r.flag = false;
        ImGui::OpenPopup(r.popup);
    }
    s64 now = ImGui::GetFrameCount();
    if (gui_views_frame_menus != now && gui_view_hooks.context_menus) gui_view_hooks.context_menus(client);
    if (gui_views_frame_diff != now && app->gui->panels.diff_open) kiv_gui_diff_panel(client);
    if (gui_views_frame_ignore != now && app->gui->panels.ignore_open) kiv_gui_ignore_panel(client);
}
#endif
