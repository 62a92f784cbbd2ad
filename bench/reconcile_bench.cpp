// Reconcile of a workspace of 100,000 small files in 1,000 folders, all
// tracked and committed: with nothing changed, and with 100 files changed
// (same size, new content), each from a client that has just opened the
// workspace (ws_files.db loaded, every folder listed, only changed files
// hashed), its saves flushed by the save writer as a command-line client's
// are, each reconcile timed up to the end of their flush. Against `git
// status` on a git repository of the same files, committed, and `find
// -newer` over the tree, in the same run.
//
// KIV_BENCH_SCALE (a factor, e.g. 0.1) scales the file count. TMPDIR names
// where the files go.
//
// Counters: files/s, git_s (git status's mean time measured beside it) and
// the peak resident memory of the process (MB) after the run. git also runs
// with core.preloadIndex=false, on one thread as the client is.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <sys/resource.h>
#include <xxhash.h>

#include "Platform/Platform_File.h"
#include "Platform/Platform_Process.h"
#include "Platform/Platform_Save_Writer.h"
#include "String_Cache/String_Cache.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_Chunk.h"
#include "workspace/Kiv_Reconcile.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "workspace/Kiv_Ws_File_Tree.h"
#include "workspace/Kiv_Ws_Patterns.h"

namespace {

f64 bench_scale() {
    std::string s = get_environment_variable("KIV_BENCH_SCALE");
    f64 v = s.empty() ? 1.0 : atof(s.c_str());
    return v > 0 ? v : 1.0;
}

bool run(std::initializer_list<std::string_view> args, std::string_view folder) {
    Process p;
    Process_Options o;
    o.working_directory = folder;
    o.capture_output = true;
    o.capture_error = true;
    if (!process_start(&p, args, o)) return false;
    std::string out, err;
    return process_wait(&p, &out, &err).exit_code == 0;
}

f64 peak_rss_mb() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (f64)u.ru_maxrss / 1024.0;
}

struct Bench_Tree {
    std::string root;
    s64 files = 0;
    Array<std::string> paths;
    Kiv_Project_Db project_db;
    f64 git_status_nothing = 0;
    f64 git_status_changed = 0;

    Bench_Tree() {
        // The per-reconcile INFO line would flood the table; warnings still show.
        context.logger = [](std::string_view message, Kiv_Log_Level level, void *data) {
            if (level >= Kiv_Log_Level::WARN) default_logger(message, level, data);
        };
        std::string tmp = get_environment_variable("TMPDIR");
        root = (tmp.empty() ? std::string("/tmp") : tmp) + "/kiv_reconcile_bench_" + std::to_string(get_process_id()) +
               "/";
        delete_directory_recursive(root);
        make_directory_recursive(root + ".kiv/1/1/");
        s64 folders = std::max<s64>(1, (s64)(1000 * bench_scale()));
        Kiv_Project project;
        project.data.id = 1;
        Kiv_Branch branch;
        branch.data.id = 1;
        u32 next_id = 1;
        for (s64 d = 0; d < folders; d++) {
            std::string folder = sprint("folder%/", d);
            make_directory(root + folder);
            u32 folder_id = next_id++;
            (void)kiv_project_set_asset_path(&project, Kiv_Asset_Path{folder_id, 0, folder});
            add_asset(&branch, folder_id, folder, 0, 0);
            for (s64 i = 0; i < 100; i++) {
                std::string name = sprint("file%.txt", i);
                std::string content =
                    sprint("content of %0% with some padding to make it a small text file\n", folder, name);
                write_entire_file(root + folder + name, content);
                u32 id = next_id++;
                (void)kiv_project_set_asset_path(&project, Kiv_Asset_Path{id, folder_id, name});
                add_asset(&branch, id, name, (s64)content.size(),
                          XXH64(content.data(), content.size(), KIV_CONTENT_CHECKSUM_SEED));
                paths.push_back(folder + name);
            }
        }
        files = (s64)paths.size();
        project.branch_db.branches.push_back(std::move(branch));
        project_db.projects.push_back(std::move(project));
        write_entire_file(root + ".gitignore", ".kiv/\n.kiv_ignore\n");
        write_entire_file(root + ".kiv_ignore", ".git/\n.gitignore\n.kiv_ignore\n");
        run({"git", "init", "-q"}, root);
        run({"git", "add", "-A"}, root);
        run({"git", "-c", "user.email=b@b", "-c", "user.name=b", "commit", "-qm", "all"}, root);
        run({"git", "status", "--porcelain"}, root);  // settles git's index
    }
    ~Bench_Tree() { delete_directory_recursive(root); }

    static void add_asset(Kiv_Branch *branch, u32 id, const std::string &name, s64 size, u64 checksum) {
        Kiv_Asset a;
        a.id = id;
        a.names.push_back({1, name});
        a.revisions.push_back({1, 1, size, checksum, Kiv_Asset_Change_Type::ADD, Kiv_Content_Type::TEXT});
        kiv_asset_db_add(&branch->asset_db, std::move(a));
    }

    // 100 files get new content of the same size: a first byte of 'x', or
    // 'y' after 'x'. Never the committed 'c' again, which a cycle through
    // the letters came back to and then found fewer files changed.
    void change_100_files() {
        for (s64 i = 0; i < 100 && i < files; i++) {
            std::string path = root + paths[(size_t)(i * (files / 100))];
            std::string text;
            read_entire_file(path, &text);
            text[0] = text[0] == 'x' ? 'y' : 'x';
            write_entire_file(path, text);
        }
    }
};

Bench_Tree &tree() {
    static Bench_Tree t;
    return t;
}

// A client of the workspace, as the client object holds one.
struct Bench_Client {
    String_Cache cache;
    Kiv_Workspace workspace;
    Kiv_Ws_Client client;
    File_Watcher stand_in;  // requests are recorded only while a watcher exists

    explicit Bench_Client(Bench_Tree &t) {
        // A client process saves under this guarantee (the app sets it for
        // every client); the default is the server's.
        set_save_guarantee(Save_Guarantee::WHOLE);
        (void)save_writer_start();  // as a command-line run starts it; kept for the process
        string_cache_init(&cache, 4096);
        workspace.path = t.root;
        workspace.branch_path = t.root + ".kiv/1/1/";
        workspace.project_id = 1;
        workspace.branch_id = 1;
        workspace.current_cl_id = 1;
        workspace.default_ws_cl_id = 1;
        kiv_ws_client_init(&client, &workspace, &t.project_db, &cache);
        kiv_workspace_load_ignore(&workspace);  // as opening the workspace does
        client.root_file_watcher = &stand_in;
    }
    ~Bench_Client() {
        client.root_file_watcher = nullptr;
        kiv_ws_client_deinit(&client);
        string_cache_deinit(&cache);
    }

    // A full reconcile to its end and its saves on the disk; the number of
    // files in changelists.
    s64 reconcile() {
        kiv_client_request_reconcile(&client, Kiv_Reconcile_Type::FULL, false, nullptr);
        kiv_client_reconcile(&client);
        while (client.state == Kiv_Client_State::RECONCILING) kiv_client_handle_reconcile(&client);
        save_writer_wait_all();
        s64 changed = 0;
        for (auto &cl : workspace.ws_changelists) changed += (s64)cl.files.size();
        return changed;
    }
};

// A client that has just opened the workspace: ws_files.db is read, every
// folder listed, and only changed files are hashed. Its teardown is not timed.
s64 reconcile_once(benchmark::State &state, Bench_Tree &t) {
    auto *c = new Bench_Client(t);
    s64 changed = c->reconcile();
    state.PauseTiming();
    delete c;
    state.ResumeTiming();
    return changed;
}

void report(benchmark::State &state, Bench_Tree &t, f64 git_seconds) {
    state.counters["files/s"] = benchmark::Counter((f64)t.files * (f64)state.iterations(), benchmark::Counter::kIsRate);
    if (git_seconds > 0) state.counters["git_s"] = git_seconds;
    state.counters["peak_rss_MB"] = peak_rss_mb();
}

f64 time_git_status(Bench_Tree &t, bool change) {
    f64 total = 0;
    for (int i = 0; i < 5; i++) {
        if (change) t.change_100_files();
        f64 start = seconds_since_init();
        run({"git", "status", "--porcelain"}, t.root);
        total += seconds_since_init() - start;
    }
    return total / 5;
}

void BM_Reconcile_NothingChanged(benchmark::State &state) {
    Bench_Tree &t = tree();
    { Bench_Client(t).reconcile(); }  // writes ws_files.db
    f64 git = time_git_status(t, false);
    s64 changed = 0;
    for (auto _ : state) changed = reconcile_once(state, t);
    if (changed != 0) state.SkipWithError("a reconcile of an unchanged tree found changes");
    report(state, t, git);
}

void BM_Reconcile_100Changed(benchmark::State &state) {
    Bench_Tree &t = tree();
    f64 git = time_git_status(t, true);
    s64 changed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        t.change_100_files();
        state.ResumeTiming();
        changed = reconcile_once(state, t);
    }
    if (changed != 100) state.SkipWithError("a reconcile did not find the 100 changed files");
    report(state, t, git);
}

// A running client's full reconcile: the tree is rebuilt from a listing,
// keeping every cached checksum.
void BM_Reconcile_Running_NothingChanged(benchmark::State &state) {
    Bench_Tree &t = tree();
    Bench_Client c(t);
    c.reconcile();
    s64 changed = 0;
    for (auto _ : state) changed = c.reconcile();
    if (changed != 0) state.SkipWithError("a reconcile of an unchanged tree found changes");
    report(state, t, 0);
}

void BM_Reconcile_Running_100Changed(benchmark::State &state) {
    Bench_Tree &t = tree();
    Bench_Client c(t);
    c.reconcile();
    s64 changed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        t.change_100_files();
        state.ResumeTiming();
        changed = c.reconcile();
    }
    if (changed != 100) state.SkipWithError("a reconcile did not find the 100 changed files");
    report(state, t, 0);
}

void BM_GitStatus_NothingChanged(benchmark::State &state) {
    Bench_Tree &t = tree();
    for (auto _ : state) run({"git", "status", "--porcelain"}, t.root);
    report(state, t, 0);
}

// git lstat()s the index entries on many threads; the client has one. The
// same status on one thread, for a like-for-like figure.
void BM_GitStatus_OneThread_NothingChanged(benchmark::State &state) {
    Bench_Tree &t = tree();
    for (auto _ : state) run({"git", "-c", "core.preloadIndex=false", "status", "--porcelain"}, t.root);
    report(state, t, 0);
}

void BM_GitStatus_OneThread_100Changed(benchmark::State &state) {
    Bench_Tree &t = tree();
    for (auto _ : state) {
        state.PauseTiming();
        t.change_100_files();
        state.ResumeTiming();
        run({"git", "-c", "core.preloadIndex=false", "status", "--porcelain"}, t.root);
    }
    report(state, t, 0);
}

void BM_GitStatus_100Changed(benchmark::State &state) {
    Bench_Tree &t = tree();
    for (auto _ : state) {
        state.PauseTiming();
        t.change_100_files();
        state.ResumeTiming();
        run({"git", "status", "--porcelain"}, t.root);
    }
    report(state, t, 0);
}

void BM_FindNewer(benchmark::State &state) {
    Bench_Tree &t = tree();
    write_entire_file(t.root + ".kiv/stamp", "");
    for (auto _ : state) run({"find", t.root, "-newer", t.root + ".kiv/stamp"}, t.root);
    report(state, t, 0);
}

BENCHMARK(BM_Reconcile_NothingChanged)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_GitStatus_NothingChanged)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Reconcile_Running_NothingChanged)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Reconcile_100Changed)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Reconcile_Running_100Changed)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_GitStatus_100Changed)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_GitStatus_OneThread_NothingChanged)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_GitStatus_OneThread_100Changed)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_FindNewer)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
