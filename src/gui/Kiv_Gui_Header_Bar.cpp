// Stand-in until the part of its own is built: the place only.
#include "gui/Kiv_Gui_Header_Bar.h"

#include <imgui.h>

void kiv_gui_header_bar_frame(Kiv_Gui *, Kiv_Client *, f32 height) { ImGui::Dummy(ImVec2(0, height)); }
