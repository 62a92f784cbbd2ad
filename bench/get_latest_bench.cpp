// Getting the latest changelist of the asset workload into an empty
// workspace with the built kiv (init, then get-latest, against a kiv server
// on loopback), interleaved over rounds (Bench_Rounds.h) with `svn checkout`
// from a local svnserve of the same files, `lz4 -d` of the same data plus
// one `sync` (the floor: decode and write once, flush once) and `git clone`
// from a local bare repository (first round only: it has no goal). Goals:
// kiv at most 0.2x `svn checkout` and within 1.3x of lz4 -d plus sync.
// Counters (Bench_Rounds.h): each side's best and median time and CPU
// seconds, its peak memory, and MiB/s of kiv's best. KIV_BENCH_BASELINE=<another kiv binary>
// adds a side "base" that runs it (server and client) in the same rounds,
// for a before and after of one change.
#include <optional>

#include "Bench_Rounds.h"

namespace {

using namespace bench_rounds;

const std::string GET_ROOT = ROOT + "get_latest/";

void BM_GetLatest(benchmark::State &state) {
    if (const char *why = svn_missing()) return state.SkipWithError(why);
    if (!installed("git") || !installed("lz4")) return state.SkipWithError("git or lz4 is not installed");
    Setup &s = setup();
    if (!s.ok) return state.SkipWithError("no workload");
    make_directory_recursive(GET_ROOT);
    Copied_Server server(SERVER, PREPARED_PROJECT_DB, GET_ROOT + "server/");
    if (!server.ok) return state.SkipWithError("server did not start");
    Kiv_Workspace_Folder kiv(GET_ROOT + "kiv/");
    make_directory_recursive(kiv.root);
    const std::string baseline = get_environment_variable("KIV_BENCH_BASELINE");
    std::optional<Copied_Server> base_server;
    Kiv_Workspace_Folder base(GET_ROOT + "base/", baseline);
    if (!baseline.empty()) {
        base_server.emplace(SERVER, PREPARED_PROJECT_DB, GET_ROOT + "base_server/", baseline);
        if (!base_server->ok) return state.SkipWithError("the baseline server did not start");
        make_directory_recursive(base.root);
    }

    Svnserve svn(GET_ROOT + "svn_repo");
    const std::string checkout = GET_ROOT + "svn_checkout/";
    bool have_repo = file_exists(svn.repo + "/format") ||
                     run_shell(sprint("svnadmin create '%' && svn import -q -m workload '%' 'file://%'", svn.repo,
                                      ASSETS, svn.repo));
    if (!have_repo || !svn.start(true)) return state.SkipWithError("could not serve the svn repository");

    const std::string bare = GET_ROOT + "bare.git", work = GET_ROOT + "git_src/", clone = GET_ROOT + "git_clone/";
    if (!file_exists(bare + "/HEAD")) {
        delete_directory_recursive(work);
        std::string git = "git -c user.name=bench -c user.email=bench@example.com";
        if (!run_shell(sprint("mkdir -p '%' && cp -r '%'* '%' && cd '%' && git init -q && % add -A && % commit -qm "
                              "workload && git clone -q --bare . '%'",
                              work, ASSETS, work, work, git, git, bare)))
            return state.SkipWithError("could not make the bare repository");
        delete_directory_recursive(work);
    }
    const std::string decoded = GET_ROOT + "lz4_decoded.bin";

    for (auto _ : state) {
        Array<Side> sides;
        sides.push_back(side(
            "kiv", [&](int) { return kiv.fresh(server.port); }, [&](int) { return kiv.get_latest(); }));
        if (base_server)
            sides.push_back(side(
                "base", [&](int) { return base.fresh(base_server->port); }, [&](int) { return base.get_latest(); }));
        sides.push_back(side(
            "svn", [&](int) { return delete_directory_recursive(checkout), true; },
            [&](int) { return run_measured(GET_ROOT, sprint("svn checkout -q '%' '%'", svn.url(), checkout)); }));
        sides.push_back(side(
            "lz4", [&](int) { return (void)delete_file(decoded), true; },
            [&](int) { return run_measured(GET_ROOT, sprint("lz4 -q -d -c '%' > '%'\nsync", PACKED, decoded)); }));
        // file:// copies the objects as a remote would send them, rather than linking them.
        sides.push_back(side(
            "git", [&](int) { return delete_directory_recursive(clone), true; },
            [&](int) { return run_measured(GET_ROOT, sprint("git clone -q 'file://%' '%'", bare, clone)); }, 1));
        if (!run_rounds(state, sides)) break;
        state.counters["MiB/s"] = (f64)s.workload.bytes / 1048576.0 / state.counters["kiv_s"];
    }
    delete_directory_recursive(checkout);
    delete_directory_recursive(clone);
    delete_directory_recursive(kiv.root);
    delete_directory_recursive(base.root);
    (void)delete_file(decoded);
}

}  // namespace

BENCHMARK(BM_GetLatest)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
