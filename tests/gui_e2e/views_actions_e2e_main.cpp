// The workspace views in the built `kiv gui` on the X server of xvfb-run,
// against a local server, with workspaces made and checked through the
// command line: a conflict resolved as theirs in the resolve window, a chunk
// reverted in the diff panel, and a changelist of another branch cherry-picked
// from the changelist menu. The test switches open the views; their items'
// places come from the trace, and the clicks are made with xdotool.
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "gui_e2e_support.h"
#include "e2e/kiv_workspaces.h"

namespace {

using Clock = std::chrono::steady_clock;



s32 xdotool(Array<std::string_view> argv) {
    argv.insert(argv.begin(), "xdotool");
    Process_Options options;
    options.capture_output = true;
    options.capture_error = true;
    Process p;
    if (!process_start(&p, argv, options)) return -1;
    std::string out, err;
    Process_Result r = process_wait(&p, &out, &err);
    EXPECT_EQ(r.exit_code, 0) << out << err;
    return r.exit_code;
}

// The GL driver's leftovers at exit are no concern of these runs.
const std::string NO_LEAK_CHECK = "ASAN_OPTIONS=detect_leaks=0";

struct Gui_Views : Kiv_Workspaces {
    Process gui;
    bool running = false;
    std::string trace = root + "trace.txt";
    s64 window_x = 0, window_y = 0;
    std::string capture_frame = "40";  // the frame the capture shows, for a look at what a run drew

    void SetUp() override {
        ASSERT_FALSE(get_environment_variable("DISPLAY").empty()) << "run under xvfb-run";
        ASSERT_NO_FATAL_FAILURE(start_server(root + "server/"));
        ASSERT_NO_FATAL_FAILURE(init("a"));
        ASSERT_NO_FATAL_FAILURE(init("b"));
    }
    void TearDown() override {
        if (running) stop_gui();
        Kiv_Workspaces::TearDown();
    }
    void commit(const std::string &who, const std::string &message) {
        std::string out = ok(who, {"commit", "-ws_cl", "1", "-message", message});
        EXPECT_NE(out.find("Committed changelist"), std::string::npos) << out;
    }
    void start_gui(const std::string &who, Array<std::string> env) {
        env.push_back("KIV_GUI_TRACE=" + trace);
        env.push_back("KIV_GUI_CAPTURE=" + root + "frame.png");
        env.push_back("KIV_GUI_CAPTURE_FRAME=" + capture_frame);
        env.push_back(NO_LEAK_CHECK);
        gui = kiv_start(Kiv_Run_Options{root + "app_" + who + "/", ws(who), "", env}, {"gui", "-workspace", ws(who)});
        running = true;
        ASSERT_TRUE(wait_for([&] { return read_text(trace).find("frame 1 at ") != std::string::npos; }))
            << read_text(trace);
        std::string t = read_text(trace);
        sscanf(t.c_str() + t.find("frame 1 at ") + 11, "%lld %lld", (long long *)&window_x, (long long *)&window_y);
    }
    void stop_gui() {
        EXPECT_TRUE(process_kill(&gui, false));
        std::string out, err;
        Process_Result r = process_wait(&gui, &out, &err);
        EXPECT_EQ(r.exit_code, 0) << out << err;
        running = false;
    }
    // The centre of the named item on the screen, once the trace has it.
    bool item(const std::string &name, s64 *x, s64 *y) {
        std::string key = "item " + name + " ";
        bool found = wait_for([&] { return read_text(trace).find(key) != std::string::npos; });
        if (!found) return false;
        std::string t = read_text(trace);
        long long ix, iy, w, h;
        sscanf(t.c_str() + t.rfind(key) + key.size(), "%lld %lld %lld %lld", &ix, &iy, &w, &h);
        *x = window_x + ix + w / 2;
        *y = window_y + iy + h / 2;
        return true;
    }
    void click(const std::string &name) {
        s64 x = 0, y = 0;
        ASSERT_TRUE(item(name, &x, &y)) << name << "\n" << read_text(trace);
        std::string xs = sprint("%", x), ys = sprint("%", y);
        xdotool(
            {"mousemove", xs, ys, "sleep", "0.3", "mousedown", "1", "sleep", "0.1", "mouseup", "1", "sleep", "0.2"});
    }
    void hover(const std::string &name) {
        s64 x = 0, y = 0;
        ASSERT_TRUE(item(name, &x, &y)) << name << "\n" << read_text(trace);
        std::string xs = sprint("%", x), ys = sprint("%", y);
        xdotool({"mousemove", xs, ys, "sleep", "0.5"});
    }
};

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

    ASSERT_NO_FATAL_FAILURE(start_gui("b", {"KIV_TEST_GUI_OPEN=Resolve Conflicts"}));
    click("theirs:notes.txt");
    EXPECT_TRUE(wait_for([&] { return file_text(ws("b") + "notes.txt") == theirs; })) << read_text(trace);
    stop_gui();
    EXPECT_EQ(files("b")["notes.txt"], files("a")["notes.txt"]);
    // Resolved as theirs, as the command line lists it.
    std::string conflicts = ok("b", {"conflict-list"});
    EXPECT_TRUE(has_line(conflicts, "   [!t] notes.txt")) << conflicts;
}

TEST_F(Gui_Views, AChunkRevertedInTheDiffPanelWritesTheFileAfterItsBackup) {
    put("b", "notes.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
    commit("b", "first");
    const std::string edited = "1\n2\nTHREE\n4\n5\n6\n7\n8\n9\nTEN\n";
    put("b", "notes.txt", edited);

    ASSERT_NO_FATAL_FAILURE(start_gui("b", {"KIV_TEST_GUI_SELECT=notes.txt", "KIV_TEST_GUI_OPEN=Diff"}));
    click("revert-chunk:0");
    click("diff-revert-popup:Revert");
    EXPECT_TRUE(wait_for([&] { return file_text(ws("b") + "notes.txt") == "1\n2\n3\n4\n5\n6\n7\n8\n9\nTEN\n"; }))
        << file_text(ws("b") + "notes.txt") << read_text(trace);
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

TEST_F(Gui_Views, ACherryPickOfAnotherBranchsChangelistArrivesAsTheCommandLineSeesIt) {
    put("a", "shared.txt", "base\n");
    put("a", "other.txt", "other\n");
    commit("a", "first");
    ok("a", {"branch-add", "-project", "1", "-name", "feature", "-cl", "1"});
    ok("a", {"switch-branch", "-project", "1", "-branch", "feature"});
    put("a", "shared.txt", "from feature\n");
    commit("a", "on feature");
    ok("b", {"get-latest"});

    ASSERT_NO_FATAL_FAILURE(start_gui("b", {"KIV_TEST_GUI_CL=2", "KIV_TEST_GUI_OPEN=ui-changelist-context-menu"}));
    hover("Merge");
    click("Cherry Pick Only 2");
    EXPECT_TRUE(wait_for([&] { return file_text(ws("b") + "shared.txt") == "from feature\n"; })) << read_text(trace);
    stop_gui();
    EXPECT_EQ(file_text(ws("b") + "other.txt"), "other\n");
    // The command line finds the merged file among the local changes.
    std::string changes = ok("b", {"changes"});
    EXPECT_NE(changes.find("shared.txt"), std::string::npos) << changes;
    EXPECT_EQ(changes.find("other.txt"), std::string::npos) << changes;
}

}  // namespace
