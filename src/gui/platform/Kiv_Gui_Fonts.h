#pragma once
// The GUI's two fonts, carried inside the program: JetBrains Mono for text,
// and the icon font whose glyphs sit at U+E000..U+E00F (workspace icons) and
// U+E030..U+E075 (build-flag icons), merged into the text font.
#include <imgui.h>
#include <string_view>

#include "Base/Types.h"

constexpr f32 GUI_BASE_FONT_SIZE = 18.0f;

extern ImFont *gui_font;
extern ImFont *gui_icon_font;
extern f32 gui_font_size;       // pixels: the base size times the scale the fonts were built at
extern f32 gui_icon_font_size;  // every icon is this wide

// Empties the current context's font atlas, adds both fonts at the base size
// times scale, with the letters met so far that they lack taken from
// Debian's fonts of other scripts, and builds the atlas. The renderer
// uploads it on its next frame.
void gui_fonts_load(f32 scale);
// Notes the letters of a text that the atlas lacks; true when one is new.
// Every drawn text passes here.
bool gui_fonts_letters_wanted(std::string_view text);
// Whether new letters were met since the last call: the fonts are then
// loaded again between frames.
bool gui_fonts_take_letters_changed();
