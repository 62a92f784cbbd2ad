#pragma once
// The real `kiv gui` on the test's X server, used as a person would: input
// events sent with xdotool, read back from the frame dump the program writes
// after each drawn frame (KIV_GUI_DUMP) and from PNG captures it writes on
// request (KIV_GUI_CAPTURE_REQUEST). Every wait is on a condition of the
// dump, never a fixed sleep.
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <thread>

#include "src/cli/kiv_run.h"

#include "gui_e2e_support.h"
#include "test_support.h"

// ---- The frame dump ---------------------------------------------------------------

struct Drawn_Text {
    int x = 0, y = 0, w = 0, h = 0;  // in the OS window's client area
    std::string window;              // the widget window that drew it
    std::string text;
    int centre_x() const { return x + w / 2; }
    int centre_y() const { return y + h / 2; }
};

struct Drawn_Window {
    std::string name;
    int x = 0, y = 0, w = 0, h = 0;
};

struct Frame_Dump {
    s64 frame = 0;
    int x = 0, y = 0, w = 0, h = 0;  // the OS window on the screen
    Array<Drawn_Window> windows;
    std::string focus;
    int mouse_x = -1, mouse_y = -1;  // -1: outside the window
    Array<Drawn_Text> texts;

    // The first run that is exactly text, drawn by a window whose name holds
    // window (any window when empty).
    const Drawn_Text *find(std::string_view text, std::string_view window = "") const {
        for (const Drawn_Text &t : texts) {
            if (t.text == text && t.window.find(window) != std::string::npos) return &t;
        }
        return nullptr;
    }
    // The lowest run on the window that is exactly text (a form's label
    // below a table's header of the same name).
    const Drawn_Text *find_lowest(std::string_view text, std::string_view window = "") const {
        const Drawn_Text *found = nullptr;
        for (const Drawn_Text &t : texts) {
            if (t.text == text && t.window.find(window) != std::string::npos && (!found || t.y > found->y)) found = &t;
        }
        return found;
    }
    // The first run that holds part.
    const Drawn_Text *find_part(std::string_view part, std::string_view window = "") const {
        for (const Drawn_Text &t : texts) {
            if (t.text.find(part) != std::string::npos && t.window.find(window) != std::string::npos) return &t;
        }
        return nullptr;
    }
    bool shows(std::string_view part, std::string_view window = "") const { return find_part(part, window) != nullptr; }
    const Drawn_Window *window(std::string_view name_part) const {
        for (const Drawn_Window &w : windows) {
            if (w.name.find(name_part) != std::string::npos) return &w;
        }
        return nullptr;
    }
    // Everything drawn, one run a line, for failure messages.
    std::string listing() const {
        std::string s = sprint("frame % at % %, mouse % %, focus %\n", frame, x, y, mouse_x, mouse_y, focus);
        for (const Drawn_Text &t : texts) s += sprint("  [%] % (% %)\n", t.window, t.text, t.x, t.y);
        return s;
    }
};

inline Array<std::string> split_tabs(std::string_view line) {
    Array<std::string> fields;
    size_t at = 0;
    for (;;) {
        size_t tab = line.find('\t', at);
        fields.emplace_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
        if (tab == std::string_view::npos) return fields;
        at = tab + 1;
    }
}

inline Frame_Dump parse_frame_dump(std::string_view text) {
    Frame_Dump d;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(at, end - at));
        at = end + 1;
        if (line.starts_with("frame ")) {
            long long frame = 0;
            sscanf(line.c_str(), "frame %lld at %d %d size %d %d", &frame, &d.x, &d.y, &d.w, &d.h);
            d.frame = frame;
            continue;
        }
        Array<std::string> f = split_tabs(line);
        if (f[0] == "window" && f.size() == 6) {
            d.windows.push_back({f[1], atoi(f[2].c_str()), atoi(f[3].c_str()), atoi(f[4].c_str()), atoi(f[5].c_str())});
        } else if (f[0] == "mouse" && f.size() == 3) {
            d.mouse_x = atoi(f[1].c_str());
            d.mouse_y = atoi(f[2].c_str());
        } else if (f[0] == "focus" && f.size() == 2) {
            d.focus = f[1];
        } else if (f[0] == "text" && f.size() >= 7) {
            // The text itself may hold tabs: it is the rest of the line.
            size_t start = 0;
            for (int i = 0; i < 6; i++) start = line.find('\t', start) + 1;
            d.texts.push_back({atoi(f[1].c_str()), atoi(f[2].c_str()), atoi(f[3].c_str()), atoi(f[4].c_str()), f[5],
                               line.substr(start)});
        }
    }
    return d;
}

// ---- Leftovers ----------------------------------------------------------------------

// Processes that end up without a parent come to the test process (a
// subreaper), so one left behind by the programs the test ran shows as a
// child of the test.
inline void adopt_orphans() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

// The command lines of the test process's children that still run.
inline Array<std::string> running_children() {
    Array<std::string> found;
    Array<Directory_Entry> entries;
    if (!list_directory("/proc/", &entries)) return found;
    std::string self = std::to_string(getpid());
    for (const Directory_Entry &e : entries) {
        if (e.name.empty() || e.name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat;
        if (read_entire_file("/proc/" + e.name + "/stat", &stat) != Read_Result::OK) continue;
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (sscanf(stat.c_str() + close + 2, "%c %d", &state, &parent) != 2) continue;
        if (std::to_string(parent) != self || state == 'Z') continue;
        std::string command;
        (void)read_entire_file("/proc/" + e.name + "/cmdline", &command);
        for (char &c : command) c = c == 0 ? ' ' : c;
        found.push_back(e.name + ": " + command);
    }
    return found;
}

// Files below the folder that look like an unfinished replacement
// (<name>.tmp.<pid>.<n>): what a process leaves when it ends mid-save.
inline Array<std::string> replacement_leftovers(const std::string &folder) {
    Array<std::string> found;
    Array<Directory_Entry> entries;
    if (!list_directory(folder, &entries)) return found;
    for (const Directory_Entry &e : entries) {
        std::string path = folder + e.name;
        if (e.is_directory) {
            Array<std::string> below = replacement_leftovers(path + "/");
            found.insert(found.end(), below.begin(), below.end());
        } else if (e.name.find(".tmp.") != std::string::npos) {
            found.push_back(path);
        }
    }
    return found;
}

// The names in a temporary folder (the TMPDIR the programs were given) that
// hold "kiv" (any case): what the programs would name a temporary of theirs.
inline Array<std::string> kiv_temporaries(const std::string &folder) {
    Array<std::string> found;
    Array<Directory_Entry> entries;
    if (!list_directory(folder, &entries)) return found;
    for (const Directory_Entry &e : entries) {
        std::string lower = e.name;
        for (char &c : lower) c = (char)tolower((unsigned char)c);
        if (lower.find("kiv") != std::string::npos) found.push_back(e.name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// ---- Beside the window -----------------------------------------------------------

// A program of the system (xdotool, xrdb) on the test's display, its input
// from the file when one is named; its exit code, a failure when not 0.
inline s32 run_program(Array<std::string> args, const std::string &input_path = "") {
    Array<std::string_view> argv;
    for (const std::string &a : args) argv.push_back(a);
    Process_Options options;
    options.capture_output = true;
    options.capture_error = true;
    options.input_path = input_path;
    Process p;
    if (!process_start(&p, argv, options)) {
        ADD_FAILURE() << "could not start " << args[0];
        return -1;
    }
    std::string o, e;
    Process_Result r = process_wait(&p, &o, &e);
    EXPECT_EQ(r.exit_code, 0) << args[0] << " " << (args.size() > 1 ? args[1] : "") << ": " << o << e;
    return r.exit_code;
}

// The program's own folder inside an app-data root: the one folder there.
inline std::string gui_app_folder(const std::string &app_data) {
    Array<Directory_Entry> entries;
    if (!list_directory(app_data, &entries)) return app_data;
    for (const Directory_Entry &e : entries) {
        if (e.is_directory) return app_data + e.name + "/";
    }
    return app_data;
}

inline s64 count_of(std::string_view text, std::string_view part) {
    s64 n = 0;
    for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// ---- The running GUI ----------------------------------------------------------------

// The GL driver is unloaded when the window system ends, so whatever it kept
// shows as leaks of an unknown module: leaks are not what these runs check.
inline const std::string GUI_NO_LEAK_CHECK = "ASAN_OPTIONS=detect_leaks=0";

inline std::string gui_captures_folder() { return std::string(KIV_BINARY_DIR) + "/gui_captures/"; }

struct Gui_Driver {
    std::string root;      // the test's folder
    std::string app_data;  // the GUI's app-data folder
    std::string dump_path, trace_path, request_path;
    Process process;
    bool running = false;
    std::string out, err;
    s64 seen_frame = 0;              // the newest frame read back before the last input
    std::string log_path;            // the shown workspace's log, whose end a failure shows
    Array<std::string> environment;  // more of the GUI's environment at the next start

    void init(const std::string &test_root, const std::string &app) {
        root = test_root;
        app_data = app;
        dump_path = root + "gui_dump.txt";
        trace_path = root + "gui_trace.txt";
        request_path = root + "gui_capture_request";
        EXPECT_TRUE(make_directory_recursive(app_data));
    }
    ~Gui_Driver() {
        if (!running) return;
        process_kill(&process, true);
        process_wait(&process, &out, &err);
    }

    void start(std::initializer_list<std::string_view> args) {
        ASSERT_FALSE(running);
        (void)delete_file(dump_path);
        (void)delete_file(trace_path);
        Kiv_Run_Options o;
        o.app_data = app_data;
        o.working_directory = root;
        o.environment = {"KIV_GUI_TRACE=" + trace_path, "KIV_GUI_DUMP=" + dump_path,
                         "KIV_GUI_CAPTURE_REQUEST=" + request_path, GUI_NO_LEAK_CHECK};
        o.environment.insert(o.environment.end(), environment.begin(), environment.end());
        // A capture asked for by whoever runs the test, to look at a state.
        for (const char *name : {"KIV_GUI_CAPTURE", "KIV_GUI_CAPTURE_FRAME"}) {
            if (std::string v = get_environment_variable(name); !v.empty()) o.environment.push_back(name + ("=" + v));
        }
        Array<std::string_view> argv = {"gui"};
        argv.insert(argv.end(), args.begin(), args.end());
        process = kiv_start(o, argv);
        running = true;
        seen_frame = 0;
    }
    // SIGTERM: the GUI ends as when its window is closed and quit.
    Kiv_Run stop() {
        Kiv_Run r;
        EXPECT_TRUE(running);
        if (!running) return r;
        EXPECT_TRUE(process_kill(&process, false));
        r.result = process_wait(&process, &out, &err);
        r.out = out;
        r.err = err;
        running = false;
        return r;
    }

    Frame_Dump dump() const {
        std::string text;
        (void)read_entire_file(dump_path, &text);
        return parse_frame_dump(text);
    }

    // Polls the dump until a frame drawn after the last input satisfies done;
    // fails the test with what the last frame showed when none does in time
    // or the GUI ends.
    Frame_Dump wait(std::string_view what, const std::function<bool(const Frame_Dump &)> &done, f64 seconds = 30) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds((s64)(seconds * 1000));
        Frame_Dump d;
        for (;;) {
            d = dump();
            if (d.frame > seen_frame && done(d)) return d;
            process_read_available(&process, &out, &err);
            drain_outputs();
            if (process_poll(&process).type != Process_Result_Type::STILL_RUNNING) {
                ADD_FAILURE() << "kiv gui ended while waiting for " << what << "\n" << out << err;
                return d;
            }
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "kiv gui did not show " << what << " within " << seconds << " s; it showed\n"
                              << d.listing() << log_end();
                return d;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The last lines of the workspace's log.
    std::string log_end() const {
        std::string text;
        if (log_path.empty() || read_entire_file(log_path, &text) != Read_Result::OK) return "";
        size_t at = text.size();
        for (int lines = 0; lines < 30 && at > 0; lines++) at = text.rfind('\n', at - 1);
        return "its log ended with\n" + text.substr(at == std::string::npos ? 0 : at);
    }
    // The trace: a line per drawn frame and per key or button the widgets took.
    std::string trace() const { return read_text(trace_path); }
    // Polls the trace until it holds part that many times; false, a failure
    // showing the trace, when it does not in time.
    bool wait_trace(std::string_view part, s64 times = 1, f64 seconds = 30) {
        bool found = wait_for([&] { return count_of(trace(), part) >= times; }, (s64)seconds);
        EXPECT_TRUE(found) << "the trace did not hold \"" << part << "\" " << times << " times:\n" << trace();
        return found;
    }
    // The trace's line of the first drawn frame, once it is there.
    std::string first_frame() {
        if (!wait_trace("frame ")) return "";
        std::string t = trace();
        size_t at = t.find("frame ");
        return t.substr(at, t.find('\n', at) - at);
    }
    Frame_Dump wait_shows(std::string_view text, std::string_view window = "", f64 seconds = 30) {
        return wait(
            sprint("\"%\"", text), [&](const Frame_Dump &d) { return d.shows(text, window); }, seconds);
    }
    Frame_Dump wait_gone(std::string_view text, std::string_view window = "", f64 seconds = 30) {
        return wait(
            sprint("no \"%\"", text), [&](const Frame_Dump &d) { return !d.shows(text, window); }, seconds);
    }

    // ---- Input: places are in the window's client area ----
    void xdotool(Array<std::string> args) {
        seen_frame = dump().frame;
        Array<std::string_view> argv = {"xdotool"};
        for (const std::string &a : args) argv.push_back(a);
        Process_Options options;
        options.capture_output = true;
        options.capture_error = true;
        Process p;
        ASSERT_TRUE(process_start(&p, argv, options));
        std::string o, e;
        Process_Result r = process_wait(&p, &o, &e);
        EXPECT_EQ(r.exit_code, 0) << "xdotool " << args[0] << ": " << o << e;
    }
    // The window's place on the screen, from the last frame drawn.
    std::string screen_x(int x) const { return std::to_string(dump().x + x); }
    std::string screen_y(int y) const { return std::to_string(dump().y + y); }
    // Moves the mouse there and waits until the widgets have seen it there:
    // what lies under it knows it is hovered before a button goes down.
    // A move the widgets have not seen after a few seconds is made again
    // (on a loaded machine one right after the start can go unseen).
    void move_to(int x, int y) {
        Frame_Dump now = dump();
        if (now.mouse_x == x && now.mouse_y == y) return;
        auto there = [&](const Frame_Dump &d) { return d.mouse_x == x && d.mouse_y == y; };
        for (int attempt = 0; attempt < 5; attempt++) {
            xdotool({"mousemove", screen_x(x), screen_y(y)});
            if (wait_for([&] { return dump().frame > seen_frame && there(dump()); }, 5)) return;
            xdotool({"mousemove", screen_x(x + 1), screen_y(y)});
        }
        wait(sprint("the mouse at % %", x, y), there);
    }
    // Button 1 left, 2 middle, 3 right.
    // A press and its release reach the widgets a frame apart, and typed
    // characters after both.
    // Waits until the trace holds the line more than before times, then a
    // frame after its last one: the first frame that has taken it, and all
    // input sent before it. Later waits read that frame or newer ones.
    void wait_taken(std::string_view line, s64 before) {
        s64 taken = 0;
        wait(sprint("\"%\" taken", line), [&](const Frame_Dump &) {
            std::string t = trace();
            if (count_of(t, line) <= before) return false;
            size_t at = t.find("frame ", t.rfind(line));
            if (at == std::string::npos) return false;
            taken = atoll(t.c_str() + at + 6);
            return true;
        });
        if (taken > 0) seen_frame = std::max(seen_frame, taken - 1);
    }
    // The wait is on the trace: the release's line, then a frame's after it.
    void click_at(int x, int y, int button = 1, int count = 1) {
        move_to(x, y);
        // The widgets number the buttons left, right, middle.
        std::string up = sprint("button % up", button == 1 ? 0 : button == 3 ? 1 : 2);
        s64 ups = count_of(trace(), up);
        xdotool({"click", "--repeat", std::to_string(count), "--delay", "60", std::to_string(button)});
        wait_taken(up, ups + count - 1);
    }
    void click(const Drawn_Text &t, int button = 1) { click_at(t.centre_x(), t.centre_y(), button); }
    void double_click(const Drawn_Text &t) { click_at(t.centre_x(), t.centre_y(), 1, 2); }
    // Waits for the text, then clicks it.
    void click_text(std::string_view text, std::string_view window = "", int button = 1) {
        Frame_Dump d = wait(sprint("\"%\" to click", text), [&](const Frame_Dump &f) { return f.find(text, window); });
        if (const Drawn_Text *t = d.find(text, window)) click(*t, button);
    }
    // The button goes down where the widgets saw the mouse, and up where it
    // ends: each waits for a frame that took it (the trace's button lines).
    void drag(int x0, int y0, int x1, int y1) {
        move_to(x0, y0);
        button_taken("mousedown", "button 0 down");
        move_to((x0 + x1) / 2, (y0 + y1) / 2);
        move_to(x1, y1);
        button_taken("mouseup", "button 0 up");
    }
    void button_taken(const char *action, std::string_view line) {
        s64 before = count_of(trace(), line);
        xdotool({action, "1"});
        wait_taken(line, before);
    }
    // xdotool's key names: "ctrl+g", "F5", "Return".
    void key(std::string_view keys) { xdotool({"key", "--delay", "60", std::string(keys)}); }
    // Typed characters reach the widgets as they come, while the frames go
    // on: a Shift pressed after them, once taken, tells that all were.
    void type(std::string_view text) {
        xdotool({"type", "--delay", "30", std::string(text)});
        std::string shift_up = "key 340 up";  // the left Shift
        s64 before = count_of(trace(), shift_up);
        xdotool({"key", "shift"});
        wait_taken(shift_up, before);
    }
    // A click and the text typed at once after it, as a quick user does:
    // nothing waits for the click to be taken before the keys go.
    void click_and_type_at(int x, int y, std::string_view text) {
        move_to(x, y);
        xdotool({"click", "1", "type", "--delay", "10", std::string(text)});
        std::string shift_up = "key 340 up";
        s64 before = count_of(trace(), shift_up);
        xdotool({"key", "shift"});
        wait_taken(shift_up, before);
    }
    // A key pressed with a modifier held ("ctrl", "Return"): the modifier
    // stays down until a frame has seen the key go up.
    void chord(std::string_view modifier, std::string_view keys) {
        xdotool({"keydown", std::string(modifier)});
        key(keys);
        s64 pressed = seen_frame;
        wait(sprint("% taken", keys), [&](const Frame_Dump &f) { return f.frame >= pressed + 3; });
        xdotool({"keyup", std::string(modifier)});
    }

    // A PNG of the next frame as <build>/gui_captures/<name>.png, kept after
    // the run for a person to look at.
    std::string capture(std::string_view name) {
        std::string path = gui_captures_folder() + std::string(name) + ".png";
        EXPECT_TRUE(make_directory_recursive(gui_captures_folder()));
        (void)delete_file(path);
        // Whole or not at all: the GUI may look at any moment.
        EXPECT_TRUE(save_file_atomic(request_path, path));
        bool written = wait_until([&] { return file_exists(path) && !file_exists(request_path); });
        EXPECT_TRUE(written) << "no capture " << path;
        return path;
    }
};

// ---- More of a person's ways --------------------------------------------------------

// Clicks the close button of the window's title bar and waits until the
// window is gone. The button draws no text: it sits as far in from the
// window's right edge as the title starts from its left, half a line wide.
inline void gui_close_window(Gui_Driver *gui, std::string_view name_part) {
    Frame_Dump d = gui->wait(sprint("the window \"%\" to close", name_part),
                             [&](const Frame_Dump &f) { return f.window(name_part) != nullptr; });
    const Drawn_Window *w = d.window(name_part);
    if (!w) return;
    const Drawn_Text *title = nullptr;
    for (const Drawn_Text &t : d.texts) {
        if (t.window == w->name && (!title || t.y < title->y)) title = &t;
    }
    if (!title) {
        ADD_FAILURE() << "the window \"" << name_part << "\" shows no title\n" << d.listing();
        return;
    }
    gui->click_at(w->x + w->w - (title->x - w->x) - title->h / 2, title->centre_y());
    std::string name = w->name;
    gui->wait(sprint("the window \"%\" closed", name_part), [&](const Frame_Dump &f) { return !f.window(name); });
}

// Waits for a run that holds part (a row's text after its icon), then clicks it.
inline void gui_click_part(Gui_Driver *gui, std::string_view part, std::string_view window = "", int button = 1) {
    Frame_Dump d =
        gui->wait(sprint("\"%\" to click", part), [&](const Frame_Dump &f) { return f.find_part(part, window); });
    if (const Drawn_Text *t = d.find_part(part, window)) gui->click(*t, button);
}

// Turns the mouse wheel a notch at a time over the window (down unless up),
// each notch drawn before the next, until done holds; fails after notches.
inline Frame_Dump gui_scroll_until(Gui_Driver *gui, std::string_view window, std::string_view what,
                                   const std::function<bool(const Frame_Dump &)> &done, bool up = false,
                                   int notches = 40) {
    Frame_Dump d = gui->dump();
    for (int i = 0; i < notches && !done(d); i++) {
        const Drawn_Window *w = d.window(window);
        if (!w) break;
        gui->move_to(w->x + w->w / 2, w->y + w->h / 2);
        gui->xdotool({"click", up ? "4" : "5"});
        s64 before = gui->seen_frame;
        d = gui->wait("the wheel taken", [&](const Frame_Dump &f) { return f.frame > before; });
    }
    if (!done(d)) ADD_FAILURE() << "scrolling \"" << window << "\" did not show " << what << "\n" << d.listing();
    return d;
}

// The login popup of a server without users: the first login chooses the
// password, typed twice, and Enter sends it.
inline void gui_first_login(Gui_Driver *gui, std::string_view password) {
    gui->click_text("Password");
    gui->type(password);
    gui->click_text("Confirm Password");
    gui->type(password);
    gui->key("Return");
}

// Waits as Gui_Driver::wait does, then until what the frames show stays put:
// the same texts at the same places on three frames in a row, each drawn
// after the mouse went a pixel aside (an idle window draws no frame without
// input). A form still taking typed input, or a window that measures itself
// on its first frame, moves its rows: a place read before they settle is stale.
inline Frame_Dump gui_wait_settled(Gui_Driver *gui, std::string_view what,
                                   const std::function<bool(const Frame_Dump &)> &done) {
    auto places = [](const Frame_Dump &f) {
        std::string s;
        for (const Drawn_Text &t : f.texts) s += sprint("%\t%\t%\t%\n", t.window, t.text, t.x, t.y);
        return s;
    };
    Frame_Dump last = gui->wait(what, done);
    for (int same = 0, nudge = 0; same < 3 && !::testing::Test::HasFailure(); nudge++) {
        if (nudge == 50) {
            ADD_FAILURE() << what << " did not settle; the last frame showed\n" << last.listing();
            break;
        }
        int x = last.mouse_x >= 0 ? last.mouse_x : last.w / 2, y = last.mouse_y >= 0 ? last.mouse_y : last.h / 2;
        gui->move_to(nudge % 2 == 0 ? x + 1 : x - 1, y);
        Frame_Dump now = gui->wait(sprint("% to settle", what), done);
        same = places(now) == places(last) ? same + 1 : 0;
        last = now;
    }
    return last;
}

// The way to the commit window: a right click on the default changelist's
// header, "Commit..."; then the message in its comment field, Commit. The
// window closes once the commit is in, and History shows it.
inline void gui_commit_in_window(Gui_Driver *gui, const std::string &message, std::string_view capture = "") {
    gui->click_text("<Changes>", "Changes", 3);
    gui->click_text("Commit...");
    // A new window measures itself first: its items settle a frame later.
    Frame_Dump d = gui_wait_settled(gui, "the commit window",
                                    [](const Frame_Dump &f) { return f.find("Comment", "Commit Changelist"); });
    const Drawn_Text *comment = d.find("Comment", "Commit Changelist");
    if (!comment) return;
    // The field lies below its header.
    gui->click_at(comment->x + 40, comment->y + 3 * comment->h);
    gui->type(message);
    gui->wait_shows(message, "Commit Changelist");
    if (!capture.empty()) gui->capture(capture);
    gui->click_text("Commit", "Commit Changelist");
    gui->wait("the commit window closed", [](const Frame_Dump &f) { return !f.window("Commit Changelist"); });
    gui->wait_shows(message, "History");
}

// A local server in <root>server/ and two workspaces on it, both logged in as
// ada@example.com: one for the window, one for the command line.
inline void start_server_with_two_workspaces(const std::string &root, const std::string &app_data, Test_Server *server,
                                             const std::string &gui_ws, const std::string &cli_ws) {
    for (const std::string &f : {app_data, gui_ws, cli_ws}) ASSERT_TRUE(make_directory_recursive(f));
    ASSERT_TRUE(make_directory_recursive(root + "server/"));
    server->folder = make_server_folder(root + "server/");
    ASSERT_TRUE(server->start()) << server->out << server->err;
    ASSERT_TRUE(write_entire_file(root + "password", "password123\npassword123\n"));
    for (const std::string &ws : {gui_ws, cli_ws}) {
        Kiv_Run r = run_kiv(Kiv_Run_Options{app_data, ws, root + "password", {"ASAN_OPTIONS=detect_leaks=0"}},
                            {"init", "-email", "ada@example.com", "-host", "127.0.0.1:" + server->port});
        ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
    }
}

// A window's test beside a local server and its two workspaces; a fixture adds
// what its own tests need after this SetUp, then readies the window's driver.
struct Gui_Two_Workspaces : ::testing::Test {
    std::string root, app_data, gui_ws, cli_ws;
    Test_Server server;
    Gui_Driver gui;

    void SetUp() override {
        ASSERT_FALSE(get_environment_variable("DISPLAY").empty()) << "run under xvfb-run";
        root = make_test_folder();
        app_data = root + "app/";
        gui_ws = root + "gui_ws/";
        cli_ws = root + "cli_ws/";
        ASSERT_NO_FATAL_FAILURE(start_server_with_two_workspaces(root, app_data, &server, gui_ws, cli_ws));
    }
    void init_gui() {
        gui.init(root, app_data);
        gui.log_path = gui_ws + ".kiv/logs/log.txt";
    }
};
