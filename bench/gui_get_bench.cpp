// A get in the real `kiv gui` window against the same get on the command
// line, same server, same run, interleaved over rounds (Bench_Rounds.h):
// 20,000 small files and one 1 GiB file, committed once from the command
// line into a `kiv server` on 127.0.0.1, then got into an empty workspace
// made by `kiv init`:
//
// - "kiv": `kiv get-latest` (start, login and all);
// - "gui": `kiv gui` on that workspace under Xvfb, logged in and settled,
//   Get Latest clicked with xdotool; the time from the click to the
//   workspace's log line of the get's success. The frames the window drew
//   meanwhile are counted ("gui_frames_during_get").
//
// Goal: the GUI's get at most 1.2x the command line's ("gui_vs_kiv"). The
// last workspace of each side is compared with the committed files
// ("same_files", 1 when both hold them byte for byte). KIV_BENCH_GUI_GET_MIB
// sets another size of the big file; KIV_BENCH_GUI_CAPTURE=<png> keeps a
// capture of the window after the last get. The source tree is made once and kept;
// everything else is removed at the end.
#include <optional>
#include <random>

#include "Bench_Gui_Window.h"
#include "Bench_Rounds.h"

namespace {

using namespace bench_rounds;
namespace gw = bench_gui_window;

const std::string ROOT = std::string(KIV_BENCH_BINARY_DIR) + "/gui_get_bench/";
const std::string KIV = std::string(KIV_BENCH_BINARY_DIR) + "/src/kiv";
constexpr s64 SMALL_FILES = 20000;
const std::string BIG_FILE = "art/big_asset.bin";

s64 big_mib() {
    std::string n = get_environment_variable("KIV_BENCH_GUI_GET_MIB");
    return n.empty() ? 1024 : std::max<s64>(1, std::stoll(n));
}

std::string source_folder() { return ROOT + sprint("source_%_mib/", big_mib()); }

// The files, made once: small text files 100 to a folder, and the big one
// of random bytes (as a packed asset is, it does not compress).
bool make_source() {
    // The mark lies beside the folder: a copy of the folder holds the files only.
    const std::string source = source_folder(), made = ROOT + sprint("source_%_mib.made", big_mib());
    if (file_exists(made)) return true;
    delete_directory_recursive(source);
    for (s64 i = 0; i < SMALL_FILES; i++) {
        if (i % 100 == 0) make_directory_recursive(source + sprint("folder%", i / 100));
        std::string relative = sprint("folder%/file%.txt", i / 100, i % 100);
        if (!write_entire_file(source + relative,
                               sprint("content of % with some padding to make it a small file\n", relative)))
            return false;
    }
    make_directory_recursive(source + "art");
    File f;
    if (!file_open(&f, source + BIG_FILE, File_Mode::WRITE)) return false;
    std::mt19937_64 random(67);
    std::string block(1 << 20, '\0');
    for (s64 m = 0; m < big_mib(); m++) {
        for (size_t i = 0; i < block.size(); i += 8) {
            u64 x = random();
            memcpy(&block[i], &x, 8);
        }
        if (!file_write(f, block)) return false;
    }
    file_close(&f);
    return write_entire_file(made, "");
}

// An empty workspace of the committed project, as `kiv init` places it.
bool fresh_workspace(Kiv_Workspace_Folder &w, const std::string &port) {
    delete_directory_recursive(w.ws);
    delete_directory_recursive(w.app);
    make_directory_recursive(w.ws);
    make_directory_recursive(w.app);
    std::string password = w.root + "password";
    if (!write_entire_file(password, "password123\npassword123\n")) return false;
    if (!run_shell(
            sprint("% init -email bench@example.com -host 127.0.0.1:% < '%' > /dev/null", w.env(), port, password)))
        return false;
    std::string cfg;
    if (read_entire_file(w.ws + ".kiv/workspace.cfg", &cfg) != Read_Result::OK) return false;
    const std::string unplaced = " project_id = 0\n branch_id = 0\n";
    if (size_t at = cfg.find(unplaced); at != std::string::npos) {
        cfg.replace(at, unplaced.size(), " project_id = 1\n branch_id = 1\n");
        return write_entire_file(w.ws + ".kiv/workspace.cfg", cfg, 0600);
    }
    return cfg.find(" project_id = 1\n") != std::string::npos;
}

// The server with the files committed as changelist 1, once.
struct Committed {
    std::optional<bench::Bench_Server> server;
    std::string problem;
    Committed() {
        make_directory_recursive(ROOT);
        if (!make_source()) {
            problem = "could not make the files";
            return;
        }
        server.emplace("gui_get_bench/server");
        Kiv_Workspace_Folder w(ROOT + "commit/");
        const std::string out = ROOT + "commit_out.txt";
        if (!fresh_workspace(w, server->port) ||
            !run_shell(sprint("cd '%' && cp -r . '%' && % commit -ws_cl 1 -message files > '%' 2>&1", source_folder(),
                              w.ws, w.env(), out))) {
            problem = "the command line's commit failed: " + gw::read_text(out);
        } else if (gw::read_text(out).find("Committed changelist 1\n") == std::string::npos) {
            problem = "the commit did not end in changelist 1: " + gw::read_text(out);
        }
        delete_directory_recursive(w.root);
    }
};

Committed &committed() {
    static Committed c;
    return c;
}

struct Sides {
    Kiv_Workspace_Folder cli{ROOT + "cli/"}, gui{ROOT + "gui/"};
    std::optional<gw::Gui_Window> window;
    s64 frames_before = 0;
    f64 cpu_before = 0;
    Array<f64> frames_during_get, gui_cpu;
};

f64 process_cpu_seconds(s32 pid) { return bench::process_cpu_ms(pid) / 1000.0; }

bool log_says_done(const Kiv_Workspace_Folder &w) {
    return gw::read_text(w.ws + ".kiv/logs/log.txt").find(" succeeded, Current changelist") != std::string::npos;
}

void BM_GuiGetLatest(benchmark::State &state) {
    if (!gw::x_server().ready) return state.SkipWithError("no Xvfb");
    if (!installed("xdotool")) return state.SkipWithError("xdotool is not installed");
    Committed &c = committed();
    if (!c.problem.empty()) return state.SkipWithError(c.problem.c_str());
    const std::string port = c.server->port;
    Sides s;
    for (auto _ : state) {
        Array<Side> sides;
        sides.push_back(side(
            "kiv",
            [&](int) {
                s.window.reset();
                return fresh_workspace(s.cli, port);
            },
            [&](int) {
                const std::string out = s.cli.root + "get_out.txt";
                s64 peak = run_measured(s.cli.root, sprint("% get-latest > '%' 2>&1", s.cli.env(), out));
                if (peak < 0) fprintf(stderr, "kiv get-latest failed:\n%s", gw::read_text(out).c_str());
                return peak;
            }));
        sides.push_back(side(
            "gui",
            [&](int) {
                s.window.reset();
                if (!fresh_workspace(s.gui, port)) return false;
                s.window.emplace(s.gui.root, s.gui.ws, s.gui.app, KIV);
                if (!s.window->started || !s.window->settle(120)) return false;
                const gw::Drawn_Text *button = s.window->frame().find("Get Latest");
                if (!button || !s.window->hover(*button)) return false;
                s.frames_before = s.window->frames_drawn();
                s.cpu_before = process_cpu_seconds(s.window->process.pid);
                return true;
            },
            [&](int) -> s64 {
                if (!gw::xdotool({"click", "1"})) return -1;
                gw::Clock::time_point start = gw::Clock::now();
                while (!log_says_done(s.gui)) {
                    if (gw::seconds_since(start) > 1800 || !s.window->running()) return -1;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                s.frames_during_get.push_back((f64)(s.window->frames_drawn() - s.frames_before));
                s.gui_cpu.push_back(process_cpu_seconds(s.window->process.pid) - s.cpu_before);
                return 0;
            }));
        if (!run_rounds(state, sides)) return;
        // What the window shows once the get has settled, for a person to look at.
        if (std::string png = get_environment_variable("KIV_BENCH_GUI_CAPTURE"); !png.empty() && s.window) {
            std::this_thread::sleep_for(std::chrono::seconds(5));
            if (!s.window->capture(png)) fprintf(stderr, "no capture of the window\n");
        }
        s.window.reset();
        state.counters["gui_vs_kiv"] = state.counters["gui_s"] / state.counters["kiv_s"];
        state.counters["gui_vs_kiv_median"] = state.counters["gui_median_s"] / state.counters["kiv_median_s"];
        state.counters["gui_frames_during_get"] = median(s.frames_during_get);
        state.counters["gui_cpu_s"] = best(s.gui_cpu);
        state.counters["gui_cpu_median_s"] = median(s.gui_cpu);
        bool same = true;
        for (Kiv_Workspace_Folder *w : {&s.cli, &s.gui})
            same = same && run_shell(sprint("diff -rq -x .kiv -x .kiv_ignore -x .kiv_config '%' '%' > /dev/null",
                                            source_folder(), w->ws));
        state.counters["same_files"] = same ? 1 : 0;
        state.counters["small_files"] = (f64)SMALL_FILES;
        state.counters["big_MiB"] = (f64)big_mib();
    }
    delete_directory_recursive(s.cli.root);
    delete_directory_recursive(s.gui.root);
}
BENCHMARK(BM_GuiGetLatest)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The server stops before its folder goes; the source tree stays for the next run.
void BM_Cleanup(benchmark::State &state) {
    for (auto _ : state) {
        committed().server.reset();
        delete_directory_recursive(ROOT + "server/");
    }
}
BENCHMARK(BM_Cleanup)->Iterations(1);

}  // namespace
