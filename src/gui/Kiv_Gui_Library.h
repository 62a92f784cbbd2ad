#pragma once
// Helpers the views share (formatted tooltips, the clipboard, plain labels,
// the automatic scale), the GUI's own colours the views draw with, and the
// "Style Editor" window that shows and edits them with the widget style.
#include <imgui.h>

#include "Base/Base.h"
#include "gui/Kiv_Gui_Elements.h"

struct Kiv_Gui;

// In memory only: every start begins from these defaults.
struct Kiv_Gui_Colors {
    u32 trunk = IM_COL32(35, 163, 199, 255);
    u32 branches[10] = {IM_COL32(230, 141, 27, 255),  IM_COL32(123, 199, 57, 255),  IM_COL32(223, 137, 247, 255),
                        IM_COL32(90, 169, 201, 255),  IM_COL32(181, 192, 122, 255), IM_COL32(166, 169, 11, 255),
                        IM_COL32(193, 163, 255, 255), IM_COL32(84, 148, 255, 255),  IM_COL32(225, 80, 81, 255),
                        IM_COL32(93, 93, 93, 255)};
    ImVec4 merged_text = ImVec4(0.95f, 0.95f, 0.95f, 1);
    ImVec4 unmerged_text = ImVec4(0.393f, 0.393f, 0.393f, 1);
    ImVec4 unmerged_cl_id_text = ImVec4(0.154f, 0.154f, 0.154f, 1);
    ImVec4 current_cl_outline = ImVec4(1, 1, 1, 1);
    ImVec4 get_latest_behind = ImVec4(0.135f, 0.689f, 1, 1);
    ImVec4 get_latest_ahead = ImVec4(1, 0.423f, 0.147f, 0.996f);
    u32 user_flag_none = IM_COL32(128, 128, 128, 255);
    u32 user_flag_running = IM_COL32(247, 255, 25, 200);
    u32 user_flag_success = IM_COL32(255, 255, 255, 200);
    u32 user_flag_failure = IM_COL32(255, 83, 83, 200);
    u8 alpha_user_flag_hovered = 255;
    u8 alpha_user_flag_pressed = 119;
};
extern Kiv_Gui_Colors gui_colors;

// The glyphs of the icon font, as UTF-8 texts for labels.
#define KIV_ICON_FILE_TEXT "\xEE\x80\x80"
#define KIV_ICON_FILE_BINARY "\xEE\x80\x81"
#define KIV_ICON_FOLDER "\xEE\x80\x82"
#define KIV_ICON_FOLDER_OPEN "\xEE\x80\x83"
#define KIV_ICON_NEEDS_RESOLVING "\xEE\x80\x84"
#define KIV_ICON_RESOLVED "\xEE\x80\x85"
#define KIV_ICON_LOCK_OWNER "\xEE\x80\x86"
#define KIV_ICON_LOCK_ONLY_REMOTE "\xEE\x80\x87"
#define KIV_ICON_LOCK_REMOTE "\xEE\x80\x88"
#define KIV_ICON_LOCK_NOT_WANTED "\xEE\x80\x89"
#define KIV_ICON_NOTIFICATIONS "\xEE\x80\x8A"
#define KIV_ICON_SHELF_DOWNLOAD "\xEE\x80\x8B"
#define KIV_ICON_MERGED "\xEE\x80\x8C"
#define KIV_ICON_NO_COMMIT "\xEE\x80\x8D"
#define KIV_ICON_STABLE "\xEE\x80\x8E"
#define KIV_ICON_UNSTABLE "\xEE\x80\x8F"

// Puts the formatted text on the system clipboard.
template <class... A> void gui_set_clipboard(std::string_view format, const A &...args) {
    std::string text = sprint(format, args...);
    ImGui::SetClipboardText(text.c_str());
}

void gui_label(std::string_view text);
// The scale of the window's display, the automatic UI scale of the preferences.
f32 kiv_gui_get_auto_scale();

void render_edit_color(const char *label, u32 *color);
void gui_style_render(Kiv_Gui *gui);
// The "Style Editor" window, while the panel flag style_editor_open is set.
void kiv_gui_style_editor_panel(Kiv_Gui *gui);
