// Test builds only: KIV_GUI_OPEN=<name>[:<argument>][,<name>[:<argument>]...]
// opens each, once, as soon as the shown client has what it shows, so the
// end-to-end tests reach a window without its menus. The names are those of
// OPENERS below, then those of the client's panels (the Views and Server
// menus' names: "Locks", "Diff", "Server Configuration"...), then any popup
// by its own name ("Go To...", "Login"). The argument is a file's relative
// path (selected and hovered first), a changelist id (made the hovered
// History changelist, synced first) or a workspace changelist id, as the
// name's row says; for a panel or a popup, a file.
// The views' menus and panels are drawn here when the frame did not draw them.
#include "gui/views/Kiv_Gui_Views_Test_Switch.h"

#ifdef KIV_TEST_COMMANDS
#include <imgui.h>

#include "Platform/Platform_File.h"
#include "app/Kiv_App.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Add_Tag_Popup.h"
#include "gui/Kiv_Gui_Client_View.h"
#include "gui/Kiv_Gui_Hooks.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "gui/platform/Kiv_Gui_Test_Switches.h"
#include "gui/views/Kiv_Gui_Branch_Window.h"
#include "gui/views/Kiv_Gui_Changelist_View.h"
#include "gui/views/Kiv_Gui_Diff_Panel.h"
#include "gui/views/Kiv_Gui_File_Action_Window.h"
#include "gui/views/Kiv_Gui_File_History_Window.h"
#include "gui/views/Kiv_Gui_Ignore_Inspector.h"
#include "gui/views/Kiv_Gui_Resolve_Conflicts_Window.h"
#include "gui/views/Kiv_Gui_Shelve_Window.h"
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

namespace {

enum class Needs : u8 { NOTHING, FILE, CHANGELIST, WS_CHANGELIST };

struct Open_Request {
    std::string name, argument;
    bool prepared = false, opened = false;
};

// Each opener answers whether it opened: false waits for the next frame.
struct Test_Opener {
    const char *name;
    Needs needs;
    bool (*open)(Kiv_Client *client, const Open_Request &r);
};

Kiv_Gui_Panels &panels() { return app->gui->panels; }
u32 cl_of(const Open_Request &r) { return (u32)atoll(r.argument.c_str()); }

const Test_Opener OPENERS[] = {
    {"Resolve Conflicts", Needs::NOTHING,
     [](Kiv_Client *client, const Open_Request &) {
         Array<Flat_Array_Locator> conflicts;
         if (Kiv_Workspace_File *root = kiv_ws_file_root(client->workspace))
             conflicted_files(client->workspace, client, root, &conflicts);
         if (conflicts.empty()) return false;
         kiv_gui_resolve_conflicts_window_open(client, conflicts);
         return true;
     }},
    {"File History", Needs::FILE,
     [](Kiv_Client *client, const Open_Request &) {
         Kiv_Workspace *ws = client->workspace;
         if (Kiv_Workspace_File *f = kiv_ws_file_get(ws, ws->ui->hovered_ws_file))
             kiv_file_window_open(client->session_id, f->asset_id);
         return true;
     }},
    {"Lock Assets...", Needs::FILE,
     [](Kiv_Client *client, const Open_Request &) {
         kiv_gui_lock_window_open(client);
         return true;
     }},
    {"Revert Changes...", Needs::FILE,
     [](Kiv_Client *client, const Open_Request &) {
         kiv_gui_revert_window_open(client);
         return true;
     }},
    {"Branch From", Needs::CHANGELIST,
     [](Kiv_Client *client, const Open_Request &r) {
         kiv_gui_branch_window_open(client, client->workspace->project_id, client->workspace->branch_id, cl_of(r));
         return true;
     }},
    {"Changelist", Needs::CHANGELIST,
     [](Kiv_Client *client, const Open_Request &r) {
         kiv_gui_changelist_window_open(client, cl_of(r), 0);
         return true;
     }},
    {"Commit", Needs::WS_CHANGELIST,
     [](Kiv_Client *client, const Open_Request &r) {
         kiv_gui_shelve_window_open(client, atoll(r.argument.c_str()), true);
         return true;
     }},
    {"Shelve", Needs::WS_CHANGELIST,
     [](Kiv_Client *client, const Open_Request &r) {
         kiv_gui_shelve_window_open(client, atoll(r.argument.c_str()), false);
         return true;
     }},
    {"ui-changelist-context-menu", Needs::CHANGELIST,
     [](Kiv_Client *, const Open_Request &r) {
         ImGui::OpenPopup(r.name.c_str());
         return true;
     }},
    {"ui-ws-cl-context-menu", Needs::NOTHING,
     [](Kiv_Client *client, const Open_Request &r) {
         Kiv_Workspace *ws = client->workspace;
         ws->ui->hovered_ws_cl = kiv_workspace_get_default_changelist(ws, false);
         if (!ws->ui->hovered_ws_cl) return false;
         ImGui::OpenPopup(r.name.c_str());
         return true;
     }},
    // Waits for a committed changelist to tag: the head.
    {"Add Tag", Needs::NOTHING,
     [](Kiv_Client *client, const Open_Request &) {
         Kiv_Project *project = kiv_client_get_project(client);
         if (!project || project->cl_db.head_cl_id == 0) return false;
         kiv_gui_add_tag_popup_open(project->data.id, project->cl_db.head_cl_id);
         return true;
     }},
    {"Users", Needs::NOTHING,
     [](Kiv_Client *client, const Open_Request &) {
         if (gui_view_hooks.users_window_open) gui_view_hooks.users_window_open(client);
         return true;
     }},
    {"Projects / Branches", Needs::NOTHING,
     [](Kiv_Client *client, const Open_Request &) {
         if (gui_view_hooks.projects_window_open) gui_view_hooks.projects_window_open(client);
         return true;
     }},
    {"Import From Git", Needs::NOTHING,
     [](Kiv_Client *, const Open_Request &) {
         app->gui->import_panel_open = true;
         return true;
     }},
};

const Test_Opener *opener_of(std::string_view name) {
    for (const Test_Opener &o : OPENERS)
        if (name == o.name) return &o;
    return nullptr;
}

Array<Open_Request> read_requests() {
    Array<Open_Request> requests;
    std::string names = gui_test_take_open_request();
    size_t at = 0;
    while (at < names.size()) {
        size_t comma = names.find(',', at);
        if (comma == std::string::npos) comma = names.size();
        std::string one = names.substr(at, comma - at);
        at = comma + 1;
        if (one.empty()) continue;
        Open_Request r;
        size_t colon = one.find(':');
        r.name = one.substr(0, colon);
        if (colon != std::string::npos) r.argument = one.substr(colon + 1);
        requests.push_back(std::move(r));
    }
    return requests;
}

// What the name's argument asks for before it opens; true once it holds.
bool prepare(Kiv_Client *client, Needs needs, Open_Request *r) {
    Kiv_Workspace *ws = client->workspace;
    if (r->argument.empty()) return true;
    switch (needs) {
        case Needs::NOTHING: return true;
        case Needs::FILE: {
            if (r->prepared) return true;
            Kiv_Workspace_File *f = kiv_workspace_get_with_relative_path(ws, r->argument);
            if (!f) return false;
            kiv_workspace_select(ws, f, KIV_SELECT_REPLACE, 0);
            ws->ui->hovered_ws_file = f->id;
            return r->prepared = true;
        }
        case Needs::CHANGELIST: {
            // Hovered every frame: the changelist's menu reads it while open.
            u32 id = cl_of(*r);
            ws->ui->hovered_cl_id = id;
            Kiv_Project *project = kiv_client_get_project(client);
            bool known = project && kiv_project_get_cl(project, id);
            // The History panel would have the changelist synced before a card shows it.
            if (project && !known && kiv_gui_authenticated(client) && kiv_client_queue_is_empty(client))
                kiv_client_queue_sync_committed_cl(client, project->data.id, id);
            return known && kiv_gui_authenticated(client);
        }
        case Needs::WS_CHANGELIST: return kiv_workspace_find_changelist(ws, atoll(r->argument.c_str())) != nullptr;
    }
    return true;
}

}  // namespace

void kiv_gui_views_test_frame(Kiv_Client *client) {
    static Array<Open_Request> requests = read_requests();
    Kiv_Workspace *ws = client->workspace;
    if (!ws->ui) kiv_workspace_ui_create(ws);
    bool waiting = false;
    for (Open_Request &r : requests) {
        const Test_Opener *opener = opener_of(r.name);
        bool ready = prepare(client, opener ? opener->needs : Needs::FILE, &r);
        if (r.opened) continue;
        if (ready) {
            if (opener) {
                r.opened = opener->open(client, r);
            } else if (Bool8 *flag = kiv_gui_panel_flag(&panels(), r.name)) {
                *flag = true;
                r.opened = true;
            } else {
                ImGui::OpenPopup(r.name.c_str());
                r.opened = true;
            }
        }
        waiting = waiting || !r.opened;
    }
    // Frames go on while the switch waits and a while after, so that what opened gets drawn whole.
    static s64 frames_after = 0;
    if (waiting || (!requests.empty() && frames_after++ < 30)) gui_frames_requested = true;
    // The views' requests for their menus, while no client view takes them.
    struct Menu_Request {
        bool Kiv_Workspace_Ui::*flag;
        const char *popup;
    };
    static const Menu_Request menu_requests[] = {
        {&Kiv_Workspace_Ui::wants_open_ws_file_context_menu, "ui-file-context-menu"},
        {&Kiv_Workspace_Ui::wants_open_ws_cl_context_menu, "ui-ws-cl-context-menu"},
        {&Kiv_Workspace_Ui::wants_open_ws_context_menu, "ui-ws-context-menu"},
    };
    for (const Menu_Request &r : menu_requests) {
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
