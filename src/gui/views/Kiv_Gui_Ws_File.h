#pragma once
// One workspace file or folder as one selectable row: kind icon, name or
// path in its status colour, lock, conflict, shelf, merge and no-commit
// marks, a progress bar under a transfer, and every gesture on it (click,
// Ctrl and Shift selection, folder toggling, open, external diff, Ctrl+A,
// the file context menu). Every list of workspace files draws it; the lists
// differ only in the options they pass. The decisions are the plain
// procedures below the options; kiv_gui_ws_file draws and reads the input.
#include <imgui.h>
#include <span>

#include "workspace/Kiv_Ws_Client.h"

struct Kiv_Client;

struct Kiv_Gui_Ws_File_Options {
    bool show_relative_path = false;
    // NONE: the file's own status decides the colour.
    Kiv_Workspace_File_Status status_override = Kiv_Workspace_File_Status::NONE;
    bool show_unchanged_in_grey = false;
    bool dimmed = false;
    bool force_shelf_download_mark = false;
    bool double_click_toggles_folder = false;
    bool always_closed_folder_icon = false;
    std::span<const Flat_Array_Locator> rows;  // the view's rows in order, for Shift ranges; empty: none
    s64 row_index = -1;                        // -1: found in rows by the file's id
    s64 anchor_index = -1;                     // -1: none
    bool anchor_from_previous_selection = false;
    Kiv_Shelf_Id shelf_id;                                     // what the view shows; cl_id 0: the workspace
    const Kiv_Changelist_Revision *revision = nullptr;         // compared with the local file
    const Kiv_Changelist_Revision *latest_revision = nullptr;  // the changelist's newest
    bool ctrl_a_selects_changelist = false;
    Kiv_Workspace_Changelist *ws_cl = nullptr;  // the changelist the row is listed under
};

constexpr ImU32 KIV_STATUS_ADD_RGB = IM_COL32(149, 209, 99, 0);
constexpr ImU32 KIV_STATUS_MOD_RGB = IM_COL32(117, 172, 206, 0);
constexpr ImU32 KIV_STATUS_DEL_RGB = IM_COL32(206, 66, 80, 0);
constexpr ImU32 KIV_STATUS_NONE_RGB = IM_COL32(127, 127, 127, 0);

std::string_view kiv_gui_ws_file_icon(const Kiv_Workspace_File &file, bool always_closed_folder_icon);

// The text colour of the row (none: the style's) and whether its newest
// shelf revision differs from the one shown (the Shelf Download mark).
struct Kiv_Gui_Ws_File_Look {
    bool has_colour = false;
    ImVec4 colour;
    bool shelf_changed = false;
};
Kiv_Gui_Ws_File_Look kiv_gui_ws_file_look(const Kiv_Workspace_File &file, const Kiv_Gui_Ws_File_Options &options);

// The start text (name or relative path) and the marks, each " " + icon.
std::string_view kiv_gui_ws_file_label_talloc(Kiv_Ws_Client *ws, const Kiv_Workspace_File &file,
                                              const Kiv_Gui_Ws_File_Options &options, bool shelf_changed);

// The gestures' effects on the selection.
void kiv_gui_ws_file_click(Kiv_Workspace *workspace, Kiv_Workspace_File *file, const Kiv_Gui_Ws_File_Options &options,
                           bool ctrl, bool shift);
void kiv_gui_ws_file_right_click(Kiv_Workspace *workspace, Kiv_Workspace_File *file,
                                 const Kiv_Gui_Ws_File_Options &options);
void kiv_gui_ws_file_select_all(Kiv_Workspace *workspace, Kiv_Workspace_File *file,
                                const Kiv_Gui_Ws_File_Options &options, bool shift);
// Alt+double-click: the diff the row queues against the revision the view
// shows; the id of the queued request, 0 when there is nothing to compare.
u64 kiv_gui_ws_file_queue_external_diff(Kiv_Client *client, const Kiv_Workspace_File &file);

void kiv_gui_ws_file(Kiv_Workspace_File *file, Kiv_Client *client, const Kiv_Gui_Ws_File_Options &options);
