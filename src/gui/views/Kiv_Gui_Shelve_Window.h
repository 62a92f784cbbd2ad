#pragma once
// The shelve and commit window of one workspace changelist of one client:
// the comment, the files to shelve (every file in commit mode), the revert,
// unlock and keep-lock options and the action, blocked with its reason while
// something stands in the way, and the shelve's progress. Windows are told
// apart by client and changelist id, so the commit always goes to the
// workspace the window was opened from. It closes when the changelist's
// shelve (in commit mode: its commit) has succeeded, when the changelist or
// its client is gone, or by hand; a commit the server refused leaves it open
// with the reason.
#include "gui/Kiv_Gui_Window.h"

struct Kiv_Client;

constexpr s64 KIV_SHELVE_COMMENT_CAPACITY = 32768;  // with the closing zero

struct Kiv_Shelve_Window {
    Kiv_Client_Window client_window;
    s64 ws_cl_id = 0;
    bool changed_comment = false;
    bool revert = false;
    bool unlock = false;
    s64 num_selected = 0;
    Array<u8> ws_files_selected;  // one flag per row, kept by position
    Array<char> comment_buffer;
    s64 num_files_changed = 0;  // the file count at the shelf cache's last rebuild
    bool is_commit_window = false;
    bool commit_keep_lock = false;
    u32 selected_asset_id_missing_ws_file = 0;
};

// The open window of that client and changelist, or null.
Kiv_Shelve_Window *kiv_gui_shelve_window_find(s64 client_session_id, s64 ws_cl_id);
// Opens the window, or switches the open one to the mode and focuses it.
void kiv_gui_shelve_window_open(Kiv_Client *client, s64 ws_cl_id, bool commit_mode);
void kiv_gui_shelve_window_render(Kiv_Window *window);
void kiv_gui_shelve_window_close(Kiv_Window *window);
