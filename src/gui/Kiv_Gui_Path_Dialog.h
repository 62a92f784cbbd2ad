#pragma once
// Choosing a file or folder through the desktop's dialog, polled each frame.
#include "Base/Base.h"

// For the button named id, called every frame: start opens the dialog; the
// chosen executable comes back on the frame it is known, else empty.
std::string_view kiv_gui_choose_executable_talloc(std::string_view id, bool start);
