#pragma once
// What the context menus and tool windows of this file set call in the
// views' other panels and windows (the shelve window, the changelist window,
// the changes panel's changelist label, the history graph's lanes) and in the
// shell's add-tag popup. Those install themselves here from
// kiv_gui_views_install; an entry left null does nothing, or falls back as
// noted. Also the few lookups every menu here shares.
#include "Base/Types.h"
#include "client/Kiv_Client.h"
#include "workspace/Kiv_Workspace_Changelist.h"

struct Kiv_Gui_View_Links {
    void (*open_shelve_window)(Kiv_Client *client, s64 ws_cl_id, bool commit) = nullptr;
    void (*open_changelist_window)(Kiv_Client *client, u32 cl_id, u32 cl_revision) = nullptr;
    void (*open_add_tag_popup)(u32 project_id, u32 cl_id) = nullptr;
    // The changelist's label in lists; null: its comment's first line or "Changelist %".
    std::string_view (*ws_cl_label_talloc)(const Kiv_Workspace_Changelist &changelist, bool marked) = nullptr;
    // The branch ids of the History graph's lanes, in lane order; null: none.
    std::span<const u32> (*history_lane_branch_ids)(Kiv_Client *client) = nullptr;
};
extern Kiv_Gui_View_Links gui_view_links;

std::string_view kiv_gui_ws_cl_label_talloc(const Kiv_Workspace_Changelist &changelist);
// The no-commit keyword preference is set and occurs in the text.
bool kiv_gui_no_commit_marked(std::string_view comment);

// The view state's hovered workspace changelist while it still points into
// the workspace's list; null otherwise.
Kiv_Workspace_Changelist *kiv_gui_hovered_ws_cl(Kiv_Workspace *workspace);
// The role of the connection's own user is MANAGER or ADMIN (the bot user's record for 0xFFFFFFFF).
bool kiv_gui_own_user_is_manager(Kiv_Client *client);
// The file has a status, a conflict or merge entries.
bool kiv_gui_ws_file_has_changes(Kiv_Client *client, const Kiv_Workspace_File *file);
bool kiv_gui_authenticated(const Kiv_Client *client);
// The workspace revision of the asset (the changelists it committed, newest
// first, else the newest at or below its current changelist); null for none.
const Kiv_Asset_Revision *kiv_gui_workspace_revision(const Kiv_Workspace *workspace, const Kiv_Asset &asset);
// The tooltip over the last item after the hover delay.
void kiv_gui_item_tooltip(std::string_view text);
// The request of that id awaits its answer on the connection.
bool kiv_gui_request_awaited(Kiv_Client *client, u64 request_id);
// The queued request of that id is still in the client's queue.
bool kiv_gui_request_queued(const Kiv_Client *client, u64 request_id);

// Headless tests find the views' buttons and boxes by name: each named
// item's rectangle goes to the observer while one is set.
extern void (*gui_views_item_observer)(std::string_view name, f32 x, f32 y, f32 w, f32 h);
void kiv_gui_views_name_last_item(std::string_view name);
// Menu items and submenus of the views, each named by its label as above.
bool kiv_gui_menu_item(const char *label, const char *shortcut = nullptr, bool selected = false, bool enabled = true);
bool kiv_gui_begin_menu(const char *label, bool enabled = true);
