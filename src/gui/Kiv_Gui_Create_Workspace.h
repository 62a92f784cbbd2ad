#pragma once
// The create-workspace page (stand-in until its part is built).
struct Kiv_Gui;

// The wizard while the GUI is creating a workspace, else the page without one.
void kiv_gui_create_workspace_page(Kiv_Gui *gui);
