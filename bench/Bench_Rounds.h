#pragma once
// Side-by-side timing of kiv and the tools a user would otherwise pick: every
// round runs each side once, and every other round runs them in the reverse
// order, so that no side always follows the same neighbour on the disk. A
// side's figures are its best and its median time over the rounds and the
// peak resident memory of its largest process, and the CPU seconds (user
// and system) its processes took, beside the time.
//
// KIV_BENCH_ROUNDS sets the number of rounds (3 when not set; never fewer).
// A benchmark whose runs take a fraction of a second asks for more rounds
// of its own: three of those leave its best and median to the machine's
// noise of the moment.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "Platform/Platform_File.h"
#include "Platform/Platform_Sleep.h"
#include "Platform/Platform_Socket.h"

#include "Bench_Server.h"
#include "Bench_Workload.h"

namespace bench_rounds {

using namespace bench_workload;

inline int rounds(int at_least = 3) {
    std::string text = get_environment_variable("KIV_BENCH_ROUNDS");
    int n = text.empty() ? 3 : atoi(text.c_str());
    return std::max({n, 3, at_least});
}

// For the benchmarks whose runs take well under a second.
constexpr int QUICK_ROUNDS = 11;

// Writes of the setup reach the disk first, so that no timed step pays for
// another's writeback.
inline void settle() { (void)run_shell("sync"); }

// The CPU seconds of the last run_measured, -1 when it told none.
inline f64 last_cpu_seconds = -1;

// Runs a shell script under GNU time in folder; the peak resident KiB of its
// largest process, -1 when it failed. Its CPU seconds go to last_cpu_seconds.
inline s64 run_measured(const std::string &folder, const std::string &script) {
    last_cpu_seconds = -1;
    std::string rss = folder + "rss.txt", file = folder + "measured.sh";
    if (!write_entire_file(file, "set -e\n" + script + "\n")) return -1;
    if (!run_shell(sprint("/usr/bin/time -f '%M %U %S' -o '%' sh '%'", "%", "%", "%", rss, file))) return -1;
    std::string text;
    (void)read_entire_file(rss, &text);
    s64 kib = -1;
    f64 user = 0, system = 0;
    if (sscanf(text.c_str(), "%lld %lf %lf", (long long *)&kib, &user, &system) != 3) return -1;
    last_cpu_seconds = user + system;
    return kib;
}

struct Side {
    std::string name;  // the counters' prefix: "kiv", "svn", "git", "lz4"
    // Untimed work before the round's run (a fresh folder, a change); false
    // skips the benchmark with the side's name.
    std::function<bool(int round)> prepare;
    // The timed run: the peak resident KiB, -1 when it failed.
    std::function<s64(int round)> run;
    // Runs in the first this many rounds only (0: in all), for a peer too
    // slow to repeat whose figure has no goal.
    int only_rounds = 0;
    Array<f64> seconds;
    Array<f64> cpu_seconds;  // of the runs that told theirs
    s64 peak_kib = -1;
};

inline Side side(std::string name, std::function<bool(int round)> prepare, std::function<s64(int round)> run,
                 int only_rounds = 0) {
    Side s;
    s.name = std::move(name);
    s.prepare = std::move(prepare);
    s.run = std::move(run);
    s.only_rounds = only_rounds;
    return s;
}

inline f64 best(const Array<f64> &xs) { return *std::min_element(xs.begin(), xs.end()); }
inline f64 median(Array<f64> xs) {
    std::sort(xs.begin(), xs.end());
    size_t n = xs.size();
    return n % 2 ? xs[n / 2] : (xs[n / 2 - 1] + xs[n / 2]) / 2;
}

// Runs the rounds; on a failure the benchmark is skipped with the reason and
// false returned. The benchmark's time is the first side's best.
inline bool run_rounds(benchmark::State &state, Array<Side> &sides, int at_least = 3) {
    const int count = rounds(at_least);
    for (Side &s : sides) {
        s.seconds.clear();
        s.cpu_seconds.clear();
    }
    for (int round = 0; round < count; round++) {
        for (size_t k = 0; k < sides.size(); k++) {
            Side &s = sides[round % 2 ? sides.size() - 1 - k : k];
            if (s.only_rounds > 0 && round >= s.only_rounds) continue;
            if (s.prepare && !s.prepare(round)) {
                state.SkipWithError(sprint("could not prepare the % side", s.name).c_str());
                return false;
            }
            settle();
            last_cpu_seconds = -1;
            f64 t0 = now_seconds();
            s64 peak = s.run(round);
            f64 took = now_seconds() - t0;
            if (peak < 0) {
                state.SkipWithError(sprint("the % side failed", s.name).c_str());
                return false;
            }
            s.seconds.push_back(took);
            if (last_cpu_seconds >= 0) s.cpu_seconds.push_back(last_cpu_seconds);
            s.peak_kib = std::max(s.peak_kib, peak);
        }
    }
    for (const Side &s : sides) {
        state.counters[s.name + "_s"] = best(s.seconds);
        state.counters[s.name + "_median_s"] = median(s.seconds);
        if (s.peak_kib > 0) state.counters[s.name + "_peak_MiB"] = (f64)s.peak_kib / 1024.0;
        if (!s.cpu_seconds.empty()) {
            state.counters[s.name + "_cpu_s"] = best(s.cpu_seconds);
            state.counters[s.name + "_cpu_median_s"] = median(s.cpu_seconds);
        }
    }
    state.counters["rounds"] = count;
    state.SetIterationTime(best(sides[0].seconds));
    return true;
}

inline bool installed(const std::string &program) { return run_shell(sprint("command -v '%' > /dev/null", program)); }

inline const char *svn_missing() {
    if (!installed("svnserve") || !installed("svn") || !installed("svnadmin"))
        return "svn or svnserve is not installed";
    return nullptr;
}

// svnserve on 127.0.0.1 over a repository of its own, writable without a
// login; made anew (empty) by start, stopped when it goes.
struct Svnserve {
    std::string repo, port;
    Process serve;
    bool started = false;
    explicit Svnserve(std::string folder) : repo(std::move(folder)) {}
    std::string url() const { return sprint("svn://127.0.0.1:%/", port); }
    // keep: serve the repository already there (made by svnadmin and an import).
    bool start(bool keep = false) {
        stop();
        if (!keep) {
            delete_directory_recursive(repo);
            if (!run_shell(sprint("svnadmin create '%'", repo))) return false;
        }
        if (!write_entire_file(repo + "/conf/svnserve.conf", "[general]\nanon-access = write\n")) return false;
        port = free_port();
        if (!process_start(&serve, {"svnserve", "-d", "--foreground", "--listen-host", "127.0.0.1", "--listen-port",
                                    port, "-r", repo}))
            return false;
        started = true;
        for (int i = 0; i < 500; i++) {
            Platform_Socket s;
            if (socket_connect(&s, "127.0.0.1", port, 100) == Socket_Error::NONE) {
                socket_close(&s);
                return true;
            }
            sleep_nanoseconds(10000000);
        }
        return false;
    }
    void stop() {
        if (!started) return;
        kill(serve.pid, SIGTERM);
        process_wait(&serve);
        started = false;
    }
    ~Svnserve() { stop(); }
};

// A kiv server on a copy of a folder made by prepare_server, without its
// users, so that the first login of the bench user makes it the
// administrator.
struct Copied_Server {
    std::string folder, port = free_port();
    Process process;
    bool ok = false;
    // binary: the kiv to run, the built one when empty.
    Copied_Server(const std::string &prepared, const std::string &prepared_project_db, std::string to,
                  std::string binary = {})
        : folder(std::move(to)) {
        delete_directory_recursive(folder);
        make_directory_recursive(folder);
        if (!run_shell(
                sprint("cp -r '%01' '%' && cp '%' '%project.db'", prepared, folder, prepared_project_db, folder)))
            return;
        // The key and certificate of an earlier start, so that no new RSA key is made.
        (void)run_shell(
            sprint("cp '%ssl_private_key.pem' '%ssl_certificate.pem' '%' 2>/dev/null", prepared, prepared, folder));
        if (binary.empty()) binary = std::string(KIV_BENCH_BINARY_DIR) + "/src/kiv";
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
        // Kept for the next copy.
        (void)run_shell(
            sprint("cp -n '%ssl_private_key.pem' '%ssl_certificate.pem' '%' 2>/dev/null", folder, folder, prepared));
    }
    ~Copied_Server() {
        kill(process.pid, SIGTERM);
        process_wait(&process);
    }
};

// An empty workspace made by `kiv init` and placed on project 1, branch 1 of
// a server, ready for `kiv get-latest` (env() runs kiv in it).
struct Kiv_Workspace_Folder {
    std::string root, app, ws, binary;
    // binary: the kiv to run, the built one when empty.
    explicit Kiv_Workspace_Folder(std::string folder, std::string kiv = {})
        : root(std::move(folder)),
          app(root + "app/"),
          ws(root + "ws/"),
          binary(kiv.empty() ? std::string(KIV_BENCH_BINARY_DIR) + "/src/kiv" : std::move(kiv)) {}
    std::string env() const { return sprint("cd '%' && LOCALAPPDATA='%' '%'", ws, app, binary); }
    bool fresh(const std::string &port) {
        delete_directory_recursive(ws);
        delete_directory_recursive(app);
        make_directory_recursive(ws);
        make_directory_recursive(app);
        std::string password = root + "password";
        if (!write_entire_file(password, "password123\npassword123\n")) return false;
        if (!run_shell(
                sprint("% init -email bench@example.com -host 127.0.0.1:% < '%' > /dev/null", env(), port, password)))
            return false;
        std::string cfg;
        if (read_entire_file(ws + ".kiv/workspace.cfg", &cfg) != Read_Result::OK) return false;
        const std::string unplaced = " project_id = 0\n branch_id = 0\n";
        size_t at = cfg.find(unplaced);
        if (at == std::string::npos) return false;
        cfg.replace(at, unplaced.size(), " project_id = 1\n branch_id = 1\n");
        return write_entire_file(ws + ".kiv/workspace.cfg", cfg, 0600);
    }
    s64 get_latest() { return run_measured(root, sprint("% get-latest > /dev/null", env())); }
};

}  // namespace bench_rounds
