// Fifty clients against one server for a few minutes (KIV_LOAD_SECONDS,
// default 180): each logs in, then loops getting latest, locking and
// editing a file of its own folder (or adding one), committing it (the
// commit releases its lock) and, every other cycle, taking and releasing a
// lock on one of a few shared files that the others want too.
//
// Every client is a process of its own, forked from this one, running the
// program's own client code at the client's own tick rate, as fifty users'
// programs would: the application record is global, so clients cannot share
// a process, and one thread driving them all would hold the load back. The
// server is forked first and runs exactly as `kiv server` does, its update
// wrapped to record how long each tick's work took, at a raised priority so
// that the clients' CPU time does not count as its own (a server has its
// machine to itself). The clients' workspaces are in memory (/dev/shm) for
// the same reason: their saves must not queue on the server's disk.
// Everything the children measure goes to shared memory.
//
// KIV_LOAD_CLIENTS runs fewer clients, KIV_LOAD_SERVER_DIR puts the server's
// folder elsewhere (another disk, or memory to see what its saves cost),
// KIV_LOAD_KEEP keeps the client folders for reading their logs.
//
// Reports operations and protocol requests per second, the server's tick
// times, errors (failed queue entries, error log lines of clients and
// server, lost connections, operations that never ended), per-client cycles
// and starved clients, and the server's resident memory before the clients
// connect and with all of them connected.
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/Platform_Signals.h"
#include "cli/Kiv_Cli.h"
#include "server/Kiv_Server.h"
#include "users/Kiv_Vault.h"

#include "Bench_Clients.h"
#include "Bench_Server.h"

namespace {

using namespace bench;

constexpr s32 MAX_CLIENTS = 50;
// Fewer with KIV_LOAD_CLIENTS, for looking into a fault.
s32 CLIENTS = MAX_CLIENTS;
constexpr s32 SHARED_FILES = 6;
constexpr s64 MAX_TICKS = 1 << 20;
constexpr f64 OPERATION_TIMEOUT = 60;

struct Shared {
    std::atomic<s32> recording{0};
    std::atomic<s32> go{0};
    std::atomic<s32> stop{0};
    std::atomic<s32> release{0};
    std::atomic<s64> tick_count{0};
    Client_Report clients[MAX_CLIENTS + 1];  // the last one seeds the shared files
    f32 tick_ms[MAX_TICKS];
};

Shared *shared = nullptr;

f64 now() { return (f64)monotonic_nanoseconds() / 1e9; }

s64 resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
    return 0;
}

constexpr s32 SEED = MAX_CLIENTS;
std::string email_of(s32 i) { return i == SEED ? "seed@example.com" : sprint("user%@example.com", i); }
std::string shared_path(s32 k) { return sprint("shared/s%.txt", k); }

std::string small_text(s32 client, s64 cycle) {
    std::string s = sprint("client % cycle %\n", client, cycle);
    while (s.size() < 2048) s += sprint("line % of client % at cycle %\n", s.size(), client, cycle);
    return s;
}

// ---- The server process --------------------------------------------------------

Kiv_Role_Update_Result recorded_server_update(f32 delta_time) {
    Kiv_Server_Update_Result r = kiv_server_update(app->server, delta_time);
    if (shared->recording.load(std::memory_order_relaxed)) {
        s64 at = shared->tick_count.fetch_add(1);
        if (at < MAX_TICKS) shared->tick_ms[at] = (f32)(r.seconds * 1000.0);
    }
    return Kiv_Role_Update_Result{r.seconds, 0, r.quit, r.wake_at};
}

[[noreturn]] void run_server(const std::string &folder, const std::string &port) {
    // A server has its machine to itself; here it shares the cores with the
    // fifty clients (and whatever else runs), which must not be what its tick
    // times measure. Refused without the right, and then it runs as it is.
    (void)setpriority(PRIO_PROCESS, 0, -10);
    ignore_broken_pipe_signal();
    platform_reduce_timer_slack();
    context.log_verbose = true;
    app = new Kiv_App{};
    kiv_app_init(app, KIV_VERSION);
    // Fifty clients on one address log in at once: more than a server lets
    // wait from one address by default.
    Array<std::string_view> args = {"kiv",
                                    "server",
                                    "-path",
                                    folder,
                                    "-port",
                                    port,
                                    "-allow_non_empty_path",
                                    "true",
                                    "-log_level",
                                    "error",
                                    "-max_unauthenticated_per_address",
                                    "64"};
    if (!kiv_cli_handle_command(args)) kiv_run_loop(&recorded_server_update);
    kiv_cli_leave(app);
    _exit(app->exit_code);
}

// ---- The admin: adds the users ---------------------------------------------------

bool add_users(const std::string &port, std::string *why) {
    Kiv_Connection *c = kiv_connection_create();
    bool ok = handshake(c, port);
    Kiv_Command_Response r;
    if (ok) {
        Kiv_Command_Request start;
        start.type = Kiv_Command_Type::LOGIN_START;
        start.data.login_start.email = "admin@example.com";
        start.data.login_start.machine_id = MACHINE;
        start.data.login_start.app_version = {1, 0, 5, 0};
        ok = exchange(c, start, &r) && r.error == Kiv_Command_Error::NONE;
        if (!ok) *why = sprint("admin LOGIN_START: %", r.error);
    }
    if (ok) {
        u32 user_id = r.data.login_start.user_id;
        Kiv_Command_Request login;
        login.type = Kiv_Command_Type::LOGIN;
        login.data.login.machine_id = MACHINE;
        login.data.login.hash = PASSWORD;
        login.data.login.hash_type = Kiv_Login_Hash_Type::PASSWORD;
        ok = exchange(c, login, &r) && r.error == Kiv_Command_Error::NONE;
        if (!ok) *why = sprint("admin LOGIN: %", r.error);
        c->state = Kiv_Connection_State::AUTHENTICATED;
        c->user_id = user_id;
        c->auth_token.machine_id = MACHINE;
        c->auth_token.hash = kiv_server_rehash(r.data.login.new_token_hash);
        c->auth_token.time_expires = r.data.login.time_expires;
    }
    for (s32 i = 0; ok && i <= MAX_CLIENTS; i++) {
        Kiv_Command_Request add;
        add.type = Kiv_Command_Type::USER_ADD;
        std::string email = email_of(i);
        add.data.user_add.user_data = {0, Kiv_User_Role::NORMAL, email, email.substr(0, email.find('@')), 0};
        ok = exchange(c, add, &r) && r.error == Kiv_Command_Error::NONE;
        if (!ok) *why = sprint("USER_ADD %: %", email, r.error);
    }
    kiv_connection_destroy(c);
    return ok;
}

// ---- A client process --------------------------------------------------------------

// Queues one operation and ticks until the client has nothing left; counts it.
bool run_op(Load_Client &w, Client_Report *r, const char *what, const std::function<void()> &queue, bool settle) {
    const s64 failed_before = w.c->request_queue.num_failed;
    queue();
    bool done = w.tick_until([&] { return settle ? w.settled() : w.idle(); }, OPERATION_TIMEOUT);
    if (done)
        r->ops += 1;
    else
        r->stuck += 1;
    r->requests = (s64)w.c->last_request_id;
    r->failed = w.c->request_queue.num_failed;
    if ((!done || r->failed > failed_before) && r->first_error[0] == 0) {
        std::string why = sprint("% %: %", what, done ? "failed" : "did not end", last_complaint);
        memcpy(r->first_error, why.data(), std::min(why.size(), sizeof(r->first_error) - 1));
    }
    return done;
}

void client_cycles(Load_Client &w, s32 me, Client_Report *r) {
    s64 files = 0;  // files added to my folder so far
    for (s64 cycle = 0; !shared->stop.load(); cycle++) {
        // Latest first: another client's commit must not make mine stale.
        if (!run_op(
                w, r, "get latest", [&] { w.queue_get_latest(); }, true))
            continue;

        bool add = files == 0 || cycle % 4 == 0;
        std::string mine = sprint("c%/f%.txt", me, add ? files : (cycle % files));
        if (!add && !run_op(
                        w, r, "lock", [&] { w.queue_lock(mine); }, false))
            continue;
        if (!w.put(mine, small_text(me, cycle))) {
            r->errors += 1;
            continue;
        }
        if (add) files += 1;
        if (!run_op(
                w, r, "reconcile", [&] { w.queue_reconcile(mine, add); }, false))
            continue;
        if (!run_op(
                w, r, "commit", [&] { w.queue_commit(sprint("client % cycle %", me, cycle)); }, false))
            continue;

        if (cycle % 2 == 1) {
            std::string other = shared_path((s32)((me + cycle) % SHARED_FILES));
            if (!run_op(
                    w, r, "shared lock", [&] { w.queue_lock(other); }, false))
                continue;
            // Held a moment, so that others asking meanwhile wait for it.
            w.tick_until([] { return false; }, 0.1);
            if (!run_op(
                    w, r, "shared unlock", [&] { w.queue_unlock(other); }, false))
                continue;
        }
        r->cycles += 1;
    }
}

[[noreturn]] void run_client(const std::string &root, const std::string &port, s32 me) {
    ignore_broken_pipe_signal();
    platform_reduce_timer_slack();
    context.log_verbose = true;  // as the program runs
    Client_Report *r = &shared->clients[me];
    std::string folder = root + sprint("client%/", me);
    delete_directory_recursive(folder);
    client_app_init(folder);
    {
        Load_Client w;
        if (!w.open(folder, port, email_of(me), r)) {
            r->state = -1;
            _exit(1);
        }
        r->requests = (s64)w.c->last_request_id;
        if (me == SEED) {
            // The seed: the shared files everyone locks now and then.
            for (s32 k = 0; k < SHARED_FILES; k++) w.put(shared_path(k), small_text(-1, k));
            bool ok =
                run_op(
                    w, r, "seed reconcile",
                    [&] { kiv_client_request_reconcile(&w.c->ws, Kiv_Reconcile_Type::FULL, false, nullptr); }, false) &&
                run_op(
                    w, r, "seed commit", [&] { w.queue_commit("shared files"); }, false) &&
                w.head() > 0;
            r->state = ok && r->failed == 0 ? 3 : -1;
            _exit(ok ? 0 : 1);
        }
        r->state = 1;
        while (!shared->go.load()) w.tick();
        client_cycles(w, me, r);
        r->state = 2;
        // Stays connected until the parent has measured the server.
        while (!shared->release.load()) w.tick();
        r->requests = (s64)w.c->last_request_id;
        r->failed = w.c->request_queue.num_failed;
    }
    r->state = 3;
    _exit(0);
}

// ---- The run -----------------------------------------------------------------------

f64 percentile(Array<f32> &sorted, f64 p) {
    if (sorted.empty()) return 0;
    size_t at = (size_t)std::min<f64>((f64)sorted.size() - 1, p * (f64)(sorted.size() - 1) + 0.5);
    return sorted[at];
}

s64 count_error_lines(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    s64 n = 0;
    while (std::getline(in, line))
        if (line.find("[ERROR]") != std::string::npos) n++;
    return n;
}

bool wait_for(const std::function<bool()> &done, f64 seconds) {
    f64 until = now() + seconds;
    while (now() < until) {
        if (done()) return true;
        sleep_nanoseconds(20000000);
    }
    return done();
}

void BM_FiftyClients(benchmark::State &state) {
    f64 seconds = 180;
    if (const char *s = getenv("KIV_LOAD_SECONDS"); s && atof(s) > 0) seconds = atof(s);
    if (const char *s = getenv("KIV_LOAD_CLIENTS"); s && atoi(s) > 0) CLIENTS = std::min(atoi(s), MAX_CLIENTS);
    const std::string root = std::string(KIV_BENCH_BINARY_DIR) + "/load_bench/";
    // The clients stand for fifty other machines: their workspaces go to
    // memory, so that their saves do not queue on the server's disk.
    std::string clients_root = sprint("/dev/shm/kiv_load_bench_%/", getpid());
    if (const char *s = getenv("KIV_LOAD_CLIENT_DIR"); s && *s)
        clients_root = std::string(s) + "/";
    else if (!file_exists("/dev/shm/"))
        clients_root = root + "clients/";
    // The server's folder may be put elsewhere to compare disks.
    std::string server_folder = root + "server/";
    if (const char *s = getenv("KIV_LOAD_SERVER_DIR"); s && *s) server_folder = std::string(s) + "/server/";
    const std::string keys = root + "keys/";

    for (auto _ : state) {
        void *memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            state.SkipWithError("no shared memory");
            return;
        }
        shared = new (memory) Shared();

        // The server's key is made once and kept: making one takes a while.
        make_directory_recursive(keys);
        delete_directory_recursive(server_folder);
        make_directory_recursive(server_folder);
        for (const char *name : {"ssl_private_key.pem", "ssl_certificate.pem"})
            if (file_exists(keys + name)) copy_file(keys + name, server_folder + name, true);
        set_file_permissions(server_folder + "ssl_private_key.pem", 0600);

        std::string port = free_port();

        pid_t server = fork();
        if (server == 0) run_server(server_folder, port);
        Array<pid_t> children;
        std::string failure;
        auto fail = [&](std::string why) {
            if (failure.empty()) failure = std::move(why);
        };
        bool up = wait_for(
            [&] {
                Platform_Socket s;
                if (socket_connect(&s, "127.0.0.1", port, 100) != Socket_Error::NONE) return false;
                socket_close(&s);
                return true;
            },
            120);
        if (!up) fail("the server did not start");
        for (const char *name : {"ssl_private_key.pem", "ssl_certificate.pem"})
            if (!file_exists(keys + name)) copy_file(server_folder + name, keys + name, true);

        std::string why;
        if (failure.empty() && !add_users(port, &why)) fail(why);

        // The shared files, committed by a client of their own.
        if (failure.empty()) {
            pid_t seed = fork();
            if (seed == 0) run_client(clients_root, port, SEED);
            int status = 0;
            waitpid(seed, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                fail(sprint("the seed client failed: %", shared->clients[SEED].first_error));
        }

        sleep_nanoseconds(500000000);
        s64 base_kib = resident_kib(server);
        // The start-up probe's connection is logged as a failed handshake.
        s64 server_errors_before = count_error_lines(server_folder + "logs/log.txt");
        f64 login_start = now();
        if (failure.empty()) {
            for (s32 i = 0; i < CLIENTS; i++) {
                pid_t p = fork();
                if (p == 0) run_client(clients_root, port, i);
                children.push_back(p);
            }
            if (!wait_for(
                    [&] {
                        for (s32 i = 0; i < CLIENTS; i++)
                            if (shared->clients[i].state.load() < 1) return false;
                        return true;
                    },
                    300))
                fail("not every client logged in");
            for (s32 i = 0; i < CLIENTS; i++)
                if (shared->clients[i].state.load() < 0)
                    fail(sprint("client % failed to log in: %", i, shared->clients[i].first_error));
        }
        f64 login_seconds = now() - login_start;
        sleep_nanoseconds(500000000);
        s64 connected_kib = resident_kib(server);

        f64 start = now();
        s64 requests_before = 0;
        for (s32 i = 0; i < CLIENTS; i++) requests_before += shared->clients[i].requests.load();
        shared->recording = 1;
        shared->go = 1;
        if (failure.empty()) sleep_nanoseconds((s64)(seconds * 1e9));
        shared->stop = 1;
        wait_for(
            [&] {
                for (s32 i = 0; i < CLIENTS; i++)
                    if (shared->clients[i].state.load() == 1) return false;
                return true;
            },
            OPERATION_TIMEOUT * 3);
        f64 elapsed = now() - start;
        shared->recording = 0;
        s64 end_kib = resident_kib(server);
        shared->release = 1;
        for (pid_t p : children) {
            bool gone = wait_for([&] { return waitpid(p, nullptr, WNOHANG) == p; }, 30);
            if (!gone) {
                kill(p, SIGKILL);
                waitpid(p, nullptr, 0);
            }
        }
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
        if (getenv("KIV_LOAD_KEEP") == nullptr) delete_directory_recursive(clients_root);

        // ---- Figures ----
        s64 ops = 0, requests = -requests_before, failed = 0, client_errors = 0, lost = 0, stuck = 0;
        Array<s64> cycles;
        std::string first_error;
        for (s32 i = 0; i < CLIENTS; i++) {
            Client_Report &r = shared->clients[i];
            ops += r.ops;
            requests += r.requests;
            failed += r.failed;
            client_errors += r.errors;
            lost += r.lost_connections;
            stuck += r.stuck;
            cycles.push_back(r.cycles);
            if (first_error.empty() && r.first_error[0]) first_error = sprint("client %: %", i, r.first_error);
        }
        s64 server_errors = count_error_lines(server_folder + "logs/log.txt") - server_errors_before;
        std::sort(cycles.begin(), cycles.end());
        s64 median = cycles.empty() ? 0 : cycles[cycles.size() / 2];
        s64 starved = 0;
        for (s64 n : cycles)
            if (n == 0 || n * 4 < median) starved++;
        s64 ticks = std::min(shared->tick_count.load(), MAX_TICKS);
        Array<f32> tick_ms(shared->tick_ms, shared->tick_ms + ticks);
        std::sort(tick_ms.begin(), tick_ms.end());
        s64 errors = failed + client_errors + server_errors + lost + stuck + (failure.empty() ? 0 : 1);

        auto &k = state.counters;
        k["requests_per_s"] = (f64)requests / elapsed;
        k["ops_per_s"] = (f64)ops / elapsed;
        k["tick_median_ms"] = percentile(tick_ms, 0.5);
        k["tick_p99_ms"] = percentile(tick_ms, 0.99);
        k["tick_max_ms"] = tick_ms.empty() ? 0 : tick_ms.back();
        k["errors"] = (f64)errors;
        k["starved_clients"] = (f64)starved;
        k["cycles_min"] = cycles.empty() ? 0 : (f64)cycles.front();
        k["cycles_median"] = (f64)median;
        k["cycles_max"] = cycles.empty() ? 0 : (f64)cycles.back();
        k["server_base_MiB"] = (f64)base_kib / 1024.0;
        k["server_MiB_per_client"] = (f64)(connected_kib - base_kib) / 1024.0 / CLIENTS;
        k["server_end_MiB_per_client"] = (f64)(end_kib - base_kib) / 1024.0 / CLIENTS;

        printf(
            "load: %d clients %.0f s: %.1f ops/s %.1f requests/s, tick median %.3f p99 %.3f max %.3f ms (%lld "
            "ticks), errors %lld (failed %lld, client error lines %lld, server error lines %lld, lost connections "
            "%lld, stuck %lld), cycles min %lld median %lld max %lld, starved %lld, server base %.1f MiB, %.3f MiB "
            "per client connected (%.3f at the end), logins took %.1f s\n",
            CLIENTS, elapsed, (f64)ops / elapsed, (f64)requests / elapsed, percentile(tick_ms, 0.5),
            percentile(tick_ms, 0.99), tick_ms.empty() ? 0.0 : (f64)tick_ms.back(), (long long)ticks, (long long)errors,
            (long long)failed, (long long)client_errors, (long long)server_errors, (long long)lost, (long long)stuck,
            (long long)(cycles.empty() ? 0 : cycles.front()), (long long)median,
            (long long)(cycles.empty() ? 0 : cycles.back()), (long long)starved, (f64)base_kib / 1024.0,
            (f64)(connected_kib - base_kib) / 1024.0 / CLIENTS, (f64)(end_kib - base_kib) / 1024.0 / CLIENTS,
            login_seconds);
        if (!failure.empty()) printf("load: run failed: %s\n", failure.c_str());
        if (!first_error.empty()) printf("load: first client error: %s\n", first_error.c_str());
        fflush(stdout);
        if (!failure.empty()) state.SkipWithError(failure.c_str());
        shared->~Shared();
        munmap(memory, sizeof(Shared));
        shared = nullptr;
    }
}
BENCHMARK(BM_FiftyClients)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
