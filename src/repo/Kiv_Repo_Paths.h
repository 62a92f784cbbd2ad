#pragma once
// Where everything of a repository lies on disk, the one home of its file
// names. Folders end with '/'.
//
//   <root>/project.db
//   <root>/<project id>/        project.db's entries: branch.db, cl.db, tag.db, asset_path.db (and
//   asset_path_added.db), manifest.db <project>/<branch id>/      branch_info, asset.db, lock.db <project>/cls/<cl
//   path>/    cl, and per revision <revision>/cl_revision, manifest, chunks 0, 1, ...
#include "Base/Base.h"
#include "repo/Kiv_Project.h"

std::string kiv_project_db_path(std::string_view root);
std::string kiv_project_folder(std::string_view root, u32 project_id);

std::string kiv_branch_db_path(std::string_view project_folder);
std::string kiv_cl_db_path(std::string_view project_folder);
std::string kiv_tag_db_path(std::string_view project_folder);
std::string kiv_asset_path_db_path(std::string_view project_folder);
// The entries given out since asset_path.db was last written, one csv line each.
std::string kiv_asset_path_log_path(std::string_view project_folder);
std::string kiv_manifest_db_path(std::string_view project_folder);

std::string kiv_branch_info_path(std::string_view branch_folder);
std::string kiv_asset_db_path(std::string_view branch_folder);
std::string kiv_lock_db_path(std::string_view branch_folder);

// The files of one changelist and of its revisions.
constexpr std::string_view KIV_CL_FILE = "cl";
constexpr std::string_view KIV_CL_REVISION_FILE = "cl_revision";
constexpr std::string_view KIV_MANIFEST_FILE = "manifest";

// project folder + branch id + "/".
std::string_view kiv_project_get_branch_path_talloc(const Kiv_Project *project, u32 branch_id);
// project folder + "cls/" + kiv_cl_id_to_path_talloc(id) + file.
std::string_view kiv_project_get_cl_path_talloc(const Kiv_Project *project, u32 cl_id, std::string_view file);
// project folder + "cls/" + changelist folder part + revision + "/" + file.
std::string_view kiv_project_get_cl_revision_path_talloc(const Kiv_Project *project, u32 cl_id, u32 revision,
                                                         std::string_view file);
// The revision folder + the chunk number; the revision must not be 0.
std::string_view kiv_project_get_manifest_chunk_path_talloc(const Kiv_Project *project, u32 cl_id, u32 revision,
                                                            s64 chunk);

// ---- Folders named by an id -------------------------------------------------------
// A folder of a project, branch, changelist or revision is named by its id
// in decimal, with no leading zero.
bool kiv_id_of_folder_name(std::string_view name, u32 *id);
// The highest id among the folders of folder named by an id that hold
// anything; 0 when none does. Such an id is never given out again.
u32 kiv_highest_id_folder(std::string_view folder);
// The same over every changelist folder of the project.
u32 kiv_project_highest_cl_folder_id(const Kiv_Project *project);
// The ids above `above` of the project's changelists whose folder holds a
// changelist file, rising.
Array<u32> kiv_project_stored_cl_ids_above(const Kiv_Project *project, u32 above);
