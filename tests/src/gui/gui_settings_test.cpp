// kiv_gui.ini: what a save writes, what a load takes back, the clamps, and
// a file that does not read kept aside.
#include <gtest/gtest.h>

#include "app/Kiv_App.h"
#include "gui/Kiv_Gui.h"

#include "test_support.h"

namespace {

// Points the global app at a Kiv_App of the test's own, whose data folder comes from
// make_test_folder, so that saving and loading settings work on a kiv_gui.ini no one else uses.
// Tests either write that file by hand and load it, or change a Kiv_Gui and save it, then check
// both the struct and the text left on disk. The settings calls receive only the Kiv_Gui and find
// the folder through app, so SetUp has to come first, and TearDown has to put the earlier app
// back.
struct Gui_Settings : ::testing::Test {
    Kiv_App a;
    Kiv_App *saved = nullptr;
    std::string folder;
    std::string path;
    void SetUp() override {
        saved = app;
        app = &a;
        folder = make_test_folder();
        a.app_data_path = folder;
        // The name is appended as it is, so the folder must already end in a slash.
        path = folder + "kiv_gui.ini";
    }
    // The member a is destroyed with the fixture; if app kept pointing at it, code run later would
    // read a dead object.
    void TearDown() override { app = saved; }
    // Drops the result of the read, so a failed read is noticed only through the text the caller
    // compares.
    std::string file() {
        std::string text;
        (void)read_entire_file(path, &text);
        return text;
    }
};

TEST_F(Gui_Settings, ASavedChangeAsTextAndBack) {
    Kiv_Gui gui;
    gui.current_client_index = 1;
    gui.connection_defs.push_back(Kiv_Connection_Def{"", "kiv.example.com", "9100", "ada@example.com"});
    gui.current_connection_index = 0;
    gui.window_properties = {10, 20, 900, 650, true};
    gui.panels.locks_open = true;
    gui.panels.stats_open = false;
    gui.imgui = "[Window][Locks]\nPos=60,60\nSize=400,300\n";
    // Regions are saved as numbers: these moves appear below as region = 2 for Log and region = 1
    // for Locks. Renumbering Kiv_Gui_Region would therefore send panels in existing files to other
    // places.
    kiv_gui_layout_move(&gui.layout, "Log", Kiv_Gui_Region::RIGHT_TOP);
    kiv_gui_layout_move(&gui.layout, "Locks", Kiv_Gui_Region::MIDDLE);
    gui.layout.left_fraction = 0.25f;
    kiv_gui_layout_set_front(&gui.layout, Kiv_Gui_Region::BOTTOM, "Stats");
    ASSERT_TRUE(kiv_gui_save_settings(&gui));
    // The whole text is compared, so a saved field added, renamed or reordered fails here. Strings
    // are written as a byte count, a colon and the bytes, which lets a value hold line breaks: the
    // imgui text is 16 + 10 + 13 = 39 bytes, and its own last line break is followed by the one
    // ending the entry.
    EXPECT_EQ(file(),
              "dv = 9\n"
              "gui\n"
              " current_client_index = 1\n"
              " current_connection_index = 0\n"
              " connection_defs = 1\n"
              "  name = 0:\n"
              "  host = 15:kiv.example.com\n"
              "  port = 4:9100\n"
              "  email = 15:ada@example.com\n"
              " -\n"
              " window_properties\n"
              "  x = 10\n  y = 20\n  w = 900\n  h = 650\n  is_fullscreen = 1\n"
              " panels\n"
              "  log_open = 1\n  files_open = 1\n  changes_open = 1\n  history_open = 1\n  history_cl_open = 1\n"
              "  stats_open = 0\n  preferences_open = 0\n  style_editor_open = 0\n  ignore_open = 0\n  diff_open = 0\n"
              "  locks_open = 1\n  admin_log_open = 0\n  tags_open = 0\n  server_config_open = 0\n"
              "  server_integrity_check_open = 0\n  server_firewall_open = 0\n"
              " imgui = 39:[Window][Locks]\nPos=60,60\nSize=400,300\n\n"
              " layout\n"
              "  bottom_fraction = 0.33\n  left_fraction = 0.25\n  middle_fraction = 0.5\n  right_top_fraction = 0.5\n"
              "  places = 8\n"
              "   panel = 34:Create Workspace##create-workspace\n   region = 0\n  -\n"
              "   panel = 5:Files\n   region = 0\n  -\n"
              "   panel = 7:Changes\n   region = 1\n  -\n"
              "   panel = 7:History\n   region = 2\n  -\n"
              "   panel = 18:Changelist Details\n   region = 3\n  -\n"
              "   panel = 3:Log\n   region = 2\n  -\n"
              "   panel = 5:Stats\n   region = 4\n  -\n"
              "   panel = 5:Locks\n   region = 1\n  -\n"
              "  fronts = 1\n"
              "   panel = 5:Stats\n   region = 4\n  -\n");

    // A second Kiv_Gui starts from the defaults, so a load that did nothing would show: the width
    // would be 1200, not 900.
    Kiv_Gui back;
    kiv_gui_load_settings(&back);
    EXPECT_FALSE(back.is_first_launch);
    EXPECT_EQ(back.current_client_index, 1);
    ASSERT_EQ(back.connection_defs.size(), 1u);
    EXPECT_EQ(back.connection_defs[0].name, "");
    EXPECT_EQ(back.connection_defs[0].email, "ada@example.com");
    EXPECT_EQ(back.window_properties.w, 900);
    EXPECT_TRUE(back.window_properties.is_fullscreen);
    EXPECT_TRUE(back.panels.locks_open);
    EXPECT_FALSE(back.panels.stats_open);
    EXPECT_EQ(back.imgui, gui.imgui);
    EXPECT_EQ(kiv_gui_layout_region(back.layout, "Log"), Kiv_Gui_Region::RIGHT_TOP);
    EXPECT_EQ(kiv_gui_layout_region(back.layout, "Locks"), Kiv_Gui_Region::MIDDLE);
    EXPECT_FLOAT_EQ(back.layout.left_fraction, 0.25f);
    EXPECT_EQ(kiv_gui_layout_front(back.layout, Kiv_Gui_Region::BOTTOM), "Stats");
}

// Settings written before the panels in front were kept: everything else
// reads as before, and every region shows its first tab.
TEST_F(Gui_Settings, SettingsWithoutThePanelsInFrontStillRead) {
    // Besides the fronts, this file leaves out the window, the panels and the connections; a group
    // that is absent does not make the load fail.
    ASSERT_TRUE(write_entire_file(path,
                                  "dv = 9\n"
                                  "gui\n"
                                  " current_client_index = 2\n"
                                  " layout\n"
                                  "  bottom_fraction = 0.4\n  left_fraction = 0.25\n  middle_fraction = 0.5\n"
                                  "  right_top_fraction = 0.5\n"
                                  "  places = 2\n"
                                  "   panel = 3:Log\n   region = 4\n  -\n"
                                  "   panel = 5:Stats\n   region = 4\n  -\n"));
    Kiv_Gui gui;
    kiv_gui_load_settings(&gui);
    EXPECT_FALSE(gui.is_first_launch);
    EXPECT_EQ(gui.current_client_index, 2);
    EXPECT_FLOAT_EQ(gui.layout.bottom_fraction, 0.4f);
    EXPECT_EQ(kiv_gui_layout_region(gui.layout, "Stats"), Kiv_Gui_Region::BOTTOM);
    EXPECT_TRUE(gui.layout.fronts.empty());
    // An empty name means no panel was chosen for the region, although Log and Stats both lie
    // there.
    EXPECT_EQ(kiv_gui_layout_front(gui.layout, Kiv_Gui_Region::BOTTOM), "");
}

// A missing file is told apart from a damaged one: the defaults stay, and loading alone does not
// create the file.
TEST_F(Gui_Settings, NoFileIsAFirstLaunchAndWritesNothing) {
    Kiv_Gui gui;
    kiv_gui_load_settings(&gui);
    EXPECT_TRUE(gui.is_first_launch);
    EXPECT_FALSE(file_exists(path));
    EXPECT_EQ(gui.window_properties.w, 1200);
}

// A negative x or y becomes 0 and a size below 800 by 600 is raised to it, each value on its own:
// 10, -1, 640, 480 turns into 10, 0, 800, 600, keeping the valid x.
TEST_F(Gui_Settings, PlacesOutOfBoundsAreClampedAndWrittenBack) {
    struct Case {
        const char *properties;
        s32 x, y, w, h;
    } cases[] = {
        {"  x = -20\n  y = 5\n  w = 1000\n  h = 700\n", 0, 5, 1000, 700},
        {"  x = 10\n  y = -1\n  w = 640\n  h = 480\n", 10, 0, 800, 600},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(write_entire_file(path, std::string("dv = 9\ngui\n window_properties\n") + c.properties));
        Kiv_Gui gui;
        kiv_gui_load_settings(&gui);
        EXPECT_FALSE(gui.is_first_launch);
        EXPECT_EQ(gui.window_properties.x, c.x);
        EXPECT_EQ(gui.window_properties.y, c.y);
        EXPECT_EQ(gui.window_properties.w, c.w);
        EXPECT_EQ(gui.window_properties.h, c.h);
        // No save is called here, so the corrected numbers can only have been written by the load
        // itself.
        std::string written = file();
        EXPECT_NE(written.find(sprint("  x = %\n  y = %\n  w = %\n  h = %\n", c.x, c.y, c.w, c.h)), std::string::npos)
            << written;
    }
    // Within the bounds nothing is written back.
    std::string within = "dv = 9\ngui\n window_properties\n  x = 1\n  y = 2\n  w = 900\n  h = 700\n";
    ASSERT_TRUE(write_entire_file(path, within));
    Kiv_Gui gui;
    kiv_gui_load_settings(&gui);
    // The file names only four fields, and a save would add all the others, so equal text shows
    // that nothing was written.
    EXPECT_EQ(file(), within);
}

TEST_F(Gui_Settings, AFileThatDoesNotReadIsKeptAside) {
    // The word "left" is not a number, and that one bad value makes the load give up the whole
    // file.
    const std::string damaged = "dv = 9\ngui\n window_properties\n  x = left\n";
    ASSERT_TRUE(write_entire_file(path, damaged));
    Kiv_Gui gui;
    kiv_gui_load_settings(&gui);
    EXPECT_TRUE(gui.is_first_launch);
    EXPECT_EQ(gui.window_properties.x, 50);  // the defaults, nothing half read
    std::string aside;
    ASSERT_EQ(read_entire_file(path + ".bad", &aside), Read_Result::OK);
    EXPECT_EQ(aside, damaged);
    // The next save writes a whole new file and leaves the kept one alone.
    ASSERT_TRUE(kiv_gui_save_settings(&gui));
    // The failed load left the defaults in gui, and this save puts them where the damaged text
    // was.
    EXPECT_NE(file().find(" window_properties\n  x = 50\n"), std::string::npos);
    ASSERT_EQ(read_entire_file(path + ".bad", &aside), Read_Result::OK);
    EXPECT_EQ(aside, damaged);
}

TEST_F(Gui_Settings, ResetForgetsTheLayoutAndThePanelChoices) {
    Kiv_Gui gui;
    gui.panels.log_open = false;
    gui.panels.locks_open = true;
    // This flag is not among the saved panels, yet a reset has to clear it too.
    gui.projects_open = true;
    gui.imgui = "[Window][Locks]\nPos=1,1\n";
    kiv_gui_layout_move(&gui.layout, "Log", Kiv_Gui_Region::LEFT);
    gui.layout.bottom_fraction = 0.8f;
    kiv_gui_reset_settings(&gui);
    EXPECT_TRUE(gui.panels.log_open);
    EXPECT_FALSE(gui.panels.locks_open);
    EXPECT_FALSE(gui.projects_open);
    EXPECT_TRUE(gui.imgui.empty());
    EXPECT_EQ(kiv_gui_layout_region(gui.layout, "Log"), Kiv_Gui_Region::BOTTOM);
    EXPECT_FLOAT_EQ(gui.layout.bottom_fraction, 0.33f);
    // The reset writes the file itself; without that, the old choices would return at the next
    // load.
    EXPECT_NE(file().find("  log_open = 1\n"), std::string::npos);
}

}  // namespace
