// What a new user meets first in the built `kiv gui` at its default size of
// 1200x720 on the X server of xvfb-run: the first start's page and wizard
// with every text whole, and names of any script in their own letters, read
// back from the frame dump (gui_driver.h). Each leaves a PNG in
// <build>/gui_captures/.
#include <gtest/gtest.h>

#include "Kiv_Test_Server.h"
#include "gui_driver.h"

namespace {

struct Gui_Screens : ::testing::Test {
    std::string root, app_data;
    Gui_Driver gui;

    void SetUp() override {
        ASSERT_FALSE(get_environment_variable("DISPLAY").empty()) << "run under xvfb-run";
        root = make_test_folder();
        app_data = root + "app/";
        gui.init(root, app_data);
    }
    void TearDown() override {
        if (!gui.running) return;
        Kiv_Run r = gui.stop();
        EXPECT_EQ(r.result.exit_code, 0) << r.out << r.err;
    }
};

// The page and the wizard fill the room above the log: their texts are
// drawn whole, not cut at a narrow column's edge.
TEST_F(Gui_Screens, TheFirstStartsPageAndWizardShowEveryTextWhole) {
    gui.start({});
    Frame_Dump d = gui.wait_shows("A Workspace is a local folder where you'll be working from.");
    EXPECT_TRUE(d.find("You can choose an empty folder or with existing content.")) << d.listing();
    const Drawn_Window *page = d.window("##region_left");
    ASSERT_TRUE(page) << d.listing();
    EXPECT_EQ(page->w, d.w);  // nothing beside it
    gui.capture("first_start_page");

    // The page takes the room of the empty regions a frame after the first.
    gui.wait("the first page across the window", [](const Frame_Dump &f) {
        const Drawn_Window *page = f.window("region_left");
        return page && page->w == f.w && f.find("Create New Workspace");
    });
    gui.click_text("Create New Workspace");
    d = gui.wait("the wizard", [](const Frame_Dump &f) { return f.find("Path") && f.find("..."); });
    EXPECT_TRUE(d.find("Name (optional)")) << d.listing();
    EXPECT_TRUE(d.find("localhost:9000")) << d.listing();
    EXPECT_TRUE(d.find("Choose the Workspace's folder first.")) << d.listing();

    // A folder that is not there yet: said so, and made on request.
    std::string folder = root + "new/art";
    gui.click_at(d.find("...")->x - 30, d.find("Path")->centre_y());
    gui.type(folder);
    d = gui.wait_shows("Create Folder");
    EXPECT_TRUE(d.find("Selected path is not a directory.")) << d.listing();
    EXPECT_TRUE(d.find("The Workspace's folder does not exist.")) << d.listing();
    gui.capture("wizard_missing_folder");
    gui.click_text("Create Folder");
    d = gui.wait_gone("Selected path is not a directory.");
    EXPECT_TRUE(is_directory(folder + "/"));
    // What still keeps "Create" disabled is said beside it.
    EXPECT_TRUE(d.find("Enter an email address (name@host).")) << d.listing();

    // A server text whose port the server would refuse.
    gui.click_at(d.find("Email")->x + 200, d.find("Email")->centre_y());
    gui.type("ada@example.com");
    d = gui.wait_gone("Enter an email address (name@host).");
    gui.click_at(d.find("localhost:9000")->centre_x(), d.find("localhost:9000")->centre_y());
    gui.type("127.0.0.1:99999");
    d = gui.wait_shows("The server's port must be a number from 1024 to 65535.");
    gui.capture("wizard_bad_port");
}

// Without the desktop's dialog the wizard's "..." opens the GUI's own folder
// browser, which makes a new folder where it is and chooses it.
TEST_F(Gui_Screens, TheFolderBrowserMakesAFolder) {
    const std::string home = root + "home/";
    ASSERT_TRUE(make_directory_recursive(home + "projects/"));
    ASSERT_TRUE(make_directory_recursive(root + "empty_bin/"));
    gui.environment = {"HOME=" + home, "PATH=" + root + "empty_bin"};
    gui.start({});
    gui.wait("the first page across the window", [](const Frame_Dump &f) {
        const Drawn_Window *page = f.window("region_left");
        return page && page->w == f.w && f.find("Create New Workspace");
    });
    gui.click_text("Create New Workspace");
    gui_wait_settled(&gui, "the wizard", [](const Frame_Dump &f) { return f.find("Path") && f.find("..."); });
    gui.click_text("...");
    gui_wait_settled(&gui, "the browser",
                     [](const Frame_Dump &f) { return f.find_part("New folder", "path-browser"); });
    gui_click_part(&gui, "New folder", "path-browser");
    gui.type("art");
    gui.click_text("Create Folder", "path-browser");
    gui.wait("the new folder in the list", [](const Frame_Dump &f) { return f.find("art/", "path-browser"); });
    EXPECT_TRUE(is_directory(home + "art/"));
    gui.capture("folder_browser_made_folder");
    gui.click_text("Choose", "path-browser");
    // The wizard takes it: an empty folder to make the workspace in; its
    // path shows whole in the field's tooltip.
    Frame_Dump d = gui.wait("the chosen folder in the wizard", [&](const Frame_Dump &f) {
        return !f.window("path-browser") && f.find("Built-in Server?");
    });
    ASSERT_TRUE(d.find("Path")) << d.listing();
    gui.move_to(d.find("Path")->x + 250, d.find("Path")->centre_y());
    gui.wait_shows(home + "art/");
}

// A first login with two different passwords: said so beside Login; Tab
// goes from the password to its confirmation, and the same text twice logs in.
TEST_F(Gui_Screens, AFirstLoginWithTwoDifferentPasswordsSaysTheyDiffer) {
    Test_Server server;
    server.folder = root + "server/";
    ASSERT_TRUE(make_directory_recursive(server.folder));
    make_server_folder(server.folder);
    ASSERT_TRUE(server.start()) << server.out << server.err;
    const std::string ws = root + "ws/";
    ASSERT_TRUE(make_directory_recursive(ws + ".kiv/"));
    // A workspace never logged in: its server and e-mail only.
    ASSERT_TRUE(
        write_entire_file(ws + ".kiv/workspace.cfg",
                          sprint("dv = 9\nhost = 9:127.0.0.1\nport = %:%\nemail = 15:ada@example.com\ntoken = 0\n"
                                 "workspace\n version = 21474836481\n",
                                 server.port.size(), server.port)));
    ASSERT_TRUE(set_file_permissions(ws + ".kiv/workspace.cfg", 0600));
    gui.log_path = ws + ".kiv/logs/log.txt";
    gui.start({"-workspace", ws});
    gui_wait_settled(&gui, "the first login", [](const Frame_Dump &f) { return f.find("Confirm Password", "Login"); });
    gui.click_text("Password", "Login");
    gui.type("password12");
    gui.key("Tab");
    gui.type("password21");
    Frame_Dump d = gui.wait_shows("The two passwords differ.", "Login");
    EXPECT_FALSE(d.shows("Confirm Password")) << d.listing();  // the second went where Tab led
    gui.capture("login_passwords_differ");
    gui.chord("ctrl", "a");
    gui.type("password12");
    gui.wait_gone("The two passwords differ.");
    gui.key("Return");
    gui.wait("Authenticated", [](const Frame_Dump &f) { return f.find("Authenticated", "MainWindow"); });
    Kiv_Run r = gui.stop();
    EXPECT_EQ(r.result.exit_code, 0) << r.out << r.err;
    server.stop();
}

// Names in Latin, Cyrillic, CJK and Arabic letters, in Changes as the
// workspace has them and in History as another workspace's commit brings
// them, with no input to the window.
struct Gui_Letters : Gui_Screens {
    Test_Server server;
    std::string gui_ws, cli_ws;

    void SetUp() override {
        Gui_Screens::SetUp();
        gui_ws = root + "gui_ws/";
        cli_ws = root + "cli_ws/";
        ASSERT_NO_FATAL_FAILURE(start_server_with_two_workspaces(root, app_data, &server, gui_ws, cli_ws));
        gui.log_path = gui_ws + ".kiv/logs/log.txt";
    }
    void TearDown() override {
        Gui_Screens::TearDown();
        server.stop();
    }
    Kiv_Run cli(const std::string &ws, std::initializer_list<std::string_view> args, const std::string &input = "") {
        return run_kiv(Kiv_Run_Options{app_data, ws, input, {"ASAN_OPTIONS=detect_leaks=0"}}, args);
    }
};

TEST_F(Gui_Letters, NamesOfEveryScriptShowInTheirOwnLetters) {
    ASSERT_TRUE(make_directory_recursive(gui_ws + "docs/"));
    ASSERT_TRUE(write_entire_file(gui_ws + "docs/日本語メモ.txt", "memo\n"));
    ASSERT_TRUE(write_entire_file(gui_ws + "docs/تقرير.txt", "report\n"));
    gui.start({"-workspace", gui_ws});
    Frame_Dump d = gui.wait("both names in Changes", [](const Frame_Dump &f) {
        return f.find_part("日本語メモ.txt", "Changes") && f.find_part("تقرير.txt", "Changes");
    });
    EXPECT_FALSE(d.shows("?????")) << d.listing();
    gui.capture("letters_changes");

    // Another workspace's commit: History shows it without a touch.
    ASSERT_TRUE(write_entire_file(cli_ws + "한국어.txt", "hangul\n"));
    Kiv_Run r = cli(cli_ws, {"commit", "-ws_cl", "1", "-message", "Студия ÄÖÜ 日本 café עברית"});
    ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
    d = gui.wait_shows("Студия ÄÖÜ 日本 café", "History");
    gui.capture("letters_history");
}

// At the default size a long path keeps its end in Changes and a long
// comment its start in History; hovered, each shows whole.
TEST_F(Gui_Letters, ALongPathKeepsItsEndAndALongCommentShowsWholeOnHover) {
    const std::string folder = "characters/heroes/the_knight_of_the_north/textures/";
    ASSERT_TRUE(make_directory_recursive(gui_ws + folder));
    ASSERT_TRUE(write_entire_file(gui_ws + folder + "armour_diffuse_final.png", "png\n"));
    const std::string comment =
        "The knight's armour is repainted with the new palette, and the textures of the north are lighter";
    ASSERT_TRUE(write_entire_file(cli_ws + "palette.txt", "palette\n"));
    Kiv_Run r = cli(cli_ws, {"commit", "-ws_cl", "1", "-message", comment});
    ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
    gui.start({"-workspace", gui_ws});
    Frame_Dump d = gui.wait("the file's row in Changes",
                            [](const Frame_Dump &f) { return f.find_part("armour_diffuse_final.png", "Changes"); });
    ASSERT_TRUE(d.find_part("armour_diffuse_final.png", "Changes")) << d.listing();
    const Drawn_Text row = *d.find_part("armour_diffuse_final.png", "Changes");
    EXPECT_TRUE(row.text.ends_with("/textures/armour_diffuse_final.png")) << row.text;
    EXPECT_NE(row.text.find("..."), std::string::npos) << row.text;
    d = gui.wait("the comment's start in History", [](const Frame_Dump &f) {
        const Drawn_Text *t = f.find_part("The knight's armour", "History");
        return t && t->text.ends_with("...");
    });
    gui.move_to(row.centre_x(), row.centre_y());
    d = gui.wait_shows(folder + "armour_diffuse_final.png");
    gui.capture("long_path_tooltip");
    ASSERT_TRUE(d.find_part("The knight's armour", "History")) << d.listing();
    const Drawn_Text start = *d.find_part("The knight's armour", "History");
    gui.move_to(start.centre_x(), start.centre_y());
    d = gui.wait_shows(comment);
    gui.capture("long_comment_tooltip");
}

// A manager opens the Firewall window from the Server menu: the server sends
// the lists to an administrator only, and the window says so, with no
// counts and nothing to press.
TEST_F(Gui_Letters, AManagersFirewallWindowSaysTheServerRefusedIt) {
    Kiv_Run r = cli(cli_ws, {"user-add", "-email", "bob@example.com", "-role", "manager"});
    ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
    const std::string bob_ws = root + "bob_ws/";
    ASSERT_TRUE(make_directory_recursive(bob_ws));
    r = cli(bob_ws, {"init", "-email", "bob@example.com", "-host", "127.0.0.1:" + server.port}, root + "password");
    ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
    gui.log_path = bob_ws + ".kiv/logs/log.txt";
    gui.start({"-workspace", bob_ws});
    gui.wait_shows("Authenticated");
    gui.click_text("Server");
    gui.click_text("Firewall");
    Frame_Dump d =
        gui.wait_shows("You need Admin permissions to see and edit the server firewall (permissions: Manager).");
    EXPECT_TRUE(d.find("IP Whitelist", "Server Firewall")) << d.listing();
    EXPECT_FALSE(d.shows("IP Whitelist (")) << d.listing();
    EXPECT_FALSE(d.shows("IP Blacklist (")) << d.listing();
    gui.capture("firewall_as_manager");

    // The configuration's hooks are kept from him too: said, with no empty
    // table and no row to fill.
    gui.click_text("Server");
    gui.click_text("Configuration", "##Menu");
    d = gui.wait_shows("You need Admin permissions to see and edit the server's hooks (permissions: Manager).");
    EXPECT_TRUE(d.find("Global Enable", "Server Configuration")) << d.listing();
    EXPECT_FALSE(d.shows("Command to run")) << d.listing();
    EXPECT_FALSE(d.shows("Working Directory")) << d.listing();
    gui.capture("hooks_as_manager");
}

// The header names the project and branch; a path typed into its field
// and Enter opens the folders above the file in the Files tree and selects it.
TEST_F(Gui_Letters, TheHeaderNamesThePlaceAndItsPathFieldRevealsAFile) {
    ASSERT_TRUE(make_directory_recursive(gui_ws + "docs/deep/"));
    ASSERT_TRUE(write_entire_file(gui_ws + "docs/deep/readme.txt", "read me\n"));
    gui.start({"-workspace", gui_ws});
    Frame_Dump d = gui.wait("the header and the folder in Files", [&](const Frame_Dump &f) {
        return f.find("alpha:dev", "MainWindow") && f.find_part("docs", "Files") && f.find(gui_ws, "MainWindow");
    });
    EXPECT_FALSE(d.find_part("readme.txt", "Files")) << d.listing();  // inside a closed folder
    gui.click(*d.find(gui_ws, "MainWindow"));
    gui.key("End");
    gui.type("docs/deep/readme.txt");
    gui.key("Return");
    d = gui.wait("the file shown in Files", [](const Frame_Dump &f) { return f.find_part("readme.txt", "Files"); });
    gui.capture("header_path_reveals_file");
}

// At the default size the Projects / Branches window, asked taller than the
// main window, opens inside it with its last button on the screen.
TEST_F(Gui_Letters, TheProjectsWindowOpensInsideTheMainWindow) {
    gui.start({"-workspace", gui_ws});
    gui.wait_shows("Authenticated");
    gui.click_text("Server");
    gui.click_text("Projects / Branches");
    // "Add Project" stands below the projects' list in admin mode.
    gui_wait_settled(&gui, "the window",
                     [](const Frame_Dump &f) { return f.find("Admin Mode", "Projects / Branches"); });
    gui.click_text("Admin Mode", "Projects / Branches");
    Frame_Dump d = gui_wait_settled(&gui, "the Projects / Branches window",
                                    [](const Frame_Dump &f) { return f.find("Add Project", "Projects / Branches"); });
    const Drawn_Window *w = d.window("Projects / Branches");
    ASSERT_TRUE(w) << d.listing();
    EXPECT_EQ(d.w, 1200);
    EXPECT_EQ(d.h, 720);
    EXPECT_GE(w->x, 0);
    EXPECT_GE(w->y, 0);
    EXPECT_LE(w->x + w->w, d.w);
    EXPECT_LE(w->y + w->h, d.h);
    const Drawn_Text *add = d.find("Add Project", "Projects / Branches");
    ASSERT_TRUE(add) << d.listing();
    EXPECT_LE(add->y + add->h, w->y + w->h);
    gui.capture("projects_window_inside");
}

// A closed panel leaves no hole, after a restart too, and the bottom strip's
// tabs come back in their order.
TEST_F(Gui_Letters, AClosedPanelsNeighbourTakesItsRoomAndTheTabsKeepTheirPlaces) {
    gui.start({"-workspace", gui_ws});
    Frame_Dump d = gui.wait("Log and Stats in the bottom strip", [](const Frame_Dump &f) {
        return f.find("Log", "region_bottom") && f.find("Stats", "region_bottom") && f.window("region_right_bottom");
    });
    ASSERT_TRUE(d.find("Log", "region_bottom") && d.find("Stats", "region_bottom")) << d.listing();
    EXPECT_LT(d.find("Log", "region_bottom")->x, d.find("Stats", "region_bottom")->x);
    gui.click_text("Views");
    gui.click_text("Changelist Details", "##Menu");
    d = gui.wait("History alone in the right column", [](const Frame_Dump &f) {
        const Drawn_Window *top = f.window("region_right_top");
        const Drawn_Window *left = f.window("region_left");
        return top && left && !f.window("region_right_bottom") && top->h == left->h;
    });
    Kiv_Run r = gui.stop();
    EXPECT_EQ(r.result.exit_code, 0) << r.out << r.err;

    gui.start({"-workspace", gui_ws});
    d = gui.wait("the layout as it was left", [](const Frame_Dump &f) {
        const Drawn_Window *top = f.window("region_right_top");
        const Drawn_Window *left = f.window("region_left");
        return top && left && top->h == left->h && f.find("Log", "region_bottom");
    });
    EXPECT_FALSE(d.window("region_right_bottom")) << d.listing();
    ASSERT_TRUE(d.find("Log", "region_bottom") && d.find("Stats", "region_bottom")) << d.listing();
    EXPECT_LT(d.find("Log", "region_bottom")->x, d.find("Stats", "region_bottom")->x);
    gui.capture("closed_details_after_restart");

    // The tab in front stays in front after a restart.
    EXPECT_FALSE(d.find_part("Total Uploaded:", "region_bottom")) << d.listing();
    gui.click(*d.find("Stats", "region_bottom"));
    gui.wait("Stats in front", [](const Frame_Dump &f) { return f.find_part("Total Uploaded:", "region_bottom"); });
    r = gui.stop();
    EXPECT_EQ(r.result.exit_code, 0) << r.out << r.err;
    gui.start({"-workspace", gui_ws});
    d = gui.wait("Stats in front again", [](const Frame_Dump &f) {
        return f.find("Log", "region_bottom") && f.find_part("Total Uploaded:", "region_bottom");
    });
    EXPECT_LT(d.find("Log", "region_bottom")->x, d.find("Stats", "region_bottom")->x);
    gui.capture("stats_in_front_after_restart");
}

}  // namespace
