// The git importer window: its decisions as tables (selection, filter,
// e-mails, commit rows, start-from hash, replacements), and the window in a
// headless widget context: nothing can be reviewed before the data is read,
// the gate before starting, the held stop button on a test clock, and the
// chooser of the git program.
#include <cstdlib>
#include <gtest/gtest.h>

#include "Platform/Platform_File.h"
#include "Platform/Platform_Sleep.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Path_Dialog.h"
#include "gui/admin/Kiv_Git_Import_Panel.h"

#include "Kiv_Gui_Harness.h"
#include "test_support.h"

namespace {

// Tests the git importer in two layers. The model tests call the window's free functions on
// hand-built imports and panels, with no window drawn. The window tests share a fixture whose
// draw() runs one frame of the real panel, while find() and click() drive it with the mouse
// through draw(). State passes between them in the client's import, the global panel state and the
// clock test_now, so SetUp and TearDown put the last two back. A window test fills the import,
// draws twice, then looks for its button.
Array<bool> rows(std::string_view marks) {
    Array<bool> out;
    for (char c : marks) out.push_back(c == 'x');
    return out;
}
// An import's commits from first to last, at current; the rest as a new run has them.
Kiv_Import_Git_Commits_Importing importing(s64 first, s64 last, s64 current, f64 time_started = 0) {
    Kiv_Import_Git_Commits_Importing out;
    out.first = first;
    out.last = last;
    // The index of the commit to import next, while last is inclusive: with first 0 and last 2, a
    // current of 0 means none is done and 3 means all are.
    out.current = current;
    out.time_started = time_started;
    return out;
}
// The reverse of rows(), so that a failed comparison prints the whole selection as a readable
// string.
std::string marks(const Array<bool> &selected) {
    std::string out;
    for (bool b : selected) out += b ? 'x' : '.';
    return out;
}

TEST(Git_Import_Panel_Model, SelectionFollowsClicksAndModifiers) {
    // The steps share one selection and one anchor, so their order matters. The second row extends
    // from anchor 3 to 7 and leaves the anchor at 7; the third then clears 7 back to 5, which
    // leaves rows 3 and 4.
    struct Step {
        const char *what;
        s64 row;
        bool ctrl, shift, right;
        const char *after;
        s64 anchor;
    } steps[] = {
        {"a click selects only its row", 3, false, false, false, "...x......", 3},
        {"shift extends from the anchor", 7, false, true, false, "...xxxxx..", 7},
        {"ctrl+shift unselects from the anchor", 5, true, true, false, "...xx.....", 5},
        {"ctrl flips one row", 0, true, false, false, "x..xx.....", 0},
        {"ctrl flips it back", 0, true, false, false, "...xx.....", 0},
        {"a right click on a selected row keeps the selection", 4, false, false, true, "...xx.....", 4},
        {"a right click elsewhere selects only that row", 9, false, false, true, ".........x", 9},
        {"a plain click starts again", 1, false, false, false, ".x........", 1},
    };
    Array<bool> selected = rows("..........");
    // -1 stands for no anchor, as before the first click.
    s64 anchor = -1;
    for (const Step &s : steps) {
        if (s.right)
            kiv_gui_import_select_right_click(&selected, &anchor, s.row);
        else
            kiv_gui_import_select_click(&selected, &anchor, s.row, s.ctrl, s.shift);
        EXPECT_EQ(marks(selected), s.after) << s.what;
        EXPECT_EQ(anchor, s.anchor) << s.what;
    }
    // Shift without an anchor selects the row alone.
    selected = rows("....");
    // The table left the anchor at row 1. Without this reset the shift click on row 2 would extend
    // from there and select two rows.
    anchor = -1;
    kiv_gui_import_select_click(&selected, &anchor, 2, false, true);
    EXPECT_EQ(marks(selected), "..x.");

    // Ctrl+A over the users selects every new one.
    Array<Kiv_Import_User> users(5);
    // Users 0 and 1 lead the list and user 3 stands between new ones, so the marks can tell a
    // skipped leading run from a check made per user.
    users[0].already_exists = users[1].already_exists = users[3].already_exists = true;
    selected = rows(".....");
    kiv_gui_import_select_all_users(&selected, &anchor, users);
    EXPECT_EQ(marks(selected), "..xxx");  // only the existing users at the start are left out
    // The anchor ends on the last row, as if the range had been drawn from row 2 down to it.
    EXPECT_EQ(anchor, 4);
}

// Fills the shown and the lower-case fields from the same text, so callers must pass lower case or
// the filter cases would compare against the wrong form. The two e-mail lists run in parallel, one
// entry per address.
Kiv_Import_User user(std::string_view name_lowercase, std::initializer_list<std::string_view> emails_lowercase) {
    Kiv_Import_User u;
    u.username = u.username_lowercase = name_lowercase;
    for (std::string_view e : emails_lowercase) {
        u.emails.push_back(e);
        u.emails_lowercase.push_back(e);
    }
    return u;
}

TEST(Git_Import_Panel_Model, FilterShowsUsersMatchingAnyTerm) {
    // Cy is reached by "bob" through the second address alone, which shows that the search goes
    // past the first one. Dee has no address, so the empty list is covered too.
    Array<Kiv_Import_User> users = {user("ann lee", {"ann@studio.org"}), user("bob", {"robert@home.net"}),
                                    user("cy", {"cy@x.org", "bobcat@y.org"}), user("dee", {})};
    // A term matches anywhere in a name or address. An empty term would be found in every text, so
    // the two spaces in "zed  ann" must not make one that shows everybody.
    struct Case {
        const char *filter;
        const char *visible;
    } cases[] = {
        {"ann bob", "xxx."},   // a name, or one of the e-mails
        {"  \t ", "xxxx"},     // blank: everyone
        {"ANN", "x..."},       // upper case matches lower-cased names
        {"home.net", ".x.."},  // e-mails count
        {"zed  ", "...."},     // trimmed; nothing matches
        {"zed  ann", "x..."},  // an empty term between two spaces matches nothing, the others still do
    };
    for (const Case &c : cases) {
        // Starts empty on purpose: the filter has to size it to one flag per user, and the
        // comparison with four marks checks that length as well.
        Array<bool> visible;
        kiv_gui_import_filter_users(users, c.filter, &visible);
        EXPECT_EQ(marks(visible), c.visible) << c.filter;
    }
}

TEST(Git_Import_Panel_Model, EmailValidity) {
    // The cases ask for exactly one @ with text on both sides of it.
    struct Case {
        const char *email;
        bool valid;
    } cases[] = {{"a@b.org", true}, {"", false}, {"@b.org", false}, {"a@b@c", false}, {"a@", false}, {"ab", false}};
    for (const Case &c : cases) EXPECT_EQ(kiv_gui_import_email_valid(c.email), c.valid) << c.email;
}

TEST(Git_Import_Panel_Model, CommitRowsElideTheMiddleOfLongLists) {
    // count is the number of all commits, not of those after from: 5 and 12 give the rows 5 to 11,
    // seven in all. Up to 20 rows are listed whole. With 25 commits the list is 0 to 9, the
    // marker, then 15 to 24, which makes 21 entries.
    struct Case {
        s64 from, count;
        s64 shown, first, elided_at, last;
    } cases[] = {
        {0, 20, 20, 0, -1, 19},
        {0, 21, 21, 0, 10, 20},
        {0, 25, 21, 0, 10, 24},
        {5, 12, 7, 5, -1, 11},
    };
    for (const Case &c : cases) {
        Array<s64> r = kiv_gui_import_commit_rows(c.from, c.count);
        SCOPED_TRACE(c.count);
        // Asserted rather than expected, because front() and back() below need a list that is not
        // empty.
        ASSERT_EQ((s64)r.size(), c.shown);
        EXPECT_EQ(r.front(), c.first);
        EXPECT_EQ(r.back(), c.last);
        // Stays -1 when the list has no marker, which is what the cases with short lists expect.
        s64 elided = -1;
        for (size_t i = 0; i < r.size(); i++)
            if (r[i] == KIV_GUI_IMPORT_ELIDED_ROW) elided = (s64)i;
        EXPECT_EQ(elided, c.elided_at);
        if (elided >= 0) {
            // The row after the marker starts the last ten: with 25 commits that is 15.
            EXPECT_EQ(r[(size_t)elided + 1], c.count - 10);
        }
    }
}

TEST(Git_Import_Panel_Model, StartFromHashMatchesWholeHashesOnly) {
    Kiv_Import_Git import;
    import.commits.resize(12);
    const char *hashes[] = {"a1", "b2", "c3", "d4", "5e6f708", "f6"};
    for (size_t i = 0; i < std::size(hashes); i++) import.commits[i].hash = hashes[i];
    Kiv_Gui_Import_Panel panel;
    // The text buffers have to exist before kiv_gui_import_buffer_set writes into them.
    kiv_gui_import_panel_allocate_buffers(&panel);
    // The order tells more than the single cases. The first leaves the start at 4, so the prefix
    // after it must bring it back to 0, and the empty field must then clear the invalid mark that
    // the prefix set.
    struct Case {
        const char *typed;
        s64 from;
        bool invalid;
        const char *buffer_after;
    } cases[] = {
        {"5E6F708", 4, false, "5e6f708"},  // capitals are a hash's small letters
        {"5e6f", 0, true, "5e6f"},         // a prefix is no hash
        {"", 0, false, ""},
        {"c3", 2, false, "c3"},
    };
    // Set up before the loop, so that the message logged for the unknown hash is caught.
    Log_Capture log;
    for (const Case &c : cases) {
        kiv_gui_import_buffer_set(&panel.from_hash_buffer, c.typed);
        kiv_gui_import_apply_from_hash(&import, &panel);
        EXPECT_EQ(import.commit_from_index, c.from) << c.typed;
        EXPECT_EQ(panel.invalid_from_hash, c.invalid) << c.typed;
        EXPECT_EQ(kiv_gui_import_buffer_text(panel.from_hash_buffer), c.buffer_after);
    }
    EXPECT_TRUE(log.contains("Failed to find commit with short hash 5e6f, falling back to all commits"));
}

TEST(Git_Import_Panel_Model, ReplacedAuthorsAreNotCreatedUntilGivenARole) {
    Kiv_Import_Git import;
    import.users_state = Kiv_Task_State::OK;
    import.users = {user("ola", {"ola@studio.org"}), user("ann", {"ann@x.org"}), user("bo", {"bo@x.org"}),
                    user("cy", {"cy@x.org"}), user("dee", {"dee@x.org"})};
    import.users[0].already_exists = true;
    Kiv_Gui_Import_Panel panel;
    // Both flag lists run parallel to import.users. An action touches a row that is selected and
    // visible, here rows 1 to 3.
    panel.users_visible.assign(5, true);
    panel.users_selected = rows(".xxxx");
    panel.users_visible[4] = false;  // hidden by the filter: left alone
    // Five users less the one who already exists.
    EXPECT_EQ(kiv_gui_import_count_users_to_import(import), 4);

    kiv_gui_import_users_replace_with(&import, panel, 3);  // cy stands for ann and bo
    // Ann and bo are dropped from the four, cy and dee remain.
    EXPECT_EQ(kiv_gui_import_count_users_to_import(import), 2);
    EXPECT_EQ(kiv_gui_import_user_action(import.users[1]), "cy");
    EXPECT_EQ(kiv_gui_import_user_action(import.users[2]), "cy");
    EXPECT_FALSE(import.users[3].do_not_import);  // the replacement itself stays
    EXPECT_FALSE(import.users[4].do_not_import);

    // Giving a role undoes the replacement, so ann and bo count again and their action reads as
    // the role instead of "cy".
    kiv_gui_import_users_set_role(&import, panel, Kiv_User_Role::NORMAL);
    EXPECT_EQ(kiv_gui_import_count_users_to_import(import), 4);
    EXPECT_EQ(kiv_gui_import_user_action(import.users[1]), "Normal");
    EXPECT_EQ(import.users[0].role, Kiv_User_Role::INACTIVE);  // an existing user is never changed

    kiv_gui_import_users_do_not_import(&import, panel);
    EXPECT_EQ(kiv_gui_import_user_action(import.users[1]), "Do not import");
    import.do_not_import_users = true;
    // The switch for the whole import outweighs the choice per user: dee, untouched by the action
    // above, no longer counts either. The number of new users is a plain fact about the list and
    // stays at 4.
    EXPECT_EQ(kiv_gui_import_count_users_to_import(import), 0);
    EXPECT_EQ(kiv_gui_import_count_new_users(import), 4);

    // The selected e-mail first on the clipboard.
    Kiv_Import_User two = user("eve", {"a@x.org", "b@x.org", "c@x.org"});
    two.selected_email_index = 1;
    EXPECT_EQ(kiv_gui_import_user_emails_text(two), "b@x.org\na@x.org\nc@x.org");
}

TEST(Git_Import_Panel_Model, StoppedTextNamesWhereTheCommitsStopped) {
    Kiv_Import_Git import;
    import.commits.resize(3);
    const char *hashes[] = {"a1", "b2", "c3"};
    const char *subjects[] = {"One", "Two", "Three"};
    for (size_t i = 0; i < 3; i++) {
        import.commits[i].hash = hashes[i];
        import.commits[i].subject = subjects[i];
    }
    import.commits_importing = importing(0, 2, 0);
    // current picks the sentence. At first nothing is done and the commit named is the one to
    // begin with; in between it is the next one. At 3 it stands one past the end of the three
    // commits, so the text has to name commit 2 instead of reading commits[3].
    struct Case {
        s64 current;
        const char *text;
    } cases[] = {
        {0, "Import was stopped. No commit was imported yet, first would be a1 \"One\"."},
        {2, "Import was stopped. Some commits were already imported, the next one would be c3 \"Three\"."},
        {3, "Import was stopped. All commits were already imported, the last was c3 \"Three\"."},
    };
    for (const Case &c : cases) {
        import.commits_importing.current = c.current;
        EXPECT_EQ(kiv_gui_import_stopped_text_tprint(import), c.text);
    }
}

TEST(Git_Import_Panel_Model, AStopOfItsOwnLeadsWithItsReasonAndTheCountsTellWhatWasMade) {
    Kiv_Import_Git import;
    import.commits.resize(3);
    const char *hashes[] = {"a1", "b2", "c3"};
    for (size_t i = 0; i < 3; i++) {
        import.commits[i].hash = hashes[i];
        import.commits[i].subject = "S";
    }
    import.commits_importing = importing(0, 2, 2);
    import.stop_reason = "Changelist 9 of ben came to the branch. Get the latest, then continue the import.";
    // The reason goes in front and a blank line sets it apart; the usual sentence about the next
    // commit follows unchanged.
    EXPECT_EQ(kiv_gui_import_stopped_text_tprint(import),
              "The import stopped by itself: Changelist 9 of ben came to the branch. Get the latest, then continue "
              "the import.\n\nSome commits were already imported, the next one would be c3 \"S\".");

    import.commit_hash_to_cl_id["a1"] = 5;
    // current is 2 and first is 0, so two commits were read. The changelists made are counted from
    // the hash map, which holds one entry so far.
    EXPECT_EQ(kiv_gui_import_counts_text_tprint(import), "Changelists made: 1 from 2 commits read.");
    import.commits_importing.empty_commits = {1};
    import.commits_importing.num_paths_left_out = 2;
    import.commits_importing.current = 3;
    import.commit_hash_to_cl_id["c3"] = 6;
    // The numbers add up: three commits read are two in the map and one empty. empty_commits holds
    // indexes into commits, so 1 is printed as b2.
    EXPECT_EQ(kiv_gui_import_counts_text_tprint(import),
              "Changelists made: 2 from 3 commits read. 1 commits changed nothing the workspace holds and made no "
              "changelist: b2. 2 paths were left out (links, executable bits); the log names each.");

    import.state = Kiv_Import_Git_State::FAILED;
    import.failure = "git checkout of c3 failed";
    import.commits_importing.current = 2;
    // current stays on the commit that failed, so its hash is the place to start again from: with
    // current 2, a1 and b2 are behind it.
    EXPECT_EQ(kiv_gui_import_failed_text_tprint(import),
              "The import failed: git checkout of c3 failed. Mend the cause, then import again from hash c3 (what "
              "came before it is imported).");
}

// ---- The window, headless ----

f64 test_now = 100;

// A client with a workspace folder of its own and no connection, so nobody is logged in unless a
// test adds it. The workspace belongs to the fixture and is lent to the client as a pointer, which
// TearDown takes back.
struct Git_Import_Window : ::testing::Test {
    std::string folder;
    Kiv_Workspace workspace;
    Kiv_Client client;
    Kiv_Gui_Harness h{ImVec2(1200, 900)};

    void SetUp() override {
        folder = make_test_folder();
        workspace.path = folder + "ws/";
        // The window offers no branch without this folder, so every test but the one that deletes
        // it depends on it.
        ASSERT_TRUE(make_directory_recursive(workspace.path + ".git/"));
        client.workspace = &workspace;
        // The panel asks this function for the time. The lambda captures nothing, which is why
        // test_now is a global and not a member.
        kiv_gui_import_panel_now = [] { return test_now; };
        // The test of the stop button moves the clock on, so each test sets its own start.
        test_now = 100;
        kiv_client_import_git_init(&client);
    }
    void TearDown() override {
        // The panel state is global: a page or a typed text left here would show up in the next
        // test.
        kiv_gui_import_panel_state = Kiv_Gui_Import_Panel{};
        kiv_gui_import_panel_now = &seconds_since_init;
        kiv_client_import_git_deinit(&client);
        client.workspace = nullptr;
    }
    // Points at what kiv_client_import_git_init made, so it is of use between SetUp and TearDown.
    Kiv_Import_Git *import() { return client.import; }
    Kiv_Gui_Import_Panel &panel() { return kiv_gui_import_panel_state; }

    // Everything read, as the queries leave it, for one branch.
    void data_read() {
        Kiv_Import_Git *i = import();
        i->version = "2.39.2\n";
        // All five must be OK before the review opens; a test sets one of them back to see it
        // shut.
        i->version_state = i->branches_state = i->users_state = i->commits_state = i->tags_state = Kiv_Task_State::OK;
        i->branches = {"main"};
        i->selected_branch_index = 0;
        i->commits.resize(3);
        const char *hashes[] = {"a1b2c3d", "b2c3d4e", "c3d4e5f"};
        for (size_t k = 0; k < 3; k++) i->commits[k].hash = hashes[k];
    }
    // Set to false by a test that needs the top of the window.
    bool scrolled_to_end = true;
    void draw() {
        // The first call creates the window. Place, size and scroll are set after the frame and
        // shape the next one, so tests draw twice before they look at anything.
        h.frame([&] { (void)kiv_gui_import_panel(&client); });
        // As big as the display and scrolled to its end, where the buttons
        // are (or to its top, where the git program is chosen).
        ImGui::SetWindowPos("Git Importer", ImVec2(0, 0));
        ImGui::SetWindowSize("Git Importer", ImVec2(1200, 900));
        if (ImGuiWindow *w = ImGui::FindWindowByName("Git Importer"))
            ImGui::SetScrollY(w, scrolled_to_end ? w->ScrollMax.y : 0);
    }
    // Where the item of that label is, found by moving the mouse over the
    // window (or only its right end, in finer steps, for a small button
    // there) until the item is hovered.
    ImVec2 find(std::string_view label, bool at_right_end = false) {
        ImGuiWindow *w = ImGui::FindWindowByName("Git Importer");
        if (!w) return ImVec2(-1000, -1000);
        // The id is hashed from the label with the window as its root. An item inside a pushed id
        // or a child window would have another id and not be found.
        const ImGuiID id = w->GetID(std::string(label).c_str());
        // The wide steps of 120 pixels keep the number of frames low but can step over a narrow
        // item. For those at_right_end searches the last 80 pixels in steps of 4.
        const f32 left = at_right_end ? w->Pos.x + w->Size.x - 80 : w->Pos.x + 20, step = at_right_end ? 4 : 120;
        for (f32 y = w->Pos.y; y < w->Pos.y + w->Size.y; y += 6) {
            for (f32 x = left; x < w->Pos.x + w->Size.x; x += step) {
                h.mouse_move(ImVec2(x, y));
                // ImGui works out the hovered item while it draws, so each point tried costs a
                // frame.
                draw();
                if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2(x, y);
            }
        }
        // A point far outside the window, so a test can check x > 0 and a click there hits
        // nothing.
        return ImVec2(-1000, -1000);
    }
    // Pressed and released over two frames, then a frame that shows the result.
    void click(ImVec2 at) {
        h.click(at);
        draw();
        draw();
        draw();
    }
};

TEST_F(Git_Import_Window, NothingIsReviewedBeforeTheDataIsRead) {
    data_read();
    draw();
    draw();
    EXPECT_TRUE(h.shows("Commits (Importing 3 / 3)")) << h.text;
    // Found once while all is read. The same spot is clicked with the tags still running and again
    // when they are done, so the state is the one thing that differs.
    const ImVec2 review = find("Review Import...");
    ASSERT_GT(review.x, 0);

    import()->tags_state = Kiv_Task_State::RUNNING;  // still reading
    click(review);
    EXPECT_EQ(panel().page, Kiv_Gui_Import_Page::SETUP);

    import()->tags_state = Kiv_Task_State::OK;
    click(review);
    EXPECT_EQ(panel().page, Kiv_Gui_Import_Page::REVIEW);
    EXPECT_TRUE(h.shows("3 commits will be imported")) << h.text;
    // Not logged in as an admin or a bot: said, and the start stays shut.
    EXPECT_TRUE(h.shows("Only an Admin or a Bot can import from git")) << h.text;
    const ImVec2 start = find("Start Importing");
    ASSERT_GT(start.x, 0);
    click(start);
    EXPECT_EQ(panel().page, Kiv_Gui_Import_Page::REVIEW);
    EXPECT_TRUE(kiv_client_queue_is_empty(&client));

    // An admin starts it.
    Kiv_Connection connection;
    connection.state = Kiv_Connection_State::AUTHENTICATED;
    // The connection carries just an id; the role is in the user of that id in user_db, so both
    // have to be set up.
    connection.user_id = 1;
    Kiv_User admin;
    admin.data = {1, Kiv_User_Role::ADMIN, "ada@example.com", "ada", 0};
    client.user_db.users.push_back(admin);
    client.connection = &connection;
    draw();
    EXPECT_FALSE(h.shows("Only an Admin or a Bot")) << h.text;
    click(find("Start Importing"));  // the notice above it is gone
    EXPECT_EQ(panel().page, Kiv_Gui_Import_Page::IMPORTING);
    ASSERT_EQ(client.request_queue.requests.size(), 1u);
    EXPECT_EQ(client.request_queue.requests[0].type, Kiv_Queued_Request_Type::GIT_IMPORT);
    // The connection is a local of this test, so the client must not keep its address past the
    // end.
    client.connection = nullptr;
}

TEST_F(Git_Import_Window, WithoutGitFolderNoBranchCanBeChosen) {
    // Takes away what SetUp made, before the first frame is drawn.
    ASSERT_TRUE(delete_directory_recursive(workspace.path + ".git/"));
    import()->version_state = Kiv_Task_State::OK;
    draw();
    draw();
    EXPECT_TRUE(h.shows("No .git folder found at the root of the workspace (i.e. " + workspace.path + ".git/)."))
        << h.text;
    EXPECT_TRUE(kiv_client_queue_is_empty(&client));  // no branch query
}

// The chooser beside Git Path asks the desktop's dialog (here a stand-in
// zenity) for a program and puts the one chosen into the field.
TEST_F(Git_Import_Window, TheChooserBesideGitPathPutsTheProgramChosenInTheField) {
    data_read();
    // No file is made at this path; it is the text that has to travel from the dialog to the
    // field.
    const std::string bin = folder + "bin/", chosen = folder + "tools/git";
    ASSERT_TRUE(make_directory_recursive(bin));
    // The script ignores its arguments and prints the path at once, as zenity prints the file
    // chosen.
    ASSERT_TRUE(write_entire_file(bin + "zenity", "#!/bin/sh\necho '" + chosen + "'\n"));
    ASSERT_TRUE(set_file_permissions(bin + "zenity", 0755));
    // PATH belongs to the whole process, so it is put back by the destructor, also when an ASSERT
    // leaves the test early. saved is a member initializer and so is read before the constructor's
    // body overwrites PATH.
    struct Stub_Path {
        std::string saved = get_environment_variable("PATH");
        explicit Stub_Path(const std::string &folder) { setenv("PATH", folder.c_str(), 1); }
        ~Stub_Path() { setenv("PATH", saved.c_str(), 1); }
    } path(bin + ":/bin:/usr/bin");
    scrolled_to_end = false;
    draw();
    draw();
    const ImVec2 chooser = find("...##choose-git-path", true);
    ASSERT_GT(chooser.x, 0);
    click(chooser);
    // The dialog is a process of its own and takes real time, which the test clock does not move.
    // At most 500 waits of 10 ms, about five seconds, then the assert below reports it as still
    // running.
    for (int i = 0; i < 500 && kiv_gui_path_dialog_running(); i++) {
        kiv_gui_path_dialog_frame();
        sleep_nanoseconds(10'000'000);
    }
    ASSERT_FALSE(kiv_gui_path_dialog_running());
    // The panel takes the finished dialog's answer over while it draws, into the field and the
    // import's path.
    draw();
    EXPECT_EQ(std::string(panel().git_path_buffer.data()), chosen);
    EXPECT_EQ(import()->path, chosen);
}

TEST_F(Git_Import_Window, HoldingStopForThreeSecondsStopsTheImport) {
    data_read();
    import()->state = Kiv_Import_Git_State::IMPORTING_COMMITS;
    import()->commits_importing = importing(0, 2, 1, 90);
    import()->users_importing.time_started = 90;
    // The page is set by hand, so no request is queued and the import stands still at commit 1.
    panel().page = Kiv_Gui_Import_Page::IMPORTING;
    draw();
    draw();
    EXPECT_TRUE(h.shows("Commits: 1 / 3")) << h.text;
    EXPECT_TRUE(h.shows("Importing b2c3d4e: ")) << h.text;
    // ImGui hashes the part from ### on, so the button keeps its id, and with it the press, while
    // the words before it change to a countdown.
    const ImVec2 stop = find("Hold To Stop Importing###stop-importing-button");
    ASSERT_GT(stop.x, 0);

    // Held for two seconds and let go: the import goes on.
    h.mouse_move(stop);
    h.mouse_down();
    // Twenty frames of 0.1 seconds: the last one is drawn 1.9 seconds after the first, short of
    // the three needed.
    for (int i = 0; i < 20; i++) {
        draw();
        test_now += 0.1;
    }
    EXPECT_TRUE(h.shows("Stop Importing in ")) << h.text;
    h.mouse_up();
    draw();
    draw();
    EXPECT_FALSE(import()->want_to_stop);
    EXPECT_TRUE(h.shows("Hold To Stop Importing")) << h.text;

    // Held for three: the import is asked to stop.
    h.mouse_down();
    // The 31st frame is the first to be drawn three seconds after the press; one more leaves room
    // for the rounding of 0.1 added up. The loop ends as soon as the stop is asked for.
    for (int i = 0; i < 32 && !import()->want_to_stop; i++) {
        draw();
        test_now += 0.1;
    }
    EXPECT_TRUE(import()->want_to_stop);
    h.mouse_up();
    draw();
    draw();
    EXPECT_TRUE(h.shows("Stopping Import...")) << h.text;
}

}  // namespace
