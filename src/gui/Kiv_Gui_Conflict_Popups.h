#pragma once
// The two questions a running conflict resolution asks: may conflicts that
// were resolved otherwise be resolved again, and is the merge tool's result
// accepted. The request asks through the client's records and a popup
// request; the modals write the answer back into those records.
#include "Platform/Platform_Process.h"

struct Kiv_Client;

// The question of "Override Previously Resolved?" for the client's asked state.
std::string kiv_gui_override_question(Kiv_Client *client);
// What "Accept Merge?" says of the merge tool's process.
std::string kiv_gui_merge_result_text(const Process_Result &result);

// The client's popup requests go to the main window (the client's open_popup).
void kiv_gui_client_open_popup(Kiv_Client *client, std::string_view name);

// Draws both modals for the current client while open, every frame.
void kiv_gui_resolve_manual_conflict_popup(Kiv_Client *client);
