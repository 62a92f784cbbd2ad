// The administration windows of the built `kiv gui` on the X server of
// xvfb-run, against a local `kiv server`: a user added in the Users window
// logs in from the command line, a hook added in the configuration's hooks
// table runs on the next commit with the arguments the server builds, and an
// integrity check of the project passes every changelist. The windows are
// opened by the test builds' switch KIV_GUI_OPEN and their widgets found
// by the texts the frame dump shows.
#include <gtest/gtest.h>

#include "util/Kiv_Icons.h"

#include "Kiv_Test_Server.h"
#include "gui_driver.h"

namespace {

// A server whose first user ada is its admin, a workspace of hers for the
// GUI and a second one for the command line (the GUI holds the first).
struct Gui_Admin_E2e : ::testing::Test {
    std::string root, app_data, ws, ws_cli;
    Test_Server server;
    Gui_Driver gui;

    void SetUp() override {
        ASSERT_FALSE(get_environment_variable("DISPLAY").empty()) << "run under xvfb-run";
        root = make_test_folder();
        app_data = root + "app/";
        ws = root + "ws/";
        ws_cli = root + "ws_cli/";
        for (const std::string &f : {app_data, ws, ws_cli, root + "server/"}) ASSERT_TRUE(make_directory_recursive(f));
        server.folder = make_server_folder(root + "server/");
        ASSERT_TRUE(server.start()) << server.out << server.err;
        ASSERT_TRUE(write_entire_file(root + "password", "password123\npassword123\n"));
        for (const std::string &w : {ws, ws_cli}) {
            Kiv_Run init = run_kiv(Kiv_Run_Options{app_data, w, root + "password", {GUI_NO_LEAK_CHECK}},
                                   {"init", "-email", "ada@example.com", "-host", "127.0.0.1:" + server.port});
            ASSERT_EQ(init.result.exit_code, 0) << init.out << init.err;
        }
        gui.init(root, app_data);
        gui.log_path = ws + ".kiv/logs/log.txt";
    }
    void TearDown() override {
        if (gui.running) gui.stop();
        server.stop();
    }

    void start_gui(std::string_view windows, Array<std::string> environment = {}) {
        gui.environment = std::move(environment);
        gui.environment.push_back(sprint("KIV_GUI_OPEN=%", windows));
        gui.start({"-workspace", ws});
    }
    // The topmost or lowest run that is exactly text in the Projects window.
    static const Drawn_Text *in_projects(const Frame_Dump &d, std::string_view text, bool lowest = false) {
        const Drawn_Text *found = nullptr;
        for (const Drawn_Text &t : d.texts)
            if (t.text == text && t.window.find("Projects") != std::string::npos &&
                (!found || (lowest ? t.y > found->y : t.y < found->y)))
                found = &t;
        return found;
    }
    // The Projects window in admin mode, with the workspace's project shown.
    void projects_in_admin_mode() {
        gui_wait_settled(&gui, "the Projects window", [](const Frame_Dump &f) {
            return f.find("Admin Mode", "Projects") && f.find("dev", "Projects");
        });
        gui.click_text("Admin Mode", "Projects");
        gui_wait_settled(&gui, "the project editor",
                         [](const Frame_Dump &f) { return f.find("Build Flags", "Projects"); });
    }
    // A build flag added to the project and named: typed, then Save clicked
    // at once, as a quick administrator does.
    void add_build_flag(std::string_view name) {
        Frame_Dump d = gui.wait_shows("Build Flags", "Projects");
        const Drawn_Text *add = in_projects(d, "Add", true);  // the flags table's, below the editor's buttons
        ASSERT_TRUE(add) << d.listing();
        gui.click(*add);
        d = gui_wait_settled(&gui, "the new flag's row",
                             [](const Frame_Dump &f) { return f.find("windows", "Projects"); });
        ASSERT_TRUE(d.find("windows", "Projects")) << d.listing();
        gui.click(*d.find("windows", "Projects"));
        gui.type(name);
        gui.click_text("Save", "Projects");
    }

    Kiv_Run cli(std::string_view folder, std::initializer_list<std::string_view> args, const std::string &input = "") {
        return run_kiv(Kiv_Run_Options{app_data, std::string(folder), input, {GUI_NO_LEAK_CHECK}}, args);
    }
    void commit_file(const std::string &name, const std::string &text) {
        ASSERT_TRUE(write_entire_file(ws_cli + name, text));
        Kiv_Run r = cli(ws_cli, {"commit", "-ws_cl", "1", "-message", "add " + name});
        ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
    }
    // The GUI client's log lines: every file of its workspace's log folder.
    std::string gui_log() {
        std::string all;
        Array<Directory_Entry> entries;
        if (!list_directory(ws + ".kiv/logs/", &entries)) return all;
        for (const Directory_Entry &e : entries) all += read_text(ws + ".kiv/logs/" + e.name);
        return all;
    }
};

TEST_F(Gui_Admin_E2e, AUserAddedInTheUsersWindowLogsInFromTheCommandLine) {
    start_gui("Users");
    // "Add User" opens the form once the client is logged in.
    Frame_Dump d = gui.wait("the new user's form", [&](const Frame_Dump &f) {
        if (f.find("Add", "Users")) return true;
        if (const Drawn_Text *add_user = f.find("Add User", "Users")) gui.click(*add_user);
        return false;
    });
    const Drawn_Text *email = d.find_lowest("Email", "Users");
    ASSERT_TRUE(email) << d.listing();
    gui.click_at(email->x + 170, email->centre_y());
    gui.type("eve@example.com");
    gui.click_text("Add", "Users");

    std::string eve = root + "ws_eve/";
    ASSERT_TRUE(make_directory_recursive(eve));
    ASSERT_TRUE(write_entire_file(root + "eve_password", "evepassword1\nevepassword1\n"));
    Kiv_Run login;
    ASSERT_TRUE(wait_for([&] {
        login =
            cli(eve, {"init", "-email", "eve@example.com", "-host", "127.0.0.1:" + server.port}, root + "eve_password");
        return login.result.exit_code == 0;
    })) << login.out
        << login.err << gui_log();
    Kiv_Run users = cli(eve, {"user-list"});
    EXPECT_NE(users.out.find("email: \"eve@example.com\"; username: \"eve\""), std::string::npos) << users.out;
}

// What another program reads from the X clipboard (xclip); empty when nothing is there.
std::string clipboard() {
    Process_Options options;
    options.capture_output = true;
    options.capture_error = true;
    Process p;
    if (!process_start(&p, {"xclip", "-o", "-selection", "clipboard"}, options)) return "";
    std::string out, err;
    process_wait(&p, &out, &err);
    return out;
}

TEST_F(Gui_Admin_E2e, TheBotTokenGoesToTheClipboardOnTheClickAndToNoLogLine) {
    start_gui("Users");
    // The bot's row, once the users came from the server, shows its token's buttons when chosen.
    gui.wait("the bot's buttons", [&](const Frame_Dump &f) {
        if (f.find("Copy Token", "Users")) return true;
        if (const Drawn_Text *bot = f.find("bot", "Users")) gui.click(*bot);
        return false;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(clipboard(), "");
    gui.click_text("Copy Token", "Users");
    std::string token;
    ASSERT_TRUE(wait_for([&] {
        token = clipboard();
        return !token.empty();
    })) << gui_log();
    ASSERT_EQ(token.size(), 19u) << token;  // 16 hexadecimal digits in groups of 4
    EXPECT_EQ(token[4], '-');
    EXPECT_TRUE(
        wait_for([&] { return gui_log().find("Bot token received and copied to clipboard") != std::string::npos; }));
    std::string digits = token.substr(0, 4) + token.substr(5, 4) + token.substr(10, 4) + token.substr(15, 4);
    for (const std::string &log : {gui_log(), server.out, server.err, gui.trace()}) {
        EXPECT_EQ(log.find(token), std::string::npos);
        EXPECT_EQ(log.find(digits), std::string::npos);
    }
}

TEST_F(Gui_Admin_E2e, AHookAddedInTheEditorRunsOnTheNextCommit) {
    std::string record = root + "record.sh";
    std::string recorded = root + "recorded.txt";
    ASSERT_TRUE(write_entire_file(record, sprint("#!/bin/sh\nprintf '%%s\\n' \"$@\" > %\n", recorded)));
    set_file_permissions(record, 0700);
    start_gui("Server Configuration");
    // The table takes the configuration once it came from the server; the
    // lines above it settle in the frames after.
    ASSERT_TRUE(wait_for([&] { return gui_log().find("Server config:") != std::string::npos; })) << gui_log();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    gui.click_text("Command to run", "Server Configuration");
    gui.type(record + " $cl_id $branch_full $user");
    // Pressing "Add" leaves the field first, which takes its text.
    gui.click_text("Add", "Server Configuration");
    // The new hook's row: its command and its menu button.
    Frame_Dump d = gui.wait("the added hook", [&](const Frame_Dump &f) {
        return f.find_part(record.substr(0, 20), "Server Configuration") && f.find("...", "Server Configuration");
    });
    gui.click_text("Save", "Server Configuration");
    ASSERT_TRUE(wait_for([&] { return read_text(server.folder + "kiv_server.cfg").find(record) != std::string::npos; }))
        << read_text(server.folder + "kiv_server.cfg") << gui_log();

    commit_file("a.txt", "first");
    ASSERT_TRUE(wait_for([&] { return !read_text(recorded).empty(); })) << server.out << gui_log();
    // A first commit of the default project "alpha" on its branch "dev".
    EXPECT_EQ(read_text(recorded), "1\nalpha:dev\nada\n");

    // The dry run of the same hook shows the same arguments, built on this
    // side by the server's own procedure, once the client knows the commit.
    std::string dry_run = sprint("Dry-run command: [%, 1, alpha:dev, ada]", record);
    ASSERT_TRUE(wait_for([&] {
        gui.click_text("...", "Server Configuration");
        gui.click_text("Dry-Run");
        return gui_log().find(dry_run) != std::string::npos;
    })) << gui_log();
}

// Each cell of the new hook's row clicked and typed in turn: each keeps its
// own text, and the saved configuration holds them as typed.
TEST_F(Gui_Admin_E2e, AHookTypedCellByCellKeepsEachCellsText) {
    start_gui("Server Configuration");
    ASSERT_TRUE(wait_for([&] { return gui_log().find("Server config:") != std::string::npos; })) << gui_log();
    gui_wait_settled(&gui, "the hooks table",
                     [](const Frame_Dump &f) { return f.find("Command to run", "Server Configuration"); });
    // Each cell by the start of its hint: at this size a hint shows only its start.
    struct Cell {
        const char *hint, *text;
    } cells[] = {
        {"Conditions to", "any($branch, dev)"},
        {"Command to", "/usr/bin/true $cl_id"},
        {"Working di", "/tmp/builds"},
    };
    for (const Cell &c : cells) {
        gui_click_part(&gui, c.hint, "Server Configuration");
        gui.type(c.text);
    }
    gui.click_text("Add", "Server Configuration");
    gui.wait("the added hook", [](const Frame_Dump &f) { return f.find("...", "Server Configuration"); });
    gui.click_text("Save", "Server Configuration");
    std::string cfg;
    ASSERT_TRUE(wait_for([&] {
        cfg = read_text(server.folder + "kiv_server.cfg");
        return cfg.find("/usr/bin/true") != std::string::npos;
    })) << cfg
        << gui_log();
    EXPECT_NE(cfg.find("any($branch, dev)"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find(":/usr/bin/true $cl_id\n"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find(":/tmp/builds\n"), std::string::npos) << cfg;
    EXPECT_EQ(cfg.find("$cl_id/tmp"), std::string::npos) << cfg;
    EXPECT_EQ(cfg.find("dev)/usr"), std::string::npos) << cfg;
}

// A name typed and the button clicked right after it: the first click
// saves, for a new project's name and for a build flag's.
TEST_F(Gui_Admin_E2e, TheFirstClickAfterTypingANameSavesIt) {
    start_gui("Projects / Branches");
    projects_in_admin_mode();
    // "Add Project" takes clicks once the client knows its user is an admin.
    gui.wait("the new project's form", [&](const Frame_Dump &f) {
        if (f.find("New Project", "Projects")) return true;
        if (const Drawn_Text *add = f.find("Add Project", "Projects")) gui.click(*add);
        return false;
    });
    Frame_Dump d = gui_wait_settled(&gui, "the new project's form",
                                    [](const Frame_Dump &f) { return f.find("New Project", "Projects"); });
    const Drawn_Text *name = in_projects(d, "Name");  // the editor's row, above the flags table's column
    ASSERT_TRUE(name) << d.listing();
    gui.click_at(name->x + 150 + 30, name->centre_y());
    gui.type("beta");
    gui.click(*in_projects(d, "Add"));
    ASSERT_TRUE(wait_for([&] { return cli(ws_cli, {"project-list"}).out.find("beta") != std::string::npos; }, 10))
        << cli(ws_cli, {"project-list"}).out << gui_log();

    // Back on the workspace's project, a build flag named and saved the same way.
    gui.click(*gui.wait_shows("alpha", "Projects").find("alpha", "Projects"));
    ASSERT_NO_FATAL_FAILURE(add_build_flag("deploy"));
    commit_file("a.txt", "first");
    Kiv_Run set;
    ASSERT_TRUE(wait_for(
        [&] {
            set = cli(ws_cli, {"set-build-flag", "-cl", "1", "-flag", "deploy", "-state", "ok", "-data", "built"});
            return set.result.exit_code == 0;
        },
        10))
        << set.out << set.err << gui_log();
    gui.capture("projects_first_click_saved");
}

// The mail address a build reports opens in the mail program: the flag's
// menu item hands "mailto:<address>" to the desktop's opener as its one
// argument (a stand-in here).
TEST_F(Gui_Admin_E2e, AMailLinkOfABuildFlagGoesToTheMailProgram) {
    std::string bin = root + "bin/";
    ASSERT_TRUE(make_directory_recursive(bin));
    ASSERT_TRUE(write_entire_file(bin + "xdg-open", "#!/bin/sh\nprintf '%s|' \"$@\" >> " + root + "opened\n"));
    ASSERT_TRUE(set_file_permissions(bin + "xdg-open", 0755));
    commit_file("a.txt", "first");
    start_gui("Projects / Branches", {"PATH=" + bin + ":/usr/bin:/bin"});
    projects_in_admin_mode();
    ASSERT_NO_FATAL_FAILURE(add_build_flag("deploy"));
    Kiv_Run set;
    ASSERT_TRUE(wait_for(
        [&] {
            set = cli(ws_cli,
                      {"set-build-flag", "-cl", "1", "-flag", "deploy", "-state", "ok", "-data", "mailto:ops@x.io"});
            return set.result.exit_code == 0;
        },
        10))
        << set.out << set.err << gui_log();
    gui_close_window(&gui, "Projects");
    // The flag shows on the changelist's card as its icon.
    kiv_icons_init();
    std::string icon(kiv_get_icon_string("windows", "deploy"));
    gui.click(*gui.wait_shows(icon, "History").find_part(icon, "History"));
    gui.wait_shows("Open mailto:ops@x.io");
    gui.capture("build_flag_mail_link");
    gui.click_text("Open mailto:ops@x.io");
    ASSERT_TRUE(wait_for([&] { return read_text(root + "opened").ends_with("|"); }, 10)) << gui_log();
    EXPECT_EQ(read_text(root + "opened"), "mailto:ops@x.io|");
    EXPECT_EQ(gui_log().find("neither an http or https link"), std::string::npos);
}

TEST_F(Gui_Admin_E2e, AnIntegrityCheckPassesEveryChangelist) {
    commit_file("a.txt", "first");
    commit_file("b.txt", "second");
    commit_file("a.txt", "third");
    start_gui("Server Integrity Check");
    // Until the client has synced the project's changelists the check is refused; "Run" is pressed again then.
    ASSERT_TRUE(wait_for([&] {
        gui.click_text("Run", "Server Integrity Check");
        return gui_log().find("Integrity check finished:") != std::string::npos;
    })) << gui_log();
    std::string log = gui_log();
    EXPECT_NE(log.find("Integrity check finished: 3/3 passed"), std::string::npos) << log;
    EXPECT_EQ(log.find("[FAILED]"), std::string::npos) << log;
}

}  // namespace
