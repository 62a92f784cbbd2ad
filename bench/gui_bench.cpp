// The graphical client on an X server of its own (Xvfb with Mesa's software
// renderer): the time from starting `kiv gui` to its first drawn frame, and
// the CPU an idle window with two workspaces (one connected to a local
// server) costs over 10 s, with the frames it draws meanwhile, against an
// empty GLFW + widget loop of our own at the same rate on the same display,
// in one run. Without Xvfb installed the bench skips.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "Bench_Server.h"
#include "gui/platform/Kiv_Platform_Window.h"
#include "Platform/Platform_File.h"
#include "Platform/Platform_Process.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr f64 IDLE_SECONDS = 10.0;
constexpr f64 LOOP_SECONDS = 3.0;
constexpr f64 LOOP_RATE = 60.0;  // Xvfb reports no refresh rate: the GUI ticks at 60 Hz

f64 seconds_since(Clock::time_point t) { return std::chrono::duration<f64>(Clock::now() - t).count(); }

std::string read_text(const std::string &path) {
    std::string text;
    (void)read_entire_file(path, &text);
    return text;
}

s64 count_of(const std::string &text, std::string_view part) {
    s64 n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// The X server every benchmark here draws on, started once.
struct X_Server {
    Process process;
    bool ready = false;
    X_Server() {
        for (int display = 90 + (int)(getpid() % 100); display < 400 && !ready; display += 7) {
            std::string name = ":" + std::to_string(display);
            if (file_exists("/tmp/.X11-unix/X" + std::to_string(display))) continue;
            Process_Options options;
            if (!process_start(&process, {"Xvfb", name, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, options)) return;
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

X_Server &x_server() {
    static X_Server server;
    return server;
}

// CPU seconds (user + system) a process has used so far.
f64 cpu_seconds_of(s32 pid) {
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    // Fields after the name: state is the 3rd; utime and stime the 14th and 15th.
    const char *p = stat.c_str() + close + 2;
    unsigned long long utime = 0, stime = 0;
    if (sscanf(p, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return 0;
    return (f64)(utime + stime) / (f64)sysconf(_SC_CLK_TCK);
}

f64 own_cpu_seconds() {
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return (f64)usage.ru_utime.tv_sec + (f64)usage.ru_utime.tv_usec / 1e6 + (f64)usage.ru_stime.tv_sec +
           (f64)usage.ru_stime.tv_usec / 1e6;
}

std::string kiv_path() { return std::string(KIV_BENCH_BINARY_DIR) + "/src/kiv"; }

struct Gui_Run {
    std::string folder;
    std::string trace;
    Process process;
    bool started = false;

    bool keep_folder = false;

    // A fresh app-data folder unless one is given; the GUI opens the
    // workspace when one is given.
    explicit Gui_Run(int round, const std::string &app_data = "", const std::string &workspace = "") {
        folder = "/tmp/kiv_gui_bench_" + std::to_string(getpid()) + "_" + std::to_string(round) + "/";
        delete_directory_recursive(folder);
        make_directory_recursive(folder);
        std::string app_folder = app_data.empty() ? folder + "app/" : app_data;
        make_directory_recursive(app_folder);
        trace = folder + "trace.txt";
        std::string app = "LOCALAPPDATA=" + app_folder;
        std::string trace_env = "KIV_GUI_TRACE=" + trace;
        Array<std::string_view> argv = {"env", app, trace_env, "ASAN_OPTIONS=detect_leaks=0"};
        std::string kiv = kiv_path();
        argv.push_back(kiv);
        argv.push_back("gui");
        if (!workspace.empty()) argv.insert(argv.end(), {"-workspace", workspace});
        started = process_start(&process, argv, Process_Options{});
    }
    bool wait_for_frames(s64 frames, f64 seconds) {
        Clock::time_point start = Clock::now();
        while (seconds_since(start) < seconds) {
            if (count_of(read_text(trace), "frame ") >= frames) return true;
            if (process_poll(&process).type != Process_Result_Type::STILL_RUNNING) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return false;
    }
    ~Gui_Run() {
        if (started) {
            process_kill(&process, false);
            process_wait(&process);
        }
        delete_directory_recursive(folder);
    }
};

void BM_GuiFirstFrame(benchmark::State &state) {
    if (!x_server().ready) {
        state.SkipWithError("no Xvfb");
        return;
    }
    int round = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        Gui_Run run(round++);
        if (!run.started || !run.wait_for_frames(1, 20)) {
            state.SkipWithError("kiv gui drew no frame");
            return;
        }
        state.SetIterationTime(seconds_since(start));
    }
}
BENCHMARK(BM_GuiFirstFrame)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The reference: a window and a widget context, one empty frame per tick at
// the GUI's rate, sleeping out the rest of each tick.
f64 empty_loop_cpu_per_second() {
    kiv_platform_window_system_init();
    struct Plain {
        Kiv_Platform_Window window;
    };
    Plain *w = kiv_platform_window_create<Plain>("empty", ImVec2(50, 50), ImVec2(1200, 720), false);
    if (!w) return 0;
    w->window.render = [](Kiv_Platform_Window *) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("empty", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize);
        ImGui::End();
        return false;
    };
    for (int i = 0; i < 5; i++) kiv_platform_window_update(&w->window);  // warm: fonts, shaders
    f64 cpu0 = own_cpu_seconds();
    Clock::time_point start = Clock::now();
    f64 tick = 1.0 / LOOP_RATE;
    for (s64 n = 1; seconds_since(start) < LOOP_SECONDS; n++) {
        kiv_platform_window_update(&w->window);
        f64 wait = (f64)n * tick - seconds_since(start);
        if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<f64>(wait));
    }
    f64 per_second = (own_cpu_seconds() - cpu0) / seconds_since(start);
    kiv_platform_window_destroy(&w->window);
    return per_second;
}

// Two workspaces of a local server, known to the GUI of app_data.
bool make_two_workspaces(bench::Bench_Server &server, const std::string &root, const std::string &app_data) {
    std::string password = root + "password";
    if (!write_entire_file(password, "password123\npassword123\n")) return false;
    for (int i = 0; i < 2; i++) {
        std::string ws = root + "ws" + std::to_string(i) + "/";
        make_directory_recursive(ws);
        Process_Options options;
        options.working_directory = ws;
        options.input_path = password;
        std::string app = "LOCALAPPDATA=" + app_data;
        std::string host = "127.0.0.1:" + server.port;
        std::string email = i == 0 ? "ada@example.com" : "bob@example.com";
        if (i == 1) {
            // The first user is the administrator and adds the second.
            Process add;
            Process_Options in_first;
            std::string first = root + "ws0/";
            in_first.working_directory = first;
            if (!process_start(&add, {"env", app, kiv_path(), "user-add", "-email", email}, in_first)) return false;
            if (process_wait(&add).exit_code != 0) return false;
        }
        Process init;
        if (!process_start(&init, {"env", app, kiv_path(), "init", "-email", email, "-host", host}, options)) return false;
        if (process_wait(&init).exit_code != 0) return false;
        // One start of the GUI with the folder makes it a known workspace.
        Gui_Run known(200 + i, app_data, ws);
        if (!known.started || !known.wait_for_frames(1, 30)) return false;
    }
    return true;
}

void BM_GuiIdleCpu(benchmark::State &state) {
    if (!x_server().ready) {
        state.SkipWithError("no Xvfb");
        return;
    }
    std::string root = "/tmp/kiv_gui_bench_ws_" + std::to_string(getpid()) + "/";
    delete_directory_recursive(root);
    make_directory_recursive(root + "app/");
    bench::Bench_Server server("gui_bench_server");
    if (!make_two_workspaces(server, root, root + "app/")) {
        state.SkipWithError("could not make the workspaces");
        return;
    }
    f64 kiv_cpu = 0, kiv_frames = 0, loop_cpu = 0;
    for (auto _ : state) {
        Gui_Run run(100, root + "app/");
        if (!run.started || !run.wait_for_frames(1, 20)) {
            state.SkipWithError("kiv gui drew no frame");
            return;
        }
        // The first second: start-up, connecting and the frames that settle it.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        s64 frames0 = count_of(read_text(run.trace), "frame ");
        f64 cpu0 = cpu_seconds_of(run.process.pid);
        Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<f64>(IDLE_SECONDS));
        f64 seconds = seconds_since(start);
        kiv_cpu = (cpu_seconds_of(run.process.pid) - cpu0) / seconds;
        kiv_frames = (f64)(count_of(read_text(run.trace), "frame ") - frames0);
        loop_cpu = empty_loop_cpu_per_second();
        state.SetIterationTime(seconds);
    }
    delete_directory_recursive(root);
    state.counters["kiv_cpu_ms_per_s"] = kiv_cpu * 1000;
    state.counters["idle_frames_drawn"] = kiv_frames;
    state.counters["empty_loop_cpu_ms_per_s"] = loop_cpu * 1000;
    if (loop_cpu > 0) state.counters["vs_empty_loop"] = kiv_cpu / loop_cpu;
}
BENCHMARK(BM_GuiIdleCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
