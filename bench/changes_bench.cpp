// `kiv changes` beside `git status` as a user runs them, over trees of
// 100,000 and 300,000 small files in folders of 100: a workspace made by one
// `kiv get-latest` (not timed) from a kiv server holding the tree as
// changelist 1, and a git work tree of the same files, committed. Each
// benchmark runs both over interleaved rounds in both orders (Bench_Rounds.h):
// with nothing changed, and with 100 files changed (same size, new content
// each round, on both sides). Goal: kiv at most 1.0x git status at the
// median, and at most 64 MiB peak resident memory at 100,000 files (git's
// beside it).
//
// Arguments: the file count (scaled by KIV_BENCH_SCALE, e.g. 0.1) and 1 for
// 100 changed. The trees, their git repositories and the server folders are
// made once and kept under the build folder.
#include <cstdlib>
#include <map>
#include <memory>

#include "Bench_Rounds.h"

namespace {

using namespace bench_rounds;

struct Tree {
    std::string root, source, server, prepared_project_db, git_tree;
    Workload files;
    std::unique_ptr<Copied_Server> copied;
    std::unique_ptr<Kiv_Workspace_Folder> kiv;
    bool ok = false;

    explicit Tree(s64 count) {
        root = std::string(KIV_BENCH_BINARY_DIR) + sprint("/changes_bench/%/", count);
        source = root + "source/";
        server = root + "server/";
        prepared_project_db = root + "prepared_project.db";
        git_tree = root + "git_tree/";
        files = small_files_workload(count);
        if (!file_exists(root + "made")) {
            delete_directory_recursive(root);
            if (!write_small_files(files, source)) return;
            std::string git = "git -c user.name=bench -c user.email=bench@example.com";
            if (!run_shell(sprint("mkdir -p '%' && cp -r '%'. '%' && cd '%' && git init -q && % add -A && % commit -qm "
                                  "files && git status --porcelain > /dev/null",
                                  git_tree, source, git_tree, git_tree, git, git)))
                return;
            if (!write_entire_file(root + "made", "")) return;
        }
        prepare_server(files, source, server, prepared_project_db);
        if (!file_exists(server + PREPARED_MARKER)) return;
        copied = std::make_unique<Copied_Server>(server, prepared_project_db, root + "kiv_server/");
        if (!copied->ok) return;
        kiv = std::make_unique<Kiv_Workspace_Folder>(root + "kiv/");
        make_directory_recursive(kiv->root);
        ok =
            kiv->fresh(copied->port) && kiv->get_latest() > 0 && run_shell(sprint("% changes > /dev/null", kiv->env()));
    }
    // The workspace and the server's folder stay for a look after the run
    // (the next run makes them anew); the git tree is put back.
    ~Tree() {
        kiv.reset();
        copied.reset();
        (void)run_shell(sprint("cd '%' && git checkout -q -- .", git_tree));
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

// One tree at a time: a 300,000-file tree's server and workspace go before
// the next is made.
Tree *tree_of(s64 count) {
    static std::unique_ptr<Tree> tree;
    static s64 made = 0;
    if (made != count) {
        tree.reset();
        tree = std::make_unique<Tree>(count);
        made = count;
    }
    return tree.get();
}

void BM_Changes(benchmark::State &state) {
    if (!installed("git")) return state.SkipWithError("git is not installed");
    const s64 count = scaled_file_count(state.range(0));
    const bool change = state.range(1) != 0;
    Tree *t = tree_of(count);
    if (!t->ok) return state.SkipWithError("could not make the tree, its server or its workspace");
    const std::string kiv_changes = sprint("% changes > /dev/null", t->kiv->env());
    const std::string git_status = sprint("cd '%' && git status --porcelain > /dev/null", t->git_tree);
    // Once each before the rounds: what follows a get or the last round is not measured here.
    if (!run_shell(kiv_changes) || !run_shell(git_status)) return state.SkipWithError("a first run failed");
    for (auto _ : state) {
        Array<Side> sides;
        sides.push_back(side(
            "kiv", [&](int) { return !change || t->change_100(t->kiv->ws); },
            [&](int) { return run_measured(t->root, kiv_changes); }));
        sides.push_back(side(
            "git", [&](int) { return !change || t->change_100(t->git_tree); },
            [&](int) { return run_measured(t->root, git_status); }));
        if (!run_rounds(state, sides, QUICK_ROUNDS)) return;
        state.counters["files"] = (f64)count;
        state.counters["median_vs_git"] = state.counters["kiv_median_s"] / state.counters["git_median_s"];
    }
}

}  // namespace

BENCHMARK(BM_Changes)
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Args({300000, 0})
    ->Args({300000, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
