// Importing a generated git history of 1,000 commits (small text and binary
// files) into a kiv server on 127.0.0.1, beside the loop it stands for, in one
// run:
//
// - the import: the importer of a client made of the program's own code,
//   driven by the program's main loop, reads the branch, then imports its
//   users and commits (a checkout and a commit of each) and its tags;
// - the loop: `git checkout -f` of every commit in a workspace made by
//   `kiv init`, each followed by `kiv commit` of that tree from the command
//   line, against a server of its own.
//
// Target: the import within 1.2x the loop's time ("vs_loop"). Counters:
// commits per second. KIV_BENCH_GIT_COMMITS sets another number of commits.
// Everything made here is removed at the end.
#include <benchmark/benchmark.h>
#include <random>

#include "Bench_Clients.h"
#include "Bench_Server.h"
#include "Bench_Workload.h"
#include "git_import/Kiv_Import_Git.h"
#include "git_import/Kiv_Import_Git_Requests.h"

namespace {

using namespace bench_workload;

const std::string ROOT_DIR = std::string(KIV_BENCH_BINARY_DIR) + "/git_import_bench/";
const std::string KIV = std::string(KIV_BENCH_BINARY_DIR) + "/src/kiv";
constexpr s64 TEXT_FILES = 40;
constexpr s64 BINARY_FILES = 10;

s64 num_commits() {
    std::string n = get_environment_variable("KIV_BENCH_GIT_COMMITS");
    return n.empty() ? 1000 : std::max<s64>(1, std::stoll(n));
}

// Runs a program from its argument list in a folder and waits; true when it
// exited with 0. Its output is dropped.
bool run(const std::string &folder, std::initializer_list<std::string_view> arguments,
         const std::string &input = "") {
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
// files, every fifth a binary one, every 50th adds a file and every 97th
// deletes one; two authors take turns.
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
        Array<std::string> texts((size_t)TEXT_FILES);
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
                h.stream += "M 100644 inline src/text_" + std::to_string(k) + ".txt\n";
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

// ---- The loop: git checkout and kiv commit from the command line ----

void BM_GitCheckoutAndKivCommitLoop(benchmark::State &state) {
    for (auto _ : state) {
        bench::Bench_Server server("git_import_bench/loop_server");
        const std::string ws = ROOT_DIR + "loop_ws/", app_data = "LOCALAPPDATA=" + ROOT_DIR + "loop_app/";
        delete_directory_recursive(ws);
        make_directory_recursive(ws);
        make_directory_recursive(ROOT_DIR + "loop_app/");
        const std::string password = ROOT_DIR + "password";
        if (!write_entire_file(password, "password123\npassword123\n")) return state.SkipWithError("no password file");
        const std::string host = "127.0.0.1:" + server.port;
        if (!run(ws, {"env", app_data, KIV, "init", "-email", "bench@example.com", "-host", host}, password))
            return state.SkipWithError("kiv init failed");
        Array<std::string> hashes;
        if (!make_repository(ws, &hashes)) return state.SkipWithError("could not make the git repository");
        // The project's first kiv files go first, as the import needs.
        if (!run(ws, {"env", app_data, KIV, "commit", "-ws_cl", "1", "-message", "kiv files"}))
            return state.SkipWithError("the first kiv commit failed");
        f64 t0 = now_seconds();
        for (size_t i = 0; i < hashes.size(); i++) {
            const std::string message = hashes[i] + " " + history().subjects[i];
            if (!run(ws, {"git", "checkout", "-q", "-f", hashes[i]}) ||
                !run(ws, {"env", app_data, KIV, "commit", "-ws_cl", "1", "-message", message}))
                return state.SkipWithError(tprint("commit % of the loop failed", i).data());
        }
        loop_seconds = now_seconds() - t0;
        report(state, loop_seconds);
    }
}

// ---- The import, driven by the main loop ----

bench::Load_Client importer;
bool import_done = false;

Kiv_Role_Update_Result import_tick(f32 delta_time) {
    Kiv_Role_Update_Result r;
    kiv_client_update(importer.c, delta_time);
    Kiv_Import_Git_State s = importer.c->import->state;
    bool ended = s == Kiv_Import_Git_State::OK || s == Kiv_Import_Git_State::STOPPED ||
                 s == Kiv_Import_Git_State::FAILED;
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

        f64 t0 = now_seconds();
        kiv_import_git_prepare_to_import(c);
        kiv_client_queue_git_import(c);
        kiv_run_loop(&import_tick);
        f64 seconds = now_seconds() - t0;
        if (c->import->state != Kiv_Import_Git_State::OK || importer.head() < (u32)(num_commits() + 1))
            return state.SkipWithError(tprint("the import ended in state %: %", (s64)c->import->state, bench::last_complaint).data());
        report(state, seconds);
        if (loop_seconds > 0) state.counters["vs_loop"] = seconds / loop_seconds;
        kiv_client_destroy(c, false);
        importer.c = nullptr;
    }
    delete_directory_recursive(ROOT_DIR);
}

BENCHMARK(BM_GitCheckoutAndKivCommitLoop)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_GitImport)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

}  // namespace
