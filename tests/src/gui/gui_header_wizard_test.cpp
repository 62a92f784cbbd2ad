// The header bar's get target, behind count, tooltip and path field, and
// the create-workspace wizard's path check, warning and confirmation rule.
#include <gtest/gtest.h>
#include <unistd.h>

#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui_Create_Workspace.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Header_Bar.h"
#include "gui/Kiv_Gui_Main_Window.h"
#include "workspace/Kiv_Workspace_Ui.h"
#include "workspace/Kiv_Ws_File_Tree.h"

#include "Kiv_Gui_Harness.h"
#include "client_fixture.h"
#include "test_support.h"
#include "ws_fixture.h"

namespace {

// Sets the two head ids and leaves the rest of the branch at its defaults. In the tests below a
// head of 0 stands for an empty branch and a stable head of 0 for a branch without a stable
// changelist.
Kiv_Branch branch_at(u32 head, u32 stable) {
    Kiv_Branch b;
    b.info.head_cl_id = head;
    b.info.stable_head_cl_id = stable;
    return b;
}

// The colon belongs to the branch: a missing branch drops it along with the name, and a missing
// project gives an empty text, not a lone separator.
TEST(Gui_Header_Bar, ThePlaceShowsProjectAndBranch) {
    Kiv_Project project;
    project.data.name = "alpha";
    Kiv_Branch branch;
    branch.data.name = "dev";
    EXPECT_EQ(kiv_gui_header_place_text(&project, &branch), "alpha:dev");
    EXPECT_EQ(kiv_gui_header_place_text(&project, nullptr), "alpha");
    EXPECT_EQ(kiv_gui_header_place_text(nullptr, nullptr), "");
}

// The target comes from the head or the stable head, and the current id is compared with it. With
// head 130 and stable 100, a Get Stable at 120 is ahead because 120 > 100, and at 90 it is behind.
// A target of 0 means there is nothing to get, so it must not be compared as a number: the
// workspace at 95 without a stable changelist would otherwise count as ahead.
TEST(Gui_Header_Bar, TargetAndStanding) {
    using T = Kiv_Get_Type;
    struct Case {
        u32 head, stable;
        T type;
        u32 current, target;
        bool behind, ahead;
    } cases[] = {
        {100, 0, T::GET_LATEST, 95, 100, true, false},     {100, 0, T::GET_LATEST, 100, 100, false, false},
        {0, 0, T::GET_LATEST, 0, 0, false, false},     // an empty branch: nothing to get
        {100, 0, T::GET_STABLE, 95, 0, false, false},  // no stable changelist yet
        {130, 100, T::GET_STABLE, 120, 100, false, true},  {130, 100, T::GET_STABLE, 90, 100, true, false},
        {130, 100, T::GET_STABLE, 100, 100, false, false},
    };
    for (const Case &c : cases) {
        Kiv_Branch b = branch_at(c.head, c.stable);
        Kiv_Gui_Get_Target t = kiv_gui_get_target(&b, c.type, c.current);
        EXPECT_EQ(t.target, c.target) << c.head << " " << c.current;
        EXPECT_EQ(t.behind, c.behind) << c.head << " " << c.current;
        EXPECT_EQ(t.ahead, c.ahead) << c.head << " " << c.current;
    }
    // A null branch is accepted and gives target 0, whatever the current changelist is.
    EXPECT_EQ(kiv_gui_get_target(nullptr, T::GET_LATEST, 3).target, 0u);
}

TEST(Gui_Header_Bar, BehindCountFollowsTheBranchChain) {
    // The branch commits 95, 97, 98 and 100; other branches took the ids between.
    Kiv_Changelist_Db db;
    // The index holds changelist id N in slot N - 1, so 1200 entries cover the ids 1 to 1200 and
    // the id 0 has no slot.
    db.cl_entries.resize(1200);
    for (u32 id = 1; id <= 1200; id++) db.cl_entries[id - 1].cl_id = id;
    db.cl_entries[100 - 1].prev_committed_cl_id = 98;
    db.cl_entries[98 - 1].prev_committed_cl_id = 97;
    db.cl_entries[97 - 1].prev_committed_cl_id = 95;
    db.cl_entries[95 - 1].prev_committed_cl_id = 0;
    // Joins the second head to the same chain: 1200 leads straight to 100, past the 1099 ids other
    // branches took.
    db.cl_entries[1200 - 1].prev_committed_cl_id = 100;
    // The count is of the branch's own commits above the current one: 100, 98 and 97 lie above 95,
    // which makes 3. Subtracting the ids would give 5.
    EXPECT_EQ(kiv_gui_count_behind(db, 100, 95), 3);
    // From a workspace that has nothing yet, 95 counts as well, and its previous id of 0 ends the
    // chain.
    EXPECT_EQ(kiv_gui_count_behind(db, 100, 0), 4);
    EXPECT_EQ(kiv_gui_count_behind(db, 100, 100), 0);
    // The id 5000 has no slot in an index of 1200 entries, so the answer has to be 0 without a
    // read past the end of the array.
    EXPECT_EQ(kiv_gui_count_behind(db, 5000, 0), 0);  // outside the index

    Kiv_Branch b = branch_at(1200, 100);
    Kiv_Gui_Get_Target latest = kiv_gui_get_target(&b, Kiv_Get_Type::GET_LATEST, 95);
    // The four are 1200, 100, 98 and 97. The id is written with a dot between its thousands, as in
    // 1.200.
    EXPECT_EQ(kiv_gui_get_tooltip(latest, Kiv_Get_Type::GET_LATEST, b, db, 95), "Latest changelist: 1.200 (4 behind)");
    Kiv_Gui_Get_Target ahead = kiv_gui_get_target(&b, Kiv_Get_Type::GET_STABLE, 120);
    EXPECT_EQ(kiv_gui_get_tooltip(ahead, Kiv_Get_Type::GET_STABLE, b, db, 120),
              "Ahead of latest stable changelist (100)");
    // The stable tooltip names the changelist without a count, although the workspace at 95 is
    // three commits behind it.
    Kiv_Gui_Get_Target stable = kiv_gui_get_target(&b, Kiv_Get_Type::GET_STABLE, 95);
    EXPECT_EQ(kiv_gui_get_tooltip(stable, Kiv_Get_Type::GET_STABLE, b, db, 95), "Latest stable changelist: 100");
    // At the head with no files out of date there is nothing to tell, and the tooltip is an empty
    // text.
    Kiv_Gui_Get_Target on_head = kiv_gui_get_target(&b, Kiv_Get_Type::GET_LATEST, 1200);
    EXPECT_EQ(kiv_gui_get_tooltip(on_head, Kiv_Get_Type::GET_LATEST, b, db, 1200), "");
}

// Files out of date (resting on another branch's revision, or a get's that
// did not end) make the button lit at the head too, and its tooltip names
// what a get does with them.
TEST(Gui_Header_Bar, FilesOutOfDateAreBehindEvenAtTheHead) {
    Kiv_Changelist_Db db;
    db.cl_entries.resize(100);
    Kiv_Branch b = branch_at(100, 100);
    // The counts and the name lists are separate fields: a count may be larger than the number of
    // names given with it.
    Kiv_Ws_Out_Of_Date left;
    left.replaced = 2;
    left.replaced_names = {"art/a.png", "art/b.png"};
    left.changed = 1;
    left.changed_names = {"readme.txt"};
    // The workspace stands on its target, 100 of 100, so the ids alone would give neither behind
    // nor ahead. The out-of-date files passed as the last argument are what turn behind on.
    Kiv_Gui_Get_Target at_head = kiv_gui_get_target(&b, Kiv_Get_Type::GET_LATEST, 100, left);
    EXPECT_TRUE(at_head.behind);
    EXPECT_EQ(kiv_gui_get_tooltip(at_head, Kiv_Get_Type::GET_LATEST, b, db, 100),
              "2 file(s) hold another revision than the workspace's changelist, which a get replaces:\n"
              "   art/a.png\n"
              "   art/b.png\n"
              "1 changed file(s) rest on another revision than the workspace's changelist and cannot be committed "
              "before a get keeps them with a conflict:\n"
              "   readme.txt");
    Kiv_Ws_Out_Of_Date one;
    // Three files but one name: the tooltip lists x.bin and sums up the remaining 3 - 1 as "+2".
    one.replaced = 3;
    one.replaced_names = {"x.bin"};
    Kiv_Gui_Get_Target stable = kiv_gui_get_target(&b, Kiv_Get_Type::GET_STABLE, 100, one);
    EXPECT_TRUE(stable.behind);
    EXPECT_EQ(kiv_gui_get_tooltip(stable, Kiv_Get_Type::GET_STABLE, b, db, 100),
              "3 file(s) hold another revision than the workspace's changelist, which a get replaces:\n"
              "   x.bin\n"
              "   +2");
    // Ahead of the stable changelist stays ahead: a get would go back.
    EXPECT_FALSE(kiv_gui_get_target(&b, Kiv_Get_Type::GET_STABLE, 120, left).behind);
    // The counterpart of the first check: the same branch and the same id with no files out of
    // date are not behind.
    EXPECT_FALSE(kiv_gui_get_target(&b, Kiv_Get_Type::GET_LATEST, 100, {}).behind);
}

TEST(Gui_Header_Bar, PathFieldFindsFilesInsideTheWorkspace) {
    std::string folder = make_test_folder();
    ASSERT_TRUE(use_test_app_data(folder));
    std::string ws_path = folder + "ws/";
    ASSERT_TRUE(make_directory_recursive(ws_path + "art/props/"));
    ASSERT_TRUE(write_entire_file(ws_path + "art/props/crate.png", "png"));
    Kiv_Client *c = kiv_client_create_from_workspace(ws_path, Kiv_Logger_Output::NONE, false, true);
    ASSERT_NE(c, nullptr);
    File_Watcher no_watcher;  // stands for a watcher, so that the reconcile runs
    c->ws.root_file_watcher = &no_watcher;
    // Cleans up on each way out of the test, also when an ASSERT returns early. The watcher
    // pointer is cleared first because it points to a local of this test, which the client must
    // not treat as its own. Being declared after the watcher, the guard is destroyed before it, so
    // the pointer is still valid when it runs.
    struct Destroy {
        Kiv_Client *c;
        ~Destroy() {
            c->ws.root_file_watcher = nullptr;
            kiv_client_destroy(c, false);
        }
    } destroy{c};
    app->tick_deadline = 0;
    kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Type::FULL, false, nullptr);
    // The file was written straight to disk, so the workspace's tree does not know it until a
    // reconcile has finished. The lookups below search that tree.
    ASSERT_TRUE(finish_reconcile(&c->ws));
    Kiv_Workspace *ws = c->workspace;
    ASSERT_NE(kiv_workspace_get_with_relative_path(ws, "art/props/crate.png"), nullptr);

    // What is typed, what the field shows after Enter, and the relative path of the selected
    // entry, with an empty one for no selection.
    struct Case {
        std::string typed, text, found;
    } cases[] = {
        {ws_path + "art/props/crate.png", ws_path + "art/props/crate.png", "art/props/crate.png"},
        {ws_path + "art/props", ws_path + "art/props/", "art/props/"},  // a folder gets its "/"
        {ws_path + "art/none.png", ws_path + "art/none.png", ""},
        {ws_path, ws_path, ""},                           // the root selects nothing
        {"/elsewhere/art/props/crate.png", ws_path, ""},  // outside: back to the folder
    };
    for (const Case &k : cases) {
        Kiv_Gui_Path_Found r = kiv_gui_header_path_enter(ws, k.typed);
        EXPECT_EQ(r.text, k.text) << k.typed;
        // No match leaves the file pointer null, so it is tested before its path is read and
        // compared as an empty string.
        EXPECT_EQ(r.file ? std::string(r.file->relative_path) : std::string(), k.found) << k.typed;
    }
}

TEST(Gui_Wizard, PathDecidesTheMode) {
    std::string folder = make_test_folder();
    ASSERT_TRUE(make_directory_recursive(folder + "empty/"));
    // What makes a folder a workspace here is the workspace.cfg in its .kiv/ folder, and that is
    // what switches the wizard from creating to opening.
    ASSERT_TRUE(make_directory_recursive(folder + "ws/.kiv/"));
    ASSERT_TRUE(write_entire_file(folder + "ws/.kiv/workspace.cfg", "dv = 9\n"));
    ASSERT_TRUE(write_entire_file(folder + "file.txt", "x"));
    using M = Kiv_Gui_Wizard_Mode;
    using N = Kiv_Gui_Wizard_Note;
    struct Case {
        std::string path;
        M mode;
        bool acceptable;
        N note;
    } cases[] = {
        {"", M::CREATE, false, N::NONE},
        {folder + "empty", M::CREATE, true, N::NONE},  // without its "/": tested with one
        {folder + "empty/", M::CREATE, true, N::NONE},
        {folder + "ws", M::OPEN, true, N::ALREADY_WORKSPACE},
        {folder + "file.txt", M::CREATE, false, N::NOT_A_DIRECTORY},
        {folder + "missing/", M::CREATE, false, N::NOT_A_DIRECTORY},
    };
    for (const Case &c : cases) {
        Kiv_Gui_Wizard_Path p = kiv_gui_wizard_check_path(c.path);
        EXPECT_EQ(p.mode, c.mode) << c.path;
        EXPECT_EQ(p.acceptable, c.acceptable) << c.path;
        EXPECT_EQ(p.note, c.note) << c.path;
        // Calling back() on an empty string is undefined, so the empty path is left out. For the
        // other rows the folder ends with "/" even where the path names a file or nothing at all.
        if (!c.path.empty()) {
            EXPECT_EQ(p.folder.back(), '/') << c.path;
        }
    }
}

// A new workspace may not take another's files or hold another with its .kiv/.
TEST(Gui_Wizard, AFolderInsideAWorkspaceOrHoldingOneIsRefused) {
    std::string folder = make_test_folder();
    ASSERT_TRUE(make_directory_recursive(folder + "ws/.kiv/"));
    ASSERT_TRUE(write_entire_file(folder + "ws/.kiv/workspace.cfg", "dv = 9\n"));
    ASSERT_TRUE(make_directory_recursive(folder + "ws/art/"));
    // This folder gets no .kiv/ of its own, so nothing on disk gives it away: only the list of
    // known workspaces can.
    ASSERT_TRUE(make_directory_recursive(folder + "deep/known/"));
    using N = Kiv_Gui_Wizard_Note;
    const Array<std::string> known = {folder + "deep/known/"};
    // The two flags choose how a workspace further down is found: with_known passes the list of
    // known folders, and look_inside has the check list the folder on disk. A workspace around the
    // path is found with both off, as the first row shows.
    struct Case {
        std::string path;
        bool with_known, look_inside;
        N note;
        std::string workspace;
        std::string said;
    } cases[] = {
        {folder + "ws/art", false, false, N::INSIDE_WORKSPACE, folder + "ws/",
         "Selected path is inside the Kiv Workspace " + folder + "ws/."},
        {folder, false, true, N::HOLDS_WORKSPACE, folder + "ws/",
         "Selected path holds the Kiv Workspace " + folder + "ws/."},
        {folder, false, false, N::NONE, "", ""},  // the listing is not made every frame
        {folder + "deep/", true, false, N::HOLDS_WORKSPACE, folder + "deep/known/",
         "Selected path holds the Kiv Workspace " + folder + "deep/known/."},
        {folder + "deep/known/", true, true, N::NONE, "", ""},  // not made yet: a new one
    };
    for (const Case &c : cases) {
        // Both arms of the conditional need one type, hence the explicit empty span. The span only
        // refers to the list, which outlives the call.
        Kiv_Gui_Wizard_Path p = kiv_gui_wizard_check_path(
            c.path, c.with_known ? std::span<const std::string>(known) : std::span<const std::string>(), c.look_inside);
        EXPECT_EQ(p.note, c.note) << c.path;
        // In these rows a path is refused exactly when a workspace is named, so an empty workspace
        // stands for acceptable.
        EXPECT_EQ(p.acceptable, c.workspace.empty()) << c.path;
        EXPECT_EQ(p.workspace, c.workspace) << c.path;
        EXPECT_EQ(kiv_gui_wizard_note_text(p), c.said) << c.path;
    }
}

// The checks and the notes are of the folder the path leads to: a link into
// a workspace is inside it, and ".." goes back to where the path says.
TEST(Gui_Wizard, ThePathIsCheckedAsTheFolderItLeadsTo) {
    std::string folder = make_test_folder();
    ASSERT_TRUE(make_directory_recursive(folder + "ws/.kiv/"));
    ASSERT_TRUE(write_entire_file(folder + "ws/.kiv/workspace.cfg", "dv = 9\n"));
    ASSERT_TRUE(make_directory_recursive(folder + "ws/nested/"));
    ASSERT_TRUE(make_directory_recursive(folder + "empty/"));
    // This link leads two levels away from where it lies, which tells the two readings of ".."
    // apart: "lnkws/../empty/" read as text is the empty/ folder beside the link, while following
    // the link first would look for ws/empty/, which does not exist.
    ASSERT_EQ(symlink((folder + "ws/nested").c_str(), (folder + "lnkws").c_str()), 0);
    // The link's target is never made. There is no folder to resolve to, so the result keeps the
    // link's own path and the note says it is not a directory.
    ASSERT_EQ(symlink((folder + "gone").c_str(), (folder + "dangling").c_str()), 0);
    using N = Kiv_Gui_Wizard_Note;
    struct Case {
        std::string path;
        bool acceptable;
        N note;
        std::string folder, said;
    } cases[] = {
        {folder + "lnkws", false, N::INSIDE_WORKSPACE, folder + "ws/nested/",
         "Selected path is inside the Kiv Workspace " + folder + "ws/."},
        {folder + "lnkws/deeper/", false, N::NOT_A_DIRECTORY, folder + "ws/nested/deeper/",
         "Selected path is not a directory."},
        {folder + "ws/../empty", true, N::NONE, folder + "empty/", ""},
        {folder + "lnkws/../empty/", true, N::NONE, folder + "empty/", ""},  // ".." as the path reads
        {folder + "./empty/.//", true, N::NONE, folder + "empty/", ""},
        {folder + "empty/../ws/nested", false, N::INSIDE_WORKSPACE, folder + "ws/nested/",
         "Selected path is inside the Kiv Workspace " + folder + "ws/."},
        {folder + "dangling/", false, N::NOT_A_DIRECTORY, folder + "dangling/", "Selected path is not a directory."},
    };
    for (const Case &c : cases) {
        Kiv_Gui_Wizard_Path p = kiv_gui_wizard_check_path(c.path);
        EXPECT_EQ(p.acceptable, c.acceptable) << c.path;
        EXPECT_EQ(p.note, c.note) << c.path;
        EXPECT_EQ(p.folder, c.folder) << c.path;
        EXPECT_EQ(kiv_gui_wizard_note_text(p), c.said) << c.path;
    }
}

TEST(Gui_Wizard, LocalServerWarningAndConfirmRule) {
    Array<Kiv_Connection_Def> defs = {
        {"", "LocalHost", "9000", "a@b"}, {"", "127.0.0.1", "9100", "a@b"}, {"", "srv", "9200", "a@b"}};
    // An empty port field still stands for a port, and the clash is tested against that one, not
    // against the empty text.
    EXPECT_TRUE(kiv_gui_wizard_local_server_clash(defs, kiv_gui_wizard_effective_port("")));
    EXPECT_TRUE(kiv_gui_wizard_local_server_clash(defs, "9100"));
    EXPECT_FALSE(kiv_gui_wizard_local_server_clash(defs, "9200"));  // not this machine
    EXPECT_FALSE(kiv_gui_wizard_local_server_clash(defs, "9300"));

    // The values are given in the order of the members: mode, acceptable, note, folder, workspace.
    // The rule under test looks at the first two, so the others stay at their defaults.
    Kiv_Gui_Wizard_Path create{Kiv_Gui_Wizard_Mode::CREATE, true, {}, {}, {}};
    Kiv_Gui_Wizard_Path open{Kiv_Gui_Wizard_Mode::OPEN, true, {}, {}, {}};
    Kiv_Gui_Wizard_Path bad{Kiv_Gui_Wizard_Mode::CREATE, false, {}, {}, {}};
    struct Case {
        const Kiv_Gui_Wizard_Path *path;
        bool connection, built_in, port, can;
    } cases[] = {
        {&create, true, false, false, true},  // the port counts only for a built-in server
        {&create, false, false, true, false}, {&create, true, true, false, false},
        {&create, true, true, true, true},    {&open, false, true, false, true},  // opening asks for nothing more
        {&bad, true, false, true, false},
    };
    // Opening needs an acceptable path and nothing else. Creating also needs a connection, and a
    // valid port if the server is built in: {create, true, true, false} fails on the port alone,
    // while {create, true, false, false} passes because the port is not asked for.
    for (const Case &c : cases)
        EXPECT_EQ(kiv_gui_wizard_can_confirm(*c.path, c.connection, c.built_in, c.port), c.can)
            << (int)c.path->mode << c.connection << c.built_in << c.port;
}

// A disabled confirmation says why, and says nothing when it is enabled.
TEST(Gui_Wizard, ADisabledConfirmationSaysWhy) {
    Kiv_Gui_Wizard_Path empty;
    Kiv_Gui_Wizard_Path create{Kiv_Gui_Wizard_Mode::CREATE, true, Kiv_Gui_Wizard_Note::NONE, "/w/", ""};
    Kiv_Gui_Wizard_Path open{Kiv_Gui_Wizard_Mode::OPEN, true, Kiv_Gui_Wizard_Note::ALREADY_WORKSPACE, "/w/", ""};
    Kiv_Gui_Wizard_Path missing{Kiv_Gui_Wizard_Mode::CREATE, false, Kiv_Gui_Wizard_Note::NOT_A_DIRECTORY, "/w/", ""};
    Kiv_Gui_Wizard_Path around{Kiv_Gui_Wizard_Mode::CREATE, false, Kiv_Gui_Wizard_Note::HOLDS_WORKSPACE, "/w/",
                               "/w/ws/"};
    // Serves both as the problem handed in and as the reason expected back, since a connection
    // problem is passed on word for word.
    const std::string_view bad_email = "Enter an email address (name@host).";
    struct Case {
        const Kiv_Gui_Wizard_Path *path;
        std::string_view connection_problem;
        bool built_in, port;
        std::string_view reason;
    } cases[] = {
        {&empty, "", false, true, "Choose the Workspace's folder first."},
        {&missing, "", false, true, "The Workspace's folder does not exist."},
        {&missing, bad_email, false, true, "The Workspace's folder does not exist."},  // the first thing to mend
        {&around, "", false, true, "A Workspace cannot lie inside another or hold one."},
        {&create, bad_email, false, true, bad_email},
        {&create, "", true, false, "The port must be a number from 1024 to 65535."},
        {&create, "", false, false, ""},  // the port counts only for a built-in server
        {&create, "", true, true, ""},
        {&open, bad_email, true, false, ""},  // opening asks for nothing more
    };
    // Only one reason is given, and the path comes before the connection: a missing folder
    // together with a bad address reports the folder. The second check ties this function to
    // kiv_gui_wizard_can_confirm, so a rule added to one of them has to be added to the other.
    for (const Case &c : cases) {
        std::string_view reason = kiv_gui_wizard_blocked_reason(*c.path, c.connection_problem, c.built_in, c.port);
        EXPECT_EQ(reason, c.reason) << c.path->folder << c.connection_problem << c.built_in << c.port;
        // A reason exactly when the button is disabled.
        EXPECT_EQ(reason.empty(), kiv_gui_wizard_can_confirm(*c.path, c.connection_problem.empty(), c.built_in, c.port))
            << c.reason;
    }
}

TEST(Gui_Wizard, OnlyAPathThatNamesNothingCanBeMadeAFolder) {
    std::string folder = make_test_folder();
    ASSERT_TRUE(save_file_atomic(folder + "a_file", "x"));
    EXPECT_FALSE(kiv_gui_wizard_can_make_folder(""));
    // A folder that already exists needs no making, so the answer is false here too.
    EXPECT_FALSE(kiv_gui_wizard_can_make_folder(folder));
    EXPECT_FALSE(kiv_gui_wizard_can_make_folder(folder + "a_file"));
    // A trailing "/" does not turn the name of a file into a free one.
    EXPECT_FALSE(kiv_gui_wizard_can_make_folder(folder + "a_file/"));
    EXPECT_TRUE(kiv_gui_wizard_can_make_folder(folder + "new"));
    // A parent that is missing as well is no obstacle.
    EXPECT_TRUE(kiv_gui_wizard_can_make_folder(folder + "new/deeper/"));
}

// What the wizard's confirmation does to the GUI's lists and the disk.
struct Wizard_Confirm : ::testing::Test {
    std::string folder;
    Kiv_Gui gui;
    void SetUp() override {
        folder = make_test_folder();
        ASSERT_TRUE(use_test_app_data(folder, Kiv_App_Mode::GUI));
        // The wizard's state is global and survives from one test to the next, so it is reset
        // before and after each of them.
        gui_wizard = Kiv_Gui_Wizard{};
    }
    void TearDown() override {
        // A confirmed wizard adds its client to this list, and the fixture destroys what is in it.
        // Clients a test makes itself are not in the list and have to be destroyed by that test.
        for (Kiv_Client *c : gui.clients) kiv_client_destroy(c, false);
        gui_wizard = Kiv_Gui_Wizard{};
        // The application object is shared with other tests, so the mode set for the GUI is put
        // back.
        app->mode = Kiv_App_Mode::CLI;
    }
};

TEST_F(Wizard_Confirm, AFolderThatCannotBeOpenedSaysSoAndLeavesNothing) {
    // Open in another client (its single-instance lock held), and a name no workspace path may hold.
    std::string busy = folder + "busy/";
    ASSERT_TRUE(make_directory_recursive(busy));
    Kiv_Client *holder =
        kiv_client_create_from_workspace(busy, Kiv_Logger_Output::NONE, false, true, false, test_client_options());
    ASSERT_NE(holder, nullptr);
    // The escape makes one backslash in the folder's name.
    std::string odd = folder + "odd\\name/";
    ASSERT_TRUE(make_directory_recursive(odd));
    for (const std::string &path : {busy, odd}) {
        gui.is_creating_workspace = true;
        gui_wizard.built_in = true;
        gui_fixed_set(&gui_wizard.fields.email, "ada@example.com");
        Kiv_Gui_Wizard_Path p = kiv_gui_wizard_check_path(path);
        // The path check accepts both folders, so the refusal that follows comes from the attempt
        // to open them and not from the form's own rule.
        ASSERT_TRUE(p.acceptable) << path;
        EXPECT_FALSE(kiv_gui_wizard_confirm(&gui, p)) << path;
        EXPECT_NE(gui_wizard.error.find("Could not open"), std::string::npos) << gui_wizard.error;
        EXPECT_TRUE(gui.is_creating_workspace);  // the form stays, with its line
        EXPECT_TRUE(gui.clients.empty());
        EXPECT_TRUE(gui.local_folders.empty());
        EXPECT_TRUE(gui.connection_defs.empty());
        // The built-in server was ticked, so a confirmation that got further would have left this
        // folder. The failure must leave neither it nor a connection behind.
        EXPECT_FALSE(file_exists(path + ".kiv_server")) << path;
    }
    // Checked for the odd folder alone: the busy one rightly has a .kiv/ from the client that
    // holds it.
    EXPECT_FALSE(file_exists(odd + ".kiv"));
    kiv_client_destroy(holder, false);
}

TEST_F(Wizard_Confirm, CreateAroundAWorkspaceSaysSoAndMakesNothing) {
    std::string ws = folder + "around/inner/";
    ASSERT_TRUE(make_directory_recursive(ws));
    Kiv_Client *maker =
        kiv_client_create_from_workspace(ws, Kiv_Logger_Output::NONE, false, true, false, test_client_options());
    ASSERT_NE(maker, nullptr);
    // Destroying the client leaves the workspace on disk and gives up its lock, so the refusal
    // below is about the folder and not about a client still running in it.
    kiv_client_destroy(maker, false);
    const std::string around = folder + "around/";
    gui.is_creating_workspace = true;
    gui_wizard.built_in = true;
    gui_fixed_set(&gui_wizard.fields.email, "ada@example.com");
    // As the form sees it every frame: the folders in it are not listed then.
    Kiv_Gui_Wizard_Path p = kiv_gui_wizard_check_path(around);
    // Acceptable at this point although a workspace lies inside. The confirmation therefore has to
    // look into the folder itself before it makes anything, and cannot rely on the result it is
    // given.
    ASSERT_TRUE(p.acceptable);
    EXPECT_FALSE(kiv_gui_wizard_confirm(&gui, p));
    EXPECT_EQ(gui_wizard.error, "Selected path holds the Kiv Workspace " + ws + ".");
    EXPECT_TRUE(gui.is_creating_workspace);
    EXPECT_TRUE(gui.clients.empty());
    EXPECT_TRUE(gui.local_folders.empty());
    EXPECT_FALSE(file_exists(around + ".kiv"));
    EXPECT_FALSE(file_exists(around + ".kiv_server"));
}

// The form outlives each use: opened again after a cancel it shows what was
// typed last time (the reason a refused confirmation gave is not kept).
TEST_F(Wizard_Confirm, EachUseOfTheWizardShowsWhatWasTypedLastTime) {
    gui.is_creating_workspace = false;
    kiv_gui_wizard_open(&gui);
    // Eleven characters and the terminating zero make the 12 bytes.
    memcpy(gui_wizard.path, "/somewhere/", 12);
    gui_wizard.built_in = true;
    gui_fixed_set(&gui_wizard.built_in_port, "9100");
    gui_fixed_set(&gui_wizard.fields.email, "ada@example.com");
    // Stands for a refusal in the earlier use: opening the form again must clear this line while
    // the typed fields stay.
    gui_wizard.error = "Selected path is not a directory.";
    gui.is_creating_workspace = false;  // cancelled
    kiv_gui_wizard_open(&gui);
    EXPECT_TRUE(gui.is_creating_workspace);
    EXPECT_STREQ(gui_wizard.path, "/somewhere/");
    EXPECT_TRUE(gui_wizard.built_in);
    EXPECT_EQ(gui_fixed_view(gui_wizard.built_in_port), "9100");
    EXPECT_EQ(gui_fixed_view(gui_wizard.fields.email), "ada@example.com");
    EXPECT_EQ(gui_wizard.error, "");
}

TEST_F(Wizard_Confirm, OpenRegistersAnExistingWorkspaceAndChangesNothingElse) {
    std::string ws = folder + "ws/";
    ASSERT_TRUE(make_directory_recursive(ws));
    Kiv_Client *maker =
        kiv_client_create_from_workspace(ws, Kiv_Logger_Output::NONE, false, true, false, test_client_options());
    ASSERT_NE(maker, nullptr);
    kiv_client_destroy(maker, false);
    // Kept to compare the whole file afterwards: opening must not rewrite the settings of an
    // existing workspace.
    std::string cfg = file_text(ws + ".kiv/workspace.cfg");

    gui.is_creating_workspace = true;
    gui_wizard.built_in = true;  // ticked in an earlier use and not shown now
    Kiv_Gui_Wizard_Path p = kiv_gui_wizard_check_path(ws);
    // The tick for a built-in server above must have no effect in this mode, which the missing
    // server folder and the empty connection list confirm below.
    ASSERT_EQ(p.mode, Kiv_Gui_Wizard_Mode::OPEN);
    ASSERT_TRUE(kiv_gui_wizard_confirm(&gui, p));
    EXPECT_FALSE(gui.is_creating_workspace);
    ASSERT_EQ(gui.clients.size(), 1u);
    EXPECT_EQ(gui.current_client_index, 0);
    EXPECT_EQ(gui.local_folders, Array<std::string>{ws});
    EXPECT_TRUE(gui.connection_defs.empty());
    EXPECT_FALSE(file_exists(ws + ".kiv_server"));
    EXPECT_EQ(file_text(ws + ".kiv/workspace.cfg"), cfg);
    // The list of workspaces is already on disk when the confirmation returns, not only in memory.
    EXPECT_NE(file_text(app->app_data_path + "workspaces.db").find(ws), std::string::npos);

    // Opened again: the same client, no second entry.
    ASSERT_TRUE(kiv_gui_wizard_confirm(&gui, p));
    // The first client still has this workspace open, so a second one could not open it, as with
    // the busy folder above. The confirmation has to find the folder in the list and succeed with
    // the client already there.
    EXPECT_EQ(gui.clients.size(), 1u);
    EXPECT_EQ(gui.local_folders.size(), 1u);
}

}  // namespace

namespace {

// The header bar drawn for a client of a workspace on the one branch of a project.
struct Header : ::testing::Test {
    Kiv_Gui gui;
    Kiv_Gui_Main_Window main;
    // Null until SetUp has made the client, which lets TearDown run after an early failure.
    Kiv_Client *c = nullptr;
    std::string ws;
    void SetUp() override {
        std::string folder = make_test_folder();
        ASSERT_TRUE(use_test_app_data(folder, Kiv_App_Mode::GUI));
        ws = folder + "ws/";
        ASSERT_TRUE(make_directory_recursive(ws));
        c = kiv_client_create_from_workspace(ws, Kiv_Logger_Output::NONE, false, true, false, test_client_options());
        ASSERT_NE(c, nullptr);
        // The project and its branch have to be known to the client before it can switch to them,
        // so the actions are processed first. No server takes part: the client stays disconnected,
        // which the header shows.
        Array<Kiv_Admin_Action> actions = {project_add_action(1, "game"), branch_add_action(1, 1, "main")};
        kiv_client_process_admin_actions(c, actions);
        kiv_client_switch_branch(c, 1, 1, false);
        gui.clients.push_back(c);
        gui.current_client_index = 0;
        gui.main_window = &main;
    }
    void TearDown() override {
        // The main window is a member of this fixture and not owned by the GUI, so the pointer is
        // taken back before the client goes.
        gui.main_window = nullptr;
        if (c) kiv_client_destroy(c, false);
        app->mode = Kiv_App_Mode::CLI;
    }
    // The header is drawn anew in each frame. Tests run a few frames after an input, so that the
    // click is taken and a popup it opens gets drawn.
    void frames(Kiv_Gui_Harness &h, int n) {
        h.frames(n, [&] {
            gui_style_update();
            Kiv_Gui_Harness::window(
                "main", [&] { kiv_gui_header_bar(&gui, c); }, ImVec2(1000, 200));
        });
    }
    // The arrow right of the get button, and the entries of its popup.
    ImVec2 arrow() {
        // Found by name, so at least one frame must have drawn the window before this is called:
        // the pointer is used without a check.
        ImGuiWindow *w = ImGui::FindWindowByName("main");
        const ImGuiStyle &s = ImGui::GetStyle();
        // Repeats the header's own measures: the label's width and 15 pixels on either side. It
        // holds only while the button reads "Get Latest", and a change of label or padding in the
        // header bar has to be made here as well.
        f32 get_w = ImGui::CalcTextSize("Get Latest").x + 2 * 15;
        return ImVec2(w->DC.CursorStartPos.x + 8 - s.WindowPadding.x + get_w + ImGui::GetFrameHeight() / 2 + 2,
                      w->DC.CursorStartPos.y + ImGui::GetFrameHeight() / 2 + 2);
    }
};

TEST_F(Header, TheGetTypeChoiceIsSavedAtOnceAndDisconnectedAsksForAServer) {
    Kiv_Gui_Harness h;
    frames(h, 3);
    EXPECT_TRUE(h.shows("Get Latest")) << h.text;
    EXPECT_TRUE(h.shows("Connect to Server")) << h.text;  // disconnected
    h.click(arrow());
    frames(h, 3);
    ImGuiWindow *popup = ImGui::FindWindowByName("##choose-get-type");
    ImGuiContext &g = *ImGui::GetCurrentContext();
    ASSERT_GT(g.OpenPopupStack.Size, 0) << h.text;
    // The popup opened last is at the back of the stack, and its window gives the origin from
    // which the entry's position is measured.
    popup = g.OpenPopupStack.back().Window;
    ASSERT_NE(popup, nullptr);
    // The second entry, "Get Stable".
    h.click(ImVec2(popup->ContentRegionRect.Min.x + 20,
                   popup->ContentRegionRect.Min.y + ImGui::GetTextLineHeightWithSpacing() * 1.5f));
    // The click went 1.5 rows down: the first entry covers 0 to 1 and the second 1 to 2, so this
    // is the middle of the second.
    frames(h, 3);
    EXPECT_EQ(c->workspace->get_type, Kiv_Get_Type::GET_STABLE);
    EXPECT_TRUE(h.shows("Get Stable")) << h.text;
    // The choice is stored as a number, so the order of the values in Kiv_Get_Type is part of the
    // file format: reordering them would change what saved workspaces mean. Nothing but the click
    // and a few frames has happened, so the choice does not wait for a shutdown to be saved.
    EXPECT_NE(file_text(ws + ".kiv/workspace.cfg").find("get_type = 1"), std::string::npos);

    // Without an e-mail, "Connect to Server" asks for the connection.
    c->email.clear();
    kiv_gui_connect_to_server(&gui);
    // The call leaves the popup's name as a request on the main window, and no frame has to be
    // drawn to see it.
    EXPECT_EQ(main.request_open_popup, "Connect To Server");
}

}  // namespace
