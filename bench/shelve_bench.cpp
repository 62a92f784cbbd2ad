// A shelve of the asset workload (bench/make_assets.py: 790 MiB in 512 files)
// to a kiv server over loopback TLS, from a client made of the program's own
// connection code, against `lz4 -1` of the same files and `cp -r` of them,
// all in one run.
//
// The client knows each file's checksum beforehand, as its file database
// does; the timed part is the conversation from SHELVE_BEGIN to SHELVE_END,
// with the files read during the uploads and up to 64 requests in flight.
// KIV_BENCH_SCALE scales every file (0.1 gives 79 MiB); TMPDIR names where
// the files go.
//
// Counters: MB/s of content for the shelve, lz4 -1 and cp; "vs_lz4" and
// "vs_cp" (our time over theirs); the server's peak resident memory.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <optional>
#include <xxhash.h>

#include "repo/Kiv_Chunk.h"

#include "Bench_Server.h"

namespace {

using namespace bench;

constexpr s64 UPLOAD_BYTES = 64000;  // content per UPLOAD_ASSET, leaving room for the frame's header
constexpr s64 MAX_IN_FLIGHT = 64;

// One generated file. path opens it on disk, while relative, such as "dir3/name", is the part that
// shelve() puts below a new folder for each shelve. checksum stays 0 for an empty file.
struct Asset {
    std::string path;
    std::string relative;
    s64 size = 0;
    u64 checksum = 0;
};

struct Workload {
    std::string folder;
    Array<Asset> assets;
    // Sum of the asset sizes in bytes; each MB/s counter is worked out from it.
    s64 total = 0;
};

f64 now_seconds() { return (f64)monotonic_nanoseconds() * 1e-9; }

// The process id keeps runs at the same time apart, and the closing slash lets callers append a
// name directly. With TMPDIR=/data and process 42 this gives /data/kiv_shelve_bench_42/.
std::string tmp_root() {
    std::string tmp = get_environment_variable("TMPDIR");
    return (tmp.empty() ? std::string("/tmp") : tmp) + "/kiv_shelve_bench_" + std::to_string(get_process_id()) + "/";
}

// Generates and reads the files on the first call only; later calls return the same object. The
// order in which the files are listed here is the order of assets, which shelve() relies on to
// match ids and transfers by index.
Workload &workload() {
    static Workload w = [] {
        Workload w;
        w.folder = tmp_root() + "assets/";
        delete_directory_recursive(tmp_root());
        make_directory_recursive(w.folder);
        std::string scale = get_environment_variable("KIV_BENCH_SCALE");
        std::string script = std::string(KIV_BENCH_SOURCE_DIR) + "/make_assets.py";
        Array<std::string_view> args = {"python3", script, w.folder};
        // Has to be a named variable: args holds views, so the text must live until the process
        // has started.
        std::string scale_arg = scale.empty() ? "1" : scale;
        args.push_back("--scale");
        args.push_back(scale_arg);
        Process p;
        bool ok = process_start(&p, args) && process_wait(&p).exit_code == 0;
        assert_and_break(ok);
        for (int d = 0; d < 16; d++) {
            Array<Directory_Entry> entries;
            list_directory(sprint("%dir%/", w.folder, d), &entries);
            for (const Directory_Entry &e : entries) {
                Asset a;
                a.relative = sprint("dir%/%", d, e.name);
                a.path = w.folder + a.relative;
                std::string bytes;
                read_entire_file(a.path, &bytes);
                a.size = (s64)bytes.size();
                a.checksum = a.size ? kiv_content_checksum(bytes.data(), a.size) : 0;
                w.total += a.size;
                w.assets.push_back(std::move(a));
            }
        }
        return w;
    }();
    return w;
}

// One connection and the count of its unanswered requests. The object owns the connection, so a
// copy would destroy it twice. failed is never cleared: after one error every later shelve on this
// client returns false.
struct Shelve_Client {
    Kiv_Connection *c = kiv_connection_create();
    u64 next_id = 1;
    s64 in_flight = 0;
    bool failed = false;

    ~Shelve_Client() { kiv_connection_destroy(c); }

    // Waits for the oldest answer.
    Kiv_Command_Response receive() {
        Kiv_Command_Response r;
        for (;;) {
            kiv_connection_update(c);
            if (c->state == Kiv_Connection_State::DISCONNECTED) {
                failed = true;
                return r;
            }
            Kiv_Network_Message m;
            // Loops until a whole message has arrived; messages that are not responses are
            // dropped.
            if (kiv_network_message_deserialize(c, &m) != Kiv_Network_Message_Result::MESSAGE) continue;
            if (m.type != Kiv_Network_Message_Type::RESPONSE) continue;
            // Answers are matched to requests by order alone: each response is taken to belong to
            // the oldest queued request, and no id is compared.
            kiv_command_reset(front(&c->requests));
            pop(&c->requests);
            in_flight--;
            if (m.response.error != Kiv_Command_Error::NONE) failed = true;
            return std::move(m.response);
        }
    }
    // Makes room before sending: with 64 requests in flight it takes one answer, leaving 63, and
    // the new request brings it back to 64. The answers taken here are thrown away, so an error in
    // them survives only in failed.
    void push(Kiv_Command_Request request) {
        while (in_flight >= MAX_IN_FLIGHT || !kiv_connection_can_push_request(c)) receive();
        request.id = next_id++;
        if (!kiv_connection_push_request(c, &request)) failed = true;
        in_flight++;
    }
    // Sends one request and then takes answers until none is outstanding. As answers come in
    // order, the last one belongs to this request, and those of all earlier pushes have been
    // checked by then too.
    Kiv_Command_Response call(Kiv_Command_Request request) {
        push(std::move(request));
        Kiv_Command_Response r;
        while (in_flight > 0) r = receive();
        return r;
    }
};

// One whole shelve of every asset onto a new changelist; false when any
// request failed.
bool shelve(Shelve_Client *client, const Workload &w, u64 shelve_id) {
    Kiv_Command_Request begin;
    begin.type = Kiv_Command_Type::SHELVE_BEGIN;
    begin.data.shelve_begin = {};
    begin.data.shelve_begin.shelve_id = shelve_id;
    begin.data.shelve_begin.project_id = 1;
    begin.data.shelve_begin.branch_id = 1;
    begin.data.shelve_begin.comment = "benchmark";
    // Every file is a new path as well as an added asset, so both counts equal the number of
    // files.
    begin.data.shelve_begin.num_renames = (s64)w.assets.size();
    begin.data.shelve_begin.num_changes = (s64)w.assets.size();
    // The answer is not looked at here; an error in it shows in failed, which is tested after the
    // renames.
    client->call(std::move(begin));

    Kiv_Command_Request renames;
    renames.type = Kiv_Command_Type::SHELVE_RENAMES;
    renames.data.shelve_renames.shelve_id = shelve_id;
    for (const Asset &a : w.assets)
        renames.data.shelve_renames.new_asset_paths.push_back(sprint("shelve%/%", shelve_id, a.relative));
    Kiv_Command_Response ids = client->call(std::move(renames));
    // The size test also guards the indexing below, where the id at position i is used for asset
    // i.
    if (client->failed || ids.data.shelve_renames.new_asset_ids.size() != w.assets.size()) return false;

    Kiv_Command_Request changes;
    changes.type = Kiv_Command_Type::SHELVE;
    changes.data.shelve.shelve_id = shelve_id;
    for (size_t i = 0; i < w.assets.size(); i++) {
        Kiv_Asset_Change ch;
        ch.asset_id = ids.data.shelve_renames.new_asset_ids[i];
        ch.type = Kiv_Asset_Change_Type::ADD;
        ch.size = w.assets[i].size;
        ch.checksum = w.assets[i].checksum;
        changes.data.shelve.changes.push_back(ch);
    }
    Kiv_Command_Response asked = client->call(std::move(changes));
    const auto &transfers = asked.data.shelve.required_transfers;
    // Every file must be asked for, empty ones included, so each shelve that succeeds has sent the
    // full content.
    if (client->failed || transfers.size() != w.assets.size()) return false;

    // Pieces of consecutive files fill each request, in the order asked.
    size_t index = 0;
    // Bytes of the current file already placed in requests, kept from one request to the next. A
    // file of 150,000 bytes goes out as 64,000, 64,000 and 22,000, and the third request has
    // 42,000 bytes left for the files after it.
    s64 sent = 0;
    File file;
    while (index < w.assets.size()) {
        Kiv_Command_Request up;
        up.type = Kiv_Command_Type::UPLOAD_ASSET;
        Kiv_Upload_Asset_Request &u = up.data.upload_asset;
        u.shelve_id = shelve_id;
        u.bytes.resize((size_t)UPLOAD_BYTES);
        s64 used = 0;
        // A request closes at 64,000 bytes or 16 pieces, whichever comes first: 16 files of 100
        // bytes make a request of 1,600 bytes.
        while (index < w.assets.size() && used < UPLOAD_BYTES && u.upload_transfers.size() < 16) {
            const Asset &a = w.assets[index];
            // Opened at a file's first piece and left open across requests, so that the next read
            // goes on where the last one stopped.
            if (!file_is_open(file) && !file_open(&file, a.path, File_Mode::READ)) return false;
            s64 take = std::min(a.size - sent, UPLOAD_BYTES - used);
            // An empty file skips the read but still adds a piece of length 0, which answers its
            // transfer. A file that has become shorter since it was measured ends the shelve here.
            if (take > 0 && file_read(file, u.bytes.data() + used, take) != take) return false;
            u.upload_transfers.push_back(Kiv_Transfer_Info{transfers[index].transfer_id, take});
            used += take;
            sent += take;
            if (sent == a.size) {
                file_close(&file);
                index++;
                sent = 0;
            }
        }
        // The buffer was sized for a full request; cut it to what was filled.
        u.bytes.resize((size_t)used);
        client->push(std::move(up));
        // The error may come from a much earlier upload, whose answer push() took while making
        // room.
        if (client->failed) return false;
    }
    Kiv_Command_Request end;
    end.type = Kiv_Command_Type::SHELVE_END;
    end.data.shelve_end.shelve_id = shelve_id;
    // Waits for the outstanding upload answers as well, so the test of failed below covers every
    // piece sent.
    Kiv_Command_Response r = client->call(std::move(end));
    return !client->failed && r.data.shelve_end.cl_revision == 1;
}

f64 run_timed(std::initializer_list<std::string_view> args) {
    f64 t0 = now_seconds();
    Process p;
    bool ok = process_start(&p, args) && process_wait(&p).exit_code == 0;
    assert_and_break(ok);
    return now_seconds() - t0;
}

// lz4 -1 of every file, each beside itself; the outputs are removed after.
f64 lz4_files(const Workload &w) {
    // With -m one process takes all the files, so its start is paid once, and -f overwrites
    // outputs that are already there.
    Array<std::string_view> args = {"lz4", "-1", "-q", "-f", "-m"};
    for (const Asset &a : w.assets) args.push_back(a.path);
    f64 t0 = now_seconds();
    Process p;
    bool ok = process_start(&p, args) && process_wait(&p).exit_code == 0;
    f64 took = now_seconds() - t0;
    assert_and_break(ok);
    // The outputs lie inside the workload folder, so any left behind would be copied, and timed,
    // by the cp that follows. The time was taken before this removal.
    for (const Asset &a : w.assets) delete_file(a.path + ".lz4");
    return took;
}

// A logged-in client of the server.
bool connect_client(Shelve_Client *client, const Bench_Server &server) {
    if (!handshake(client->c, server.port)) return false;
    Kiv_Command_Response login_response = login(client->c, Kiv_Login_Hash_Type::PASSWORD, PASSWORD);
    client->c->state = Kiv_Connection_State::AUTHENTICATED;
    client->c->auth_token.machine_id = MACHINE;
    client->c->auth_token.hash = kiv_server_rehash(login_response.data.login.new_token_hash);
    client->c->auth_token.time_expires = login_response.data.login.time_expires;
    return true;
}

// Takes a copy, since sorting reorders it. For an even count it gives the upper of the two middle
// values: 1, 2, 3, 4 gives 3.
f64 median_of(Array<f64> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// KIV_BENCH_BASELINE=<another kiv binary> adds a server of it, shelved to in
// the same iterations (in reversed order every other one), for a before and
// after: counters base_MB/s and base_vs_lz4.
void BM_shelve_workload(benchmark::State &state) {
    Workload &w = workload();
    static Bench_Server server("bench_shelve_server");
    const std::string baseline = get_environment_variable("KIV_BENCH_BASELINE");
    // Stays empty unless a baseline is named; whether it holds a server decides below if the
    // second client connects and if the base counters appear.
    static std::optional<Bench_Server> base_server;
    if (!baseline.empty() && !base_server) base_server.emplace("bench_shelve_base_server", baseline);
    Shelve_Client client, base_client;
    if (!connect_client(&client, server) || (base_server && !connect_client(&base_client, *base_server))) {
        state.SkipWithError("no connection");
        return;
    }

    std::string copy_target = tmp_root() + "copy";
    Array<f64> kiv_times, base_times, lz4_times;
    f64 best_cp = 1e300;
    // Shared by both servers, so neither sees an id twice in this loop. With a baseline, round 0
    // gives 1 to ours and 2 to the base, and round 1 gives 3 to the base and 4 to ours.
    u64 shelve_id = 1;
    int round = 0;
    for (auto _ : state) {
        lz4_times.push_back(lz4_files(w));
        // cp -r into a folder that exists would copy below it instead of creating it.
        delete_directory_recursive(copy_target);
        best_cp = std::min(best_cp, run_timed({"cp", "-r", w.folder, copy_target}));
        delete_directory_recursive(copy_target);
        f64 took = 0;
        for (int k = 0; k < 2; k++) {
            // Even rounds run ours at k = 0 and the base at k = 1; odd rounds swap them. Without a
            // baseline the other turn is skipped and uses no id.
            bool ours = (k == 0) == (round % 2 == 0);
            if (!ours && !base_server) continue;
            f64 t0 = now_seconds();
            if (!shelve(ours ? &client : &base_client, w, shelve_id++)) {
                state.SkipWithError("shelve failed");
                return;
            }
            f64 t = now_seconds() - t0;
            (ours ? kiv_times : base_times).push_back(t);
            if (ours) took = t;
        }
        round++;
        // Only our own shelve counts as the iteration's time; lz4, cp and the baseline are left
        // out of it.
        state.SetIterationTime(took);
    }
    // Decimal megabytes, unlike the "MiB" counter: 790 MiB is about 828 MB.
    f64 mb = (f64)w.total / 1e6;
    // The rates and ratios use the fastest round, with medians beside them. At least three rounds
    // run and a failed one returns early, so the lists are not empty here.
    f64 best = *std::min_element(kiv_times.begin(), kiv_times.end());
    f64 best_lz4 = *std::min_element(lz4_times.begin(), lz4_times.end());
    state.SetBytesProcessed((s64)state.iterations() * w.total);
    state.counters["MB/s"] = mb / best;
    state.counters["median_MB/s"] = mb / median_of(kiv_times);
    state.counters["lz4_1_MB/s"] = mb / best_lz4;
    state.counters["lz4_1_median_MB/s"] = mb / median_of(lz4_times);
    state.counters["cp_MB/s"] = mb / best_cp;
    // Above 1 means the shelve was slower: 2.0 s against 1.6 s gives 1.25.
    state.counters["vs_lz4"] = best / best_lz4;
    state.counters["vs_cp"] = best / best_cp;
    state.counters["server_peak_MiB"] = (f64)server.peak_resident_kib() / 1024.0;
    if (base_server) {
        f64 base_best = *std::min_element(base_times.begin(), base_times.end());
        state.counters["base_MB/s"] = mb / base_best;
        state.counters["base_median_MB/s"] = mb / median_of(base_times);
        state.counters["base_vs_lz4"] = base_best / best_lz4;
        state.counters["base_server_peak_MiB"] = (f64)base_server->peak_resident_kib() / 1024.0;
    }
    state.counters["files"] = (f64)w.assets.size();
    state.counters["MiB"] = (f64)w.total / 1048576.0;
}
// KIV_BENCH_ROUNDS sets the iterations (3 when not set; never fewer).
BENCHMARK(BM_shelve_workload)
    ->Iterations(std::max(3, atoi(getenv("KIV_BENCH_ROUNDS") ? getenv("KIV_BENCH_ROUNDS") : "3")))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Registered last so that it runs after the shelves, which read the files it deletes; workload()
// would not generate them again in this process.
void BM_cleanup(benchmark::State &state) {
    for (auto _ : state) delete_directory_recursive(tmp_root());
}
BENCHMARK(BM_cleanup)->Iterations(1);

}  // namespace
