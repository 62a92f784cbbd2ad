#pragma once
// The connection and login popups (stand-in until their part is built).
struct Kiv_Gui;

// The popups of the main window's level, each drawn while open.
void kiv_gui_connection_popups(Kiv_Gui *gui);
