// Stand-in until the part of its own is built.
#include "gui/Kiv_Gui_Main_Window.h"

void kiv_gui_render_no_workspace(Kiv_Gui *) {}
void kiv_gui_render_create_workspace(Kiv_Gui *) {}
