// Stand-in until the part of its own is built: no dialog, nothing chosen.
#include "gui/Kiv_Gui_Path_Dialog.h"

std::string_view kiv_gui_choose_executable_talloc(std::string_view, bool) { return {}; }
