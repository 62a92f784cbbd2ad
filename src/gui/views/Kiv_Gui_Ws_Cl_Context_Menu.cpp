/*
 * Draws the popup and carries out its choices. On each frame the popup is open, the renderer turns
 * the hovered changelist into a plain state struct, uses that to enable, name or leave out items,
 * and passes a chosen item on to an action, a window or a client queue. The delete actions look
 * the changelist up by id, since destroying one can move the list under a pointer, and save the
 * list when done. Actions that change the default save the workspace as well.
 */
#include "gui/views/Kiv_Gui_Ws_Cl_Context_Menu.h"

#include <imgui.h>

#include "app/Kiv_App.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "gui/views/Kiv_Gui_File_Action_Window.h"
#include "gui/views/Kiv_Gui_Resolve_Conflicts_Window.h"
#include "gui/views/Kiv_Gui_View_Links.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "workspace/Kiv_Workspace_Ui.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "workspace/Kiv_Ws_File_Tree.h"
#include "workspace/Kiv_Ws_Shelf_Cache.h"

using S = Kiv_Conflict_State;

// Decides what the menu offers without drawing anything. A changelist with files gets
// MOVE_CHANGES, enabled when another one exists to take them; an empty default with others beside
// it gets SET_DEFAULT; the rest stay PLAIN. With two changelists, an empty default gives
// SET_DEFAULT and an empty other one PLAIN, while a lone changelist with files gives MOVE_CHANGES
// with delete_enabled false.
Kiv_Ws_Cl_Menu_State kiv_ws_cl_context_menu_state(Kiv_Client *client, const Kiv_Workspace_Changelist &changelist) {
    Kiv_Ws_Cl_Menu_State m;
    Kiv_Workspace *ws = client->workspace;
    if (changelist.shelf_id.cl_id != 0) {
        Kiv_Project *project = kiv_client_get_project(client);
        // Project and changelist may both be null. no_longer_shelf then stays false, so Commit and
        // Shelve remain enabled for a shelf that can't be looked up.
        Kiv_Changelist *cl = project ? kiv_project_get_cl(project, changelist.shelf_id.cl_id) : nullptr;
        if (cl) {
            // Compares by enum order: COMMITTED and every state with a higher value count as no
            // longer a shelf, so reordering Kiv_Changelist_State changes the result.
            m.no_longer_shelf = cl->state >= Kiv_Changelist_State::COMMITTED;
            // The revision count serves as the latest revision number: changelist 52 with 3
            // revisions gives {52, 3}.
            m.latest_shelf = {changelist.shelf_id.cl_id, cl->num_revisions};
        }
    }
    m.marked = kiv_gui_no_commit_marked(changelist.comment);
    m.has_files = !changelist.files.empty();
    bool is_default = changelist.id == ws->default_ws_cl_id;
    m.can_set_default = !is_default;
    bool others = ws->ws_changelists.size() > 1;
    if (m.has_files) {
        m.delete_kind = Kiv_Ws_Cl_Menu_State::Delete::MOVE_CHANGES;
        m.delete_enabled = others;
    } else if (is_default && others) {
        m.delete_kind = Kiv_Ws_Cl_Menu_State::Delete::SET_DEFAULT;
    }
    return m;
}

// Climbs from the file through its parents, one move per step. For a/b/c.txt where b has a status
// and a has none, c.txt and b are moved and a ends the walk. The file itself is moved whatever its
// status; the test applies to parents.
void move_file_and_dependencies_to_ws_cl(Kiv_Workspace *workspace, Kiv_Workspace_Changelist *changelist,
                                         Kiv_Workspace_File *file) {
    // Taken before the first move, after which the caller's pointer is not used again.
    s32 id = changelist->id;
    for (Kiv_Workspace_File *f = file; f;) {
        // The list may move while files are added: find the changelist again each time.
        Kiv_Workspace_Changelist *target = kiv_workspace_find_changelist(workspace, id);
        if (!target) return;
        kiv_workspace_move_to_changelist(workspace, target, f, false);
        Kiv_Workspace_File *parent = kiv_ws_file_get(workspace, f->parent);
        f = parent && parent->transient_data.status != Kiv_Workspace_File_Status::NONE ? parent : nullptr;
    }
}

static void save_changelists(Kiv_Client *client) {
    (void)kiv_workspace_save_changelists(&client->ws);  // logged; the list in memory holds
}

// Precondition: ws_cl_id names a changelist in the list, as it is stored without a lookup.
void kiv_ws_cl_set_default(Kiv_Client *client, s64 ws_cl_id) {
    client->workspace->default_ws_cl_id = ws_cl_id;
    (void)kiv_client_save_workspace(client);  // logged
}

void kiv_ws_cl_delete_moving_to(Kiv_Client *client, s64 ws_cl_id, s64 target_id) {
    Kiv_Workspace *ws = client->workspace;
    Kiv_Workspace_Changelist *cl = kiv_workspace_find_changelist(ws, ws_cl_id);
    Kiv_Workspace_Changelist *target = kiv_workspace_find_changelist(ws, target_id);
    // An equal source and target has to stop here: the loop below would append to the very list it
    // iterates, and the changelist would then be destroyed.
    if (!cl || !target || cl == target) return;
    // Membership is kept on both sides, as an id in each file and as a list in each changelist.
    // The ids are changed here and the target's list right after; changing just one would leave
    // them disagreeing.
    for (Flat_Array_Locator id : cl->files) {
        if (Kiv_Workspace_File *f = kiv_ws_file_get(ws, id)) f->transient_data.ws_cl_id = (s32)target_id;
    }
    for (Flat_Array_Locator id : cl->files) target->files.push_back(id);
    bool was_default = ws->default_ws_cl_id == ws_cl_id;
    // Not the default any more, so destroy removes it; the target is the default once it is gone.
    if (was_default) ws->default_ws_cl_id = target_id;
    kiv_workspace_destroy_changelist(ws, cl);
    if (was_default) (void)kiv_client_save_workspace(client);  // logged
    // Destroying can move the list, so the earlier target pointer is stale. If the target has a
    // shelf, its cache is rebuilt because its files have changed.
    target = kiv_workspace_find_changelist(ws, target_id);
    if (target && target->shelf_id.cl_id != 0) kiv_workspace_rebuild_shelf_cache(&client->ws, target);
    save_changelists(client);
}

void kiv_ws_cl_delete_setting_default(Kiv_Client *client, s64 ws_cl_id, s64 target_id) {
    Kiv_Workspace *ws = client->workspace;
    Kiv_Workspace_Changelist *cl = kiv_workspace_find_changelist(ws, ws_cl_id);
    // Both ids must be found and differ, or nothing happens. Otherwise the default could end up
    // naming the changelist that was just destroyed.
    if (!cl || !kiv_workspace_find_changelist(ws, target_id) || ws_cl_id == target_id) return;
    // Same order as in the moving variant: the default leaves the changelist before it is
    // destroyed.
    ws->default_ws_cl_id = target_id;
    kiv_workspace_destroy_changelist(ws, cl);
    save_changelists(client);
    (void)kiv_client_save_workspace(client);  // logged
}

// Does not look at the files itself. It relies on the menu offering it for PLAIN, which the state
// gives to changelists without files.
void kiv_ws_cl_delete_empty(Kiv_Client *client, s64 ws_cl_id) {
    Kiv_Workspace_Changelist *cl = kiv_workspace_find_changelist(client->workspace, ws_cl_id);
    if (!cl) return;
    kiv_workspace_destroy_changelist(client->workspace, cl);
    save_changelists(client);
}

void kiv_ws_cl_diff_all(Kiv_Client *client, s64 ws_cl_id) {
    Kiv_Workspace *ws = client->workspace;
    Kiv_Workspace_Changelist *cl = kiv_workspace_find_changelist(ws, ws_cl_id);
    // Without a branch there is no asset database to find revisions in, so nothing is queued.
    Kiv_Branch *branch = kiv_client_get_branch(client).branch;
    if (!cl || !branch) return;
    Array<Flat_Array_Locator> files = cl->files;  // the queue may touch the list
    for (Flat_Array_Locator id : files) {
        Kiv_Workspace_File *f = kiv_ws_file_get(ws, id);
        // Of one added, one modified and one deleted file, just the modified one is queued.
        if (!f || f->transient_data.status != Kiv_Workspace_File_Status::MOD) continue;
        Kiv_Asset *asset = kiv_asset_db_get(&branch->asset_db, f->asset_id);
        const Kiv_Asset_Revision *r = asset ? kiv_gui_workspace_revision(ws, *asset) : nullptr;
        if (r)
            kiv_client_queue_diff(client, f->asset_id, {r->cl_id, r->cl_revision}, {},
                                  Kiv_Diff_Type::FROM_EXTERNAL_APP);
    }
}

// Makes the changelist's files the selection. The first call replaces the old selection and the
// loop only adds, so the order matters.
static void select_files(Kiv_Workspace *ws, const Kiv_Workspace_Changelist &cl) {
    kiv_workspace_select(ws, nullptr, KIV_SELECT_REPLACE, 0);
    for (Flat_Array_Locator id : cl.files)
        if (Kiv_Workspace_File *f = kiv_ws_file_get(ws, id)) kiv_workspace_select(ws, f, KIV_SELECT_ADD, 0);
}

// One item per other changelist; the chosen one's id, else 0.
static s64 other_changelists_menu(Kiv_Workspace *ws, s64 ws_cl_id) {
    // 0 doubles as "nothing chosen", so a changelist with the id 0 could not be picked here.
    s64 chosen = 0;
    for (const Kiv_Workspace_Changelist &other : ws->ws_changelists) {
        if (other.id == ws_cl_id) continue;
        // Two changelists may have the same label; the pushed id keeps their menu items apart for
        // ImGui.
        ImGui::PushID(other.id);
        std::string label(kiv_gui_ws_cl_label_talloc(other));
        if (kiv_gui_menu_item(label.c_str())) chosen = other.id;
        ImGui::PopID();
    }
    return chosen;
}

void kiv_gui_ws_cl_context_menu_render(Kiv_Client *client) {
    if (!ImGui::BeginPopup("ui-ws-cl-context-menu")) return;
    gui_text_capture_start();
    Kiv_Workspace *ws = client->workspace;
    Kiv_Workspace_Changelist *hovered = kiv_gui_hovered_ws_cl(ws);
    // Nothing hovered means nothing to act on, but the text capture and the popup are already open
    // and must both be closed before returning.
    if (!hovered) {
        gui_text_capture_stop();
        ImGui::EndPopup();
        return;
    }
    const s64 id = hovered->id;
    // One snapshot for the whole frame: a change made by an item below shows in the menu from the
    // next frame.
    const Kiv_Ws_Cl_Menu_State m = kiv_ws_cl_context_menu_state(client, *hovered);
    // Looks the changelist up anew at each use. Items test the result first, as it is null once
    // the changelist is gone.
    auto cl = [&] { return kiv_workspace_find_changelist(ws, id); };
    const char *not_shelf = "Changelist is no longer a shelf";

    ImGui::BeginDisabled(m.no_longer_shelf);
    // The window is reached through a link that may be unset, in which case the item does nothing.
    // The last argument tells commit (true) from shelve (false).
    if (kiv_gui_menu_item("Commit...") && gui_view_links.open_shelve_window)
        gui_view_links.open_shelve_window(client, id, true);
    if (m.no_longer_shelf) kiv_gui_item_tooltip(not_shelf);
    if (kiv_gui_menu_item("Shelve...") && gui_view_links.open_shelve_window)
        gui_view_links.open_shelve_window(client, id, false);
    if (m.no_longer_shelf) kiv_gui_item_tooltip(not_shelf);
    ImGui::EndDisabled();
    Kiv_Shelf_Id shelf = hovered->shelf_id;
    // A changelist without a shelf has no submenu at all rather than a disabled one.
    if (shelf.cl_id != 0 && kiv_gui_begin_menu("Shelf")) {
        if (kiv_gui_menu_item("Unshelve Latest")) kiv_client_unshelve(client, m.latest_shelf, {}, {});
        if (kiv_gui_menu_item("Open Window") && gui_view_links.open_changelist_window)
            gui_view_links.open_changelist_window(client, shelf.cl_id, 0);
        ImGui::EndMenu();
    }
    ImGui::BeginDisabled(!m.has_files);
    if (kiv_gui_menu_item("Revert...") && cl()) {
        // The window is given no files, just the client, so the selection must be in place before
        // it opens. Lock and Unlock follow the same order.
        select_files(ws, *cl());
        kiv_gui_revert_window_open(client);
    }
    if (kiv_gui_menu_item("Lock...") && cl()) {
        kiv_workspace_select_files(ws, *cl());
        kiv_gui_lock_window_open(client);
    }
    if (kiv_gui_menu_item("Unlock...") && cl()) {
        kiv_workspace_select_files(ws, *cl());
        kiv_gui_unlock_window_open(client);
    }
    if (kiv_gui_menu_item("Diff All With Changes")) kiv_ws_cl_diff_all(client, id);
    if (kiv_gui_begin_menu("Resolve Conflicts")) {
        struct Item {
            const char *label;
            S state;  // NONE: open the window
            const char *tooltip;
        };
        static const Item items[] = {
            {"Open Window", S::NONE,
             "Open a resolve conflicts window with all workspace\nchangelist files with conflicts."},
            {"Keep Ours", S::RESOLVED_OURS,
             "Choose to keep the current version on our workspace\nfor all workspace changelist files with conflicts."},
            {"Get Theirs", S::RESOLVED_THEIRS,
             "Choose to discard all our workspace changelist files\nwith conflicts and get their versions from the "
             "server."},
            {"Reset", S::NEEDS_RESOLVING,
             "Discard all conflict resolutions (i.e. go back to our version)\nfor workspace changelist files."},
        };
        for (const Item &item : items) {
            if (kiv_gui_menu_item(item.label) && cl()) {
                // A copy, so the changelist's own list may change while the window or the queue
                // works with the files.
                Array<Flat_Array_Locator> files = cl()->files;
                if (item.state == S::NONE)
                    kiv_gui_resolve_conflicts_window_open(client, files);
                else
                    kiv_client_queue_resolve_conflicts(client, files, item.state);
            }
            kiv_gui_item_tooltip(item.tooltip);
        }
        ImGui::EndMenu();
    }
    ImGui::EndDisabled();
    if (kiv_gui_menu_item("Set As Default", nullptr, false, m.can_set_default)) kiv_ws_cl_set_default(client, id);
    if (kiv_gui_menu_item(m.marked ? "Clear No Commit" : "Set No Commit") && cl()) {
        // The label and the action both follow m.marked, so the item does what its text says.
        if (m.marked)
            kiv_ws_cl_clear_no_commit(cl(), app->preferences.no_commit);
        else
            kiv_ws_cl_set_no_commit(cl(), app->preferences.no_commit);
        save_changelists(client);
    }
    if (kiv_gui_menu_item("Create New Changelist")) kiv_workspace_create_changelist(ws, false);
    using D = Kiv_Ws_Cl_Menu_State::Delete;
    if (m.delete_kind == D::PLAIN) {
        if (kiv_gui_menu_item("Delete")) kiv_ws_cl_delete_empty(client, id);
    } else if (kiv_gui_begin_menu("Delete", m.delete_enabled)) {
        // Both remaining kinds share the list of targets; the kind picks the caption here and the
        // action below.
        bool moving = m.delete_kind == D::MOVE_CHANGES;
        if (kiv_gui_begin_menu(moving ? "And Move Changes To" : "And Set Default")) {
            // 0 on frames where no target was clicked, so the delete runs once, on the click.
            if (s64 target = other_changelists_menu(ws, id)) {
                if (moving)
                    kiv_ws_cl_delete_moving_to(client, id, target);
                else
                    kiv_ws_cl_delete_setting_default(client, id, target);
            }
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    // Creating and deleting move the list: the hovered changelist is found again by its id.
    if (ws->ui) ws->ui->hovered_ws_cl = kiv_workspace_find_changelist(ws, id);
    gui_text_capture_stop();
    ImGui::EndPopup();
}
