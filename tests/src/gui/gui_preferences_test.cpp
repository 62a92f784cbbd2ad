// The Preferences window: what typed scales and rates become, the presets a
// chosen merge tool brings, and that every change is in preferences.ini at
// the end of its frame, clamps included, but never over a file that did not load.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "app/Kiv_App.h"
#include "app/Kiv_Main_Loop.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Preferences.h"

#include "Kiv_Gui_Harness.h"
#include "test_support.h"

namespace {

// Text without a positive number at its start gives 0, and 0 is shown as an empty field. Other
// values are held between 0.5 and 4. Trailing characters are ignored here, so "2x" is 2, whereas
// the frame rate refuses "60x".
TEST(Gui_Preferences, TypedFontScalesAreHeldWithinTheirLimits) {
    struct Case {
        const char *text;
        f32 scale;
    };
    const Case cases[] = {{"", 0},       {"-1", 0},   {"abc", 0},      {"0", 0},
                          {"0.2", 0.5f}, {"7", 4.0f}, {"1.25", 1.25f}, {"2x", 2.0f}};
    for (const Case &c : cases) EXPECT_EQ(kiv_gui_font_scale_from_text(c.text), c.scale) << c.text;
    EXPECT_EQ(kiv_gui_font_scale_text(0), "");
    EXPECT_EQ(kiv_gui_font_scale_text(1.0f), "1.00");
    EXPECT_EQ(kiv_gui_font_scale_text(1.04f), "1.04");
}

// Auto, empty and negative texts give 0; other rates are held between 30 and 999. 2000 is lowered
// to 999, but 99999, which does not fit an s16, is refused outright.
TEST(Gui_Preferences, TypedFrameRatesAreHeldWithinTheirLimits) {
    struct Case {
        const char *text;
        bool taken;
        s16 rate;
    };
    const Case cases[] = {{"auto", true, 0},   {"", true, 0},     {"15", true, 30},  {"2000", true, 999},
                          {"144", true, 144},  {"-5", true, 0},   {"abc", false, 7}, {"60x", false, 7},
                          {"99999", false, 7}, {"Auto", false, 7}};
    for (const Case &c : cases) {
        // The 7 is a marker: it is no rate that the function could produce, so finding it
        // afterwards proves that a refused text left the old value alone.
        s16 rate = 7;
        EXPECT_EQ(kiv_gui_framerate_from_text(c.text, &rate), c.taken) << c.text;
        EXPECT_EQ(rate, c.rate) << c.text;
    }
}

TEST(Gui_Preferences, AChosenToolOfAnotherKnownKindBringsItsTemplates) {
    struct Case {
        const char *before;
        const char *chosen;
        const char *merge_args;  // after the choice
    };
    const Case cases[] = {
        {"/usr/bin/p4merge", "/opt/Meld", "$remote $base $local --output=$output"},  // case aside
        {"/usr/bin/meld", "/usr/local/bin/p4merge", "$base $remote $local $output"},
        {"/usr/bin/p4merge", "/other/p4merge", "mine"},  // the same kind keeps the user's
        {"/usr/bin/meld", "/usr/bin/vimdiff", "mine"},   // an unknown kind too
    };
    // Only the name of the tool counts, not its folder or its case. The path is taken over in each
    // case, even when the arguments stay.
    for (const Case &c : cases) {
        Kiv_App_Preferences p;
        p.merge_app_path = c.before;
        p.merge_app_args = "mine";
        p.diff_app_args = "mine too";
        kiv_gui_preferences_choose_merge_app(&p, c.chosen);
        EXPECT_EQ(p.merge_app_path, c.chosen);
        EXPECT_EQ(p.merge_app_args, c.merge_args) << c.chosen;
        // Merge and diff arguments change together or not at all. A merge template beside the old
        // tool's diff arguments would start the new tool with options meant for another.
        EXPECT_EQ(p.diff_app_args == "mine too", std::string_view(c.merge_args) == "mine") << c.chosen;
    }
}

struct Preferences_Window : ::testing::Test {
    Kiv_App a;
    Kiv_App *saved = nullptr;
    Kiv_Gui gui;
    std::string path;

    void SetUp() override {
        // The global app points at this fixture's own object during the test. TearDown must put
        // the old one back, or app would be left pointing at a destroyed member.
        saved = app;
        app = &a;
        a.mode = Kiv_App_Mode::GUI;
        a.app_data_path = make_test_folder();
        path = a.app_data_path + "preferences.ini";
        a.gui = &gui;
        // No client is selected, so the panel is drawn without one.
        gui.current_client_index = -1;
        gui.primary_monitor_framerate = 60;
        gui.panels.preferences_open = true;
    }
    void TearDown() override { app = saved; }
    // Position and size are set again before each drawing, because ImGui applies them to the next
    // window begun. The fixed place keeps coordinates found in one frame valid in the next.
    void frames(Kiv_Gui_Harness &h, int n) {
        h.frames(n, [] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(700, 1300));
            kiv_gui_preferences_panel();
        });
    }
    // Clicks into the field (found by moving the mouse down the window until
    // it hovers it), empties it, types the text and presses Enter.
    void enter(Kiv_Gui_Harness &h, const char *id, const char *text) {
        ImGui::SetCurrentContext(h.context);
        ImGuiWindow *w = ImGui::FindWindowByName("Preferences");
        ASSERT_NE(w, nullptr);
        // An ImGui id is hashed with its window's id as seed, so it has to be asked from this
        // window to match the one of the field.
        ImGuiID wanted = w->GetID(id);
        ImVec2 at(w->Pos.x + 230 + 20, -1);
        // A negative y means not found yet. A frame is drawn after each move because ImGui works
        // out the hovered item while it draws. Steps of 6 pixels are small enough not to jump over
        // a field.
        for (f32 y = w->Pos.y; y < w->Pos.y + w->Size.y && at.y < 0; y += 6) {
            h.mouse_move(ImVec2(at.x, y));
            frames(h, 1);
            if (ImGui::GetCurrentContext()->HoveredId == wanted) at.y = y;
        }
        ASSERT_GE(at.y, 0) << id;
        h.click(at);
        frames(h, 3);
        ASSERT_EQ(ImGui::GetActiveID(), wanted) << id;
        // The click may put the cursor anywhere in the text, so characters are removed on both
        // sides. This clears up to five on each side; a longer value could leave a rest.
        for (int i = 0; i < 5; i++) {
            h.key_tap(GLFW_KEY_BACKSPACE);
            h.key_tap(GLFW_KEY_DELETE);
        }
        // Ten taps are twenty key events, presses and releases. ImGui can spread queued input over
        // several frames, so they need time to be taken in before the new text arrives.
        frames(h, 22);
        h.type(text);
        frames(h, 2);
        h.key_tap(GLFW_KEY_ENTER);
        frames(h, 3);
    }
    // Reads the file through a second app object, so the result shows what was saved and not what
    // the tested app holds in memory. The global app is switched only for the load.
    Kiv_App_Preferences on_disk() {
        Kiv_App b;
        b.app_data_path = a.app_data_path;
        Kiv_App *current = app;
        app = &b;
        // An EXPECT is needed here, as GoogleTest's ASSERT macros work only in functions that
        // return void.
        EXPECT_TRUE(kiv_app_load_preferences(&b));
        app = current;
        return b.preferences;
    }
};

TEST_F(Preferences_Window, AStoredRateBeyondTheLimitIsShownHeldAndSavedSo) {
    // The rate is set directly, past the check on typed text, so it is the drawing of the panel
    // that must bring 1500 down to 999. The second setting shows that the save keeps the other
    // values.
    a.preferences.target_framerate = 1500;
    a.preferences.no_commit = "#nocommit";
    Kiv_Gui_Harness h(ImVec2(1200, 1400));
    frames(h, 2);
    EXPECT_EQ(a.preferences.target_framerate, 999);
    Kiv_App_Preferences saved_prefs = on_disk();
    EXPECT_EQ(saved_prefs.target_framerate, 999);
    EXPECT_EQ(saved_prefs.no_commit, "#nocommit");
}

TEST_F(Preferences_Window, EnteredValuesAreHeldAndSavedInTheirFrame) {
    Kiv_Gui_Harness h(ImVec2(1200, 1400));
    frames(h, 3);
    enter(h, "##target-framerate", "15");
    EXPECT_EQ(a.preferences.target_framerate, 30);
    EXPECT_EQ(on_disk().target_framerate, 30);
    // The running tick rate has to follow the held value, 30, and not the typed 15.
    EXPECT_EQ(a.tick_rate, 30.0);
    enter(h, "##font-scale-auto", "0.2");
    EXPECT_EQ(a.preferences.font_scale, 0.5f);
    EXPECT_EQ(on_disk().font_scale, 0.5f);
    enter(h, "##target-framerate", "auto");
    EXPECT_EQ(a.preferences.target_framerate, 0);
    // A stored 0 is not used as a rate itself; it is replaced by the monitor's 60 set in SetUp.
    EXPECT_EQ(a.tick_rate, 60.0) << "the monitor's rate";
}

TEST_F(Preferences_Window, AFileThatDidNotLoadIsNeverWrittenOver) {
    // A file of this program whose one value cannot be read.
    ASSERT_TRUE(kiv_app_save_preferences(&a));
    std::string broken;
    ASSERT_EQ(read_entire_file(path, &broken), Read_Result::OK);
    size_t at = broken.find("font_scale = 1");
    ASSERT_NE(at, std::string::npos) << broken;
    // The 14 characters replaced are exactly "font_scale = 1"; the rest of the file stays as the
    // program wrote it.
    broken.replace(at, 14, "font_scale = big");
    ASSERT_TRUE(write_entire_file(path, broken));
    // The load reports success even though a value was refused. The separate flag is what keeps
    // later saves away from the file.
    ASSERT_TRUE(kiv_app_load_preferences(&a));
    ASSERT_TRUE(a.preferences_refused);
    a.preferences.target_framerate = 1500;  // the clamp is a change
    Kiv_Gui_Harness h(ImVec2(1200, 1400));
    frames(h, 2);
    // The clamp still works in memory, so the change did happen, and the unchanged file below
    // shows that it was held back from the disk.
    EXPECT_EQ(a.preferences.target_framerate, 999);
    std::string text;
    ASSERT_EQ(read_entire_file(path, &text), Read_Result::OK);
    EXPECT_EQ(text, broken);
}

}  // namespace

namespace {

struct Preferences_Entries : Preferences_Window {};

// "Del" moves the last entry into the deleted one's place; the list is saved so.
TEST_F(Preferences_Entries, DeletingTheFirstOfThreeBringsTheLastFirst) {
    for (const char *name : {"first", "second", "third"})
        a.preferences.open_with_entries.push_back(Kiv_App_Open_With{name, sprint("/usr/bin/%", name), "", ""});
    Kiv_Gui_Harness h(ImVec2(1200, 1400));
    frames(h, 3);
    ImGuiWindow *w = ImGui::FindWindowByName("Preferences");
    ASSERT_NE(w, nullptr);
    int first = 0;
    // The id is built in two steps, as ImGui does for a scope with a number: the index is hashed
    // with the window's id, then the label with that result. The index must be an int, since its
    // bytes go into the hash.
    ImGuiID del = ImHashStr("Del", 0, ImHashData(&first, sizeof first, w->ID));  // "Del" in the scope of entry 0
    // The buttons stand right of the path fields, one column for "..." and "Del".
    f32 x = w->ContentRegionRect.Max.x - 10;
    bool found = false;
    // The "..." buttons and the other entries' "Del" buttons lie in the same column, so the scan
    // stops on the exact id and not on the first button it meets.
    for (f32 y = w->Pos.y; y < w->Pos.y + 400 && !found; y += 5) {
        h.mouse_move(ImVec2(x, y));
        frames(h, 1);
        found = ImGui::GetCurrentContext()->HoveredId == del;
    }
    ASSERT_TRUE(found);
    h.click(h.context->IO.MousePos);
    frames(h, 3);
    // Filling the gap with the last entry turns first, second, third into third, second. The order
    // is not kept, so an index held from before a deletion may mean another entry.
    ASSERT_EQ(a.preferences.open_with_entries.size(), 2u);
    EXPECT_EQ(a.preferences.open_with_entries[0].name, "third");
    EXPECT_EQ(a.preferences.open_with_entries[1].name, "second");
    Kiv_App_Preferences saved_prefs = on_disk();
    ASSERT_EQ(saved_prefs.open_with_entries.size(), 2u);
    EXPECT_EQ(saved_prefs.open_with_entries[0].name, "third");
}

}  // namespace
