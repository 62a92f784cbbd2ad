#pragma once
// "Branch From {project:branch:changelist}": names a new branch that starts
// at a committed changelist, sends one BRANCH_ADD and closes once the server
// has answered it. One window per client, project, branch and changelist.
#include "gui/Kiv_Gui_Window.h"
#include "repo/Kiv_Project.h"

struct Kiv_Client;

struct Kiv_Gui_Branch_Window {
    Kiv_Client_Window client_window;
    u32 project_id = 0;
    u32 branch_id = 0;
    u32 cl_id = 0;
    std::string branch_name;
    Kiv_Branch_State branch_state = Kiv_Branch_State::ACTIVE;
    u64 request_id = 0;  // the BRANCH_ADD awaited; 0 none
};

void kiv_gui_branch_window_open(Kiv_Client *client, u32 project_id, u32 branch_id, u32 cl_id);
void kiv_gui_branch_window_render(Kiv_Window *window);
void kiv_gui_branch_window_close(Kiv_Window *window);

// Why no branch can be made from that changelist; empty when one can.
std::string kiv_branch_window_refusal(Kiv_Client *client, u32 project_id, u32 branch_id, u32 cl_id);
// The buttons' state for a typed name: the name clashes with a branch (in
// any letter case), or the buttons are disabled for another reason.
struct Kiv_Branch_Window_Check {
    bool name_taken = false;
    bool buttons_disabled = false;
};
Kiv_Branch_Window_Check kiv_branch_window_check(Kiv_Project *project, std::string_view name, u64 request_id);
