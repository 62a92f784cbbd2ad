// From an empty app-data folder to a connected workspace through the real
// `kiv gui` alone, against a local `kiv server`: the wizard makes the
// workspace (its folder chosen in a stand-in zenity, once chosen and once
// cancelled), the login popup logs in, the status bar says so; and a lock
// another user asks for is given from its card. Driven by xdotool and read
// back from the frame dump (gui_driver.h).
#include <gtest/gtest.h>
#include <unistd.h>

#include "client/Kiv_Client.h"

#include "Kiv_Test_Server.h"
#include "gui_driver.h"

namespace {

// What another program reads from the X clipboard (xclip); empty when nothing is there.
std::string clipboard_text() {
    Process_Options options;
    options.capture_output = true;
    options.capture_error = true;
    Process p;
    if (!process_start(&p, {"xclip", "-o", "-selection", "clipboard"}, options)) return "";
    std::string out, err;
    process_wait(&p, &out, &err);
    return out;
}

struct Gui_Connect : ::testing::Test {
    std::string root = make_test_folder();
    Test_Server server;
    Gui_Driver gui;

    void SetUp() override {
        ASSERT_FALSE(get_environment_variable("DISPLAY").empty()) << "run under xvfb-run";
        server.folder = root + "server/";
        ASSERT_TRUE(make_directory_recursive(server.folder));
        // A ready key: a new one takes a sanitized server seconds under load.
        make_server_folder(server.folder);
        ASSERT_TRUE(server.start()) << server.out << server.err;
    }
    void TearDown() override {
        if (gui.running) gui.stop();
        server.stop();
    }
    void start(const std::string &app_data, Array<std::string> environment,
               std::initializer_list<std::string_view> args) {
        gui.init(root, app_data);
        gui.environment = std::move(environment);
        gui.start(args);
        gui.wait("the first frame", [](const Frame_Dump &) { return true; });
    }
    // The status bar says the client logged in.
    void authenticated() {
        gui.wait("Authenticated", [](const Frame_Dump &f) { return f.find("Authenticated", "MainWindow"); });
    }
    s32 stop() {
        Kiv_Run r = gui.stop();
        EXPECT_EQ(r.result.exit_code, 0) << r.out << r.err;
        return r.result.exit_code;
    }
    // The first page, which takes the room of the empty regions a frame
    // after the first, then the wizard from its button, settled.
    Frame_Dump wizard_from_the_first_page() {
        gui.wait("the first page across the window", [](const Frame_Dump &f) {
            const Drawn_Window *page = f.window("region_left");
            return page && page->w == f.w && f.find("Create New Workspace");
        });
        gui.click_text("Create New Workspace");
        return wizard();
    }
    // The wizard's field column: its fields start where the labels' column
    // ends, 180 pixels right of the labels at scale 1.
    int field_x(const Frame_Dump &d) { return d.find("Path")->x + 180; }
    Frame_Dump wizard() {
        return gui_wait_settled(&gui, "the wizard",
                                [](const Frame_Dump &f) { return f.find("Path") && f.find("..."); });
    }
    // The whole text of the field there (a field shows only what fits): the
    // field's text selected and copied, as the clipboard has it once it
    // changed (each copy here differs from the one before).
    std::string field_text(int x, int y) {
        std::string before = clipboard_text(), text;
        gui.click_at(x, y);
        gui.chord("ctrl", "a");
        gui.chord("ctrl", "c");
        wait_for([&] { return (text = clipboard_text()) != before; });
        return text;
    }
};

TEST_F(Gui_Connect, TheWizardMakesAWorkspaceAndTheLoginPopupLogsIn) {
    std::string app_data = root + "app/";
    std::string ws = root + "ws";
    ASSERT_TRUE(make_directory_recursive(ws));
    // A zenity that answers with the workspace folder, or is cancelled.
    std::string bin = root + "bin/";
    ASSERT_TRUE(make_directory_recursive(bin));
    ASSERT_TRUE(write_entire_file(bin + "zenity", "#!/bin/sh\necho run >> " + root + "zenity_runs\nif [ -e " + root +
                                                      "cancel ]; then exit 1; fi\necho '" + ws + "'\n"));
    ASSERT_TRUE(set_file_permissions(bin + "zenity", 0755));
    start(app_data, {"PATH=" + bin + ":/usr/bin:/bin"}, {});

    Frame_Dump d = wizard_from_the_first_page();
    ASSERT_TRUE(d.find("Path")) << d.listing();
    const int path_x = field_x(d), path_y = d.find("Path")->centre_y();
    gui.click_text("...");
    // A folder that is no workspace yet asks for the connection.
    d = gui_wait_settled(&gui, "the connection fields",
                         [](const Frame_Dump &f) { return f.find_part("localhost") && f.find("Email"); });
    ASSERT_TRUE(d.find_part("localhost") && d.find("Email")) << d.listing();
    const Drawn_Text server_hint = *d.find_part("localhost");
    const int email_y = d.find("Email")->centre_y();
    EXPECT_EQ(field_text(path_x + 30, path_y), ws + "/");
    ASSERT_TRUE(write_entire_file(root + "cancel", ""));
    gui.click_text("...");
    ASSERT_TRUE(wait_for([&] { return read_text(root + "zenity_runs") == "run\nrun\n"; }));
    // A few frames pass: a cancelled answer would have landed. The email
    // copied first, so that the path's copy is a new one.
    gui.click_at(server_hint.x + 5, email_y);
    gui.type("ada@example.com");
    EXPECT_EQ(field_text(server_hint.x + 5, email_y), "ada@example.com");
    EXPECT_EQ(field_text(path_x + 30, path_y), ws + "/");

    // The hint runs on into the name field's beside it: its start is the server field.
    gui.click_at(server_hint.x + 5, server_hint.centre_y());
    gui.type("127.0.0.1:" + server.port);
    gui.click_text("Create");
    ASSERT_TRUE(wait_for([&] { return file_exists(ws + "/.kiv/workspace.cfg"); }));

    // The server has no users yet: the first login chooses the password.
    gui_first_login(&gui, "password123");
    authenticated();
    EXPECT_EQ(stop(), 0);

    std::string cfg = read_text(ws + "/.kiv/workspace.cfg");
    EXPECT_NE(cfg.find("ada@example.com"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find(server.port), std::string::npos) << cfg;
    EXPECT_NE(read_text(gui_app_folder(app_data) + "workspaces.db").find(ws + "/"), std::string::npos);
    std::string settings = read_text(gui_app_folder(app_data) + "kiv_gui.ini");
    EXPECT_NE(settings.find("127.0.0.1"), std::string::npos) << settings;
    // No typed password in any log or file the program wrote.
    for (const std::string &folder : {ws + "/.kiv/", gui_app_folder(app_data)}) {
        Array<Directory_Entry> entries;
        ASSERT_TRUE(list_directory(folder, &entries));
        for (const Directory_Entry &e : entries)
            if (!e.is_directory) {
                EXPECT_EQ(read_text(folder + e.name).find("password123"), std::string::npos) << e.name;
            }
    }
}

// What is typed at once after a click goes to the field clicked, and the
// field the focus left keeps its text, try after try: also with frames as
// slow as while a client works, when the click and the keys arrive together.
TEST_F(Gui_Connect, TextTypedAtOnceAfterAClickLandsInTheFieldClicked) {
    std::string app_data = root + "app/";
    std::string ws = root + "quick/";
    ASSERT_TRUE(make_directory_recursive(ws));
    const std::string pause = root + "frame_pause";
    start(app_data, {"KIV_GUI_FRAME_PAUSE=" + pause}, {});
    Frame_Dump d = wizard_from_the_first_page();
    ASSERT_TRUE(d.find("Path")) << d.listing();
    const int column = field_x(d), path_y = d.find("Path")->centre_y();
    gui.click_at(column + 30, path_y);
    gui.type(ws);
    d = gui_wait_settled(&gui, "the connection fields", [](const Frame_Dump &f) { return f.find("Email"); });
    ASSERT_TRUE(d.find("Email")) << d.listing();
    const int email_y = d.find("Email")->centre_y();
    const char *const emails[] = {"ada@example.com", "bob@example.com", "cy@example.com"};
    for (const char *email : emails) {
        // The focus is in Path; the click moves it to Email and the keys follow at once.
        gui.click_at(column + 30, path_y);
        // A second a frame: the click and the keys arrive within one.
        ASSERT_TRUE(write_entire_file(pause, "1000"));
        gui.click_and_type_at(column + 30, email_y, email);
        ASSERT_TRUE(delete_file(pause));
        if (email == emails[0]) gui.capture("typed_after_a_click");
        EXPECT_EQ(field_text(column + 30, email_y), email);
        EXPECT_EQ(field_text(column + 30, path_y), ws);
        gui.click_at(column + 30, email_y);
        gui.chord("ctrl", "a");
        gui.key("BackSpace");
    }
    // Cancelled and opened again: the form shows what was typed last time.
    gui.click_text("Cancel");
    // The wizard's title says the same as the page's button: the page first.
    gui.wait_shows("No known Kiv Workspaces");
    gui.click_text("Create New Workspace");
    // The field shows the path's start; Create waits only for the e-mail,
    // so the whole folder is there and acceptable.
    const std::string start = ws.substr(0, 24);
    d = gui_wait_settled(&gui, "the wizard again", [&](const Frame_Dump &f) {
        return f.find_part(start, "create-workspace") && f.find_part("Enter an email address");
    });
    EXPECT_TRUE(d.find_part(start, "create-workspace")) << d.listing();
    EXPECT_TRUE(d.find_part("Enter an email address")) << d.listing();
    EXPECT_FALSE(d.find_part("Choose the Workspace's folder first.")) << d.listing();
    gui.capture("wizard_opened_again");
    EXPECT_EQ(stop(), 0);
}

// A path whose link leads into a workspace is inside it: refused, naming
// that workspace, and nothing is made; a path with ".." is the folder it
// reads as, which exists.
TEST_F(Gui_Connect, TheWizardRefusesAPathThroughALinkIntoAWorkspace) {
    std::string app_data = root + "app/";
    ASSERT_TRUE(make_directory_recursive(root + "ws_admin/.kiv/"));
    ASSERT_TRUE(write_entire_file(root + "ws_admin/.kiv/workspace.cfg", "dv = 9\n"));
    ASSERT_TRUE(make_directory_recursive(root + "ws_admin/nested/"));
    ASSERT_TRUE(make_directory_recursive(root + "fresh/"));
    ASSERT_EQ(symlink((root + "ws_admin/nested").c_str(), (root + "lnkws").c_str()), 0);
    start(app_data, {}, {});
    Frame_Dump d = wizard_from_the_first_page();
    ASSERT_TRUE(d.find("Path")) << d.listing();
    const int column = field_x(d), path_y = d.find("Path")->centre_y();
    gui.click_at(column + 30, path_y);
    gui.type(root + "lnkws");
    // The line may run past the window's edge: its start is read here, the
    // whole of it in the capture and the wizard's own test.
    d = gui.wait_shows("Selected path is inside the Kiv Workspace /");
    EXPECT_TRUE(d.shows("A Workspace cannot lie inside another or hold one.")) << d.listing();
    gui.capture("wizard_linked_path");
    EXPECT_FALSE(file_exists(root + "ws_admin/nested/.kiv"));

    gui.chord("ctrl", "a");
    gui.key("BackSpace");
    gui.type(root + "lnkws/../fresh");
    d = gui_wait_settled(&gui, "the connection fields", [](const Frame_Dump &f) { return f.find("Email"); });
    EXPECT_FALSE(d.shows("Selected path is not a directory.")) << d.listing();
    EXPECT_FALSE(d.shows("The Workspace's folder does not exist.")) << d.listing();
    EXPECT_FALSE(d.shows("Selected path is inside")) << d.listing();
    EXPECT_EQ(stop(), 0);
    EXPECT_FALSE(file_exists(root + "ws_admin/nested/.kiv"));
    EXPECT_FALSE(file_exists(root + "fresh/.kiv"));
}

// The workspace gets a server of its own, which the GUI starts and logs in to.
TEST_F(Gui_Connect, TheWizardMakesAWorkspaceWithItsOwnServer) {
    server.stop();
    std::string app_data = root + "app/";
    std::string ws = root + "solo/";
    // A server folder made beforehand with a ready key: making one takes a server seconds.
    Test_Server made;
    made.folder = ws + ".kiv_server/";
    ASSERT_TRUE(make_directory_recursive(made.folder));
    make_server_folder(made.folder);
    ASSERT_TRUE(made.start()) << made.out << made.err;
    made.stop();
    std::string port = free_port();
    start(app_data, {}, {});

    Frame_Dump d = wizard_from_the_first_page();
    ASSERT_TRUE(d.find("Path")) << d.listing();
    const int column = field_x(d);
    gui.click_at(column + 30, d.find("Path")->centre_y());
    gui.type(ws);
    // Places are read from a settled frame: the form grows while the path is typed.
    d = gui_wait_settled(&gui, "Built-in Server?", [](const Frame_Dump &f) { return f.find("Built-in Server?"); });
    ASSERT_TRUE(d.find("Built-in Server?")) << d.listing();
    gui.click_at(column + 9, d.find("Built-in Server?")->centre_y());
    // The port field's hint, cut where the narrow region ends.
    d = gui_wait_settled(&gui, "the port field", [](const Frame_Dump &f) { return f.find_part("Port (default"); });
    ASSERT_TRUE(d.find_part("Port (default")) << d.listing();
    const Drawn_Text port_field = *d.find_part("Port (default");
    // Below the range a server takes, as above it: refused with the range.
    gui.click(port_field);
    gui.type("1023");
    d = gui.wait_shows("The port must be a number from 1024 to 65535.");
    gui.capture("wizard_port_1023");
    gui.click_at(port_field.x + 5, port_field.centre_y());
    gui.chord("ctrl", "a");
    gui.key("BackSpace");
    gui.type(port);
    d = gui_wait_settled(&gui, "the email field", [](const Frame_Dump &f) { return f.find("Email"); });
    ASSERT_TRUE(d.find("Email")) << d.listing();
    gui.click_at(column + 30, d.find("Email")->centre_y());
    gui.type("solo@example.com");
    gui.click_text("Create");
    // A server slow to come up on a loaded machine misses the connect made
    // after its start-up delay; the back-off's first step then tries again.
    gui.wait_shows("Password", "Login", KIV_RECONNECT_STEP + 30);
    gui_first_login(&gui, "password123");
    authenticated();
    EXPECT_EQ(stop(), 0);

    EXPECT_TRUE(file_exists(ws + ".kiv/workspace.cfg"));
    EXPECT_TRUE(file_exists(ws + ".kiv_server/kiv_server.cfg"));
    std::string settings = read_text(gui_app_folder(app_data) + "kiv_gui.ini");
    EXPECT_NE(settings.find("127.0.0.1"), std::string::npos) << settings;
    EXPECT_NE(settings.find(port), std::string::npos) << settings;
    // The server ended with the GUI: its port is free again.
    EXPECT_TRUE(wait_for([&] {
        Platform_Socket s;
        if (socket_connect(&s, "127.0.0.1", port, 200) != Socket_Error::NONE) return true;
        socket_close(&s);
        return false;
    }));
}

TEST_F(Gui_Connect, AcceptOnALockRequestCardGivesTheLock) {
    std::string host = "127.0.0.1:" + server.port;
    auto kiv = [&](const std::string &who, std::initializer_list<std::string_view> args,
                   const std::string &input = "") {
        Kiv_Run r = run_kiv(Kiv_Run_Options{root + "app_" + who + "/", root + who + "/", input, {}}, args);
        EXPECT_EQ(r.result.exit_code, 0) << who << " " << *args.begin() << "\n" << r.out << r.err;
        return r.out;
    };
    ASSERT_TRUE(write_entire_file(root + "password", "password123\npassword123\n"));
    for (const char *who : {"ada", "bob"}) {
        ASSERT_TRUE(make_directory_recursive(root + who + "/"));
        ASSERT_TRUE(make_directory_recursive(root + "app_" + who + "/"));
    }
    kiv("ada", {"init", "-email", "ada@example.com", "-host", host}, root + "password");
    kiv("ada", {"user-add", "-email", "bob@example.com"});
    kiv("bob", {"init", "-email", "bob@example.com", "-host", host}, root + "password");
    ASSERT_TRUE(make_directory_recursive(root + "ada/art/"));
    ASSERT_TRUE(write_entire_file(root + "ada/art/hero.png", "hero"));
    kiv("ada", {"changes"});
    kiv("ada", {"commit", "-ws_cl", "1", "-message", "hero"});
    kiv("ada", {"lock", "art/hero.png"});
    kiv("bob", {"get-latest"});
    std::string printed = kiv("bob", {"print", "-asset", "art/hero.png"});
    size_t at = printed.find("Asset ");
    ASSERT_NE(at, std::string::npos) << printed;
    u32 asset_id = (u32)std::stoul(printed.substr(at + 6));

    // Ada's GUI logs in with her saved login.
    start(root + "app_ada/", {}, {"-workspace", root + "ada/"});
    authenticated();

    // Bob asks the holder for the lock.
    ASSERT_NO_FATAL_FAILURE(ask_for_the_lock(server.port, "bob@example.com", "password123", asset_id));

    gui.wait_shows("Lock Request: bob");
    gui.click_text("Accept");
    gui.click_text("Yes");
    ASSERT_TRUE(wait_for([&] {
        Kiv_Run r = run_kiv(Kiv_Run_Options{root + "app_bob/", root + "bob/", "", {}}, {"lock-list"});
        return r.out.find("art/hero.png (bob") != std::string::npos;
    })) << kiv("bob", {"lock-list"});
    EXPECT_EQ(stop(), 0);
}

}  // namespace
