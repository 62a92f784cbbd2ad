#include "gui/platform/Kiv_Gui_Fonts.h"

#include <imgui_internal.h>

#include "Platform/Platform_File.h"
#include "gui/platform/Kiv_Gui_Compat.h"

// Made by the build from the font files (src/CMakeLists.txt).
extern const unsigned char kiv_font_text[];
extern const size_t kiv_font_text_size;
extern const unsigned char kiv_font_icons[];
extern const size_t kiv_font_icons_size;

ImFont *gui_font = nullptr;
ImFont *gui_icon_font = nullptr;
f32 gui_font_size = GUI_BASE_FONT_SIZE;
f32 gui_icon_font_size = GUI_BASE_FONT_SIZE;

// ---- Letters the text font lacks ------------------------------------------------

// Debian's fonts for the scripts JetBrains Mono has no letters of; read
// from the system when first needed. A missing one leaves its letters as "?".
struct Fallback_Font {
    const char *path;
    std::string bytes;
    bool read = false;
};
static Fallback_Font fallback_fonts[] = {
    // Arabic, Hebrew and the rest of the alphabets.
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", {}},
    // Chinese and Japanese.
    {"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", {}},
    // Korean.
    {"/usr/share/fonts/truetype/nanum/NanumGothicCoding.ttf", {}},
};

// The letters met in drawn texts that the atlas lacks, and those already
// asked of the fallback fonts (a letter none has is asked once).
static ImBitVector letters_wanted;
static ImBitVector letters_asked;
static bool letters_changed = false;

bool gui_fonts_letters_wanted(std::string_view text) {
    if (!gui_font) return false;
    if (letters_wanted.Storage.empty()) {
        letters_wanted.Create(IM_UNICODE_CODEPOINT_MAX + 1);
        letters_asked.Create(IM_UNICODE_CODEPOINT_MAX + 1);
    }
    bool added = false;
    const char *at = text.data(), *end = text.data() + text.size();
    while (at < end) {
        unsigned int c = (unsigned char)*at;
        if (c < 0x80) {
            at++;
            continue;
        }
        int n = ImTextCharFromUtf8(&c, at, end);
        if (n <= 0) break;
        at += n;
        if (c > IM_UNICODE_CODEPOINT_MAX || letters_asked.TestBit((int)c) || letters_wanted.TestBit((int)c)) continue;
        if (gui_font->FindGlyphNoFallback((ImWchar)c)) continue;
        letters_wanted.SetBit((int)c);
        added = true;
    }
    if (added) {
        letters_changed = true;
        gui_frames_requested = true;  // the next frame draws them
    }
    return added;
}

bool gui_fonts_take_letters_changed() {
    bool changed = letters_changed;
    letters_changed = false;
    return changed;
}

// The ranges of the wanted letters, as pairs ending in a zero.
static void wanted_ranges(ImVector<ImWchar> *ranges) {
    ranges->clear();
    if (letters_wanted.Storage.empty()) return;
    for (int c = 1; c <= IM_UNICODE_CODEPOINT_MAX; c++) {
        if (!letters_wanted.TestBit(c)) continue;
        int last = c;
        while (last + 1 <= IM_UNICODE_CODEPOINT_MAX && letters_wanted.TestBit(last + 1)) last++;
        ranges->push_back((ImWchar)c);
        ranges->push_back((ImWchar)last);
        c = last;
    }
    if (!ranges->empty()) ranges->push_back(0);
}

// ---- Loading --------------------------------------------------------------------

void gui_fonts_load(f32 scale) {
    static const ImWchar TEXT_RANGE[] = {0x0001, 0xDFFF, 0};
    static const ImWchar ICON_RANGE[] = {0xE000, 0xE0F0, 0};
    // The atlas keeps pointers to the ranges until it is built again.
    static ImVector<ImWchar> fallback_range;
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

    // Only the letters met so far: the whole of a CJK font would take the
    // start far longer than the window may. A letter is taken from the first
    // font that has it.
    wanted_ranges(&fallback_range);
    if (!fallback_range.empty()) {
        for (Fallback_Font &f : fallback_fonts) {
            if (!f.read) {
                f.read = true;
                (void)read_entire_file(f.path, &f.bytes);  // missing: its letters stay "?"
            }
            if (f.bytes.empty()) continue;
            ImFontConfig config;
            config.FontDataOwnedByAtlas = false;
            config.MergeMode = true;
            atlas->AddFontFromMemoryTTF((void *)f.bytes.data(), (int)f.bytes.size(), gui_font_size, &config,
                                        fallback_range.Data);
        }
        // Whatever none of them has is not asked for again.
        for (int i = 0; i + 1 < fallback_range.Size; i += 2) {
            for (int c = fallback_range[i]; c <= fallback_range[i + 1]; c++) letters_asked.SetBit(c);
        }
    }
    atlas->Build();
}

// ---- Every drawn text -----------------------------------------------------------

// The link puts these in front of the widget library's text drawing
// (src/CMakeLists.txt): each drawn text tells the fonts its letters.
extern "C" {
void __real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(ImDrawList *list, const ImFont *font,
                                                                         float size, const ImVec2 &pos, ImU32 col,
                                                                         const char *begin, const char *end,
                                                                         float wrap_width, const ImVec4 *clip);
void __wrap__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(ImDrawList *list, const ImFont *font,
                                                                         float size, const ImVec2 &pos, ImU32 col,
                                                                         const char *begin, const char *end,
                                                                         float wrap_width, const ImVec4 *clip) {
    if (begin)
        (void)gui_fonts_letters_wanted(end ? std::string_view(begin, (size_t)(end - begin)) : std::string_view(begin));
    __real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(list, font, size, pos, col, begin, end,
                                                                        wrap_width, clip);
}
void __real__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(ImDrawList *list, const ImVec2 &pos, ImU32 col, const char *begin,
                                                     const char *end);
void __wrap__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(ImDrawList *list, const ImVec2 &pos, ImU32 col, const char *begin,
                                                     const char *end) {
    if (begin)
        (void)gui_fonts_letters_wanted(end ? std::string_view(begin, (size_t)(end - begin)) : std::string_view(begin));
    __real__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(list, pos, col, begin, end);
}
}
