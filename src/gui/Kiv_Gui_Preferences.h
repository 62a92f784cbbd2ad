#pragma once
// The "Preferences" window: edits the user's preferences in place and writes
// preferences.ini at the end of every frame that changed one. No OK, no Cancel.
#include "app/Kiv_App_Preferences.h"

constexpr f32 KIV_GUI_FONT_SCALE_MIN = 0.5f;
constexpr f32 KIV_GUI_FONT_SCALE_MAX = 4.0f;
constexpr s16 KIV_GUI_FRAMERATE_MIN = 30;
constexpr s16 KIV_GUI_FRAMERATE_MAX = 999;

// A typed font scale: empty or not starting with a number is 0 (auto); the
// number read from the text's start, below 0 gives 0, else it is held
// within 0.5 .. 4.0.
f32 kiv_gui_font_scale_from_text(std::string_view text);
// The field's text of a font scale: its first four characters, nothing for auto.
std::string kiv_gui_font_scale_text(f32 font_scale);
// A typed frame rate: "auto" or empty is 0; a whole signed 16-bit number,
// 0 or below giving 0, else held within 30 .. 999. False for any other text.
bool kiv_gui_framerate_from_text(std::string_view text, s16 *framerate);
// A stored rate as the window keeps it: above 0 held within 30 .. 999.
s16 kiv_gui_framerate_clamped(s16 framerate);
// A merge tool was chosen: its path is stored, and a tool of another known
// kind than before brings that kind's argument templates.
void kiv_gui_preferences_choose_merge_app(Kiv_App_Preferences *preferences, std::string_view path);

// Draws the window while the panel flag preferences_open is set.
void kiv_gui_preferences_panel();
