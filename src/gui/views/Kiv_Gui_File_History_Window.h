#pragma once
// One asset's committed revisions on the workspace's branch, newest first,
// with the selected revision's details and a context menu that opens its
// changelist, diffs it against the local file or another revision, or gets
// it. One window per asset and client.
#include "gui/Kiv_Gui_Window.h"
#include "repo/Kiv_Asset.h"

struct Kiv_Client;
struct Kiv_Workspace_File;

struct Kiv_File_Window {
    Kiv_Client_Window client_window;
    u32 asset_id = 0;
    std::string_view c_true_name;  // interned in the client's string cache while the window lives
    std::string_view c_asset_path;
    s64 selected_revision_index = 0;
};

void kiv_file_window_open(s64 client_session_id, u32 asset_id);
void kiv_file_window_render(Kiv_Window *window);
void kiv_file_window_close(Kiv_Window *window);
void kiv_file_history_context_menu_render(Kiv_Client *client, Kiv_Asset *asset, Kiv_Asset_Revision *revision);

// The name part of a path: after its last separator; one at the very end stays part of the name.
std::string_view kiv_file_history_name(std::string_view path);
// "Local" or "Local (no differences)" for the local file (may be null) against the revision.
std::string_view kiv_file_history_local_label_talloc(const Kiv_Workspace_File *ws_file,
                                                     const Kiv_Asset_Revision &revision);
// The revision items of the diff submenu, newest first: each index, its
// label, and whether it goes under "Older" (after the first ten).
struct Kiv_File_History_Diff_Item {
    s64 index;
    std::string label;
    bool older;
};
Array<Kiv_File_History_Diff_Item> kiv_file_history_diff_items(const Kiv_Asset &asset,
                                                              const Kiv_Asset_Revision &selected);
