// Loading the two asset databases a command reads before its tree scan, for
// a workspace of 100,000 files in 1,000 folders: asset.db (one name and one
// revision per file) and asset_path.db (101,000 entries), both written by the
// repository's own savers before the timed loop. TMPDIR names where they go.
#include <benchmark/benchmark.h>
#include <cstdlib>

#include "Platform/Platform_File.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_Repo_Paths.h"

namespace {

constexpr u32 FOLDERS = 1000;
constexpr u32 FILES_PER_FOLDER = 100;

std::string bench_folder() {
    const char *tmp = getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/kiv_asset_load_bench/";
    make_directory_recursive(folder);
    return folder;
}

std::string folder_name(u32 d) { return "Folder_" + std::to_string(d) + "/"; }
std::string file_name(u32 f) { return "Texture_" + std::to_string(f) + ".png"; }

void BM_Load_Asset_Path_Db(benchmark::State &state) {
    std::string folder = bench_folder();
    {
        Kiv_Project project;
        project.path = folder;
        for (u32 d = 0; d < FOLDERS; ++d)
            for (u32 f = 0; f < FILES_PER_FOLDER; ++f) {
                std::string p =
                    "folder_" + std::to_string(d) + "/texture_" + std::to_string(d * FILES_PER_FOLDER + f) + ".png";
                if (kiv_project_assign_asset_path(&project, p).asset_id == 0) state.SkipWithError("assign failed");
            }
        if (!kiv_project_save_asset_path_db(&project)) state.SkipWithError("save failed");
    }
    // Each load's result is kept until the end, as a command keeps it: a load
    // into memory freed just before would time the allocator's tidying.
    std::vector<Kiv_Asset_Path_Db> kept;
    for (auto _ : state) {
        Kiv_Project project;
        project.path = folder;
        bool ok = kiv_project_load_asset_path_db(&project);
        if (!ok || project.asset_path_db.last_asset_id != FOLDERS * (FILES_PER_FOLDER + 1))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(project.asset_path_db.asset_paths.data());
        kept.push_back(std::move(project.asset_path_db));
    }
    delete_directory_recursive(folder);
}
BENCHMARK(BM_Load_Asset_Path_Db)->Unit(benchmark::kMillisecond)->Iterations(8)->Repetitions(5);

void BM_Load_Asset_Db(benchmark::State &state) {
    std::string folder = bench_folder();
    {
        Kiv_Asset_Db db;
        db.built_from_head_cl_id = 120;
        u32 id = 1;
        for (u32 d = 0; d < FOLDERS; ++d) {
            id++;  // the folder's own id
            for (u32 f = 0; f < FILES_PER_FOLDER; ++f, ++id) {
                Kiv_Asset a{};
                a.id = id;
                a.names.push_back({(u32)(1 + d % 100), folder_name(d) + file_name(d * FILES_PER_FOLDER + f)});
                Kiv_Asset_Revision r{};
                r.cl_id = 1 + d % 100;
                r.cl_revision = 1;
                r.size = 65536 + f * 17;
                r.checksum = 0x9e3779b97f4a7c15ull * id;
                r.change_type = Kiv_Asset_Change_Type::ADD;
                a.revisions.push_back(r);
                kiv_asset_db_add(&db, std::move(a));
            }
        }
        if (!kiv_asset_db_save(&db, folder)) state.SkipWithError("save failed");
    }
    std::vector<Kiv_Asset_Table> kept;
    for (auto _ : state) {
        Kiv_Project project;
        Kiv_Branch branch;
        branch.info.head_cl_id = 120;
        bool ok = kiv_branch_init_asset_db(&branch, &project, folder);
        if (!ok || branch.asset_db.assets.size() != FOLDERS * FILES_PER_FOLDER) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(&branch.asset_db);
        kept.push_back(std::move(branch.asset_db.assets));
    }
    delete_directory_recursive(folder);
}
BENCHMARK(BM_Load_Asset_Db)->Unit(benchmark::kMillisecond)->Iterations(8)->Repetitions(5);

}  // namespace
