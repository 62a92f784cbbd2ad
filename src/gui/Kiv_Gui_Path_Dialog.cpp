// Stand-in until the part of its own is built: no dialog, nothing chosen.
#include "gui/Kiv_Gui_Path_Dialog.h"

void kiv_gui_choose_executable(std::string_view) {}
bool kiv_gui_path_dialog_take(std::string_view, std::string *) { return false; }
