// A day of work through the real `kiv gui` window against a real server on
// loopback, driven only by input events and read back from the frame dump
// and PNG captures (gui_driver.h). The captures of the main panels stay in
// <build>/gui_captures/ for a person to look at.
#include <gtest/gtest.h>

#include "Platform/Platform_Shm.h"
#include "client/Kiv_Client.h"
#include "e2e/workspace_files.h"

#include "Kiv_Test_Server.h"
#include "gui_driver.h"
#include "gui_e2e_support.h"

namespace {

std::string host_binary() { return std::string(KIV_BINARY_DIR) + "/tests/e2e/plugin_host/kiv_plugin_host"; }
std::string plugin_library() { return std::string(KIV_BINARY_DIR) + "/src/libkiv_plugin.so"; }

struct Gui_Day : ::testing::Test {
    Test_Server server;
    std::string root;
    Gui_Driver gui;
    // The run's programs take their temporaries here, not in /tmp, where any
    // other program of the machine may make a "kiv" folder meanwhile.
    std::string temporary_folder;
    std::string tmpdir_before = get_environment_variable("TMPDIR");

    std::string ws(const std::string &who) const { return root + who + "/"; }
    Kiv_Run_Options as(const std::string &who) const { return {root + "app_" + who + "/", ws(who), "", {}}; }
    std::string ok(const std::string &who, std::initializer_list<std::string_view> args) {
        Kiv_Run r = run_kiv(as(who), args);
        EXPECT_EQ(r.result.exit_code, 0) << who << " " << *args.begin() << "\n" << r.out << r.err;
        return r.out;
    }
    void init(const std::string &who, const std::string &email) {
        ASSERT_TRUE(make_directory_recursive(ws(who)));
        ASSERT_TRUE(make_directory_recursive(root + "app_" + who + "/"));
        ASSERT_TRUE(write_entire_file(root + "password", "password123\npassword123\n"));
        Kiv_Run_Options o = as(who);
        o.input_path = root + "password";
        Kiv_Run r = run_kiv(o, {"init", "-email", email, "-host", "127.0.0.1:" + server.port});
        ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
    }
    // The C editor on ada's workspace, through the GUI's end of the link.
    std::string run_host(std::string_view mode) {
        Process_Options options;
        options.capture_output = true;
        options.capture_error = true;
        Process p;
        std::string workspace = ws("ada");
        EXPECT_TRUE(process_start(&p, {host_binary(), plugin_library(), workspace, root, mode}, options));
        std::string out, err;
        Process_Result r = process_wait(&p, &out, &err);
        EXPECT_EQ(r.exit_code, 0) << "host " << mode << ":\n" << out << err;
        EXPECT_NE(out.find("ALL OK"), std::string::npos) << out;
        return out;
    }
    // The changelist's line as bob's command line lists the project's:
    // "<id> [user:<id>] <date> <comment>".
    std::string changelist_line(s64 id) {
        ok("bob", {"cl-list", "-project", "1", "-output", root + "cls.txt"});
        std::string cls = "\n" + read_text(root + "cls.txt");
        size_t at = cls.find(sprint("\n% ", id));
        if (at == std::string::npos) return "no changelist " + std::to_string(id) + " in" + cls;
        return cls.substr(at + 1, cls.find('\n', at + 1) - at - 1);
    }
    // Bob asks the lock's holder for it, as his editor would.
    void bob_asks_for_the_lock(std::string_view path) {
        std::string printed = ok("bob", {"print", "-asset", path});
        size_t at = printed.find("Asset ");
        ASSERT_NE(at, std::string::npos) << printed;
        ask_for_the_lock(server.port, "bob@example.com", "password123", (u32)std::stoul(printed.substr(at + 6)));
    }
    // Git's output.
    std::string git(const std::string &folder, Array<std::string_view> args) {
        args.insert(args.begin(),
                    {"git", "-c", "user.name=Ada", "-c", "user.email=ada@example.com", "-c", "commit.gpgsign=false"});
        Process_Options options;
        options.working_directory = folder;
        options.capture_output = true;
        options.capture_error = true;
        Process p;
        EXPECT_TRUE(process_start(&p, args, options)) << process_command_text(args);
        std::string out, err;
        Process_Result r = process_wait(&p, &out, &err);
        EXPECT_EQ(r.exit_code, 0) << process_command_text(args) << "\n" << out << err;
        return out;
    }
    // Three commits of two authors and a tag, made in a folder of their own;
    // the repository then moves to the root of ada's workspace, whose working
    // tree the import's checkouts fill. The commits' short hashes, oldest first.
    Array<std::string> make_git_history() {
        std::string folder = root + "git/";
        EXPECT_TRUE(make_directory_recursive(folder));
        git(folder, {"init", "-q", "-b", "main"});
        put_workspace_file(folder, "game/main.c", "int main() {}\n");
        put_workspace_file(folder, "game/readme.txt", "A game.\n");
        git(folder, {"add", "-A"});
        git(folder, {"commit", "-q", "-m", "Start the game"});
        put_workspace_file(folder, "game/main.c", "int main() { return 0; }\n");
        git(folder, {"add", "-A"});
        git(folder, {"commit", "-q", "--author", "Cy <cy@example.com>", "-m", "Return from main"});
        git(folder, {"tag", "v1"});
        EXPECT_TRUE(delete_file(folder + "game/readme.txt"));
        put_workspace_file(folder, "game/level.cfg", "size 10\n");
        git(folder, {"add", "-A"});
        git(folder, {"commit", "-q", "-m", "The first level's settings"});
        EXPECT_TRUE(move_file(folder + ".git", ws("ada") + ".git", false));
        Array<std::string> hashes;
        std::string log = git(ws("ada"), {"log", "--reverse", "--format=%h", "main"});
        for (size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1)
            hashes.push_back(log.substr(at, end - at));
        EXPECT_EQ(hashes.size(), 3u) << log;
        return hashes;
    }
    bool shm_left(const std::string &who) const {
        for (std::string_view prefix : {"Kiv_Plugin_", "Kiv_Plugin_C_"}) {
            if (file_exists("/dev/shm" + shm_object_name(std::string(prefix) + ws(who)))) return true;
        }
        return false;
    }

    void SetUp() override {
        ASSERT_FALSE(get_environment_variable("DISPLAY").empty()) << "run under xvfb-run";
        adopt_orphans();
        root = make_test_folder();
        temporary_folder = root + "tmp/";
        ASSERT_TRUE(make_directory_recursive(temporary_folder));
        ASSERT_EQ(setenv("TMPDIR", temporary_folder.c_str(), 1), 0);
        ASSERT_TRUE(make_directory_recursive(root + "server/"));
        server.folder = make_server_folder(root + "server/");
        ASSERT_TRUE(server.start()) << server.out << server.err;
        gui.init(root, root + "app_ada/");
        gui.log_path = ws("ada") + ".kiv/logs/log.txt";
    }
    void TearDown() override {
        if (gui.running) gui.stop();
        EXPECT_EQ(server.stop().exit_code, 0) << server.out << server.err;
        // Nothing the run started still runs, and nothing it made is left.
        EXPECT_EQ(running_children(), Array<std::string>{});
        EXPECT_FALSE(shm_left("ada"));
        EXPECT_EQ(replacement_leftovers(root), Array<std::string>{});
        EXPECT_EQ(kiv_temporaries(temporary_folder), Array<std::string>{}) << "left in " << temporary_folder;
        if (tmpdir_before.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", tmpdir_before.c_str(), 1);
    }
};

// The default layout's panels as tabs of their regions.
const char *const DEFAULT_TABS[][2] = {
    {"Files", "##region_left"},        {"Changes", "##region_middle"},
    {"History", "##region_right_top"}, {"Changelist Details", "##region_right_bottom"},
    {"Log", "##region_bottom"},        {"Stats", "##region_bottom"},
};

bool tab_in(const Frame_Dump &d, std::string_view tab, std::string_view region) {
    for (const Drawn_Text &t : d.texts) {
        if (t.text == tab && t.window == region) return true;
    }
    return false;
}

TEST_F(Gui_Day, AWorkspaceOfTheCommandLineInTheWindowWithAnEditorAndARestart) {
    ASSERT_NO_FATAL_FAILURE(init("ada", "ada@example.com"));
    put_workspace_file(ws("ada"), "first.txt", "first\n");
    EXPECT_NE(ok("ada", {"commit", "-ws_cl", "1", "-message", "first"}).find("Committed changelist 1"),
              std::string::npos);

    // The workspace of the command line opens and connects.
    gui.start({"-workspace", ws("ada")});
    Frame_Dump d = gui.wait("the default panels", [](const Frame_Dump &f) {
        for (const auto &tab : DEFAULT_TABS) {
            if (!tab_in(f, tab[0], tab[1])) return false;
        }
        return true;
    });
    // A file made on disk shows in Changes, through the workspace's watchers.
    put_workspace_file(ws("ada"), "art/hero.txt", "a hero\n");
    gui.wait_shows("hero.txt", "Changes");
    for (const auto &tab : DEFAULT_TABS) {
        gui.click_text(tab[0], tab[1]);
        gui.wait(sprint("% selected", tab[0]),
                 [&](const Frame_Dump &f) { return f.window(std::string(tab[1]) + "/" + tab[0]); });
        gui.capture(sprint("panel_%", tab[0]));
    }

    // An editor commits through the GUI's end of the link: the link only
    // runs while the GUI's client is logged in.
    std::string committed = run_host("commit");
    EXPECT_NE(committed.find("COMMITTED 2"), std::string::npos) << committed;
    gui.wait_shows("commit from the editor", "History");

    // The layout changed by hand: Stats closed (middle click on its tab), Log
    // moved to the middle through its tab's menu.
    gui.click_text("Stats", "##region_bottom", 2);
    gui.wait_gone("Stats", "##region_bottom");
    gui.click_text("Log", "##region_bottom", 3);
    gui.click_text("Move To");
    gui.click_text("Middle");
    gui.wait("Log in the middle", [](const Frame_Dump &f) { return tab_in(f, "Log", "##region_middle"); });
    gui.capture("layout_changed");
    Kiv_Run stopped = gui.stop();
    EXPECT_EQ(stopped.result.exit_code, 0) << stopped.out << stopped.err;

    // Started again without a word: the same workspace, connected, the same
    // layout and panels.
    gui.start({});
    d = gui.wait("the layout of the last run", [](const Frame_Dump &f) {
        return tab_in(f, "Log", "##region_middle") && tab_in(f, "Changes", "##region_middle") &&
               tab_in(f, "Files", "##region_left");
    });
    EXPECT_FALSE(d.find("Stats")) << d.listing();
    run_host("ping");
    gui.capture("after_restart");
    stopped = gui.stop();
    EXPECT_EQ(stopped.result.exit_code, 0) << stopped.out << stopped.err;

    // The editor's commit is the workspace's own.
    ok("ada", {"cl-list", "-project", "alpha", "-output", root + "cls.txt"});
    std::string cls;
    ASSERT_EQ(read_entire_file(root + "cls.txt", &cls), Read_Result::OK);
    EXPECT_NE(cls.find("commit from the editor"), std::string::npos) << cls;
}

// From an empty app-data folder: the wizard makes ada's workspace and the
// first login chooses her password; she adds bob in the Users window; bob
// works from the command line, and his commit comes in with F5 and Ctrl+G
// goes to his tag. Then the two work on the same files: ada commits from the
// commit window, gives bob the lock he asks for on its card, resolves his
// change over hers as theirs, reverts a chunk in the diff panel, and imports
// a git history in the Git Importer; bob's command line sees each result.
TEST_F(Gui_Day, FromTheWizardThroughATeamsDay) {
    ASSERT_TRUE(make_directory_recursive(ws("ada")));
    gui.start({});
    // The page takes the room of the empty regions a frame after the first.
    gui.wait("the first page across the window", [](const Frame_Dump &f) {
        const Drawn_Window *page = f.window("region_left");
        return page && page->w == f.w && f.find("Create New Workspace");
    });
    gui.click_text("Create New Workspace");
    // The path field ends where its "..." button begins.
    Frame_Dump d = gui.wait("the wizard", [](const Frame_Dump &f) { return f.find("Path") && f.find("..."); });
    ASSERT_TRUE(d.find("Path") && d.find("..."));
    gui.click_at(d.find("...")->x - 30, d.find("Path")->centre_y());
    gui.type(ws("ada"));
    // A folder that is no workspace yet asks for the connection; the email
    // field starts where the server field's hint does.
    d = gui_wait_settled(&gui, "the connection fields",
                         [](const Frame_Dump &f) { return f.find_part("localhost") && f.find("Email"); });
    ASSERT_TRUE(d.find_part("localhost") && d.find("Email"));
    const Drawn_Text server_hint = *d.find_part("localhost");
    gui.click_at(server_hint.x + 5, d.find("Email")->centre_y());
    gui.type("ada@example.com");
    // The hint runs on into the name field's beside it: its start is the server field.
    gui.click_at(server_hint.x + 5, server_hint.centre_y());
    gui.type("127.0.0.1:" + server.port);
    gui.wait_shows(":" + server.port, "create-workspace");
    gui.capture("wizard");
    gui.click_text("Create");
    // The server has no users yet: the first login chooses the password.
    gui_first_login(&gui, "password123");
    gui.wait_shows("Authenticated");
    gui.capture("wizard_logged_in");

    // The administrator adds bob in the Users window of the Server menu.
    gui.click_text("Server");
    gui.click_text("Users");
    gui.click_text("Add User", "Users");
    d = gui.wait("the new user's form", [](const Frame_Dump &f) { return f.find("Add", "Users") != nullptr; });
    const Drawn_Text *email = d.find_lowest("Email", "Users");
    ASSERT_TRUE(email) << d.listing();
    gui.click_at(email->x + 170, email->centre_y());
    gui.type("bob@example.com");
    gui.click_text("Add", "Users");
    gui.wait_shows("bob@example.com", "Users");
    gui.capture("users_window");

    // Bob's commit and tag from the command line; F5 over the window brings them.
    ASSERT_NO_FATAL_FAILURE(init("bob", "bob@example.com"));
    put_workspace_file(ws("bob"), "level.txt", "level one\n");
    EXPECT_NE(ok("bob", {"commit", "-ws_cl", "1", "-message", "the first level"}).find("Committed changelist 1"),
              std::string::npos);
    ok("bob", {"tag-add", "-name", "Nightly", "-cl", "1"});
    gui.key("F5");
    gui.wait_shows("the first level", "History");
    gui.capture("history_after_f5");

    // Ctrl+G, the tag, Enter: its changelist's window opens.
    // Ctrl stays down until a frame has seen G go up.
    gui.xdotool({"keydown", "ctrl"});
    gui.key("g");
    s64 pressed = gui.seen_frame;
    gui.wait("G taken", [&](const Frame_Dump &f) { return f.frame >= pressed + 3; });
    gui.xdotool({"keyup", "ctrl"});
    gui.wait_shows("Changelist Id");
    gui.type("Nightly");
    gui.key("Return");
    gui.wait("the tagged changelist's window",
             [](const Frame_Dump &f) { return f.window("changelist-window-") && f.find("Changelist 1"); });
    gui.capture("changelist_by_tag");
    // A step whose wait failed has said so; the steps after it would only wait in vain.
    if (HasFailure()) return;
    gui.click_text("Close", "changelist-window-");
    gui.wait("the changelist's window closed", [](const Frame_Dump &f) { return !f.window("changelist-window-"); });
    gui_close_window(&gui, "Users");
    gui.click_text("Get Latest");
    gui.wait_shows("level.txt", "Files");
    if (HasFailure()) return;

    // Ada's first files, committed from the commit window; bob's command line has them.
    const std::string notes = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
    put_workspace_file(ws("ada"), "art/hero.png", "hero, first pose\n");
    put_workspace_file(ws("ada"), "notes.txt", notes);
    gui.wait_shows("notes.txt", "Changes");
    gui_commit_in_window(&gui, "the hero and the notes", "commit_window");
    if (HasFailure()) return;
    std::string line = changelist_line(2);
    EXPECT_TRUE(line.starts_with("2 [user:1] ") && line.ends_with(" the hero and the notes")) << line;
    ok("bob", {"get-latest"});
    EXPECT_EQ(read_text(ws("bob") + "notes.txt"), notes);

    // Ada works on the hero and locks it; bob asks her for the lock, and she
    // gives it on the request's card.
    put_workspace_file(ws("ada"), "art/hero.png", "hero, ada's pose\n");
    gui.wait_shows("art/hero.png", "Changes");
    gui_click_part(&gui, "art/hero.png", "Changes", 3);
    gui.click_text("Lock");
    EXPECT_TRUE(wait_for([&] { return ok("bob", {"lock-list"}).find("art/hero.png (ada") != std::string::npos; }))
        << "ada's lock did not come: " << ok("bob", {"lock-list"}) << gui.log_end();
    if (HasFailure()) return;
    ASSERT_NO_FATAL_FAILURE(bob_asks_for_the_lock("art/hero.png"));
    gui.wait_shows("Lock Request: bob", "##notifications");
    if (HasFailure()) return;
    gui.capture("lock_request_card");
    gui.click_text("Accept", "##notifications");
    gui.click_text("Yes", "##notifications");
    EXPECT_TRUE(wait_for([&] { return ok("bob", {"lock-list"}).find("art/hero.png (bob") != std::string::npos; }))
        << "the accepted lock is not bob's: " << ok("bob", {"lock-list"}) << gui.log_end();
    if (HasFailure()) return;

    // Bob commits his hero over ada's: her get makes a conflict, which she
    // resolves as theirs in the resolve window of the file's menu.
    const std::string bobs_hero = "hero, bob's pose\n";
    put_workspace_file(ws("bob"), "art/hero.png", bobs_hero);
    ok("bob", {"commit", "-ws_cl", "1", "-message", "bob's hero"});
    gui.click_text("Get Latest");
    gui.wait_shows("bob's hero", "History");
    gui_click_part(&gui, "art/hero.png", "Changes", 3);
    gui.click_text("Resolve Conflicts");
    gui.click_text("Open Window...");
    d = gui_wait_settled(&gui, "the conflict in the resolve window", [](const Frame_Dump &f) {
        return f.find("Theirs", "Resolve Conflicts") && f.find_part(" hero.png ", "Resolve Conflicts");
    });
    if (HasFailure()) return;
    // The choices are checkboxes without text, each under its column's header.
    const Drawn_Text theirs = *d.find("Theirs", "Resolve Conflicts");
    gui.click_at(theirs.x + 20 + theirs.h * 2 / 3, d.find_part(" hero.png ", "Resolve Conflicts")->centre_y());
    EXPECT_TRUE(wait_for([&] { return read_text(ws("ada") + "art/hero.png") == bobs_hero; }))
        << "ada's hero is not bob's after resolving as theirs: " << read_text(ws("ada") + "art/hero.png")
        << gui.log_end();
    gui.capture("resolved_as_theirs");
    gui_close_window(&gui, "Resolve Conflicts");
    if (HasFailure()) return;

    // Two chunks of the notes changed, the first reverted in the diff panel.
    put_workspace_file(ws("ada"), "notes.txt", "1\n2\nTHREE\n4\n5\n6\n7\n8\n9\nTEN\n");
    gui_click_part(&gui, "notes.txt", "Changes");
    gui.click_text("Views");
    gui.click_text("Diff");
    gui.wait("the diff's two chunks",
             [](const Frame_Dump &f) { return f.shows("THREE", "Diff") && f.shows("TEN", "Diff"); });
    if (HasFailure()) return;
    gui.capture("diff_two_chunks");
    gui.click_text("Revert", "Diff");  // the first chunk's
    gui.wait_shows("Revert Changes?");
    gui.click_text("Revert", "##Popup");
    const std::string reverted = "1\n2\n3\n4\n5\n6\n7\n8\n9\nTEN\n";
    EXPECT_TRUE(wait_for([&] { return read_text(ws("ada") + "notes.txt") == reverted; }))
        << "the first chunk was not reverted: " << read_text(ws("ada") + "notes.txt") << gui.log_end();
    gui.wait("the diff's one chunk left",
             [](const Frame_Dump &f) { return f.shows("TEN", "Diff") && !f.shows("THREE", "Diff"); });
    gui.capture("diff_chunk_reverted");
    gui_close_window(&gui, "Diff");
    if (HasFailure()) return;

    // What is left (the resolved hero, the tenth line) goes from the commit
    // window again, and bob gets both.
    gui_commit_in_window(&gui, "the tenth line");
    if (HasFailure()) return;
    ok("bob", {"get-latest"});
    EXPECT_EQ(read_text(ws("bob") + "notes.txt"), reverted);
    EXPECT_EQ(read_text(ws("bob") + "art/hero.png"), bobs_hero);

    // A small git history of two authors, put at the root of ada's
    // workspace, goes in through the Git Importer of the Workspace menu.
    Array<std::string> hashes = make_git_history();
    if (HasFailure()) return;
    gui.click_text("Workspace");
    gui.click_text("Import From Git");
    // The branch is chosen once git has listed them.
    gui.wait_shows("Found 1 git branches", "Log");
    if (HasFailure()) return;
    d = gui_wait_settled(&gui, "the branch field",
                         [](const Frame_Dump &f) { return f.find("Branch To Import", "Git Importer"); });
    if (HasFailure()) return;
    const Drawn_Text branch = *d.find("Branch To Import", "Git Importer");
    gui.click_at(branch.x + 260, branch.centre_y());
    gui.click_text("main", "##Combo");
    gui.wait_shows("Retrieved 1 git tags", "Log");
    if (HasFailure()) return;
    gui_scroll_until(&gui, "Git Importer", "the commits", [](const Frame_Dump &f) {
        return f.shows("Commits (Importing 3 / 3)", "Git Importer") &&
               f.shows("The first level's settings", "Git Importer");
    });
    gui.capture("git_importer_setup");
    gui_scroll_until(&gui, "Git Importer", "its end",
                     [](const Frame_Dump &f) { return f.find("Review Import...", "Git Importer"); });
    gui.click_text("Review Import...", "Git Importer");
    gui.wait("the review", [](const Frame_Dump &f) {
        return f.shows("1 users will be imported", "Git Importer") &&
               f.shows("3 commits will be imported", "Git Importer") &&
               f.shows("1 tags will be imported", "Git Importer");
    });
    // A file of ada's own that no git commit has: the import stops by
    // itself at once, saying why and what to do, and commits nothing.
    ASSERT_TRUE(write_entire_file(ws("ada") + "scratch.txt", "not git's\n"));
    gui.wait_shows("scratch.txt", "Changes");
    gui.click_text("Start Importing", "Git Importer");
    gui.wait_shows("The import stopped by itself", "Git Importer");
    gui.wait_shows("Changelists made: 0 from 0 commits read.", "Git Importer");
    gui.capture("git_importer_stopped");
    if (HasFailure()) return;
    EXPECT_TRUE(delete_file(ws("ada") + "scratch.txt"));
    gui.wait("scratch.txt gone from the changes",
             [](const Frame_Dump &f) { return !f.shows("scratch.txt", "Changes"); });
    gui.click_text("Continue Importing", "Git Importer");
    gui.wait_shows("Finished importing from git", "Git Importer");
    gui.wait_shows("Changelists made: 3 from 3 commits read.", "Git Importer");
    gui.capture("git_importer_done");
    gui.click_text("Close", "Git Importer");
    gui.wait("the importer closed", [](const Frame_Dump &f) { return !f.window("Git Importer"); });
    if (HasFailure()) return;

    // Each commit is a changelist of its author described by its short hash
    // and subject, with the files of its tree; the new author is a user of
    // the server, the tag on its commit's changelist.
    std::string users = ok("bob", {"user-list"});
    size_t cy = users.find("email: \"cy@example.com\"");
    ASSERT_NE(cy, std::string::npos) << users;
    std::string cy_id = users.substr(users.rfind("id: ", cy) + 4);
    cy_id = cy_id.substr(0, cy_id.find(';'));
    const char *const imported[][2] = {
        {"1", "Start the game"}, {cy_id.c_str(), "Return from main"}, {"1", "The first level's settings"}};
    for (s64 i = 0; i < 3; i++) {
        line = changelist_line(5 + i);
        EXPECT_TRUE(line.starts_with(sprint("% [user:%] ", 5 + i, imported[i][0])) &&
                    line.ends_with(sprint(" % %", hashes[(size_t)i], imported[i][1])))
            << line;
    }
    EXPECT_NE(ok("bob", {"tag-list", "-project", "1"}).find("v1 [cl:6]"), std::string::npos);
    ok("bob", {"get-latest"});
    EXPECT_EQ(read_text(ws("bob") + "game/main.c"), "int main() { return 0; }\n");
    EXPECT_EQ(read_text(ws("bob") + "game/level.cfg"), "size 10\n");
    EXPECT_FALSE(file_exists(ws("bob") + "game/readme.txt"));
    EXPECT_EQ(gui.stop().result.exit_code, 0);
}

}  // namespace
