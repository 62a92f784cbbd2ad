// The shared widgets: layout values, the tooltip, the port field and the
// height of stacked elements.
#include <gtest/gtest.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui_internal.h>

#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Library.h"

#include "Kiv_Gui_Harness.h"

namespace {

// The height is 18 for each line, 24 for each frame and a spacing of 4 between neighbours, plus 8
// above and below when padding is asked for. Two lines and one frame with padding make 36 + 24 + 2
// * 4 + 16 = 84.
TEST(Gui_Elements, HeightOfStackedElements) {
    // These are globals that gui_style_update() normally fills. They are set by hand so that the
    // sums below depend on no font or scale.
    gui_text_line_height = 18;
    gui_frame_height = 24;
    gui_item_spacing = ImVec2(8, 4);
    gui_window_padding = ImVec2(8, 8);
    struct Case {
        s64 lines, frames;
        bool padding;
        f32 height;
    } cases[] = {
        {2, 1, true, 16 + 36 + 24 + 8}, {2, 1, false, 36 + 24 + 8}, {1, 0, false, 18},
        {0, 3, false, 72 + 8},          {0, 0, false, -4},  // no elements: minus one spacing
        {0, 0, true, 16 - 4},
    };
    for (const Case &c : cases)
        EXPECT_EQ(get_ui_elements_height(c.lines, c.frames, c.padding), c.height) << c.lines << " " << c.frames;
}

// The modifiers come out in a fixed order, Win, Ctrl, Shift, Alt, and then the key, whatever the
// order of the arguments.
TEST(Gui_Elements, ShortcutLabels) {
    struct Case {
        int key;
        bool ctrl, shift, alt, super;
        const char *label;
    } cases[] = {
        {GLFW_KEY_F10, false, false, false, false, "F10"},
        {GLFW_KEY_G, true, false, false, false, "Ctrl+G"},
        {GLFW_KEY_F5, false, true, false, false, "Shift+F5"},
        {GLFW_KEY_D, true, true, true, true, "Win+Ctrl+Shift+Alt+D"},
        {GLFW_KEY_DELETE, false, false, true, false, "Alt+Delete"},
        // The key names are the key table's (gui_key_name).
        {GLFW_KEY_F24, true, false, false, false, "Ctrl+F24"},
        {GLFW_KEY_KP_ENTER, false, false, false, false, "KeypadEnter"},
    };
    for (const Case &c : cases) EXPECT_EQ(gui_shortcut(c.key, c.ctrl, c.shift, c.alt, c.super), c.label);
}

// Empty text counts as valid although it is no port, so a field left blank is not marked as wrong.
TEST(Gui_Elements, PortTextValidity) {
    struct Case {
        std::string_view text;
        bool valid;
    } cases[] = {
        {"", true},    {"1024", true},   {"9000", true},   {"65535", true}, {"1023", false},
        {"80", false}, {"65536", false}, {"99999", false}, {"0", false},    {"12a4", false},
    };
    for (const Case &c : cases) EXPECT_EQ(kiv_gui_port_text_valid(c.text), c.valid) << c.text;
}

TEST(Gui_Elements, StyleUpdateFollowsTheScale) {
    f32 heights[2];
    f32 scales[2] = {1.0f, 2.0f};
    for (int i = 0; i < 2; i++) {
        // Each pass builds a new harness with its own scale, so the second measurement takes
        // nothing over from the first.
        Kiv_Gui_Harness h(ImVec2(1200, 720), scales[i]);
        h.frame([] { gui_style_update(); });
        heights[i] = gui_row_height;
        EXPECT_EQ(gui_scale, scales[i]);
        EXPECT_EQ(gui_row_height, 2 * gui_row_padding + gui_text_line_height);
        EXPECT_EQ(gui_frame_height_padded, gui_frame_height + 2 * gui_frame_padding.y);
        EXPECT_EQ(gui_form_layout.label_width, 0);
    }
    // Twice the scale should give about twice the height. The factor 1.8 leaves room for rounding:
    // a row of 20 pixels has to grow beyond 36, not to exactly 40.
    EXPECT_GT(heights[1], heights[0] * 1.8f);
}

// Types into the port field, one character a frame, and answers what the
// field said of each frame and the text it holds.
struct Port_Run {
    std::vector<bool> valid;
    std::string text;
    bool drawn_in_error_colour_last = false;
};

Port_Run type_into_port(std::string_view start, std::string_view typed) {
    Kiv_Gui_Harness h;
    char buffer[KIV_GUI_PORT_CAPACITY] = {};
    // The text is copied without a length check, so start has to be shorter than the buffer. The
    // zeros after it end the text.
    memcpy(buffer, start.data(), start.size());
    s64 length = (s64)start.size();
    Port_Run run;
    ImVec2 field;
    auto draw = [&] {
        gui_style_update();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("Form");
        bool ok = kiv_gui_port_input(buffer, &length, 200);
        // The field's position is known only once it has been drawn, so two frames come before the
        // click that uses it.
        field = ImGui::GetItemRectMin();
        run.valid.push_back(ok);
        ImGui::End();
    };
    h.frames(2, draw);
    h.click(ImVec2(field.x + 10, field.y + 5));
    h.frames(2, draw);
    // An active id of 0 would mean that the click missed the field, and everything typed
    // afterwards would go nowhere.
    EXPECT_NE(ImGui::GetActiveID(), 0u) << field.x << "," << field.y;
    // Drops the answers from the frames before typing, so valid[0] belongs to the first character.
    run.valid.clear();
    for (char c : typed) {
        h.type(std::string(1, c));
        h.frame(draw);
    }
    // One more frame lets the last character take effect in the answer. The list is therefore one
    // longer than the typed text: four digits give five entries.
    h.frame(draw);
    run.text = std::string(buffer, (size_t)length);
    return run;
}

TEST(Gui_Elements, PortFieldTakesFiveDigitsAndTellsValidity) {
    Port_Run run = type_into_port("", "9000");
    EXPECT_EQ(run.text, "9000");
    // "9", "90", "900" are too low; "9000" is accepted once its frame is past.
    ASSERT_EQ(run.valid.size(), 5u);
    EXPECT_FALSE(run.valid[0]);
    EXPECT_FALSE(run.valid[2]);
    EXPECT_TRUE(run.valid[4]);

    EXPECT_EQ(type_into_port("", "655351").text, "65535");  // a sixth digit cannot be typed
    EXPECT_EQ(type_into_port("", "12ab3").text, "123");     // letters do not go in
    // Five digits fit into the field, but 99999 lies above 65535: the limit on length does not
    // replace the check of the range.
    Port_Run high = type_into_port("", "99999");
    EXPECT_FALSE(high.valid.back());
}

TEST(Gui_Elements, TooltipShowsTextAsItIs) {
    Kiv_Gui_Harness h;
    // The "%d" has to appear literally. Were the text used as a format string, it would ask for an
    // argument that nobody passed.
    h.frames(2, [] { Kiv_Gui_Harness::window("W", [] { gui_set_tooltip("100%d done", false); }); });
    EXPECT_TRUE(h.shows("100%d done"));

    h.frame([] { Kiv_Gui_Harness::window("W", [] { gui_set_tooltip("", false); }); });
    // This is the name ImGui gives its first tooltip window. The window exists because of the
    // frames above; with an empty text it must merely not be active in the last one.
    ImGuiWindow *tooltip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tooltip, nullptr);
    EXPECT_FALSE(tooltip->Active);
}

TEST(Gui_Elements, ErrorTextAndLabelsShowTheirLines) {
    Kiv_Gui_Harness h;
    h.frames(2, [] {
        Kiv_Gui_Harness::window("W", [] {
            kiv_gui_error_text("First line\nSecond line");
            gui_label("Plain %s label");
        });
    });
    EXPECT_TRUE(h.shows("First line\nSecond line"));
    EXPECT_TRUE(h.shows("Plain %s label"));
}

TEST(Gui_Library, StyleEditorShowsEveryIconLine) {
    Kiv_Gui_Harness h;
    h.frames(2, [] {
        Kiv_Gui_Harness::window(
            "W", [] { gui_style_render(nullptr); }, ImVec2(1000, 700));
    });
    for (std::string_view line : {"Folder: ", "Lock Not Wanted (unused): ", "Unstable: ", "Default Branch Colors"}) {
        EXPECT_TRUE(h.shows(line)) << line;
    }
    // Without a current client there is no branch section.
    EXPECT_FALSE(h.shows("Current Branch Colors"));
}

TEST(Gui_Library, ColourEditorKeepsPackedColours) {
    Kiv_Gui_Harness h;
    u32 colour = IM_COL32(35, 163, 199, 255);
    // ImGui's colour widgets work with floats, while the colour is kept packed in bytes. Merely
    // drawing the editor must not shift a channel, say from 163 to 162.
    h.frames(2, [&] { Kiv_Gui_Harness::window("W", [&] { render_edit_color("Trunk", &colour); }); });
    EXPECT_EQ(colour, IM_COL32(35, 163, 199, 255));  // not edited: unchanged to the bit
    EXPECT_TRUE(h.shows("Trunk"));
}

// Shortening to a width: a path keeps its end, a comment its start, and no
// letter is cut in half. Each letter is one unit wide here.
TEST(Gui_Elements, ATextTooWideIsShortenedWhereItMattersLeast) {
    auto letters = [](std::string_view t) {
        f32 n = 0;
        // In UTF-8 the bytes after the first of a letter have the form 10xxxxxx, and masking with
        // 0xC0 turns exactly those into 0x80. Counting the other bytes counts letters: "é" has two
        // bytes and adds one.
        for (char c : t) n += ((unsigned char)c & 0xC0) != 0x80 ? 1.0f : 0.0f;
        return n;
    };
    // The three dots use up part of the width. For the knight at 13, ten letters remain, which is
    // just "knight.png"; at 12 the "k" goes too. In the last case the dots are kept although they
    // are wider than the 2 units allowed.
    struct Case {
        std::string_view text;
        f32 width;
        bool keep_end;
        std::string_view shown;
    } cases[] = {
        {"docs/readme.txt", 15, true, "docs/readme.txt"},  // fits: whole
        {"art/heroes/knight.png", 13, true, "...knight.png"},
        {"art/heroes/knight.png", 12, true, "...night.png"},
        {"A long comment here", 10, false, "A long ..."},
        {"docs/日本語メモ.txt", 10, true, "...語メモ.txt"},
        {"Студия café", 6, false, "Сту..."},
        {"abc", 2, true, "..."},  // not even one letter beside the dots
    };
    for (const Case &c : cases) {
        // The measuring function is passed in, so the shortening can be checked without a font or
        // an ImGui context.
        std::string shown = kiv_gui_fit_text(c.text, c.width, c.keep_end, letters);
        EXPECT_EQ(shown, c.shown) << c.text << " in " << c.width;
    }
}

TEST(Gui_Elements, AWindowIsPlacedInsideTheMainWindow) {
    struct Case {
        const char *what;
        Kiv_Gui_Window_Place place, inside;
    } cases[] = {
        {"inside stays", {{100, 100}, {800, 500}}, {{100, 100}, {800, 500}}},
        {"too tall: shrunk to the room", {{150, 60}, {900, 800}}, {{150, 10}, {900, 700}}},
        {"below the edge: moved up", {{100, 400}, {600, 400}}, {{100, 310}, {600, 400}}},
        {"left of the edge: moved right", {{-300, 50}, {400, 300}}, {{10, 50}, {400, 300}}},
        {"wider and taller than the room", {{0, 0}, {2000, 2000}}, {{10, 10}, {1180, 700}}},
    };
    for (const Case &c : cases) {
        // A main window of 1200 by 720 with a margin of 10 leaves room for 1180 by 700. The size
        // is cut first and the position follows from the new size: in the second case 800 becomes
        // 700, and y = 60 would then end at 760, beyond 710, so y becomes 10.
        Kiv_Gui_Window_Place got = kiv_gui_place_inside(c.place, ImVec2(0, 0), ImVec2(1200, 720), 10);
        EXPECT_FLOAT_EQ(got.pos.x, c.inside.pos.x) << c.what;
        EXPECT_FLOAT_EQ(got.pos.y, c.inside.pos.y) << c.what;
        EXPECT_FLOAT_EQ(got.size.x, c.inside.size.x) << c.what;
        EXPECT_FLOAT_EQ(got.size.y, c.inside.size.y) << c.what;
    }
}

// The first use of a window taller than the main window, and its showing
// again after the main window became smaller.
TEST(Gui_Elements, AWindowOpensInsideTheMainWindow) {
    Kiv_Gui_Harness h(ImVec2(1200, 720));
    auto frames = [&](int n, bool shown) {
        h.frames(n, [&] {
            gui_style_update();
            if (!shown) return;
            // This has to come right before Begin, because ImGui applies the values for the next
            // window to whichever window begins next.
            gui_next_window_inside("Tall", ImVec2(900, 800));
            ImGui::Begin("Tall");
            ImGui::End();
        });
    };
    frames(3, true);
    ImGuiWindow *w = ImGui::FindWindowByName("Tall");
    ASSERT_NE(w, nullptr);
    EXPECT_GE(w->Pos.y, 0);
    EXPECT_LE(w->Pos.y + w->Size.y, 720);
    EXPECT_FLOAT_EQ(w->Pos.x + w->Size.x / 2, 600);  // centred
    // Frames without the window make it count as newly appearing later, which is when it has to be
    // placed again. ImGui keeps its record meanwhile, so w remains usable.
    frames(2, false);
    ImGui::GetIO().DisplaySize = ImVec2(800, 600);
    frames(3, true);
    // The window was 900 wide and now has 800 to fit into, so keeping its old size would fail
    // here.
    EXPECT_GE(w->Pos.x, 0);
    EXPECT_LE(w->Pos.x + w->Size.x, 800);
    EXPECT_LE(w->Pos.y + w->Size.y, 600);
}

}  // namespace
