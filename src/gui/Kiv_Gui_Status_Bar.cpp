// Stand-in until the part of its own is built: the separator only.
#include "gui/Kiv_Gui_Status_Bar.h"

#include <imgui.h>

void kiv_gui_status_bar_frame(Kiv_Gui *, Kiv_Client *) { ImGui::Separator(); }
void kiv_gui_notifications_frame(Kiv_Gui *, Kiv_Client *) {}
