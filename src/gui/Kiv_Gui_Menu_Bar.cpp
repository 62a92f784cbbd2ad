/*
 * Draws the menu bar anew on each call and turns clicks into panel flags, requests on the main
 * window, or calls on the current client. kiv_gui_menu_bar fetches that client, which may be null,
 * reduces it to a Kiv_Gui_Menu_State and hands both to the menus, so that they agree with each
 * other within a frame. The state also carries the null check: what is gated by has_client, or by
 * a field that implies it, may use the client. Popups are asked for by name through
 * request_open_popup instead of being opened in place.
 */
#include "gui/Kiv_Gui_Menu_Bar.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "Debug_Helper/Debug_Helper.h"
#include "app/Kiv_App.h"
#include "app/Kiv_File_Explorer.h"
#include "app/Kiv_Open_With.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Create_Workspace.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Hooks.h"
#include "gui/Kiv_Gui_Main_Window.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Cl_Expression.h"
#include "repo/Kiv_Content_Config.h"
#include "repo/Kiv_Revision.h"
#include "users/Kiv_User_Db.h"
#include "util/Kiv_Utils.h"
#include "workspace/Kiv_Reconcile.h"
#include "workspace/Kiv_Ws_Patterns.h"
#include "workspace/Kiv_Ws_Shelf_Cache.h"

// Every gap on the way to a role answers false: no client, no connection, user id 0, or an id that
// the client's user_db does not hold.
bool kiv_gui_may_unlock_all_files(Kiv_Client *client) {
    if (!client || !client->connection) return false;
    u32 id = client->connection->user_id;
    if (id == 0) return false;
    Kiv_User *user = kiv_user_db_get_by_id(&client->user_db, id);
    return user && (user->data.role == Kiv_User_Role::MANAGER || user->data.role == Kiv_User_Role::ADMIN);
}

// Without a client all fields keep their default of false, disconnected included. has_server,
// has_built_in_server and project_known are set after that early return, so each of them implies a
// client.
Kiv_Gui_Menu_State kiv_gui_menu_state(Kiv_Client *client) {
    Kiv_Gui_Menu_State s;
    if (!client) return s;
    s.has_client = true;
    s.has_server = !client->host.empty() && !client->port.empty();
    // A client without a connection object counts as DISCONNECTED. disconnected and authenticated
    // can both be false, when the connection is in some state between the two.
    Kiv_Connection_State state = client->connection ? client->connection->state : Kiv_Connection_State::DISCONNECTED;
    s.disconnected = state == Kiv_Connection_State::DISCONNECTED;
    s.authenticated = state == Kiv_Connection_State::AUTHENTICATED;
    s.may_unlock_all = kiv_gui_may_unlock_all_files(client);
    s.has_built_in_server = kiv_client_has_built_in_server(client);
    s.built_in_server_running = s.has_built_in_server && kiv_client_is_built_in_server_running(client);
    s.project_known = kiv_client_get_project(client) != nullptr;
    return s;
}

// The client must not be null, since its ws member is addressed without a check.
void kiv_gui_request_reconcile(Kiv_Client *client, Kiv_Reconcile_Type type) {
    kiv_client_request_reconcile(&client->ws, type, false, nullptr);
}

Kiv_Gui_Ws_File_Item kiv_gui_ws_file_item(std::string_view file_name, bool has_entries, std::string_view full_path,
                                          const Kiv_App_Preferences &preferences) {
    // Label and action are returned together so that the text always names what a click will do.
    // full_path matters only from the next test on, so it may be empty while there are no entries.
    if (!has_entries) return {sprint("Create %", file_name), Kiv_Gui_Ws_File_Action::CREATE};
    if (kiv_has_default_open(preferences, full_path))
        return {sprint("Open %", file_name), Kiv_Gui_Ws_File_Action::OPEN};
    return {sprint("Open % In %", file_name, kiv_os_navigator(preferences)), Kiv_Gui_Ws_File_Action::SHOW};
}

// Returns 0 without logging when there is no client or no known project. Otherwise the total is
// logged even if nothing was deleted.
s64 kiv_gui_purge_cached_cl_revisions(Kiv_Client *client) {
    Kiv_Project *project = client ? kiv_client_get_project(client) : nullptr;
    if (!project) return 0;
    s64 total = 0;
    for (size_t i = 0; i < project->cl_db.cl_entries.size(); i++) {
        u32 cl_id = project->cl_db.cl_entries[i].cl_id;
        Kiv_Changelist *cl = kiv_project_get_cl(project, cl_id);
        if (!cl) continue;
        // Revisions count from 1, so the bound is inclusive: with num_revisions 3 the loop asks
        // for 1, 2 and 3. The count is copied first, which keeps the bound fixed while revisions
        // are being deleted.
        u32 revisions = cl->num_revisions;
        for (u32 r = 1; r <= revisions; r++) {
            Kiv_Revision_Delete d = kiv_project_delete_cl_revision(project, cl_id, r);
            // A revision that could not be deleted adds no bytes and does not stop the loop.
            if (!d.ok) continue;
            log_info("Purged cached % (%)", kiv_shelf_id_tprint(cl_id, r), kiv_size_tprint(d.bytes));
            total += d.bytes;
        }
    }
    log_info("Purged a total of % from cached changelist revisions", kiv_size_tprint(total));
    return total;
}

// ---- The menus ------------------------------------------------------------------

static void toggle(const char *label, Bool8 *flag) {
    // MenuItem gets the value and not a pointer, so it just draws the check mark; the flag is
    // flipped here on a click. The local bool bridges Bool8 and the bool that ImGui expects.
    bool on = *flag;
    if (ImGui::MenuItem(label, nullptr, on)) *flag = !on;
}

static void file_menu(Kiv_Gui *gui) {
    // ImGui wants EndMenu called only when BeginMenu returned true, hence the early return here
    // and in the other menus.
    if (!ImGui::BeginMenu("File")) return;
    if (ImGui::MenuItem("Create New Workspace")) kiv_gui_wizard_open(gui);
    if (ImGui::BeginMenu("Switch Workspace", !gui->clients.empty())) {
        for (s64 i = 0; i < (s64)gui->clients.size(); i++) {
            Kiv_Client *c = gui->clients[(size_t)i];
            // The index keeps the ImGui ids apart even if two clients show the same path as their
            // label.
            ImGui::PushID((int)i);
            if (ImGui::MenuItem(c->workspace->path.c_str(), nullptr, i == gui->current_client_index)) {
                // The index is set before the log and the settings are handled, because both calls
                // get just gui and have to find the new choice there.
                gui->current_client_index = i;
                kiv_gui_use_current_log(gui);
                (void)kiv_gui_save_settings(gui);  // logged; the choice holds for this run
            }
            ImGui::PopID();
        }
        ImGui::EndMenu();
    }
    // The && makes the folder open on a click only; the error is logged when the click came and
    // the opening failed.
    if (ImGui::MenuItem("Open App Folder") && !kiv_open_os_navigator_on_folder(app->preferences, app->app_data_path))
        log_error("Failed to open % in %", app->app_data_path, kiv_os_navigator(app->preferences));
    if (ImGui::MenuItem("Preferences")) gui->panels.preferences_open = true;
    if (ImGui::MenuItem("Quit")) gui->main_window->wants_to_quit = true;
    ImGui::EndMenu();
}

static void views_menu(Kiv_Gui *gui) {
    if (!ImGui::BeginMenu("Views")) return;
    Kiv_Gui_Panels &p = gui->panels;
    toggle("Files", &p.files_open);
    toggle("Changes", &p.changes_open);
    toggle("History", &p.history_open);
    toggle("Changelist Details", &p.history_cl_open);
    toggle("Log", &p.log_open);
    toggle("Stats", &p.stats_open);
    toggle("Diff", &p.diff_open);
    toggle("Locks", &p.locks_open);
    toggle("Tags", &p.tags_open);
    toggle("Ignore Inspector", &p.ignore_open);
    // Like "Quit", this leaves a flag on the main window and changes nothing in the middle of the
    // frame.
    if (ImGui::MenuItem("Reset Layout")) gui->main_window->reset_layout = true;
    ImGui::EndMenu();
}

// has_server implies a client, so once this menu is open the items below use client without
// testing it.
static void server_menu(Kiv_Gui *gui, Kiv_Client *client, const Kiv_Gui_Menu_State &s) {
    if (!ImGui::BeginMenu("Server", s.has_server)) return;
    Kiv_Gui_Panels &p = gui->panels;
    toggle("Configuration", &p.server_config_open);
    toggle("Integrity Check", &p.server_integrity_check_open);
    toggle("Admin Log", &p.admin_log_open);
    toggle("Firewall", &p.server_firewall_open);
    if (ImGui::MenuItem("Projects / Branches")) {
        // An installed hook takes the place of the panel: with projects_window_open set,
        // projects_open stays as it is.
        if (gui_view_hooks.projects_window_open)
            gui_view_hooks.projects_window_open(client);
        else
            gui->projects_open = true;
    }
    if (ImGui::MenuItem("Users") && gui_view_hooks.users_window_open) gui_view_hooks.users_window_open(client);
    ImGui::Separator();
    if (s.has_built_in_server && ImGui::BeginMenu("Built-in Server")) {
        if (s.built_in_server_running) {
            if (ImGui::MenuItem("Shutdown")) kiv_client_stop_built_in_server(client);
        } else if (ImGui::MenuItem("Start")) {
            (void)kiv_client_start_built_in_server(client);  // logs why it could not
        }
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Connection", s.has_client)) {
        // The popup's name is left for the main window. ImGui derives popup ids from the current
        // ID stack, so a popup opened inside this menu would get an id that the same name does not
        // yield outside it.
        if (ImGui::MenuItem("Set Connection", nullptr, false, s.disconnected))
            gui->main_window->request_open_popup = "Connect To Server";
        // Any state other than DISCONNECTED offers "Disconnect", so an attempt that is still under
        // way can be ended too.
        if (s.disconnected) {
            if (ImGui::MenuItem("Connect")) kiv_gui_connect_to_server(gui);
        } else if (ImGui::MenuItem("Disconnect")) {
            kiv_client_disconnect(client);
        }
        ImGui::EndMenu();
    }
    ImGui::EndMenu();
}

// Draws the item for one pattern file. create is a plain function pointer, so the lambdas passed
// to it cannot capture and receive the client as their argument. With no client, has_entries is
// forced to false and the label reads "Create ...".
static void ws_file_item(Kiv_Client *client, std::string_view name, bool has_entries, void (*create)(Kiv_Client *)) {
    std::string_view path = client ? kiv_workspace_get_path_talloc(client->workspace, name) : std::string_view();
    Kiv_Gui_Ws_File_Item item = kiv_gui_ws_file_item(name, client && has_entries, path, app->preferences);
    // MenuItem stands first in the condition so that the item is drawn even without a client; just
    // the action is skipped then.
    if (!ImGui::MenuItem(item.label.c_str()) || !client) return;
    switch (item.action) {
        case Kiv_Gui_Ws_File_Action::CREATE: create(client); break;
        case Kiv_Gui_Ws_File_Action::OPEN:
            (void)kiv_launch_open_default(app->preferences, path, Kiv_Content_Type::UNKNOWN);
            break;
        case Kiv_Gui_Ws_File_Action::SHOW: (void)kiv_open_os_navigator(app->preferences, path); break;
    }
}

static void workspace_menu(Kiv_Gui *gui, Kiv_Client *client, const Kiv_Gui_Menu_State &s) {
    if (!ImGui::BeginMenu("Workspace")) return;
    // Greys out the whole menu without a client. It must be matched by EndDisabled before EndMenu,
    // on every path through the function.
    ImGui::BeginDisabled(!s.has_client);
    std::string open_in = sprint("Open In %", kiv_os_navigator(app->preferences));
    if (ImGui::MenuItem(open_in.c_str()) && client &&
        !kiv_open_os_navigator_on_folder(app->preferences, client->workspace->path))
        log_error("Failed to open % in %", client->workspace->path, kiv_os_navigator(app->preferences));
    // db is null without a client, and each test below checks it before reading the entries.
    const Kiv_Workspace_File_Db *db = client ? &client->workspace->ws_file_db : nullptr;
    ws_file_item(client, KIV_IGNORE_FILE_NAME, db && !db->ignore_entries.empty(),
                 [](Kiv_Client *c) { kiv_workspace_create_default_ignore(c->workspace); });
    ws_file_item(client, KIV_LOCKS_FILE_NAME, db && !db->lock_entries.empty(),
                 [](Kiv_Client *c) { kiv_workspace_create_default_locks(c->workspace); });
    ws_file_item(client, KIV_CONFIG_FILE_NAME, db && !db->content_flags.empty(), [](Kiv_Client *c) {
        if (!kiv_workspace_create_default_config(c->workspace->path))
            log_error("Failed to create %0%", c->workspace->path, KIV_CONFIG_FILE_NAME);
    });
    if (ImGui::MenuItem("Go To...", gui_shortcut(GLFW_KEY_G, true).data()))
        gui->main_window->request_open_popup = "Go To...";
    // The path list is empty here; the true that follows it is what asks for all files.
    if (ImGui::MenuItem("Unlock All Files", nullptr, false, s.may_unlock_all) && client)
        kiv_client_queue_request_unlock(client, std::span<const std::string_view>(), true);
    // The hint waits for authentication because may_unlock_all is also false without a connection
    // or a known user, and then the role is not what is lacking.
    if (s.authenticated && !s.may_unlock_all && gui_item_hovered_for_tooltip())
        gui_set_tooltip("In order to unlock all files you need Manager or Admin permission.");
    ImGui::Separator();
    if (ImGui::MenuItem("Import From Git")) gui->import_panel_open = true;
    ImGui::Separator();
    if (ImGui::MenuItem("Remove Workspace...")) gui->main_window->request_open_popup = "Remove Current Workspace?";
    ImGui::EndDisabled();
    ImGui::EndMenu();
}

static void reconcile_item(Kiv_Client *client, const char *label, const char *shortcut, Kiv_Reconcile_Type type,
                           const char *tip) {
    // A disabled MenuItem returns false, so a null client does not reach the request, which would
    // dereference it.
    if (ImGui::MenuItem(label, shortcut, false, client != nullptr)) kiv_gui_request_reconcile(client, type);
    if (gui_item_hovered_for_tooltip()) gui_set_tooltip(tip);
}

static void debug_menu(Kiv_Client *client, const Kiv_Gui_Menu_State &s) {
    if (!ImGui::BeginMenu("Debug")) return;
    if (ImGui::MenuItem("Attach To RemedyBG")) (void)attach_to_debugger();  // its absence is no error
    // project_known is false without a client as well, so this one flag covers both conditions.
    if (ImGui::MenuItem("Purge Cached Changelist Revisions", nullptr, false, s.project_known))
        kiv_gui_purge_cached_cl_revisions(client);
    if (ImGui::MenuItem("Sync", nullptr, false, s.has_client)) kiv_client_queue_admin_log_sync(client, true, 0, "", 0);
    if (ImGui::BeginMenu("Reconcile")) {
        reconcile_item(client, "Full", gui_shortcut(GLFW_KEY_F5).data(), Kiv_Reconcile_Type::FULL,
                       "Full reconcile uses cached data for maximal performance");
        reconcile_item(client, "Full (Reload Ignore)", nullptr, Kiv_Reconcile_Type::FULL_RELOAD_IGNORE,
                       "Reloads the ignore file before triggernig a full reconcile");
        reconcile_item(client, "Full (Discard Cached Data)", gui_shortcut(GLFW_KEY_F5, false, true).data(),
                       Kiv_Reconcile_Type::FULL_DISCARD_CACHED,
                       "Reloads the ignore file and discards all cached data before doing a full reconcile");
        ImGui::EndMenu();
    }
    if (ImGui::MenuItem("Log Internal State", gui_shortcut(GLFW_KEY_F10).data(), false, s.has_client))
        kiv_client_log_internal_state(client);
    // The item is enabled by has_client alone, so project_known is tested again after the click:
    // the call below reads data.name through the project pointer, which may be null.
    if (ImGui::MenuItem("Execute Server Maintenance", nullptr, false, s.has_client) && s.project_known)
        kiv_client_queue_maintenance(client, kiv_client_get_project(client)->data.name, true, true);
    // Disabled without a client, which is what allows the loop to dereference client directly.
    if (ImGui::MenuItem("Rebuild Workspace Changelist Caches", nullptr, false, s.has_client)) {
        for (Kiv_Workspace_Changelist &ws_cl : client->workspace->ws_changelists) {
            // Workspace changelists whose shelf_id has a cl_id of 0 are passed over.
            if (ws_cl.shelf_id.cl_id != 0) kiv_workspace_rebuild_shelf_cache(&client->ws, &ws_cl);
        }
    }
    if (ImGui::MenuItem("Forget Logins")) kiv_app_forget_logins(app);
    ImGui::EndMenu();
}

static void help_menu() {
    if (!ImGui::BeginMenu("Help")) return;
    std::string version(kiv_version_talloc());
    // The label carries the "Version: " prefix, while a click copies the bare version text to the
    // clipboard.
    if (ImGui::MenuItem(sprint("Version: %", version).c_str())) ImGui::SetClipboardText(version.c_str());
    ImGui::EndMenu();
}

void kiv_gui_menu_bar() {
    Kiv_Gui *gui = app->gui;
    if (!ImGui::BeginMenuBar()) return;
    // Fetched before the File menu runs. Choosing another workspace there changes
    // current_client_index, but the menus after it go on with this client and its state until the
    // next call.
    Kiv_Client *client = kiv_gui_current_client(gui);
    Kiv_Gui_Menu_State s = kiv_gui_menu_state(client);
    file_menu(gui);
    views_menu(gui);
    server_menu(gui, client, s);
    workspace_menu(gui, client, s);
    debug_menu(client, s);
    help_menu();
    ImGui::EndMenuBar();
}
