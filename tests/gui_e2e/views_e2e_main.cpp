// The workspace views in the built `kiv gui` on the X server of xvfb-run,
// against a local server: an edit shows in Changes and is committed from the
// commit window, and a second, command-line workspace lists that changelist
// with its comment; a lock taken from the command line shows in Locks and on
// the file's row. Read back through the frame dump (gui_driver.h).
#include <gtest/gtest.h>

#include "gui/Kiv_Gui_Library.h"

#include "Kiv_Test_Server.h"
#include "gui_driver.h"

namespace {

struct Views_E2e : Gui_Two_Workspaces {
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Gui_Two_Workspaces::SetUp());
        ASSERT_TRUE(write_entire_file(gui_ws + "notes.txt", "first\n"));
        Kiv_Run r = cli(gui_ws, {"commit", "-ws_cl", "1", "-message", "first"});
        ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
        r = cli(cli_ws, {"get-latest"});
        ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
        init_gui();
    }
    void TearDown() override {
        if (gui.running) stop();
        server.stop();
    }
    Kiv_Run cli(const std::string &ws, std::initializer_list<std::string_view> args, const std::string &input = "") {
        return run_kiv(Kiv_Run_Options{app_data, ws, input, {"ASAN_OPTIONS=detect_leaks=0"}}, args);
    }
    void start(Array<std::string> environment) {
        gui.environment = std::move(environment);
        gui.start({"-workspace", gui_ws});
    }
    void stop() {
        Kiv_Run r = gui.stop();
        EXPECT_EQ(r.result.exit_code, 0) << r.out << r.err;
    }
};

TEST_F(Views_E2e, AnEditIsCommittedFromTheCommitWindowAndALockShowsInLocks) {
    // The Locks panel floats outside the default layout: its flag is set in
    // the settings a first run wrote.
    start({});
    gui.wait_shows("notes.txt");
    stop();
    std::string settings_path = gui_app_folder(app_data) + "kiv_gui.ini";
    std::string settings = read_text(settings_path);
    size_t at = settings.find("locks_open = 0");
    ASSERT_NE(at, std::string::npos) << settings;
    settings.replace(at, 14, "locks_open = 1");
    ASSERT_TRUE(write_entire_file(settings_path, settings));

    ASSERT_TRUE(write_entire_file(gui_ws + "notes.txt", "first\nsecond\n"));
    start({"KIV_GUI_OPEN=Commit:1"});
    gui.wait("the edit in Changes, the commit window and no lock", [](const Frame_Dump &f) {
        return f.find(KIV_ICON_FILE_TEXT " notes.txt", "Changes") && f.shows("Keep Locks After Commit") &&
               f.find("Number of Locks: 0", "Locks");
    });

    Kiv_Run lock = cli(cli_ws, {"lock", "notes.txt"});
    ASSERT_EQ(lock.result.exit_code, 0) << lock.out << lock.err;
    // The same user's lock taken in another workspace: this workspace's row shows it as its owner's.
    gui.wait("the lock in Locks", [](const Frame_Dump &f) {
        const Drawn_Text *count = f.find("Number of Locks: 1", "Locks");
        const Drawn_Text *row = f.find(KIV_ICON_FILE_TEXT " notes.txt " KIV_ICON_LOCK_OWNER, "Locks");
        return count && row && row->y > count->y;
    });

    // The comment field has the keyboard; Ctrl+Enter commits.
    gui.move_to(550, 350);
    gui.type("from the gui");
    gui.wait_shows("from the gui");
    gui.chord("ctrl", "Return");
    // The commit window closes with its shelve, and the new card shows on top of History.
    gui.wait("the new card in History", [](const Frame_Dump &f) {
        const Drawn_Text *id = f.find("2", "History"), *comment = f.find("from the gui", "History");
        const Drawn_Text *older = f.find("1", "History");
        return !f.shows("Keep Locks After Commit") && id && comment && id->y == comment->y && id->x < comment->x &&
               older && older->y > id->y;
    });

    Kiv_Run list = cli(cli_ws, {"cl-list", "-project", "alpha", "-output", root + "cl.txt"});
    ASSERT_EQ(list.result.exit_code, 0) << list.out << list.err;
    std::string listed = read_text(root + "cl.txt");
    EXPECT_NE(listed.find("\n2 [user:1] "), std::string::npos) << listed;
    EXPECT_NE(listed.find(" from the gui\n"), std::string::npos) << listed;
}

}  // namespace
