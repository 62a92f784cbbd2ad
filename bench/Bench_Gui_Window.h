#pragma once
// The real `kiv gui` window for the benchmarks: an X server of their own
// (Xvfb, Mesa's software renderer), the frame dump the window writes
// (KIV_GUI_DUMP) read back, and clicks sent with xdotool, as the end-to-end
// tests drive it.
#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "Base/Base.h"
#include "Platform/Platform_File.h"
#include "Platform/Platform_Process.h"

namespace bench_gui_window {

using Clock = std::chrono::steady_clock;

inline f64 seconds_since(Clock::time_point t) { return std::chrono::duration<f64>(Clock::now() - t).count(); }

inline std::string read_text(const std::string &path) {
    std::string text;
    (void)read_entire_file(path, &text);
    return text;
}

// The X server every benchmark of a process draws on, started once.
struct X_Server {
    Process process;
    bool ready = false;
    X_Server() {
        for (int display = 90 + (int)(getpid() % 100); display < 400 && !ready; display += 7) {
            std::string name = ":" + std::to_string(display);
            if (file_exists("/tmp/.X11-unix/X" + std::to_string(display))) continue;
            Process_Options options;
            if (!process_start(&process, {"Xvfb", name, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, options))
                return;
            Clock::time_point start = Clock::now();
            while (seconds_since(start) < 10 && process_poll(&process).type == Process_Result_Type::STILL_RUNNING) {
                if (file_exists("/tmp/.X11-unix/X" + std::to_string(display))) {
                    setenv("DISPLAY", name.c_str(), 1);
                    ready = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    ~X_Server() {
        if (process.pid > 0) {
            process_kill(&process, false);
            process_wait(&process);
        }
    }
};

inline X_Server &x_server() {
    static X_Server server;
    return server;
}

struct Drawn_Text {
    int x = 0, y = 0, w = 0, h = 0;
    std::string window, text;
};

struct Drawn_Window {
    std::string name;
    int x = 0, y = 0, w = 0, h = 0;
};

// What the last drawn frame showed (the dump's format is in
// gui/platform/Kiv_Gui_Test_Switches.h).
struct Frame_Dump {
    s64 frame = 0;
    int x = 0, y = 0;  // the OS window on the screen
    int mouse_x = -1, mouse_y = -1;
    Array<Drawn_Window> windows;
    Array<Drawn_Text> texts;
    const Drawn_Window *window(std::string_view name_part) const {
        for (const Drawn_Window &w : windows)
            if (w.name.find(name_part) != std::string::npos) return &w;
        return nullptr;
    }
    const Drawn_Text *find(std::string_view text, std::string_view window = "") const {
        for (const Drawn_Text &t : texts)
            if (t.text == text && t.window.find(window) != std::string::npos) return &t;
        return nullptr;
    }
    bool shows(std::string_view part, std::string_view window = "") const {
        for (const Drawn_Text &t : texts)
            if (t.text.find(part) != std::string::npos && t.window.find(window) != std::string::npos) return true;
        return false;
    }
};

inline Frame_Dump parse_frame_dump(const std::string &text) {
    Frame_Dump d;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.starts_with("frame ")) {
            long long frame = 0;
            sscanf(line.c_str(), "frame %lld at %d %d", &frame, &d.x, &d.y);
            d.frame = frame;
        } else if (line.starts_with("window\t")) {
            Drawn_Window w;
            size_t name_end = line.find('\t', 7);
            if (name_end == std::string::npos) continue;
            w.name = line.substr(7, name_end - 7);
            sscanf(line.c_str() + name_end, "\t%d\t%d\t%d\t%d", &w.x, &w.y, &w.w, &w.h);
            d.windows.push_back(std::move(w));
        } else if (line.starts_with("mouse\t")) {
            sscanf(line.c_str(), "mouse\t%d\t%d", &d.mouse_x, &d.mouse_y);
        } else if (line.starts_with("text\t")) {
            // text, x, y, w, h, window, then the text itself (which may hold tabs).
            Drawn_Text t;
            size_t starts[6] = {5};
            bool whole = true;
            for (int i = 1; i < 6 && whole; i++) {
                size_t tab = line.find('\t', starts[i - 1]);
                whole = tab != std::string::npos;
                if (whole) starts[i] = tab + 1;
            }
            if (!whole) continue;
            t.x = atoi(line.c_str() + starts[0]);
            t.y = atoi(line.c_str() + starts[1]);
            t.w = atoi(line.c_str() + starts[2]);
            t.h = atoi(line.c_str() + starts[3]);
            t.window = line.substr(starts[4], starts[5] - 1 - starts[4]);
            t.text = line.substr(starts[5]);
            d.texts.push_back(std::move(t));
        }
    }
    return d;
}

// xdotool on the benchmark's display; true when it exited with 0.
inline bool xdotool(std::initializer_list<std::string_view> arguments) {
    Array<std::string_view> argv = {"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Process p;
    Process_Options options;
    options.capture_output = true;
    options.capture_error = true;
    if (!process_start(&p, argv, options)) return false;
    std::string out, err;
    Process_Result r = process_wait(&p, &out, &err);
    return r.type == Process_Result_Type::EXITED && r.exit_code == 0;
}

// The folder of a window's dump, trace and capture requests: in memory where
// the machine has such a folder. The window replaces its dump every frame,
// and on a disk each rename would start writing out the new file's blocks,
// queued behind what a get writes: a wait in every frame that only a window
// under test has.
inline std::string test_files_folder(const std::string &root) {
    static s64 made = 0;
    if (!is_directory("/dev/shm")) return root;
    std::string folder = sprint("/dev/shm/kiv_bench_gui_%_%/", (s64)getpid(), made++);
    return make_directory_recursive(folder) ? folder : root;
}

// A `kiv gui` on a workspace, its dump and trace beside.
struct Gui_Window {
    std::string files, dump, trace, capture_request;
    Process process;
    bool started = false;
    // root: a folder of the run's own for the output (and the dump, the
    // trace and the capture requests where there is no folder in memory).
    Gui_Window(const std::string &root, const std::string &ws, const std::string &app, const std::string &kiv) {
        files = test_files_folder(root);
        dump = files + "dump.txt";
        trace = files + "trace.txt";
        capture_request = files + "capture_request";
        // Its printed log lines go to a file: a pipe nobody reads would stop it.
        std::string command = sprint(
            "cd '%' && exec env LOCALAPPDATA='%' KIV_GUI_DUMP='%' KIV_GUI_TRACE='%' KIV_GUI_CAPTURE_REQUEST='%' "
            "ASAN_OPTIONS=detect_leaks=0 '%' gui -workspace '%' > '%gui_out.txt' 2>&1",
            ws, app, dump, trace, capture_request, kiv, ws, root);
        started = process_start(&process, {"sh", "-c", command});
    }
    ~Gui_Window() {
        if (started) {
            process_kill(&process, false);
            process_wait(&process);
        }
        if (files.starts_with("/dev/shm/")) delete_directory_recursive(files);
    }
    bool running() { return process_poll(&process).type == Process_Result_Type::STILL_RUNNING; }
    Frame_Dump frame() { return parse_frame_dump(read_text(dump)); }
    s64 frames_drawn() {
        std::string t = read_text(trace);
        s64 n = 0;
        for (size_t at = t.find("frame "); at != std::string::npos; at = t.find("frame ", at + 1)) n++;
        return n;
    }
    // Logged in, the button there, and no frame drawn for a second: the
    // start's reconcile and the project's sync are over.
    bool settle(f64 seconds) {
        Clock::time_point start = Clock::now(), quiet = start;
        s64 seen = -1;
        while (seconds_since(start) < seconds && running()) {
            s64 n = frames_drawn();
            if (n != seen) {
                seen = n;
                quiet = Clock::now();
            } else if (seconds_since(quiet) > 1.0) {
                Frame_Dump d = frame();
                if (d.shows("Authenticated") && d.find("Get Latest")) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // A PNG of the next frame at png; true once it is there.
    bool capture(const std::string &png, f64 seconds = 30) {
        (void)delete_file(png);
        // Whole or not at all: the window may look at any moment.
        if (!save_file_atomic(capture_request, png)) return false;
        Clock::time_point start = Clock::now();
        while (seconds_since(start) < seconds && running()) {
            if (file_exists(png) && !file_exists(capture_request)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // The frame that first shows the part (in the window, when named).
    bool wait_shows(std::string_view part, std::string_view window, f64 seconds) {
        Clock::time_point start = Clock::now();
        while (seconds_since(start) < seconds && running()) {
            if (frame().shows(part, window)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // The mouse over the text's middle, seen by the widgets.
    bool hover(const Drawn_Text &t) {
        int x = t.x + t.w / 2, y = t.y + t.h / 2;
        for (int attempt = 0; attempt < 5; attempt++) {
            Frame_Dump d = frame();
            xdotool({"mousemove", std::to_string(d.x + x + attempt % 2), std::to_string(d.y + y)});
            Clock::time_point start = Clock::now();
            while (seconds_since(start) < 3) {
                Frame_Dump now = frame();
                if (now.mouse_x == x + attempt % 2 && now.mouse_y == y) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return false;
    }
    // Waits for the text, moves the mouse over it and clicks.
    bool click_text(std::string_view text, std::string_view window = "", f64 seconds = 60) {
        Clock::time_point start = Clock::now();
        while (seconds_since(start) < seconds && running()) {
            Frame_Dump d = frame();
            if (const Drawn_Text *t = d.find(text, window)) {
                Drawn_Text there = *t;
                return hover(there) && xdotool({"click", "1"});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Turns the wheel over the window until its frame shows the text.
    bool scroll_until(std::string_view window, std::string_view text, s64 turns = 60) {
        for (s64 i = 0; i < turns && running(); i++) {
            Frame_Dump d = frame();
            if (d.find(text, window)) return true;
            const Drawn_Window *w = d.window(window);
            if (!w) return false;
            Drawn_Text middle;
            middle.x = w->x + w->w / 2 - 1;
            middle.y = w->y + w->h / 2 - 1;
            middle.w = middle.h = 2;
            if (!hover(middle) || !xdotool({"click", "5"})) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return frame().find(text, window) != nullptr;
    }
};

}  // namespace bench_gui_window
