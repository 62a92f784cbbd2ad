#pragma once
// The top line of the main window for the current client: the get button
// (coloured while the workspace is behind or ahead of its target), the choice
// between getting the latest or the latest stable changelist, the branch
// button, "Connect to Server" while disconnected, and below them the
// workspace path field that finds and selects a typed path.
#include "repo/Kiv_Branch.h"
#include "repo/Kiv_Changelist.h"
#include "workspace/Kiv_Workspace.h"

struct Kiv_Client;
struct Kiv_Client_Branch;
struct Kiv_Project;
struct Kiv_Gui;

// ---- Decisions ------------------------------------------------------------------

struct Kiv_Gui_Get_Target {
    u32 target = 0;  // 0: nothing to get, the button is disabled
    bool behind = false;
    bool ahead = false;
    std::string out_of_date;  // what a get replaces, or keeps with a conflict (lines)
};
// No branch: no target. Files out of date (resting on other revisions than
// the workspace's changelist: another branch's, an unfinished get's) make
// the workspace behind its target too, unless it is ahead of it.
Kiv_Gui_Get_Target kiv_gui_get_target(const Kiv_Branch *branch, Kiv_Get_Type type, u32 current_cl_id,
                                      const Kiv_Ws_Out_Of_Date &out_of_date = {});
// The branch's committed changelists from the target back to the current one
// (target included), along each one's previous commit.
s64 kiv_gui_count_behind(const Kiv_Changelist_Db &cl_db, u32 target, u32 current_cl_id);
// The get button's tooltip; empty when neither behind nor ahead.
std::string kiv_gui_get_tooltip(const Kiv_Gui_Get_Target &target, Kiv_Get_Type type, const Kiv_Branch &branch,
                                const Kiv_Changelist_Db &cl_db, u32 current_cl_id);
std::string_view kiv_gui_get_type_label(Kiv_Get_Type type);

// Where the workspace is, beside the branch button: "project:branch", the
// project alone before a branch is chosen, empty without a project.
std::string kiv_gui_header_place_text(const Kiv_Project *project, const Kiv_Branch *branch);

// Enter in the path field: a text outside the workspace folder becomes the
// folder; an existing folder gets its '/'. The new text, and the file it
// names (null for none or the workspace root).
struct Kiv_Gui_Path_Found {
    std::string text;
    Kiv_Workspace_File *file = nullptr;
};
Kiv_Gui_Path_Found kiv_gui_header_path_enter(Kiv_Workspace *workspace, std::string_view text);

// ---- In the frame ---------------------------------------------------------------

void kiv_gui_header_bar(Kiv_Gui *gui, Kiv_Client *client);
// The get button: the get is queued as every get of a changelist is.
void kiv_gui_header_start_get(Kiv_Client *client, Kiv_Get_Type type, const Kiv_Client_Branch &place);
// The header's place in the main window: the bar for the current client
// unless the create-workspace wizard is up, an empty place of that height otherwise.
void kiv_gui_header_bar_frame(Kiv_Gui *gui, Kiv_Client *client, f32 height);
