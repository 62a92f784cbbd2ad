#pragma once
// The confirmation windows over a checklist of workspace files: revert, lock,
// unlock and delete. One window per kind and client; opening it again adds
// the newly selected files. The action runs over the checked rows that still
// resolve and closes the window.
#include "gui/Kiv_Gui_Window.h"
#include "workspace/Kiv_Workspace.h"

struct Kiv_Client;
struct Kiv_Gui_File_Action_Window;

DV_ENUM(Kiv_Gui_File_Action_Selected, u8, (NONE, 0), (SOME, 1), (ALL, 2))

using Kiv_Gui_File_Action_Proc = void (*)(Kiv_Gui_File_Action_Window *window, bool *close);
using Kiv_Gui_File_Action_Filter = void (*)(Kiv_Client *client, Kiv_Workspace_File *ws_file, bool *keep);

struct Kiv_Gui_File_Action_Window {
    struct Action_Type {
        const char *label = "";  // empty: no button
        Kiv_Gui_File_Action_Proc proc = nullptr;
        bool is_disabled = false;
    };
    Kiv_Client_Window client_window;
    Kiv_Gui_File_Action_Selected selected = Kiv_Gui_File_Action_Selected::NONE;
    Array<Flat_Array_Locator> ws_files;
    Array<bool> ws_files_selected;
    s64 num_selected = 0;
    s64 highlighted_index = -1;
    bool go_to_highlighted_index = false;
    bool show_keep_locks_checkbox = false;
    bool keep_locks = false;
    Action_Type action_1, action_2, action_3;
    const char *warning_msg = "";
    const char *request_waiting_str = "";
    u64 request_id = 0;
    void (*request_finished_proc)(Kiv_Gui_File_Action_Window *window) = nullptr;
    void (*post_render)(Kiv_Gui_File_Action_Window *window, s64 hovered_action) = nullptr;
    bool action_requires_authentication = false;
    void *data = nullptr;
};

// Opens or extends the window of that title with the client's view
// selection; null (nothing opened) when the selection is empty.
Kiv_Gui_File_Action_Window *kiv_gui_file_action_window_open(Kiv_Client *client, std::string_view title,
                                                            Kiv_Gui_File_Action_Filter filter);
void kiv_gui_file_action_window_render(Kiv_Window *window);
void kiv_gui_file_action_window_close(Kiv_Window *window);

void kiv_gui_revert_window_open(Kiv_Client *client);
void kiv_gui_lock_window_open(Kiv_Client *client);
void kiv_gui_unlock_window_open(Kiv_Client *client);
void kiv_gui_delete_window_open(Kiv_Client *client);

void kiv_gui_revert_window_action(Kiv_Gui_File_Action_Window *window, bool *close);
void kiv_gui_lock_window_action(Kiv_Gui_File_Action_Window *window, bool *close);
void kiv_gui_unlock_window_action(Kiv_Gui_File_Action_Window *window, bool *close);
void kiv_gui_delete_window_action(Kiv_Gui_File_Action_Window *window, bool *close);

// ---- The checklist's rules, without the widgets ----
// The row after from that is checked, wrapping to the top and ending at from
// itself; from -1 or past the end: the first checked row; -1 when none is.
s64 kiv_file_action_next_checked(const Array<bool> &checked, s64 from);
// A click on a row's text checks it (never unchecks) and highlights it.
void kiv_file_action_click_text(Kiv_Gui_File_Action_Window *window, s64 row);
// The row's checkbox was just set to the value its entry now holds.
void kiv_file_action_checkbox_changed(Kiv_Gui_File_Action_Window *window, s64 row);
// The check-all box: all when none or some were checked, else none.
void kiv_file_action_check_all(Kiv_Gui_File_Action_Window *window);
Kiv_Gui_File_Action_Selected kiv_file_action_selected(const Kiv_Gui_File_Action_Window *window);
// The checked rows that resolve in the workspace, in list order.
Array<Flat_Array_Locator> kiv_file_action_checked_files(const Kiv_Gui_File_Action_Window *window,
                                                        Kiv_Workspace *workspace);
// The file's full path when it lies inside the workspace; empty otherwise.
std::string_view kiv_file_action_delete_path_talloc(const Kiv_Workspace *workspace, std::string_view relative_path);
