/*
 * Draws one frame of the shown client: title, log, panels, menus and windows supplied by hooks,
 * then the keys. A constant table ties a panel's name to its flag and drawing function, and both
 * the drawing loop and the lookup by name read it. Views are reached through gui_view_hooks, where
 * an empty hook is skipped, so the shell runs without them. Popup requests left as flags on the
 * workspace's UI record are opened near the end of the frame.
 */
#include "gui/Kiv_Gui_Client_View.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Hooks.h"
#include "gui/Kiv_Gui_Log_Panel.h"
#include "gui/Kiv_Gui_Main_Window.h"
#include "gui/Kiv_Gui_Menu_Bar.h"
#include "gui/Kiv_Gui_Stats_Panel.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "workspace/Kiv_Workspace_Ui.h"
#include "workspace/Kiv_Ws_File_Tree.h"

std::string kiv_gui_client_title(Kiv_Client *client) {
    Kiv_Client_Branch place = kiv_client_get_branch(client);
    if (!place.project || !place.branch || !client->workspace) return "Kiv - No Branch Set";
    const Kiv_Workspace *ws = client->workspace;
    std::string title =
        sprint("Kiv - %:%:% [%]", client->email, place.project->data.name, place.branch->data.name, ws->current_cl_id);
    // With current changelist 41 and committed ones 43 and 44, the title ends in [41] + [43] +
    // [44].
    for (u32 id : ws->committed_cl_ids) title = sprint("% + [%]", title, id);
    return title;
}

Array<Kiv_Gui_Diff_Sides> kiv_gui_selected_files_diffs(Kiv_Client *client) {
    Array<Kiv_Gui_Diff_Sides> diffs;
    Kiv_Client_Branch place = kiv_client_get_branch(client);
    Kiv_Workspace *ws = client->workspace;
    if (!place.project || !place.branch || !ws || !ws->ui) return diffs;
    for (Kiv_Workspace_File *file : get_ws_files_talloc(ws, ws->ui->selected_ws_files)) {
        if (!file || file->asset_id == 0) continue;
        const Kiv_Asset *asset = kiv_asset_db_get(&place.branch->asset_db, file->asset_id);
        if (!asset) continue;
        const auto &revisions = asset->revisions;
        auto shelf = [](const Kiv_Asset_Revision &r) { return Kiv_Shelf_Id{r.cl_id, r.cl_revision}; };
        u32 ui_cl_id = file->transient_data.ui_cl_id;
        const Kiv_Changelist *cl = ui_cl_id != 0 ? kiv_project_get_cl(place.project, ui_cl_id) : nullptr;
        if (cl && cl->state == Kiv_Changelist_State::COMMITTED) {
            // The change that changelist made to the file.
            for (s64 i = (s64)revisions.size() - 1; i >= 0; i--) {
                // Walking down from the newest relies on revisions being in ascending changelist
                // order. With revisions from 3, 7 and 12 and changelist 7, 12 is passed over and
                // the pair is 3 against 7. For changelist 3 there is no earlier revision, so no
                // diff is made.
                if (revisions[(size_t)i].cl_id > ui_cl_id) continue;
                if (i > 0)
                    diffs.push_back({file->asset_id, shelf(revisions[(size_t)i - 1]), shelf(revisions[(size_t)i])});
                break;
            }
            // A file shown for a committed changelist does not fall through to its local change,
            // even when no pair was found.
            continue;
        }
        Kiv_Asset_Revision_Found held =
            kiv_asset_get_revision_for_workspace(*asset, ws->committed_cl_ids, ws->current_cl_id);
        if (!held.revision) continue;
        if (file->transient_data.status != Kiv_Workspace_File_Status::NONE) {
            diffs.push_back({file->asset_id, shelf(*held.revision), {}});  // the local change
        } else if (held.index > 1) {
            // The index counts from 1 here: at 3 the held revision is revisions[2] and the left
            // side is revisions[1]. At 1 nothing earlier exists, so the file is left out.
            diffs.push_back({file->asset_id, shelf(revisions[(size_t)held.index - 2]), {}});  // the last change got
        }
    }
    return diffs;
}

void kiv_gui_client_shortcuts(Kiv_Client *client) {
    const ImGuiIO &io = ImGui::GetIO();
    if (gui_key_pressed(GLFW_KEY_F5, false)) {
        if (io.KeyShift) {
            log_info("[Shift+F5] User requested full reconcile (discard cache)");
            kiv_gui_request_reconcile(client, Kiv_Reconcile_Type::FULL_DISCARD_CACHED);
        } else {
            log_info("[F5] User requested full reconcile");
            kiv_gui_request_reconcile(client, Kiv_Reconcile_Type::FULL);
        }
    }
    if (gui_key_pressed(GLFW_KEY_F10, false)) {
        log_info("[F10] User requested log internal state");
        kiv_client_log_internal_state(client);
    }
    if (io.KeyCtrl && gui_key_pressed(GLFW_KEY_D, false)) {
        for (const Kiv_Gui_Diff_Sides &d : kiv_gui_selected_files_diffs(client))
            kiv_client_queue_diff(client, d.asset_id, d.left, d.right, Kiv_Diff_Type::FROM_EXTERNAL_APP);
    }
}

// The client's panels behind their flags, in drawing order: the shell's own
// or a view's, which the shell frames as a tab or a floating window unless
// the view keeps a window of its own (and clears its flag when it closes).
struct Client_Panel {
    const char *name;
    // A pointer to member keeps addresses of live records out of the constant table; it is applied
    // to whichever panels record is at hand.
    Bool8 Kiv_Gui_Panels::*open;
    // A row sets either view or shell. The hook is read at each draw, so one filled in later is
    // picked up without touching the table.
    void (*Kiv_Gui_View_Hooks::*view)(Kiv_Client *client);
    void (*shell)(Kiv_Client *client);
    bool own_window = false;
};
// A row's name is the key for kiv_gui_panel_flag and, for framed panels, also the title given to
// gui_panel_begin, so renaming one affects both.
static const Client_Panel CLIENT_PANELS[] = {
    {"Files", &Kiv_Gui_Panels::files_open, &Kiv_Gui_View_Hooks::files_panel, nullptr},
    {"Changes", &Kiv_Gui_Panels::changes_open, &Kiv_Gui_View_Hooks::changes_panel, nullptr},
    {"History", &Kiv_Gui_Panels::history_open, &Kiv_Gui_View_Hooks::history_panel, nullptr},
    {"Changelist Details", &Kiv_Gui_Panels::history_cl_open, &Kiv_Gui_View_Hooks::changelist_details_panel, nullptr},
    {"Stats", &Kiv_Gui_Panels::stats_open, nullptr, &kiv_gui_stats_panel},
    {"Diff", &Kiv_Gui_Panels::diff_open, &Kiv_Gui_View_Hooks::diff_panel, nullptr, true},
    {"Locks", &Kiv_Gui_Panels::locks_open, &Kiv_Gui_View_Hooks::locks_panel, nullptr},
    {"Admin Log", &Kiv_Gui_Panels::admin_log_open, &Kiv_Gui_View_Hooks::admin_log_panel, nullptr, true},
    {"Tags", &Kiv_Gui_Panels::tags_open, &Kiv_Gui_View_Hooks::tags_panel, nullptr},
    {"Server Configuration", &Kiv_Gui_Panels::server_config_open, &Kiv_Gui_View_Hooks::server_config_panel, nullptr,
     true},
    {"Server Integrity Check", &Kiv_Gui_Panels::server_integrity_check_open,
     &Kiv_Gui_View_Hooks::server_integrity_check_panel, nullptr, true},
    {"Firewall", &Kiv_Gui_Panels::server_firewall_open, &Kiv_Gui_View_Hooks::firewall_panel, nullptr, true},
    {"Ignore Inspector", &Kiv_Gui_Panels::ignore_open, &Kiv_Gui_View_Hooks::ignore_inspector_panel, nullptr, true},
};

Bool8 *kiv_gui_panel_flag(Kiv_Gui_Panels *panels, std::string_view name) {
    // The match is exact, case included. The result points into the caller's record and lasts only
    // as long as that does.
    for (const Client_Panel &p : CLIENT_PANELS)
        if (name == p.name) return &(panels->*p.open);
    return nullptr;
}

static void draw_panels(Kiv_Gui *gui, Kiv_Client *client) {
    for (const Client_Panel &p : CLIENT_PANELS) {
        Bool8 &flag = gui->panels.*p.open;
        if (!flag) continue;
        if (p.shell) {
            p.shell(client);
            continue;
        }
        void (*draw)(Kiv_Client *) = gui_view_hooks.*p.view;
        if (p.own_window) {
            if (draw) draw(client);
            continue;
        }
        bool open = true;
        // The frame is drawn even without a hook, leaving an empty panel, and gui_panel_end is
        // called whatever gui_panel_begin returned.
        if (gui_panel_begin(&gui->layout, p.name, &open) && draw) draw(client);
        gui_panel_end();
        // Written after the view has drawn, so the frame's close state overrides a change the view
        // made to its own flag. A closed panel is skipped from the next frame on.
        flag = open;
    }
}

void kiv_gui_client(Kiv_Client *client, Kiv_Gui_Main_Window *main) {
    Kiv_Gui *gui = app->gui;
    // Held in a local until the function returns, so that lines logged by the shortcuts at the end
    // still go to this client.
    Push_Logger log(&Kiv_Client_Logger_Data::logger, &client->logger_data);
    kiv_platform_window_set_title(&main->window, kiv_gui_client_title(client));
    // First, so that its tab stands before Stats in the strip they share.
    kiv_gui_log_panel(&client->logger_data);
    draw_panels(gui, client);

    if (gui_view_hooks.context_menus) gui_view_hooks.context_menus(client);
    if (gui_view_hooks.users_window) gui_view_hooks.users_window(client);
    if (gui->projects_open && gui_view_hooks.projects_window) gui_view_hooks.projects_window(client);
    if (gui->import_panel_open && gui_view_hooks.git_importer)
        gui->import_panel_open = gui_view_hooks.git_importer(client);

    if (Kiv_Workspace_Ui *ui = client->workspace ? client->workspace->ui : nullptr) {
        // Each request is cleared before its popup opens, so it opens once and not on every frame.
        // The library ties a popup's id to the id stack current at OpenPopup, and opening them
        // here puts all three at this function's level.
        if (ui->wants_open_ws_file_context_menu) {
            ui->wants_open_ws_file_context_menu = false;
            ImGui::OpenPopup("ui-file-context-menu");
        }
        if (ui->wants_open_ws_cl_context_menu) {
            ui->wants_open_ws_cl_context_menu = false;
            ImGui::OpenPopup("ui-ws-cl-context-menu");
        }
        if (ui->wants_open_ws_context_menu) {
            ui->wants_open_ws_context_menu = false;
            ImGui::OpenPopup("ui-ws-context-menu");
        }
    }
    kiv_gui_client_shortcuts(client);
}
