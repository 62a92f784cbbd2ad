// The workspace-changelist menu: its entries over changelists with and
// without files, default or not; deleting into another changelist by id,
// keeping the default and workspace.cfg in step; and the parent folders a
// file brings into a changelist.
#include "gui/views/Kiv_Gui_File_Action_Window.h"
#include "gui/views/Kiv_Gui_Ws_Cl_Context_Menu.h"
#include "repo/Kiv_Changelist_Db.h"

#include "Kiv_Gui_Harness.h"
#include "views_gui_fixture.h"

namespace {

using D = Kiv_Ws_Cl_Menu_State::Delete;

// Leaves the default changelist with an edited a.txt, a new folder old/newdir/ and a new x.txt in
// it. The folder old/ is tracked and unchanged, which the test of parent folders relies on.
struct Ws_Cl_Menu : Views {
    void SetUp() override {
        Views::SetUp();
        // The folder is tracked before the file in it; only the file's id is needed, for the
        // commit.
        u32 old = track("old/"), a = track("old/a.txt");
        (void)old;
        // Commits "a\n" while the disk gets "a changed\n", so the reconcile finds an edit.
        commit(1, {{a, text_bytes("a\n")}});
        put("old/a.txt", "a changed\n");
        put("old/newdir/x.txt", "x\n");
        ASSERT_TRUE(reconcile());
        ASSERT_NE(c->workspace->default_ws_cl_id, 0);
    }
    // Looked up by id on each use, since creating or deleting a changelist can change where the
    // others are stored. The tests keep ids for the same reason.
    Kiv_Workspace_Changelist *cl(s64 id) { return kiv_workspace_find_changelist(c->workspace, id); }
    // The new changelist is empty and does not become the default.
    s64 fresh() { return kiv_workspace_create_changelist(c->workspace, false)->id; }
    // The default changelist id as workspace.cfg holds it.
    s64 saved_default() {
        // Loads into a workspace object of its own, so the answer comes from the file and not from
        // the client's memory.
        Kiv_Workspace loaded;
        Kiv_Workspace_Login login;
        Kiv_Workspace_Opener opener;
        loaded.path = ws_path;
        EXPECT_TRUE(kiv_workspace_load(&loaded, &login, opener));
        return loaded.default_ws_cl_id;
    }
};

TEST_F(Ws_Cl_Menu, EntriesByFilesAndDefault) {
    s64 def = c->workspace->default_ws_cl_id;
    // The only changelist holds files, so deleting it would mean moving them. The kind says so,
    // while the entry stays disabled for want of a target.
    Kiv_Ws_Cl_Menu_State only = kiv_ws_cl_context_menu_state(c, *cl(def));
    EXPECT_TRUE(only.has_files);
    EXPECT_FALSE(only.can_set_default);
    EXPECT_EQ(only.delete_kind, D::MOVE_CHANGES);
    EXPECT_FALSE(only.delete_enabled);  // nowhere to move the files

    // A second changelist is enough to enable the delete of the first. The default still has
    // files, so its kind is MOVE_CHANGES, not SET_DEFAULT.
    s64 empty = fresh();
    struct Case {
        s64 id;
        bool files, set_default;
        D kind;
        bool enabled;
    } cases[] = {
        {def, true, false, D::MOVE_CHANGES, true},
        {empty, false, true, D::PLAIN, true},
    };
    for (const Case &k : cases) {
        Kiv_Ws_Cl_Menu_State m = kiv_ws_cl_context_menu_state(c, *cl(k.id));
        EXPECT_EQ(m.has_files, k.files) << k.id;
        EXPECT_EQ(m.can_set_default, k.set_default) << k.id;
        EXPECT_EQ(m.delete_kind, k.kind) << k.id;
        EXPECT_EQ(m.delete_enabled, k.enabled) << k.id;
    }
    // An empty default among others is deleted by naming the next default.
    kiv_ws_cl_set_default(c, empty);
    EXPECT_EQ(kiv_ws_cl_context_menu_state(c, *cl(empty)).delete_kind, D::SET_DEFAULT);
    EXPECT_EQ(saved_default(), empty);
}

TEST_F(Ws_Cl_Menu, TheShelfIsUnshelvedAtItsLatestRevisionUntilItIsCommitted) {
    s64 id = fresh();
    // The link is set by hand while the project has no changelist 5, so its latest revision cannot
    // be found and the id comes back empty.
    cl(id)->shelf_id = {5, 1};
    Kiv_Ws_Cl_Menu_State unknown = kiv_ws_cl_context_menu_state(c, *cl(id));
    EXPECT_EQ(unknown.latest_shelf, (Kiv_Shelf_Id{}));  // not known here: the unshelve refuses it
    EXPECT_FALSE(unknown.no_longer_shelf);
    // The fixture made changelist 1, so 2 to 5 complete the row up to the shelf.
    for (u32 n = 2; n <= 5; n++) chunk_commit_cl(project, n, {});
    Kiv_Changelist *shelf = kiv_project_get_cl(project, 5);
    struct Case {
        Kiv_Changelist_State state;
        bool no_longer;
    } cases[] = {{Kiv_Changelist_State::SHELVED, false},
                 {Kiv_Changelist_State::COMMITTED, true},
                 {Kiv_Changelist_State::COMMITTED_LATER, true},
                 {Kiv_Changelist_State::DELETED, true}};
    for (const Case &k : cases) {
        shelf->state = k.state;
        // The workspace changelist still names revision 1 of the shelf, but the menu has to offer
        // the latest, {5, 3}. That id is given in each of the states; only no_longer_shelf tells
        // them apart.
        shelf->num_revisions = 3;
        Kiv_Ws_Cl_Menu_State m = kiv_ws_cl_context_menu_state(c, *cl(id));
        EXPECT_EQ(m.latest_shelf, (Kiv_Shelf_Id{5, 3})) << enum_name(k.state);
        EXPECT_EQ(m.no_longer_shelf, k.no_longer) << enum_name(k.state);
    }
}

TEST_F(Ws_Cl_Menu, DeletingIntoAnotherMovesTheFilesAndTheDefault) {
    s64 def = c->workspace->default_ws_cl_id;
    // Counted before the delete, as the changelist and its list are gone afterwards.
    size_t count = cl(def)->files.size();
    s64 target = fresh();
    fresh();  // a later changelist, so that the target's place in the list moves on delete
    kiv_ws_cl_delete_moving_to(c, def, target);
    EXPECT_EQ(cl(def), nullptr);
    ASSERT_NE(cl(target), nullptr);
    EXPECT_EQ(cl(target)->files.size(), count);
    // Membership is kept on both sides, in the changelist's list and as an id on each file, and
    // the two have to agree after the move.
    for (Flat_Array_Locator id : cl(target)->files)
        EXPECT_EQ(kiv_ws_file_get(c->workspace, id)->transient_data.ws_cl_id, target);
    EXPECT_EQ(c->workspace->default_ws_cl_id, target);
    EXPECT_EQ(saved_default(), target);  // a restart finds the default that is left
}

TEST_F(Ws_Cl_Menu, DeletingAnEmptyDefaultNamesTheNextOne) {
    s64 def = c->workspace->default_ws_cl_id;
    s64 other = fresh();
    kiv_ws_cl_delete_moving_to(c, def, other);  // def is gone, other holds the files and is the default
    s64 empty = fresh();
    kiv_ws_cl_set_default(c, empty);
    // The changelist deleted here has no files to move, but it is the default, so the call also
    // names the one to take over. Memory and workspace.cfg both have to show it.
    kiv_ws_cl_delete_setting_default(c, empty, other);
    EXPECT_EQ(cl(empty), nullptr);
    EXPECT_EQ(c->workspace->default_ws_cl_id, other);
    EXPECT_EQ(saved_default(), other);
}

TEST_F(Ws_Cl_Menu, AFileBringsItsParentFoldersWithAStatus) {
    s64 target = fresh();
    Kiv_Workspace_File *x = file("old/newdir/x.txt");
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(file("old/newdir/")->transient_data.status, Kiv_Workspace_File_Status::ADD);
    ASSERT_EQ(file("old/")->transient_data.status, Kiv_Workspace_File_Status::NONE);
    // Only x.txt is passed in. Its folder old/newdir/ is new and comes along, while old/ has the
    // status NONE and stays out, and so does its unrelated file a.txt.
    move_file_and_dependencies_to_ws_cl(c->workspace, cl(target), x);
    std::set<std::string> moved;
    for (Flat_Array_Locator id : cl(target)->files)
        moved.insert(std::string(kiv_ws_file_get(c->workspace, id)->relative_path));
    EXPECT_EQ(moved, (std::set<std::string>{"old/newdir/", "old/newdir/x.txt"}));
}

TEST_F(Ws_Cl_Menu, AnEmptyChangelistsMenuDisablesTheFileEntries) {
    // This changelist is empty and not the default, so its delete is the plain kind and happens on
    // the click, without a target to choose.
    s64 empty = fresh();
    // The menu draws for the hovered changelist, which a mouse over the list would set in the
    // running program.
    ui()->hovered_ws_cl = cl(empty);
    observe_named_items();
    Kiv_Gui_Harness h;
    auto draw = [&] {
        gui_style_update();
        kiv_gui_ws_cl_context_menu_render(c);
    };
    h.frame([&] {
        // ImGui finds a popup by its name within the current window, so it is opened in the same
        // place where the menu is drawn. It is opened in one frame only, and the later frames just
        // draw it.
        ImGui::OpenPopup("ui-ws-cl-context-menu");
        draw();
    });
    // ImGui needs a first frame to measure a new popup, so the entries are looked at after two
    // more.
    h.frames(2, draw);
    // Disabled entries are drawn as well, so the whole menu shows even though there are no files
    // to act on.
    for (const char *e : {"Commit...", "Shelve...", "Revert...", "Lock...", "Unlock...", "Diff All With Changes",
                          "Resolve Conflicts", "Set As Default", "Set No Commit", "Create New Changelist", "Delete"})
        EXPECT_TRUE(h.shows(e)) << e;
    h.click(named_item("Lock..."));  // disabled: nothing opens
    h.frames(3, draw);
    EXPECT_TRUE(windows<Kiv_Gui_File_Action_Window>().empty());
    // Opened again, so the second click does not depend on whether the first one left the menu
    // open.
    h.frame([&] {
        ImGui::OpenPopup("ui-ws-cl-context-menu");
        draw();
    });
    h.frames(2, draw);
    h.click(named_item("Delete"));
    h.frames(3, draw);
    EXPECT_EQ(cl(empty), nullptr);
    EXPECT_EQ(ui()->hovered_ws_cl, nullptr);  // never left pointing at another changelist
}

}  // namespace
