#pragma once
// The "Changes" panel: the workspace changelists of the current branch, each
// a collapsing header (its first comment line, shelf state colours) over its
// files' rows. Sections and rows outside the view cost one cursor move; the
// heights are estimates (a header, a row), so nothing off screen is measured.
#include "repo/Kiv_Project.h"
#include "workspace/Kiv_Workspace.h"

struct Kiv_Client;

// The text up to its first line feed; a view into the text.
std::string_view kiv_get_first_line_noalloc(std::string_view text);

struct Kiv_Gui_Ws_Cl_Label {
    std::string_view text;  // temporary storage; the id after "##" keeps the header's identity
    bool more_lines = false;
};
Kiv_Gui_Ws_Cl_Label kiv_gui_ws_cl_get_comment_talloc(const Kiv_Workspace_Changelist &changelist, bool no_commit_mark);

// The shelf on the server as the project knows it.
struct Kiv_Ws_Cl_Shelf_State {
    Kiv_Changelist *cl = nullptr;  // null: no shelf, or not known
    bool gone = false;             // committed or deleted since
    bool outdated = false;         // a newer revision exists
};
Kiv_Ws_Cl_Shelf_State kiv_ws_cl_shelf_state(const Kiv_Workspace_Changelist &changelist, Kiv_Project *project);

std::string kiv_changes_header_tooltip_text(const Kiv_Workspace_Changelist &changelist, bool more_lines,
                                            const Kiv_Ws_Cl_Shelf_State &shelf, bool no_commit_in_comment);

// Where a section lies against the view [view_top, view_bottom): skipped
// whole, or drawn from first_row on (its header only when it is in view).
struct Kiv_Changes_Section_Plan {
    bool skip = false;
    bool draw_header = true;
    s64 first_row = 0;
    f32 rows_top = 0;  // the top of first_row when the header is skipped
};
Kiv_Changes_Section_Plan kiv_changes_section_plan(f32 y, f32 view_top, f32 view_bottom, f32 header_height,
                                                  f32 row_height, bool open, s64 file_count);
// How many rows to draw from rows_top: the view's remainder plus two.
s64 kiv_changes_rows_to_draw(f32 rows_top, f32 view_bottom, f32 row_height);

void kiv_gui_changes_panel(Kiv_Client *client);
