// Getting the latest changelist of the asset workload into an empty
// workspace with the built kiv (init, then get-latest, against a kiv server
// on loopback), beside `git clone` from a local bare repository and
// `svn checkout` from a local svnserve of the same files, and `lz4 -d` of
// the same data plus one `sync`. A peer that is
// not installed is skipped. Counters: MiB/s of the workload, and the peak
// resident memory of the client process.
#include <benchmark/benchmark.h>
#include <csignal>

#include "Platform/Platform_Sleep.h"
#include "Platform/Platform_Socket.h"
#include "net/Kiv_Network.h"

#include "Bench_Server.h"
#include "Bench_Workload.h"

namespace {

using namespace bench_workload;

const std::string GET_ROOT = ROOT + "get_latest/";

bool installed(const std::string &program) { return run_shell(sprint("command -v '%' > /dev/null", program)); }

// Runs a shell command under GNU time; the peak resident KiB, -1 on failure.
s64 run_measured(const std::string &command) {
    std::string rss = GET_ROOT + "rss.txt", script = GET_ROOT + "measured.sh";
    if (!write_entire_file(script, command + "\n")) return -1;
    if (!run_shell(sprint("/usr/bin/time -f %M -o '%' sh '%'", "%", rss, script))) return -1;
    std::string text;
    read_entire_file(rss, &text);
    return text.empty() ? -1 : std::stoll(text);
}

// A server on a copy of the prepared repository, without its users, so
// that the first login of the bench user makes it the administrator.
struct Get_Server {
    std::string folder = GET_ROOT + "server/", port = bench::free_port_text();
    Process process;
    bool ok = false;
    Get_Server() {
        delete_directory_recursive(folder);
        make_directory_recursive(folder);
        if (!run_shell(sprint("cp -r '%' '%' && cp '%' '%project.db'", SERVER + "1", folder, PREPARED_PROJECT_DB, folder)))
            return;
        // The key and certificate of an earlier start, so that no new RSA key is made.
        if (!run_shell(sprint("cp '%' '%' '%' 2>/dev/null || true", SERVER + "ssl_private_key.pem",
                              SERVER + "ssl_certificate.pem", folder)))
            return;
        std::string binary = std::string(KIV_BENCH_BINARY_DIR) + "/src/kiv";
        process_start(&process, {binary, "server", "-path", folder, "-port", port, "-log_level", "error",
                                 "-allow_non_empty_path", "true"});
        for (int i = 0; i < 6000 && !ok; i++) {  // a first start makes an RSA key
            Platform_Socket s;
            if (socket_connect(&s, "127.0.0.1", port, 100) == Socket_Error::NONE) {
                socket_close(&s);
                ok = true;
            }
            sleep_nanoseconds(10000000);
        }
    }
    ~Get_Server() {
        kill(process.pid, SIGTERM);
        process_wait(&process);
    }
};

void BM_KivGetLatest(benchmark::State &state) {
    Setup &s = setup();
    if (!s.ok) return state.SkipWithError("no workload");
    make_directory_recursive(GET_ROOT);
    Get_Server server;
    if (!server.ok) return state.SkipWithError("server did not start");
    const std::string kiv = std::string(KIV_BENCH_BINARY_DIR) + "/src/kiv";
    const std::string app = GET_ROOT + "app/", ws = GET_ROOT + "ws/", password = GET_ROOT + "password";
    (void)write_entire_file(password, "password123\npassword123\n");
    s64 peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        delete_directory_recursive(ws);
        delete_directory_recursive(app);
        make_directory_recursive(ws);
        make_directory_recursive(app);
        std::string env = sprint("cd '%' && LOCALAPPDATA='%' '%'", ws, app, kiv);
        bool ok = run_shell(
            sprint("% init -email bench@example.com -host 127.0.0.1:% < '%' > /dev/null", env, server.port, password));
        std::string cfg;
        ok = ok && read_entire_file(ws + ".kiv/workspace.cfg", &cfg) == Read_Result::OK;
        const std::string unplaced = " project_id = 0\n branch_id = 0\n";
        size_t at = cfg.find(unplaced);
        if (!ok || at == std::string::npos) return state.SkipWithError("init failed");
        cfg.replace(at, unplaced.size(), " project_id = 1\n branch_id = 1\n");
        (void)write_entire_file(ws + ".kiv/workspace.cfg", cfg, 0600);
        state.ResumeTiming();
        peak = run_measured(sprint("% get-latest > /dev/null", env));
        if (peak < 0) return state.SkipWithError("get-latest failed");
    }
    state.counters["MiB/s"] = benchmark::Counter((f64)s.workload.bytes / 1048576.0, benchmark::Counter::kIsRate);
    state.counters["peak_RSS_MiB"] = (f64)peak / 1024.0;
}

void BM_GitClone(benchmark::State &state) {
    Setup &s = setup();
    if (!s.ok) return state.SkipWithError("no workload");
    if (!installed("git")) return state.SkipWithError("git is not installed");
    const std::string bare = GET_ROOT + "bare.git", work = GET_ROOT + "git_src/", clone = GET_ROOT + "git_clone/";
    make_directory_recursive(GET_ROOT);
    if (!file_exists(bare + "/HEAD")) {
        delete_directory_recursive(work);
        std::string git = "git -c user.name=bench -c user.email=bench@example.com";
        if (!run_shell(sprint("mkdir -p '%' && cp -r '%'* '%' && cd '%' && git init -q && % add -A && % commit -qm "
                              "workload && git clone -q --bare . '%'",
                              work, ASSETS, work, work, git, git, bare)))
            return state.SkipWithError("could not make the bare repository");
    }
    s64 peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        delete_directory_recursive(clone);
        state.ResumeTiming();
        // file:// copies the objects as a remote would send them, rather than linking them.
        peak = run_measured(sprint("git clone -q 'file://%' '%'", bare, clone));
        if (peak < 0) return state.SkipWithError("git clone failed");
    }
    state.counters["MiB/s"] = benchmark::Counter((f64)s.workload.bytes / 1048576.0, benchmark::Counter::kIsRate);
    state.counters["peak_RSS_MiB"] = (f64)peak / 1024.0;
}

void BM_SvnCheckout(benchmark::State &state) {
    if (!installed("svnserve") || !installed("svn") || !installed("svnadmin"))
        return state.SkipWithError("svnserve is not installed");
    Setup &s = setup();
    if (!s.ok) return state.SkipWithError("no workload");
    const std::string repo = GET_ROOT + "svn_repo", checkout = GET_ROOT + "svn_checkout/";
    make_directory_recursive(GET_ROOT);
    if (!file_exists(repo + "/format") &&
        !run_shell(sprint("svnadmin create '%' && svn import -q -m workload '%' 'file://%'", repo, ASSETS, repo)))
        return state.SkipWithError("could not make the svn repository");
    std::string port = bench::free_port_text();
    Process serve;
    process_start(&serve,
                  {"svnserve", "-d", "--foreground", "--listen-host", "127.0.0.1", "--listen-port", port, "-r", repo});
    sleep_nanoseconds(300000000);
    s64 peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        delete_directory_recursive(checkout);
        state.ResumeTiming();
        peak = run_measured(sprint("svn checkout -q 'svn://127.0.0.1:%/' '%'", port, checkout));
        if (peak < 0) break;
    }
    kill(serve.pid, SIGTERM);
    process_wait(&serve);
    if (peak < 0) return state.SkipWithError("svn checkout failed");
    state.counters["MiB/s"] = benchmark::Counter((f64)s.workload.bytes / 1048576.0, benchmark::Counter::kIsRate);
    state.counters["peak_RSS_MiB"] = (f64)peak / 1024.0;
}

// The floor of a get: the same data decoded by lz4 into one file, then one
// flush of everything written.
void BM_Lz4DecodeAndSync(benchmark::State &state) {
    Setup &s = setup();
    if (!s.ok) return state.SkipWithError("no workload");
    make_directory_recursive(GET_ROOT);
    const std::string out = GET_ROOT + "lz4_decoded.bin";
    for (auto _ : state) {
        state.PauseTiming();
        (void)delete_file(out);
        run_shell("sync");
        state.ResumeTiming();
        if (!run_shell(sprint("lz4 -q -d -c '%' > '%' && sync", PACKED, out)))
            return state.SkipWithError("lz4 -d failed");
    }
    (void)delete_file(out);
    state.counters["MiB/s"] = benchmark::Counter((f64)s.workload.bytes / 1048576.0, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_KivGetLatest)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GitClone)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SvnCheckout)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lz4DecodeAndSync)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
