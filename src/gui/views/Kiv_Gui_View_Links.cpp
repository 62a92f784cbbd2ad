/*
 * Holds the table through which the menus and tool windows reach other views, and the small
 * queries they share about the client and workspace. The queries read current state and store
 * nothing. The item helpers at the end wrap ImGui's menu calls so that each item's rectangle can
 * be reported under its label.
 */
#include "gui/views/Kiv_Gui_View_Links.h"

#include <imgui.h>

#include "app/Kiv_App.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "repo/Kiv_Asset_Db.h"
#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Merge_Db.h"
#include "workspace/Kiv_Workspace_Ui.h"

Kiv_Gui_View_Links gui_view_links;

bool kiv_gui_no_commit_marked(std::string_view comment) {
    const std::string &keyword = app->preferences.no_commit;
    // An empty keyword would be found in every comment, so it counts as not set.
    return !keyword.empty() && comment.find(keyword) != std::string_view::npos;
}

std::string_view kiv_gui_ws_cl_label_talloc(const Kiv_Workspace_Changelist &changelist) {
    bool marked = kiv_gui_no_commit_marked(changelist.comment);
    if (gui_view_links.ws_cl_label_talloc) return gui_view_links.ws_cl_label_talloc(changelist, marked);
    std::string_view comment = changelist.comment;
    // Without a line break find gives npos and the whole comment stays. "Fix a\nb" becomes "Fix
    // a", while "\nb" becomes empty and falls back to the changelist's id.
    comment = comment.substr(0, comment.find('\n'));
    if (comment.empty()) return tprint("Changelist %", changelist.id);
    return tprint("%", comment);
}

Kiv_Workspace_Changelist *kiv_gui_hovered_ws_cl(Kiv_Workspace *workspace) {
    Kiv_Workspace_Changelist *cl = workspace->ui ? workspace->ui->hovered_ws_cl : nullptr;
    Array<Kiv_Workspace_Changelist> &list = workspace->ws_changelists;
    // Compares addresses without reading through the pointer, since the list's storage may have
    // moved or shrunk after the hover was noted. The address just past the last entry is refused
    // too.
    if (!cl || list.empty() || cl < list.data() || cl >= list.data() + list.size()) return nullptr;
    return cl;
}

bool kiv_gui_own_user_is_manager(Kiv_Client *client) {
    u32 id = client->connection ? client->connection->user_id : 0;
    // Covers both a missing connection and one without a user id.
    if (id == 0) return false;
    Kiv_User *user = kiv_user_db_get_by_id(&client->user_db, id);
    // Relies on the order of the role enum: the roles allowed here must stay above BOT.
    return user && user->data.role > Kiv_User_Role::BOT;
}

bool kiv_gui_ws_file_has_changes(Kiv_Client *client, const Kiv_Workspace_File *file) {
    if (file->transient_data.status != Kiv_Workspace_File_Status::NONE) return true;
    if (kiv_client_get_conflict(&client->ws, file).state != Kiv_Conflict_State::NONE) return true;
    return !kiv_client_get_merges(&client->ws, file).empty();
}

bool kiv_gui_authenticated(const Kiv_Client *client) {
    return client->connection && client->connection->state == Kiv_Connection_State::AUTHENTICATED;
}

const Kiv_Asset_Revision *kiv_gui_workspace_revision(const Kiv_Workspace *workspace, const Kiv_Asset &asset) {
    return kiv_asset_get_revision_for_workspace(asset, workspace->committed_cl_ids, workspace->current_cl_id).revision;
}

void kiv_gui_item_tooltip(std::string_view text) {
    if (gui_item_hovered_for_tooltip()) gui_set_tooltip(text);
}

bool kiv_gui_request_awaited(Kiv_Client *client, u64 request_id) {
    Kiv_Connection *c = client->connection;
    // The connection is tested in the loop condition, so without one the answer is false.
    for (s64 i = 0; c && i < c->requests.count; i++)
        if (get(&c->requests, i)->id == request_id) return true;
    return false;
}

// Looks in the client's queue, not among the connection's requests, so one id can give different
// answers in the two functions.
bool kiv_gui_request_queued(const Kiv_Client *client, u64 request_id) {
    for (const Kiv_Queued_Request &r : client->request_queue.requests)
        if (r.id == request_id) return true;
    return false;
}

void (*gui_views_item_observer)(std::string_view name, f32 x, f32 y, f32 w, f32 h) = nullptr;

void kiv_gui_views_name_last_item(std::string_view name) {
    if (!gui_views_item_observer) return;
    // Reads ImGui's last item, so this must be called before another item is submitted.
    ImVec2 min = ImGui::GetItemRectMin(), size = ImGui::GetItemRectSize();
    gui_views_item_observer(name, min.x, min.y, size.x, size.y);
}

bool kiv_gui_menu_item(const char *label, const char *shortcut, bool selected, bool enabled) {
    bool clicked = ImGui::MenuItem(label, shortcut, selected, enabled);
    kiv_gui_views_name_last_item(label);
    return clicked;
}

bool kiv_gui_begin_menu(const char *label, bool enabled) {
    bool open = ImGui::BeginMenu(label, enabled);
    kiv_gui_views_name_last_item(label);
    return open;
}
