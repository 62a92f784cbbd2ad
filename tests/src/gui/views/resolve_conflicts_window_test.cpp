// The "Resolve Conflicts" window: which files it lists, opening it again, and
// a choice turned into one queued resolution (none for the current choice).
#include "gui/views/Kiv_Gui_Resolve_Conflicts_Window.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <algorithm>

#include "gui/Kiv_Gui_Library.h"

#include "Kiv_Gui_Harness.h"
#include "views_gui_fixture.h"

namespace {

using W = Kiv_Gui_Resolve_Conflicts_Window;
using S = Kiv_Conflict_State;

// Three tracked files with local content, of which a.txt and b.txt have an unresolved conflict and
// plain.txt has none. The members a and b hold asset ids, which is how conflicts are looked up
// later.
struct Resolve_Window : Views {
    u32 a = 0, b = 0;
    void SetUp() override {
        Views::SetUp();
        a = track_path(project, branch, c->workspace, "a.txt");
        b = track_path(project, branch, c->workspace, "b.txt");
        track_path(project, branch, c->workspace, "plain.txt");
        put("a.txt", "mine a\n");
        put("b.txt", "mine b\n");
        put("plain.txt", "plain\n");
        ASSERT_TRUE(reconcile());
        // Takes a workspace file, so the reconcile above has to have found the files first.
        kiv_client_add_conflict(&c->ws, file("a.txt"), {2, 1}, false);
        kiv_client_add_conflict(&c->ws, file("b.txt"), {2, 1}, false);
    }
    // The window keeps locators, not files, so the paths are looked up in the workspace at the
    // time of the call.
    std::vector<std::string> rows(W *w) {
        std::vector<std::string> out;
        for (Flat_Array_Locator id : w->ws_files)
            out.push_back(std::string(kiv_ws_file_get(c->workspace, id)->relative_path));
        return out;
    }
    // Paths must already be known to the workspace, as the result of file() is dereferenced at
    // once.
    Array<Flat_Array_Locator> ids(std::initializer_list<std::string_view> paths) {
        Array<Flat_Array_Locator> out;
        for (std::string_view p : paths) out.push_back(file(p)->id);
        return out;
    }
};

// Opening again adds to the window that is already there. The list goes from empty to b.txt, then
// to b.txt, a.txt: plain.txt is dropped for having no conflict, and the second b.txt is not added
// twice.
TEST_F(Resolve_Window, ListsConflictedFilesOnceInOrderOfAddition) {
    kiv_gui_resolve_conflicts_window_open(c, ids({"plain.txt"}));
    std::vector<W *> open = windows<W>();
    ASSERT_EQ(open.size(), 1u);  // made, though empty
    EXPECT_TRUE(rows(open[0]).empty());
    kiv_gui_resolve_conflicts_window_open(c, ids({"b.txt", "plain.txt"}));
    kiv_gui_resolve_conflicts_window_open(c, ids({"a.txt", "b.txt"}));
    ASSERT_EQ(windows<W>().size(), 1u);
    EXPECT_EQ(rows(open[0]), (std::vector<std::string>{"b.txt", "a.txt"}));
    // A resolved conflict is still listed.
    kiv_client_set_conflict(&c->ws, a, S::RESOLVED_OURS);
    W *w = open[0];
    kiv_gui_resolve_conflicts_window_close(&w->client_window.window);
    // Closing dropped the old list, so b.txt does not come back. The window is fetched anew below
    // because w belongs to the closed one.
    kiv_gui_resolve_conflicts_window_open(c, ids({"a.txt"}));
    EXPECT_EQ(rows(windows<W>().at(0)), (std::vector<std::string>{"a.txt"}));
}

TEST_F(Resolve_Window, AChoiceQueuesOneResolutionAndTheCurrentOneNone) {
    // Gives b.txt a stored choice before the window opens, so that clicking "ours" on it later
    // repeats the current state.
    kiv_client_set_conflict(&c->ws, b, S::RESOLVED_OURS);
    kiv_gui_resolve_conflicts_window_open(c, ids({"a.txt", "b.txt"}));
    observe_named_items();
    Kiv_Gui_Harness h;
    auto draw = [&] { draw_windows(); };
    // The window must have been drawn before a click can be aimed at one of its items.
    h.frames(3, draw);
    EXPECT_TRUE(h.shows("Show Paths"));
    h.click(named_item("theirs:a.txt"));
    h.frames(3, draw);
    h.click(named_item("ours:b.txt"));  // b is resolved as ours already
    h.frames(3, draw);
    // Two clicks, one request: "theirs" on a.txt differs from its stored state, "ours" on b.txt
    // does not.
    ASSERT_EQ(c->request_queue.requests.size(), 1u);
    const Kiv_Queued_Request &q = c->request_queue.requests[0];
    EXPECT_EQ(q.type, Kiv_Queued_Request_Type::RESOLVE_CONFLICTS);
    EXPECT_EQ(q.data.resolve_conflicts.resolve.state, S::RESOLVED_THEIRS);
    EXPECT_EQ(q.data.resolve_conflicts.resolve.asset_ids, (Array<u32>{a}));
    // The window changed nothing itself: the boxes show what is stored.
    EXPECT_EQ(kiv_client_get_conflict(&c->ws, a)->state, S::NEEDS_RESOLVING);
}

TEST_F(Resolve_Window, ARightClickOnAFileAsksForTheFileMenuOverIt) {
    // A selection elsewhere shows that the right click replaces it with the clicked row instead of
    // adding to it.
    select({"plain.txt"});
    kiv_gui_resolve_conflicts_window_open(c, ids({"a.txt", "b.txt"}));
    observe_named_items();
    Kiv_Gui_Harness h;
    auto draw = [&] { draw_windows(); };
    h.frames(3, draw);
    // Button 1 is the right mouse button.
    h.click(named_item("row:b.txt"), 1);
    h.frames(3, draw);
    EXPECT_TRUE(ui()->wants_open_ws_file_context_menu);
    EXPECT_EQ(ui()->hovered_ws_file, file("b.txt")->id);
    ASSERT_EQ(ui()->selected_ws_files.size(), 1u);
    EXPECT_EQ(ui()->selected_ws_files[0], file("b.txt")->id);
}

// The file cell is the shared file row: its icon, and a Shift-click after a
// click selects the rows between.
TEST_F(Resolve_Window, AShiftClickOnAFileCellSelectsTheRowsBetween) {
    u32 d = track_path(project, branch, c->workspace, "d.txt");
    put("d.txt", "mine d\n");
    // d.txt was written after the reconcile in SetUp, so it takes another one before a conflict
    // can be added to it.
    ASSERT_TRUE(reconcile());
    kiv_client_add_conflict(&c->ws, file("d.txt"), {2, 1}, false);
    ASSERT_NE(d, 0u);
    kiv_gui_resolve_conflicts_window_open(c, ids({"a.txt", "b.txt", "d.txt"}));
    observe_named_items();
    Kiv_Gui_Harness h;
    auto draw = [&] { draw_windows(); };
    h.frames(3, draw);
    EXPECT_TRUE(h.shows(KIV_ICON_FILE_TEXT " a.txt")) << h.text;
    h.click(named_item("row:a.txt"));
    h.frames(3, draw);
    // Shift is held around the click alone. The plain click on a.txt before it set the row from
    // which the range starts.
    h.key_down(GLFW_KEY_LEFT_SHIFT);
    h.click(named_item("row:d.txt"));
    h.key_up(GLFW_KEY_LEFT_SHIFT);
    h.frames(4, draw);
    std::vector<std::string> selected;
    for (Flat_Array_Locator id : ui()->selected_ws_files)
        selected.push_back(std::string(kiv_ws_file_get(c->workspace, id)->relative_path));
    // Sorted because the test is about which rows are selected, not the order in which the range
    // was added.
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, (std::vector<std::string>{"a.txt", "b.txt", "d.txt"}));
    // A row index counted from zero: d.txt, the last row clicked, comes after a.txt and b.txt.
    EXPECT_EQ(windows<W>().at(0)->last_selected_index, 2);
}

}  // namespace
