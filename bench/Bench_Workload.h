#pragma once
// The asset workload of the benchmarks (bench/make_assets.py, 790 MiB in 512
// files) and a server folder holding it as changelist 1 of project 1, stored
// the way a shelve stores it. Both are made once and kept for later runs.
#include <algorithm>

#include "Platform/Platform_File.h"
#include "Platform/Platform_Process.h"
#include "Platform/Platform_Time.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Chunk.h"
#include "repo/Kiv_Manifest.h"
#include "repo/Kiv_Project_Db.h"
#include "repo/Kiv_Repo_Files.h"
#include "repo/Kiv_Revision.h"

#include "Kiv_Chunk_Writer.h"

namespace bench_workload {

inline const std::string ROOT = std::string(KIV_BENCH_BINARY_DIR) + "/download_bench/";
inline const std::string ASSETS = ROOT + "assets/";
inline const std::string SERVER = ROOT + "server/";
inline const std::string PACKED = ROOT + "assets.lz4";
// project.db as prepared, before a server ran on the folder: a first login
// there adds the default project, so a copy for a server without users must
// start from this one.
inline const std::string PREPARED_PROJECT_DB = ROOT + "prepared_project.db";

inline f64 now_seconds() { return (f64)monotonic_nanoseconds() / 1e9; }

inline bool run_shell(const std::string &command) {
    Process p;
    if (!process_start(&p, {"sh", "-c", command})) return false;
    Process_Result r = process_wait(&p);
    return r.type == Process_Result_Type::EXITED && r.exit_code == 0;
}

struct Workload {
    Array<std::string> files;  // relative to ASSETS, in asset id order
    s64 bytes = 0;
};

// The folders the files lie in ("dir0/"), in the order they get their asset
// ids: each is an asset of its own, added before the files below it, as a
// shelve of new paths adds it.
// The small-file benches' trees: count text files in folders of 100, the
// same for a count, so that a tree made by one run serves the next.
inline s64 scaled_file_count(s64 count) {
    std::string text = get_environment_variable("KIV_BENCH_SCALE");
    f64 scale = text.empty() ? 1.0 : atof(text.c_str());
    return std::max<s64>(100, (s64)((f64)count * (scale > 0 ? scale : 1.0)));
}
inline std::string small_file_content(const std::string &relative) {
    return sprint("content of % with some padding to make it a small text file\n", relative);
}
inline Workload small_files_workload(s64 count) {
    Workload w;
    for (s64 i = 0; i < count; i++) {
        std::string relative = sprint("folder%/file%.txt", i / 100, i % 100);
        w.files.push_back(relative);
        w.bytes += (s64)small_file_content(relative).size();
    }
    std::sort(w.files.begin(), w.files.end());
    return w;
}
inline bool write_small_files(const Workload &w, const std::string &source) {
    for (const std::string &relative : w.files) {
        make_directory_recursive(source + relative.substr(0, relative.find('/')));
        if (!write_entire_file(source + relative, small_file_content(relative))) return false;
    }
    return true;
}

inline Array<std::string> workload_folders(const Workload &w) {
    Array<std::string> folders;
    Table<std::string, bool> seen;  // a look-up per file, not a search of the list
    for (const std::string &f : w.files)
        if (size_t at = f.rfind('/'); at != std::string::npos) {
            std::string folder = f.substr(0, at + 1);
            if (seen.emplace(folder, true).second) folders.push_back(std::move(folder));
        }
    return folders;
}

// The asset id of files[i] on the server prepare_server makes: the folders
// take the first ids.
inline u32 workload_asset_id(const Workload &w, size_t i) { return (u32)(workload_folders(w).size() + i + 1); }

inline Workload list_workload() {
    Workload w;
    for (int d = 0; d < 16; d++) {
        Array<Directory_Entry> entries;
        list_directory(ASSETS + sprint("dir%", d), &entries);
        for (const Directory_Entry &e : entries) w.files.push_back(sprint("dir%/%", d, e.name));
    }
    std::sort(w.files.begin(), w.files.end());
    for (const std::string &f : w.files) {
        File_Info info;
        get_file_info(ASSETS + f, &info);
        w.bytes += info.size;
    }
    return w;
}

// Project 1, branch 1, changelist 1 committed with every file of assets as an
// asset and every folder above them as a folder asset, each named in its
// folder (the path ids a commit gives), stored the way a shelve stores it, in
// the server folder server; its project.db before any server ran is kept at
// prepared_project_db. The marker names the layout: a folder prepared
// before the files had path ids of their own is made anew.
inline const char *PREPARED_MARKER = "prepared_with_paths";

inline void prepare_server(const Workload &w, const std::string &assets = ASSETS, const std::string &server = SERVER,
                           const std::string &prepared_project_db = PREPARED_PROJECT_DB) {
    if (file_exists(server + PREPARED_MARKER) && file_exists(prepared_project_db)) return;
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
    std::string branch_folder(kiv_project_get_branch_path_talloc(project, 1));
    make_directory_recursive(branch_folder);
    kiv_branch_init(branch, project, branch_folder);
    Kiv_Changelist *cl = kiv_project_create_cl(project, *branch, 1);
    cl->state = Kiv_Changelist_State::COMMITTED;
    cl->num_revisions = 1;
    Kiv_Changelist_Revision &r = cl->committed_revision;
    r.revision = 1;
    r.owner = 1;
    r.comment = "workload";
    std::string folder(kiv_project_get_cl_revision_path_talloc(project, cl->id, 1, ""));
    Kiv_Chunk_Writer writer;
    kiv_chunk_writer_open(&writer, folder);
    Kiv_Changelist_Manifest m;
    m.shelf_id = {cl->id, 1};
    for (const std::string &folder : workload_folders(w)) {
        Kiv_Assigned_Asset_Path assigned = kiv_project_assign_asset_path(project, folder);
        r.renames.push_back(Kiv_Asset_Rename{assigned.asset_id, folder});
        Kiv_Asset_Change ch;
        ch.asset_id = assigned.asset_id;
        ch.type = Kiv_Asset_Change_Type::ADD;
        r.changes.push_back(ch);
    }
    for (size_t i = 0; i < w.files.size(); i++) {
        std::string bytes;
        read_entire_file(assets + w.files[i], &bytes);
        u32 id = kiv_project_assign_asset_path(project, w.files[i]).asset_id;
        const std::string name = w.files[i].substr(w.files[i].rfind('/') + 1);
        r.renames.push_back(Kiv_Asset_Rename{id, name});
        Kiv_Asset_Change ch;
        ch.asset_id = id;
        ch.type = Kiv_Asset_Change_Type::ADD;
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
    (void)kiv_chunk_writer_close(&writer);
    (void)kiv_project_save_cl(project, *cl);
    (void)kiv_project_save_cl_revision(project, *cl, r);
    kiv_project_set_cl_committed(project, *cl);
    (void)kiv_branch_save(branch, branch_folder);
    kiv_asset_db_update_from_cl(&branch->asset_db, *cl);
    branch->asset_db.built_from_head_cl_id = cl->id;
    (void)kiv_asset_db_save(&branch->asset_db, branch_folder);
    kiv_project_add_manifest(project, std::move(m));
    (void)kiv_project_save_asset_path_db(project);
    (void)kiv_project_save(project);
    (void)kiv_project_db_save(&db, server);
    std::string project_db;
    (void)read_entire_file(server + "project.db", &project_db);
    (void)write_entire_file(prepared_project_db, project_db);
    (void)write_entire_file(server + PREPARED_MARKER, "");
}

struct Setup {
    Workload workload;
    bool ok = false;
    Setup() {
        if (!file_exists(ASSETS + "dir0")) {
            std::string script = std::string(KIV_BENCH_SOURCE_DIR) + "/make_assets.py";
            if (!run_shell(sprint("python3 '%' '%' > /dev/null", script, ASSETS))) return;
        }
        workload = list_workload();
        if (!file_exists(PACKED)) {
            std::string all;
            for (const std::string &f : workload.files) all += sprint(" '%0%'", ASSETS, f);
            if (!run_shell(sprint("cat% | lz4 -q -z -f - '%'", all, PACKED))) return;
        }
        prepare_server(workload);
        ok = !workload.files.empty();
    }
};

inline Setup &setup() {
    static Setup s;
    return s;
}

}  // namespace bench_workload
