#pragma once
// Layout values every panel reads, refreshed at the start of each frame from
// the widget style, and the small widgets every window shares: a padded
// tooltip, error text, the port field and the height of stacked lines.
// Sizes are pixels at scale 1, multiplied by gui_scale where they follow the
// user's font scale.
#include <functional>
#include <imgui.h>
#include <string>

#include "Base/Base.h"

struct Kiv_Gui_Form_Layout {
    f32 label_width = 0;
    f32 input_width = 0;
};

// Written only by gui_style_update, read during the same frame.
extern f32 gui_scale;
extern f32 gui_text_line_height;
extern f32 gui_frame_height;
extern ImVec2 gui_item_spacing;
extern ImVec2 gui_window_padding;
extern ImVec2 gui_frame_padding;
extern f32 gui_frame_height_padded;
extern f32 gui_row_height;
extern ImVec2 gui_row_item_spacing;
extern f32 gui_multiline_input_height;
extern f32 gui_scrollbar_size;
extern Kiv_Gui_Form_Layout gui_form_layout;

// Above and below the text of a list row.
constexpr f32 gui_row_padding = 1.5f;
// Every error or invalid-input text of the GUI.
inline const ImVec4 KIV_GUI_ERROR_COLOR = ImVec4(1.0f, 0.2f, 0.2f, 0.8f);

// First in every frame, before anything is drawn.
void gui_style_update();

// The tooltip of the current item or window; an empty text shows none.
// "%" in the text is shown as it is.
void gui_set_tooltip(std::string_view text, bool zero_terminated = false);
// The same from a "%" format and its values.
template <class A0, class... A> void gui_set_tooltip(std::string_view format, const A0 &first, const A &...rest) {
    gui_set_tooltip(tprint(format, first, rest...), false);
}

void kiv_gui_error_text(std::string_view text);
// The text as it fits a width: whole when it does, else cut with "..." where
// the cut is, keeping its end (a path's file name) or its start (a comment).
// Cuts fall between letters. measure gives a text's width.
std::string kiv_gui_fit_text(std::string_view text, f32 width, bool keep_end,
                             const std::function<f32(std::string_view)> &measure);
// The same in the current font.
std::string gui_fit_text(std::string_view text, f32 width, bool keep_end);

// The fill of every progress bar: the style's histogram colour is the
// window's background, against which a bar's fill would not show.
inline const ImVec4 KIV_GUI_PROGRESS_FILL_COLOR = ImVec4(0.0f, 0.55f, 1.0f, 0.44f);
// A progress bar with its fill in that colour; overlay as ImGui::ProgressBar's.
void gui_progress_bar(f32 fraction, ImVec2 size, const char *overlay);

// The label of a key (a GLFW key code, as the shortcuts are read) with its
// modifiers, as menus show it beside an item: "Win+", "Ctrl+", "Shift+",
// "Alt+" for those held, then the key's name ("Shift+F5", "Ctrl+G", "F10").
std::string_view gui_shortcut(int glfw_key, bool ctrl = false, bool shift = false, bool alt = false,
                              bool super = false);

// A red frame around the last item: a field whose content cannot be used.
void gui_mark_bad_item();
// Why the last item (a disabled button) cannot be used: a dimmed line beside
// it, wrapped at the window's edge, and the same as its tooltip. Nothing when
// the reason is empty.
void gui_disabled_reason(std::string_view reason);

// A window's place moved, and shrunk where it must, to lie inside the area
// with the margin around it; a place already inside stays.
struct Kiv_Gui_Window_Place {
    ImVec2 pos, size;
};
Kiv_Gui_Window_Place kiv_gui_place_inside(Kiv_Gui_Window_Place place, ImVec2 area_pos, ImVec2 area_size, f32 margin);
// Before Begin of the window of that name: its first-use size (cond as for
// SetNextWindowSize), centred in the main window and fitted inside it; a
// window that appears again where it no longer fits is moved inside.
void gui_next_window_inside(const char *name, ImVec2 size, ImGuiCond cond = ImGuiCond_FirstUseEver);

// The port a server listens on: empty (the default) or 1023..65535.
bool kiv_gui_port_text_valid(std::string_view text);
constexpr s64 KIV_GUI_PORT_CAPACITY = 6;  // five digits and the zero
// Draws the port field over buffer (KIV_GUI_PORT_CAPACITY bytes, zero-terminated,
// *length its length) and answers whether its content is acceptable.
bool kiv_gui_port_input(char *buffer, s64 *length, f32 width);

// The height of text_lines lines and frames framed widgets stacked with item
// spacing, with the window's padding above and below when asked.
f32 get_ui_elements_height(s64 text_lines, s64 frames, bool window_padding);
