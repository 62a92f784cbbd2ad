#pragma once
// The status line under the layout and the notification cards anchored at it
// (stand-in until its part is built).
#include "Base/Types.h"

struct Kiv_Gui;
struct Kiv_Client;

void kiv_gui_status_bar_frame(Kiv_Gui *gui, Kiv_Client *client);
void kiv_gui_notifications_frame(Kiv_Gui *gui, Kiv_Client *client);
