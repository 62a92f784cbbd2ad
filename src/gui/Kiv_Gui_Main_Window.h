#pragma once
// The GUI's one OS window and what its frame keeps between frames.
#include "gui/platform/Kiv_Platform_Window.h"
#include "util/Kiv_Entity.h"

struct Kiv_Gui_Main_Window {
    Kiv_Platform_Window window;  // first: a main window is also a platform window
    bool wants_to_quit = false;  // set by the close procedure; the frame asks "Quit Kiv?"
    std::string request_open_popup;  // a popup to open on the next frame
    Array<Bucket_Locator> window_ids;  // the open floating windows, oldest first
    bool reset_layout = false;
};

// Makes the main window with its fonts from the GUI's settings; ends the
// process (exit code 1) when it cannot.
Kiv_Gui_Main_Window *kiv_gui_main_window_create();
// The close procedure: never quits by itself, the frame asks first.
bool main_window_close(Kiv_Platform_Window *window);
// One frame of the main window.
bool kiv_gui_main_window_render(Kiv_Platform_Window *window);
