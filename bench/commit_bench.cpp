// Committing the asset workload (bench/make_assets.py: 790 MiB in 512 files)
// with the built kiv, beside svn and git, in one run:
//
// - the first commit: `kiv commit` in a workspace made by `kiv init` with the
//   files in it (reconcile, shelve, upload and commit) into a `kiv server` on
//   127.0.0.1; `svn import` of the same files into a local svnserve; `git
//   add`, `git commit` and `git push` to a local bare repository.
//   Target: kiv at most 0.35x the time of `svn import`.
// - a second commit after the same change on all three sides (10 of the 512
//   files, each with 64 KiB in its middle rewritten): `kiv commit`, `svn
//   commit` in a checkout, git add, commit and push.
//   Target: kiv at most 0.5x the time of `svn commit`; git is reported.
//
// Each time is the best of three rounds (a new server or repository for each
// first commit, new bytes for each change), but the first git commit runs
// once. A peer that is not installed is skipped, and says so. Counters: MB/s
// of the committed files' bytes (all of them, then the changed ones), the peak
// resident memory of the client (the largest process of the step, by GNU
// time), the kiv server's peak resident memory during the step, and kiv's time
// over the peers' ("vs_svn", "vs_git"). Everything made here is removed at the
// end; the workload itself is kept for the other benches.
#include <benchmark/benchmark.h>
#include <csignal>
#include <fstream>
#include <optional>
#include <random>

#include "Bench_Server.h"
#include "Bench_Workload.h"

namespace {

using namespace bench_workload;

const std::string COMMIT_ROOT = std::string(KIV_BENCH_BINARY_DIR) + "/commit_bench/";
const std::string KIV = std::string(KIV_BENCH_BINARY_DIR) + "/src/kiv";
constexpr size_t CHANGED_FILES = 10;
constexpr size_t CHANGE_BYTES = 64 * 1024;
// Each figure is the best of this many rounds, as the machine may be shared;
// the first git commit runs once, as it takes a minute.
constexpr int ROUNDS = 3;

bool installed(const std::string &program) { return run_shell(sprint("command -v '%' > /dev/null", program)); }

// Runs a shell command under GNU time; the peak resident KiB of its largest
// process, -1 on failure.
s64 run_measured(const std::string &command) {
    std::string rss = COMMIT_ROOT + "rss.txt", script = COMMIT_ROOT + "measured.sh";
    if (!write_entire_file(script, "set -e\n" + command + "\n")) return -1;
    if (!run_shell(sprint("/usr/bin/time -f %M -o '%' sh '%'", "%", rss, script))) return -1;
    std::string text;
    read_entire_file(rss, &text);
    return text.empty() ? -1 : std::stoll(text);
}

// Setup writes are flushed first, so that no step pays for another's writeback.
void settle() { (void)run_shell("sync"); }

struct Commit_Workload {
    Workload files;
    Array<std::string> changed;         // relative paths
    Array<std::string> original_bytes;  // their contents in the workload
    s64 changed_total = 0;
    bool ok = false;
};

// Only the files are needed here, not the prepared server of the other benches.
Commit_Workload &workload() {
    static Commit_Workload w = [] {
        Commit_Workload w;
        if (!file_exists(ASSETS + "dir0")) {
            std::string script = std::string(KIV_BENCH_SOURCE_DIR) + "/make_assets.py";
            if (!run_shell(sprint("python3 '%' '%' > /dev/null", script, ASSETS))) return w;
        }
        w.files = list_workload();
        if (w.files.files.size() < CHANGED_FILES) return w;
        size_t step = w.files.files.size() / CHANGED_FILES;
        for (size_t i = 0; i < CHANGED_FILES; i++) {
            std::string bytes;
            if (read_entire_file(ASSETS + w.files.files[i * step], &bytes) != Read_Result::OK) return w;
            w.changed.push_back(w.files.files[i * step]);
            w.changed_total += (s64)bytes.size();
            w.original_bytes.push_back(std::move(bytes));
        }
        w.ok = true;
        return w;
    }();
    return w;
}

// The same bytes on every side for a round, and new ones in each round.
bool apply_change(const std::string &tree, int round) {
    const Commit_Workload &w = workload();
    std::mt19937_64 random(11 + (u64)round);
    for (size_t i = 0; i < w.changed.size(); i++) {
        std::string bytes = w.original_bytes[i];
        size_t at = bytes.size() > CHANGE_BYTES ? (bytes.size() - CHANGE_BYTES) / 2 : 0;
        for (size_t j = at; j < std::min(bytes.size(), at + CHANGE_BYTES); j++) bytes[j] = (char)random();
        if (!write_entire_file(tree + w.changed[i], bytes)) return false;
    }
    settle();
    return true;
}

bool copy_workload(const std::string &tree) {
    bool ok = run_shell(sprint("mkdir -p '%' && cp -r '%'. '%'", tree, ASSETS, tree));
    settle();
    return ok;
}

// One step's figures over its rounds: the best time, the highest peak.
struct Step {
    f64 seconds = 0;
    s64 peak_kib = -1;
    int rounds = 0;
    void add(f64 took, s64 peak) {
        seconds = rounds ? std::min(seconds, took) : took;
        peak_kib = std::max(peak_kib, peak);
        rounds++;
    }
};
// Kept for the ratios of the kiv benchmarks.
Step svn_import, git_first, svn_change, git_change;

void report(benchmark::State &state, const Step &step, s64 bytes) {
    state.SetIterationTime(step.seconds);
    state.counters["MB/s"] = (f64)bytes / 1e6 / step.seconds;
    state.counters["client_peak_MiB"] = (f64)step.peak_kib / 1024.0;
    state.counters["MiB"] = (f64)bytes / 1048576.0;
    state.counters["rounds"] = step.rounds;
}

void ratios(benchmark::State &state, f64 seconds, const Step &svn, const Step &git) {
    if (svn.seconds > 0) state.counters["vs_svn"] = seconds / svn.seconds;
    if (git.seconds > 0) state.counters["vs_git"] = seconds / git.seconds;
}

// ---- svn: a repository served by svnserve, writable without a login.

struct Svn_Side {
    std::string repo = COMMIT_ROOT + "svn_repo", checkout = COMMIT_ROOT + "svn_wc/", port;
    Process serve;
    bool started = false, imported = false;
    std::string url() const { return sprint("svn://127.0.0.1:%/", port); }
    bool start() {
        if (started) return true;
        delete_directory_recursive(repo);
        make_directory_recursive(COMMIT_ROOT);
        if (!run_shell(sprint("svnadmin create '%'", repo))) return false;
        if (!write_entire_file(repo + "/conf/svnserve.conf", "[general]\nanon-access = write\n")) return false;
        port = bench::free_port_text();
        if (!process_start(&serve, {"svnserve", "-d", "--foreground", "--listen-host", "127.0.0.1", "--listen-port",
                                    port, "-r", repo}))
            return false;
        started = true;
        for (int i = 0; i < 500; i++) {
            Platform_Socket s;
            if (socket_connect(&s, "127.0.0.1", port, 100) == Socket_Error::NONE) {
                socket_close(&s);
                settle();
                return true;
            }
            sleep_nanoseconds(10000000);
        }
        return false;
    }
    s64 import() {
        s64 peak = run_measured(sprint("svn import -q --non-interactive -m workload '%' '%'", ASSETS, url()));
        imported = peak >= 0;
        return peak;
    }
    ~Svn_Side() {
        if (!started) return;
        kill(serve.pid, SIGTERM);
        process_wait(&serve);
    }
};

// A new repository each time it is asked for afresh.
std::optional<Svn_Side> svn_side;
Svn_Side &svn(bool afresh = false) {
    if (afresh) svn_side.reset();
    if (!svn_side) svn_side.emplace();
    return *svn_side;
}

const char *svn_missing() {
    if (!installed("svnserve") || !installed("svn") || !installed("svnadmin")) return "svn or svnserve is not installed";
    return nullptr;
}

void BM_SvnImport(benchmark::State &state) {
    if (const char *why = svn_missing()) return state.SkipWithError(why);
    Commit_Workload &w = workload();
    if (!w.ok) return state.SkipWithError("no workload");
    for (auto _ : state) {
        for (int round = 0; round < ROUNDS; round++) {
            Svn_Side &s = svn(true);
            if (!s.start()) return state.SkipWithError("svnserve did not start");
            f64 t0 = now_seconds();
            s64 peak = s.import();
            f64 took = now_seconds() - t0;
            if (peak < 0) return state.SkipWithError("svn import failed");
            svn_import.add(took, peak);
        }
        report(state, svn_import, w.files.bytes);
    }
}

void BM_SvnCommitChange(benchmark::State &state) {
    if (const char *why = svn_missing()) return state.SkipWithError(why);
    Commit_Workload &w = workload();
    if (!w.ok) return state.SkipWithError("no workload");
    Svn_Side &s = svn();
    if (!s.start()) return state.SkipWithError("svnserve did not start");
    if (!s.imported && s.import() < 0) return state.SkipWithError("svn import failed");
    delete_directory_recursive(s.checkout);
    if (!run_shell(sprint("svn checkout -q --non-interactive '%' '%'", s.url(), s.checkout)))
        return state.SkipWithError("svn checkout failed");
    for (auto _ : state) {
        for (int round = 0; round < ROUNDS; round++) {
            if (!apply_change(s.checkout, round)) return state.SkipWithError("could not change the files");
            f64 t0 = now_seconds();
            s64 peak = run_measured(sprint("svn commit -q --non-interactive -m change '%'", s.checkout));
            f64 took = now_seconds() - t0;
            if (peak < 0) return state.SkipWithError("svn commit failed");
            svn_change.add(took, peak);
        }
        report(state, svn_change, w.changed_total);
    }
}

// ---- git: a work tree that pushes to a bare repository beside it.

struct Git_Side {
    std::string bare = COMMIT_ROOT + "git_bare.git", work = COMMIT_ROOT + "git_work/";
    bool ready = false, committed = false;
    bool prepare() {
        if (ready) return true;
        delete_directory_recursive(bare);
        delete_directory_recursive(work);
        if (!run_shell(sprint("git init -q --bare '%'", bare)) || !copy_workload(work)) return false;
        ready = run_shell(sprint("cd '%' && git init -q && git config user.name bench && git config user.email "
                                 "bench@example.com && git remote add origin '%'",
                                 work, bare));
        return ready;
    }
    s64 commit(const std::string &message) {
        s64 peak = run_measured(
            sprint("cd '%'\ngit add -A\ngit commit -q -m %\ngit push -q origin HEAD:refs/heads/main", work, message));
        committed = committed || peak >= 0;
        return peak;
    }
};

Git_Side &git() {
    static Git_Side g;
    return g;
}

void BM_GitCommitPush(benchmark::State &state) {
    if (!installed("git")) return state.SkipWithError("git is not installed");
    Commit_Workload &w = workload();
    if (!w.ok) return state.SkipWithError("no workload");
    Git_Side &g = git();
    if (!g.prepare()) return state.SkipWithError("could not make the git repositories");
    for (auto _ : state) {
        f64 t0 = now_seconds();
        s64 peak = g.commit("workload");
        f64 took = now_seconds() - t0;
        if (peak < 0) return state.SkipWithError("git add, commit or push failed");
        git_first.add(took, peak);
        report(state, git_first, w.files.bytes);
    }
}

void BM_GitCommitChange(benchmark::State &state) {
    if (!installed("git")) return state.SkipWithError("git is not installed");
    Commit_Workload &w = workload();
    if (!w.ok) return state.SkipWithError("no workload");
    Git_Side &g = git();
    if (!g.prepare()) return state.SkipWithError("could not make the git repositories");
    if (!g.committed && g.commit("workload") < 0) return state.SkipWithError("the first git commit failed");
    for (auto _ : state) {
        for (int round = 0; round < ROUNDS; round++) {
            if (!apply_change(g.work, round)) return state.SkipWithError("could not change the files");
            f64 t0 = now_seconds();
            s64 peak = g.commit("change");
            f64 took = now_seconds() - t0;
            if (peak < 0) return state.SkipWithError("git add, commit or push failed");
            git_change.add(took, peak);
        }
        report(state, git_change, w.changed_total);
    }
}

// ---- kiv: a workspace made by `kiv init` against a fresh server.

struct Kiv_Side {
    bench::Bench_Server server{"commit_bench/kiv_server"};
    std::string app = COMMIT_ROOT + "kiv_app/", ws = COMMIT_ROOT + "kiv_ws/", out = COMMIT_ROOT + "kiv_out.txt";
    bool ready = false;
    int committed = 0;  // the server's changelists
    std::string env() const { return sprint("cd '%' && LOCALAPPDATA='%' '%'", ws, app, KIV); }
    bool prepare() {
        if (ready) return true;
        delete_directory_recursive(ws);
        delete_directory_recursive(app);
        make_directory_recursive(ws);
        make_directory_recursive(app);
        std::string password = COMMIT_ROOT + "password";
        if (!write_entire_file(password, "password123\npassword123\n")) return false;
        if (!run_shell(sprint("% init -email bench@example.com -host 127.0.0.1:% < '%' > /dev/null", env(),
                              server.port, password)))
            return false;
        ready = copy_workload(ws);
        return ready;
    }
    // The peak resident KiB of the client, -1 when the commit did not end in
    // the next changelist.
    s64 commit(const std::string &message) {
        (void)delete_file(out);
        s64 peak = run_measured(sprint("% commit -ws_cl 1 -message % > '%' 2>&1", env(), message, out));
        std::string said;
        (void)read_entire_file(out, &said);
        if (said.find(sprint("Committed changelist %\n", committed + 1)) == std::string::npos) {
            fprintf(stderr, "kiv commit said:\n%s", said.c_str());
            return -1;
        }
        committed++;
        return peak;
    }
    // The server's peak is counted from here on, so that each step has its own.
    void reset_server_peak() {
        std::ofstream clear("/proc/" + std::to_string(server.process.pid) + "/clear_refs");
        clear << "5";
    }
};

// A new server and workspace each time it is asked for afresh.
std::optional<Kiv_Side> kiv_side;
Kiv_Side &kiv(bool afresh = false) {
    if (afresh) kiv_side.reset();
    make_directory_recursive(COMMIT_ROOT);
    if (!kiv_side) kiv_side.emplace();
    return *kiv_side;
}

void BM_KivCommit(benchmark::State &state) {
    Commit_Workload &w = workload();
    if (!w.ok) return state.SkipWithError("no workload");
    Step step;
    s64 server_peak = 0;
    for (auto _ : state) {
        for (int round = 0; round < ROUNDS; round++) {
            Kiv_Side &k = kiv(true);
            if (!k.prepare()) return state.SkipWithError("kiv init failed");
            k.reset_server_peak();
            f64 t0 = now_seconds();
            s64 peak = k.commit("workload");
            f64 took = now_seconds() - t0;
            if (peak < 0) return state.SkipWithError("kiv commit failed");
            step.add(took, peak);
            server_peak = std::max(server_peak, k.server.peak_resident_kib());
        }
        report(state, step, w.files.bytes);
        state.counters["server_peak_MiB"] = (f64)server_peak / 1024.0;
        ratios(state, step.seconds, svn_import, git_first);
    }
}

void BM_KivCommitChange(benchmark::State &state) {
    Commit_Workload &w = workload();
    if (!w.ok) return state.SkipWithError("no workload");
    Kiv_Side &k = kiv();
    if (!k.prepare()) return state.SkipWithError("kiv init failed");
    if (!k.committed && k.commit("workload") < 0) return state.SkipWithError("the first kiv commit failed");
    Step step;
    s64 server_peak = 0;
    for (auto _ : state) {
        for (int round = 0; round < ROUNDS; round++) {
            if (!apply_change(k.ws, round)) return state.SkipWithError("could not change the files");
            k.reset_server_peak();
            f64 t0 = now_seconds();
            s64 peak = k.commit("change");
            f64 took = now_seconds() - t0;
            if (peak < 0) return state.SkipWithError("kiv commit failed");
            step.add(took, peak);
            server_peak = std::max(server_peak, k.server.peak_resident_kib());
        }
        report(state, step, w.changed_total);
        state.counters["server_peak_MiB"] = (f64)server_peak / 1024.0;
        ratios(state, step.seconds, svn_change, git_change);
    }
}

// Frees the disk: several copies of 790 MiB are made above.
void BM_Cleanup(benchmark::State &state) {
    for (auto _ : state) {
        // The servers stop first, so that none writes into a removed folder.
        svn_side.reset();
        kiv_side.reset();
        delete_directory_recursive(COMMIT_ROOT);
    }
}

}  // namespace

// Peers first: the kiv benchmarks divide by their times.
BENCHMARK(BM_SvnImport)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GitCommitPush)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KivCommit)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SvnCommitChange)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GitCommitChange)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KivCommitChange)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cleanup)->Iterations(1);
