// What the built `kiv gui` shows while nobody touches it, with render on
// demand on: another workspace's commit in History, the reconnect countdown
// a second at a time, a lock request's card leaving after its time, and a
// commit's upload as it goes. Read back from the
// frame dump and the trace (gui_driver.h); each leaves a PNG in
// <build>/gui_captures/.
#include <gtest/gtest.h>

#include "gui/Kiv_Gui_Library.h"

#include "Kiv_Test_Server.h"
#include "gui_driver.h"

namespace {

struct Gui_Live : Gui_Two_Workspaces {
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Gui_Two_Workspaces::SetUp());
        init_gui();
    }
    void TearDown() override {
        if (gui.running) {
            Kiv_Run r = gui.stop();
            EXPECT_EQ(r.result.exit_code, 0) << r.out << r.err;
        }
        server.stop();
    }
    Kiv_Run cli(const std::string &ws, std::initializer_list<std::string_view> args) {
        return run_kiv(Kiv_Run_Options{app_data, ws, "", {GUI_NO_LEAK_CHECK}}, args);
    }
    s64 frames_drawn() const { return count_of(gui.trace(), "frame "); }
    // Waits until the window has drawn no frame for a while: it is idle.
    void wait_idle() {
        s64 before = -1;
        bool idle = wait_for([&] {
            s64 now = frames_drawn();
            bool still = now == before;
            before = now;
            if (!still) std::this_thread::sleep_for(std::chrono::milliseconds(700));
            return still;
        });
        ASSERT_TRUE(idle) << "the window kept drawing";
    }
};

// Commits made from the command line, one after another, each show in
// History with no input to the window, which is idle between them.
TEST_F(Gui_Live, CommandLineCommitsShowInHistoryWithNoInput) {
    ASSERT_TRUE(write_entire_file(cli_ws + "a.txt", "a\n"));
    Kiv_Run r = cli(cli_ws, {"commit", "-ws_cl", "1", "-message", "the first of the day"});
    ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
    gui.start({"-workspace", gui_ws});
    gui.wait_shows("the first of the day", "History");
    for (int i = 2; i <= 4; i++) {
        ASSERT_NO_FATAL_FAILURE(wait_idle());
        ASSERT_TRUE(write_entire_file(cli_ws + "a.txt", sprint("a %\n", i)));
        const std::string comment = sprint("change number %", i);
        r = cli(cli_ws, {"commit", "-ws_cl", "1", "-message", comment});
        ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
        gui.wait_shows(comment, "History");
    }
    gui.capture("history_without_input");
    // Nothing moves by itself once it is shown.
    ASSERT_NO_FATAL_FAILURE(wait_idle());
}

// With the server gone the countdown counts whole seconds, and the window
// draws about once a second for it rather than on every tick.
TEST_F(Gui_Live, TheReconnectCountdownDrawsOnceASecond) {
    gui.start({"-workspace", gui_ws});
    gui.wait_shows("Authenticated");
    server.stop();
    Frame_Dump d = gui.wait_shows("Reconnecting in ");
    std::string first = d.find_part("Reconnecting in ")->text;
    s64 before = frames_drawn();
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    s64 frames = frames_drawn() - before;
    d = gui.dump();
    ASSERT_TRUE(d.find_part("Reconnecting in ")) << d.listing();
    EXPECT_NE(d.find_part("Reconnecting in ")->text, first) << "the countdown stood still";
    // Three seconds: a frame for each; every tick would be some 60 a second.
    EXPECT_GE(frames, 2);
    EXPECT_LE(frames, 20) << "the countdown drew on every tick";
    gui.capture("reconnect_countdown");
}

// A lock request's card fills its bar over its time and then leaves the
// screen for the notification history, with no input to the window.
TEST_F(Gui_Live, ALockRequestCardLeavesAfterItsTimeWithNoInput) {
    Kiv_Run r = cli(gui_ws, {"user-add", "-email", "bob@example.com"});
    ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
    const std::string bob_ws = root + "bob_ws/";
    ASSERT_TRUE(make_directory_recursive(bob_ws));
    r = run_kiv(Kiv_Run_Options{app_data, bob_ws, root + "password", {GUI_NO_LEAK_CHECK}},
                {"init", "-email", "bob@example.com", "-host", "127.0.0.1:" + server.port});
    ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
    ASSERT_TRUE(write_entire_file(gui_ws + "hero.png", "hero"));
    for (std::initializer_list<std::string_view> args :
         {std::initializer_list<std::string_view>{"commit", "-ws_cl", "1", "-message", "hero"},
          std::initializer_list<std::string_view>{"lock", "hero.png"}}) {
        r = cli(gui_ws, args);
        ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
    }
    r = cli(gui_ws, {"print", "-asset", "hero.png"});
    size_t at = r.out.find("Asset ");
    ASSERT_NE(at, std::string::npos) << r.out;
    u32 asset_id = (u32)std::stoul(r.out.substr(at + 6));

    gui.start({"-workspace", gui_ws});
    gui.wait_shows("Authenticated");
    ASSERT_NO_FATAL_FAILURE(ask_for_the_lock(server.port, "bob@example.com", "password123", asset_id));
    gui.wait_shows("Lock Request: bob");
    std::this_thread::sleep_for(std::chrono::milliseconds(10000));
    gui.capture("lock_card_filling");
    gui.wait_gone("Lock Request: bob", "", 40);
}

// A commit of a large file from the commit window: the status line follows
// its upload, it does not stand at the first step. The file is large enough
// that its upload outlasts the frames a busy client leaves a quiet machine.
TEST_F(Gui_Live, ALargeCommitsStatusLineShowsItsUpload) {
    const std::string bytes = test_noise(128 * 1024 * 1024);
    ASSERT_TRUE(write_entire_file(gui_ws + "big.bin", bytes));
    gui.environment = {"KIV_GUI_OPEN=Commit:1"};
    gui.start({"-workspace", gui_ws});
    gui.wait("the file in the commit window", [](const Frame_Dump &f) {
        return f.shows("Keep Locks After Commit") && f.find_part("big.bin", "Changes");
    });
    gui.move_to(550, 350);
    gui.type("a big texture");
    gui.wait_shows("a big texture");
    gui.chord("ctrl", "Return");
    // The steps before the upload are quick; the upload itself shows its share.
    Frame_Dump d = gui.wait(
        "the upload's progress",
        [](const Frame_Dump &f) {
            const Drawn_Text *t = f.find_part("Uploading ");
            return t && t->text.find("%") != std::string::npos && t->text.find(" / 128.00 MB)") != std::string::npos;
        },
        60);
    gui.capture("commit_upload");
    d = gui.wait(
        "the commit in History",
        [](const Frame_Dump &f) { return f.find("a big texture", "History") && !f.shows("Keep Locks After Commit"); },
        120);
    EXPECT_FALSE(d.shows("Requesting Permission")) << d.listing();
}

// A user deactivated while the window is open is cut off, and the window says
// why where it shows the connection state.
TEST_F(Gui_Live, ADeactivatedUserSeesWhyWhereTheConnectionStateShows) {
    Kiv_Run added = cli(cli_ws, {"user-add", "-email", "bob@example.com"});
    ASSERT_EQ(added.result.exit_code, 0) << added.out;
    const std::string bob_ws = root + "bob_ws/";
    ASSERT_TRUE(make_directory_recursive(bob_ws));
    Kiv_Run made = run_kiv(Kiv_Run_Options{app_data, bob_ws, root + "password", {GUI_NO_LEAK_CHECK}},
                           {"init", "-email", "bob@example.com", "-host", "127.0.0.1:" + server.port});
    ASSERT_EQ(made.result.exit_code, 0) << made.out;
    gui.log_path = bob_ws + ".kiv/logs/log.txt";
    gui.start({"-workspace", bob_ws});
    gui.wait_shows("Authenticated", "", 60);
    Kiv_Run edited = cli(cli_ws, {"user-edit", "-user", "bob@example.com", "-new_role", "inactive"});
    ASSERT_EQ(edited.result.exit_code, 0) << edited.out;
    Frame_Dump d = gui.wait_shows("(unknown or deactivated)", "", 60);
    EXPECT_TRUE(d.find_part("has no active user with the e-mail bob@example.com")) << d.listing();
    gui.capture("deactivated_user");
}

}  // namespace
