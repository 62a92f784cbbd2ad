// A day of work through the real `kiv gui` window against a real server on
// loopback, driven only by input events and read back from the frame dump
// and PNG captures (gui_driver.h). The captures of the main panels stay in
// <build>/gui_captures/ for a person to look at.
#include <gtest/gtest.h>

#include "e2e/workspace_files.h"
#include "gui_driver.h"
#include "Kiv_Test_Server.h"
#include "Platform/Platform_Shm.h"

namespace {

std::string host_binary() { return std::string(KIV_BINARY_DIR) + "/tests/e2e/plugin_host/kiv_plugin_host"; }
std::string plugin_library() { return std::string(KIV_BINARY_DIR) + "/src/libkiv_plugin.so"; }

struct Gui_Day : ::testing::Test {
    Test_Server server;
    std::string root;
    Gui_Driver gui;
    Array<std::string> temporaries_before = kiv_temporaries();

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
        Array<std::string> made;
        for (const std::string &name : kiv_temporaries()) {
            if (std::find(temporaries_before.begin(), temporaries_before.end(), name) == temporaries_before.end())
                made.push_back(name);
        }
        EXPECT_EQ(made, Array<std::string>{}) << "left in /tmp";
    }
};

// The default layout's panels as tabs of their regions.
const char *const DEFAULT_TABS[][2] = {
    {"Files", "##region_left"},   {"Changes", "##region_middle"}, {"History", "##region_right_top"},
    {"Changelist Details", "##region_right_bottom"}, {"Log", "##region_bottom"}, {"Stats", "##region_bottom"},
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
        gui.wait(sprint("% selected", tab[0]), [&](const Frame_Dump &f) { return f.window(std::string(tab[1]) + "/" + tab[0]); });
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
// goes to his tag.
TEST_F(Gui_Day, FromTheWizardThroughATeamsDay) {
    ASSERT_TRUE(make_directory_recursive(ws("ada")));
    gui.start({});
    gui.click_text("Create New Workspace");
    // The path field ends where its "..." button begins.
    Frame_Dump d = gui.wait("the wizard", [](const Frame_Dump &f) { return f.find("Path") && f.find("..."); });
    ASSERT_TRUE(d.find("Path") && d.find("..."));
    gui.click_at(d.find("...")->x - 30, d.find("Path")->centre_y());
    gui.type(ws("ada"));
    // A folder that is no workspace yet asks for the connection; the email
    // field starts where the server field's hint does.
    d = gui.wait("the connection fields", [](const Frame_Dump &f) { return f.find_part("localhost") && f.find("Email"); });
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
    gui.click_text("Password");
    gui.type("password123");
    gui.click_text("Confirm Password");
    gui.type("password123");
    gui.key("Return");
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
    EXPECT_EQ(gui.stop().result.exit_code, 0);
}

}  // namespace
