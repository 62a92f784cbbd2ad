#include "gui/platform/Kiv_Gui_Test_Switches.h"

#include "Platform/Platform_File.h"

static bool switches_read = false;
static File trace_file;
static std::string capture_path;
static s64 capture_frame = 1;
static std::string text_path;
static std::string open_request;

void gui_test_switches_init() {
    if (switches_read) return;
    switches_read = true;
    std::string trace = get_environment_variable("KIV_GUI_TRACE");
    if (!trace.empty()) (void)file_open(&trace_file, trace, File_Mode::APPEND);  // best effort: a test switch
    capture_path = get_environment_variable("KIV_GUI_CAPTURE");
    text_path = get_environment_variable("KIV_GUI_TEXT");
    std::string frame = get_environment_variable("KIV_GUI_CAPTURE_FRAME");
    if (!frame.empty()) capture_frame = std::max<s64>(1, atoll(frame.c_str()));
    open_request = get_environment_variable("KIV_GUI_OPEN");
}

bool gui_test_tracing() { return file_is_open(trace_file); }

void gui_test_trace_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    (void)file_write(trace_file, text);  // best effort: a test switch
}

const std::string &gui_test_text_path() { return text_path; }

void gui_test_write_text(std::string_view text) {
    // Whole or not at all: a reader never sees half a frame.
    std::string temporary = text_path + ".tmp";
    if (write_entire_file(temporary, text)) (void)move_file(temporary, text_path, true);  // best effort: a test switch
}

std::string gui_test_take_capture_path(s64 frame_number) {
    std::string path;
    if (frame_number < capture_frame) return path;
    path.swap(capture_path);
    return path;
}

std::string gui_test_take_open_request() {
    std::string name;
    name.swap(open_request);
    return name;
}
