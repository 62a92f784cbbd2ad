// Stand-in until the part of its own is built.
#include "gui/Kiv_Gui_Main_Window.h"

void kiv_gui_connect_to_server_popup() {}
void kiv_gui_connections_popup() {}
