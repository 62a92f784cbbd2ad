// The main window's frame without a window system: the quit question, the
// popup requests and the zoom.
#include <gtest/gtest.h>

#include "app/Kiv_App.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Main_Window.h"

#include "Kiv_Gui_Harness.h"
#include "test_support.h"

namespace {

struct Main_Frame : ::testing::Test {
    Kiv_App a;
    Kiv_App *saved = nullptr;
    Kiv_Gui gui;
    Kiv_Gui_Main_Window main;
    void SetUp() override {
        saved = app;
        app = &a;
        // The zoom writes preferences.ini under this path, so a test folder keeps the user's own
        // settings out of it.
        a.app_data_path = make_test_folder();
        a.gui = &gui;
        gui.main_window = &main;
        gui.current_client_index = -1;
    }
    void TearDown() override {
        // main is declared after gui and so destroyed before it; the pointer must not outlive it.
        gui.main_window = nullptr;
        app = saved;
    }
    bool quit = false;
    void frames(Kiv_Gui_Harness &h, int n) {
        // The render call stands first on purpose: with quit in front, the short circuit would
        // stop drawing after the first true. Once set, quit stays set over the later frames.
        h.frames(n, [&] { quit = kiv_gui_main_window_render(&main.window) || quit; });
    }
    ImGuiWindow *top_popup() {
        ImGuiContext &g = *ImGui::GetCurrentContext();
        return g.OpenPopupStack.Size > 0 ? g.OpenPopupStack.back().Window : nullptr;
    }
    // The n-th button of the popup's last row ("Cancel" first).
    ImVec2 button(ImGuiWindow *popup, int n) {
        // "Quit" starts after the width of "Cancel", which is its text, two paddings and the item
        // spacing: 42 + 2 * 4 + 8 = 58 for a text 42 wide. The extra 5 puts the click inside the
        // button.
        const ImGuiStyle &s = ImGui::GetStyle();
        f32 x = popup->ContentRegionRect.Min.x + 5;
        if (n == 1) x += ImGui::CalcTextSize("Cancel").x + 2 * s.FramePadding.x + s.ItemSpacing.x;
        return ImVec2(x + 5, popup->ContentRegionRect.Max.y - ImGui::GetFrameHeight() / 2);
    }
};

TEST_F(Main_Frame, ClosingAsksFirstAndOnlyQuitEnds) {
    Kiv_Gui_Harness h;
    frames(h, 2);
    EXPECT_FALSE(main_window_close(&main.window));  // the OS close never ends by itself
    frames(h, 3);
    ImGuiWindow *popup = top_popup();
    ASSERT_NE(popup, nullptr);
    EXPECT_STREQ(popup->Name, "Quit Kiv?");
    EXPECT_TRUE(h.shows("Are you sure you want to quit Kiv?"));
    EXPECT_FALSE(main.wants_to_quit);

    h.click(button(popup, 0));  // Cancel
    frames(h, 3);
    EXPECT_EQ(top_popup(), nullptr);
    EXPECT_FALSE(quit);

    // Cancelling must leave the window able to ask again, so the second close goes through the
    // same question.
    main_window_close(&main.window);
    frames(h, 3);
    popup = top_popup();
    ASSERT_NE(popup, nullptr);
    h.click(button(popup, 1));  // Quit
    frames(h, 3);
    EXPECT_TRUE(quit);
}

TEST_F(Main_Frame, APopupRequestOpensOnTheNextFrameAndIsConsumed) {
    Kiv_Gui_Harness h;
    main.request_open_popup = "Remove Current Workspace?";
    frames(h, 3);
    // The name has to be emptied once used, or the popup would be opened again in each frame.
    EXPECT_TRUE(main.request_open_popup.empty());
    ImGuiWindow *popup = top_popup();
    ASSERT_NE(popup, nullptr);
    EXPECT_STREQ(popup->Name, "Remove Current Workspace?");
    EXPECT_TRUE(h.shows("Please note that this operation does not delete your workspace."));
}

// A wheel step is 0.04 and the bounds are 0.5 and 4. A scale of 0 starts from the automatic one:
// 1.5 + 0.04 = 1.54. From 0.52 one step down gives 0.48, which is raised to 0.5.
TEST_F(Main_Frame, ZoomStepsWithinBounds) {
    struct Case {
        f32 scale, wheel, auto_scale, result;
    } cases[] = {
        {1.0f, 1, 1.0f, 1.04f},  {0.0f, 1, 1.5f, 1.54f},  {4.0f, 1, 1.0f, 4.0f},
        {0.52f, -1, 1.0f, 0.5f}, {1.0f, -2, 1.0f, 0.92f},
    };
    for (const Case &c : cases) {
        a.preferences.font_scale = c.scale;
        kiv_gui_zoom(c.wheel, c.auto_scale);
        EXPECT_NEAR(a.preferences.font_scale, c.result, 1e-5) << c.scale << " " << c.wheel;
    }
    std::string saved_text;
    // The test never asks for a save, so the zoom itself must have written the last row's result,
    // 1 - 2 * 0.04 = 0.92.
    ASSERT_EQ(read_entire_file(a.app_data_path + "preferences.ini", &saved_text), Read_Result::OK);
    EXPECT_NE(saved_text.find("font_scale = 0.92"), std::string::npos) << saved_text;
}

TEST_F(Main_Frame, ResetLayoutOnTheNextFrame) {
    Kiv_Gui_Harness h;
    kiv_gui_layout_move(&gui.layout, "Log", Kiv_Gui_Region::FLOATING);
    gui.panels.stats_open = false;
    main.reset_layout = true;
    // One frame has to do it all: clear the flag, put the panel back at the bottom and open the
    // closed one.
    frames(h, 1);
    EXPECT_FALSE(main.reset_layout);
    EXPECT_EQ(kiv_gui_layout_region(gui.layout, "Log"), Kiv_Gui_Region::BOTTOM);
    EXPECT_TRUE(gui.panels.stats_open);
}

}  // namespace
