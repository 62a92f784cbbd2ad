// Committing with the built kiv beside svn and git, interleaved over rounds
// (Bench_Rounds.h), each through its command as a user runs it:
//
// - the first commit of the asset workload (bench/make_assets.py: 790 MiB in
//   512 files): `kiv commit` in a workspace made by `kiv init` with the files
//   in it (reconcile, shelve, upload and commit) into a `kiv server` on
//   127.0.0.1; `svn import` of the same files into a local svnserve; `git
//   add`, `git commit` and `git push` to a local bare repository (in the
//   first round only: it takes a minute and has no goal). A new server or
//   repository in each round. Goal: kiv at most 0.35x `svn import`.
// - a second commit after the same change on every side (10 files, each with
//   64 KiB in its middle rewritten, new bytes each round): `kiv commit`,
//   `svn commit` in a checkout, git add, commit and push; in the workload and
//   in a repository of 200 files of 64 KiB. Goal: kiv at most 0.5x `svn
//   commit` in each.
//
// KIV_BENCH_BASELINE=<another kiv binary> adds a side "base" to every
// commit that runs it (server and client) in the same rounds, for a before
// and after of one change.
//
// A peer that is not installed skips the benchmark, which says so. Counters
// (Bench_Rounds.h): each side's best and median time and peak client memory,
// the kiv server's peak resident memory, and MB/s of kiv's best. Everything
// made here is removed at the end; the workload itself is kept for the other
// benches.
#include <fstream>
#include <optional>
#include <random>

#include "Bench_Rounds.h"

namespace {

using namespace bench_rounds;

const std::string COMMIT_ROOT = std::string(KIV_BENCH_BINARY_DIR) + "/commit_bench/";
const std::string KIV = std::string(KIV_BENCH_BINARY_DIR) + "/src/kiv";
constexpr size_t CHANGED_FILES = 10;
constexpr size_t CHANGE_BYTES = 64 * 1024;
constexpr size_t SMALL_FILES = 200;

// The files a commit takes: a source folder and its files, of which
// CHANGED_FILES, spread over it, are changed by the second commits.
struct Tree {
    std::string name, source;
    Array<std::string> files;           // relative paths
    Array<std::string> changed;         // relative paths
    Array<std::string> original_bytes;  // their contents in the source
    s64 bytes = 0, changed_total = 0;
    bool ok = false;
};

bool pick_changed(Tree *t) {
    if (t->files.size() < CHANGED_FILES) return false;
    size_t step = t->files.size() / CHANGED_FILES;
    for (size_t i = 0; i < CHANGED_FILES; i++) {
        std::string bytes;
        if (read_entire_file(t->source + t->files[i * step], &bytes) != Read_Result::OK) return false;
        t->changed.push_back(t->files[i * step]);
        t->changed_total += (s64)bytes.size();
        t->original_bytes.push_back(std::move(bytes));
    }
    return true;
}

Tree &workload() {
    static Tree t = [] {
        Tree t;
        t.name = "workload";
        t.source = ASSETS;
        if (!file_exists(ASSETS + "dir0")) {
            std::string script = std::string(KIV_BENCH_SOURCE_DIR) + "/make_assets.py";
            if (!run_shell(sprint("python3 '%' '%' > /dev/null", script, ASSETS))) return t;
        }
        Workload w = list_workload();
        t.files = w.files;
        t.bytes = w.bytes;
        t.ok = pick_changed(&t);
        return t;
    }();
    return t;
}

// 200 files of 64 KiB of random bytes in 4 folders, the same on every run.
Tree &small_tree() {
    static Tree t = [] {
        Tree t;
        t.name = "small";
        t.source = COMMIT_ROOT + "small_source/";
        std::mt19937_64 random(5);
        for (size_t i = 0; i < SMALL_FILES; i++) {
            std::string relative = sprint("dir%/file%.bin", i % 4, i);
            std::string bytes(CHANGE_BYTES, '\0');
            for (char &b : bytes) b = (char)random();
            make_directory_recursive(t.source + sprint("dir%", i % 4));
            if (!write_entire_file(t.source + relative, bytes)) return t;
            t.files.push_back(relative);
            t.bytes += (s64)bytes.size();
        }
        t.ok = pick_changed(&t);
        return t;
    }();
    return t;
}

// The same bytes on every side for a round, and new ones in each round.
bool apply_change(const Tree &t, const std::string &tree, int round) {
    std::mt19937_64 random(11 + (u64)round);
    for (size_t i = 0; i < t.changed.size(); i++) {
        std::string bytes = t.original_bytes[i];
        size_t at = bytes.size() > CHANGE_BYTES ? (bytes.size() - CHANGE_BYTES) / 2 : 0;
        for (size_t j = at; j < std::min(bytes.size(), at + CHANGE_BYTES); j++) bytes[j] = (char)random();
        if (!write_entire_file(tree + t.changed[i], bytes)) return false;
    }
    return true;
}

bool copy_tree(const Tree &t, const std::string &to) {
    return run_shell(sprint("mkdir -p '%' && cp -r '%'. '%'", to, t.source, to));
}

// ---- svn: a repository served by svnserve, and a checkout of it.

struct Svn_Side {
    Svnserve serve;
    std::string checkout;
    const Tree *tree;
    bool imported = false, checked_out = false;
    explicit Svn_Side(const Tree &t)
        : serve(COMMIT_ROOT + t.name + "_svn_repo"), checkout(COMMIT_ROOT + t.name + "_svn_wc/"), tree(&t) {}
    bool fresh() {
        imported = checked_out = false;
        delete_directory_recursive(checkout);
        return serve.start();
    }
    s64 import() {
        s64 peak = run_measured(
            COMMIT_ROOT, sprint("svn import -q --non-interactive -m workload '%' '%'", tree->source, serve.url()));
        imported = peak >= 0;
        return peak;
    }
    bool ready_to_change() {
        if (!imported && !(fresh() && import() >= 0)) return false;
        if (!checked_out)
            checked_out = run_shell(sprint("svn checkout -q --non-interactive '%' '%'", serve.url(), checkout));
        return checked_out;
    }
    s64 commit() {
        return run_measured(COMMIT_ROOT, sprint("svn commit -q --non-interactive -m change '%'", checkout));
    }
};

// ---- git: a work tree that pushes to a bare repository beside it.

struct Git_Side {
    std::string bare, work;
    const Tree *tree;
    bool committed = false;
    explicit Git_Side(const Tree &t)
        : bare(COMMIT_ROOT + t.name + "_git_bare.git"), work(COMMIT_ROOT + t.name + "_git_work/"), tree(&t) {}
    bool fresh() {
        committed = false;
        delete_directory_recursive(bare);
        delete_directory_recursive(work);
        if (!run_shell(sprint("git init -q --bare '%'", bare)) || !copy_tree(*tree, work)) return false;
        return run_shell(
            sprint("cd '%' && git init -q && git config user.name bench && git config user.email "
                   "bench@example.com && git remote add origin '%'",
                   work, bare));
    }
    s64 commit(const std::string &message) {
        s64 peak = run_measured(
            COMMIT_ROOT,
            sprint("cd '%'\ngit add -A\ngit commit -q -m %\ngit push -q origin HEAD:refs/heads/main", work, message));
        committed = committed || peak >= 0;
        return peak;
    }
    bool ready_to_change() { return committed || (fresh() && commit("workload") >= 0); }
};

// ---- kiv: a workspace made by `kiv init` against a fresh server.

struct Kiv_Side {
    const Tree *tree;
    std::string name, binary;
    std::optional<bench::Bench_Server> server;
    std::string app, ws, out;
    int committed = 0;  // the server's changelists
    s64 server_peak_kib = 0;
    // name: "kiv", or another for a side of its own running binary.
    explicit Kiv_Side(const Tree &t, std::string side = "kiv", std::string kiv = KIV)
        : tree(&t),
          name(side),
          binary(std::move(kiv)),
          app(COMMIT_ROOT + t.name + "_" + side + "_app/"),
          ws(COMMIT_ROOT + t.name + "_" + side + "_ws/"),
          out(COMMIT_ROOT + side + "_out.txt") {}
    std::string env() const { return sprint("cd '%' && LOCALAPPDATA='%' '%'", ws, app, binary); }
    bool fresh() {
        committed = 0;
        server.reset();
        server.emplace("commit_bench/" + tree->name + "_" + name + "_server", binary == KIV ? std::string() : binary);
        delete_directory_recursive(ws);
        delete_directory_recursive(app);
        make_directory_recursive(ws);
        make_directory_recursive(app);
        std::string password = COMMIT_ROOT + "password";
        if (!write_entire_file(password, "password123\npassword123\n")) return false;
        if (!run_shell(sprint("% init -email bench@example.com -host 127.0.0.1:% < '%' > /dev/null", env(),
                              server->port, password)))
            return false;
        return copy_tree(*tree, ws);
    }
    // -1 when the commit did not end in the next changelist.
    s64 commit(const std::string &message) {
        // The server's peak is counted from here on, so that each commit has its own.
        {
            std::ofstream clear("/proc/" + std::to_string(server->process.pid) + "/clear_refs");
            clear << "5";
        }
        (void)delete_file(out);
        s64 peak = run_measured(COMMIT_ROOT, sprint("% commit -ws_cl 1 -message % > '%' 2>&1", env(), message, out));
        std::string said;
        (void)read_entire_file(out, &said);
        if (said.find(sprint("Committed changelist %\n", committed + 1)) == std::string::npos) {
            fprintf(stderr, "%s commit said:\n%s", name.c_str(), said.c_str());
            return -1;
        }
        committed++;
        server_peak_kib = std::max(server_peak_kib, server->peak_resident_kib());
        return peak;
    }
    bool ready_to_change() { return committed > 0 || (fresh() && commit("workload") >= 0); }
};

// Each tree's sides, kept from one benchmark to the next: the second commit
// goes on from the first.
struct Sides {
    Svn_Side svn;
    Git_Side git;
    Kiv_Side kiv;
    std::optional<Kiv_Side> base;  // KIV_BENCH_BASELINE's
    explicit Sides(const Tree &t) : svn(t), git(t), kiv(t) {
        std::string baseline = get_environment_variable("KIV_BENCH_BASELINE");
        if (!baseline.empty()) base.emplace(t, "base", baseline);
    }
};
std::optional<Sides> workload_sides, small_sides;

void report(benchmark::State &state, Kiv_Side &k, s64 bytes) {
    state.counters["MB/s"] = (f64)bytes / 1e6 / state.counters["kiv_s"];
    state.counters["server_peak_MiB"] = (f64)k.server_peak_kib / 1024.0;
    state.counters["MiB"] = (f64)bytes / 1048576.0;
}

void BM_FirstCommit(benchmark::State &state) {
    if (const char *why = svn_missing()) return state.SkipWithError(why);
    if (!installed("git")) return state.SkipWithError("git is not installed");
    Tree &t = workload();
    if (!t.ok) return state.SkipWithError("no workload");
    make_directory_recursive(COMMIT_ROOT);
    if (!workload_sides) workload_sides.emplace(t);
    Sides &s = *workload_sides;
    std::optional<Kiv_Side> &base = s.base;
    for (auto _ : state) {
        Array<Side> sides;
        sides.push_back(side(
            "kiv", [&](int) { return s.kiv.fresh(); }, [&](int) { return s.kiv.commit("workload"); }));
        if (base)
            sides.push_back(side(
                "base", [&](int) { return base->fresh(); }, [&](int) { return base->commit("workload"); }));
        sides.push_back(side(
            "svn", [&](int) { return s.svn.fresh(); }, [&](int) { return s.svn.import(); }));
        sides.push_back(side(
            "git", [&](int) { return s.git.fresh(); }, [&](int) { return s.git.commit("workload"); }, 1));
        if (!run_rounds(state, sides)) return;
        report(state, s.kiv, t.bytes);
    }
}

void second_commit(benchmark::State &state, Tree &t, std::optional<Sides> &kept) {
    if (const char *why = svn_missing()) return state.SkipWithError(why);
    if (!installed("git")) return state.SkipWithError("git is not installed");
    if (!t.ok) return state.SkipWithError("no files to commit");
    make_directory_recursive(COMMIT_ROOT);
    if (!kept) kept.emplace(t);
    Sides &s = *kept;
    if (!s.kiv.ready_to_change()) return state.SkipWithError("the first kiv commit failed");
    if (s.base && !s.base->ready_to_change()) return state.SkipWithError("the first baseline commit failed");
    if (!s.svn.ready_to_change()) return state.SkipWithError("the first svn import or checkout failed");
    if (!s.git.ready_to_change()) return state.SkipWithError("the first git commit failed");
    for (auto _ : state) {
        Array<Side> sides;
        sides.push_back(side(
            "kiv", [&](int round) { return apply_change(t, s.kiv.ws, round); },
            [&](int) { return s.kiv.commit("change"); }));
        if (s.base)
            sides.push_back(side(
                "base", [&](int round) { return apply_change(t, s.base->ws, round); },
                [&](int) { return s.base->commit("change"); }));
        sides.push_back(side(
            "svn", [&](int round) { return apply_change(t, s.svn.checkout, round); },
            [&](int) { return s.svn.commit(); }));
        sides.push_back(side(
            "git", [&](int round) { return apply_change(t, s.git.work, round); },
            [&](int) { return s.git.commit("change"); }));
        if (!run_rounds(state, sides, QUICK_ROUNDS)) return;
        report(state, s.kiv, t.changed_total);
    }
}

void BM_SecondCommit(benchmark::State &state) { second_commit(state, workload(), workload_sides); }
void BM_SecondCommitSmallRepository(benchmark::State &state) { second_commit(state, small_tree(), small_sides); }

// Frees the disk: several copies of 790 MiB are made above.
void BM_Cleanup(benchmark::State &state) {
    for (auto _ : state) {
        // The servers stop first, so that none writes into a removed folder.
        workload_sides.reset();
        small_sides.reset();
        delete_directory_recursive(COMMIT_ROOT);
    }
}

}  // namespace

BENCHMARK(BM_FirstCommit)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecondCommit)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecondCommitSmallRepository)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cleanup)->Iterations(1);
