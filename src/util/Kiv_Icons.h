#pragma once
// Flag icons are stored by name; the GUI's icon font has one glyph per name
// in the private use area, U+E030 onwards in the order of kiv_icon_names.
#include "Base/Types.h"

constexpr s64 KIV_ICON_COUNT = 70;
constexpr u32 KIV_ICON_FIRST_CODE_POINT = 0xE030;

extern const std::string_view kiv_icon_names[KIV_ICON_COUNT];

// Name (the constant above, not copied) to the glyph's UTF-8 text.
extern Table<std::string_view, std::string> kiv_icon_table;

// Fills the table on the first call; later calls do nothing.
void kiv_icons_init();

// The glyph for the name; otherwise the fallback, or the name itself when the
// fallback is empty. Names match exactly, case included.
std::string_view kiv_get_icon_string(std::string_view name, std::string_view fallback);
