#pragma once
// What the GUI needs from newer versions of its widget library and window
// system, built over the versions Debian ships (Dear ImGui 1.86, GLFW 3.3):
// keys by GLFW key code with their names, an input queue that never loses a
// tap shorter than a frame, the GUI's own scale, the tooltip hover delay,
// separator text, and the flag values the code relies on.
//
// Sections: Flags, Keys, Input queue, Scale, Widgets.
#include <imgui.h>

#include "Base/Types.h"

// ---- Flags ----------------------------------------------------------------------
// Flags are written by name only: the numbers differ between library versions.
// These are the library's numbers for every flag the GUI uses; a library that
// numbers them otherwise fails here, not at run time.
static_assert(IMGUI_VERSION_NUM == 18600);
static_assert(ImGuiConfigFlags_NavEnableKeyboard == 1 << 0);
static_assert(ImGuiBackendFlags_HasMouseCursors == 1 << 1);
static_assert(ImGuiBackendFlags_HasSetMousePos == 1 << 2);
static_assert(ImGuiBackendFlags_RendererHasVtxOffset == 1 << 3);
static_assert(ImGuiConfigFlags_NoMouseCursorChange == 1 << 5);
static_assert(ImGuiHoveredFlags_AllowWhenDisabled == 1 << 9);
static_assert(ImGuiInputTextFlags_CharsDecimal == 1 << 0);
static_assert(ImGuiTreeNodeFlags_Leaf == 1 << 8);
static_assert(ImGuiWindowFlags_NoTitleBar == 1 << 0);
static_assert(ImGuiWindowFlags_NoResize == 1 << 1);
static_assert(ImGuiWindowFlags_NoMove == 1 << 2);
static_assert(ImGuiWindowFlags_NoCollapse == 1 << 5);
static_assert(ImGuiWindowFlags_NoSavedSettings == 1 << 8);
static_assert(ImGuiWindowFlags_MenuBar == 1 << 10);
static_assert(ImGuiWindowFlags_NoBringToFrontOnFocus == 1 << 13);
static_assert(ImGuiWindowFlags_NoNavFocus == 1 << 19);

// ---- Keys -----------------------------------------------------------------------
// The window-system back end keeps the key state indexed by GLFW key code;
// the library's own shortcuts find their keys through the key map.
void gui_key_map_init(ImGuiIO *io);
bool gui_key_down(int glfw_key);
bool gui_key_pressed(int glfw_key, bool repeat = true);
bool gui_key_released(int glfw_key);
// The key's name for shortcut texts ("F5", "G", "Enter"); empty for a code
// without one.
std::string_view gui_key_name(int glfw_key);

// ---- Input queue ----------------------------------------------------------------
// Key and mouse-button transitions, mouse moves and typed characters as the
// window system reports them. Each frame takes them in order until a key or
// button would change a second time, the mouse would move after a button
// changed, or a character and a button change would share the frame; the
// rest waits for the next frame. So a press and release that both arrive
// within one frame are seen in two, a press lands where it was made, and
// what is typed right after a click goes to the field clicked.
enum class Kiv_Input_Kind : u8 { KEY = 0, MOUSE_BUTTON = 1, MOUSE_POS = 2, CHARACTER = 3 };

struct Kiv_Input_Event {
    Kiv_Input_Kind kind = Kiv_Input_Kind::KEY;
    s32 code = 0;  // GLFW key code, mouse button 0..4, or a character's code point
    bool down = false;
    ImVec2 pos;  // MOUSE_POS: window coordinates; -FLT_MAX when the mouse left
};

struct Kiv_Input_Queue {
    Array<Kiv_Input_Event> events;
};

void gui_input_queue_push(Kiv_Input_Queue *queue, Kiv_Input_Kind kind, s32 code, bool down);
void gui_input_queue_push_mouse_pos(Kiv_Input_Queue *queue, ImVec2 pos);
void gui_input_queue_push_character(Kiv_Input_Queue *queue, u32 code_point);
// Applies this frame's share to io (keys, mouse buttons, characters and the
// modifier state) and answers how many events it took off the queue; the transitions
// it made are appended to applied when given.
s64 gui_input_queue_apply(Kiv_Input_Queue *queue, ImGuiIO *io, Array<Kiv_Input_Event> *applied = nullptr);
bool gui_input_queue_empty(const Kiv_Input_Queue *queue);

// ---- Scale ----------------------------------------------------------------------
// The scale the GUI draws at, set by the platform window each frame: the
// preference when above 0, else the window's content scale, else 1.
extern f32 gui_font_scale_main;
// The window's content scale (the display's DPI over 96), kept each frame.
extern f32 gui_content_scale;
f32 gui_scale_choose(f32 preference, f32 content_scale);

// ---- Text capture ---------------------------------------------------------------
// The library logs a window's text only between a start inside that window and
// the window's end. Set gui_text_capture to a buffer and call these around a
// window's contents (after Begin, before End): the text its items draw is
// appended, one line per row. Off (null) they do nothing.
extern std::string *gui_text_capture;
void gui_text_capture_start();
void gui_text_capture_stop();

// ---- Widgets --------------------------------------------------------------------
// Set by anything drawn that changes with time alone (a hover delay running,
// a text caret): the next tick draws a frame though nothing else happened.
extern bool gui_frames_requested;
// Set by anything drawn that changes at a known time (a countdown's next
// second): the first tick at or after that time draws a frame. -1: none.
extern f64 gui_frame_time;
void gui_frame_at(f64 time);
// True when the last item has been hovered long enough for its tooltip: the
// same item under the mouse for 0.40 s with the mouse at rest for 0.15 s,
// disabled items included.
bool gui_item_hovered_for_tooltip();
// A label followed by a horizontal line to the content edge.
void gui_separator_text(std::string_view label);
