/*
 * Works out and draws the popup menu of a workspace file row. Each frame the hovered file is
 * resolved and its state gathered into one plain struct, and the drawing code shows, greys out or
 * fills the entries from that struct. The hovered file decides what is offered and is the target
 * of entries such as History and Copy, while changelist moves and most lock requests run over the
 * selection. The selection is held as locators that are resolved again at the moment of use, so a
 * file that has gone is skipped. Changes to changelists end in a save, after the whole selection
 * has been handled.
 */
#include "gui/views/Kiv_Gui_File_Context_Menu.h"

#include <imgui.h>

#include "app/Kiv_App.h"
#include "app/Kiv_File_Explorer.h"
#include "app/Kiv_Open_With.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "gui/views/Kiv_Gui_File_Action_Window.h"
#include "gui/views/Kiv_Gui_File_History_Window.h"
#include "gui/views/Kiv_Gui_Resolve_Conflicts_Window.h"
#include "gui/views/Kiv_Gui_View_Links.h"
#include "gui/views/Kiv_Gui_Ws_Cl_Context_Menu.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Lock_Db.h"
#include "repo/Kiv_Revision.h"
#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Workspace_Ui.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "workspace/Kiv_Ws_File_Db.h"
#include "workspace/Kiv_Ws_File_Tree.h"
#include "workspace/Kiv_Ws_Patterns.h"
#include "workspace/Kiv_Ws_Shelf_Cache.h"

namespace L = Kiv_Workspace_File_Lock_Flags;
using S = Kiv_Conflict_State;

// Goes from the narrowest line to the widest. "art/rock.png" gives art/rock.png, art/rock.png*,
// *rock.png and *.png; a directory gets the first and third form only.
Array<std::string> kiv_file_menu_ignore_lines(const Kiv_Workspace_File &file) {
    Array<std::string> lines;
    if (file.relative_path.find_first_of("\r\n") != std::string_view::npos) return lines;
    lines.push_back(std::string(file.relative_path));
    if (!file.is_directory) lines.push_back(sprint("%*", file.relative_path));
    std::string_view name = kiv_ws_file_name(file);
    lines.push_back(sprint("*%", name));
    // The last dot counts, and it needs a character on both sides: "a.tar.gz" gives *.gz, while
    // ".hidden" (dot at 0) and "notes." (nothing after the dot) get no extension line.
    size_t dot = name.rfind('.');
    if (!file.is_directory && dot != std::string_view::npos && dot >= 1 && dot + 1 < name.size())
        lines.push_back(sprint("*.%", name.substr(dot + 1)));
    return lines;
}

// Compares the whole path relative to the workspace, so a file of the same name in a subfolder
// does not match. A match greys out the Ignore submenu.
static bool is_config_file(std::string_view path) {
    return path == ".kiv_ignore" || path == ".kiv_config" || path == ".kiv_locks";
}

// Only gathers facts and draws nothing. A ws_cl_id other than 0 names the workspace changelist
// whose shelf the menu is about, and it makes the file count as changed even when its local
// content is not.
Kiv_File_Menu_State kiv_file_context_menu_state(Kiv_Client *client, const Kiv_Workspace_File &file, bool show_commit,
                                                s64 ws_cl_id) {
    Kiv_File_Menu_State m;
    Kiv_Workspace *ws = client->workspace;
    const Kiv_Workspace_Changelist *row_cl = kiv_gui_hovered_ws_cl(ws);
    // The changelist row under the mouse wins over the changelist the file is assigned to; 0 means
    // neither gives one.
    s64 row_cl_id = row_cl ? row_cl->id : file.transient_data.ws_cl_id;
    S conflict = kiv_client_get_conflict(&client->ws, &file).state;
    m.has_changes = kiv_gui_ws_file_has_changes(client, &file) || ws_cl_id != 0;
    m.is_folder = file.is_directory;
    m.no_asset = file.asset_id == 0;
    m.offline = !kiv_gui_authenticated(client);
    m.show_commit = show_commit && m.has_changes;
    // With a changelist given, being in its shelf follows from the hovered row and is not looked
    // up. For ws_cl_id 5, a hovered row of changelist 5 and a file that no changelist holds, both
    // can_unshelve and in_shelf come out true. Once the file is in a changelist, can_unshelve is
    // false.
    if (ws_cl_id != 0) {
        m.shelf_ws_cl_id = kiv_workspace_find_changelist(ws, ws_cl_id) ? ws_cl_id : 0;
        m.can_unshelve = row_cl_id != 0 && file.transient_data.ws_cl_id == 0;
        m.in_shelf = row_cl_id == ws_cl_id;
    } else if (row_cl_id != 0) {
        Kiv_Workspace_Changelist *cl = kiv_workspace_find_changelist(ws, row_cl_id);
        Kiv_Project *project = kiv_client_get_project(client);
        if (cl) m.shelf_ws_cl_id = row_cl_id;
        // Without a given changelist, membership has to be looked up: the shelf is found by its id
        // and revision and its changes are scanned for the file's asset. A missing project, shelf
        // or revision leaves in_shelf false. can_unshelve stays false on this path, so the Shelf
        // submenu then offers removal but not Unshelve.
        if (cl && cl->shelf_id.cl_id != 0 && project) {
            Kiv_Changelist *shelf = kiv_project_get_cl(project, cl->shelf_id.cl_id);
            Kiv_Changelist_Revision *rev =
                shelf ? kiv_project_get_cl_revision(project, shelf, cl->shelf_id.cl_revision) : nullptr;
            for (size_t i = 0; rev && i < rev->changes.size() && !m.in_shelf; i++)
                m.in_shelf = rev->changes[i].asset_id == file.asset_id;
        }
    }
    m.show_shelf = m.has_changes && !m.no_asset && (m.in_shelf || m.can_unshelve);
    m.show_revert = m.has_changes;
    m.conflict_enabled = conflict != S::NONE;
    // no_commit is a set of bits and only MANUAL is looked at, so a file held back by another bit
    // alone still reads "Set No Commit".
    m.no_commit_set = ((u8)file.fs_data.no_commit & (u8)Kiv_No_Commit::MANUAL) != 0;
    m.show_move_to = kiv_ws_file_should_be_in_ws_cl(ws, &file);
    // The lock entries follow from the flag combination. No flags gives Lock alone. LOCK_LOCAL
    // with LOCK_OWNER gives Unlock and Give Lock To. LOCK_LOCAL without LOCK_OWNER gives Unlock
    // and Request Lock Ownership. A manager also sees Remove All Locks as soon as one flag is set,
    // and Take Lock For when LOCK_REMOTE is set without LOCK_OWNER.
    u8 locks = file.transient_data.lock_flags;
    bool manager = kiv_gui_own_user_is_manager(client);
    bool file_row = !m.is_folder;
    m.show_unlock = file_row && (locks & L::LOCK_LOCAL);
    m.show_request_lock = file_row && (locks & L::LOCK_LOCAL) && !(locks & L::LOCK_OWNER);
    m.show_lock = file_row && !(locks & L::LOCK_LOCAL);
    m.show_give_lock = file_row && (locks & L::LOCK_OWNER);
    // The own user id is 0 while there is no connection. The same user list is fetched again in
    // user_items, so an empty list here means that submenu would have no entries.
    u32 own = client->connection ? client->connection->user_id : 0;
    m.give_lock_enabled = !kiv_user_db_get_ordered_users_talloc(&client->user_db, true, own).empty();
    m.show_take_lock = file_row && !(locks & L::LOCK_OWNER) && (locks & L::LOCK_REMOTE) && manager;
    m.show_remove_locks = file_row && locks != 0 && manager;
    m.ignore_lines = kiv_file_menu_ignore_lines(file);
    m.ignore_enabled = !is_config_file(file.relative_path) && !m.ignore_lines.empty();
    return m;
}

// Returns a copy, so callers can loop over it while the calls in the loop change the selection
// held by the workspace. Empty when the workspace has no ui state.
static Array<Flat_Array_Locator> selection_of(Kiv_Workspace *ws) {
    return ws->ui ? ws->ui->selected_ws_files : Array<Flat_Array_Locator>{};
}

static void save_changelists(Kiv_Client *client) {
    (void)kiv_workspace_save_changelists(&client->ws);  // logged; the lists in memory hold
}

// Every selected file into the changelist of that id; dependencies brings parent folders with a status along.
static void move_selection(Kiv_Client *client, s64 target_id, bool dependencies) {
    Kiv_Workspace *ws = client->workspace;
    for (Flat_Array_Locator id : selection_of(ws)) {
        Kiv_Workspace_File *f = kiv_ws_file_get(ws, id);
        // Looked up again for each file and once more after the loop, so no changelist pointer is
        // kept across a call that changes the changelists. If the target has gone, the remaining
        // files stay where they are.
        Kiv_Workspace_Changelist *target = kiv_workspace_find_changelist(ws, target_id);
        if (!f || !target) continue;
        if (dependencies)
            move_file_and_dependencies_to_ws_cl(ws, target, f);
        else
            kiv_workspace_move_to_changelist(ws, target, f, false);
    }
    // Runs once after all files have moved, so the shelf cache is rebuilt from the final contents
    // and not once per file. A changelist without a shelf skips the rebuild.
    if (Kiv_Workspace_Changelist *target = kiv_workspace_find_changelist(ws, target_id)) {
        if (target->shelf_id.cl_id != 0) kiv_workspace_rebuild_shelf_cache(&client->ws, target);
        kiv_workspace_sanitize_ws_cl(ws, target);
    }
    save_changelists(client);
}

// Hands back the id and not the pointer, because move_selection finds its target by id.
static s64 new_changelist(Kiv_Client *client) { return kiv_workspace_create_changelist(client->workspace, false)->id; }

// Draws one entry per user into the submenu that is open. A click sends the request for the whole
// selection with that user as the receiver; type tells a plain give from a forced one.
static void user_items(Kiv_Client *client, Kiv_Lock_Request_Type type) {
    u32 own = client->connection ? client->connection->user_id : 0;
    for (Kiv_User *u : kiv_user_db_get_ordered_users_talloc(&client->user_db, true, own)) {
        // The address serves as ImGui id, so two entries with the same text stay separate.
        ImGui::PushID(u);
        if (kiv_gui_menu_item(u->data.username.c_str()))
            kiv_client_request_lock(client, selection_of(client->workspace), u->data.id, type);
        ImGui::PopID();
    }
}

// ImGui wants a null-terminated string, which a string_view need not be, hence the copy.
static void copy_text(std::string_view text) { ImGui::SetClipboardText(std::string(text).c_str()); }

// BeginPopup returns false while the popup is closed, and EndPopup must be called only when it
// returned true. The text capture has to be stopped on each way out as well.
void kiv_gui_file_context_menu_render(Kiv_Client *client, bool show_commit, s64 ws_cl_id) {
    if (!ImGui::BeginPopup("ui-file-context-menu")) return;
    gui_text_capture_start();
    Kiv_Workspace *ws = client->workspace;
    Kiv_Workspace_File *file = ws->ui ? kiv_ws_file_get(ws, ws->ui->hovered_ws_file) : nullptr;
    // The hovered file can stop resolving while the popup is open. Capture and popup have both
    // begun by now, so this early return has to end them itself.
    if (!file) {
        gui_text_capture_stop();
        ImGui::EndPopup();
        return;
    }
    // A snapshot for the whole frame: an entry clicked below may change the file, but the entries
    // after it are still drawn from these values.
    const Kiv_File_Menu_State m = kiv_file_context_menu_state(client, *file, show_commit, ws_cl_id);
    Kiv_Conflict conflict = kiv_client_get_conflict(&client->ws, file);

    // The files move into a fresh changelist first, with their dependencies, because the window is
    // opened on that changelist's id. The link is a function pointer that may be unset; the move
    // happens regardless.
    if (m.show_commit && kiv_gui_menu_item("Commit...")) {
        s64 id = new_changelist(client);
        move_selection(client, id, true);
        if (gui_view_links.open_shelve_window) gui_view_links.open_shelve_window(client, id, true);
    }
    if (m.show_shelf && kiv_gui_begin_menu("Shelf")) {
        Kiv_Workspace_Changelist *cl = kiv_workspace_find_changelist(ws, m.shelf_ws_cl_id);
        if (m.in_shelf) {
            // The pointer is tested after the item call, so the entry is drawn either way and a
            // click does nothing when the changelist is gone.
            if (m.can_unshelve && kiv_gui_menu_item("Unshelve") && cl)
                kiv_client_unshelve(client, cl->shelf_id, selection_of(ws), {});
            if (kiv_gui_menu_item("Remove From Shelf") && cl && cl->shelf_id.cl_id != 0) {
                // Removal works on asset ids. Files that no longer resolve or have asset id 0 drop
                // out, and nothing is queued when none is left.
                Array<u32> ids;
                for (Flat_Array_Locator id : selection_of(ws))
                    if (Kiv_Workspace_File *f = kiv_ws_file_get(ws, id); f && f->asset_id) ids.push_back(f->asset_id);
                if (!ids.empty())
                    kiv_client_queue_shelf_remove(client, tprint("%", ws->project_id), cl->shelf_id.cl_id,
                                                  std::span<const u32>(ids));
            }
        }
        ImGui::EndMenu();
    }
    if (m.show_revert && kiv_gui_menu_item("Revert...")) kiv_gui_revert_window_open(client);
    if (kiv_gui_begin_menu("Resolve Conflicts", m.conflict_enabled)) {
        if (kiv_gui_menu_item("Open Window...")) kiv_gui_resolve_conflicts_window_open(client, selection_of(ws));
        kiv_gui_item_tooltip("Open a resolve conflicts window with all selected files.");
        // Unlike the entries below it, this one acts on the hovered file alone, since it starts a
        // merge by hand. The third argument marks the resolution now in force.
        if (kiv_gui_menu_item("Manually...", nullptr, conflict.state == S::RESOLVED_MANUAL))
            kiv_client_queue_resolve_conflict(client, file->asset_id, S::RESOLVED_MANUAL);
        kiv_gui_item_tooltip("Launch merge application to manually resolve this\nconflict for the hovered file.");
        if (kiv_gui_menu_item("Keep Ours", nullptr, conflict.state == S::RESOLVED_OURS))
            kiv_client_queue_resolve_conflicts(client, selection_of(ws), S::RESOLVED_OURS);
        kiv_gui_item_tooltip("Choose to keep the current version on our workspace\nfor all selected files.");
        if (kiv_gui_menu_item("Get Theirs", nullptr, conflict.state == S::RESOLVED_THEIRS))
            kiv_client_queue_resolve_conflicts(client, selection_of(ws), S::RESOLVED_THEIRS);
        kiv_gui_item_tooltip("Choose to discard all our selected files and get their\nversions from the server.");
        if (kiv_gui_menu_item("Reset", nullptr, false, conflict.state != S::NEEDS_RESOLVING))
            kiv_client_queue_resolve_conflicts(client, selection_of(ws), S::NEEDS_RESOLVING);
        kiv_gui_item_tooltip("Discard conflict resolution (i.e. go back to our version)\nfor all selected files.");
        ImGui::EndMenu();
    }
    // The hovered file's bit sets the direction for all selected files, so a mixed selection ends
    // up uniform: if the hovered file has the bit it is cleared everywhere, otherwise it is set
    // everywhere.
    if (kiv_gui_menu_item(m.no_commit_set ? "Clear No Commit" : "Set No Commit")) {
        bool any_new = false;
        for (Flat_Array_Locator id : selection_of(ws)) {
            Kiv_Workspace_File *f = kiv_ws_file_get(ws, id);
            if (!f) continue;
            u8 bits = (u8)f->fs_data.no_commit;
            // Touches the MANUAL bit alone; the other bits of no_commit keep their values.
            bits = m.no_commit_set ? (u8)(bits & ~(u8)Kiv_No_Commit::MANUAL) : (u8)(bits | (u8)Kiv_No_Commit::MANUAL);
            f->fs_data.no_commit = (Kiv_No_Commit)bits;
            any_new = any_new || f->asset_id == 0;
        }
        ws->ws_file_db.has_new_checksums = true;
        (void)kiv_workspace_save_fs_data(ws);  // logged; saved again with the next change
        // A file with asset id 0 among those changed makes the changelists be saved in addition to
        // the file data.
        if (any_new) save_changelists(client);
    }
    if (m.show_move_to && kiv_gui_begin_menu("Move To")) {
        if (kiv_gui_menu_item("New Changelist")) move_selection(client, new_changelist(client), false);
        // The click is only noted in the loop and carried out after it, because move_selection
        // works on the very changelists being walked. 0 can stand for no choice, as it is no
        // changelist's id.
        s64 chosen = 0;
        for (const Kiv_Workspace_Changelist &cl : ws->ws_changelists) {
            // Leaves out the changelist the hovered file is already in, even when other selected
            // files are elsewhere.
            if (cl.id == file->transient_data.ws_cl_id) continue;
            ImGui::PushID(cl.id);
            std::string label(kiv_gui_ws_cl_label_talloc(cl));
            if (kiv_gui_menu_item(label.c_str())) chosen = cl.id;
            ImGui::PopID();
        }
        if (chosen) move_selection(client, chosen, false);
        ImGui::EndMenu();
    }
    // Disabled scopes nest in ImGui: this one covers the lock entries, History and Diff, while the
    // inner one for offline covers the lock entries alone. Each needs its own EndDisabled.
    ImGui::BeginDisabled(m.no_asset);
    if (!m.is_folder) {
        ImGui::Separator();
        ImGui::BeginDisabled(m.offline);
        // Unlock and Remove All Locks send the same request; the last argument, false here and
        // true there, tells them apart.
        if (m.show_unlock && kiv_gui_menu_item("Unlock")) kiv_client_request_unlock(client, selection_of(ws), false);
        // Asks for the hovered file's asset only, while the other lock entries take the whole
        // selection.
        if (m.show_request_lock && kiv_gui_menu_item("Request Lock Ownership"))
            kiv_client_ask_lock(client, file->asset_id);
        if (m.show_lock && kiv_gui_menu_item("Lock"))
            kiv_client_request_lock(client, selection_of(ws), 0, Kiv_Lock_Request_Type::MANUAL);
        if (m.show_give_lock && kiv_gui_begin_menu("Give Lock To", m.give_lock_enabled)) {
            user_items(client, Kiv_Lock_Request_Type::GIVE);
            ImGui::EndMenu();
        }
        if (m.show_take_lock && kiv_gui_begin_menu("Take Lock For")) {
            u32 own = client->connection ? client->connection->user_id : 0;
            if (kiv_gui_menu_item("Myself"))
                kiv_client_request_lock(client, selection_of(ws), own, Kiv_Lock_Request_Type::FORCE_GIVE);
            // The flag says that the user list has entries, so no separator is drawn above an
            // empty list.
            if (m.give_lock_enabled) {
                ImGui::Separator();
                user_items(client, Kiv_Lock_Request_Type::FORCE_GIVE);
            }
            ImGui::EndMenu();
        }
        if (m.show_remove_locks && kiv_gui_menu_item("Remove All Locks"))
            kiv_client_request_unlock(client, selection_of(ws), true);
        ImGui::EndDisabled();
        ImGui::Separator();
    }
    if (kiv_gui_menu_item("History")) kiv_file_window_open(client->session_id, file->asset_id);
    kiv_gui_file_diff_submenu(client, file);
    ImGui::EndDisabled();
    if (kiv_gui_begin_menu("Copy")) {
        if (kiv_gui_menu_item("Full Path")) copy_text(tprint("%0%", ws->path, file->relative_path));
        if (kiv_gui_menu_item("Relative Path")) copy_text(file->relative_path);
        if (kiv_gui_menu_item("Name")) copy_text(kiv_ws_file_name(*file));
        if (kiv_gui_menu_item("Id")) copy_text(tprint("%", file->asset_id));
        if (kiv_gui_menu_item("Size")) copy_text(tprint("%", file->fs_data.size));
        if (kiv_gui_menu_item("Checksum")) copy_text(tprint("%", file->fs_data.checksum));
        // The flags only enable the entry. The text comes from the branch's lock record, and
        // without one the clipboard keeps what it had.
        if (kiv_gui_menu_item("Locks", nullptr, false, file->transient_data.lock_flags != 0)) {
            Kiv_Branch *branch = kiv_client_get_branch(client).branch;
            if (Kiv_Lock *lock = branch ? kiv_branch_get_lock(branch, file->asset_id) : nullptr)
                copy_text(kiv_lock_tprint(*lock, &client->user_db, -1));
        }
        ImGui::EndMenu();
    }
    if (kiv_gui_begin_menu("Ignore", m.ignore_enabled)) {
        for (const std::string &line : m.ignore_lines) {
            if (kiv_gui_menu_item(line.c_str())) kiv_ws_file_db_add_ignore(&client->ws, line);
        }
        ImGui::EndMenu();
    }
    ImGui::Separator();
    // Built once for both Open With and the file manager entry further down.
    std::string full_path = sprint("%0%", ws->path, file->relative_path);
    if (!m.is_folder && kiv_gui_begin_menu("Open With")) {
        bool any = false, default_found = false;
        for (const Kiv_App_Open_With &entry : app->preferences.open_with_entries) {
            if (entry.path.empty()) continue;
            ImGui::PushID(&entry);
            std::string label(kiv_app_open_with_tprint(entry));
            // Only the first matching entry gets the suffix: once default_found is set the test is
            // not run again.
            if (!default_found && kiv_is_default_open_with(entry, file->relative_path, Kiv_Content_Type::UNKNOWN)) {
                default_found = true;
                label += " (default)";
            }
            if (kiv_gui_menu_item(label.c_str())) (void)kiv_launch_open_with(entry, full_path);  // logged
            ImGui::PopID();
            any = true;
        }
        // The separator and Configure follow the entries, so with no usable entry Configure stands
        // alone.
        if (any) ImGui::Separator();
        if (kiv_gui_menu_item("Configure...") && app->gui) app->gui->panels.preferences_open = true;
        ImGui::EndMenu();
    }
    if (kiv_gui_menu_item("Show In Files")) {
        // Replaces the selection with the hovered file, so the other selected rows are dropped.
        kiv_workspace_select(ws, file, KIV_SELECT_REPLACE, 0);
        kiv_workspace_ui_set_scroll_to(ws, file);
    }
    std::string show_in = sprint("Show In %", kiv_os_navigator(app->preferences));
    if (kiv_gui_menu_item(show_in.c_str())) (void)kiv_open_os_navigator(app->preferences, full_path);  // logged
    ImGui::Separator();
    if (kiv_gui_menu_item("Delete...")) kiv_gui_delete_window_open(client);
    gui_text_capture_stop();
    ImGui::EndPopup();
}
