// Stand-in until the part of its own is built.
#include "gui/Kiv_Gui_Create_Workspace.h"

void kiv_gui_create_workspace_page(Kiv_Gui *) {}
