// The layout of regions: where each region lies, panels moving between
// regions and out to float, splitter drags and the reset.
#include <gtest/gtest.h>

#include "gui/Kiv_Gui_Layout.h"

#include "Kiv_Gui_Harness.h"

namespace {

const ImVec2 AREA_POS(0, 20);
const ImVec2 AREA_SIZE(1000, 600);

ImRect region(const Kiv_Gui_Layout &layout, Kiv_Gui_Region r, f32 splitter = 0) {
    return kiv_gui_layout_rects(layout, AREA_POS, AREA_SIZE, splitter).rects[(int)r];
}

TEST(Gui_Layout, DefaultRegionsShareTheAreaByTheirFractions) {
    Kiv_Gui_Layout layout = kiv_gui_default_layout();
    struct Case {
        Kiv_Gui_Region region;
        ImVec4 rect;  // min x, min y, max x, max y
    } cases[] = {
        // Bottom strip: 33 % of the height; above it left 30 %, middle half of the rest, right the rest.
        {Kiv_Gui_Region::BOTTOM, ImVec4(0, 20 + 402, 1000, 620)},
        {Kiv_Gui_Region::LEFT, ImVec4(0, 20, 300, 20 + 402)},
        {Kiv_Gui_Region::MIDDLE, ImVec4(300, 20, 650, 20 + 402)},
        {Kiv_Gui_Region::RIGHT_TOP, ImVec4(650, 20, 1000, 20 + 201)},
        {Kiv_Gui_Region::RIGHT_BOTTOM, ImVec4(650, 20 + 201, 1000, 20 + 402)},
    };
    for (const Case &c : cases) {
        ImRect r = region(layout, c.region);
        EXPECT_NEAR(r.Min.x, c.rect.x, 0.5f) << kiv_gui_region_label(c.region);
        EXPECT_NEAR(r.Min.y, c.rect.y, 0.5f) << kiv_gui_region_label(c.region);
        EXPECT_NEAR(r.Max.x, c.rect.z, 0.5f) << kiv_gui_region_label(c.region);
        EXPECT_NEAR(r.Max.y, c.rect.w, 0.5f) << kiv_gui_region_label(c.region);
    }
}

TEST(Gui_Layout, SplittersLeaveGapsAndFractionsStayInBounds) {
    Kiv_Gui_Layout layout = kiv_gui_default_layout();
    ImRect left = region(layout, Kiv_Gui_Region::LEFT, 6);
    ImRect middle = region(layout, Kiv_Gui_Region::MIDDLE, 6);
    ImRect bottom = region(layout, Kiv_Gui_Region::BOTTOM, 6);
    EXPECT_FLOAT_EQ(middle.Min.x - left.Max.x, 6);
    EXPECT_FLOAT_EQ(bottom.Min.y - left.Max.y, 6);
    // A fraction outside 0.05 .. 0.95 (a hand-edited file) still leaves every region on screen.
    layout.left_fraction = 3;
    layout.bottom_fraction = -1;
    for (int r = 0; r < KIV_GUI_REGION_COUNT; r++) {
        ImRect rect = region(layout, (Kiv_Gui_Region)r, 6);
        EXPECT_GE(rect.GetWidth(), 0) << r;
        EXPECT_GE(rect.GetHeight(), 0) << r;
        EXPECT_LE(rect.Max.x, AREA_POS.x + AREA_SIZE.x + 0.5f) << r;
    }
}

TEST(Gui_Layout, DefaultPlacesAndMoves) {
    Kiv_Gui_Layout layout = kiv_gui_default_layout();
    struct Case {
        const char *panel;
        Kiv_Gui_Region region;
    } defaults[] = {
        {"Create Workspace##create-workspace", Kiv_Gui_Region::LEFT},
        {"Files", Kiv_Gui_Region::LEFT},
        {"Changes", Kiv_Gui_Region::MIDDLE},
        {"History", Kiv_Gui_Region::RIGHT_TOP},
        {"Changelist Details", Kiv_Gui_Region::RIGHT_BOTTOM},
        {"Log", Kiv_Gui_Region::BOTTOM},
        {"Stats", Kiv_Gui_Region::BOTTOM},
        {"Locks", Kiv_Gui_Region::FLOATING},
        {"Style Editor", Kiv_Gui_Region::FLOATING},
        {"files", Kiv_Gui_Region::FLOATING},
    };
    for (const Case &c : defaults) EXPECT_EQ(kiv_gui_layout_region(layout, c.panel), c.region) << c.panel;

    kiv_gui_layout_move(&layout, "Log", Kiv_Gui_Region::RIGHT_TOP);
    kiv_gui_layout_move(&layout, "Locks", Kiv_Gui_Region::MIDDLE);
    kiv_gui_layout_move(&layout, "Files", Kiv_Gui_Region::FLOATING);
    EXPECT_EQ(kiv_gui_layout_region(layout, "Log"), Kiv_Gui_Region::RIGHT_TOP);
    EXPECT_EQ(kiv_gui_layout_region(layout, "Locks"), Kiv_Gui_Region::MIDDLE);
    EXPECT_EQ(kiv_gui_layout_region(layout, "Files"), Kiv_Gui_Region::FLOATING);
    EXPECT_EQ(kiv_gui_layout_region(layout, "Stats"), Kiv_Gui_Region::BOTTOM);

    layout.left_fraction = 0.5f;
    kiv_gui_reset_layout(&layout);
    EXPECT_EQ(kiv_gui_layout_region(layout, "Log"), Kiv_Gui_Region::BOTTOM);
    EXPECT_EQ(kiv_gui_layout_region(layout, "Locks"), Kiv_Gui_Region::FLOATING);
    EXPECT_EQ(kiv_gui_layout_region(layout, "Files"), Kiv_Gui_Region::LEFT);
    EXPECT_FLOAT_EQ(layout.left_fraction, 0.30f);
}

// A region without a panel gives its room: the neighbours beside it, or the
// other one of its column or strip, take it.
TEST(Gui_Layout, EmptyRegionsGiveTheirRoomToTheirNeighbours) {
    using R = Kiv_Gui_Region;
    Kiv_Gui_Layout layout = kiv_gui_default_layout();
    auto use = [](std::initializer_list<R> used) {
        Kiv_Gui_Region_Use u;
        for (bool &b : u.used) b = false;
        for (R r : used) u.used[(int)r] = true;
        return u;
    };
    struct Case {
        const char *what;
        Kiv_Gui_Region_Use use;
        R region;
        ImVec4 rect;  // min x, min y, max x, max y
    } cases[] = {
        // The first start: the create-workspace page above the log.
        {"page alone above", use({R::LEFT, R::BOTTOM}), R::LEFT, ImVec4(0, 20, 1000, 20 + 402)},
        {"page's log", use({R::LEFT, R::BOTTOM}), R::BOTTOM, ImVec4(0, 20 + 402, 1000, 620)},
        // Changelist Details closed: History takes the right column whole.
        {"history alone right", use({R::LEFT, R::MIDDLE, R::RIGHT_TOP, R::BOTTOM}), R::RIGHT_TOP,
         ImVec4(650, 20, 1000, 20 + 402)},
        // History closed: Details moves up.
        {"details alone right", use({R::LEFT, R::MIDDLE, R::RIGHT_BOTTOM, R::BOTTOM}), R::RIGHT_BOTTOM,
         ImVec4(650, 20, 1000, 20 + 402)},
        // No middle: left and right share the width by their fractions (0.3 : 0.35).
        {"left without middle", use({R::LEFT, R::RIGHT_TOP}), R::LEFT, ImVec4(0, 20, 1000 * 0.3f / 0.65f, 620)},
        {"right without middle", use({R::LEFT, R::RIGHT_TOP}), R::RIGHT_TOP,
         ImVec4(1000 * 0.3f / 0.65f, 20, 1000, 620)},
        // Only the bottom strip: it takes the whole area.
        {"strip alone", use({R::BOTTOM}), R::BOTTOM, ImVec4(0, 20, 1000, 620)},
    };
    for (const Case &c : cases) {
        ImRect r = kiv_gui_layout_rects(layout, AREA_POS, AREA_SIZE, 0, c.use).rects[(int)c.region];
        EXPECT_NEAR(r.Min.x, c.rect.x, 0.5f) << c.what;
        EXPECT_NEAR(r.Min.y, c.rect.y, 0.5f) << c.what;
        EXPECT_NEAR(r.Max.x, c.rect.z, 0.5f) << c.what;
        EXPECT_NEAR(r.Max.y, c.rect.w, 0.5f) << c.what;
    }
    // With splitters, a used column's neighbour starts a gap after it.
    Kiv_Gui_Region_Rects rects = kiv_gui_layout_rects(layout, AREA_POS, AREA_SIZE, 6, use({R::LEFT, R::RIGHT_BOTTOM}));
    EXPECT_FLOAT_EQ(rects.rects[(int)R::RIGHT_BOTTOM].Min.x - rects.rects[(int)R::LEFT].Max.x, 6);
    EXPECT_FLOAT_EQ(rects.rects[(int)R::RIGHT_BOTTOM].Max.x, 1000);
}

// A frame of the main window's area with the given panels open; answers
// which panels drew their contents.
struct Layout_Run {
    Kiv_Gui_Harness h;
    Kiv_Gui_Layout layout = kiv_gui_default_layout();
    std::map<std::string, bool> open;
    std::map<std::string, bool> drawn;

    void frames(int n) {
        for (int i = 0; i < n; i++) frame();
    }
    // Clicks the index-th item of the topmost open popup or menu (items are
    // rows of one text line each).
    void click_popup_item(int index) {
        ImGuiContext &g = *ImGui::GetCurrentContext();
        ImGuiWindow *w = g.OpenPopupStack.Size > 0 ? g.OpenPopupStack.back().Window : nullptr;
        ASSERT_NE(w, nullptr) << "no popup open";
        f32 row = g.FontSize + g.Style.ItemSpacing.y;
        ImVec2 at(w->ContentRegionRect.Min.x + 20, w->ContentRegionRect.Min.y + (f32)index * row + g.FontSize / 2);
        h.click(at);
        frames(3);
    }

    void frame() {
        h.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1200, 720));
            ImGui::Begin("Host", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoBringToFrontOnFocus);
            gui_layout_frame(&layout, AREA_POS, AREA_SIZE);
            ImGui::End();
            drawn.clear();
            for (auto &[name, is_open] : open) {
                if (!is_open) continue;
                if (gui_panel_begin(&layout, name.c_str(), &is_open)) {
                    drawn[name] = true;
                    ImGui::Text("contents of %s", name.c_str());
                }
                gui_panel_end();
            }
        });
    }
};

TEST(Gui_Layout, OneTabOfARegionShowsItsContents) {
    Layout_Run run;
    run.open = {{"Log", true}, {"Stats", true}, {"Files", true}, {"Locks", true}};
    run.frame();
    run.frame();
    // Log and Stats share the bottom strip: one of them is in front.
    EXPECT_TRUE(run.drawn["Files"]);
    EXPECT_TRUE(run.drawn["Locks"]);
    EXPECT_NE(run.drawn["Log"], run.drawn["Stats"]);
    EXPECT_TRUE(run.h.shows("contents of Files"));
    EXPECT_TRUE(run.h.shows("contents of Locks"));

    // Bringing the other tab to the front.
    std::string behind = run.drawn["Log"] ? "Stats" : "Log";
    gui_panel_focus(behind.c_str());
    run.frame();
    run.frame();
    EXPECT_TRUE(run.drawn[behind]) << behind;
}

// The panel in front is noted as it changes, and a new run's first frames
// bring it back to the front.
TEST(Gui_Layout, ThePanelInFrontComesBackInFront) {
    Layout_Run first;
    first.open = {{"Log", true}, {"Stats", true}};
    first.frames(3);
    EXPECT_TRUE(first.drawn["Log"]);  // the first tab, when nothing was noted
    EXPECT_EQ(kiv_gui_layout_front(first.layout, Kiv_Gui_Region::BOTTOM), "Log");
    gui_panel_focus("Stats");
    first.frames(3);
    EXPECT_TRUE(first.drawn["Stats"]);
    EXPECT_EQ(kiv_gui_layout_front(first.layout, Kiv_Gui_Region::BOTTOM), "Stats");

    struct Case {
        const char *front;
        const char *shown;
    } cases[] = {{"Stats", "Stats"}, {"Log", "Log"}, {"Locks", "Log"}};  // Locks is not open: the first tab
    for (const Case &c : cases) {
        Layout_Run next;
        next.layout = first.layout;
        kiv_gui_layout_set_front(&next.layout, Kiv_Gui_Region::BOTTOM, c.front);
        next.open = {{"Log", true}, {"Stats", true}};
        next.frames(3);
        EXPECT_EQ(next.drawn.size(), 1u) << c.front;
        EXPECT_TRUE(next.drawn[c.shown]) << c.front;
        EXPECT_EQ(kiv_gui_layout_front(next.layout, Kiv_Gui_Region::BOTTOM), c.shown);
        EXPECT_EQ(next.layout.fronts.size(), 1u);
    }
}

TEST(Gui_Layout, ClosingAPanelLetsItsNeighbourTakeItsRoom) {
    Layout_Run run;
    run.open = {{"Files", true}, {"Changes", true}, {"History", true}, {"Changelist Details", true}, {"Log", true}};
    run.frames(3);
    ImGuiWindow *right_top = ImGui::FindWindowByName("##region_right_top");
    ASSERT_NE(right_top, nullptr);
    f32 half = right_top->Size.y;
    run.open["Changelist Details"] = false;
    run.frames(3);
    EXPECT_GT(right_top->Size.y, 2 * half);
    EXPECT_FALSE(ImGui::FindWindowByName("##region_right_bottom")->Active);
}

TEST(Gui_Layout, MovingATabToAnotherRegionOrOutToFloat) {
    Layout_Run run;
    run.open = {{"Log", true}, {"Files", true}};
    run.frames(2);
    ImRect files_region = region(run.layout, Kiv_Gui_Region::LEFT, KIV_GUI_SPLITTER_WIDTH);
    ImGuiWindow *left = ImGui::FindWindowByName("##region_left");
    ASSERT_NE(left, nullptr);
    EXPECT_FLOAT_EQ(left->Pos.x, files_region.Min.x);

    // The tab's context menu: right-click on the tab, "Move To", "Middle".
    ImVec2 tab(files_region.Min.x + 30, files_region.Min.y + 10);
    run.h.click(tab, 1);
    run.frames(3);
    ASSERT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 1);
    run.click_popup_item(0);  // "Move To"
    run.click_popup_item(1);  // "Middle" after "Left"
    EXPECT_EQ(kiv_gui_layout_region(run.layout, "Files"), Kiv_Gui_Region::MIDDLE);
    run.frames(2);
    EXPECT_TRUE(run.drawn["Files"]);
    ImGuiWindow *middle = ImGui::FindWindowByName("##region_middle");
    ASSERT_NE(middle, nullptr);
    EXPECT_TRUE(middle->Active);

    // Out to float: a window of its own where its region was.
    kiv_gui_layout_move(&run.layout, "Files", Kiv_Gui_Region::FLOATING);
    run.frames(2);
    ImGuiWindow *floating = ImGui::FindWindowByName("Files");
    ASSERT_NE(floating, nullptr);
    EXPECT_TRUE(floating->Active);
    EXPECT_TRUE(run.drawn["Files"]);
}

TEST(Gui_Layout, DraggingASplitterMovesItsFraction) {
    Layout_Run run;
    // A panel in every region: the regions stand at their fractions.
    run.open = {{"Files", true}, {"Changes", true}, {"History", true}, {"Changelist Details", true}, {"Log", true}};
    run.frames(2);
    ImRect left = region(run.layout, Kiv_Gui_Region::LEFT, KIV_GUI_SPLITTER_WIDTH);
    ImVec2 gap(left.Max.x + KIV_GUI_SPLITTER_WIDTH / 2, left.GetCenter().y);
    // The press arrives in the frame the mouse jumped onto the gap: that
    // jump is no drag.
    run.h.mouse_move(ImVec2(50, 300));
    run.frame();
    run.h.mouse_move(gap);
    run.h.mouse_down();
    run.frames(2);
    run.h.mouse_move(ImVec2(gap.x + 100, gap.y));
    run.frame();
    run.h.mouse_up();
    run.frames(2);
    // 100 pixels of 1000.
    EXPECT_NEAR(run.layout.left_fraction, 0.40f, 0.002f);
    EXPECT_NEAR(run.layout.bottom_fraction, 0.33f, 0.001f);

    // The bottom strip's edge: dragged up, the strip grows.
    ImRect bottom = region(run.layout, Kiv_Gui_Region::BOTTOM, KIV_GUI_SPLITTER_WIDTH);
    ImVec2 edge(bottom.GetCenter().x, bottom.Min.y - KIV_GUI_SPLITTER_WIDTH / 2);
    run.h.mouse_move(edge);
    run.frame();
    run.h.mouse_down();
    run.frames(2);
    run.h.mouse_move(ImVec2(edge.x, edge.y - 60));
    run.frame();
    run.h.mouse_up();
    run.frames(2);
    EXPECT_NEAR(run.layout.bottom_fraction, 0.43f, 0.001f);
}

}  // namespace
