// The start of `kiv server` as a user runs it, on a folder with 5,000
// committed changelists (each adding 10 files with their content stored),
// until it accepts a connection: every stored file it needs is read and
// checked against the others first. Interleaved with the start of a server
// whose project holds no changelist, the cost of the folder's size beside
// that of the process itself.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <csignal>

#include "Platform/Platform_Time.h"

#include "Bench_Gui_Fixture.h"
#include "Bench_Server.h"

namespace {

using namespace bench;

constexpr u32 CHANGELISTS = 5000;
constexpr s32 ROUNDS = 9;

std::string folder_of(u32 changelists) {
    return std::string(KIV_BENCH_BINARY_DIR) + "/server_start_" + std::to_string(changelists) + "/";
}

// Milliseconds from the start of `kiv server` on the folder to its first
// accepted connection; below 0 when it never accepted one. first: the
// first start, after which its first user logs in, as a new server's
// administrator would (a served folder has its users and vault).
f64 start_ms(u32 changelists, bool first = false) {
    const std::string port = free_port_text();
    const std::string binary = std::string(KIV_BENCH_BINARY_DIR) + "/src/kiv";
    const std::string folder = folder_of(changelists);
    const u64 t0 = monotonic_nanoseconds();
    Process p;
    if (!process_start(&p, {binary, "server", "-path", folder, "-port", port, "-log_level", "error",
                            "-allow_non_empty_path", "true"}))
        return -1;
    f64 ms = -1;
    while (monotonic_nanoseconds() - t0 < 30000000000ull) {
        Platform_Socket s;
        if (socket_connect(&s, "127.0.0.1", port, 50) == Socket_Error::NONE) {
            ms = (f64)(monotonic_nanoseconds() - t0) / 1e6;
            socket_close(&s);
            if (first) {
                Kiv_Connection *c = kiv_connection_create();
                if (!handshake(c, port) ||
                    login(c, Kiv_Login_Hash_Type::PASSWORD, PASSWORD).error != Kiv_Command_Error::NONE)
                    ms = -1;
                kiv_connection_destroy(c);
            }
            break;
        }
        if (process_poll(&p).type != Process_Result_Type::STILL_RUNNING) break;
        sleep_nanoseconds(500000);
    }
    kill(p.pid, SIGTERM);
    process_wait(&p);
    return ms;
}

// A server folder whose project "Bench" has one branch and `changelists`
// commits of 10 files each, written as a commit leaves them (by the GUI
// benches' repository writer, on tmpfs, then copied); a marker keeps it
// for the next run.
bool prepare(u32 changelists) {
    const std::string server = folder_of(changelists);
    const std::string marker = server + "prepared";
    if (file_exists(marker)) return true;
    delete_directory_recursive(server);
    const std::string staging = sprint("/dev/shm/kiv_server_start_bench_%/", get_process_id());
    delete_directory_recursive(staging);
    make_directory_recursive(staging);
    bool ok = bench_gui::write_repository(staging, changelists);
    kiv_repo_set_server_role(false);
    ok = ok && bench_workload::run_shell(sprint("cp -r '%' '%'", staging, server));
    delete_directory_recursive(staging);
    // The first start writes the admin log, the settings, the key and the
    // certificate, and the first login the users and the vault: the starts
    // measured read them.
    return ok && start_ms(changelists, true) >= 0 && write_entire_file(marker, "");
}

f64 median(Array<f64> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_ServerStart(benchmark::State &state) {
    if (!prepare(CHANGELISTS) || !prepare(0)) {
        state.SkipWithError("could not prepare the server folders");
        return;
    }
    Array<f64> full, empty;
    for (auto _ : state) {
        // Interleaved, so that the machine's load weighs on both alike.
        for (s32 round = 0; round < ROUNDS; round++) {
            full.push_back(start_ms(CHANGELISTS));
            empty.push_back(start_ms(0));
            if (full.back() < 0 || empty.back() < 0) {
                state.SkipWithError("a server did not start");
                return;
            }
        }
    }
    state.counters["start_ms_median"] = median(full);
    state.counters["start_ms_longest"] = *std::max_element(full.begin(), full.end());
    state.counters["empty_start_ms_median"] = median(empty);
}
BENCHMARK(BM_ServerStart)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
