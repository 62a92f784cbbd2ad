// The workspace views in the built `kiv gui` on the X server of xvfb-run,
// against a local server: an edit shows in Changes and is committed from the
// commit window, and a second, command-line workspace lists that changelist
// with its comment; a lock taken from the command line shows in Locks and on
// the file's row. Read back through the text each frame showed (KIV_GUI_TEXT).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "src/cli/kiv_run.h"
#include "Kiv_Test_Server.h"
#include "gui/Kiv_Gui_Library.h"
#include "gui_e2e_support.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;


// Polls until the file holds every part, up to 30 s.
bool wait_for_text(const std::string &path, std::initializer_list<std::string_view> parts) {
    Clock::time_point until = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < until) {
        std::string t = read_text(path);
        bool all = true;
        for (std::string_view p : parts) all = all && t.find(p) != std::string::npos;
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

s32 xdotool(Array<std::string_view> args) {
    args.insert(args.begin(), "xdotool");
    Process_Options options;
    options.capture_output = true;
    options.capture_error = true;
    Process p;
    if (!process_start(&p, args, options)) return -1;
    std::string out, err;
    Process_Result r = process_wait(&p, &out, &err);
    EXPECT_EQ(r.exit_code, 0) << out << err;
    return r.exit_code;
}

std::string app_folder(const std::string &app_data) {
    Array<Directory_Entry> entries;
    if (!list_directory(app_data, &entries)) return app_data;
    for (const Directory_Entry &e : entries)
        if (e.is_directory) return app_data + e.name + "/";
    return app_data;
}

struct Views_E2e : ::testing::Test {
    std::string root, app_data, text, gui_ws, cli_ws;
    Test_Server server;
    Process gui;
    bool running = false;

    void SetUp() override {
        ASSERT_FALSE(get_environment_variable("DISPLAY").empty()) << "run under xvfb-run";
        root = make_test_folder();
        app_data = root + "app/";
        text = root + "text.txt";
        gui_ws = root + "gui_ws/";
        cli_ws = root + "cli_ws/";
        for (const std::string &f : {app_data, gui_ws, cli_ws}) ASSERT_TRUE(make_directory_recursive(f));
        ASSERT_TRUE(make_directory_recursive(root + "server/"));
        server.folder = make_server_folder(root + "server/");
        ASSERT_TRUE(server.start()) << server.out << server.err;
        ASSERT_TRUE(write_entire_file(root + "password", "password123\npassword123\n"));
        for (const std::string &ws : {gui_ws, cli_ws}) {
            Kiv_Run r = cli(ws, {"init", "-email", "ada@example.com", "-host", "127.0.0.1:" + server.port}, root + "password");
            ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
        }
        ASSERT_TRUE(write_entire_file(gui_ws + "notes.txt", "first\n"));
        Kiv_Run r = cli(gui_ws, {"commit", "-ws_cl", "1", "-message", "first"});
        ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
        r = cli(cli_ws, {"get-latest"});
        ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
    }
    void TearDown() override {
        if (running) stop();
        server.stop();
    }
    Kiv_Run cli(const std::string &ws, std::initializer_list<std::string_view> args, const std::string &input = "") {
        return run_kiv(Kiv_Run_Options{app_data, ws, input, {"ASAN_OPTIONS=detect_leaks=0"}}, args);
    }
    void start(std::initializer_list<std::string> environment) {
        Kiv_Run_Options o{app_data, root, "", {"ASAN_OPTIONS=detect_leaks=0", "KIV_GUI_TEXT=" + text}};
        o.environment.insert(o.environment.end(), environment.begin(), environment.end());
        gui = kiv_start(o, {"gui", "-workspace", gui_ws});
        running = true;
    }
    void stop() {
        EXPECT_TRUE(process_kill(&gui, false));
        std::string out, err;
        Process_Result r = process_wait(&gui, &out, &err);
        EXPECT_EQ(r.exit_code, 0) << out << err;
        running = false;
    }
};

TEST_F(Views_E2e, AnEditIsCommittedFromTheCommitWindowAndALockShowsInLocks) {
    // The Locks panel floats outside the default layout: its flag is set in
    // the settings a first run wrote.
    start({});
    ASSERT_TRUE(wait_for_text(text, {"notes.txt"})) << read_text(text);
    stop();
    std::string settings_path = app_folder(app_data) + "kiv_gui.ini";
    std::string settings = read_text(settings_path);
    size_t at = settings.find("locks_open = 0");
    ASSERT_NE(at, std::string::npos) << settings;
    settings.replace(at, 14, "locks_open = 1");
    ASSERT_TRUE(write_entire_file(settings_path, settings));

    ASSERT_TRUE(write_entire_file(gui_ws + "notes.txt", "first\nsecond\n"));
    start({"KIV_GUI_OPEN_WINDOW=commit:1"});
    ASSERT_TRUE(wait_for_text(text, {"### <Changes> ###\n" KIV_ICON_FILE_TEXT " notes.txt", "Keep Locks After Commit", "Number of Locks: 0"}))
        << read_text(text);

    Kiv_Run lock = cli(cli_ws, {"lock", "notes.txt"});
    ASSERT_EQ(lock.result.exit_code, 0) << lock.out << lock.err;
    // The same user's lock taken in another workspace: this workspace's row shows it as its owner's.
    ASSERT_TRUE(wait_for_text(text, {"Number of Locks: 1\n" KIV_ICON_FILE_TEXT " notes.txt " KIV_ICON_LOCK_OWNER}))
        << read_text(text);

    // The comment field has the keyboard; Ctrl+Enter commits.
    xdotool({"mousemove", "600", "400"});
    xdotool({"type", "--delay", "30", "from the gui"});
    ASSERT_TRUE(wait_for_text(text, {"from the gui"})) << read_text(text);
    xdotool({"keydown", "ctrl", "sleep", "0.05", "keydown", "Return", "sleep", "0.05", "keyup", "Return", "sleep", "0.05",
             "keyup", "ctrl"});
    // The commit window closes with its shelve, and the new card shows on top of History.
    ASSERT_TRUE(wait_for_text(text, {"2 from the gui"})) << read_text(text);

    Kiv_Run list = cli(cli_ws, {"cl-list", "-project", "alpha", "-output", root + "cl.txt"});
    ASSERT_EQ(list.result.exit_code, 0) << list.out << list.err;
    std::string listed = read_text(root + "cl.txt");
    EXPECT_NE(listed.find("\n2 [user:1] "), std::string::npos) << listed;
    EXPECT_NE(listed.find(" from the gui\n"), std::string::npos) << listed;
}

}  // namespace
