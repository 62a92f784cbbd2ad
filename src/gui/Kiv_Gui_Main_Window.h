#pragma once
// The GUI's one OS window and what its frame keeps between frames.
#include "gui/platform/Kiv_Platform_Window.h"
#include "util/Kiv_Entity.h"

// Why a frame is drawn: anything that can change what the window shows. With
// none, the tick draws nothing; a few frames follow the last reason, so the
// widgets settle (a window measures itself, a click ends). A time come draws
// its one frame alone.
struct Kiv_Gui_Render_Reasons {
    bool optimize_rendering = true;  // the preference; off draws every tick
    bool input = false;              // arrived, or still queued
    bool window_changed = false;     // moved, resized or exposed
    bool clients_changed = false;    // connection, work, log or notifications of a client
    bool client_working = false;
    bool popup_open = false;
    bool animation = false;         // something drawn asked for the next frame (a hover delay, a caret)
    bool requests_pending = false;  // quit, popup or layout reset asked for outside the frame
    bool time_came = false;         // the time a drawn text changes by itself (a countdown's next second)
};
struct Kiv_Gui_Render_State {
    s64 settle_frames_left = 0;
};
constexpr s64 KIV_GUI_SETTLE_FRAMES = 3;
bool kiv_gui_render_wanted(const Kiv_Gui_Render_Reasons &reasons, Kiv_Gui_Render_State *state);
struct Kiv_Client;
// What of a client a frame shows changes with this value.
u64 kiv_gui_client_stamp(const Kiv_Client *client);

struct Kiv_Gui_Main_Window {
    Kiv_Platform_Window window;        // first: a main window is also a platform window
    bool wants_to_quit = false;        // set by the close procedure; the frame asks "Quit Kiv?"
    std::string request_open_popup;    // a popup to open on the next frame
    Array<Bucket_Locator> window_ids;  // the open floating windows, oldest first
    bool reset_layout = false;

    bool window_changed = false;
    u64 clients_stamp = 0;
    // A client worked since the last test: its work (an answer taken in, a
    // reconcile ended) may change what is shown, though it was done in a
    // tick that drew no frame.
    bool clients_worked = false;
    Kiv_Gui_Render_State render_state;
    s64 frames_drawn = 0;
};

// Makes the main window with its fonts from the GUI's settings; ends the
// process (exit code 1) when it cannot.
Kiv_Gui_Main_Window *kiv_gui_main_window_create();
// The close procedure: never quits by itself, the frame asks first.
bool main_window_close(Kiv_Platform_Window *window);
// One frame of the main window.
bool kiv_gui_main_window_render(Kiv_Platform_Window *window);
// The "Quit Kiv?" modal while open; true when "Quit" was pressed this frame.
bool kiv_gui_quit_dialog();
// The create-workspace page's host in the layout.
void kiv_gui_create_workspace();
// Ctrl + wheel: the font scale moves by 0.04 a notch within 0.5 .. 4.0 (from
// the automatic scale when it was automatic) and is saved at once.
void kiv_gui_zoom(f32 wheel, f32 auto_scale);
