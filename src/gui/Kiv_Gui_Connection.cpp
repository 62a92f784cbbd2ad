// Stand-in until the part of its own is built.
#include "gui/Kiv_Gui_Connection.h"

void kiv_gui_connection_popups(Kiv_Gui *) {}
