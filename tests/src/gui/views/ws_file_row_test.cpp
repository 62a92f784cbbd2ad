// The workspace file row's decisions: its icon, colour and shelf mark, its
// label marks, and what clicks, Ctrl, Shift, right clicks and Ctrl+A do to
// the selection.
#include "gui/Kiv_Gui_Library.h"
#include "gui/views/Kiv_Gui_Ws_File.h"
#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Merge_Db.h"

#include "views_fixture.h"

namespace {

namespace Lock = Kiv_Workspace_File_Lock_Flags;
using Status = Kiv_Workspace_File_Status;

// The file is tracked with the contents it has on disk. What the label depends on is then set by
// hand on this one entry, so each case has to undo what the one before it left.
TEST(Ws_File_Row, LabelCarriesOneMarkPerKindInItsOrder) {
    Views_Fixture f;
    f.put("art/hero.png", "hero");
    f.track("art/hero.png", "hero");
    ASSERT_TRUE(f.reconcile());
    Kiv_Workspace_File *hero = f.file("art/hero.png");
    ASSERT_NE(hero, nullptr);

    struct Case {
        u8 locks;
        bool conflict_open, conflict_resolved, merged, no_commit, force_mark, shelf_changed, relative;
        std::string expected;
    };
    // These are std::string so that + joins text in the table; two bare literals cannot be added.
    // The other icons are joined by standing next to a literal, which needs their macros to be
    // string literals.
    const std::string L_OWN = KIV_ICON_LOCK_OWNER, L_REM = KIV_ICON_LOCK_REMOTE, L_ONLY = KIV_ICON_LOCK_ONLY_REMOTE;
    // The lock bits give a single mark: owner with remote shows the owner's, local with remote the
    // remote one, and remote alone the only-remote one. The last row fixes the order of the kinds:
    // lock, conflict, shelf, merged, no commit, with one space before each.
    const Case cases[] = {
        {0, false, false, false, false, false, false, false, "hero.png"},
        {0, false, false, false, false, false, false, true, "art/hero.png"},
        {Lock::LOCK_OWNER | Lock::LOCK_REMOTE, false, false, false, false, false, false, false, "hero.png " + L_OWN},
        {Lock::LOCK_LOCAL | Lock::LOCK_REMOTE, false, false, false, false, false, false, false, "hero.png " + L_REM},
        {Lock::LOCK_REMOTE, false, false, false, false, false, false, false, "hero.png " + L_ONLY},
        {0, true, false, false, false, false, false, false, "hero.png " KIV_ICON_NEEDS_RESOLVING},
        {0, false, true, false, false, false, false, false, "hero.png " KIV_ICON_RESOLVED},
        // Forced and changed at once still give one shelf mark.
        {0, false, false, false, false, true, true, false, "hero.png " KIV_ICON_SHELF_DOWNLOAD},
        {Lock::LOCK_OWNER, true, false, true, true, false, true, false,
         "hero.png " + L_OWN +
             " " KIV_ICON_NEEDS_RESOLVING " " KIV_ICON_SHELF_DOWNLOAD " " KIV_ICON_MERGED " " KIV_ICON_NO_COMMIT},
    };
    for (const Case &k : cases) {
        hero->transient_data.lock_flags = k.locks;
        // An empty database drops the previous case's conflict, whose mark would otherwise show up
        // in this label too.
        f.ws->conflict_db = Kiv_Conflict_Db{};
        if (k.conflict_open || k.conflict_resolved) {
            kiv_client_add_conflict(&f.c->ws, hero, {1, 1}, false);
            if (k.conflict_resolved) kiv_client_set_conflict(&f.c->ws, hero, Kiv_Conflict_State::RESOLVED_OURS);
        }
        kiv_client_clear_merges(&f.c->ws, hero);
        if (k.merged) kiv_client_add_merge(&f.c->ws, hero, Kiv_Merge{3, Kiv_Merge_Type::FULL});
        hero->fs_data.no_commit = k.no_commit ? Kiv_No_Commit::MANUAL : Kiv_No_Commit::NONE;
        Kiv_Gui_Ws_File_Options o;
        o.force_shelf_download_mark = k.force_mark;
        o.show_relative_path = k.relative;
        EXPECT_EQ(kiv_gui_ws_file_label_talloc(&f.c->ws, *hero, o, k.shelf_changed), k.expected) << k.expected;
    }
}

TEST(Ws_File_Row, IconFollowsKindContentAndOpenFolder) {
    Kiv_Workspace_File folder;
    folder.is_directory = true;
    EXPECT_EQ(kiv_gui_ws_file_icon(folder, false), KIV_ICON_FOLDER);
    // The flag stays set for both checks that follow. With true as the second argument the closed
    // folder is shown even though the flag says open.
    folder.transient_data.ui_flags = Kiv_Workspace_File_Ui_Flags::OPEN;
    EXPECT_EQ(kiv_gui_ws_file_icon(folder, false), KIV_ICON_FOLDER_OPEN);
    EXPECT_EQ(kiv_gui_ws_file_icon(folder, true), KIV_ICON_FOLDER);
    Kiv_Workspace_File file;
    EXPECT_EQ(kiv_gui_ws_file_icon(file, false), KIV_ICON_FILE_TEXT);
    file.fs_data.content = Kiv_Content_Type::BINARY;
    EXPECT_EQ(kiv_gui_ws_file_icon(file, false), KIV_ICON_FILE_BINARY);
}

TEST(Ws_File_Row, ColourAlphaAndShelfMarkCompareTheShownRevisions) {
    Kiv_Workspace_File file;
    // Asset 5 with size 10 and checksum 99 is the side to compare with. `same` records the same
    // numbers, `other` differs in the checksum alone (98), and `no_change` has no entry for the
    // asset.
    file.asset_id = 5;
    file.fs_data.size = 10;
    file.fs_data.checksum = 99;
    Kiv_Changelist_Revision same, other, latest_same, no_change;
    same.changes.push_back({5, Kiv_Asset_Change_Type::MOD, Kiv_Content_Type::TEXT, 10, 99, {}});
    other.changes.push_back({5, Kiv_Asset_Change_Type::MOD, Kiv_Content_Type::TEXT, 10, 98, {}});
    // A copy at another address: it shows that two revisions count as equal by what they record,
    // not by being the same object.
    latest_same = same;

    struct Case {
        Status status, override_status;
        bool grey;
        const Kiv_Changelist_Revision *revision, *latest;
        bool has_colour;
        ImU32 rgb;
        f32 alpha;
        bool shelf_changed;
    };
    // Two comparisons are at work. The file against the shown revision sets alpha: 99 matches
    // `same` and gives 0.6, while the 98 of `other` gives 1.0. The shown revision against the
    // latest sets the shelf mark: 99 against 98 marks it, and so does a latest revision without an
    // entry for the asset. An override gives a colour even where the file's own status is NONE.
    const Case cases[] = {
        {Status::NONE, Status::NONE, false, nullptr, nullptr, false, 0, 0, false},
        // Unchanged and not grey: no colour, so no comparison either.
        {Status::NONE, Status::NONE, false, &same, &other, false, 0, 0, false},
        {Status::NONE, Status::NONE, true, nullptr, nullptr, true, KIV_STATUS_NONE_RGB, 1.0f, false},
        {Status::ADD, Status::NONE, false, nullptr, nullptr, true, KIV_STATUS_ADD_RGB, 1.0f, false},
        {Status::NONE, Status::DEL, false, nullptr, nullptr, true, KIV_STATUS_DEL_RGB, 1.0f, false},
        {Status::MOD, Status::NONE, false, &same, nullptr, true, KIV_STATUS_MOD_RGB, 0.6f, false},
        {Status::MOD, Status::NONE, false, &other, nullptr, true, KIV_STATUS_MOD_RGB, 1.0f, false},
        {Status::MOD, Status::NONE, false, &same, &latest_same, true, KIV_STATUS_MOD_RGB, 0.6f, false},
        {Status::MOD, Status::NONE, false, &same, &other, true, KIV_STATUS_MOD_RGB, 0.6f, true},
        {Status::MOD, Status::NONE, false, &same, &no_change, true, KIV_STATUS_MOD_RGB, 0.6f, true},
        // The newest revision compared with itself is no change.
        {Status::MOD, Status::NONE, false, &same, &same, true, KIV_STATUS_MOD_RGB, 0.6f, false},
        // A revision without the file's change compares nothing.
        {Status::MOD, Status::NONE, false, &no_change, &other, true, KIV_STATUS_MOD_RGB, 1.0f, false},
    };
    int i = 0;
    for (const Case &k : cases) {
        file.transient_data.status = k.status;
        Kiv_Gui_Ws_File_Options o;
        o.status_override = k.override_status;
        o.show_unchanged_in_grey = k.grey;
        o.revision = k.revision;
        o.latest_revision = k.latest;
        Kiv_Gui_Ws_File_Look look = kiv_gui_ws_file_look(file, o);
        EXPECT_EQ(look.has_colour, k.has_colour) << i;
        EXPECT_EQ(look.shelf_changed, k.shelf_changed) << i;
        if (k.has_colour) {
            // ImGui's own conversion keeps the channel order right however ImU32 is packed. Alpha
            // comes from the table, as it depends on the comparison and not on the status colour.
            ImVec4 rgb = ImGui::ColorConvertU32ToFloat4(k.rgb);
            EXPECT_FLOAT_EQ(look.colour.x, rgb.x) << i;
            EXPECT_FLOAT_EQ(look.colour.z, rgb.z) << i;
            EXPECT_FLOAT_EQ(look.colour.w, k.alpha) << i;
        }
        i++;
    }
}

// googletest builds a new fixture object for each test, so a test may spoil its rows without
// touching the next one. If reconcile fails, SetUp ends before the lookups and the test body is
// skipped.
struct Selection_Rows : ::testing::Test {
    Views_Fixture f;
    Array<Flat_Array_Locator> rows;  // a.txt .. e.txt
    void SetUp() override {
        for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) f.put(name, name);
        ASSERT_TRUE(f.reconcile());
        for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) rows.push_back(f.file(name)->id);
    }
    Kiv_Gui_Ws_File_Options options() {
        Kiv_Gui_Ws_File_Options o;
        o.rows = rows;
        o.anchor_from_previous_selection = true;
        return o;
    }
    void click(const char *name, bool ctrl, bool shift) {
        kiv_gui_ws_file_click(f.ws, f.file(name), options(), ctrl, shift);
    }
};

TEST_F(Selection_Rows, ClickCtrlAndShiftRanges) {
    struct Step {
        const char *name;
        bool ctrl, shift;
    };
    struct Case {
        std::vector<Step> steps;
        std::string selection;
    };
    // The selection text gives the names in the order they were added. Shift from b.txt to e.txt
    // therefore shows the clicked e.txt first and then c.txt and d.txt; going up from e.txt to
    // b.txt still adds the rows between from top to bottom. Ctrl on a selected row takes it out,
    // which leaves the empty text.
    const Case cases[] = {
        {{{"b.txt", false, false}, {"c.txt", false, false}}, "c.txt "},
        {{{"b.txt", false, false}, {"d.txt", true, false}}, "b.txt d.txt "},
        {{{"b.txt", false, false}, {"b.txt", true, false}}, ""},
        // Shift adds the clicked row and every row between it and the one selected before.
        {{{"b.txt", false, false}, {"e.txt", false, true}}, "b.txt e.txt c.txt d.txt "},
        {{{"e.txt", false, false}, {"b.txt", false, true}}, "e.txt b.txt c.txt d.txt "},
        // Next to the anchor, or on it: nothing more.
        {{{"b.txt", false, false}, {"c.txt", false, true}}, "b.txt c.txt "},
        {{{"b.txt", false, false}, {"b.txt", false, true}}, "b.txt "},
    };
    for (const Case &k : cases) {
        // Replacing with no file empties the selection, so a case does not inherit an anchor from
        // the one before.
        kiv_workspace_select(f.ws, nullptr, KIV_SELECT_REPLACE, 0);
        for (const Step &s : k.steps) click(s.name, s.ctrl, s.shift);
        EXPECT_EQ(f.selection(), k.selection);
    }
}

TEST_F(Selection_Rows, ShiftWithoutRowsAddsOnlyTheClickedRowAndStaleRowsAreSkipped) {
    kiv_gui_ws_file_click(f.ws, f.file("a.txt"), Kiv_Gui_Ws_File_Options{}, false, false);
    kiv_gui_ws_file_click(f.ws, f.file("d.txt"), Kiv_Gui_Ws_File_Options{}, false, true);
    EXPECT_EQ(f.selection(), "a.txt d.txt ");

    // A locator whose generation is off finds no entry. The range from a.txt to e.txt then yields
    // b.txt, passes over c.txt and goes on to d.txt instead of stopping there.
    rows[2].generation += 7;  // c.txt's row no longer names a live file
    kiv_workspace_select(f.ws, nullptr, KIV_SELECT_REPLACE, 0);
    click("a.txt", false, false);
    click("e.txt", false, true);
    EXPECT_EQ(f.selection(), "a.txt e.txt b.txt d.txt ");
}

TEST_F(Selection_Rows, RightClickKeepsASelectedRowAndAsksForTheMenu) {
    click("a.txt", false, false);
    click("b.txt", true, false);
    Kiv_Workspace_Changelist listed;
    Kiv_Gui_Ws_File_Options o = options();
    o.ws_cl = &listed;
    kiv_gui_ws_file_right_click(f.ws, f.file("b.txt"), o);
    EXPECT_EQ(f.selection(), "a.txt b.txt ");
    EXPECT_TRUE(f.ui()->wants_open_ws_file_context_menu);
    EXPECT_EQ(f.ui()->hovered_ws_cl, &listed);
    // d.txt is not in the selection, so the right click replaces both rows with it; b.txt above
    // was already in, so both stayed.
    kiv_gui_ws_file_right_click(f.ws, f.file("d.txt"), o);
    EXPECT_EQ(f.selection(), "d.txt ");
}

TEST(Ws_File_Row, CtrlAOnARootFileSelectsEverythingButTheDeletedAndTheRoot) {
    Views_Fixture f;
    f.put("a.txt", "a");
    f.put("dir/b.txt", "b");
    f.put("dir/sub/c.txt", "c");
    f.track("gone.txt", "gone");  // tracked, not on disk: a deleted entry
    ASSERT_TRUE(f.reconcile());
    // The deleted file must have an entry, or its absence from the selection would prove nothing.
    ASSERT_NE(f.file("gone.txt"), nullptr);
    kiv_gui_ws_file_select_all(f.ws, f.file("a.txt"), Kiv_Gui_Ws_File_Options{}, false);
    std::string s = f.selection();
    // The search cannot tell whether a folder itself is selected, since dir/ is also found inside
    // dir/b.txt. The count of 5 below settles it: two folders and three files, with no place left
    // for the root.
    for (const char *p : {"a.txt", "dir/", "dir/b.txt", "dir/sub/", "dir/sub/c.txt"})
        EXPECT_NE(s.find(p), std::string::npos) << s;
    EXPECT_EQ(s.find("gone.txt"), std::string::npos) << s;
    EXPECT_EQ(f.ui()->selected_ws_files.size(), 5u);
}

}  // namespace

namespace {

TEST(Ws_File_Row, AltDoubleClickDiffsAgainstTheRevisionTheViewShows) {
    Views_Fixture f;
    f.put("a.txt", "local");
    u32 id = f.track("a.txt", "v1");
    ASSERT_TRUE(f.reconcile());
    Kiv_Asset *asset = kiv_asset_db_get(&f.branch()->asset_db, id);
    Kiv_Workspace_File *file = f.file("a.txt");
    // The pointer leads into the queue's own storage, so it is fetched again for each check
    // instead of being kept while the queue changes.
    auto queued = [&]() -> const Kiv_Queued_Diff * {
        auto &requests = f.c->request_queue.requests;
        return requests.empty() ? nullptr : &requests.back().data.diff;
    };
    struct Case {
        Kiv_Workspace_File_Status status;
        u32 current;   // the workspace's changelist: revision 1 at 1, 2 at 3
        bool history;  // hovered as a version in a history list
        Kiv_Shelf_Id hovered;
        bool diff;
        Kiv_Shelf_Id left, right;
    };
    // With revisions at changelists 1 and 3, an unchanged file at 3 is compared with {1, 1}; at 1
    // there is nothing earlier, so no request is made. In the history rows the hovered version
    // decides and not the workspace's changelist: {3, 1} is set against {1, 1} although the
    // workspace is at 1, and {2, 1} names no revision of the asset. A right side of {0, 0} goes
    // with the workspace's own file.
    const Case cases[] = {
        // A changed file against the revision it was got at.
        {Kiv_Workspace_File_Status::MOD, 3, false, {}, true, {3, 1}, {0, 0}},
        // Unchanged: against the revision before it; its first revision has none.
        {Kiv_Workspace_File_Status::NONE, 3, false, {}, true, {1, 1}, {0, 0}},
        {Kiv_Workspace_File_Status::NONE, 1, false, {}, false, {}, {}},
        // A version in a history list against the one before it.
        {Kiv_Workspace_File_Status::NONE, 1, true, {3, 1}, true, {1, 1}, {3, 1}},
        {Kiv_Workspace_File_Status::NONE, 1, true, {2, 1}, false, {}, {}},
    };
    // Tracking the file made the revision at changelist 1. This one at 3 has to exist before the
    // loop, since the rows that expect or look back from {3, 1} depend on it.
    asset->revisions.push_back({3, 1, 5, 5, Kiv_Asset_Change_Type::MOD, Kiv_Content_Type::TEXT});
    for (const Case &k : cases) {
        // queued() looks at the last request, so one left over from an earlier case could pass for
        // this one's.
        f.c->request_queue.requests.clear();
        file->transient_data.status = k.status;
        f.ws->current_cl_id = k.current;
        f.ui()->hovered_ws_file_is_history = k.history;
        f.ui()->hovered_ws_file_shelf_id = k.hovered;
        u64 request = kiv_gui_ws_file_queue_external_diff(f.c, *file);
        EXPECT_EQ(request != 0, k.diff) << (int)k.status << " " << k.current;
        if (!k.diff) continue;
        ASSERT_NE(queued(), nullptr);
        EXPECT_EQ(queued()->asset_id, id);
        EXPECT_EQ(queued()->left_shelf_id, k.left);
        EXPECT_EQ(queued()->right_shelf_id, k.right);
        EXPECT_EQ(queued()->diff_type, Kiv_Diff_Type::FROM_EXTERNAL_APP);
    }
    f.c->request_queue.requests.clear();
}

}  // namespace
