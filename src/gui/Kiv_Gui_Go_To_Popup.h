#pragma once
// The modal "Go To..." (Ctrl+G): the user types a changelist reference or a
// tag name and opens that changelist in its own window.
#include "repo/Kiv_Ids.h"

struct Kiv_Client;

// The changelist and revision a typed text names in the client's workspace:
// an expression of its branch (head, stable, current, *digits, an id with an
// optional ":" revision), else a tag of its project, case aside. {0, 0} when
// nothing exists by that name.
struct Kiv_Gui_Go_To_Target {
    u32 cl_id = 0;
    u32 revision = 0;
};
Kiv_Gui_Go_To_Target kiv_gui_go_to_resolve(Kiv_Client *client, std::string_view text);

// Opens (on Ctrl+G) and draws the modal for the current client, every frame.
void kiv_gui_go_to_changelist_popup(Kiv_Client *client);
