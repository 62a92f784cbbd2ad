// From an empty app-data folder to a connected workspace through the real
// `kiv gui` alone, against a local `kiv server`: the wizard makes the
// workspace (its folder chosen in a stand-in zenity, once chosen and once
// cancelled), the login popup logs in, the status bar says so; and a lock
// another user asks for is given from its card. The program reports where
// its widgets are and what they show through its trace (KIV_GUI_TRACE).
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "client/Kiv_Client.h"
#include "src/cli/kiv_run.h"

#include "Kiv_Test_Server.h"
#include "gui_e2e_support.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;



void run_tool(Array<std::string_view> argv) {
    Process_Options options;
    options.capture_output = true;
    options.capture_error = true;
    Process p;
    ASSERT_TRUE(process_start(&p, argv, options)) << argv[0];
    std::string out, err;
    Process_Result r = process_wait(&p, &out, &err);
    EXPECT_EQ(r.exit_code, 0) << argv[0] << ": " << out << err;
}

std::string app_folder(const std::string &app_data) {
    Array<Directory_Entry> entries;
    if (!list_directory(app_data, &entries)) return app_data;
    for (const Directory_Entry &e : entries)
        if (e.is_directory) return app_data + e.name + "/";
    return app_data;
}

size_t count(const std::string &text, std::string_view part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// One line of the trace "<key> <value>" with that key, the last one written.
std::string traced(const std::string &trace_path, std::string_view key) {
    std::string t = read_text(trace_path);
    std::string prefix = "\n" + std::string(key) + " ";
    size_t at = ("\n" + t).rfind(prefix);
    if (at == std::string::npos) return "";
    size_t from = at + prefix.size() - 1;
    return t.substr(from, t.find('\n', from) - from);
}

struct Gui_Connect : ::testing::Test {
    std::string root = make_test_folder();
    std::string trace = root + "trace.txt";
    Test_Server server;
    Process gui;
    bool running = false;

    void SetUp() override {
        ASSERT_FALSE(get_environment_variable("DISPLAY").empty()) << "run under xvfb-run";
        server.folder = root + "server/";
        ASSERT_TRUE(make_directory_recursive(server.folder));
        ASSERT_TRUE(server.start()) << server.out << server.err;
    }
    void TearDown() override {
        if (running) {
            process_kill(&gui, true);
            process_wait(&gui);
        }
        server.stop();
    }
    void start(const std::string &app_data, Array<std::string> environment,
               std::initializer_list<std::string_view> args) {
        Kiv_Run_Options o;
        o.app_data = app_data;
        o.working_directory = root;
        o.environment = std::move(environment);
        o.environment.push_back("KIV_GUI_TRACE=" + trace);
        o.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
        // A capture asked for by whoever runs the test, to look at a state.
        for (const char *name : {"KIV_GUI_CAPTURE", "KIV_GUI_CAPTURE_FRAME"})
            if (std::string v = get_environment_variable(name); !v.empty()) o.environment.push_back(name + ("=" + v));
        Array<std::string_view> argv = {"gui"};
        argv.insert(argv.end(), args.begin(), args.end());
        gui = kiv_start(o, argv);
        running = true;
        ASSERT_TRUE(wait_for([&] { return read_text(trace).find("frame 1 ") != std::string::npos; }));
    }
    s32 stop() {
        EXPECT_TRUE(process_kill(&gui, false));
        std::string out, err;
        Process_Result r = process_wait(&gui, &out, &err);
        running = false;
        EXPECT_EQ(r.exit_code, 0) << out << err;
        return r.exit_code;
    }
    // Waits until the trace says where the item is, then clicks it (the
    // window stands at 50, 50 on a display without a window manager).
    void click(std::string_view item) {
        std::string key = "item " + std::string(item);
        // A new window measures itself first: its items settle a frame later.
        std::string at;
        ASSERT_TRUE(wait_for([&] {
            std::string now = traced(trace, key);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            at = traced(trace, key);
            return !at.empty() && at == now;
        })) << key
            << "\n"
            << read_text(trace);
        s64 x = 50 + std::stoll(at), y = 50 + std::stoll(at.substr(at.find(' ') + 1));
        std::string sx = std::to_string(x), sy = std::to_string(y);
        size_t ups = count(read_text(trace), "button 0 up");
        run_tool({"xdotool", "mousemove", sx, sy, "sleep", "0.1", "mousedown", "1", "sleep", "0.05", "mouseup", "1"});
        // Typing goes to the widget the click made active once a frame has taken the release.
        ASSERT_TRUE(wait_for([&] {
            std::string t = read_text(trace);
            return count(t, "button 0 up") > ups && t.find("frame ", t.rfind("button 0 up")) != std::string::npos;
        }));
    }
    void type(std::string_view text) { run_tool({"xdotool", "type", "--delay", "12", text}); }
    void key(std::string_view name) { run_tool({"xdotool", "key", "--delay", "50", name}); }
    bool shows(std::string_view key, std::string_view value, s64 seconds = 20) {
        return wait_for([&] { return traced(trace, key) == value; }, seconds);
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

    click("Create New Workspace");
    click("choose-folder");
    ASSERT_TRUE(shows("wizard-path", ws + "/")) << read_text(trace);
    ASSERT_TRUE(write_entire_file(root + "cancel", ""));
    click("choose-folder");
    ASSERT_TRUE(wait_for([&] { return read_text(root + "zenity_runs") == "run\nrun\n"; }));
    click("email");  // a few frames pass: a cancelled answer would have landed
    EXPECT_EQ(traced(trace, "wizard-path"), ws + "/");

    type("ada@example.com");
    click("server");
    type("127.0.0.1:" + server.port);
    click("Create");
    ASSERT_TRUE(wait_for([&] { return file_exists(ws + "/.kiv/workspace.cfg"); }));

    // The server has no users yet: the first login chooses the password.
    click("password");
    type("password123");
    click("password-confirm");
    type("password123");
    key("Return");
    ASSERT_TRUE(shows("connection", "Authenticated")) << read_text(trace);
    EXPECT_EQ(stop(), 0);

    std::string cfg = read_text(ws + "/.kiv/workspace.cfg");
    EXPECT_NE(cfg.find("ada@example.com"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find(server.port), std::string::npos) << cfg;
    EXPECT_NE(read_text(app_folder(app_data) + "workspaces.db").find(ws + "/"), std::string::npos);
    std::string settings = read_text(app_folder(app_data) + "kiv_gui.ini");
    EXPECT_NE(settings.find("127.0.0.1"), std::string::npos) << settings;
    // No typed password in any log or file the program wrote.
    for (const std::string &folder : {ws + "/.kiv/", app_folder(app_data)}) {
        Array<Directory_Entry> entries;
        ASSERT_TRUE(list_directory(folder, &entries));
        for (const Directory_Entry &e : entries)
            if (!e.is_directory) EXPECT_EQ(read_text(folder + e.name).find("password123"), std::string::npos) << e.name;
    }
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

    click("Create New Workspace");
    click("workspace-path");
    type(ws);
    click("built-in-server");
    click("built-in-port");
    type(port);
    click("email");
    type("solo@example.com");
    click("Create");
    click("password");
    type("password123");
    click("password-confirm");
    type("password123");
    key("Return");
    ASSERT_TRUE(shows("connection", "Authenticated")) << read_text(trace);
    EXPECT_EQ(stop(), 0);

    EXPECT_TRUE(file_exists(ws + ".kiv/workspace.cfg"));
    EXPECT_TRUE(file_exists(ws + ".kiv_server/kiv_server.cfg"));
    std::string settings = read_text(app_folder(app_data) + "kiv_gui.ini");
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
    ASSERT_TRUE(shows("connection", "Authenticated")) << read_text(trace);

    // Bob asks the holder for the lock.
    Test_Client bob;
    ASSERT_TRUE(bob.connect("127.0.0.1", server.port));
    ASSERT_EQ(test_login(&bob, "bob@example.com", 77, kiv_client_hash_password("password123")),
              Kiv_Command_Error::NONE);
    Kiv_Command_Request ask;
    ask.type = Kiv_Command_Type::ASK_LOCK;
    ask.data.ask_lock = {1, 1, asset_id};
    Kiv_Command_Response answer;
    ASSERT_TRUE(bob.send(ask, &answer));
    ASSERT_EQ(answer.error, Kiv_Command_Error::NONE);
    EXPECT_EQ(answer.data.ask_lock.result, Kiv_Ask_Lock_Result::OWNER_NOTIFIED);

    ASSERT_TRUE(shows("card 1", "Lock Request: bob")) << read_text(trace);
    click("Accept");
    click("Yes");
    ASSERT_TRUE(wait_for([&] {
        Kiv_Run r = run_kiv(Kiv_Run_Options{root + "app_bob/", root + "bob/", "", {}}, {"lock-list"});
        return r.out.find("art/hero.png (bob") != std::string::npos;
    })) << kiv("bob", {"lock-list"});
    EXPECT_EQ(stop(), 0);
}

}  // namespace
