// The client view: the window title, the keys (each on the frame it goes
// down, never repeated while held) and the diffs Ctrl+D queues.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "gui/Kiv_Gui_Client_View.h"
#include "gui/Kiv_Gui_Hooks.h"

#include "Kiv_Gui_Harness.h"
#include "gui_client_fixture.h"
#include "ws_fixture.h"

namespace {

// Tests the client view in two parts. Client_View runs just the shortcut code each frame, with the
// client's own logger in place, and reads the effect from the log, the reconcile request and the
// request queue. Client_View_Frame further down draws the whole view, with the panel hooks swapped
// for ones that note their name in the global list drawn. Nothing here carries out the requests,
// so they stay where the tests can look at them.
struct Client_View : Gui_Client_Fixture {
    File_Watcher no_watcher;
    void SetUp() override {
        Gui_Client_Fixture::SetUp();
        c->ws.root_file_watcher = &no_watcher;
    }
    void TearDown() override {
        // The watcher is a member of the fixture, so the client lets go of it before the base
        // class destroys the client.
        c->ws.root_file_watcher = nullptr;
        Gui_Client_Fixture::TearDown();
    }
    void frames(Kiv_Gui_Harness &h, int n) {
        h.frames(n, [&] {
            Push_Logger log(&Kiv_Client_Logger_Data::logger, &c->logger_data);
            kiv_gui_client_shortcuts(c);
        });
    }
    bool logged(std::string_view text) {
        // The probe is declared further down; this works because the bodies of member functions
        // are compiled with the whole class known.
        Kiv_Gui_Log_Lines_Probe probe{c};
        return probe.has(text);
    }
    struct Kiv_Gui_Log_Lines_Probe {
        Kiv_Client *c;
        bool has(std::string_view text) {
            auto *ring = c->logger_data.memory_buffer;
            // Looks for a part of a line in everything the ring still holds. A line stays found
            // after its key is released, so a second press of the same key cannot be seen this
            // way.
            for (s64 i = 0; i < ring->count; i++)
                if (get(ring, i)->msg.find(text) != std::string_view::npos) return true;
            return false;
        }
    };
    Array<Kiv_Queued_Diff> queued_diffs() {
        Array<Kiv_Queued_Diff> out;
        for (const Kiv_Queued_Request &q : c->request_queue.requests)
            if (q.type == Kiv_Queued_Request_Type::DIFF) out.push_back(q.data.diff);
        return out;
    }
};

TEST_F(Client_View, TheTitleNamesPlaceAndCommittedChangelists) {
    c->email = "user1";
    c->workspace->current_cl_id = 12;
    c->workspace->committed_cl_ids = {13, 15};
    EXPECT_EQ(kiv_gui_client_title(c), "Kiv - user1:game:main [12] + [13] + [15]");
    // Branch 0 means none is set, and the title then drops the user and the changelists too.
    kiv_workspace_set_place(c->workspace, 1, 0);
    EXPECT_EQ(kiv_gui_client_title(c), "Kiv - No Branch Set");
}

TEST_F(Client_View, F5AsksOnceWhileHeldAndShiftDiscardsTheCache) {
    Kiv_Gui_Harness h;
    frames(h, 2);
    h.key_down(GLFW_KEY_F5);
    frames(h, 2);
    EXPECT_TRUE(logged("[F5] User requested full reconcile"));
    EXPECT_EQ(c->ws.reconcile_request.type, Kiv_Reconcile_Type::FULL);
    // Put back by hand, so that a repeat of the held key would show as a new request.
    c->ws.reconcile_request.type = Kiv_Reconcile_Type::NONE;
    frames(h, 40);  // held past the key repeat delay
    EXPECT_EQ(c->ws.reconcile_request.type, Kiv_Reconcile_Type::NONE);
    h.key_up(GLFW_KEY_F5);
    frames(h, 2);

    h.key_down(GLFW_KEY_LEFT_SHIFT);
    h.key_tap(GLFW_KEY_F5);
    h.key_up(GLFW_KEY_LEFT_SHIFT);
    frames(h, 4);
    EXPECT_TRUE(logged("[Shift+F5] User requested full reconcile (discard cache)"));
    EXPECT_EQ(c->ws.reconcile_request.type, Kiv_Reconcile_Type::FULL_DISCARD_CACHED);
    h.key_tap(GLFW_KEY_F5);
    frames(h, 3);
    // A plain F5 does not weaken the request still waiting: discarding the cache already includes
    // a full reconcile.
    EXPECT_EQ(c->ws.reconcile_request.type, Kiv_Reconcile_Type::FULL_DISCARD_CACHED);

    h.key_tap(GLFW_KEY_F10);
    frames(h, 3);
    EXPECT_TRUE(logged("[F10] User requested log internal state"));
}

TEST_F(Client_View, CtrlDQueuesTheDiffOfEachSelectedFile) {
    Kiv_Project *p = project();
    Kiv_Branch *b = branch();
    u32 modified = track_path(p, b, c->workspace, "modified.txt");
    u32 unchanged = track_path(p, b, c->workspace, "unchanged.txt");
    u32 only_base = track_path(p, b, c->workspace, "only_base.txt");
    u32 shown = track_path(p, b, c->workspace, "shown.txt");
    // All five files get the same text on disk; the last one has no asset, as it was never
    // tracked.
    for (const char *name : {"modified.txt", "unchanged.txt", "only_base.txt", "shown.txt", "untracked.txt"})
        write_file(folder + "ws/" + name, "changed");
    committed_cls(25);
    c->workspace->current_cl_id = 5;
    // unchanged.txt got its second revision at 5; shown.txt has revisions at 5, 17 and 25.
    auto revision = [](u32 cl_id) {
        return Kiv_Asset_Revision{cl_id, 1, 0, 0, Kiv_Asset_Change_Type::MOD, Kiv_Content_Type::TEXT};
    };
    kiv_asset_db_get(&b->asset_db, unchanged)->revisions.push_back(revision(5));
    Kiv_Asset *shown_asset = kiv_asset_db_get(&b->asset_db, shown);
    // Replaces the list, so the revision from track_path is gone and 5 is the oldest.
    shown_asset->revisions = {revision(5), revision(17), revision(25)};
    Kiv_Changelist &cl20 = p->cl_db.cls_loaded[20];
    cl20.id = 20;
    cl20.state = Kiv_Changelist_State::COMMITTED;

    kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Type::FULL, false, nullptr);
    // The workspace files looked up below come from this reconcile, so it has to be finished
    // first.
    ASSERT_TRUE(finish_reconcile(&c->ws));
    for (const char *name : {"modified.txt", "unchanged.txt", "only_base.txt", "shown.txt", "untracked.txt"}) {
        Kiv_Workspace_File *f = kiv_workspace_get_with_relative_path(c->workspace, name);
        ASSERT_NE(f, nullptr) << name;
        kiv_workspace_select(c->workspace, f, KIV_SELECT_ADD, f->transient_data.ws_cl_id);
        // Set after the reconcile, which would otherwise decide the status itself. The diff of
        // these files then has to come from their revisions.
        if (std::string_view(name) != "modified.txt") f->transient_data.status = Kiv_Workspace_File_Status::NONE;
        // The file is viewed as of changelist 20, although the workspace stands at 5.
        if (std::string_view(name) == "shown.txt") f->transient_data.ui_cl_id = 20;
    }

    Kiv_Gui_Harness h;
    frames(h, 2);
    h.key_down(GLFW_KEY_LEFT_CONTROL);
    h.key_tap(GLFW_KEY_D);
    h.key_up(GLFW_KEY_LEFT_CONTROL);
    frames(h, 4);
    struct Expected {
        u32 asset_id;
        Kiv_Shelf_Id left, right;
    };
    // Five files are selected and three give a diff. For shown.txt the newest revision not above
    // 20 is 17, and 5 is the one before it; 25 came later. only_base.txt has a single revision
    // with none before it, and untracked.txt has none at all.
    const Expected expected[] = {
        {modified, {1, 1}, {0, 0}},   // its base against the file
        {unchanged, {1, 1}, {0, 0}},  // the revision before the one held against the file
        {shown, {5, 1}, {17, 1}},     // what changelist 20 did: 5 against 17
    };
    Array<Kiv_Queued_Diff> diffs = queued_diffs();
    // With the number checked first, finding each expected asset below also means that there is no
    // other diff.
    ASSERT_EQ(diffs.size(), std::size(expected));
    for (const Expected &e : expected) {
        bool found = false;
        for (const Kiv_Queued_Diff &d : diffs) {
            if (d.asset_id != e.asset_id) continue;
            found = true;
            EXPECT_EQ(d.left_shelf_id.cl_id, e.left.cl_id) << e.asset_id;
            EXPECT_EQ(d.right_shelf_id.cl_id, e.right.cl_id) << e.asset_id;
            EXPECT_EQ(d.right_shelf_id.cl_revision, e.right.cl_revision) << e.asset_id;
            EXPECT_EQ(d.diff_type, Kiv_Diff_Type::FROM_EXTERNAL_APP);
        }
        EXPECT_TRUE(found) << e.asset_id;
    }
    (void)only_base;
}

}  // namespace

namespace {

Array<std::string> drawn;

struct Client_View_Frame : Gui_Client_Fixture {
    Kiv_Gui_View_Hooks saved;
    void SetUp() override {
        Gui_Client_Fixture::SetUp();
        // The hooks are global, so the ones in place are kept and TearDown puts them back.
        saved = gui_view_hooks;
        drawn.clear();
        gui_view_hooks = Kiv_Gui_View_Hooks{};
        gui_view_hooks.files_panel = [](Kiv_Client *) { drawn.push_back("Files"); };
        gui_view_hooks.tags_panel = [](Kiv_Client *) { drawn.push_back("Tags"); };
        gui_view_hooks.git_importer = [](Kiv_Client *) {
            drawn.push_back("importer");
            return false;  // closed from inside
        };
        gui_view_hooks.context_menus = [](Kiv_Client *) {
            // True only if the popup was really opened under this name, so the entry proves that
            // the view opened it. EndPopup must be called in that case alone.
            if (ImGui::BeginPopup("ui-file-context-menu")) {
                drawn.push_back("file context menu");
                ImGui::EndPopup();
            }
        };
        // Floating, so that no layout frame is needed.
        for (const char *p : {"Files", "Changes", "History", "Changelist Details", "Log", "Stats"})
            kiv_gui_layout_move(&gui.layout, p, Kiv_Gui_Region::FLOATING);
        main.window.title = kiv_gui_client_title(c);  // no OS window to retitle
    }
    void TearDown() override {
        gui_view_hooks = saved;
        Gui_Client_Fixture::TearDown();
    }
    bool has(std::string_view what) { return std::find(drawn.begin(), drawn.end(), what) != drawn.end(); }
};

TEST_F(Client_View_Frame, PanelsFollowTheirFlagsAndTheImporterAndMenusAnswer) {
    gui.panels.files_open = true;
    gui.panels.tags_open = false;
    gui.import_panel_open = true;
    Kiv_Gui_Harness h;
    h.frames(3, [&] { kiv_gui_client(c, &main); });
    EXPECT_TRUE(has("Files"));
    EXPECT_FALSE(has("Tags"));
    EXPECT_TRUE(has("importer"));
    // The hook returned false, and the view answered by clearing the flag.
    EXPECT_FALSE(gui.import_panel_open);

    // Emptied so that the checks below see just the frames drawn from here on.
    drawn.clear();
    // A one-time wish: the view opens the menu and takes the flag back, or the menu would be
    // opened anew in each frame.
    c->workspace->ui->wants_open_ws_file_context_menu = true;
    h.frames(2, [&] { kiv_gui_client(c, &main); });
    EXPECT_FALSE(c->workspace->ui->wants_open_ws_file_context_menu);
    EXPECT_TRUE(has("file context menu"));
    EXPECT_FALSE(has("importer")) << "stays closed";
}

}  // namespace
