#pragma once
// Switches the end-to-end tests set in the environment of `kiv gui`:
//   KIV_GUI_TRACE=<file>    one line per drawn frame and per key or mouse
//                           button transition the widgets receive
//   KIV_GUI_CAPTURE=<file>  a PNG of the first drawn frame, written once
//   KIV_GUI_CAPTURE_FRAME=<n>  ... of the n-th drawn frame instead (windows
//                           new in a frame show their contents from the next)
//   KIV_GUI_TEXT=<file>     the text the last drawn frame showed, one line per
//                           item, rewritten after every frame
//   KIV_GUI_OPEN=<name>     a popup to open once the first client is shown
//                           (test builds only)
// Without them nothing is written and nothing costs more than a test.
#include "Base/Base.h"

// Reads the environment; the first call only.
void gui_test_switches_init();

bool gui_test_tracing();
void gui_test_trace_line(std::string_view line);
template <class... A> void gui_test_trace(std::string_view format, const A &...args) {
    if (gui_test_tracing()) gui_test_trace_line(tprint(format, args...));
}

// Where the frame's text goes; empty: nowhere.
const std::string &gui_test_text_path();
void gui_test_write_text(std::string_view text);

// The path to write this frame (the frame_number-th drawn) to, once: empty
// before the asked-for frame and afterwards.
std::string gui_test_take_capture_path(s64 frame_number);

// The popup KIV_GUI_OPEN names, once: empty afterwards.
std::string gui_test_take_open_request();
