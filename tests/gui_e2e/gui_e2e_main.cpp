// The built `kiv gui` on the X server of xvfb-run: it opens its window at
// the default place, draws, follows the display's scale, receives a short
// key press, and ends cleanly on SIGTERM with its settings saved. The program
// tells what it did through its trace and its captures (gui_driver.h).
#include <gtest/gtest.h>
#include <stb_image.h>

#include "Kiv_Test_Server.h"
#include "gui_driver.h"

namespace {

struct Image {
    int w = 0, h = 0;
    std::vector<unsigned char> rgba;
    const unsigned char *at(int x, int y) const { return &rgba[((size_t)y * (size_t)w + (size_t)x) * 4]; }
};

Image load_png(const std::string &path) {
    Image image;
    int channels = 0;
    unsigned char *pixels = stbi_load(path.c_str(), &image.w, &image.h, &channels, 4);
    if (pixels) image.rgba.assign(pixels, pixels + (size_t)image.w * (size_t)image.h * 4);
    stbi_image_free(pixels);
    return image;
}

void expect_colour(const Image &image, int x, int y, int r, int g, int b) {
    const unsigned char *p = image.at(x, y);
    EXPECT_NEAR(p[0], r, 2) << x << "," << y;
    EXPECT_NEAR(p[1], g, 2) << x << "," << y;
    EXPECT_NEAR(p[2], b, 2) << x << "," << y;
}

struct Gui_E2e : ::testing::Test {
    std::string root;
    std::string app_data;
    Gui_Driver gui;

    void SetUp() override {
        ASSERT_FALSE(get_environment_variable("DISPLAY").empty()) << "run under xvfb-run";
        root = make_test_folder();
        app_data = root + "app/";
        gui.init(root, app_data);
    }
    // A PNG of a frame drawn at or after the n-th.
    Image capture_after(s64 frame, std::string_view name) {
        gui.wait(sprint("frame %", frame), [&](const Frame_Dump &d) { return d.frame >= frame; });
        return load_png(gui.capture(name));
    }
};

TEST_F(Gui_E2e, OpensAtTheDefaultPlaceDrawsAndStopsCleanly) {
    // A real workspace, made against a server and then opened offline.
    Test_Server server;
    server.folder = root + "server/";
    ASSERT_TRUE(make_directory_recursive(server.folder));
    // A ready key: a new one takes a sanitized server seconds under load.
    make_server_folder(server.folder);
    ASSERT_TRUE(server.start()) << server.out << server.err;
    std::string ws = root + "ws/";
    ASSERT_TRUE(make_directory_recursive(ws));
    ASSERT_TRUE(write_entire_file(root + "password", "password123\npassword123\n"));
    Kiv_Run init = run_kiv(Kiv_Run_Options{app_data, ws, root + "password", {}},
                           {"init", "-email", "ada@example.com", "-host", "127.0.0.1:" + server.port});
    ASSERT_EQ(init.result.exit_code, 0) << init.out << init.err;
    server.stop();

    // The first frame's PNG: windows new in it show their contents from the next.
    std::string capture = root + "frame.png";
    gui.environment = {"KIV_GUI_CAPTURE=" + capture};
    gui.start({"-workspace", ws, "-offline", "true"});
    EXPECT_EQ(gui.first_frame(), "frame 1 at 50 50 size 1200 720 scale 1");
    ASSERT_TRUE(gui.wait_trace("frame 3 "));

    // The frame as drawn: the main window's background inside its border.
    Image frame = load_png(capture);
    ASSERT_EQ(frame.w, 1200);
    ASSERT_EQ(frame.h, 720);
    expect_colour(frame, 600, 360, 38, 38, 38);  // WindowBg 0.15
    expect_colour(frame, 1, 1, 87, 87, 87);      // Border 0.34, 4 pixels wide
    expect_colour(frame, 1198, 718, 87, 87, 87);

    Kiv_Run r = gui.stop();
    EXPECT_EQ(r.result.exit_code, 0) << r.out << r.err;
    std::string settings = read_text(gui_app_folder(app_data) + "kiv_gui.ini");
    EXPECT_NE(settings.find("  x = 50\n  y = 50\n  w = 1200\n  h = 720\n"), std::string::npos) << settings;
    EXPECT_NE(read_text(gui_app_folder(app_data) + "workspaces.db").find(ws), std::string::npos);
}

TEST_F(Gui_E2e, AShortKeyPressReachesTheWidgetsInTwoFrames) {
    gui.start({});
    gui.first_frame();
    // 10 ms is shorter than a frame at 60 Hz: down and up arrive together.
    gui.xdotool({"mousemove", gui.screen_x(350), gui.screen_y(250)});
    gui.xdotool({"keydown", "a", "sleep", "0.01", "keyup", "a"});
    ASSERT_TRUE(gui.wait_trace("key 65 up"));
    std::string t = gui.trace();
    size_t down = t.find("key 65 down");
    size_t up = t.find("key 65 up");
    ASSERT_NE(down, std::string::npos);
    EXPECT_NE(t.substr(down, up - down).find("frame "), std::string::npos) << "down and up in one frame:\n" << t;
    EXPECT_EQ(gui.stop().result.exit_code, 0);
}

TEST_F(Gui_E2e, ADisplayAt144DpiOpensAtScaleOneAndAHalf) {
    // Any command makes the app-data folder with its preferences; then the
    // font scale is set to follow the display.
    run_kiv(Kiv_Run_Options{app_data, root, "", {}}, {"no-such-command"});
    std::string preferences_path = gui_app_folder(app_data) + "preferences.ini";
    std::string preferences = read_text(preferences_path);
    size_t at = preferences.find(" font_scale = 1\n");
    ASSERT_NE(at, std::string::npos) << preferences;
    preferences.replace(at, 16, " font_scale = 0\n");
    ASSERT_TRUE(write_entire_file(preferences_path, preferences));

    ASSERT_TRUE(write_entire_file(root + "dpi", "Xft.dpi: 144\n"));
    ASSERT_EQ(run_program({"xrdb", "-merge"}, root + "dpi"), 0);
    gui.start({});
    // A first launch places the default window in the display's units.
    std::string frame = gui.first_frame();
    ASSERT_TRUE(write_entire_file(root + "dpi", "Xft.dpi: 96\n"));
    run_program({"xrdb", "-merge"}, root + "dpi");
    EXPECT_EQ(frame, "frame 1 at 75 75 size 1800 1080 scale 1.5");
    EXPECT_EQ(gui.stop().result.exit_code, 0);
}

TEST(Gui_E2e_No_Display, SaysSoInOneLineAndFails) {
    std::string root = make_test_folder();
    Kiv_Run_Options o;
    o.app_data = root;
    o.working_directory = root;
    o.environment = {"DISPLAY="};
    Kiv_Run r = run_kiv(o, {"gui"});
    EXPECT_EQ(r.result.exit_code, 1);
    EXPECT_EQ(r.out, "kiv gui needs a graphical display: DISPLAY is not set\n");
}

TEST_F(Gui_E2e, AnIdleWindowDrawsNothingUntilInputArrives) {
    gui.start({});
    gui.first_frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    s64 settled = count_of(gui.trace(), "frame ");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(count_of(gui.trace(), "frame "), settled) << "frames while idle";
    gui.xdotool({"mousemove", "300", "300"});
    EXPECT_TRUE(gui.wait_trace(sprint("frame % ", settled + 1)));
    EXPECT_EQ(gui.stop().result.exit_code, 0);
}

// The window moved and the split between the page and the log below it
// dragged are there again after a restart.
TEST_F(Gui_E2e, ARestartKeepsTheWindowPlaceAndTheLayout) {
    gui.start({});
    gui.first_frame();
    // The gap above the log's strip (a third of the area), dragged 60
    // pixels up: a tenth of the area's height more for the strip.
    Frame_Dump d = gui.wait("the page above the log", [](const Frame_Dump &f) {
        const Drawn_Window *page = f.window("region_left");
        return page && page->w == f.w && f.window("region_bottom");
    });
    ASSERT_TRUE(d.window("region_bottom")) << d.listing();
    int gap = d.window("region_bottom")->y - 3;
    gui.drag(600, gap, 600, gap - 60);
    gui.xdotool({"search", "--name", "^Kiv$", "windowmove", "200", "150"});
    ASSERT_TRUE(gui.wait_trace(" at 200 150 "));
    ASSERT_EQ(gui.stop().result.exit_code, 0);
    std::string settings = read_text(gui_app_folder(app_data) + "kiv_gui.ini");
    EXPECT_NE(settings.find("  x = 200\n  y = 150\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("  bottom_fraction = 0.4"), std::string::npos) << settings << gui.trace();

    gui.start({});
    EXPECT_EQ(gui.first_frame(), "frame 1 at 200 150 size 1200 720 scale 1");
    Image frame = capture_after(5, "layout_after_restart");
    ASSERT_EQ(frame.w, 1200);
    // The strip now starts 60 pixels higher, inside what was the page.
    Frame_Dump after = gui.dump();
    ASSERT_TRUE(after.window("region_bottom")) << after.listing();
    EXPECT_NEAR(after.window("region_bottom")->y, gap + 3 - 60, 2) << after.listing();
    expect_colour(frame, 600, gap + 20, 38, 38, 38);  // inside the strip now
    EXPECT_EQ(gui.stop().result.exit_code, 0);
}

}  // namespace
