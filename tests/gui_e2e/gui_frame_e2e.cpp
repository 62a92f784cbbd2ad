// The keys of the real `kiv gui` against a local server, while a
// command-line workspace of the same project works beside it: F5 reconciles
// the shown workspace, which by then knows the changelist the other one
// committed, and Ctrl+G with that changelist's tag opens it. The program
// tells what it did in its workspace log and its trace (KIV_GUI_TRACE).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "src/cli/kiv_run.h"
#include "Kiv_Test_Server.h"
#include "test_support.h"

namespace {

std::string text_of(const std::string &path) {
    std::string text;
    (void)read_entire_file(path, &text);
    return text;
}

s64 count_of(const std::string &path, std::string_view text) {
    std::string t = text_of(path);
    s64 n = 0;
    for (size_t at = t.find(text); at != std::string::npos; at = t.find(text, at + 1)) n++;
    return n;
}

// Polls until the file holds the text that many times, up to 30 s.
bool eventually_holds(const std::string &path, std::string_view text, s64 times = 1) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        if (count_of(path, text) >= times) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void xdotool(std::initializer_list<std::string_view> args) {
    Array<std::string_view> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    Process_Options options;
    options.capture_output = true;
    options.capture_error = true;
    Process p;
    ASSERT_TRUE(process_start(&p, argv, options));
    std::string out, err;
    EXPECT_EQ(process_wait(&p, &out, &err).exit_code, 0) << out << err;
}

struct Gui_Frame_E2e : ::testing::Test {
    Test_Server server;
    std::string root, app_data, trace;
    Process gui;
    bool running = false;

    std::string ws(const char *who) const { return root + who + "/"; }
    Kiv_Run kiv(const char *who, std::initializer_list<std::string_view> args, const std::string &input = "") {
        return run_kiv(Kiv_Run_Options{app_data, ws(who), input, {}}, args);
    }
    void SetUp() override {
        ASSERT_FALSE(get_environment_variable("DISPLAY").empty()) << "run under xvfb-run";
        root = make_test_folder();
        app_data = root + "app/";
        trace = root + "trace.txt";
        server.folder = root + "server/";
        ASSERT_TRUE(make_directory_recursive(server.folder));
        ASSERT_TRUE(make_directory_recursive(app_data));
        ASSERT_TRUE(server.start()) << server.out << server.err;
        ASSERT_TRUE(write_entire_file(root + "password", "password123\npassword123\n"));
        for (const char *who : {"shown", "cli"}) {
            ASSERT_TRUE(make_directory_recursive(ws(who)));
            Kiv_Run r = kiv(who, {"init", "-email", "ada@example.com", "-host", "127.0.0.1:" + server.port}, root + "password");
            ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
        }
    }
    void TearDown() override {
        if (!running) return;
        process_kill(&gui, false);
        process_wait(&gui);
    }
    std::string log() const { return ws("shown") + ".kiv/logs/log.txt"; }
};

TEST_F(Gui_Frame_E2e, F5ReconcilesKnowingTheOtherCommitAndCtrlGOpensItByTag) {
    Kiv_Run_Options o{app_data, root, "", {"KIV_GUI_TRACE=" + trace, "ASAN_OPTIONS=detect_leaks=0"}};
    gui = kiv_start(o, {"gui", "-workspace", ws("shown")});
    running = true;
    // Drawing, the GUI has its workspace log open (the command line's earlier one set aside).
    ASSERT_TRUE(eventually_holds(trace, "frame ")) << text_of(trace);
    ASSERT_TRUE(eventually_holds(log(), "Finished syncing project alpha")) << text_of(log());

    // The command line commits beside it and tags what it committed.
    ASSERT_TRUE(write_entire_file(ws("cli") + "notes.txt", "from the command line\n"));
    Kiv_Run commit = kiv("cli", {"commit", "-ws_cl", "1", "-message", "beside the gui"});
    ASSERT_EQ(commit.result.exit_code, 0) << commit.out << commit.err;
    ASSERT_NE(commit.out.find("Committed changelist 1"), std::string::npos) << commit.out;
    Kiv_Run tag = kiv("cli", {"tag-add", "-name", "Nightly", "-cl", "1"});
    ASSERT_EQ(tag.result.exit_code, 0) << tag.out << tag.err;
    ASSERT_TRUE(eventually_holds(log(), "Changelist 1 was committed by user")) << text_of(log());

    // F5 over the window: one full reconcile of the shown workspace.
    xdotool({"mousemove", "600", "400"});
    xdotool({"keydown", "F5", "sleep", "0.05", "keyup", "F5"});
    ASSERT_TRUE(eventually_holds(log(), "[F5] User requested full reconcile")) << text_of(log());
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto reconciled_after_key = [&] {
        std::string t = text_of(log());
        return t.find("Reconciled", t.find("[F5] User requested full reconcile")) != std::string::npos;
    };
    while (std::chrono::steady_clock::now() < until && !reconciled_after_key())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(reconciled_after_key()) << text_of(log());

    // Ctrl+G, the tag in other letters, Enter: the changelist it tags opens.
    // The typing waits for the modal's field to take the keys, as a user watches it.
    xdotool({"keydown", "ctrl", "sleep", "0.05", "key", "g", "sleep", "0.1", "keyup", "ctrl"});
    ASSERT_TRUE(eventually_holds(trace, "go to: typing", 1)) << text_of(trace);
    xdotool({"type", "--delay", "60", "nIGHTLY"});
    xdotool({"sleep", "0.2", "key", "Return"});
    EXPECT_TRUE(eventually_holds(trace, "changelist window 1 revision 0")) << text_of(trace);

    // "head" names the same changelist: the shown workspace knows the other's commit.
    xdotool({"keydown", "ctrl", "sleep", "0.05", "key", "g", "sleep", "0.1", "keyup", "ctrl"});
    ASSERT_TRUE(eventually_holds(trace, "go to: typing", 2)) << text_of(trace);
    xdotool({"type", "--delay", "60", "head"});
    xdotool({"sleep", "0.2", "key", "Return"});
    EXPECT_TRUE(eventually_holds(trace, "changelist window 1 revision 0", 2)) << text_of(trace);

    EXPECT_TRUE(process_kill(&gui, false));
    EXPECT_EQ(process_wait(&gui).exit_code, 0);
    running = false;
}

}  // namespace
