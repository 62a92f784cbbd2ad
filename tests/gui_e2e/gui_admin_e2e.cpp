// The administration windows of the built `kiv gui` on the X server of
// xvfb-run, against a local `kiv server`: a user added in the Users window
// logs in from the command line, a hook added in the configuration's hooks
// table runs on the next commit with the arguments the server builds, and an
// integrity check of the project passes every changelist. The windows are
// opened by the test builds' switch KIV_TEST_GUI_OPEN and their widgets found
// by the "item" lines of the trace.
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "src/cli/kiv_run.h"

#include "Kiv_Test_Server.h"
#include "gui_e2e_support.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;



void xdotool(Array<std::string> args) {
    Array<std::string_view> argv = {"xdotool"};
    for (const std::string &a : args) argv.push_back(a);
    Process_Options options;
    options.capture_output = true;
    options.capture_error = true;
    Process p;
    ASSERT_TRUE(process_start(&p, argv, options));
    std::string out, err;
    Process_Result r = process_wait(&p, &out, &err);
    EXPECT_EQ(r.exit_code, 0) << out << err;
}

const std::string NO_LEAK_CHECK = "ASAN_OPTIONS=detect_leaks=0";

// A server whose first user ada is its admin, a workspace of hers for the
// GUI and a second one for the command line (the GUI holds the first).
struct Gui_Admin_E2e : ::testing::Test {
    std::string root, app_data, trace, ws, ws_cli;
    Test_Server server;
    Process gui;
    bool running = false;

    void SetUp() override {
        ASSERT_FALSE(get_environment_variable("DISPLAY").empty()) << "run under xvfb-run";
        root = make_test_folder();
        app_data = root + "app/";
        trace = root + "trace.txt";
        ws = root + "ws/";
        ws_cli = root + "ws_cli/";
        for (const std::string &f : {app_data, ws, ws_cli, root + "server/"}) ASSERT_TRUE(make_directory_recursive(f));
        server.folder = make_server_folder(root + "server/");
        ASSERT_TRUE(server.start()) << server.out << server.err;
        ASSERT_TRUE(write_entire_file(root + "password", "password123\npassword123\n"));
        for (const std::string &w : {ws, ws_cli}) {
            Kiv_Run init = run_kiv(Kiv_Run_Options{app_data, w, root + "password", {NO_LEAK_CHECK}},
                                   {"init", "-email", "ada@example.com", "-host", "127.0.0.1:" + server.port});
            ASSERT_EQ(init.result.exit_code, 0) << init.out << init.err;
        }
    }
    void TearDown() override {
        if (running) {
            process_kill(&gui, false);
            std::string out, err;
            process_wait(&gui, &out, &err);
        }
        server.stop();
    }

    void start_gui(std::string_view windows) {
        Kiv_Run_Options o;
        o.app_data = app_data;
        o.working_directory = root;
        o.environment = {"KIV_GUI_TRACE=" + trace, sprint("KIV_TEST_GUI_OPEN=%", windows), NO_LEAK_CHECK};
        gui = kiv_start(o, {"gui", "-workspace", ws});
        running = true;
        ASSERT_TRUE(wait_for([&] { return read_text(trace).find("frame 1 at ") != std::string::npos; }))
            << read_text(trace);
        std::string t = read_text(trace);
        size_t at = t.find("frame 1 at ") + 11;
        window_x = atoi(t.c_str() + at);
        window_y = atoi(t.c_str() + t.find(' ', at) + 1);
    }
    int window_x = 0, window_y = 0;

    // The screen point of a widget as the trace last named it; false while it has not been drawn.
    bool item(std::string_view name, int *x, int *y) {
        std::string t = read_text(trace);
        std::string key = sprint("item % ", name);
        size_t at = t.rfind(key);
        if (at == std::string::npos) return false;
        const char *p = t.c_str() + at + key.size();
        *x = window_x + atoi(p);
        *y = window_y + atoi(strchr(p, ' ') + 1);
        return true;
    }
    void click(std::string_view name) {
        int x = 0, y = 0;
        ASSERT_TRUE(wait_for([&] { return item(name, &x, &y); })) << name << "\n" << read_text(trace);
        xdotool({"mousemove", sprint("%", x), sprint("%", y), "sleep", "0.1", "mousedown", "1", "sleep", "0.1",
                 "mouseup", "1", "sleep", "0.2"});
    }
    void type(std::string_view text) { xdotool({"type", "--delay", "30", std::string(text)}); }

    Kiv_Run cli(std::string_view folder, std::initializer_list<std::string_view> args, const std::string &input = "") {
        return run_kiv(Kiv_Run_Options{app_data, std::string(folder), input, {NO_LEAK_CHECK}}, args);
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
    start_gui("users");
    // "Add User" opens the form once the client is logged in.
    int x = 0, y = 0;
    ASSERT_TRUE(wait_for([&] {
        click("users/add-user");
        return item("users/email", &x, &y);
    })) << read_text(trace);
    click("users/email");
    type("eve@example.com");
    click("users/add");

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
    start_gui("users");
    click("users/row/bot");
    int x = 0, y = 0;
    ASSERT_TRUE(wait_for([&] {
        click("users/row/bot");
        return item("users/copy-token", &x, &y);
    })) << read_text(trace);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(clipboard(), "");
    click("users/copy-token");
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
    for (const std::string &log : {gui_log(), server.out, server.err, read_text(trace)}) {
        EXPECT_EQ(log.find(token), std::string::npos);
        EXPECT_EQ(log.find(digits), std::string::npos);
    }
}

TEST_F(Gui_Admin_E2e, AHookAddedInTheEditorRunsOnTheNextCommit) {
    std::string record = root + "record.sh";
    std::string recorded = root + "recorded.txt";
    ASSERT_TRUE(write_entire_file(record, sprint("#!/bin/sh\nprintf '%%s\\n' \"$@\" > %\n", recorded)));
    set_file_permissions(record, 0700);
    start_gui("config");
    // The table takes the configuration once it came from the server; the
    // lines above it settle in the frames after.
    ASSERT_TRUE(wait_for([&] { return gui_log().find("Server config:") != std::string::npos; })) << gui_log();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    click("hooks/new/command");
    type(record + " $cl_id $branch_full $user");
    // Pressing "Add" leaves the field first, which takes its text.
    click("hooks/add");
    int x = 0, y = 0;
    ASSERT_TRUE(wait_for([&] { return item("hooks/0/command", &x, &y); })) << read_text(trace);
    click("hooks/save");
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
        click("hooks/0/menu");
        click("hooks/dry-run");
        return gui_log().find(dry_run) != std::string::npos;
    })) << gui_log();
}

TEST_F(Gui_Admin_E2e, AnIntegrityCheckPassesEveryChangelist) {
    commit_file("a.txt", "first");
    commit_file("b.txt", "second");
    commit_file("a.txt", "third");
    start_gui("integrity");
    // Until the client has synced the project's changelists the check is refused; "Run" is pressed again then.
    ASSERT_TRUE(wait_for([&] {
        click("integrity/run");
        return gui_log().find("Integrity check finished:") != std::string::npos;
    })) << gui_log();
    std::string log = gui_log();
    EXPECT_NE(log.find("Integrity check finished: 3/3 passed"), std::string::npos) << log;
    EXPECT_EQ(log.find("[FAILED]"), std::string::npos) << log;
}

}  // namespace
