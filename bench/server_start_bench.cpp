// The start of `kiv server` as a user runs it, on a folder with 5,000
// committed changelists (each adding a file with its content stored),
// until it accepts a connection: every stored file it needs is read and
// checked against the others first. Interleaved with the start of a server
// whose project holds no changelist, the cost of the folder's size beside
// that of the process itself.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <csignal>

#include "Platform/Platform_Time.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Lock_Db.h"
#include "repo/Kiv_Manifest.h"
#include "repo/Kiv_Project_Db.h"
#include "repo/Kiv_Repo_Files.h"
#include "repo/Kiv_Revision.h"

#include "Bench_Server.h"
#include "Kiv_Chunk_Writer.h"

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
// commits, made as the server's commit leaves them; a marker keeps it for
// the next run.
bool prepare(u32 changelists) {
    const std::string server = folder_of(changelists);
    const std::string marker = server + "prepared";
    if (file_exists(marker)) return true;
    delete_directory_recursive(server);
    make_directory_recursive(server);
    kiv_repo_set_server_role(true);
    Kiv_Project_Db db;
    Kiv_Project p;
    p.data.id = 1;
    p.data.name = "Bench";
    p.path = server + "1/";
    make_directory_recursive(p.path);
    Kiv_Project *project = kiv_project_db_add(&db, std::move(p));
    Kiv_Branch b;
    b.data.id = 1;
    b.data.name = "main";
    b.data.owner_id = 1;
    Kiv_Branch *branch = kiv_project_add_branch(project, std::move(b));
    const std::string branch_folder(kiv_project_get_branch_path_talloc(project, 1));
    make_directory_recursive(branch_folder);
    kiv_branch_init(branch, project, branch_folder);
    bool ok = true;
    for (u32 id = 1; id <= changelists && ok; id++) {
        Kiv_Changelist_Entry entry{};
        entry.cl_id = id;
        entry.branch_id = 1;
        entry.owner_id = 1;
        ok = kiv_project_add_cl_entry(project, entry);
        Kiv_Changelist fresh{};
        fresh.id = id;
        fresh.branch_id = 1;
        fresh.owner = 1;
        Kiv_Changelist *cl = kiv_project_add_cl(project, std::move(fresh));
        cl->state = Kiv_Changelist_State::COMMITTED;
        cl->num_revisions = 1;
        cl->commit_time = current_time();
        Kiv_Changelist_Revision &r = cl->committed_revision;
        r.revision = 1;
        r.owner = 1;
        r.comment = sprint("change %", id);
        const std::string path = sprint("src/part%/file%.txt", id / 100, id);
        const std::string bytes = sprint("content of file %\n", id);
        Kiv_Assigned_Asset_Path folder_path = kiv_project_assign_asset_path(project, sprint("src/part%/", id / 100));
        Kiv_Assigned_Asset_Path file_path = kiv_project_assign_asset_path(project, path);
        r.renames.push_back(Kiv_Asset_Rename{folder_path.asset_id, sprint("part%/", id / 100)});
        r.renames.push_back(Kiv_Asset_Rename{file_path.asset_id, sprint("file%.txt", id)});
        Kiv_Asset_Change change;
        change.asset_id = file_path.asset_id;
        change.type = Kiv_Asset_Change_Type::ADD;
        change.size = (s64)bytes.size();
        change.checksum = kiv_content_checksum(bytes.data(), (s64)bytes.size());
        r.changes.push_back(change);
        Kiv_Chunk_Writer writer;
        ok = ok && kiv_chunk_writer_open(&writer, kiv_project_get_cl_revision_path_talloc(project, id, 1, ""));
        Kiv_Changelist_Manifest m;
        m.shelf_id = {id, 1};
        Kiv_Changelist_Manifest_Entry e;
        e.asset_id = file_path.asset_id;
        kiv_chunk_writer_begin_asset(&writer, (s64)bytes.size(), &e.chunk, &e.offset);
        kiv_chunk_writer_compress(&writer, (const u8 *)bytes.data(), (s64)bytes.size(), true);
        e.size = kiv_chunk_writer_end_asset(&writer);
        m.entries.push_back(e);
        ok = ok && kiv_chunk_writer_close(&writer) && kiv_project_save_cl(project, *cl) &&
             kiv_project_save_cl_revision(project, *cl, r) && kiv_project_set_cl_committed(project, *cl) &&
             kiv_asset_db_update_from_cl(&branch->asset_db, *cl);
        kiv_project_add_manifest(project, std::move(m));
        kiv_project_free_old_cls(project, -1);  // as the server lets them go
    }
    ok = ok && kiv_branch_save(branch, branch_folder) && kiv_asset_db_save(&branch->asset_db, branch_folder) &&
         kiv_branch_save_locks(branch, branch_folder) && kiv_project_save(project) && kiv_project_db_save(&db, server);
    kiv_repo_set_server_role(false);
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
