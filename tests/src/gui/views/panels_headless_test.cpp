// The Files and Changes panels in a widget context without a window, driven
// by scripted input: only the rows in view are drawn while the scroll range
// covers all of them, a scroll target is centred, clicks with Shift and the
// right button select and ask for the menus.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Library.h"
#include "gui/views/Kiv_Gui_Changes_Panel.h"
#include "gui/views/Kiv_Gui_Files_Panel.h"
#include "gui/views/Kiv_Gui_History_Panel.h"

#include "Kiv_Gui_Harness.h"
#include "views_fixture.h"

namespace {

ImGuiWindow *child_named(std::string_view part) {
    for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows)
        if (std::string_view(w->Name).find(part) != std::string_view::npos) return w;
    return nullptr;
}

std::string name_of(int i) {
    return sprint("f%.txt", i < 10 ? "00" + std::to_string(i) : i < 100 ? "0" + std::to_string(i) : std::to_string(i));
}

TEST(Files_Panel, DrawsOnlyTheRowsInViewAndCentresAScrollTarget) {
    Views_Fixture f;
    const int count = 400;
    for (int i = 0; i < count; i++) f.put("dir/" + name_of(i), "x");
    ASSERT_TRUE(f.reconcile());
    Kiv_Workspace_File *dir = f.file("dir/");
    ASSERT_NE(dir, nullptr);
    Kiv_Gui_Harness h;
    auto draw = [&] {
        gui_style_update();
        Kiv_Gui_Harness::window(
            "Files", [&] { kiv_gui_files_panel(f.c); }, ImVec2(400, 300));
    };
    h.frames(2, draw);
    EXPECT_TRUE(h.shows("dir/"));
    EXPECT_FALSE(h.shows("f000.txt"));  // closed folder: not walked

    kiv_workspace_ui_set_scroll_to(f.ws, f.file("dir/" + name_of(200)));  // opens dir
    h.frames(2, draw);
    ImGuiWindow *list = child_named("files-panel-files");
    ASSERT_NE(list, nullptr);
    f32 r = gui_row_height;
    // The scroll range spans the folder row and all its files; the target row's top is mid-view.
    EXPECT_NEAR(list->ContentSize.y, (count + 1) * r, r);
    f32 view = list->InnerRect.GetHeight();
    EXPECT_NEAR(list->Scroll.y, 201 * r - view / 2, 2);
    EXPECT_EQ(f.ui()->scroll_to_ws_file.index, -1);
    EXPECT_TRUE(h.shows(name_of(200)));
    EXPECT_FALSE(h.shows(name_of(0)));
    EXPECT_FALSE(h.shows(name_of(count - 1)));
    s64 drawn = 0;
    for (size_t at = h.text.find(".txt"); at != std::string::npos; at = h.text.find(".txt", at + 1)) drawn++;
    EXPECT_LE(drawn, (s64)(view / r) + 2);

    // Right-clicking empty space below the rows asks for the workspace menu.
    kiv_workspace_file_ui_open(f.ws, dir, false, false);
    h.frames(2, draw);
    h.click(ImVec2(list->InnerRect.GetCenter().x, list->InnerRect.Max.y - 2), 1);
    h.frames(2, draw);
    EXPECT_TRUE(f.ui()->wants_open_ws_context_menu);
    EXPECT_FALSE(f.ui()->wants_open_ws_file_context_menu);
}

TEST(Changes_Panel, ShiftClickAddsARangeAndTheHeaderAsksForItsMenu) {
    Views_Fixture f;
    for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt"}) f.put(name, name);
    ASSERT_TRUE(f.reconcile());
    Kiv_Gui_Harness h;
    auto draw = [&] {
        gui_style_update();
        Kiv_Gui_Harness::window(
            "Changes", [&] { kiv_gui_changes_panel(f.c); }, ImVec2(500, 400));
    };
    h.frames(2, draw);
    ASSERT_TRUE(h.shows("<Changes>")) << h.text;
    ImGuiWindow *list = child_named("changes-panel-files");
    ASSERT_NE(list, nullptr);
    f32 x = list->InnerRect.Min.x + 120;
    f32 rows_top = list->InnerRect.Min.y + gui_frame_height;
    auto row = [&](int i) { return ImVec2(x, rows_top + (f32)i * gui_row_height + gui_row_height / 2); };

    h.click(row(0));
    h.frames(3, draw);
    EXPECT_EQ(f.selection(), "a.txt ");
    h.key_down(GLFW_KEY_LEFT_SHIFT);
    h.click(row(3));
    h.key_up(GLFW_KEY_LEFT_SHIFT);
    h.frames(4, draw);
    EXPECT_EQ(f.selection(), "a.txt d.txt b.txt c.txt ");

    // A right click on the header clears the file selection and asks for the changelist's menu.
    h.mouse_move(ImVec2(x, list->InnerRect.Min.y + gui_frame_height / 2));
    h.mouse_down(1);
    h.mouse_up(1);
    h.frames(3, draw);
    EXPECT_TRUE(f.ui()->wants_open_ws_cl_context_menu);
    EXPECT_EQ(f.ui()->hovered_ws_cl, &f.ws->ws_changelists[0]);
    EXPECT_EQ(f.selection(), "");
}

TEST(Changes_Panel, HeaderLabelAndTooltipTexts) {
    Kiv_Workspace_Changelist cl;
    cl.id = 1;
    cl.comment = "\n\nfirst line\nmore";
    Kiv_Gui_Ws_Cl_Label l = kiv_gui_ws_cl_get_comment_talloc(cl, false);
    EXPECT_EQ(l.text, "first line##ws_cl_1");
    EXPECT_TRUE(l.more_lines);
    Kiv_Ws_Cl_Shelf_State outdated;
    outdated.outdated = true;
    EXPECT_EQ(kiv_changes_header_tooltip_text(cl, l.more_lines, outdated, true),
              "\n\nfirst line\nmore\n\nShelf outdated\nNo commit: In comment\nChanges: 0");
    cl.comment.clear();
    EXPECT_EQ(kiv_gui_ws_cl_get_comment_talloc(cl, false).text, "<Changes>##ws_cl_1");
    cl.id = 4;
    cl.shelf_id = {12, 2};
    EXPECT_EQ(kiv_gui_ws_cl_get_comment_talloc(cl, true).text, KIV_ICON_NO_COMMIT " [cl:12#2] <Changes 4>##ws_cl_4");
    Kiv_Ws_Cl_Shelf_State gone;
    gone.gone = gone.outdated = true;
    EXPECT_EQ(kiv_changes_header_tooltip_text(cl, false, gone, false), "Shelf no longer exists\nChanges: 0");
}

TEST(Changes_Panel, SectionsOutsideTheViewAreSkippedWhole) {
    struct Case {
        f32 y;
        bool open;
        s64 files;
        bool skip, header;
        s64 first_row;
        f32 rows_top;
    };
    // View [1000, 1400), header 24, rows 20.
    const Case cases[] = {
        {1500, true, 10, true, false, 0, 0},     // below the view
        {0, true, 10, true, false, 0, 0},        // ends above it
        {0, false, 5000, true, false, 0, 0},     // closed: only its header counts
        {990, true, 10, false, true, 0, 0},      // header in view
        {0, true, 5000, false, false, 48, 984},  // the middle of 5,000 rows
    };
    for (const Case &k : cases) {
        Kiv_Changes_Section_Plan p = kiv_changes_section_plan(k.y, 1000, 1400, 24, 20, k.open, k.files);
        EXPECT_EQ(p.skip, k.skip) << k.y;
        if (p.skip) continue;
        EXPECT_EQ(p.draw_header, k.header) << k.y;
        EXPECT_EQ(p.first_row, k.first_row) << k.y;
        if (!k.header) {
            EXPECT_FLOAT_EQ(p.rows_top, k.rows_top) << k.y;
        }
    }
    EXPECT_EQ(kiv_changes_rows_to_draw(984, 1400, 20), 22);
    EXPECT_EQ(kiv_changes_rows_to_draw(1400, 1400, 20), 0);
}

}  // namespace

namespace {

TEST(History_Panel, BuildsOnlyTheCardsInViewUnderTheFullScrollRange) {
    Views_Fixture f;
    const u32 total = 300;
    for (u32 id = 1; id <= total; id++) f.add_committed_cl(id, 1, id - 1, id - 1, sprint("comment %", id));
    f.branch()->info.head_cl_id = total;
    f.ws->current_cl_id = total;
    Kiv_Gui_Harness h;
    auto draw = [&] {
        gui_style_update();
        Kiv_Gui_Harness::window(
            "History", [&] { kiv_gui_history_panel(f.c); }, ImVec2(600, 400));
    };
    h.frames(2, draw);
    ImGuiWindow *cards = child_named("history-cards");
    ASSERT_NE(cards, nullptr);
    f32 rh = 2 * gui_text_line_height + 30;
    EXPECT_NEAR(cards->ContentSize.y, total * rh, 1);
    EXPECT_TRUE(h.shows("comment 300"));
    EXPECT_FALSE(h.shows("comment 280"));

    // Scrolled to the end: the oldest cards, none above the ones in view but one.
    cards->ScrollTarget.y = total * rh;
    h.frames(2, draw);
    EXPECT_TRUE(h.text.ends_with("1 comment 1")) << h.text;
    EXPECT_FALSE(h.shows("comment 20\n"));

    // A right click on a card selects its changelist for the details panel.
    ImVec2 on_card(cards->InnerRect.Min.x + 200, cards->InnerRect.Max.y - rh / 2);
    h.mouse_move(on_card);
    h.mouse_down(1);
    h.mouse_up(1);
    h.frames(3, draw);
    EXPECT_EQ(f.ui()->history_selected_shelf_id.cl_id, 1u);
    EXPECT_EQ(f.ui()->history_selected_shelf_id.cl_revision, 1u);
    EXPECT_EQ(f.ui()->hovered_cl_id, 1u);
}

}  // namespace
