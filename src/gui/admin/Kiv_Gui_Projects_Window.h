#pragma once
// The "Projects / Branches" window: the server's projects and their
// branches, a switch of the workspace to another branch, and in admin mode
// the editors of a project (with its build flags) and of a branch. Changes
// reach the server as PROJECT_ADD, PROJECT_EDIT and BRANCH_EDIT. One state
// for the whole GUI while the window is open.
#include "gui/admin/Kiv_Gui_Admin_Common.h"
#include "repo/Kiv_Project.h"

struct Kiv_Client;

struct Kiv_Gui_Projects_Panel {
    u32 selected_project_id = 0;
    u32 selected_branch_id = 0;
    Kiv_Project_Data project;  // the working copy, or the project being added
    Kiv_Branch_Data branch;    // the working copy of the selected branch
    char text_buffer[129] = {};
    u64 request_id = 0;  // the window's request still awaited
    u32 new_project_id = 0;
    bool admin_mode = false;
    s64 flag_icon_id = -1;  // the flag whose icon the chooser sets
    bool is_adding_project = false;
    Kiv_Gui_Unsaved_Guard guard;
};
extern Kiv_Gui_Projects_Panel *gui_projects_panel;

void kiv_gui_projects_panel_open(Kiv_Client *client);
void kiv_gui_projects_panel(Kiv_Client *client);
void kiv_gui_projects_panel_close();
// The working copies differ from the records of the client they came from.
bool kiv_gui_projects_panel_dirty(Kiv_Client *shown);

// Parts of the window, in their own files.
void kiv_gui_build_flags_editor(Kiv_Gui_Projects_Panel *panel, const std::array<u8, 17> &issues);
void kiv_gui_branch_section(Kiv_Client *client, Kiv_Gui_Projects_Panel *panel, Kiv_Project *project, bool connected,
                            bool is_admin);
u32 kiv_gui_branches_table(Kiv_Client *client, Kiv_Project *project, u32 selected_branch_id);
