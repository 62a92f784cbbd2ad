#include "repo/Kiv_Repo_Paths.h"

#include "util/Kiv_File_System.h"

std::string kiv_project_db_path(std::string_view root) { return sprint("%0project.db", root); }
std::string kiv_project_folder(std::string_view root, u32 project_id) { return sprint("%0%/", root, project_id); }

std::string kiv_branch_db_path(std::string_view project_folder) { return sprint("%0branch.db", project_folder); }
std::string kiv_cl_db_path(std::string_view project_folder) { return sprint("%0cl.db", project_folder); }
std::string kiv_tag_db_path(std::string_view project_folder) { return sprint("%0tag.db", project_folder); }
std::string kiv_asset_path_db_path(std::string_view project_folder) {
    return sprint("%0asset_path.db", project_folder);
}
std::string kiv_asset_path_log_path(std::string_view project_folder) {
    return sprint("%0asset_path_added.db", project_folder);
}
std::string kiv_manifest_db_path(std::string_view project_folder) { return sprint("%0manifest.db", project_folder); }

std::string kiv_branch_info_path(std::string_view branch_folder) { return sprint("%0branch_info", branch_folder); }
std::string kiv_asset_db_path(std::string_view branch_folder) { return sprint("%0asset.db", branch_folder); }
std::string kiv_lock_db_path(std::string_view branch_folder) { return sprint("%0lock.db", branch_folder); }

std::string_view kiv_project_get_branch_path_talloc(const Kiv_Project *project, u32 branch_id) {
    return tprint("%0%/", project->path, branch_id);
}

std::string_view kiv_project_get_cl_path_talloc(const Kiv_Project *project, u32 cl_id, std::string_view file) {
    return tprint("%cls/%0%", project->path, kiv_cl_id_to_path_talloc(cl_id), file);
}

std::string_view kiv_project_get_cl_revision_path_talloc(const Kiv_Project *project, u32 cl_id, u32 revision,
                                                         std::string_view file) {
    return tprint("%cls/%0%/%", project->path, kiv_cl_id_to_path_talloc(cl_id), revision, file);
}

std::string_view kiv_project_get_manifest_chunk_path_talloc(const Kiv_Project *project, u32 cl_id, u32 revision,
                                                            s64 chunk) {
    assert_and_break(revision != 0);
    return tprint("%0%", kiv_project_get_cl_revision_path_talloc(project, cl_id, revision, ""), chunk);
}
