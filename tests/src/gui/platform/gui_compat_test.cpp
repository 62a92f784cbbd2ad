// The compat layer: key names, the input queue's one change per key per
// frame and typed text kept in order with clicks, the scale rules and the
// hover delay.
#include <gtest/gtest.h>

#include "gui/platform/Kiv_Gui_Compat.h"

#include "Kiv_Gui_Harness.h"

namespace {

TEST(Gui_Keys, NamesForShortcutTexts) {
    struct Case {
        int key;
        std::string_view name;
    } cases[] = {
        {GLFW_KEY_A, "A"},
        {GLFW_KEY_Z, "Z"},
        {GLFW_KEY_0, "0"},
        {GLFW_KEY_9, "9"},
        {GLFW_KEY_F1, "F1"},
        {GLFW_KEY_F5, "F5"},
        {GLFW_KEY_F24, "F24"},
        {GLFW_KEY_F25, ""},
        {GLFW_KEY_ENTER, "Enter"},
        {GLFW_KEY_KP_ENTER, "KeypadEnter"},
        {GLFW_KEY_KP_3, "Keypad3"},
        {GLFW_KEY_ESCAPE, "Escape"},
        {GLFW_KEY_LEFT_CONTROL, "LeftCtrl"},
        {GLFW_KEY_SLASH, "/"},
        {GLFW_KEY_UNKNOWN, ""},
        {GLFW_KEY_WORLD_1, ""},
    };
    for (const Case &c : cases) EXPECT_EQ(gui_key_name(c.key), c.name) << c.key;
}

TEST(Gui_Keys, PressedAndReleasedByGlfwCode) {
    Kiv_Gui_Harness h;
    struct Seen {
        bool down, pressed, released;
    };
    Seen seen[3] = {};
    int frame = 0;
    auto look = [&] {
        if (frame < 3)
            seen[frame] = {gui_key_down(GLFW_KEY_G), gui_key_pressed(GLFW_KEY_G, false), gui_key_released(GLFW_KEY_G)};
        frame++;
    };
    h.frame(look);
    h.key_tap(GLFW_KEY_G);
    frame = 1;
    h.frames(2, look);
    EXPECT_FALSE(seen[0].down);
    EXPECT_TRUE(seen[1].down && seen[1].pressed && !seen[1].released);
    EXPECT_TRUE(!seen[2].down && !seen[2].pressed && seen[2].released);
    // Codes the key state has no slot for are simply up.
    EXPECT_FALSE(gui_key_down(-1));
    EXPECT_FALSE(gui_key_pressed(100000));
}

// The queue as applied frame by frame: the state after each frame.
TEST(Gui_Input_Queue, OneChangePerKeyPerFrame) {
    using K = Kiv_Input_Kind;
    struct Step {
        K kind;
        int code;
        bool down;
    };
    struct Case {
        const char *name;
        std::vector<Step> events;
        std::vector<std::vector<int>> down_after_frame;  // codes down (keys; buttons as 1000 + n)
    } cases[] = {
        {"a tap within one frame arrives in two",
         {{K::KEY, GLFW_KEY_A, true}, {K::KEY, GLFW_KEY_A, false}},
         {{GLFW_KEY_A}, {}}},
        {"two keys go down in the same frame",
         {{K::KEY, GLFW_KEY_A, true}, {K::KEY, GLFW_KEY_B, true}},
         {{GLFW_KEY_A, GLFW_KEY_B}}},
        {"a later key waits behind a key's second change, keeping the order",
         {{K::KEY, GLFW_KEY_A, true}, {K::KEY, GLFW_KEY_A, false}, {K::KEY, GLFW_KEY_B, true}},
         {{GLFW_KEY_A}, {GLFW_KEY_B}}},
        {"press, release, press again takes three frames",
         {{K::KEY, GLFW_KEY_A, true}, {K::KEY, GLFW_KEY_A, false}, {K::KEY, GLFW_KEY_A, true}},
         {{GLFW_KEY_A}, {}, {GLFW_KEY_A}}},
        {"a repeated press is no change",
         {{K::KEY, GLFW_KEY_A, true}, {K::KEY, GLFW_KEY_A, true}, {K::KEY, GLFW_KEY_A, false}},
         {{GLFW_KEY_A}, {}}},
        {"a click within one frame arrives in two",
         {{K::MOUSE_BUTTON, 0, true}, {K::MOUSE_BUTTON, 0, false}},
         {{1000}, {}}},
        {"a key and a button are told apart", {{K::KEY, 0, true}, {K::MOUSE_BUTTON, 0, true}}, {{0, 1000}}},
        {"codes without a slot are dropped",
         {{K::KEY, -1, true}, {K::KEY, 512, true}, {K::MOUSE_BUTTON, 5, true}},
         {{}}},
    };
    for (const Case &c : cases) {
        ImGuiIO io;
        Kiv_Input_Queue q;
        for (const Step &s : c.events) gui_input_queue_push(&q, s.kind, s.code, s.down);
        for (size_t f = 0; f < c.down_after_frame.size(); f++) {
            gui_input_queue_apply(&q, &io);
            std::vector<int> down;
            for (int k = 0; k < 512; k++) {
                if (io.KeysDown[k]) down.push_back(k);
            }
            for (int b = 0; b < 5; b++) {
                if (io.MouseDown[b]) down.push_back(1000 + b);
            }
            EXPECT_EQ(down, c.down_after_frame[f]) << c.name << ", frame " << f;
        }
        EXPECT_TRUE(gui_input_queue_empty(&q)) << c.name;
    }
}

// A press lands where it was made, however many moves arrive with it.
TEST(Gui_Input_Queue, AMoveAfterAPressWaitsForTheNextFrame) {
    ImGuiIO io;
    Kiv_Input_Queue q;
    gui_input_queue_push_mouse_pos(&q, ImVec2(10, 10));
    gui_input_queue_push_mouse_pos(&q, ImVec2(20, 10));
    gui_input_queue_push(&q, Kiv_Input_Kind::MOUSE_BUTTON, 0, true);
    gui_input_queue_push_mouse_pos(&q, ImVec2(80, 10));
    gui_input_queue_push_mouse_pos(&q, ImVec2(90, 10));
    gui_input_queue_push(&q, Kiv_Input_Kind::MOUSE_BUTTON, 0, false);
    gui_input_queue_apply(&q, &io);
    EXPECT_TRUE(io.MouseDown[0]);
    EXPECT_EQ(io.MousePos.x, 20);
    gui_input_queue_apply(&q, &io);
    EXPECT_FALSE(io.MouseDown[0]);
    EXPECT_EQ(io.MousePos.x, 90);
    EXPECT_TRUE(gui_input_queue_empty(&q));
}

// Typed right after a click, however many of them share the frame's wait,
// the text lands in the field clicked; typed before a click, in the one it
// left.
TEST(Gui_Input_Queue, TextTypedAtOnceAfterAClickLandsInTheFieldClicked) {
    Kiv_Gui_Harness h;
    char first[64] = {}, second[64] = {};
    auto draw = [&] {
        Kiv_Gui_Harness::window(
            "form",
            [&] {
                ImGui::InputText("##first", first, sizeof first);
                h.remember_last_item();
                ImGui::InputText("##second", second, sizeof second);
                h.remember_last_item();
            },
            ImVec2(400, 200));
    };
    h.frames(3, draw);
    h.click(h.item_center("form", "##first"));
    h.type("cmd");
    h.frames(4, draw);
    ASSERT_STREQ(first, "cmd");
    // All before the next frame, as a slow frame gathers them.
    h.type(" $cl_id");
    h.click(h.item_center("form", "##second"));
    h.type("/work/dir");
    h.frames(6, draw);
    EXPECT_STREQ(first, "cmd $cl_id");
    EXPECT_STREQ(second, "/work/dir");
    EXPECT_TRUE(gui_input_queue_empty(&h.input));
}

// Characters and button changes never share a frame; characters among
// themselves and with keys do.
TEST(Gui_Input_Queue, CharactersAndClicksTakeFramesOfTheirOwn) {
    ImGuiIO io;
    Kiv_Input_Queue q;
    gui_input_queue_push_character(&q, 'a');
    gui_input_queue_push(&q, Kiv_Input_Kind::KEY, GLFW_KEY_B, true);
    gui_input_queue_push_character(&q, 'b');
    gui_input_queue_push(&q, Kiv_Input_Kind::MOUSE_BUTTON, 0, true);
    gui_input_queue_push(&q, Kiv_Input_Kind::MOUSE_BUTTON, 0, false);
    gui_input_queue_push_character(&q, 'c');
    const s64 taken[] = {3, 1, 1, 1};
    for (s64 n : taken) {
        io.InputQueueCharacters.resize(0);  // as each frame's end does
        EXPECT_EQ(gui_input_queue_apply(&q, &io), n);
    }
    ASSERT_EQ(io.InputQueueCharacters.Size, 1);
    EXPECT_EQ(io.InputQueueCharacters[0], 'c');
    EXPECT_TRUE(gui_input_queue_empty(&q));
}

TEST(Gui_Input_Queue, ModifiersFollowEitherSide) {
    ImGuiIO io;
    Kiv_Input_Queue q;
    gui_input_queue_push(&q, Kiv_Input_Kind::KEY, GLFW_KEY_RIGHT_CONTROL, true);
    gui_input_queue_push(&q, Kiv_Input_Kind::KEY, GLFW_KEY_LEFT_SHIFT, true);
    gui_input_queue_apply(&q, &io);
    EXPECT_TRUE(io.KeyCtrl);
    EXPECT_TRUE(io.KeyShift);
    EXPECT_FALSE(io.KeyAlt);
    gui_input_queue_push(&q, Kiv_Input_Kind::KEY, GLFW_KEY_RIGHT_CONTROL, false);
    gui_input_queue_apply(&q, &io);
    EXPECT_FALSE(io.KeyCtrl);
    EXPECT_TRUE(io.KeyShift);
}

TEST(Gui_Scale, PreferenceElseContentScaleElseOne) {
    struct Case {
        f32 preference, content, scale;
    } cases[] = {
        {1.0f, 1.5f, 1.0f},  {1.25f, 2.0f, 1.25f}, {0.0f, 1.5f, 1.5f},
        {-1.0f, 2.0f, 2.0f}, {0.0f, 0.0f, 1.0f},   {0.0f, -3.0f, 1.0f},
    };
    for (const Case &c : cases)
        EXPECT_EQ(gui_scale_choose(c.preference, c.content), c.scale) << c.preference << " " << c.content;
}

// The tooltip of a button waits for 0.40 s over it with the mouse at rest for 0.15 s.
TEST(Gui_Hover_Delay, WaitsForTheItemAndAStillMouse) {
    Kiv_Gui_Harness h;
    h.delta_time = 0.05f;
    bool ready = false;
    ImVec2 button_center;
    auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("W");
        ImGui::Button("Hover me");
        button_center = ImGui::GetItemRectMin();
        button_center.x += 5;
        button_center.y += 5;
        ready = gui_item_hovered_for_tooltip();
        ImGui::End();
    };
    h.frame(draw);
    h.mouse_move(button_center);
    int frames_until_ready = 0;
    for (int i = 0; i < 40 && !ready; i++, frames_until_ready++) h.frame(draw);
    // 0.40 s at 0.05 s a frame, counted from the first hovered frame.
    EXPECT_GE(frames_until_ready, 8);
    EXPECT_LE(frames_until_ready, 10);

    // A moving mouse keeps it waiting though the item stays hovered.
    for (int i = 0; i < 10; i++) {
        h.mouse_move(ImVec2(button_center.x + (f32)((i + 1) % 2), button_center.y));
        h.frame(draw);
        EXPECT_FALSE(ready) << i;
    }
    for (int i = 0; i < 4 && !ready; i++) h.frame(draw);
    EXPECT_TRUE(ready);

    // Leaving the item starts the wait over.
    h.mouse_move(ImVec2(1100, 700));
    h.frame(draw);
    EXPECT_FALSE(ready);
    h.mouse_move(button_center);
    h.frame(draw);
    EXPECT_FALSE(ready);
}

TEST(Gui_Separator_Text, ShowsItsLabel) {
    Kiv_Gui_Harness h;
    h.frames(2, [] { Kiv_Gui_Harness::window("W", [] { gui_separator_text("Hooks"); }); });
    EXPECT_TRUE(h.shows("Hooks"));
}

}  // namespace

namespace {

// Every icon the GUI writes into labels has a glyph of the icon font, one
// icon wide, and text keeps its own font's glyphs.
TEST(Gui_Fonts, EveryIconCodePointHasAGlyph) {
    Kiv_Gui_Harness h;
    ASSERT_NE(gui_font, nullptr);
    Array<ImWchar> code_points;
    for (ImWchar c = 0xE000; c <= 0xE00F; c++) code_points.push_back(c);
    for (ImWchar c = 0xE030; c <= 0xE075; c++) code_points.push_back(c);
    for (ImWchar c : code_points) {
        const ImFontGlyph *g = gui_font->FindGlyphNoFallback(c);
        ASSERT_NE(g, nullptr) << std::hex << c;
        EXPECT_EQ(g->AdvanceX, gui_icon_font_size) << std::hex << c;
    }
    EXPECT_EQ(gui_font->FindGlyphNoFallback(0xE010), nullptr);
    EXPECT_NE(gui_font->FindGlyphNoFallback(U'A'), nullptr);
    EXPECT_NE(gui_font->FindGlyphNoFallback(U'ä'), nullptr);
    EXPECT_EQ(gui_font_size, 18.0f);
}

// A drawn text with letters the text font lacks brings them into the atlas
// at the next load, from Debian's fonts of those scripts; each is asked for once.
TEST(Gui_Fonts, LettersOfOtherScriptsAreTakenInWhenMet) {
    Kiv_Gui_Harness h;
    ASSERT_NE(gui_font, nullptr);
    const char *const names[] = {"docs/日本語メモ.txt", "تقرير.txt", "עברית", "한국어"};
    const ImWchar letters[] = {0x65E5, 0x30E1, 0x062A, 0x05E2, 0xD55C};  // 日 メ ت ע 한
    for (ImWchar c : letters) EXPECT_EQ(gui_font->FindGlyphNoFallback(c), nullptr) << std::hex << c;
    (void)gui_fonts_take_letters_changed();
    EXPECT_FALSE(gui_fonts_letters_wanted("plain ascii, and Ä é Ж Ω"));  // the text font has these
    EXPECT_FALSE(gui_fonts_take_letters_changed());
    h.frame([&] {
        for (const char *n : names) ImGui::TextUnformatted(n);
    });
    EXPECT_TRUE(gui_fonts_take_letters_changed());
    EXPECT_FALSE(gui_fonts_letters_wanted(names[0]));  // already wanted
    gui_fonts_load(1.0f);
    for (ImWchar c : letters) EXPECT_NE(gui_font->FindGlyphNoFallback(c), nullptr) << std::hex << c;
    EXPECT_NE(gui_font->FindGlyphNoFallback(U'A'), nullptr);
    // A letter no font has is not asked for again and again.
    EXPECT_TRUE(gui_fonts_letters_wanted("\u2FE0"));
    gui_fonts_load(1.0f);
    EXPECT_FALSE(gui_fonts_letters_wanted("\u2FE0"));
}

TEST(Gui_Fonts, BuiltAtTheScale) {
    Kiv_Gui_Harness h(ImVec2(1200, 720), 1.5f);
    EXPECT_EQ(gui_font_size, 27.0f);
    EXPECT_EQ(gui_font->FontSize, 27.0f);
}

}  // namespace
