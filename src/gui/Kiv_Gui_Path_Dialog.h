#pragma once
// Choosing a program through the desktop's dialog, polled each frame
// (stand-in until its part is built).
#include "Base/Types.h"

// Starts a dialog for the asker.
void kiv_gui_choose_executable(std::string_view asker);
// True once, after the asker's dialog ended with a path.
bool kiv_gui_path_dialog_take(std::string_view asker, std::string *path);
