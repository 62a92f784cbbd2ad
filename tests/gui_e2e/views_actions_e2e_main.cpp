// The workspace views in the built `kiv gui` on the X server of xvfb-run,
// against a local server, with workspaces made and checked through the
// command line: a conflict resolved as theirs in the resolve window, a chunk
// reverted in the diff panel, a changelist of another branch cherry-picked
// from the changelist menu, and the menu's switches to another branch. The
// test switch KIV_GUI_OPEN opens the views; their widgets are found by the
// texts of the frame dump, and the clicks are made with xdotool
// (gui_driver.h).
#include <gtest/gtest.h>
#include <set>

#include "e2e/kiv_workspaces.h"
#include "gui/Kiv_Gui_Library.h"

#include "gui_driver.h"

namespace {

struct Gui_Views : Kiv_Workspaces {
    Gui_Driver gui;

    void SetUp() override {
        ASSERT_FALSE(get_environment_variable("DISPLAY").empty()) << "run under xvfb-run";
        ASSERT_NO_FATAL_FAILURE(start_server(root + "server/"));
        ASSERT_NO_FATAL_FAILURE(init("a"));
        ASSERT_NO_FATAL_FAILURE(init("b"));
    }
    void TearDown() override {
        if (gui.running) stop_gui();
        Kiv_Workspaces::TearDown();
    }
    void commit(const std::string &who, const std::string &message) {
        std::string out = ok(who, {"commit", "-ws_cl", "1", "-message", message});
        EXPECT_NE(out.find("Committed changelist"), std::string::npos) << out;
    }
    void start_gui(const std::string &who, const std::string &open) {
        gui.init(root, root + "app_" + who + "/");
        gui.log_path = ws(who) + ".kiv/logs/log.txt";
        gui.environment = {"KIV_GUI_OPEN=" + open};
        gui.start({"-workspace", ws(who)});
    }
    void stop_gui() {
        Kiv_Run r = gui.stop();
        EXPECT_EQ(r.result.exit_code, 0) << r.out << r.err;
    }
    // a commits shared.txt and other.txt (changelist 1), makes branch
    // feature from it and commits another shared.txt there (changelist 2);
    // a's workspace stays on feature.
    void a_commits_on_feature() {
        put("a", "shared.txt", "base\n");
        put("a", "other.txt", "other\n");
        commit("a", "first");
        ok("a", {"branch-add", "-project", "1", "-name", "feature", "-cl", "1"});
        ok("a", {"switch-branch", "-project", "1", "-branch", "feature"});
        put("a", "shared.txt", "from feature\n");
        commit("a", "on feature");
    }
    // The Commit or Shelve window of a's default changelist over its edit of
    // notes.txt: the comment typed (the field has the keyboard), then the
    // window's button pressed. The row may end in a lock's mark by then.
    void changelist_window_action(const std::string &mode, std::string_view option, std::string_view comment) {
        ASSERT_NO_FATAL_FAILURE(start_gui("a", mode + ":1"));
        gui.wait(sprint("the edit in the % window", mode), [&](const Frame_Dump &f) {
            return f.find_part(KIV_ICON_FILE_TEXT " notes.txt", "Changes") && f.shows(option);
        });
        gui.move_to(550, 350);
        gui.type(comment);
        gui.wait_shows(comment);
        gui.click_text(mode, mode + " Changelist");
    }
};

// The topmost run that is exactly text in a window whose name holds window.
const Drawn_Text *topmost(const Frame_Dump &d, std::string_view text, std::string_view window) {
    const Drawn_Text *found = nullptr;
    for (const Drawn_Text &t : d.texts) {
        if (t.text == text && t.window.find(window) != std::string::npos && (!found || t.y < found->y)) found = &t;
    }
    return found;
}

TEST_F(Gui_Views, AConflictResolvedAsTheirsTakesTheOtherWorkspacesBytes) {
    put("a", "notes.txt", "first\n");
    commit("a", "first");
    ok("b", {"get-latest"});
    const std::string theirs = "theirs, line one\ntheirs, line two\n";
    put("a", "notes.txt", theirs);
    commit("a", "second");
    put("b", "notes.txt", "mine\n");
    ok("b", {"get-latest"});
    ASSERT_TRUE(has_line(ok("b", {"conflict-list"}), "   [*][!?] notes.txt")) << ok("b", {"conflict-list"});

    ASSERT_NO_FATAL_FAILURE(start_gui("b", "Resolve Conflicts"));
    // The file's box in the column "Theirs".
    // The file cell is the file's row as every list draws it: icon, name and conflict mark.
    const std::string file_row = KIV_ICON_FILE_TEXT " notes.txt " KIV_ICON_NEEDS_RESOLVING;
    Frame_Dump d = gui.wait("the conflict's row", [&](const Frame_Dump &f) {
        return f.find("Theirs", "Resolve Conflicts") && f.find(file_row, "Resolve Conflicts");
    });
    const Drawn_Text *column = d.find("Theirs", "Resolve Conflicts"), *row = d.find(file_row, "Resolve Conflicts");
    ASSERT_TRUE(column && row) << d.listing();
    gui.capture("resolve_conflicts");
    gui.click_at(column->centre_x(), row->centre_y());
    EXPECT_TRUE(wait_for([&] { return file_text(ws("b") + "notes.txt") == theirs; })) << gui.dump().listing();
    gui.wait("the row resolved", [&](const Frame_Dump &f) { return !f.find(file_row, "Resolve Conflicts"); });
    gui.capture("resolved_theirs");
    stop_gui();
    EXPECT_EQ(files("b")["notes.txt"], files("a")["notes.txt"]);
    // Resolved as theirs, as the command line lists it.
    std::string conflicts = ok("b", {"conflict-list"});
    EXPECT_TRUE(has_line(conflicts, "   [!t] notes.txt")) << conflicts;
    // The click discarded B's version: it is kept where a user looks for it.
    std::multiset<std::string> kept;
    for (const auto &[path, bytes] : workspace_files(ws("b") + ".kiv/reverted/")) kept.insert(bytes);
    EXPECT_EQ(kept, std::multiset<std::string>{"mine\n"});
}

TEST_F(Gui_Views, AChunkRevertedInTheDiffPanelWritesTheFileAfterItsBackup) {
    put("b", "notes.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
    commit("b", "first");
    const std::string edited = "1\n2\nTHREE\n4\n5\n6\n7\n8\n9\nTEN\n";
    put("b", "notes.txt", edited);

    ASSERT_NO_FATAL_FAILURE(start_gui("b", "Diff:notes.txt"));
    // The first chunk's button, then the one of the popup it opens.
    Frame_Dump d = gui.wait("the chunks' buttons", [](const Frame_Dump &f) { return topmost(f, "Revert", "Diff"); });
    ASSERT_TRUE(topmost(d, "Revert", "Diff")) << d.listing();
    // Under the file's own row, the second chunk ends at the file's last line, 10.
    EXPECT_TRUE(d.find(KIV_ICON_FILE_TEXT " notes.txt", "Diff")) << d.listing();
    EXPECT_TRUE(d.find("10 TEN", "Diff")) << d.listing();
    EXPECT_FALSE(d.shows("11", "Diff")) << d.listing();
    gui.capture("diff_panel");
    gui.click(*topmost(d, "Revert", "Diff"));
    d = gui.wait_shows("Revert Changes?");
    const Drawn_Text *question = d.find("Revert Changes?");
    ASSERT_TRUE(question) << d.listing();
    gui.click_text("Revert", question->window);
    EXPECT_TRUE(wait_for([&] { return file_text(ws("b") + "notes.txt") == "1\n2\n3\n4\n5\n6\n7\n8\n9\nTEN\n"; }))
        << file_text(ws("b") + "notes.txt") << gui.dump().listing();
    stop_gui();
    // The backup of the file as it was lies in the branch's temporary folder.
    std::string temp = ws("b") + ".kiv/1/1/temp/";
    Array<Directory_Entry> entries;
    ASSERT_TRUE(list_directory(temp, &entries)) << temp;
    s64 backups = 0;
    for (const Directory_Entry &e : entries) {
        if (e.name.rfind("notes.txt_backup_", 0) != 0) continue;
        backups++;
        EXPECT_EQ(file_text(temp + e.name), edited);
    }
    EXPECT_EQ(backups, 1);
}

// The revert window says where an added file goes, and it goes there.
TEST_F(Gui_Views, TheRevertWindowSaysWhereAnAddedFileGoes) {
    put("b", "notes.txt", "1\n");
    commit("b", "first");
    put("b", "added.txt", "only here\n");
    ASSERT_NO_FATAL_FAILURE(start_gui("b", "Revert Changes...:added.txt"));
    Frame_Dump d = gui.wait("the revert window with the added file", [](const Frame_Dump &f) {
        return f.find_part(".kiv/reverted/") && f.find_part("added.txt");
    });
    EXPECT_FALSE(d.find_part("get deleted")) << d.listing();
    gui.capture("revert_window_added_file");
    gui.wait("Revert live", [](const Frame_Dump &f) { return f.shows("Authenticated"); });
    const Drawn_Text *warning = d.find_part(".kiv/reverted/");
    ASSERT_TRUE(warning) << d.listing();
    gui.click_text("Revert", warning->window);
    EXPECT_TRUE(wait_for([&] { return !file_exists(ws("b") + "added.txt"); })) << gui.dump().listing();
    stop_gui();
    Array<Directory_Entry> kept;
    ASSERT_TRUE(list_directory(ws("b") + ".kiv/reverted/", &kept));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(file_text(ws("b") + ".kiv/reverted/" + kept[0].name + "/added.txt"), "only here\n");
}

TEST_F(Gui_Views, ACherryPickOfAnotherBranchsChangelistArrivesAsTheCommandLineSeesIt) {
    ASSERT_NO_FATAL_FAILURE(a_commits_on_feature());
    ok("b", {"get-latest"});

    ASSERT_NO_FATAL_FAILURE(start_gui("b", "ui-changelist-context-menu:2"));
    Frame_Dump d = gui.wait_shows("Merge");
    const Drawn_Text *merge = d.find("Merge");
    ASSERT_TRUE(merge) << d.listing();
    gui.move_to(merge->centre_x(), merge->centre_y());
    gui.click_text("Cherry Pick Only 2");
    EXPECT_TRUE(wait_for([&] { return file_text(ws("b") + "shared.txt") == "from feature\n"; }))
        << gui.dump().listing();
    stop_gui();
    EXPECT_EQ(file_text(ws("b") + "other.txt"), "other\n");
    // The command line finds the merged file among the local changes.
    std::string changes = ok("b", {"changes"});
    EXPECT_NE(changes.find("shared.txt"), std::string::npos) << changes;
    EXPECT_EQ(changes.find("other.txt"), std::string::npos) << changes;
}

// Every file below folder by its path there.
Workspace_Files files_below(const std::string &folder) {
    Workspace_Files out;
    Array<Directory_Entry> entries;
    list_directory(folder, &entries);
    for (const Directory_Entry &e : entries) {
        if (!e.is_directory) {
            out[e.name] = read_text_file(folder + e.name);
            continue;
        }
        for (auto &[name, bytes] : files_below(folder + e.name + "/")) out[e.name + "/" + name] = bytes;
    }
    return out;
}

// The History card's switch that reverts local changes keeps each local
// version it throws away (an edit, an edit in conflict, an added file) byte
// for byte where its output says.
TEST_F(Gui_Views, ASwitchThatRevertsLocalChangesKeepsEveryDiscardedVersion) {
    ASSERT_NO_FATAL_FAILURE(a_commits_on_feature());
    ok("a", {"switch-branch", "-project", "1", "-branch", "dev"});
    ok("a", {"get-latest"});
    ok("b", {"get-latest"});
    put("a", "other.txt", "other, newer\n");
    commit("a", "on dev");
    const std::string edit = "my edit\n", in_conflict = "mine in conflict\n", added = binary(3000, 5);
    put("b", "shared.txt", edit);
    put("b", "other.txt", in_conflict);
    put("b", "art/mine.bin", added);
    ok("b", {"get-latest"});
    ASSERT_NE(ok("b", {"conflict-list"}).find("other.txt"), std::string::npos);

    ASSERT_NO_FATAL_FAILURE(start_gui("b", "ui-changelist-context-menu:2"));
    Frame_Dump d = gui.wait("the switch submenu", [](const Frame_Dump &f) { return f.find_part("Switch To feature"); });
    const Drawn_Text *submenu = d.find_part("Switch To feature");
    ASSERT_TRUE(submenu) << d.listing();
    gui.move_to(submenu->centre_x(), submenu->centre_y());
    // The items as they are named, each a run of its own ("Get Latest" is the header's).
    d = gui.wait("the switch items", [](const Frame_Dump &f) { return f.find("Latest"); });
    for (const char *item :
         {"Changelist 2", "Changelist 1 (Common Root)", "Changelist 1 (Common Root, Keep Local Changes)"})
        EXPECT_TRUE(d.find(item)) << item << "\n" << d.listing();
    gui.capture("switch_reverting_local_changes");
    gui.click_text("Latest");
    EXPECT_TRUE(wait_for([&] {
        return file_text(ws("b") + "shared.txt") == "from feature\n" && file_text(ws("b") + "other.txt") == "other\n" &&
               !file_exists(ws("b") + "art/mine.bin");
    })) << gui.dump().listing();
    stop_gui();

    // One folder of this revert holds the three versions.
    const std::string log = file_text(ws("b") + ".kiv/logs/log.txt");
    const std::string says = "Local versions this revert discarded are kept in ";
    size_t at = log.find(says);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string folder = log.substr(at + says.size(), log.find('\n', at) - at - says.size());
    EXPECT_TRUE(folder.starts_with(ws("b") + ".kiv/reverted/")) << folder;
    const Workspace_Files expected = {{"shared.txt", edit}, {"other.txt", in_conflict}, {"art/mine.bin", added}};
    EXPECT_SAME_FILES(files_below(folder), expected);
    EXPECT_NE(log.find("Kept a copy of shared.txt in " + folder + "shared.txt"), std::string::npos) << log;
}

// The History card's switch tells the server where the workspace now is:
// the locks of the new branch show at once, and the window's next commit
// goes into that branch.
TEST_F(Gui_Views, AfterTheHistoryCardsSwitchTheBranchsLocksShowAndTheWindowCommitsThere) {
    ASSERT_NO_FATAL_FAILURE(a_commits_on_feature());
    ok("a", {"lock", "other.txt"});
    ok("b", {"get-latest"});

    ASSERT_NO_FATAL_FAILURE(start_gui("b", "ui-changelist-context-menu:2"));
    Frame_Dump d = gui.wait("the switch submenu", [](const Frame_Dump &f) { return f.find_part("Switch To feature"); });
    const Drawn_Text *submenu = d.find_part("Switch To feature");
    ASSERT_TRUE(submenu) << d.listing();
    gui.move_to(submenu->centre_x(), submenu->centre_y());
    gui.click_text("Changelist 1 (Common Root, Keep Local Changes)");
    gui.wait("the lock of feature on its file",
             [](const Frame_Dump &f) { return f.find(KIV_ICON_FILE_TEXT " other.txt " KIV_ICON_LOCK_OWNER, "Files"); });
    gui.capture("history_switch_locks_of_the_branch");
    put("b", "from_b.txt", "made on feature in the window\n");
    gui.wait_shows("from_b.txt", "Changes");
    gui_commit_in_window(&gui, "from the window on feature");
    stop_gui();
    EXPECT_EQ(file_text(ws("b") + ".kiv/logs/log.txt").find("COMMIT_NEEDS_TO_BE_IN_BRANCH"), std::string::npos);
    ok("a", {"get-latest"});
    EXPECT_EQ(file_text(ws("a") + "from_b.txt"), "made on feature in the window\n");
}

// Back on dev through Projects / Branches, the window shows what the
// command line does: the edited file of feat's bytes among the changes, and
// Get Latest lit with a tooltip that counts the files a get has to meet.
// Another user holds the lock of the edited file: the server refuses the
// commit, and the Commit window, where it was asked, says why.
TEST_F(Gui_Views, ACommitTheServerRefusesSaysWhyInTheCommitWindow) {
    put("a", "notes.txt", "first\n");
    commit("a", "first");
    ok("a", {"user-add", "-email", "bob@example.com"});
    ASSERT_TRUE(make_directory_recursive(ws("bob")));
    ASSERT_TRUE(make_directory_recursive(root + "app_bob/"));
    Kiv_Run init = kiv("bob", {"init", "-email", "bob@example.com", "-host", host()}, {}, root + "password");
    ASSERT_EQ(init.result.exit_code, 0) << init.out << init.err;
    ok("bob", {"get-latest"});
    ok("bob", {"lock", "notes.txt"});
    put("a", "notes.txt", "first\nmine\n");

    ASSERT_NO_FATAL_FAILURE(changelist_window_action("Commit", "Keep Locks After Commit", "over bob's lock"));
    Frame_Dump d = gui.wait_shows("The server refused the commit: notes.txt is locked by bob", "Commit Changelist");
    gui.capture("commit_refused_reason");
    // The window stays for another try, and the file is still the user's change.
    EXPECT_TRUE(d.shows("Keep Locks After Commit")) << d.listing();
    stop_gui();
    std::string changes = ok("a", {"changes"});
    EXPECT_NE(changes.find("notes.txt"), std::string::npos) << changes;
    EXPECT_EQ(read_text_file(ws("a") + "notes.txt"), "first\nmine\n");
}

// A file of a shelved changelist: its Diff submenu names the shelf by its
// changelist and revision.
TEST_F(Gui_Views, TheDiffMenuOfAShelvedFileNamesTheShelf) {
    put("a", "notes.txt", "first\n");
    commit("a", "first");
    put("a", "notes.txt", "first\nshelved\n");
    ASSERT_NO_FATAL_FAILURE(changelist_window_action("Shelve", "Revert After Shelving", "to shelve"));
    gui.wait_gone("Revert After Shelving");
    Frame_Dump d = gui.wait("the file under its shelved changelist", [](const Frame_Dump &f) {
        return f.find(KIV_ICON_FILE_TEXT " notes.txt", "Changes") && f.find("[cl:2#1] to shelve", "Changes");
    });
    gui.click(*d.find(KIV_ICON_FILE_TEXT " notes.txt", "Changes"), 3);
    d = gui.wait("the file's menu", [](const Frame_Dump &f) { return f.find("Diff", "Popup"); });
    const Drawn_Text *diff = d.find("Diff", "Popup");
    ASSERT_TRUE(diff) << d.listing();
    gui.move_to(diff->centre_x(), diff->centre_y());
    d = gui.wait_shows("Shelf 2#1");
    EXPECT_TRUE(d.find("Shelf 2#1 (no differences)")) << d.listing();
    EXPECT_FALSE(d.shows("#%")) << d.listing();
    gui.capture("diff_menu_shelf");
    gui.key("Escape");
    stop_gui();
}

TEST_F(Gui_Views, ASwitchInTheProjectsWindowShowsTheFilesItLeftToTheGet) {
    put("a", "readme.txt", "dev line\n");
    commit("a", "dev");
    ok("a", {"branch-add", "-project", "alpha", "-name", "feat", "-cl", "1"});
    ok("a", {"switch-branch", "-project", "alpha", "-branch", "feat"});
    put("a", "readme.txt", "dev line\nfeat line\n");
    put("a", "sw_new.txt", "feat only\n");
    commit("a", "feat");

    ASSERT_NO_FATAL_FAILURE(start_gui("a", "Projects / Branches"));
    gui.click(*gui.wait_shows("alpha", "Projects").find("alpha", "Projects"));
    Frame_Dump d = gui.wait_shows("dev", "Projects");
    gui.click(*d.find("dev", "Projects"));
    d = gui.wait_shows("Switch to alpha:dev Branch", "Projects");
    gui.click(*d.find_part("Switch to alpha:dev Branch", "Projects"));
    gui.wait("the header on dev", [](const Frame_Dump &f) { return f.find("alpha:dev"); });
    gui_close_window(&gui, "Projects");
    put("a", "readme.txt", "dev line\nfeat line\nmy dev edit\n");
    d = gui.wait("the edit among the changes",
                 [](const Frame_Dump &f) { return f.find(KIV_ICON_FILE_TEXT " readme.txt", "Changes"); });
    EXPECT_FALSE(d.find(KIV_ICON_FILE_TEXT " sw_new.txt", "Changes")) << d.listing();
    const Drawn_Text *get = d.find("Get Latest");
    ASSERT_TRUE(get) << d.listing();
    gui.move_to(get->centre_x(), get->centre_y());
    d = gui.wait_shows("which a get replaces");
    // Each count names its files: feat's own file a get removes, the edit over feat's bytes.
    EXPECT_TRUE(d.shows("1 file(s) hold another revision than the workspace's changelist, which a get replaces:"))
        << d.listing();
    EXPECT_TRUE(d.find("sw_new.txt", "##Tooltip_00")) << d.listing();
    EXPECT_TRUE(d.shows("1 changed file(s) rest on another revision than the workspace's changelist")) << d.listing();
    EXPECT_TRUE(d.find("readme.txt", "##Tooltip_00")) << d.listing();
    gui.capture("switch_branch_files_left");
    stop_gui();
    EXPECT_TRUE(has_line(ok("a", {"commit", "-ws_cl", "1", "-message", "on dev"}, 1),
                         "Files changed over other bytes: readme.txt"));
}

}  // namespace
