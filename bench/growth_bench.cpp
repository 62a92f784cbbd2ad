// How the time of a first commit and of a get grows with the number of
// small files: trees of 10,000, 100,000 and 300,000 files (100 to a folder),
// each through the commands as a user runs them, the sizes interleaved over
// rounds (Bench_Rounds.h):
//
// - the first commit: `kiv commit` in a workspace made by `kiv init` with the
//   files in it (reconcile, shelve, upload and commit), into a new `kiv
//   server` on 127.0.0.1 each round;
// - a get of what that commit stored: `kiv get-latest` into an empty
//   workspace, from the server of the last commit round (10,000 and 100,000
//   files).
//
// Goal: each step up at most 1.1x the growth of the file count: the tenfold
// tree at most 11x the time of the small one ("growth"), the threefold one
// at most 3.3x the tenfold's ("growth_huge"). KIV_BENCH_SCALE (a
// factor, e.g. 0.1) scales both counts. The source trees are made once and
// kept; everything else is removed at the end.
#include <cstdlib>
#include <deque>
#include <optional>

#include "Bench_Rounds.h"

namespace {

using namespace bench_rounds;

const std::string GROWTH_ROOT = std::string(KIV_BENCH_BINARY_DIR) + "/growth_bench/";

// One tree size: its source files, and the server and workspaces of its side.
struct Tree {
    s64 count = 0;
    std::string side_name;  // "kiv_small", "kiv_large" or "kiv_huge": the counters' prefix
    bool got_too = true;    // its get is measured as well
    std::string name, source, ws, app;
    std::optional<bench::Bench_Server> server;
    std::optional<Kiv_Workspace_Folder> got;
    bool ok = false;
    bool committed = false;

    Tree(std::string side, s64 files, bool get = true)
        : count(scaled_file_count(files)), side_name(std::move(side)), got_too(get) {
        name = sprint("%_files", count);
        source = GROWTH_ROOT + name + "/source/";
        ws = GROWTH_ROOT + name + "/ws/";
        app = GROWTH_ROOT + name + "/app/";
        const std::string made = GROWTH_ROOT + name + "/made";
        if (!file_exists(made)) {
            delete_directory_recursive(source);
            for (s64 i = 0; i < count; i++) {
                std::string relative = sprint("folder%/file%.txt", i / 100, i % 100);
                if (i % 100 == 0) make_directory_recursive(source + sprint("folder%", i / 100));
                if (!write_entire_file(
                        source + relative,
                        sprint("content of % with some padding to make it a small text file\n", relative)))
                    return;
            }
            if (!write_entire_file(made, "")) return;
        }
        ok = true;
    }
    std::string env() const {
        return sprint("cd '%' && LOCALAPPDATA='%' '%'", ws, app, std::string(KIV_BENCH_BINARY_DIR) + "/src/kiv");
    }

    // A new server and a workspace of it holding the files, not yet committed.
    bool fresh() {
        committed = false;
        server.reset();
        server.emplace("growth_bench/" + name + "/server");
        delete_directory_recursive(ws);
        delete_directory_recursive(app);
        make_directory_recursive(ws);
        make_directory_recursive(app);
        const std::string password = GROWTH_ROOT + "password";
        if (!write_entire_file(password, "password123\npassword123\n")) return false;
        if (!run_shell(sprint("% init -email bench@example.com -host 127.0.0.1:% < '%' > /dev/null", env(),
                              server->port, password)))
            return false;
        return run_shell(sprint("cp -r '%'. '%'", source, ws));
    }
    // An empty workspace of the committed server for a get. Its init finds
    // the project the commit made and places the workspace on it already.
    bool fresh_get_workspace() {
        Kiv_Workspace_Folder &g = *got;
        delete_directory_recursive(g.ws);
        delete_directory_recursive(g.app);
        make_directory_recursive(g.ws);
        make_directory_recursive(g.app);
        const std::string password = GROWTH_ROOT + "password";
        if (!run_shell(sprint("% init -email bench@example.com -host 127.0.0.1:% < '%' > /dev/null", g.env(),
                              server->port, password)))
            return false;
        std::string cfg;
        if (read_entire_file(g.ws + ".kiv/workspace.cfg", &cfg) != Read_Result::OK) return false;
        const std::string unplaced = " project_id = 0\n branch_id = 0\n";
        if (size_t at = cfg.find(unplaced); at != std::string::npos) {
            cfg.replace(at, unplaced.size(), " project_id = 1\n branch_id = 1\n");
            return write_entire_file(g.ws + ".kiv/workspace.cfg", cfg, 0600);
        }
        return cfg.find(" project_id = 1\n") != std::string::npos;
    }
    // -1 when the commit did not end in changelist 1.
    s64 commit() {
        const std::string out = GROWTH_ROOT + name + "/commit_out.txt";
        s64 peak = run_measured(GROWTH_ROOT, sprint("% commit -ws_cl 1 -message files > '%' 2>&1", env(), out));
        std::string said;
        (void)read_entire_file(out, &said);
        if (said.find("Committed changelist 1\n") == std::string::npos) {
            fprintf(stderr, "%s commit said:\n%s", name.c_str(), said.c_str());
            return -1;
        }
        committed = true;
        return peak;
    }
};

// A deque: a tree holds a running server, and never moves.
std::deque<Tree> &trees() {
    static std::deque<Tree> t = [] {
        std::deque<Tree> t;
        t.emplace_back("kiv_small", 10000);
        t.emplace_back("kiv_large", 100000);
        t.emplace_back("kiv_huge", 300000, false);
        return t;
    }();
    return t;
}

void BM_FirstCommitGrowth(benchmark::State &state) {
    make_directory_recursive(GROWTH_ROOT);
    std::deque<Tree> &t = trees();
    for (const Tree &tree : t)
        if (!tree.ok) return state.SkipWithError("could not make the files");
    for (auto _ : state) {
        Array<Side> sides;
        for (Tree &tree : t)
            sides.push_back(side(
                tree.side_name, [&](int) { return tree.fresh(); }, [&](int) { return tree.commit(); }));
        if (!run_rounds(state, sides)) return;
        state.counters["growth"] = state.counters["kiv_large_s"] / state.counters["kiv_small_s"];
        state.counters["growth_huge"] = state.counters["kiv_huge_s"] / state.counters["kiv_large_s"];
        state.counters["small_files"] = (f64)t[0].count;
        state.counters["large_files"] = (f64)t[1].count;
        state.counters["huge_files"] = (f64)t[2].count;
    }
}

void BM_GetGrowth(benchmark::State &state) {
    std::deque<Tree> &t = trees();
    for (const Tree &tree : t)
        if (tree.got_too && !tree.committed) return state.SkipWithError("the commit before it failed");
    // The committed workspaces are not needed any more: their room is the gets'.
    for (Tree &tree : t) {
        delete_directory_recursive(tree.ws);
        delete_directory_recursive(tree.app);
        if (!tree.got_too) tree.server.reset();
    }
    for (auto _ : state) {
        Array<Side> sides;
        for (Tree &tree : t) {
            if (!tree.got_too) continue;
            tree.got.emplace(GROWTH_ROOT + tree.name + "/get/");
            make_directory_recursive(tree.got->root);
            sides.push_back(side(
                tree.side_name, [&](int) { return tree.fresh_get_workspace(); },
                [&](int) { return tree.got->get_latest(); }));
        }
        if (!run_rounds(state, sides)) return;
        state.counters["growth"] = state.counters["kiv_large_s"] / state.counters["kiv_small_s"];
        state.counters["small_files"] = (f64)t[0].count;
        state.counters["large_files"] = (f64)t[1].count;
    }
}

// The servers stop first, so that none writes into a removed folder; the
// source trees stay for the next run.
void BM_Cleanup(benchmark::State &state) {
    for (auto _ : state) {
        for (Tree &tree : trees()) {
            tree.server.reset();
            tree.got.reset();
            delete_directory_recursive(tree.ws);
            delete_directory_recursive(tree.app);
            delete_directory_recursive(GROWTH_ROOT + tree.name + "/get/");
            delete_directory_recursive(GROWTH_ROOT + tree.name + "/server/");
        }
    }
}

}  // namespace

BENCHMARK(BM_FirstCommitGrowth)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetGrowth)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cleanup)->Iterations(1);
