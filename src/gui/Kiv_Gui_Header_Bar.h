#pragma once
// The header bar under the menu bar (stand-in until its part is built).
#include "Base/Types.h"

struct Kiv_Gui;
struct Kiv_Client;

// The current client's header bar in the header's height, which is reserved in every case.
void kiv_gui_header_bar_frame(Kiv_Gui *gui, Kiv_Client *client, f32 height);
