// The graphical client on an X server of its own (Xvfb with Mesa's software
// renderer): the time from starting `kiv gui` to its first drawn frame, and
// the CPU an idle window with two workspaces (one connected to a local
// server) costs over 10 s, with the frames it draws meanwhile, against an
// empty GLFW + widget loop of our own at the same rate on the same display,
// in one run. Without Xvfb installed the bench skips.
//
// Over the big workspace of Bench_Gui_Fixture.h (100,000 files, 10,000
// changelists): the CPU one frame of the whole main window takes to build,
// with every default panel open and the workspace logged in to a server on
// the fixture's folder (the frame's widget work, in this process without a
// window: no drawing by the GPU or Mesa), and the CPU and frames of a
// `kiv gui` left idle on it, connected, for 60 s. Both check from a frame
// dump that the panels are there and the status bar says "Authenticated".
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "Platform/Platform_File.h"
#include "Platform/Platform_Process.h"
#include "app/Kiv_App.h"
#include "app/Kiv_App_Login.h"
#include "app/Kiv_Main_Loop.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Main_Window.h"
#include "gui/admin/Kiv_Gui_Admin.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "gui/platform/Kiv_Gui_Fonts.h"
#include "gui/platform/Kiv_Gui_Test_Switches.h"
#include "gui/platform/Kiv_Platform_Window.h"
#include "gui/views/Kiv_Gui_Views.h"

#include "Bench_Gui_Fixture.h"
#include "Bench_Gui_Window.h"
#include "Bench_Server.h"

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

using bench_gui_window::x_server;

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
        if (!process_start(&init, {"env", app, kiv_path(), "init", "-email", email, "-host", host}, options))
            return false;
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

namespace {

f64 thread_cpu_seconds() {
    timespec t = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (f64)t.tv_sec + (f64)t.tv_nsec / 1e9;
}

// A `kiv server` on the fixture's folder, at the port its workspace was
// made with, so that the saved login holds; problem says why not.
struct Fixture_Server {
    Process process;
    std::string port, problem;
    Fixture_Server() {
        if (read_entire_file(bench_gui::PORT, &port) != Read_Result::OK) {
            problem = "no port";
            return;
        }
        if (!process_start(&process, {kiv_path(), "server", "-path", bench_gui::SERVER, "-port", port, "-log_level",
                                      "error", "-allow_non_empty_path", "true"})) {
            problem = "the server did not start";
            return;
        }
        for (int i = 0; i < 1000; i++) {
            Platform_Socket s;
            if (socket_connect(&s, "127.0.0.1", port, 100) == Socket_Error::NONE) {
                socket_close(&s);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (process_poll(&process).type != Process_Result_Type::STILL_RUNNING)
            problem = "the server did not start: its port is taken";
    }
    ~Fixture_Server() {
        if (process.pid <= 0) return;
        kill(process.pid, SIGTERM);
        process_wait(&process);
    }
};

// The GUI of this process on the fixture's workspace, as `kiv gui` makes it
// but without a window: a widget context of the default window's size.
struct Headless_Gui {
    ImGuiContext *widgets = nullptr;
    Kiv_Gui *gui = nullptr;
    Kiv_Client *client = nullptr;

    Headless_Gui() {
        setenv("LOCALAPPDATA", bench_gui::APP_DATA.c_str(), 1);
        app = new Kiv_App{};
        kiv_app_init(app, KIV_VERSION);
        kiv_app_set_mode(app, Kiv_App_Mode::GUI);
        kiv_app_init_preferences(app, "");
        kiv_app_load_login_db(app);
        gui = new Kiv_Gui{};
        app->gui = gui;
        kiv_log_init(&gui->logger_data, Kiv_Logger_Output::MEMORY, Kiv_Log_Level::INFO);
        context.logger = &Kiv_Gui_Logger_Data::logger;
        context.logger_data = &gui->logger_data;
        kiv_gui_views_install();
        kiv_gui_admin_install();
        gui->main_window = new Kiv_Gui_Main_Window{};
        gui->local_folders = {bench_gui::WORKSPACE};
        client = kiv_gui_create_client(gui, bench_gui::WORKSPACE, Kiv_Connection_Def{}, true);
        gui->current_client_index = 0;

        widgets = ImGui::CreateContext();
        ImGui::SetCurrentContext(widgets);
        ImGuiIO &io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1200, 720);
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        gui_key_map_init(&io);
        kiv_platform_window_apply_style(&ImGui::GetStyle());
        gui_fonts_load(1.0f);
        unsigned char *pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.Fonts->SetTexID((ImTextureID)(intptr_t)1);
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);  // outside: no tooltip comes and goes
    }
    // The client ends as the GUI's would: a later `kiv gui` finds its
    // workspace's log folder free.
    ~Headless_Gui() {
        if (client) kiv_client_destroy(client, true);
        gui->clients.clear();
        ImGui::DestroyContext(widgets);
    }

    // One tick of the client, as the GUI's update gives it after a frame.
    void client_tick() {
        app->tick_start = kiv_tick_clock();
        app->tick_deadline = app->tick_start + 1.0 / KIV_DEFAULT_TICK_RATE;
        Push_Logger log(&Kiv_Client_Logger_Data::logger, &client->logger_data);
        kiv_client_update(client, 1.0f / 60.0f);
    }
    // One frame of the main window; the CPU it took.
    f64 frame() {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        f64 t0 = thread_cpu_seconds();
        ImGui::NewFrame();
        kiv_gui_main_window_render(&gui->main_window->window);
        ImGui::Render();
        return thread_cpu_seconds() - t0;
    }
};

// The default layout's panels, each a tab of its region; one tab of a
// region is drawn at a time (the bottom's Stats, before Log).
const char *const DEFAULT_PANELS[][2] = {
    {"Files", "##region_left"},        {"Changes", "##region_middle"},
    {"History", "##region_right_top"}, {"Changelist Details", "##region_right_bottom"},
    {"Log", "##region_bottom"},        {"Stats", "##region_bottom"},
};

// What a frame dump (gui_frame_dump) shows: "" when every default panel
// has its tab and the status bar says the client logged in, else what is
// missing; the panels whose contents it drew, and its texts.
std::string missing_panels(const std::string &dump, s64 *contents_drawn, s64 *texts_drawn) {
    std::string missing;
    if (dump.find("\tMainWindow\tAuthenticated\n") == std::string::npos) missing += " the login;";
    *contents_drawn = 0;
    *texts_drawn = count_of(dump, "\ntext\t");
    for (const auto &p : DEFAULT_PANELS) {
        if (dump.find(sprint("\t%\t%\n", p[1], p[0])) == std::string::npos) missing += sprint(" the tab %;", p[0]);
        if (dump.find(sprint("window\t%/%_", p[1], p[0])) != std::string::npos) ++*contents_drawn;
    }
    return missing;
}

void BM_GuiFrameBuild(benchmark::State &state) {
    bench_gui::Fixture &f = bench_gui::fixture();
    if (!f.ok) return state.SkipWithError(f.problem.c_str());
    Fixture_Server server;
    if (!server.problem.empty()) return state.SkipWithError(server.problem.c_str());
    Headless_Gui h;
    if (!h.client) return state.SkipWithError("the fixture's workspace did not open");
    // Until the client has logged in, read the folder and settled: frames
    // and ticks alternate as in the GUI's own loop.
    Clock::time_point start = Clock::now();
    for (s64 quiet = 0; quiet < 30 && seconds_since(start) < 120;) {
        h.frame();
        h.client_tick();
        const Kiv_Ws_Client &ws = h.client->ws;
        bool idle = !ws.is_working && ws.state == Kiv_Client_State::IDLE &&
                    ws.reconcile_request.type == Kiv_Reconcile_Type::NONE &&
                    h.client->connection->state == Kiv_Connection_State::AUTHENTICATED;
        quiet = idle ? quiet + 1 : 0;
    }
    if (h.client->connection->state != Kiv_Connection_State::AUTHENTICATED)
        return state.SkipWithError("the fixture's workspace did not log in to its server");
    h.frame();
    s64 contents = 0, texts = 0;
    std::string dump =
        gui_frame_dump(ImGui::GetDrawData(), ImGui::GetFrameCount(), ImVec2(0, 0), ImGui::GetIO().DisplaySize);
    std::string missing = missing_panels(dump, &contents, &texts);
    if (!missing.empty()) return state.SkipWithError(("the frame lacks" + missing).c_str());
    f64 most = 0, total = 0;
    s64 frames = 0;

    for (auto _ : state) {
        h.client_tick();
        f64 cpu = h.frame();
        state.SetIterationTime(cpu);
        most = std::max(most, cpu);
        total += cpu;
        frames++;
    }
    Kiv_Project *project = kiv_client_get_project(h.client);
    state.counters["changelists"] = project ? (f64)project->cl_db.cl_entries.size() : 0;
    const Flat_Array<Kiv_Workspace_File> &files = h.client->workspace->ws_file_db.ws_files;
    state.counters["files"] = (f64)(files.allocated - files.num_available);  // the tree's files and folders
    state.counters["panels_drawn"] = (f64)contents;
    state.counters["texts_drawn"] = (f64)texts;
    state.counters["frame_build_ms"] = frames ? total / (f64)frames * 1000 : 0;
    state.counters["slowest_frame_ms"] = most * 1000;
}
BENCHMARK(BM_GuiFrameBuild)->UseManualTime()->Iterations(600)->Unit(benchmark::kMillisecond);

constexpr f64 BIG_IDLE_SECONDS = 60.0;

// `kiv gui` on the fixture's workspace, connected to a server on its
// folder, left alone for 60 s after it settled.
void BM_GuiIdleCpuBigWorkspace(benchmark::State &state) {
    if (!x_server().ready) return state.SkipWithError("no Xvfb");
    bench_gui::Fixture &f = bench_gui::fixture();
    if (!f.ok) return state.SkipWithError(f.problem.c_str());
    Fixture_Server server;
    if (!server.problem.empty()) return state.SkipWithError(server.problem.c_str());
    const std::string &port = server.port;
    f64 kiv_cpu = 0, frames = 0;
    std::string missing;
    for (auto _ : state) {
        std::string folder = "/tmp/kiv_gui_bench_big_" + std::to_string(getpid()) + "/";
        delete_directory_recursive(folder);
        make_directory_recursive(folder);
        std::string trace = folder + "trace.txt", dump = folder + "dump.txt";
        std::string app_env = "LOCALAPPDATA=" + bench_gui::APP_DATA, trace_env = "KIV_GUI_TRACE=" + trace;
        std::string dump_env = "KIV_GUI_DUMP=" + dump;
        std::string host = "127.0.0.1:" + port, kiv = kiv_path();
        Process gui;
        if (!process_start(&gui, {"env", app_env, trace_env, dump_env, "ASAN_OPTIONS=detect_leaks=0", kiv, "gui",
                                  "-workspace", bench_gui::WORKSPACE, "-host", host, "-email", "bench@example.com"})) {
            return state.SkipWithError("kiv gui did not start");
        }
        // Settled: frames drawn, then none for 2 s (start-up, reading the
        // folder, connecting); a GUI that never settles is measured after 3 minutes.
        Clock::time_point start = Clock::now();
        s64 seen = 0;
        Clock::time_point last_change = Clock::now();
        while (seconds_since(start) < 180 && (seen == 0 || seconds_since(last_change) < 2.0)) {
            s64 n = count_of(read_text(trace), "frame ");
            if (n != seen) {
                seen = n;
                last_change = Clock::now();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The settled window shows the default panels, logged in.
        s64 contents = 0, texts = 0;
        missing = missing_panels(read_text(dump), &contents, &texts);
        s64 frames0 = count_of(read_text(trace), "frame ");
        f64 cpu0 = cpu_seconds_of(gui.pid);
        Clock::time_point idle = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<f64>(BIG_IDLE_SECONDS));
        f64 seconds = seconds_since(idle);
        kiv_cpu = (cpu_seconds_of(gui.pid) - cpu0) / seconds;
        frames = (f64)(count_of(read_text(trace), "frame ") - frames0);
        state.SetIterationTime(seconds);
        process_kill(&gui, false);
        process_wait(&gui);
        delete_directory_recursive(folder);
    }
    if (!missing.empty()) return state.SkipWithError(("the idle window lacked" + missing).c_str());
    state.counters["kiv_cpu_ms_per_s"] = kiv_cpu * 1000;
    state.counters["idle_frames_drawn"] = frames;
}
BENCHMARK(BM_GuiIdleCpuBigWorkspace)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
