#pragma once
// A big workspace for the GUI benchmarks: 10,000 committed changelists of
// one branch, each adding 10 small files (100,000 files in 100 folders, each
// folder added with its first changelist),
// and a workspace of that branch at its head, with the app-data folder of
// its user. Made once and kept for later runs (build/bench/gui_fixture/).
//
// The server's repository is written directly through the repository code,
// as a commit leaves it, rather than by 10,000 commits; it is written on
// tmpfs (every repository save syncs, which on a disk costs minutes here)
// and copied beside. The workspace then comes the real way: `kiv init` and
// `kiv get-latest` against a `kiv server` on that folder.
//
// KIV_BENCH_SCALE (a factor, e.g. 0.1) scales the changelist count.
#include <cstdlib>

#include "repo/Kiv_Asset_Path.h"

#include "Bench_Server.h"
#include "Bench_Workload.h"

namespace bench_gui {

inline const std::string ROOT = std::string(KIV_BENCH_BINARY_DIR) + "/gui_fixture/";
inline const std::string SERVER = ROOT + "server/";
inline const std::string WORKSPACE = ROOT + "ws/";
inline const std::string APP_DATA = ROOT + "app/";
// The server's port when the workspace was made: its saved login is kept
// under the server's host and port, so a later server takes the same one.
inline const std::string PORT = ROOT + "port";
constexpr s64 FILES_PER_CL = 10;
constexpr s64 CLS_PER_FOLDER = 100;

inline s64 cl_count() {
    std::string s = get_environment_variable("KIV_BENCH_SCALE");
    f64 scale = s.empty() ? 1.0 : atof(s.c_str());
    if (!(scale > 0)) scale = 1.0;
    return std::max<s64>(1, (s64)(10000 * scale));
}

inline std::string kiv_binary() { return std::string(KIV_BENCH_BINARY_DIR) + "/src/kiv"; }

inline std::string file_content(s64 cl, s64 i) {
    return sprint("changelist % file %: a line of text for the benchmark's workspace\n", cl, i);
}

// Project 1 "Bench", branch 1 "main", changelists 1..count by user 1.
inline bool write_repository(const std::string &folder, s64 count) {
    kiv_repo_set_server_role(true);
    Kiv_Project_Db db;
    Kiv_Project p;
    p.data.id = 1;
    p.data.name = "Bench";
    p.path = folder + "1/";
    make_directory_recursive(p.path);
    Kiv_Project *project = kiv_project_db_add(&db, std::move(p));
    Kiv_Branch b;
    b.data.id = 1;
    b.data.name = "main";
    b.data.owner_id = 1;
    Kiv_Branch *branch = kiv_project_add_branch(project, std::move(b));
    std::string branch_folder(kiv_project_get_branch_path_talloc(project, 1));
    make_directory_recursive(branch_folder);
    kiv_branch_init(branch, project, branch_folder);
    for (s64 n = 1; n <= count; n++) {
        Kiv_Changelist *cl = kiv_project_create_cl(project, *branch, 1);
        if (!cl) return false;
        cl->state = Kiv_Changelist_State::COMMITTED;
        cl->num_revisions = 1;
        Kiv_Changelist_Revision &r = cl->committed_revision;
        r.revision = 1;
        r.owner = 1;
        r.comment = sprint("changelist % of the benchmark", n);
        std::string revision_folder(kiv_project_get_cl_revision_path_talloc(project, cl->id, 1, ""));
        Kiv_Chunk_Writer writer;
        if (!kiv_chunk_writer_open(&writer, revision_folder)) return false;
        Kiv_Changelist_Manifest m;
        m.shelf_id = {cl->id, 1};
        // A folder is an asset of its own, added with its first file, as a
        // shelve of new paths adds it.
        std::string folder_path = sprint("folder%/", (n - 1) / CLS_PER_FOLDER);
        if ((n - 1) % CLS_PER_FOLDER == 0) {
            Kiv_Assigned_Asset_Path folder = kiv_project_assign_asset_path(project, folder_path);
            if (folder.asset_id == 0) return false;
            r.renames.push_back(Kiv_Asset_Rename{folder.asset_id, folder_path});
            Kiv_Asset_Change ch;
            ch.asset_id = folder.asset_id;
            ch.type = Kiv_Asset_Change_Type::ADD;
            r.changes.push_back(ch);
        }
        for (s64 i = 0; i < FILES_PER_CL; i++) {
            std::string bytes = file_content(n, i);
            std::string name = sprint("cl%_file%.txt", n, i);
            Kiv_Assigned_Asset_Path file = kiv_project_assign_asset_path(project, folder_path + name);
            if (file.asset_id == 0) return false;
            u32 id = file.asset_id;
            r.renames.push_back(Kiv_Asset_Rename{id, name});
            Kiv_Asset_Change ch;
            ch.asset_id = id;
            ch.type = Kiv_Asset_Change_Type::ADD;
            ch.content = Kiv_Content_Type::TEXT;
            ch.size = (s64)bytes.size();
            ch.checksum = kiv_content_checksum(bytes.data(), (s64)bytes.size());
            r.changes.push_back(ch);
            Kiv_Changelist_Manifest_Entry e;
            e.asset_id = id;
            kiv_chunk_writer_begin_asset(&writer, (s64)bytes.size(), &e.chunk, &e.offset);
            kiv_chunk_writer_compress(&writer, (const u8 *)bytes.data(), (s64)bytes.size(), true);
            e.size = kiv_chunk_writer_end_asset(&writer);
            m.entries.push_back(e);
        }
        if (!kiv_chunk_writer_close(&writer) || !kiv_project_save_cl(project, *cl) ||
            !kiv_project_save_cl_revision(project, *cl, r) || !kiv_project_set_cl_committed(project, *cl))
            return false;
        kiv_asset_db_update_from_cl(&branch->asset_db, *cl);
        branch->asset_db.built_from_head_cl_id = cl->id;
        kiv_project_add_manifest(project, std::move(m));
        kiv_project_free_old_cls(project, -1);
        kiv_project_free_old_manifests(project, 1e12);
    }
    return kiv_project_save_asset_path_db(project) && kiv_branch_save(branch, branch_folder) &&
           kiv_asset_db_save(&branch->asset_db, branch_folder) && kiv_project_save_cl_db(project) &&
           kiv_project_save(project) && kiv_project_db_save(&db, folder);
}

struct Fixture {
    bool ok = false;
    std::string problem;
    s64 cls = 0;

    Fixture() {
        cls = cl_count();
        std::string done = ROOT + sprint("made_%", cls);
        if (file_exists(done)) {
            ok = true;
            return;
        }
        delete_directory_recursive(ROOT);
        make_directory_recursive(ROOT);
        std::string staging = sprint("/dev/shm/kiv_gui_bench_%/", get_process_id());
        delete_directory_recursive(staging);
        make_directory_recursive(staging);
        bool written = write_repository(staging, cls);
        written = written && bench_workload::run_shell(sprint("cp -r '%' '%'", staging, SERVER));
        delete_directory_recursive(staging);
        if (!written) {
            problem = "could not write the repository";
            return;
        }
        ok = make_workspace();
        if (ok) ok = write_entire_file(done, "");
    }

    bool run(const std::string &command) {
        if (bench_workload::run_shell(command)) return true;
        problem = "failed: " + command;
        return false;
    }

    // The first login makes the user the administrator; the workspace is
    // then placed on the bench's branch and filled by get-latest.
    bool make_workspace() {
        std::string port = free_port();
        if (!write_entire_file(PORT, port)) return false;
        Process server;
        if (!process_start(&server, {kiv_binary(), "server", "-path", SERVER, "-port", port, "-log_level", "error",
                                     "-allow_non_empty_path", "true"}))
            return false;
        for (int i = 0; i < 6000; i++) {  // a first start makes an RSA key
            Platform_Socket s;
            if (socket_connect(&s, "127.0.0.1", port, 100) == Socket_Error::NONE) {
                socket_close(&s);
                break;
            }
            sleep_nanoseconds(10000000);
        }
        make_directory_recursive(WORKSPACE);
        make_directory_recursive(APP_DATA);
        std::string password = ROOT + "password";
        std::string env = sprint("cd '%' && LOCALAPPDATA='%' '%'", WORKSPACE, APP_DATA, kiv_binary());
        bool ok =
            write_entire_file(password, "password123\npassword123\n") &&
            run(sprint("% init -email bench@example.com -host 127.0.0.1:% < '%' > /dev/null", env, port, password));
        std::string cfg;
        ok = ok && read_entire_file(WORKSPACE + ".kiv/workspace.cfg", &cfg) == Read_Result::OK;
        const std::string unplaced = " project_id = 0\n branch_id = 0\n";
        size_t at = ok ? cfg.find(unplaced) : std::string::npos;
        if (at != std::string::npos) {
            cfg.replace(at, unplaced.size(), " project_id = 1\n branch_id = 1\n");
            ok = write_entire_file(WORKSPACE + ".kiv/workspace.cfg", cfg, 0600);
        } else if (ok) {
            problem = "init placed the workspace on a branch of its own";
            ok = false;
        }
        ok = ok && run(sprint("% get-latest > /dev/null", env));
        kill(server.pid, SIGTERM);
        process_wait(&server);
        return ok;
    }
};

inline Fixture &fixture() {
    static Fixture f;
    return f;
}

}  // namespace bench_gui
