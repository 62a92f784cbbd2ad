#pragma once
// Switches the end-to-end tests set in the environment of `kiv gui`:
//   KIV_GUI_DUMP=<file>     after each drawn frame the file is replaced by
//                           what the frame shows: its windows, focus, mouse
//                           and the texts drawn, each with its place
//                           (gui_frame_dump): what a test reads back
//   KIV_GUI_TRACE=<file>    one line per drawn frame (its place, size and
//                           scale) and per key or mouse button transition
//                           the widgets receive: when things happened
//   KIV_GUI_CAPTURE=<file>  a PNG of the first drawn frame, written once
//   KIV_GUI_CAPTURE_FRAME=<n>  ... of the n-th drawn frame instead (windows
//                           new in a frame show their contents from the next)
//   KIV_GUI_CAPTURE_REQUEST=<file>  whenever the file appears, the next tick
//                           draws a frame, removes the file and writes the
//                           frame's PNG to the path the file holds
//   KIV_GUI_OPEN=<name>[:<argument>],...  windows, panels and popups to open
//                           by name as soon as the shown client has what
//                           they show (test builds only; the names are in
//                           gui/views/Kiv_Gui_Views_Test_Switch.cpp)
//   KIV_GUI_FRAME_PAUSE=<file>  (test builds only) while the file exists, a
//                           pause after each drawn frame of the milliseconds
//                           it holds, as a frame can take while a client
//                           works: the input of that time arrives together
// PNGs and dumps appear whole (written beside, then renamed). Without the
// switches nothing is written and nothing costs more than a test.
#include <imgui.h>

#include "Base/Base.h"

// Reads the environment; the first call only.
void gui_test_switches_init();

bool gui_test_tracing();
void gui_test_trace_line(std::string_view line);
template <class... A> void gui_test_trace(std::string_view format, const A &...args) {
    if (gui_test_tracing()) gui_test_trace_line(tprint(format, args...));
}

// True when a capture was asked for through the request file: the tick
// draws a frame though nothing else changed.
bool gui_test_capture_requested();
// The path to write this frame (the frame_number-th drawn) to, once: the
// asked-for frame of KIV_GUI_CAPTURE, or a requested capture; else empty.
std::string gui_test_take_capture_path(s64 frame_number);
// Writes RGBA rows, bottom row first (as OpenGL reads them), as a PNG.
void gui_test_write_png(const std::string &path, const std::string &pixels, int width, int height);

bool gui_test_dumping();
// The frame just rendered in the current context, as the dump holds it:
//   frame <n> at <x> <y> size <w> <h>           the OS window on the screen
//   window\t<name>\t<x>\t<y>\t<w>\t<h>          each visible window, back to front
//   focus\t<name>                               the focused window, when one is
//   mouse\t<x>\t<y>                             where the widgets see the mouse, when inside
//   text\t<x>\t<y>\t<w>\t<h>\t<window>\t<text>  each run of text drawn, in drawing order
// Places are in pixels of the OS window's client area. Texts are read back
// from the glyphs drawn (a glyph outside its clip rectangle is not shown, one
// cut at its top or left neither): glyphs on one line at most a space apart
// make one run, so two buttons side by side are two runs.
std::string gui_frame_dump(const ImDrawData *draw_data, s64 frame, ImVec2 window_pos, ImVec2 window_size);
void gui_test_write_dump(std::string_view dump);

// The pause after a drawn frame, in seconds (0 without the switch).
f64 gui_test_frame_pause();

// What KIV_GUI_OPEN names, once: empty afterwards.
std::string gui_test_take_open_request();
