#pragma once
// The "Git Importer" window: a three-page wizard (setup, review, progress)
// that imports the history of the git repository at the root of the shown
// client's workspace into its project through the importer's queued
// requests. Its view state is one for the whole GUI
// (Kiv_Git_Import_Panel_Model.h).
#include "gui/admin/Kiv_Git_Import_Panel_Model.h"

struct Kiv_Client;

// Draws the window for one frame; false once it was closed in this frame.
bool kiv_gui_import_panel(Kiv_Client *client);

// The view state, for tests.
extern Kiv_Gui_Import_Panel kiv_gui_import_panel_state;
// Seconds since program start as the window reads them; tests set a clock.
extern f64 (*kiv_gui_import_panel_now)();
