// A tree of 100,000 small files in 1,000 folders, committed as changelist 1
// of a kiv server and imported into a local svnserve, through the commands
// as a user runs them, interleaved over rounds (Bench_Rounds.h):
//
// - a get into an empty workspace (`kiv init`, `kiv get-latest`) beside `svn
//   checkout`. Goal: kiv at most 0.3x svn.
// - `kiv changes` in the workspace that get made beside `git status` in a git
//   work tree of the same files, committed: with nothing changed, and with
//   100 files changed (same size, new content each round, on both sides).
//   Goal: kiv at most 1.0x git status in each. KIV_BENCH_BASELINE=<another
//   kiv binary> adds a side "base" that runs its `changes` in the same
//   workspace in the same rounds, for a before and after of one change.
//
// KIV_BENCH_SCALE (a factor, e.g. 0.1) scales the file count. The tree, the
// server folder and the svn repository are made once and kept.
#include <cstdlib>
#include <optional>

#include "Bench_Rounds.h"

namespace {

using namespace bench_rounds;

struct Small_Files {
    std::string root, source, server, prepared_project_db, svn_repo, git_tree;
    Workload files;
    bool ok = false;
    Small_Files() {
        const s64 count = scaled_file_count(100000);
        root = std::string(KIV_BENCH_BINARY_DIR) + sprint("/small_files_bench/%/", count);
        source = root + "source/";
        server = root + "server/";
        prepared_project_db = root + "prepared_project.db";
        svn_repo = root + "svn_repo";
        git_tree = root + "git_tree/";
        files = small_files_workload(count);
        if (!file_exists(root + "made")) {
            delete_directory_recursive(root);
            if (!write_small_files(files, source)) return;
            if (!run_shell(
                    sprint("svnadmin create '%' && svn import -q -m files '%' 'file://%'", svn_repo, source, svn_repo)))
                return;
            std::string git = "git -c user.name=bench -c user.email=bench@example.com";
            if (!run_shell(sprint("mkdir -p '%' && cp -r '%'. '%' && cd '%' && git init -q && % add -A && % commit -qm "
                                  "files && git status --porcelain > /dev/null",
                                  git_tree, source, git_tree, git_tree, git, git)))
                return;
            if (!write_entire_file(root + "made", "")) return;
        }
        prepare_server(files, source, server, prepared_project_db);
        ok = file_exists(server + PREPARED_MARKER);
    }
    // 100 files spread over the tree get new content of the same size: a
    // first byte of 'x', or 'y' after 'x'; never the committed 'c' again.
    bool change_100(const std::string &tree) {
        size_t step = std::max<size_t>(1, files.files.size() / 100);
        for (size_t i = 0; i < 100 && i * step < files.files.size(); i++) {
            std::string path = tree + files.files[i * step], text;
            if (read_entire_file(path, &text) != Read_Result::OK || text.empty()) return false;
            text[0] = text[0] == 'x' ? 'y' : 'x';
            if (!write_entire_file(path, text)) return false;
        }
        return true;
    }
};

Small_Files &small_files() {
    static Small_Files s;
    return s;
}

// What the get benchmark leaves for the changes benchmarks: the server and
// the workspace of its last round.
struct Kept {
    std::optional<Copied_Server> server;
    std::optional<Kiv_Workspace_Folder> kiv;
    bool got = false;
};
Kept kept;

void BM_SmallFilesGet(benchmark::State &state) {
    if (const char *why = svn_missing()) return state.SkipWithError(why);
    Small_Files &f = small_files();
    if (!f.ok) return state.SkipWithError("could not make the files");
    kept.server.emplace(f.server, f.prepared_project_db, f.root + "kiv_server/");
    if (!kept.server->ok) return state.SkipWithError("server did not start");
    kept.kiv.emplace(f.root + "kiv/");
    make_directory_recursive(kept.kiv->root);
    Svnserve svn(f.svn_repo);
    if (!svn.start(true)) return state.SkipWithError("svnserve did not start");
    const std::string checkout = f.root + "svn_checkout/";
    for (auto _ : state) {
        Array<Side> sides;
        sides.push_back(side(
            "kiv", [&](int) { return kept.kiv->fresh(kept.server->port); },
            [&](int) { return kept.kiv->get_latest(); }));
        sides.push_back(side(
            "svn", [&](int) { return delete_directory_recursive(checkout), true; },
            [&](int) { return run_measured(f.root, sprint("svn checkout -q '%' '%'", svn.url(), checkout)); }));
        if (!run_rounds(state, sides)) return;
        state.counters["files"] = (f64)f.files.files.size();
        kept.got = true;
    }
    delete_directory_recursive(checkout);
}

void changes(benchmark::State &state, bool change) {
    if (!installed("git")) return state.SkipWithError("git is not installed");
    Small_Files &f = small_files();
    if (!kept.got) return state.SkipWithError("the get before it failed");
    const std::string kiv_changes = sprint("% changes > /dev/null", kept.kiv->env());
    const std::string git_status = sprint("cd '%' && git status --porcelain > /dev/null", f.git_tree);
    const std::string baseline = get_environment_variable("KIV_BENCH_BASELINE");
    const std::string base_changes =
        baseline.empty() ? std::string()
                         : sprint("% changes > /dev/null", Kiv_Workspace_Folder(kept.kiv->root, baseline).env());
    // Once each before the rounds: what follows a get or a commit is not measured here.
    if (!run_shell(kiv_changes) || !run_shell(git_status) || (!baseline.empty() && !run_shell(base_changes)))
        return state.SkipWithError("a first run failed");
    for (auto _ : state) {
        Array<Side> sides;
        sides.push_back(side(
            "kiv", [&](int) { return !change || f.change_100(kept.kiv->ws); },
            [&](int) { return run_measured(f.root, kiv_changes); }));
        // Other letters than the kiv side's, so that each run finds 100 files to read again.
        if (!baseline.empty())
            sides.push_back(side(
                "base", [&](int) { return !change || f.change_100(kept.kiv->ws); },
                [&](int) { return run_measured(f.root, base_changes); }));
        sides.push_back(side(
            "git", [&](int) { return !change || f.change_100(f.git_tree); },
            [&](int) { return run_measured(f.root, git_status); }));
        if (!run_rounds(state, sides, QUICK_ROUNDS)) return;
        state.counters["files"] = (f64)f.files.files.size();
    }
}

void BM_SmallFilesChangesNothingChanged(benchmark::State &state) { changes(state, false); }
void BM_SmallFilesChanges100Changed(benchmark::State &state) { changes(state, true); }

// The git tree is put back, so that the next run starts from what was committed.
void BM_Cleanup(benchmark::State &state) {
    for (auto _ : state) {
        if (kept.kiv) delete_directory_recursive(kept.kiv->root);
        kept.kiv.reset();
        kept.server.reset();
        kept.got = false;
        (void)run_shell(sprint("cd '%' && git checkout -q -- .", small_files().git_tree));
        delete_directory_recursive(small_files().root + "kiv_server/");
    }
}

}  // namespace

BENCHMARK(BM_SmallFilesGet)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallFilesChangesNothingChanged)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallFilesChanges100Changed)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cleanup)->Iterations(1);
