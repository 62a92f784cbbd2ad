// The committed changelist's menu over changelists of this and another
// branch, branches starting at it, shelved ones and projects without build
// flags; its copied texts; the branch window's refusals and name check; and
// the tag menu's guard.
#include "gui/views/Kiv_Gui_Branch_Window.h"
#include "gui/views/Kiv_Gui_Changelist_Context_Menu.h"
#include "gui/views/Kiv_Gui_Tag_Context_Menu.h"
#include "gui/views/Kiv_Gui_Ws_Context_Menu.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Tag_Db.h"

#include "Kiv_Gui_Harness.h"
#include "views_gui_fixture.h"

namespace {

// Changelists 1 and 2 on main, 3 on "feature" (which starts at 1), 4
// shelved; "late" starts at 2 and "from-one" at 1.
struct Cl_Menu : Views {
    // The base fixture goes first, as it provides the project and the main branch that the rest
    // builds on.
    void SetUp() override {
        Views::SetUp();
        for (const char *name : {"feature", "late", "from-one"}) {
            Kiv_Branch b;
            // Main is already in the list, so the ids come out as 2 for "feature", 3 for "late"
            // and 4 for "from-one". The tests below use these numbers directly.
            b.data.id = (u32)project->branch_db.branches.size() + 1;
            b.data.name = name;
            b.data.root_cl_id = std::string_view(name) == "late" ? 2 : 1;
            b.load_state = Kiv_Branch_Load_State::LOADED;
            project->branch_db.branches.push_back(std::move(b));
        }
        // Adding branches may have moved the array's storage, so the pointer to main is taken
        // afresh once the last one is in.
        branch = &project->branch_db.branches[0];
        add(1, 1, Kiv_Changelist_State::COMMITTED);
        add(2, 1, Kiv_Changelist_State::COMMITTED);
        add(3, 2, Kiv_Changelist_State::COMMITTED);
        add(4, 1, Kiv_Changelist_State::SHELVED);
    }
    // Registers the entry and then the loaded changelist under the same id and branch. A failing
    // ASSERT here leaves only this helper, not SetUp, so the remaining changelists are still
    // added.
    void add(u32 id, u32 branch_id, Kiv_Changelist_State state) {
        Kiv_Changelist_Entry e{};
        e.cl_id = id;
        e.branch_id = branch_id;
        ASSERT_TRUE(kiv_project_add_cl_entry(project, e));
        Kiv_Changelist cl;
        cl.id = id;
        cl.branch_id = branch_id;
        cl.state = state;
        cl.num_revisions = 1;
        cl.committed_revision.comment = "first line\nsecond";
        ASSERT_NE(kiv_project_add_cl(project, std::move(cl)), nullptr);
    }
    Kiv_Changelist *cl(u32 id) { return kiv_project_get_cl(project, id); }
};

TEST_F(Cl_Menu, EntriesByBranchAndState) {
    // A project with at least one build flag enables the build flags entry; the list is emptied
    // further down to see it disabled.
    project->data.build_flags.push_back(Kiv_Build_Flag{"ci", "gear", 1});
    u32 lanes[] = {1, 2, 3, 4};
    struct Case {
        u32 cl_id;
        bool get, merge, flags;
        std::vector<std::pair<u32, bool>> switches;  // branch, triangle
    } cases[] = {
        {1, true, false, true, {{4, true}, {2, true}}},  // own branch; two lane branches start here (lane order kept)
        {2, true, false, true, {{3, true}}},
        {3, false, true, true, {{2, false}}},  // another branch: merge it, switch to it (a circle)
        {4, true, false, false, {}},           // shelved: no stable or build flags
    };
    // Branch 4 stands ahead of 2, so changelist 1 must list its switches as 4, 2. Sorting them by
    // id would give 2, 4 and fail.
    u32 lane_order[] = {1, 4, 2, 3};
    (void)lanes;
    for (const Case &k : cases) {
        Kiv_Cl_Menu_State m = kiv_changelist_context_menu_state(c, *cl(k.cl_id), lane_order);
        SCOPED_TRACE(k.cl_id);
        EXPECT_EQ(m.show_get, k.get);
        EXPECT_EQ(m.show_merge, k.merge);
        EXPECT_EQ(m.show_flags, k.flags);
        EXPECT_TRUE(m.build_flags_enabled);
        EXPECT_TRUE(m.offline);
        std::vector<std::pair<u32, bool>> got;
        // Reduced to pairs so that one comparison covers the branches, their order and the
        // starts_here mark.
        for (const Kiv_Cl_Menu_Switch &s : m.switches) got.push_back({s.branch_id, s.starts_here});
        EXPECT_EQ(got, k.switches);
    }
    project->data.build_flags.clear();
    // No lanes are needed here, since only the build flags answer is read.
    EXPECT_FALSE(kiv_changelist_context_menu_state(c, *cl(1), {}).build_flags_enabled);
    // On the branch that starts at changelist 1, getting 1 is offered though it is main's.
    kiv_workspace_set_place(c->workspace, 1, 4);
    // Branch 4 has changelist 1 as its root, so 1 belongs to its history too. Changelist 2 came
    // later on main and is not offered.
    EXPECT_TRUE(kiv_changelist_context_menu_state(c, *cl(1), {}).show_get);
    EXPECT_FALSE(kiv_changelist_context_menu_state(c, *cl(2), {}).show_get);
}

TEST_F(Cl_Menu, CopiedTexts) {
    kiv_project_add_tag(project, 1, "v1.0");
    kiv_project_add_tag(project, 1, "100%");
    Kiv_User u;
    u.data.id = 1;
    u.data.username = "ann";
    kiv_user_db_add(&c->user_db, u);
    cl(1)->owner = 1;
    // The flag has no name, so its icon text "gear" is what gets copied. The entry added to the
    // revision below refers to it by id 2.
    project->data.build_flags.push_back(Kiv_Build_Flag{"", "gear", 2});
    cl(1)->committed_revision.build_flags.push_back(Kiv_Build_Flag_Entry{"", 2, Kiv_Build_Flag_State::OK});
    Kiv_Content_Flag art, code;
    art.name = "Art";
    art.id = 1;
    code.icon = "code";
    code.id = 3;
    c->workspace->ws_file_db.content_flags.push_back(art);
    c->workspace->ws_file_db.content_flags.push_back(code);
    // Bit id - 1 stands for a content flag: bits 0 and 2 select ids 1 and 3, which are "Art" and
    // the nameless one shown by its icon "code".
    cl(1)->content_flag_mask = 0b101;
    struct Case {
        Kiv_Cl_Copy what;
        const char *text;
    } cases[] = {
        {Kiv_Cl_Copy::ID, "1"},
        {Kiv_Cl_Copy::COMMENT, "first line\nsecond"},
        {Kiv_Cl_Copy::USER, "ann"},
        {Kiv_Cl_Copy::TAGS, "v1.0, 100%"},  // a percent sign stays as it is
        {Kiv_Cl_Copy::CONTENT_FLAGS, "Art, code"},
        {Kiv_Cl_Copy::BUILD_FLAGS, "gear"},
    };
    for (const Case &k : cases) EXPECT_EQ(kiv_changelist_copy_text(c, *cl(1), k.what), k.text) << enum_name(k.what);
    cl(2)->owner = 9;  // unknown
    // An owner missing from the user database yields an empty text rather than a number or a
    // placeholder.
    EXPECT_EQ(kiv_changelist_copy_text(c, *cl(2), Kiv_Cl_Copy::USER), "");
}

TEST_F(Cl_Menu, OfflineOnlyOpenAndCopyAreUsable) {
    // The menu takes its changelist from this UI state, not from an argument. Changelist 3 is on
    // "feature" while the workspace is on main, so merging and switching are listed and getting is
    // not.
    ui()->hovered_cl_id = 3;
    observe_named_items();
    Kiv_Gui_Harness h;
    auto draw = [&] {
        gui_style_update();
        kiv_gui_changelist_context_menu_render(c);
    };
    h.frame([&] {
        // Opened once, inside a frame, under the same name the menu uses for its popup. Opening it
        // in every frame would bring it back after a click had closed it.
        ImGui::OpenPopup("ui-changelist-context-menu");
        draw();
    });
    h.frames(2, draw);
    for (const char *e : {"Open in New Window", "Download Changes", "Merge", "Branch...", "Switch To feature ", "Copy"})
        EXPECT_TRUE(h.shows(e)) << e;
    EXPECT_FALSE(h.shows("Get Changelist"));
    h.click(named_item("Branch..."));  // disabled offline
    h.frames(3, draw);
    // The click lands on the entry, yet no window opens, which shows the entry is disabled and not
    // merely drawn grey.
    EXPECT_TRUE(windows<Kiv_Gui_Branch_Window>().empty());
}

TEST_F(Cl_Menu, BranchWindowRefusalsAndNameCheck) {
    // Turns changelist 2 into one committed under another id; the last row expects that id, 1234,
    // with its thousands grouped as 1.234.
    kiv_project_get_cl(project, 2)->state = Kiv_Changelist_State::COMMITTED_LATER;
    kiv_project_get_cl(project, 2)->linked_id = 1234;
    // Each row after the first breaks one thing and leaves the others valid, so the text shows
    // which check refused: project, branch, changelist, then its state.
    struct Case {
        u32 project_id, branch_id, cl_id;
        const char *refusal;
    } cases[] = {
        {1, 1, 1, ""},
        {2, 1, 1, "Cannot create a branch from unknown project id 2"},
        {1, 9, 1, "Cannot create a branch from unknown branch id 9 from project game"},
        {1, 1, 77, "Cannot create a branch from unknown changelist id 77 from {game:main}"},
        {1, 1, 4, "Cannot create a branch from {game:main:4} since the changelist wasn't committed"},
        {1, 1, 2,
         "Cannot create a branch from {game:main:2} since this changelist was committed later. If you're looking for "
         "the "
         "id it was committed in it was 1.234"},
    };
    for (const Case &k : cases) EXPECT_EQ(kiv_branch_window_refusal(c, k.project_id, k.branch_id, k.cl_id), k.refusal);

    kiv_gui_branch_window_open(c, 1, 1, 1);
    kiv_gui_branch_window_open(c, 1, 1, 1);  // the same ids: the open window
    kiv_gui_branch_window_open(c, 1, 1, 4);  // refused: nothing opens
    ASSERT_EQ(windows<Kiv_Gui_Branch_Window>().size(), 1u);

    // The name check ignores case, so "FEATURE" collides with "feature". An empty name is not
    // taken but still disables the buttons, and so does a request id other than 0, even with the
    // free name "new".
    struct Name {
        const char *name;
        u64 request;
        bool taken, disabled;
    } names[] = {
        {"", 0, false, true},
        {"FEATURE", 0, true, true},
        {"new", 0, false, false},
        {"new", 7, false, true},
    };
    for (const Name &n : names) {
        Kiv_Branch_Window_Check check = kiv_branch_window_check(project, n.name, n.request);
        EXPECT_EQ(check.name_taken, n.taken) << n.name;
        EXPECT_EQ(check.buttons_disabled, n.disabled) << n.name;
    }
}

TEST_F(Cl_Menu, BranchWindowClosesOnceTheAnswerIsNoLongerAwaited) {
    kiv_gui_branch_window_open(c, 1, 1, 1);
    // Points at the open window and is valid only until that window closes, so it is not used
    // after the final frames.
    Kiv_Gui_Branch_Window *w = windows<Kiv_Gui_Branch_Window>().at(0);
    observe_named_items();
    Kiv_Gui_Harness h;
    auto draw = [&] { draw_windows(); };
    h.frames(3, draw);
    EXPECT_TRUE(h.shows("Name"));
    EXPECT_TRUE(h.shows("Active"));
    // Main belongs to the base fixture, so this name is taken and the warning has to appear in the
    // drawn window.
    w->branch_name = "main";
    h.frames(2, draw);
    EXPECT_TRUE(h.shows("There is already a Branch with that name"));
    w->branch_name = "fresh";
    w->request_id = 99;  // answered already: not on the connection
    h.frames(2, draw);
    // The window closes itself while being drawn, once it holds a request id that the connection
    // is not waiting for.
    EXPECT_TRUE(windows<Kiv_Gui_Branch_Window>().empty());
}

TEST_F(Cl_Menu, TagMenuDrawsNothingForAnIndexOutsideTheTags) {
    kiv_project_add_tag(project, 1, "v1");
    // With a single tag only index 0 is valid; 1 is the first one past the end. A new harness for
    // each index keeps an open popup from carrying over.
    for (s64 index : {-1, 1, 5}) {
        Kiv_Gui_Harness h;
        h.frame([&] {
            ImGui::OpenPopup("##tag-context-menu");
            kiv_gui_tag_context_menu_render(c, project, index);
        });
        // Drawn a second time so that a popup which needs one frame to lay itself out would have
        // shown its entry by now.
        h.frame([&] { kiv_gui_tag_context_menu_render(c, project, index); });
        EXPECT_FALSE(h.shows("Open Changelist In New Window")) << index;
    }
    // Static because the link below is set to a lambda without captures, which could not reach a
    // local variable.
    static u32 opened = 0;
    gui_view_links.open_changelist_window = [](Kiv_Client *, u32 cl_id, u32) { opened = cl_id; };
    observe_named_items();
    Kiv_Gui_Harness h;
    auto draw = [&] {
        gui_style_update();
        kiv_gui_tag_context_menu_render(c, project, 0);
    };
    h.frame([&] {
        ImGui::OpenPopup("##tag-context-menu");
        draw();
    });
    h.frame(draw);
    EXPECT_TRUE(h.shows("Open Changelist In New Window"));
    h.click(named_item("Open Changelist In New Window"));
    h.frames(3, draw);
    // The links are global, so this one is cleared before the checks to keep later tests from
    // calling it.
    gui_view_links.open_changelist_window = nullptr;
    EXPECT_EQ(opened, 1u);
    // The menu is still being drawn in these frames, so the missing label means that choosing the
    // entry closed the popup.
    EXPECT_FALSE(h.shows("Open Changelist In New Window"));
}

TEST_F(Cl_Menu, TheWorkspaceMenuNamesTheConfiguredFileExplorer) {
    struct Case {
        // A configured path is shortened to its last part, "/usr/bin/thunar" to "thunar"; an empty
        // one falls back to "Explorer".
        const char *explorer, *label;
    } cases[] = {{"", "Open Workspace In Explorer"}, {"/usr/bin/thunar", "Open Workspace In thunar"}};
    for (const Case &k : cases) {
        // Set before the first frame because the menu reads the preference through app when it
        // builds the label.
        app->preferences.file_explorer_path = k.explorer;
        Kiv_Gui_Harness h;
        h.frame([&] {
            ImGui::OpenPopup("ui-ws-context-menu");
            kiv_gui_panel_context_menu_render(c);
        });
        h.frame([&] { kiv_gui_panel_context_menu_render(c); });
        EXPECT_TRUE(h.shows(k.label)) << h.text;
    }
}

}  // namespace
