#pragma once
// The modal "Add Tag": a tag name for one changelist of one project, checked
// while typed against the tag name rules and the project's tags, then queued
// as an add, or as a move when the name tags another changelist.
#include "Base/Base.h"

struct Kiv_Project;

constexpr s64 KIV_GUI_TAG_NAME_CAPACITY = 65;  // 64 characters and the zero

struct Kiv_Gui_Add_Tag_Popup {
    u32 project_id = 0;  // 1-based into the client's projects; 0: none
    u32 cl_id = 0;
    Array<char> tag_name;    // KIV_GUI_TAG_NAME_CAPACITY bytes while there is a buffer
    s32 existing_cl_id = 0;  // the changelist a tag of the typed name is on; 0: none
};
extern Kiv_Gui_Add_Tag_Popup gui_add_tag_popup;

// Sets the target, makes the name buffer when there is none (a kept one
// keeps its text) and asks the main window to open the modal.
void kiv_gui_add_tag_popup_open(u32 project_id, u32 cl_id);

// The changelist carrying a tag whose name equals the text case aside; 0: none.
s32 kiv_gui_add_tag_existing_cl(const Kiv_Project &project, std::string_view text);

// What the modal says and allows for the typed text.
struct Kiv_Gui_Add_Tag_Decision {
    std::string message;  // empty: none
    bool is_error = false;
    bool allowed = false;
    bool is_move = false;  // the button reads "Move" instead of "Add"
};
Kiv_Gui_Add_Tag_Decision kiv_gui_add_tag_decide(std::string_view text, u32 cl_id, s32 existing_cl_id);

// Draws the modal for the current client, every frame.
void kiv_gui_add_tag_popup();
