// Importing a generated git history of 500 commits (small text and binary
// files, added, changed, moved and deleted) into a kiv server on 127.0.0.1,
// beside the loop it stands for, in one run:
//
// - the loop: `git checkout -f` of every commit in a workspace made by
//   `kiv init`, each followed by `kiv commit` of that tree from the command
//   line, against a server of its own;
// - the import in the window: `kiv gui` on such a workspace under Xvfb, its
//   Git Importer opened from the Workspace menu, the branch chosen and the
//   import reviewed with clicks sent by xdotool; the time from the click on
//   Start Importing to the window's "Finished importing from git".
//   The two alternate over rounds (Bench_Rounds.h);
// - then once, the import of a client made of the program's own code,
//   driven by the program's main loop: it reads the branch, then imports its
//   users and commits (a checkout and a commit of each) and its tags.
//
// Target: the import in the window within 0.5x the loop's time
// ("gui_vs_loop"). Counters: commits per second. KIV_BENCH_GIT_COMMITS sets
// another number of commits; KIV_BENCH_GUI_CAPTURE=<png> keeps a capture of
// the window after the last import. Everything made here is removed at the end.
#include <benchmark/benchmark.h>
#include <optional>
#include <random>

#include "Platform/Platform_Save_Writer.h"
#include "git_import/Kiv_Import_Git.h"
#include "git_import/Kiv_Import_Git_Requests.h"

#include "Bench_Clients.h"
#include "Bench_Gui_Window.h"
#include "Bench_Rounds.h"

namespace {

using namespace bench_rounds;
namespace gw = bench_gui_window;

const std::string ROOT_DIR = std::string(KIV_BENCH_BINARY_DIR) + "/git_import_bench/";
const std::string KIV = std::string(KIV_BENCH_BINARY_DIR) + "/src/kiv";
constexpr s64 TEXT_FILES = 40;
constexpr s64 BINARY_FILES = 10;

s64 num_commits() {
    std::string n = get_environment_variable("KIV_BENCH_GIT_COMMITS");
    return n.empty() ? 500 : std::max<s64>(1, std::stoll(n));
}

// Runs a program from its argument list in a folder and waits; true when it
// exited with 0. Its output is dropped.
bool run(const std::string &folder, std::initializer_list<std::string_view> arguments, const std::string &input = "") {
    Process p;
    Process_Options options;
    options.working_directory = folder;
    options.input_path = input;
    options.capture_output = true;
    options.capture_error = true;
    if (!process_start(&p, arguments, options)) return false;
    std::string out, err;
    Process_Result r = process_wait(&p, &out, &err);
    return r.type == Process_Result_Type::EXITED && r.exit_code == 0;
}

// The history as a git fast-import stream: each commit changes two text
// files, every fifth a binary one, every 50th adds a file, every 97th
// deletes one and every 31st moves a text file to a new name; two authors
// take turns.
struct History {
    std::string stream;
    Array<std::string> subjects;
};

History &history() {
    static History h = [] {
        History h;
        std::mt19937_64 random(7);
        auto bytes = [&](size_t n) {
            std::string s(n, '\0');
            for (char &c : s) c = (char)random();
            return s;
        };
        auto data = [&](const std::string &b) { h.stream += "data " + std::to_string(b.size()) + "\n" + b + "\n"; };
        Array<std::string> texts((size_t)TEXT_FILES), text_paths;
        for (s64 k = 0; k < TEXT_FILES; k++) text_paths.push_back("src/text_" + std::to_string(k) + ".txt");
        s64 added = 0;
        for (s64 i = 0; i < num_commits(); i++) {
            const std::string who = i % 2 ? "Bo Li <bo@studio.org>" : "Ann Lee <ann@studio.org>";
            const std::string when = std::to_string(1700000000 + i * 600) + " +0000";
            h.subjects.push_back("Step " + std::to_string(i));
            h.stream += "commit refs/heads/main\nmark :" + std::to_string(i + 1) + "\nauthor " + who + " " + when +
                        "\ncommitter " + who + " " + when + "\n";
            data(h.subjects.back() + "\n");
            if (i > 0) h.stream += "from :" + std::to_string(i) + "\n";
            Array<s64> changed;
            if (i == 0)
                for (s64 k = 0; k < TEXT_FILES; k++) changed.push_back(k);
            else
                changed = {(s64)(random() % TEXT_FILES), (s64)(random() % TEXT_FILES)};
            for (s64 k : changed) {
                texts[(size_t)k] += "line " + std::to_string(i) + " of file " + std::to_string(k) + "\n";
                h.stream += "M 100644 inline " + text_paths[(size_t)k] + "\n";
                data(texts[(size_t)k]);
            }
            for (s64 k = 0; k < BINARY_FILES; k++) {
                if (i == 0 || (i % 5 == 0 && (s64)(random() % BINARY_FILES) == k)) {
                    h.stream += "M 100644 inline art/bin_" + std::to_string(k) + ".bin\n";
                    data(bytes(4096 + (size_t)(random() % 8192)));
                }
            }
            if (i % 50 == 49) {
                h.stream += "M 100644 inline art/added_" + std::to_string(added++) + ".bin\n";
                data(bytes(2048));
            }
            if (i % 97 == 96 && added > 0) h.stream += "D art/added_" + std::to_string(added - 1) + ".bin\n";
            if (i % 31 == 30) {
                // Not one of this commit's changed files: a move is its own change.
                s64 k = 0;
                while (std::find(changed.begin(), changed.end(), k) != changed.end()) k++;
                std::string to = "src/moved/text_" + std::to_string(k) + "_" + std::to_string(i) + ".txt";
                h.stream += "R " + text_paths[(size_t)k] + " " + to + "\n";
                text_paths[(size_t)k] = to;
            }
            h.stream += "\n";
        }
        return h;
    }();
    return h;
}

// A git repository of the history in a workspace folder, its working tree
// empty and kiv's own files left out of git's view.
bool make_repository(const std::string &ws, Array<std::string> *hashes) {
    std::string stream = ROOT_DIR + "history.fi";
    if (!write_entire_file(stream, history().stream)) return false;
    if (!run(ws, {"git", "init", "-q", "-b", "main"})) return false;
    if (!write_entire_file(ws + ".git/info/exclude", ".kiv/\n.kiv_ignore\n.kiv_config\n")) return false;
    if (!run(ws, {"git", "fast-import", "--quiet"}, stream)) return false;
    Process p;
    Process_Options options;
    options.working_directory = ws;
    options.capture_output = true;
    std::string out;
    if (!process_start(&p, {"git", "log", "--reverse", "--format=%h", "main"}, options)) return false;
    process_wait(&p, &out);
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        hashes->push_back(out.substr(at, end - at));
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return (s64)hashes->size() == num_commits();
}

f64 loop_seconds = 0;

void report(benchmark::State &state, f64 seconds) {
    state.SetIterationTime(seconds);
    state.counters["commits"] = (f64)num_commits();
    state.counters["commits/s"] = (f64)num_commits() / seconds;
}

// A new server and a workspace of it made by `kiv init`, holding the git
// repository, with the project's first kiv files committed from the command
// line (as the import needs them first).
struct Import_Side {
    std::string root, ws, app, app_env;
    std::optional<bench::Bench_Server> server;
    Array<std::string> hashes;
    explicit Import_Side(const std::string &name)
        : root(ROOT_DIR + name + "/"), ws(root + "ws/"), app(root + "app/"), app_env("LOCALAPPDATA=" + app) {}
    bool fresh(const std::string &server_name) {
        server.reset();
        server.emplace("git_import_bench/" + server_name);
        delete_directory_recursive(root);
        make_directory_recursive(ws);
        make_directory_recursive(app);
        const std::string password = root + "password";
        if (!write_entire_file(password, "password123\npassword123\n")) return false;
        const std::string host = "127.0.0.1:" + server->port;
        if (!run(ws, {"env", app_env, KIV, "init", "-email", "bench@example.com", "-host", host}, password))
            return false;
        hashes.clear();
        if (!make_repository(ws, &hashes)) return false;
        return run(ws, {"env", app_env, KIV, "commit", "-ws_cl", "1", "-message", "kiv files"});
    }
};

// ---- The loop: git checkout and kiv commit from the command line ----

bool loop_run(Import_Side &loop) {
    for (size_t i = 0; i < loop.hashes.size(); i++) {
        const std::string message = loop.hashes[i] + " " + history().subjects[i];
        if (!run(loop.ws, {"git", "checkout", "-q", "-f", loop.hashes[i]}) ||
            !run(loop.ws, {"env", loop.app_env, KIV, "commit", "-ws_cl", "1", "-message", message})) {
            fprintf(stderr, "commit %zu of the loop failed\n", i);
            return false;
        }
    }
    return true;
}

// ---- The import in the Git Importer window of `kiv gui` ----

// Up to the review of the import, the button to start it under the mouse.
bool window_prepare(Import_Side &side, std::optional<gw::Gui_Window> &gui) {
    gui.reset();
    if (!side.fresh("window_server")) return false;
    gui.emplace(side.root, side.ws, side.app, KIV);
    auto failed = [&](const char *step) {
        fprintf(stderr, "the importer window: %s\n", step);
        return false;
    };
    if (!gui->started || !gui->settle(120)) return failed("the window did not settle");
    if (!gui->click_text("Workspace") || !gui->click_text("Import From Git")) return failed("no importer in the menu");
    if (!gui->wait_shows("Found 1 git branches", "Log", 120)) return failed("git listed no branch");
    gw::Drawn_Text branch;
    if (!gui->wait_shows("Branch To Import", "Git Importer", 30)) return failed("no branch field");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (const gw::Drawn_Text *t = gui->frame().find("Branch To Import", "Git Importer")) branch = *t;
    branch.x += 260;
    branch.w = 0;
    if (!gui->hover(branch) || !gw::xdotool({"click", "1"}) || !gui->click_text("main", "##Combo"))
        return failed("the branch could not be chosen");
    if (!gui->wait_shows("git tags", "Log", 300)) return failed("the git data was not read");
    if (!gui->scroll_until("Git Importer", "Review Import...") || !gui->click_text("Review Import...", "Git Importer"))
        return failed("no review");
    if (!gui->wait_shows(sprint("% commits will be imported", num_commits()), "Git Importer", 60))
        return failed("the review does not count the commits");
    if (!gui->wait_shows("Start Importing", "Git Importer", 30)) return failed("no start button");
    const gw::Drawn_Text *start = gui->frame().find("Start Importing", "Git Importer");
    return start && gui->hover(*start);
}

bool window_run(std::optional<gw::Gui_Window> &gui) {
    if (!gw::xdotool({"click", "1"})) return false;
    if (!gui->wait_shows("Finished importing from git", "Git Importer", 3600)) {
        fprintf(stderr, "the import in the window did not finish\n");
        return false;
    }
    return true;
}

// The loop and the window, interleaved over rounds; the in-process import
// below is measured once against the loop's best.
void BM_GitImportWindowAgainstLoop(benchmark::State &state) {
    if (!gw::x_server().ready) return state.SkipWithError("no Xvfb");
    if (!installed("xdotool")) return state.SkipWithError("xdotool is not installed");
    make_directory_recursive(ROOT_DIR);
    Import_Side loop("loop"), window("window");
    std::optional<gw::Gui_Window> gui;
    for (auto _ : state) {
        Array<Side> sides;
        sides.push_back(side(
            "loop",
            [&](int) {
                gui.reset();
                return loop.fresh("loop_server");
            },
            [&](int) -> s64 { return loop_run(loop) ? 0 : -1; }));
        sides.push_back(side(
            "gui", [&](int) { return window_prepare(window, gui); },
            [&](int) -> s64 { return window_run(gui) ? 0 : -1; }));
        if (!run_rounds(state, sides)) return;
        // What the importer window shows once the last import ended, for a person to look at.
        if (std::string png = get_environment_variable("KIV_BENCH_GUI_CAPTURE"); !png.empty() && gui) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            if (!gui->capture(png)) fprintf(stderr, "no capture of the window\n");
        }
        gui.reset();
        loop_seconds = state.counters["loop_s"];
        state.counters["gui_vs_loop"] = state.counters["gui_s"] / state.counters["loop_s"];
        state.counters["gui_vs_loop_median"] = state.counters["gui_median_s"] / state.counters["loop_median_s"];
        state.counters["commits"] = (f64)num_commits();
        state.counters["gui_commits/s"] = (f64)num_commits() / state.counters["gui_s"];
        state.counters["loop_commits/s"] = (f64)num_commits() / state.counters["loop_s"];
    }
    loop.server.reset();
    window.server.reset();
}

// ---- The import, driven by the main loop ----

bench::Load_Client importer;

Kiv_Role_Update_Result import_tick(f32 delta_time) {
    Kiv_Role_Update_Result r;
    kiv_client_update(importer.c, delta_time);
    save_writer_go();  // as the window lets its saves go after its clients' updates
    Kiv_Import_Git_State s = importer.c->import->state;
    bool ended =
        s == Kiv_Import_Git_State::OK || s == Kiv_Import_Git_State::STOPPED || s == Kiv_Import_Git_State::FAILED;
    r.quit = ended && importer.settled();
    return r;
}

void BM_GitImport(benchmark::State &state) {
    for (auto _ : state) {
        bench::Bench_Server server("git_import_bench/import_server");
        const std::string folder = ROOT_DIR + "import/";
        delete_directory_recursive(folder);
        bench::client_app_init(folder);
        // The first login of a new server is its admin, who may import authors and times.
        if (!importer.open(folder, server.port, "bench@example.com", nullptr))
            return state.SkipWithError("the client did not log in");
        Array<std::string> hashes;
        if (!make_repository(importer.path(""), &hashes)) return state.SkipWithError("could not make the repository");
        // The import reconciles what the watchers see of each checkout.
        Kiv_Client *c = importer.c;
        c->ws.root_file_watcher = nullptr;
        if (!kiv_client_start_watchers(c)) return state.SkipWithError("no watchers");
        if (!importer.tick_until([&] { return importer.settled(); }, 60)) return state.SkipWithError("no reconcile");
        importer.queue_commit("kiv files");
        if (!importer.tick_until([&] { return importer.settled(); }, 60) || kiv_import_git_workspace_changes(c) != 0)
            return state.SkipWithError("the first commit did not end");

        kiv_client_import_git_init(c);
        if (!kiv_import_git_version(c)) return state.SkipWithError("git did not run");
        kiv_client_queue_import_git_branches(c);
        if (!importer.tick_until([&] { return kiv_task_is_finished(c->import->branches_state); }, 60))
            return state.SkipWithError("no branches");
        c->import->selected_branch_index = 0;
        kiv_client_queue_import_git_data(c);
        if (!importer.tick_until([&] { return kiv_task_is_finished(c->import->tags_state); }, 60) ||
            !kiv_import_git_can_prepare(c->import))
            return state.SkipWithError("the git data was not read");

        // The window's saves are flushed by a thread of their own.
        (void)save_writer_start();
        f64 t0 = now_seconds();
        kiv_import_git_prepare_to_import(c);
        kiv_client_queue_git_import(c);
        kiv_run_loop(&import_tick);
        f64 seconds = now_seconds() - t0;
        if (c->import->state != Kiv_Import_Git_State::OK || importer.head() < (u32)(num_commits() + 1))
            return state.SkipWithError(
                tprint("the import ended in state %: %", (s64)c->import->state, bench::last_complaint).data());
        (void)save_writer_stop();
        report(state, seconds);
        if (loop_seconds > 0) state.counters["vs_loop"] = seconds / loop_seconds;
        kiv_client_destroy(c, false);
        importer.c = nullptr;
    }
    delete_directory_recursive(ROOT_DIR);
}

BENCHMARK(BM_GitImportWindowAgainstLoop)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_GitImport)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

}  // namespace
