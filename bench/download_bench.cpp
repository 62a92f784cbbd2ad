// Downloading a committed revision over loopback TLS: the 790 MiB workload
// of 512 assets comes down through GET_BEGIN, GET_UPDATE and one
// DOWNLOAD_ASSETS, once by one client (with and without decoding the LZ4
// blocks) and once by twenty clients at a time, beside `lz4 -d` and `cat` of
// the same data. The server is the built kiv in its own process; its folder is
// prepared once with the repository model and kept for later runs.
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstring>

#include "Platform/Platform_File.h"
#include "Platform/Platform_Process.h"
#include "Platform/Platform_Sleep.h"
#include "Platform/Platform_Socket.h"
#include "Platform/Platform_Time.h"
#include "net/Kiv_Network.h"
#include "protocol/Kiv_Connection.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Chunk.h"
#include "repo/Kiv_Manifest.h"
#include "repo/Kiv_Project_Db.h"
#include "repo/Kiv_Repo_Files.h"
#include "repo/Kiv_Revision.h"
#include "users/Kiv_Vault.h"

#include "Bench_Server.h"
#include "Bench_Workload.h"

namespace {

using namespace bench_workload;

// Launches a kiv server as a child process; the constructor returns once the port accepts a
// connection, so a caller can log in straight away. stop() ends the process and reads its log, so
// it comes last.
struct Server_Process {
    std::string port;
    Process process;
    Server_Process() {
        port = free_port();
        std::string binary = std::string(KIV_BENCH_BINARY_DIR) + "/src/kiv";
        process_start(&process, {binary, "server", "-path", SERVER, "-port", port, "-log_level", "error",
                                 "-allow_non_empty_path", "true"});
        // Tries up to 6000 times with 10 ms of sleep in between, a minute of sleeping at the most.
        // The probe socket is closed at once and takes no further part.
        for (int i = 0; i < 6000; i++) {  // the first start makes an RSA key
            Platform_Socket s;
            if (socket_connect(&s, "127.0.0.1", port, 100) == Socket_Error::NONE) {
                socket_close(&s);
                break;
            }
            sleep_nanoseconds(10000000);
        }
    }
    // A missing log counts as 0 bytes, and stop() given that offset scans the log from its start.
    s64 log_size() const {
        File_Info info;
        return get_file_info(SERVER + "logs/log.txt", &info) ? info.size : 0;
    }
    // Stops it; the longest update of its whole run, and the longest logged
    // after the log had from_offset bytes (0 when none was slower than a tick), in milliseconds.
    std::pair<f64, f64> stop(s64 from_offset) {
        // The process has to be gone before the log is read, so that whatever it logs while
        // shutting down is in the file.
        kill(process.pid, SIGTERM);
        process_wait(&process);
        std::string log;
        read_entire_file(SERVER + "logs/log.txt", &log);
        // Should the log hold several such lines, rfind picks the last one, that of the run just
        // ended. The text is 23 characters long, so at + 23 is where the number begins, and stod
        // stops at the first character that is not part of it. Without such a line the result is
        // -1.
        size_t at = log.rfind("Longest server update: ");
        f64 longest = at == std::string::npos ? -1 : std::stod(log.substr(at + 23));
        f64 window = 0;
        const std::string slow = "Slow server update: ";
        // Starting at from_offset leaves out slow updates logged before the mark, such as those of
        // the logins. window stays 0 when nothing matches.
        for (size_t p = log.find(slow, (size_t)from_offset); p != std::string::npos; p = log.find(slow, p + 1))
            window = std::max(window, std::stod(log.substr(p + slow.size())));
        return {longest, window};
    }
};

// One client of the download, driven step by step so many run side by side.
struct Client {
    Kiv_Connection *c = kiv_connection_create();
    u64 next_id = 1;
    // Both count stored bytes, that is compressed blocks with their length prefixes, not decoded
    // ones. The download is over when received reaches expected.
    s64 expected = 0, received = 0;
    f64 started = 0, finished = 0;
    bool decode = false;
    Table<s64, std::string> pending;  // a transfer's stored bytes until whole
    Kiv_Decompressor decompressor = kiv_decompressor_alloc(KIV_CONTENT_BLOCK_KIB, KIV_CONTENT_RING_BLOCKS);
    // The stored size of each transfer as GET_UPDATE reported it. Transfer ids start at 1, so the
    // size of transfer 3 is at index 2.
    Array<s64> sizes;

    // The connection and the decompressor are released by hand, so a Client must not be copied;
    // BM_Download keeps each one behind a unique_ptr.
    ~Client() {
        kiv_decompressor_free(&decompressor);
        kiv_connection_destroy(c);
    }
    void push(Kiv_Command_Request r) {
        r.id = next_id++;
        // While the login is still under way, a request other than the two login ones is pushed
        // with the state set to AUTHENTICATED for the length of the call, then the earlier state
        // is put back. prepare() has already changed the state for good before it sends GET_BEGIN.
        Kiv_Connection_State state = c->state;
        if (state == Kiv_Connection_State::AUTHENTICATING && r.type != Kiv_Command_Type::LOGIN_START &&
            r.type != Kiv_Command_Type::LOGIN)
            c->state = Kiv_Connection_State::AUTHENTICATED;
        kiv_connection_push_request(c, &r);
        c->state = state;
    }
    // The next response, or false when none came in time.
    bool poll(Kiv_Command_Response *out) {
        // One network update and at most one message per call. A message that is not a response is
        // dropped and also gives false.
        kiv_connection_update(c);
        Kiv_Network_Message m;
        if (kiv_network_message_deserialize(c, &m) != Kiv_Network_Message_Result::MESSAGE) return false;
        if (m.type != Kiv_Network_Message_Type::RESPONSE) return false;
        // Responses are not matched to requests by id: a Client has one request under way at a
        // time, so whatever is queued is what was answered.
        kiv_connection_pop_all_requests(c);
        *out = std::move(m.response);
        return true;
    }
    Kiv_Command_Response wait(Kiv_Command_Request r) {
        push(std::move(r));
        Kiv_Command_Response out;
        f64 until = now_seconds() + 30;
        // Spins without sleeping, since poll() itself drives the connection. The first response to
        // come within 30 seconds is taken as the answer.
        while (now_seconds() < until && !poll(&out)) {}
        return out;
    }
    // Runs the untimed part of a get: connect, LOGIN_START, LOGIN, GET_BEGIN and GET_UPDATE, each
    // sent after the answer to the one before. Afterwards sizes and expected are filled and only
    // the download request remains. expected is added to and not reset, so call this once per
    // Client.
    bool prepare(const std::string &port, u64 machine, const Workload &workload) {
        const s64 num_assets = (s64)workload.files.size();
        kiv_connection_connect(c, "127.0.0.1", port, "bench");
        f64 until = now_seconds() + 30;
        while (c->state != Kiv_Connection_State::AUTHENTICATING && now_seconds() < until) kiv_connection_update(c);
        Kiv_Command_Request start;
        start.type = Kiv_Command_Type::LOGIN_START;
        start.data.login_start.email = "bench@example.com";
        start.data.login_start.machine_id = machine;
        start.data.login_start.app_version = {1, 0, 5, 0};
        if (wait(start).error != Kiv_Command_Error::NONE) return false;
        Kiv_Command_Request login;
        login.type = Kiv_Command_Type::LOGIN;
        login.data.login.machine_id = machine;
        login.data.login.hash = {1, 2, 3, 4};
        login.data.login.hash_type = Kiv_Login_Hash_Type::PASSWORD;
        login.data.login.full_cl_id = {1, 1, 1};
        Kiv_Command_Response r = wait(login);
        if (r.error != Kiv_Command_Error::NONE) return false;
        c->state = Kiv_Connection_State::AUTHENTICATED;
        c->auth_token = {machine, kiv_server_rehash(r.data.login.new_token_hash), r.data.login.time_expires};
        Kiv_Command_Request begin;
        begin.type = Kiv_Command_Type::GET_BEGIN;
        begin.data.get_begin = {1, 1, {1, 1}, num_assets};
        if (wait(begin).error != Kiv_Command_Error::NONE) return false;
        Kiv_Command_Request update;
        update.type = Kiv_Command_Type::GET_UPDATE;
        const u32 first_id = workload_asset_id(workload, 0);
        // Transfer i + 1 fetches asset first_id + i, which relies on the workload's assets having
        // consecutive ids. With a first_id of 10, the third asset is 12 and comes as transfer 3.
        for (s64 i = 0; i < num_assets; i++) {
            update.data.get_update.transfer_ids.push_back(i + 1);
            update.data.get_update.shelve_assets.push_back({1, 1, first_id + (u32)i});
        }
        r = wait(update);
        if (r.error != Kiv_Command_Error::NONE) return false;
        sizes = r.data.get_update.transfer_sizes;
        for (s64 s : sizes) expected += s;
        return true;
    }
    void start_download() {
        Kiv_Command_Request d;
        d.type = Kiv_Command_Type::DOWNLOAD_ASSETS;
        push(std::move(d));
        started = now_seconds();
    }
    // A page carries pieces of transfers back to back, and a transfer may be spread over several
    // pages. at is the running start of a piece: after one of 100 bytes, the next begins at 100.
    // It has to advance for every piece, decoded or not.
    void take(const Kiv_Download_Assets_Response &page) {
        size_t at = 0;
        for (size_t i = 0; i < page.transfer_ids.size(); i++) {
            s64 n = page.transfer_sizes[i];
            received += n;
            if (decode) {
                s64 id = page.transfer_ids[i];
                std::string &bytes = pending[id];
                bytes.append((const char *)page.bytes.data() + at, (size_t)n);
                // Decoding waits until the transfer is whole, so no block is cut by the end of a
                // page and the one decompressor gets the blocks of different transfers one
                // transfer after the other.
                if ((s64)bytes.size() == sizes[(size_t)id - 1]) {
                    // Each block is a 4-byte length followed by that many compressed bytes: a
                    // length of 100 at p = 0 puts the data at 4 and the next block at 104. p need
                    // not be aligned, hence the memcpy.
                    for (size_t p = 0; p + 4 <= bytes.size();) {
                        u32 len;
                        memcpy(&len, bytes.data() + p, 4);
                        kiv_decompress(&decompressor, (const u8 *)bytes.data() + p + 4, (s32)len);
                        p += 4 + len;
                    }
                    pending.erase(id);
                }
            }
            at += (size_t)n;
        }
    }
    // True once everything has come.
    bool step() {
        // finished doubles as the done flag, so its time is set once and stays while other clients
        // are still busy.
        if (finished > 0) return true;
        Kiv_Command_Response r;
        while (poll(&r)) {
            take(r.data.download_assets);
            kiv_command_reset(&r);
        }
        if (received >= expected) finished = now_seconds();
        return finished > 0;
    }
};

void BM_Cat(benchmark::State &state) {
    Setup &s = setup();
    if (!s.ok) return state.SkipWithError("no workload");
    std::string all;
    for (const std::string &f : s.workload.files) all += sprint(" '%0%'", ASSETS, f);
    for (auto _ : state) run_shell(sprint("cat% > /dev/null", all));
    state.counters["MiB/s"] = benchmark::Counter((f64)s.workload.bytes / 1048576.0, benchmark::Counter::kIsRate);
}

void BM_Lz4Decompress(benchmark::State &state) {
    Setup &s = setup();
    if (!s.ok) return state.SkipWithError("no workload");
    for (auto _ : state) run_shell(sprint("lz4 -q -d -c '%' > /dev/null", PACKED));
    // Counts the decoded bytes, not the size of the packed file, which keeps the rate comparable
    // with that of BM_Cat.
    state.counters["MiB/s"] = benchmark::Counter((f64)s.workload.bytes / 1048576.0, benchmark::Counter::kIsRate);
}

// arg 0: clients; arg 1: decode the blocks (single client only).
void BM_Download(benchmark::State &state) {
    Setup &s = setup();
    if (!s.ok) return state.SkipWithError("no workload");
    const s64 num_clients = state.range(0);
    f64 lowest = 0, mean = 0, longest_update = 0, longest_download_update = 0;
    s64 stored = 0;
    // Each iteration starts its own server and logs every client in before the clock starts; only
    // the span from t0 until the last client is done is reported.
    for (auto _ : state) {
        Server_Process server;
        Array<std::unique_ptr<Client>> clients;
        for (s64 i = 0; i < num_clients; i++) {
            clients.push_back(std::make_unique<Client>());
            clients.back()->decode = state.range(1) != 0;
            if (!clients.back()->prepare(server.port, 1000 + (u64)i, s.workload))
                return state.SkipWithError("the get could not be prepared");
        }
        stored = clients[0]->expected;
        sleep_nanoseconds(200000000);  // the log has written the logins
        s64 mark = server.log_size();
        f64 t0 = now_seconds();
        for (auto &c : clients) c->start_download();
        for (bool all = false; !all;) {
            all = true;
            // step() stands left of && so that every client is driven on each pass; the other way
            // round, clients after the first unfinished one would be skipped.
            for (auto &c : clients) all = c->step() && all;
            if (now_seconds() - t0 > 600) return state.SkipWithError("download stalled");
        }
        state.SetIterationTime(now_seconds() - t0);
        lowest = 1e30;
        mean = 0;
        for (auto &c : clients) {
            // This rate is in stored MiB over the client's own time, while MiB/s below counts
            // decoded MiB of all clients: 20 clients fetching 790 MiB each in 10 s show 1580 MiB/s
            // there.
            f64 rate = (f64)c->expected / 1048576.0 / (c->finished - c->started);
            lowest = std::min(lowest, rate);
            mean += rate / (f64)num_clients;
        }
        clients.clear();
        std::tie(longest_update, longest_download_update) = server.stop(mark);
    }
    state.counters["MiB/s"] =
        benchmark::Counter((f64)s.workload.bytes * (f64)num_clients / 1048576.0, benchmark::Counter::kIsRate);
    state.counters["stored_MiB"] = (f64)stored / 1048576.0;
    state.counters["client_min_MiB/s"] = lowest;
    state.counters["client_mean_MiB/s"] = mean;
    state.counters["longest_update_ms"] = longest_update;  // logins included: a password derivation costs about 10 ms
    state.counters["longest_download_update_ms"] = longest_download_update;  // 0: none beyond the 10 ms tick
}

}  // namespace

// The work is done in child processes, so the rate needs wall time; this process's own CPU time
// would be next to nothing.
BENCHMARK(BM_Cat)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lz4Decompress)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({20, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
