// The view state the GUI's workspace views share: selection, expanded
// folders, the scroll target, the header bar's path and the hovered file's
// revision. A changelist's expanded state is the one part that is saved.
#include "repo/Kiv_Changelist_Db.h"
#include "workspace/Kiv_Workspace_Ui.h"

#include "ws_fixture.h"

namespace {

namespace Ui = Kiv_Workspace_File_Ui_Flags;

// A sample tree with its view state already made. The reconcile comes first, so the nodes exist
// before the view state does. The destructor body runs before the base fixture is torn down, so
// the view state is released while its workspace still stands. EXPECT is used because ASSERT
// returns from the function, which a constructor does not allow.
struct View_Fixture : Ws_Fixture {
    View_Fixture() {
        for (const char *path : {"a/b/c/d/deep.txt", "x.txt", "y.txt", "z.txt", "dir/one.txt", "dir/sub/two.txt"})
            put(path, path);
        track_file("dir/gone.txt", "was here");  // tracked, missing on disk: DEL
        EXPECT_TRUE(reconcile_full());
        kiv_workspace_ui_create(&workspace);
    }
    ~View_Fixture() { kiv_workspace_ui_destroy(&workspace); }
    Kiv_Workspace_Ui *ui() { return workspace.ui; }
    // The path must have a node in the tree, since the result is read straight through. A tracked
    // file missing on disk has one too.
    bool selected(const char *path) { return node(path)->transient_data.ui_flags & Ui::SELECTED; }
    // The selection as sorted paths with their ui_cl_id.
    std::string selection() {
        // Reads the selected list, not the tree, and checks that every listed node carries the
        // flag. The reverse, a flagged node that is not in the list, goes unnoticed here, so tests
        // also ask selected().
        Array<std::string> paths;
        for (Flat_Array_Locator id : ui()->selected_ws_files) {
            Kiv_Workspace_File *f = kiv_ws_file_get(&workspace, id);
            EXPECT_TRUE(f->transient_data.ui_flags & Ui::SELECTED);
            paths.push_back(sprint("%@%", f->relative_path, f->transient_data.ui_cl_id));
        }
        // Sorted so that expectations do not depend on the order of selecting. Each entry ends
        // with a space, as in "x.txt@1 ", and no selection gives "".
        std::sort(paths.begin(), paths.end());
        std::string out;
        for (const std::string &p : paths) out += p + " ";
        return out;
    }
};

TEST(Ws_View_State, SelectionModes) {
    View_Fixture f;
    Kiv_Workspace *w = &f.workspace;
    for (const char *p : {"x.txt", "y.txt", "z.txt"}) kiv_workspace_select(w, f.node(p), KIV_SELECT_ADD, 1);
    EXPECT_EQ(f.selection(), "x.txt@1 y.txt@1 z.txt@1 ");
    // REPLACE drops the three files selected above: their flag goes, and their ui_cl_id falls back
    // to 0.
    kiv_workspace_select(w, f.node("dir/one.txt"), KIV_SELECT_REPLACE, 2);
    EXPECT_EQ(f.selection(), "dir/one.txt@2 ");
    EXPECT_FALSE(f.selected("x.txt"));
    EXPECT_EQ(f.node("x.txt")->transient_data.ui_cl_id, 0u);

    kiv_workspace_select(w, f.node("dir/one.txt"), KIV_SELECT_ADD, 5);  // already in: only its changelist
    kiv_workspace_select(w, f.node("x.txt"), KIV_SELECT_TOGGLE, 3);
    kiv_workspace_select(w, f.node("y.txt"), KIV_SELECT_TOGGLE, 3);
    EXPECT_EQ(f.selection(), "dir/one.txt@5 x.txt@3 y.txt@3 ");
    // Three, not four: adding dir/one.txt again changed its changelist from 2 to 5 without listing
    // it twice.
    EXPECT_EQ(f.ui()->selected_ws_files.size(), 3u);
    kiv_workspace_select(w, f.node("x.txt"), KIV_SELECT_TOGGLE, 3);
    kiv_workspace_select(w, f.node("z.txt"), KIV_SELECT_REMOVE, 0);  // not selected: nothing
    // y.txt keeps 3 although 0 is passed here, so an unknown mode leaves the changelist alone as
    // well as the selection.
    kiv_workspace_select(w, f.node("y.txt"), 9, 0);                  // no such mode
    EXPECT_EQ(f.selection(), "dir/one.txt@5 y.txt@3 ");
    kiv_workspace_select(w, f.node("y.txt"), KIV_SELECT_REMOVE, 0);
    EXPECT_EQ(f.node("y.txt")->transient_data.ui_cl_id, 0u);
    // The mode is ADD, yet both files still selected are dropped.
    kiv_workspace_select(w, nullptr, KIV_SELECT_ADD, 0);  // a null file only clears
    EXPECT_EQ(f.selection(), "");
    EXPECT_FALSE(f.selected("dir/one.txt"));
}

TEST(Ws_View_State, SelectingAChangelistsFilesAndAFoldersChildren) {
    View_Fixture f;
    Kiv_Workspace *w = &f.workspace;
    Kiv_Workspace_Changelist *cl = kiv_workspace_get_default_changelist(w, false);
    // Selected under 4 beforehand, so that the 0 below can only come from selecting the
    // changelist's files.
    kiv_workspace_select(w, f.node("x.txt"), KIV_SELECT_ADD, 4);
    kiv_workspace_select_files(w, *cl);
    EXPECT_EQ(f.node("x.txt")->transient_data.ui_cl_id, 0u);  // selected again, under no changelist
    // Equal sizes show that x.txt, selected earlier, was not counted twice.
    EXPECT_EQ(f.ui()->selected_ws_files.size(), cl->files.size());

    Kiv_Workspace_File *dir = f.node("dir/");
    kiv_workspace_select(w, dir, KIV_SELECT_REPLACE, 1);
    // With -1 the children are not limited to one changelist, and they take the folder's own
    // ui_cl_id, 1 here. The last argument decides on deleted files: false leaves out dir/gone.txt,
    // true in the next call takes it in.
    kiv_workspace_select_children(w, dir, -1, false);
    EXPECT_EQ(f.selection(), "dir/@1 dir/one.txt@1 dir/sub/@1 dir/sub/two.txt@1 ");
    kiv_workspace_select_children(w, dir, -1, true);
    EXPECT_TRUE(f.selected("dir/gone.txt"));

    // Only the files of one changelist: a folder outside it keeps its subtree out.
    kiv_workspace_select(w, dir, KIV_SELECT_REPLACE, 1);
    Kiv_Workspace_Changelist *other = kiv_workspace_create_changelist(w, false);
    // dir/sub/ is now in the other changelist, so asking for changelist 1 yields neither the
    // folder nor dir/sub/two.txt. dir/gone.txt appears because deleted files are asked for.
    kiv_workspace_move_to_changelist(w, other, f.node("dir/sub/"), true);
    kiv_workspace_select_children(w, dir, 1, true);
    EXPECT_EQ(f.selection(), "dir/@1 dir/gone.txt@1 dir/one.txt@1 ");
}

TEST(Ws_View_State, OpeningFoldersAndRevealingAFile) {
    View_Fixture f;
    Kiv_Workspace *w = &f.workspace;
    // Revealing a file opens each folder above it, and folders off that path, such as dir/, stay
    // as they were.
    kiv_workspace_ui_set_scroll_to(w, f.node("a/b/c/d/deep.txt"));
    for (const char *p : {"a/", "a/b/", "a/b/c/", "a/b/c/d/"})
        EXPECT_TRUE(f.node(p)->transient_data.ui_flags & Ui::OPEN) << p;
    EXPECT_FALSE(f.node("dir/")->transient_data.ui_flags & Ui::OPEN);
    EXPECT_EQ(f.ui()->scroll_to_ws_file, f.node("a/b/c/d/deep.txt")->id);
    kiv_workspace_ui_set_scroll_to(w, nullptr);
    // An index of -1 means there is no scroll target.
    EXPECT_EQ(f.ui()->scroll_to_ws_file.index, -1);

    // The bit is set by hand, bypassing the selected list; it only serves to show that closing
    // folders clears OPEN and nothing else.
    f.node("a/b/")->transient_data.ui_flags |= Ui::SELECTED;
    kiv_workspace_file_ui_open(w, f.node("a/"), false, true);
    for (const char *p : {"a/", "a/b/", "a/b/c/", "a/b/c/d/"})
        EXPECT_FALSE(f.node(p)->transient_data.ui_flags & Ui::OPEN) << p;
    EXPECT_TRUE(f.node("a/b/")->transient_data.ui_flags & Ui::SELECTED);  // other bits stay
    // Started at the root, the recursive call reaches folders at any depth, such as dir/sub/.
    kiv_workspace_file_ui_open(w, kiv_ws_file_root(w), true, true);
    EXPECT_TRUE(f.node("dir/sub/")->transient_data.ui_flags & Ui::OPEN);
    kiv_workspace_file_ui_open(w, f.node("x.txt"), true, false);  // a file is never open
    EXPECT_FALSE(f.node("x.txt")->transient_data.ui_flags & Ui::OPEN);
}

TEST(Ws_View_State, HeaderPathIsCutTo1023Bytes) {
    View_Fixture f;
    EXPECT_EQ(kiv_workspace_ui_path(f.ui()), f.root);
    std::string long_path(2000, 'p');
    kiv_workspace_ui_set_path(&f.workspace, long_path);
    EXPECT_EQ(kiv_workspace_ui_path(f.ui()), long_path.substr(0, 1023));
    // The buffer is 1024 bytes: 1023 of the path and a closing zero.
    EXPECT_EQ(f.ui()->workspace_path.size(), 1024u);
    EXPECT_EQ(f.ui()->workspace_path[1023], 0);
    // A short path after a long one: the zero at index 3 ends "/w/" before the bytes left from the
    // earlier path.
    kiv_workspace_ui_set_path(&f.workspace, "/w/");
    EXPECT_EQ(kiv_workspace_ui_path(f.ui()), "/w/");
    EXPECT_EQ(f.ui()->workspace_path[3], 0);
}

TEST(Ws_View_State, TheHoveredFilesRevision) {
    // The plain fixture, because the files must be tracked before the reconcile; the view state is
    // therefore made and destroyed by hand.
    Ws_Fixture f;
    u32 modified = f.track_file("m.txt", "old");
    u32 same = f.track_file("u.txt", "same");
    f.put("m.txt", "new");
    f.put("u.txt", "same");
    ASSERT_TRUE(f.reconcile_full());
    kiv_workspace_ui_create(&f.workspace);
    Kiv_Workspace_Ui *ui = f.workspace.ui;

    Kiv_Workspace_Changelist *cl = kiv_workspace_get_default_changelist(&f.workspace, false);
    cl->shelf_id = {40, 2};
    f.project()->cl_db.cl_entries.resize(40);
    Kiv_Changelist shelved;
    shelved.id = 40;
    shelved.state = Kiv_Changelist_State::SHELVED;
    shelved.num_revisions = 2;
    Kiv_Changelist_Revision revision;
    revision.revision = 2;
    // The shelved revision 2 contains m.txt, so hovering the file under this changelist gives the
    // shelf {40, 2}.
    revision.changes.push_back(Kiv_Asset_Change{modified, Kiv_Asset_Change_Type::MOD});
    shelved.revisions.push_back(std::move(revision));
    kiv_project_add_cl(f.project(), std::move(shelved));
    kiv_workspace_set_hovered_ws_file(&f.client, f.node("m.txt"), {}, cl);
    EXPECT_EQ(ui->hovered_ws_file, f.node("m.txt")->id);
    EXPECT_EQ(ui->hovered_ws_file_shelf_id, (Kiv_Shelf_Id{40, 2}));
    EXPECT_FALSE(ui->hovered_ws_file_is_history);

    Kiv_Asset *asset = kiv_asset_db_get(&f.branch()->asset_db, same);
    asset->revisions = {{90, 1, 4, 0, Kiv_Asset_Change_Type::ADD}, {120, 1, 4, 0, Kiv_Asset_Change_Type::MOD}};
    // The workspace stands at 100, between the two revisions: 90 is the newest it holds, and 120
    // is beyond it until it is listed as committed from here.
    f.workspace.current_cl_id = 100;
    kiv_workspace_set_hovered_ws_file(&f.client, f.node("u.txt"), {}, nullptr);
    EXPECT_EQ(ui->hovered_ws_file_shelf_id, (Kiv_Shelf_Id{90, 1}));
    EXPECT_FALSE(ui->hovered_ws_file_is_history);
    f.workspace.committed_cl_ids = {120};  // committed from here: held
    kiv_workspace_set_hovered_ws_file(&f.client, f.node("u.txt"), {}, nullptr);
    EXPECT_EQ(ui->hovered_ws_file_shelf_id, (Kiv_Shelf_Id{120, 1}));

    // A given shelf id is taken as it is, though u.txt has no revision 7, and marks the hover as
    // history.
    kiv_workspace_set_hovered_ws_file(&f.client, f.node("u.txt"), {7, 3}, nullptr);  // a row of a history list
    EXPECT_EQ(ui->hovered_ws_file_shelf_id, (Kiv_Shelf_Id{7, 3}));
    EXPECT_TRUE(ui->hovered_ws_file_is_history);
    kiv_workspace_ui_destroy(&f.workspace);
}

TEST(Ws_View_State, AChangelistsExpandedStateIsSavedWithIt) {
    std::string folder = make_test_folder();
    {
        // The first fixture ends with this block, so what the second one finds in the same folder
        // can only come from disk.
        Ws_Fixture f(folder);
        f.put("a.txt", "a");
        ASSERT_TRUE(f.reconcile_full());
        Kiv_Workspace_Changelist *closed = kiv_workspace_create_changelist(&f.workspace, false);
        closed->comment = "folded";
        closed->ui.is_open = false;
        ASSERT_TRUE(kiv_workspace_save_changelists(&f.client));
    }
    Ws_Fixture g(folder);
    g.workspace.default_ws_cl_id = 1;
    ASSERT_TRUE(g.reconcile_full());
    // Fatal on a mismatch, because the lines below index both changelists.
    ASSERT_EQ(g.workspace.ws_changelists.size(), 2u);
    EXPECT_TRUE(g.workspace.ws_changelists[0].ui.is_open);
    EXPECT_EQ(g.workspace.ws_changelists[1].comment, "folded");
    EXPECT_FALSE(g.workspace.ws_changelists[1].ui.is_open);
}

// A full reconcile rebuilds every node: the selection follows the files to
// their new nodes, each under the changelist it was selected in, and holds
// no locator of a node that is gone.
TEST(Ws_View_State, TheSelectionOutlivesARebuildOfTheTree) {
    View_Fixture f;
    Kiv_Workspace *w = &f.workspace;
    kiv_workspace_select(w, f.node("x.txt"), KIV_SELECT_ADD, 1);
    kiv_workspace_select(w, f.node("dir/sub/two.txt"), KIV_SELECT_ADD, 0);
    kiv_workspace_select(w, f.node("dir/gone.txt"), KIV_SELECT_ADD, 1);
    const Flat_Array_Locator before = f.node("x.txt")->id;
    // The second round starts from the selection the first one restored, so a restored selection
    // must itself survive a rebuild.
    for (int rebuild = 1; rebuild <= 2; rebuild++) {
        ASSERT_TRUE(f.reconcile_full());
        EXPECT_EQ(f.selection(), "dir/sub/two.txt@0 x.txt@1 ") << rebuild;  // a deleted file is not kept selected
        EXPECT_FALSE(f.selected("dir/gone.txt")) << rebuild;
        EXPECT_FALSE(f.selected("y.txt")) << rebuild;
        for (Flat_Array_Locator id : f.ui()->selected_ws_files) EXPECT_NE(kiv_ws_file_get(w, id), nullptr);
    }
    // x.txt has a new locator, which proves that the nodes really were replaced and the selection
    // did not just stay put.
    EXPECT_FALSE(f.node("x.txt")->id == before);
}

// Without kiv_workspace_ui_create, selecting and scrolling do nothing: no flag is set on the node.
TEST(Ws_View_State, NoViewStateNoSelection) {
    Ws_Fixture f;
    f.put("a.txt", "a");
    ASSERT_TRUE(f.reconcile_full());
    kiv_workspace_select(&f.workspace, f.node("a.txt"), KIV_SELECT_ADD, 1);
    kiv_workspace_ui_set_scroll_to(&f.workspace, f.node("a.txt"));
    EXPECT_EQ(f.node("a.txt")->transient_data.ui_flags, 0);
}

}  // namespace
