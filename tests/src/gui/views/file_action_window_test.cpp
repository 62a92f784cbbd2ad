// The checklist windows: the highlight and check rules, opening again over an
// overlapping selection, the revert window's own selection, windows of two
// workspaces kept apart, and the delete action that never leaves its workspace.
#include "gui/views/Kiv_Gui_File_Action_Window.h"

#include "Kiv_Gui_Harness.h"
#include "views_gui_fixture.h"

namespace {

using W = Kiv_Gui_File_Action_Window;
using Sel = Kiv_Gui_File_Action_Selected;

TEST(File_Action_Rules, NextChecked) {
    struct Case {
        std::vector<bool> checked;
        s64 from, expect;
    } cases[] = {
        {{false, true, true}, -1, 1},    // none highlighted: the first checked
        {{true, false, true}, 0, 2},     // the next below
        {{true, false, true}, 2, 0},     // wrapping to the top
        {{false, true, false}, 1, 1},    // back to itself, still checked
        {{false, false, false}, 1, -1},  // nothing checked
        {{true, true}, 5, 0},            // past the end: from the top
    };
    for (const Case &c : cases) {
        Array<bool> checked(c.checked.begin(), c.checked.end());
        EXPECT_EQ(kiv_file_action_next_checked(checked, c.from), c.expect) << c.from;
    }
}

// Three rows, all checked, the first highlighted, then a script of steps.
TEST(File_Action_Rules, HighlightFollowsTheChecks) {
    auto fresh = [] {
        W w;
        w.ws_files.resize(3);
        w.ws_files_selected.assign(3, true);
        w.num_selected = 3;
        w.highlighted_index = 0;
        w.selected = Sel::ALL;
        return w;
    };
    auto uncheck = [](W *w, s64 row) {
        w->ws_files_selected[(size_t)row] = false;
        kiv_file_action_checkbox_changed(w, row);
        w->selected = kiv_file_action_selected(w);
    };
    {
        W w = fresh();
        uncheck(&w, 0);  // the highlighted one: moves to the next checked
        EXPECT_EQ(w.highlighted_index, 1);
        uncheck(&w, 2);  // not highlighted: stays
        EXPECT_EQ(w.highlighted_index, 1);
        uncheck(&w, 1);  // the last checked: no highlight, nothing to act on
        EXPECT_EQ(w.highlighted_index, -1);
        EXPECT_EQ(w.num_selected, 0);
        EXPECT_EQ(w.selected, Sel::NONE);
        kiv_file_action_click_text(&w, 2);  // clicking the text checks and highlights
        EXPECT_TRUE(w.ws_files_selected[2]);
        EXPECT_EQ(w.highlighted_index, 2);
        kiv_file_action_click_text(&w, 2);  // ... and never unchecks
        EXPECT_TRUE(w.ws_files_selected[2]);
        EXPECT_EQ(w.num_selected, 1);
    }
    {
        W w = fresh();
        kiv_file_action_check_all(&w);  // all checked: unchecks all
        EXPECT_EQ(w.num_selected, 0);
        EXPECT_EQ(w.highlighted_index, -1);
        w.selected = kiv_file_action_selected(&w);
        kiv_file_action_check_all(&w);  // none: checks all, highlight from the top
        EXPECT_EQ(w.num_selected, 3);
        EXPECT_EQ(w.highlighted_index, 0);
        uncheck(&w, 2);
        EXPECT_EQ(w.selected, Sel::SOME);
        kiv_file_action_check_all(&w);  // some: checks all and moves to the row after the highlighted
        EXPECT_EQ(w.num_selected, 3);
        EXPECT_EQ(w.highlighted_index, 1);
    }
}

struct File_Action_Windows : Views {
    void SetUp() override {
        Views::SetUp();
        u32 a = track("a.txt"), b = track("b.txt");
        commit(1, {{a, text_bytes("a\n")}, {b, text_bytes("b\n")}});
        put("a.txt", "a changed\n");
        put("b.txt", "b\n");
        put("new.txt", "new\n");
        ASSERT_TRUE(reconcile());
    }
};

TEST_F(File_Action_Windows, OpeningAgainAddsOnlyNewRowsCheckedAndKeepsTheOthers) {
    select({"a.txt", "b.txt"});
    kiv_gui_lock_window_open(c);
    std::vector<W *> open = windows<W>();
    ASSERT_EQ(open.size(), 1u);
    W *w = open[0];
    ASSERT_EQ(w->ws_files.size(), 2u);
    w->ws_files_selected[0] = false;
    w->num_selected = 1;

    select({"b.txt", "new.txt", "a.txt"});
    kiv_gui_lock_window_open(c);
    ASSERT_EQ(windows<W>().size(), 1u);
    ASSERT_EQ(w->ws_files.size(), 3u);
    EXPECT_EQ(kiv_ws_file_get(c->workspace, w->ws_files[2])->relative_path, "new.txt");
    EXPECT_FALSE(w->ws_files_selected[0]);
    EXPECT_TRUE(w->ws_files_selected[1]);
    EXPECT_TRUE(w->ws_files_selected[2]);
    EXPECT_EQ(w->num_selected, 2);
    EXPECT_STREQ(w->action_1.label, "Lock");
}

TEST_F(File_Action_Windows, RevertListsOnlyFilesWithSomethingToRevert) {
    select({"b.txt"});  // unchanged
    kiv_gui_revert_window_open(c);
    EXPECT_TRUE(windows<W>().empty());
    EXPECT_TRUE(ui()->selected_ws_files.empty());  // the selection stays reduced

    select({"b.txt", "a.txt", "new.txt"});
    kiv_gui_revert_window_open(c);
    std::vector<W *> open = windows<W>();
    ASSERT_EQ(open.size(), 1u);
    std::set<std::string> listed;
    for (Flat_Array_Locator id : open[0]->ws_files)
        listed.insert(std::string(kiv_ws_file_get(c->workspace, id)->relative_path));
    EXPECT_EQ(listed, (std::set<std::string>{"a.txt", "new.txt"}));
    EXPECT_TRUE(open[0]->show_keep_locks_checkbox);
    EXPECT_TRUE(open[0]->action_requires_authentication);
}

TEST_F(File_Action_Windows, TwoWorkspacesNeverShareAWindow) {
    select({"a.txt"});
    kiv_gui_delete_window_open(c);
    // A second client's session: its delete window is a window of its own.
    s64 own = c->session_id;
    c->session_id = own + 100;
    gui.clients[0] = c;
    select({"b.txt"});
    kiv_gui_delete_window_open(c);
    c->session_id = own;
    std::vector<W *> open = windows<W>();
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0]->ws_files.size(), 1u);
    EXPECT_EQ(open[1]->ws_files.size(), 1u);
    EXPECT_NE(open[0]->client_window.window.title, open[1]->client_window.window.title);
}

TEST_F(File_Action_Windows, DeleteRemovesAFolderWholeAndNeverLeavesTheWorkspace) {
    put("dir/x.txt", "x\n");
    put("dir/sub/y.txt", "y\n");
    ASSERT_TRUE(reconcile());
    select({"dir/", "new.txt"});
    kiv_gui_delete_window_open(c);
    W *w = windows<W>().at(0);
    bool close = false;
    kiv_gui_delete_window_action(w, &close);
    EXPECT_TRUE(close);
    EXPECT_FALSE(file_exists(ws_path + "dir"));
    EXPECT_FALSE(file_exists(ws_path + "new.txt"));
    EXPECT_TRUE(file_exists(ws_path + "a.txt"));

    struct Case {
        const char *relative;
        bool inside;
    } cases[] = {{"a.txt", true},        {"dir/", true},       {"../outside.txt", false},
                 {"/etc/passwd", false}, {"a/../../b", false}, {"", false}};
    for (const Case &k : cases)
        EXPECT_EQ(!kiv_file_action_delete_path_talloc(c->workspace, k.relative).empty(), k.inside) << k.relative;
}

TEST_F(File_Action_Windows, RevertNeedsTheServerAndCancelClosesWithoutActing) {
    select({"a.txt"});
    kiv_gui_revert_window_open(c);
    observe_named_items();
    Kiv_Gui_Harness h;
    auto draw = [&] { draw_windows(); };
    h.frames(3, draw);
    EXPECT_TRUE(h.shows("Are you sure you want to revert the following changes?"));
    EXPECT_TRUE(h.shows("a.txt"));
    h.click(named_item("Revert"));  // offline: drawn disabled
    h.frames(3, draw);
    EXPECT_EQ(windows<W>().size(), 1u);
    EXPECT_EQ(text("a.txt"), "a changed\n");
    h.click(named_item("Cancel"));
    h.frames(3, draw);
    EXPECT_TRUE(windows<W>().empty());
    EXPECT_EQ(text("a.txt"), "a changed\n");
}

// The window says where an added file goes, and a revert puts it there.
TEST_F(File_Action_Windows, RevertSaysWhereAnAddedFileGoes) {
    select({"new.txt"});
    kiv_gui_revert_window_open(c);
    std::vector<W *> open = windows<W>();
    ASSERT_EQ(open.size(), 1u);
    const std::string said = open[0]->warning_msg;
    EXPECT_EQ(said.find("get deleted"), std::string::npos) << said;
    const std::string_view folder_form = ".kiv/reverted/<date>_<time>/";
    ASSERT_NE(said.find(folder_form), std::string::npos) << said;

    kiv_client_revert(c, Array<Flat_Array_Locator>{open[0]->ws_files[0]}, false);
    EXPECT_FALSE(file_exists(ws_path + "new.txt"));
    Array<Directory_Entry> kept;
    ASSERT_TRUE(list_directory(ws_path + ".kiv/reverted/", &kept));
    ASSERT_EQ(kept.size(), 1u);
    // The folder's name has the form said: "2026-12-30_18-57-00".
    const std::string &name = kept[0].name;
    ASSERT_EQ(name.size(), 19u) << name;
    EXPECT_EQ(name[10], '_') << name;
    EXPECT_EQ(text(".kiv/reverted/" + name + "/new.txt"), "new\n");
}

TEST_F(File_Action_Windows, DeleteButtonActsOnTheCheckedRowsOnly) {
    select({"a.txt", "new.txt"});
    kiv_gui_delete_window_open(c);
    W *w = windows<W>().at(0);
    w->ws_files_selected[0] = false;  // a.txt stays
    w->num_selected = 1;
    observe_named_items();
    Kiv_Gui_Harness h;
    auto draw = [&] { draw_windows(); };
    h.frames(3, draw);
    h.click(named_item("Delete"));
    h.frames(3, draw);
    EXPECT_TRUE(windows<W>().empty());
    EXPECT_TRUE(file_exists(ws_path + "a.txt"));
    EXPECT_FALSE(file_exists(ws_path + "new.txt"));
}

}  // namespace
