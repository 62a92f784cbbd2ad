#include "gui/platform/Kiv_Gui_Fonts.h"

// Made by the build from the font files (src/CMakeLists.txt).
extern const unsigned char kiv_font_text[];
extern const size_t kiv_font_text_size;
extern const unsigned char kiv_font_icons[];
extern const size_t kiv_font_icons_size;

ImFont *gui_font = nullptr;
ImFont *gui_icon_font = nullptr;
f32 gui_font_size = GUI_BASE_FONT_SIZE;
f32 gui_icon_font_size = GUI_BASE_FONT_SIZE;

void gui_fonts_load(f32 scale) {
    static const ImWchar TEXT_RANGE[] = {0x0001, 0xDFFF, 0};
    static const ImWchar ICON_RANGE[] = {0xE000, 0xE0F0, 0};
    ImFontAtlas *atlas = ImGui::GetIO().Fonts;
    atlas->Clear();

    gui_font_size = GUI_BASE_FONT_SIZE * scale;
    ImFontConfig text_config;
    text_config.FontDataOwnedByAtlas = false;  // the bytes are the program's own
    gui_font = atlas->AddFontFromMemoryTTF((void *)kiv_font_text, (int)kiv_font_text_size, gui_font_size, &text_config,
                                           TEXT_RANGE);

    gui_icon_font_size = gui_font_size;
    ImFontConfig icon_config;
    icon_config.FontDataOwnedByAtlas = false;
    icon_config.MergeMode = true;
    icon_config.GlyphMinAdvanceX = gui_icon_font_size;
    icon_config.GlyphMaxAdvanceX = gui_icon_font_size;
    gui_icon_font = atlas->AddFontFromMemoryTTF((void *)kiv_font_icons, (int)kiv_font_icons_size, gui_icon_font_size,
                                                &icon_config, ICON_RANGE);
    atlas->Build();
}
