#pragma once
// The project chooser the views share (the tags panel, the integrity check):
// a labelled combo over a client's projects, with "Add Project..." and
// "Edit Project..." entries when asked for, which it reports as an action.
#include "repo/Kiv_Project.h"

struct Kiv_Client;

// "Active", "Inactive", "Deleted": the names of project and branch states; empty for another value.
std::string_view kiv_gui_state_name(u8 state);
// "Tools [Inactive]": the name, and the state when it is not active.
std::string kiv_gui_project_label(const Kiv_Project_Data &data);
// 2 edit, 1 add (also while project_id is 0), 0 nothing.
s32 kiv_gui_project_combo_action(u32 project_id, bool add_chosen, bool edit_chosen);

struct Kiv_Gui_Project_Choice {
    Kiv_Project *project = nullptr;  // clicked this frame, else the one of project_id; null for 0 or an unknown id
    s32 action = 0;                  // 0 nothing, 1 add, 2 edit
};
// project_id 0: a project is being added.
Kiv_Gui_Project_Choice kiv_gui_project_combo(Kiv_Client *client, u32 project_id, bool allow_add_edit);
