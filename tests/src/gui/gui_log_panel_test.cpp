// The Log panel: which lines a view draws, that a view at the bottom follows
// new lines while one scrolled up stays, and what "Copy Visible" copies.
#include <gtest/gtest.h>

#include "app/Kiv_App.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Log_Panel.h"

#include "Kiv_Gui_Harness.h"

namespace {

// Both ends of a range are inclusive, so the empty ring's 0 to -1 makes a loop from first to last
// run no times.
TEST(Gui_Log_Panel, TheVisibleRangeFollowsScrollHeightAndCount) {
    struct Case {
        f32 scroll, height, line;
        s64 count, first, last;
    };
    const Case cases[] = {
        {0, 100, 10, 0, 0, -1},                                  // an empty ring draws nothing
        {0, 100, 10, 5, 0, 4},                                   // fewer lines than the view holds
        {0, 100, 10, 50, 0, 11},                                 // a view of 10 lines draws one more each side of a cut
        {255, 100, 10, 50, 25, 36}, {495, 100, 10, 50, 49, 49},  // the last line alone
        {0, 5, 10, 50, 0, 1},                                    // a view lower than a line
    };
    for (const Case &c : cases) {
        Kiv_Gui_Log_Range r = kiv_gui_log_visible_range(c.scroll, c.height, c.line, c.count);
        EXPECT_EQ(r.first, c.first) << c.scroll << " " << c.count;
        EXPECT_EQ(r.last, c.last) << c.scroll << " " << c.count;
    }
}

// Draws the panel over a ring the fixture owns, with no client: the log reaches the panel only as
// the argument passed in draw.
struct Log_Panel : ::testing::Test {
    Kiv_App a;
    Kiv_App *saved = nullptr;
    Kiv_Gui gui;
    Kiv_Client_Logger_Data log;
    s64 written = 0;

    void SetUp() override {
        // The global app points at a member of this fixture while a test runs. TearDown must put
        // the old pointer back, or later tests would use a destroyed object.
        saved = app;
        app = &a;
        a.gui = &gui;
        gui.current_client_index = -1;
        gui.panels.log_open = true;
        kiv_gui_layout_move(&gui.layout, "Log", Kiv_Gui_Region::FLOATING);
        // MEMORY output gives the log the ring that lines fills and the panel reads, so this comes
        // before any call of lines.
        kiv_log_init(&log, Kiv_Logger_Output::MEMORY, Kiv_Log_Level::DEBUG);
    }
    void TearDown() override {
        kiv_log_deinit(&log, false);
        app = saved;
    }
    // The numbering goes on over calls: lines(200) and then lines(30) write 0 to 229. As written
    // counts lines the ring has dropped too, it also tells which number is the oldest one left.
    void lines(s64 n) {
        for (s64 i = 0; i < n; i++, written++) {
            // Every seventh line from 3 on is an error, so 192 = 27 * 7 + 3 and 199 = 28 * 7 + 3
            // are errors while 198 is not.
            Kiv_Log_Level level = written % 7 == 3 ? Kiv_Log_Level::ERROR : Kiv_Log_Level::INFO;
            // Into the ring as the logger puts it, without its copy on the console.
            Kiv_Log_Entry entry;
            entry.level = level;
            entry.msg = copy_string(sprint("line %", written), log.string_allocator);
            add(log.memory_buffer, entry);
        }
    }
    // Size and position are set again for each frame, so the view's height stays fixed. Callers
    // draw several frames because ImGui works out the scroll limit from the content measured in
    // the frame before.
    void draw(Kiv_Gui_Harness &h, int frames) {
        h.frames(frames, [&] {
            gui_style_update();
            ImGui::SetNextWindowSize(ImVec2(500, 300));
            ImGui::SetNextWindowPos(ImVec2(10, 10));
            kiv_gui_log_panel(&log);
        });
    }
    // ImGui names a child window after its parent, a slash, its own name and an id, hence the
    // search for a part of the name. Null until the panel has been drawn once.
    ImGuiWindow *view() {
        for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows)
            if (std::string_view(w->Name).find("/log-panel_") != std::string_view::npos) return w;
        return nullptr;
    }
};

TEST_F(Log_Panel, AViewAtTheBottomFollowsNewLinesAndAScrolledViewStays) {
    Kiv_Gui_Harness h;
    lines(200);
    draw(h, 3);
    ImGuiWindow *w = view();
    ASSERT_NE(w, nullptr);
    EXPECT_GT(w->ScrollMax.y, 0);
    EXPECT_EQ(w->Scroll.y, w->ScrollMax.y);
    EXPECT_TRUE(h.shows("[INFO] line 198"));
    EXPECT_TRUE(h.shows("[ERROR] line 199"));
    EXPECT_FALSE(h.shows("line 100\n"));
    EXPECT_TRUE(h.shows("[ERROR] line 192"));

    lines(30);
    draw(h, 3);
    EXPECT_EQ(w->Scroll.y, w->ScrollMax.y);
    EXPECT_TRUE(h.shows("line 229"));

    // Scrolled to the top, the view stays there while the ring fills and wraps.
    ImGui::SetCurrentContext(h.context);
    // ImGui applies this scroll target when the window is next begun. The two frames after it let
    // the view leave the bottom before new lines arrive; otherwise it might still count as
    // following.
    ImGui::SetScrollY(w, 0);
    draw(h, 2);
    lines(KIV_CLIENT_LOG_CAPACITY);
    draw(h, 3);
    EXPECT_EQ(w->Scroll.y, 0);
    // Shows that there was room to scroll, so that 0 is not the bottom as well.
    EXPECT_LT(w->Scroll.y, w->ScrollMax.y);
    EXPECT_TRUE(h.shows(sprint("line %\n", written - KIV_CLIENT_LOG_CAPACITY)));
    EXPECT_FALSE(h.shows(sprint("line %\n", written - 1)));
}

TEST_F(Log_Panel, AnEmptyRingDrawsNothingAndCopiesAnEmptyText) {
    Kiv_Gui_Harness h;
    draw(h, 3);
    // Each drawn line begins with its level in brackets, so no bracket means no line.
    EXPECT_FALSE(h.shows("["));
    EXPECT_EQ(kiv_gui_log_copy_text(kiv_gui_log_lines(log), kiv_gui_log_visible_range(0, 100, 10, 0)), "");
}

TEST_F(Log_Panel, CopyVisibleCopiesTheRangeWithLevels) {
    lines(5);
    Kiv_Gui_Log_Range r{1, 3};
    EXPECT_EQ(kiv_gui_log_copy_text(kiv_gui_log_lines(log), r), "[INFO] line 1\n[INFO] line 2\n[ERROR] line 3\n");
}

}  // namespace

#include "gui_client_fixture.h"

namespace {

// The context menu works on the current client.
struct Log_Panel_Menu : Gui_Client_Fixture {
    void SetUp() override {
        Gui_Client_Fixture::SetUp();
        gui.panels.log_open = true;
        kiv_gui_layout_move(&gui.layout, "Log", Kiv_Gui_Region::FLOATING);
        Push_Logger log(&Kiv_Client_Logger_Data::logger, &c->logger_data);
        for (int i = 0; i < 5; i++) log_info("line %", i);
    }
    void frames(Kiv_Gui_Harness &h, int n) {
        h.frames(n, [&] {
            gui_style_update();
            ImGui::SetNextWindowSize(ImVec2(500, 300));
            ImGui::SetNextWindowPos(ImVec2(10, 10));
            Push_Logger log(&Kiv_Client_Logger_Data::logger, &c->logger_data);
            kiv_gui_log_panel(&c->logger_data);
        });
    }
    // The window of a popup stays null between its opening and its first drawing, so null does not
    // only mean that no popup is open.
    ImGuiWindow *menu() {
        ImGuiContext &g = *ImGui::GetCurrentContext();
        return g.OpenPopupStack.Size > 0 ? g.OpenPopupStack.back().Window : nullptr;
    }
    void right_click_the_view(Kiv_Gui_Harness &h) {
        // The window must have been laid out before the click, which at (200, 150) lands inside
        // the 500 by 300 window placed at (10, 10). Button 1 is the right one in ImGui.
        frames(h, 3);
        h.click(ImVec2(200, 150), 1);
        frames(h, 3);
    }
};

TEST_F(Log_Panel_Menu, TheMenuHasTheBuiltInServerOnlyWithItsFolderAndClearEmptiesTheRing) {
    {
        Kiv_Gui_Harness h;
        right_click_the_view(h);
        ASSERT_NE(menu(), nullptr);
        for (const char *item :
             {"Open Log With", "Show In Explorer", "Copy Visible", "Logging Level", "Print Separator", "Clear"})
            EXPECT_TRUE(h.shows(item)) << item << "\n" << h.text;
        EXPECT_FALSE(h.shows("Built-In Server"));
    }
    // The folder alone brings the submenu; no server is started here. The first harness and its
    // open menu are gone by now, so the menu is built afresh.
    ASSERT_TRUE(make_directory_recursive(folder + "ws/.kiv_server/"));
    Kiv_Gui_Harness h;
    right_click_the_view(h);
    ImGuiWindow *m = menu();
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(h.shows("Built-In Server"));
    // "Clear", found by moving down the menu.
    bool found = false;
    // Each step needs a frame, because ImGui sets the hovered id while the items are drawn. The
    // loop ends with the mouse still on the item, so the click below can use the mouse's own
    // position.
    for (f32 y = m->Pos.y + 2; y < m->Pos.y + m->Size.y && !found; y += 4) {
        h.mouse_move(ImVec2(m->Pos.x + 30, y));
        frames(h, 1);
        found = ImGui::GetCurrentContext()->HoveredId == m->GetID("Clear");
    }
    ASSERT_TRUE(found);
    h.click(h.context->IO.MousePos);
    frames(h, 3);
    EXPECT_EQ(c->logger_data.memory_buffer->count, 0);
}

}  // namespace
