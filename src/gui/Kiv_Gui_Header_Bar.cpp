// Stand-in until the part of its own is built.
#include "gui/Kiv_Gui_Main_Window.h"

void kiv_gui_header_bar(Kiv_Client *) {}
