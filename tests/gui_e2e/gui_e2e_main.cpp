// The built `kiv gui` on the X server of xvfb-run: it opens its window at
// the default place, draws, follows the display's scale, receives a short
// key press, and ends cleanly on SIGTERM with its settings saved. The program
// tells what it did through its test switches (KIV_GUI_TRACE, KIV_GUI_CAPTURE).
#include <gtest/gtest.h>
#include <stb_image.h>

#include <chrono>
#include <thread>

#include "src/cli/kiv_run.h"
#include "Kiv_Test_Server.h"
#include "gui_e2e_support.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;


// Polls until the file holds the text, up to 20 s.
bool wait_for_text(const std::string &path, std::string_view text) {
    Clock::time_point until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
        if (read_text(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A program of the system (xdotool, xrdb) with the display of the test run.
s32 run_tool(Array<std::string_view> argv, const std::string &input_path = "") {
    Process_Options options;
    options.capture_output = true;
    options.capture_error = true;
    options.input_path = input_path;
    Process p;
    if (!process_start(&p, argv, options)) return -1;
    std::string out, err;
    Process_Result r = process_wait(&p, &out, &err);
    EXPECT_EQ(r.exit_code, 0) << argv[0] << ": " << out << err;
    return r.exit_code;
}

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

// The program's own folder inside the app-data root: the one folder there.
std::string app_folder(const std::string &app_data) {
    Array<Directory_Entry> entries;
    if (!list_directory(app_data, &entries)) return app_data;
    for (const Directory_Entry &e : entries) {
        if (e.is_directory) return app_data + e.name + "/";
    }
    return app_data;
}

// The GL driver is unloaded when the window system ends, so whatever it kept
// shows as leaks of an unknown module: leaks are not what these runs check.
const std::string NO_LEAK_CHECK = "ASAN_OPTIONS=detect_leaks=0";

struct Gui_E2e : ::testing::Test {
    std::string root;
    std::string app_data;
    std::string trace;
    std::string capture;
    Process gui;
    bool running = false;

    void SetUp() override {
        ASSERT_FALSE(get_environment_variable("DISPLAY").empty()) << "run under xvfb-run";
        root = make_test_folder();
        app_data = root + "app/";
        trace = root + "trace.txt";
        capture = root + "frame.png";
        ASSERT_TRUE(make_directory_recursive(app_data));
    }
    void TearDown() override {
        if (running) {
            process_kill(&gui, true);
            std::string out, err;
            process_wait(&gui, &out, &err);
        }
    }

    void start(std::initializer_list<std::string_view> args) {
        Kiv_Run_Options o;
        o.app_data = app_data;
        o.working_directory = root;
        o.environment = {"KIV_GUI_TRACE=" + trace, "KIV_GUI_CAPTURE=" + capture, NO_LEAK_CHECK};
        Array<std::string_view> argv = {"gui"};
        argv.insert(argv.end(), args.begin(), args.end());
        gui = kiv_start(o, argv);
        running = true;
    }
    // SIGTERM: the GUI ends as if its window were closed, and exits 0.
    Kiv_Run stop() {
        EXPECT_TRUE(process_kill(&gui, false));
        Kiv_Run r;
        r.result = process_wait(&gui, &r.out, &r.err);
        running = false;
        return r;
    }
    // The first frame's line of the trace.
    std::string first_frame() {
        EXPECT_TRUE(wait_for_text(trace, "frame ")) << read_text(trace);
        std::string t = read_text(trace);
        size_t at = t.find("frame ");
        return at == std::string::npos ? "" : t.substr(at, t.find('\n', at) - at);
    }
};

TEST_F(Gui_E2e, OpensAtTheDefaultPlaceDrawsAndStopsCleanly) {
    // A real workspace, made against a server and then opened offline.
    Test_Server server;
    server.folder = root + "server/";
    ASSERT_TRUE(make_directory_recursive(server.folder));
    ASSERT_TRUE(server.start()) << server.out << server.err;
    std::string ws = root + "ws/";
    ASSERT_TRUE(make_directory_recursive(ws));
    ASSERT_TRUE(write_entire_file(root + "password", "password123\npassword123\n"));
    Kiv_Run init = run_kiv(Kiv_Run_Options{app_data, ws, root + "password", {}},
                           {"init", "-email", "ada@example.com", "-host", "127.0.0.1:" + server.port});
    ASSERT_EQ(init.result.exit_code, 0) << init.out << init.err;
    server.stop();

    start({"-workspace", ws, "-offline", "true"});
    EXPECT_EQ(first_frame(), "frame 1 at 50 50 size 1200 720 scale 1");
    ASSERT_TRUE(wait_for_text(trace, "frame 3 ")) << read_text(trace);

    // The frame as drawn: the main window's background inside its border.
    Image frame = load_png(capture);
    ASSERT_EQ(frame.w, 1200);
    ASSERT_EQ(frame.h, 720);
    expect_colour(frame, 600, 360, 38, 38, 38);  // WindowBg 0.15
    expect_colour(frame, 1, 1, 87, 87, 87);      // Border 0.34, 4 pixels wide
    expect_colour(frame, 1198, 718, 87, 87, 87);

    Kiv_Run r = stop();
    EXPECT_EQ(r.result.exit_code, 0) << r.out << r.err;
    std::string settings = read_text(app_folder(app_data) + "kiv_gui.ini");
    EXPECT_NE(settings.find("  x = 50\n  y = 50\n  w = 1200\n  h = 720\n"), std::string::npos) << settings;
    EXPECT_NE(read_text(app_folder(app_data) + "workspaces.db").find(ws), std::string::npos);
}

TEST_F(Gui_E2e, AShortKeyPressReachesTheWidgetsInTwoFrames) {
    start({});
    first_frame();
    // 10 ms is shorter than a frame at 60 Hz: down and up arrive together.
    run_tool({"xdotool", "mousemove", "400", "300"});
    run_tool({"xdotool", "keydown", "a", "sleep", "0.01", "keyup", "a"});
    ASSERT_TRUE(wait_for_text(trace, "key 65 up")) << read_text(trace);
    std::string t = read_text(trace);
    size_t down = t.find("key 65 down");
    size_t up = t.find("key 65 up");
    ASSERT_NE(down, std::string::npos);
    EXPECT_NE(t.substr(down, up - down).find("frame "), std::string::npos) << "down and up in one frame:\n" << t;
    EXPECT_EQ(stop().result.exit_code, 0);
}

TEST_F(Gui_E2e, ADisplayAt144DpiOpensAtScaleOneAndAHalf) {
    // Any command makes the app-data folder with its preferences; then the
    // font scale is set to follow the display.
    run_kiv(Kiv_Run_Options{app_data, root, "", {}}, {"no-such-command"});
    std::string preferences_path = app_folder(app_data) + "preferences.ini";
    std::string preferences = read_text(preferences_path);
    size_t at = preferences.find(" font_scale = 1\n");
    ASSERT_NE(at, std::string::npos) << preferences;
    preferences.replace(at, 16, " font_scale = 0\n");
    ASSERT_TRUE(write_entire_file(preferences_path, preferences));

    ASSERT_TRUE(write_entire_file(root + "dpi", "Xft.dpi: 144\n"));
    ASSERT_EQ(run_tool({"xrdb", "-merge"}, root + "dpi"), 0);
    start({});
    // A first launch places the default window in the display's units.
    std::string frame = first_frame();
    ASSERT_TRUE(write_entire_file(root + "dpi", "Xft.dpi: 96\n"));
    run_tool({"xrdb", "-merge"}, root + "dpi");
    EXPECT_EQ(frame, "frame 1 at 75 75 size 1800 1080 scale 1.5");
    EXPECT_EQ(stop().result.exit_code, 0);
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

}  // namespace

namespace {

s64 frames_in(const std::string &trace_text) {
    s64 n = 0;
    for (size_t at = trace_text.find("frame "); at != std::string::npos; at = trace_text.find("frame ", at + 1)) n++;
    return n;
}

TEST_F(Gui_E2e, AnIdleWindowDrawsNothingUntilInputArrives) {
    start({});
    first_frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    s64 settled = frames_in(read_text(trace));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(frames_in(read_text(trace)), settled) << "frames while idle";
    run_tool({"xdotool", "mousemove", "300", "300"});
    EXPECT_TRUE(wait_for_text(trace, sprint("frame % ", settled + 1)));
    EXPECT_EQ(stop().result.exit_code, 0);
}

// The window moved and the split between the left and middle regions
// dragged are there again after a restart.
TEST_F(Gui_E2e, ARestartKeepsTheWindowPlaceAndTheLayout) {
    start({});
    first_frame();
    // The gap between the left region (30 % of 1200) and the middle one,
    // in the window at 50, 50; dragged 120 pixels to the right.
    run_tool({"xdotool", "mousemove", "413", "350", "sleep", "0.2", "mousedown", "1", "sleep", "0.2", "mousemove", "473",
              "350", "sleep", "0.2", "mousemove", "533", "350", "sleep", "0.2", "mouseup", "1", "sleep", "0.2"});
    run_tool({"xdotool", "search", "--name", "^Kiv$", "windowmove", "200", "150"});
    ASSERT_TRUE(wait_for_text(trace, " at 200 150 ")) << read_text(trace);
    ASSERT_EQ(stop().result.exit_code, 0);
    std::string settings = read_text(app_folder(app_data) + "kiv_gui.ini");
    EXPECT_NE(settings.find("  x = 200\n  y = 150\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("  left_fraction = 0.4\n"), std::string::npos) << settings << read_text(trace);

    ASSERT_TRUE(delete_file(trace));
    ASSERT_TRUE(write_entire_file(root + "capture_frame", ""));
    Kiv_Run_Options o;
    o.app_data = app_data;
    o.working_directory = root;
    o.environment = {"KIV_GUI_TRACE=" + trace, "KIV_GUI_CAPTURE=" + capture, "KIV_GUI_CAPTURE_FRAME=4", NO_LEAK_CHECK};
    gui = kiv_start(o, {"gui"});
    running = true;
    EXPECT_EQ(first_frame(), "frame 1 at 200 150 size 1200 720 scale 1");
    ASSERT_TRUE(wait_for_text(trace, "frame 5 ")) << read_text(trace);
    Image frame = load_png(capture);
    ASSERT_EQ(frame.w, 1200);
    // The left region's border now stands at 40 % of the width, not at 30 %.
    expect_colour(frame, 478, 450, 87, 87, 87);
    expect_colour(frame, 358, 450, 38, 38, 38);  // below the page without a workspace
    EXPECT_EQ(stop().result.exit_code, 0);
}

}  // namespace
