/*
 * Builds the paths of repository files and folders by plain concatenation, and reads ids back from
 * folder names on disk. The directory scans share one name parser, so a stray folder whose name is
 * not an id is passed over. A directory that cannot be listed counts as one that holds nothing, so
 * a result of 0 or an empty list does not prove that nothing is stored.
 */
#include "repo/Kiv_Repo_Paths.h"

#include <algorithm>

#include "Platform/Platform_File.h"
#include "util/Kiv_File_System.h"

std::string kiv_project_db_path(std::string_view root) { return sprint("%0project.db", root); }
// No separator is added after root: "data/" with id 3 gives "data/3/", while "data" would give
// "data3/".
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

// An empty file gives the changelist's folder itself, ending in '/'.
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
    // The empty file name yields the revision folder with its '/', so chunk 0 of revision 2 ends
    // in "/2/0".
    return tprint("%0%", kiv_project_get_cl_revision_path_talloc(project, cl_id, revision, ""), chunk);
}

// ---- Folders named by an id -------------------------------------------------------

bool kiv_id_of_folder_name(std::string_view name, u32 *id) {
    // Ten digits are enough for the largest u32 and cannot overflow the u64 below. Refusing a
    // leading '0' also refuses "0" itself, so an accepted id is at least 1 and has a single
    // spelling.
    if (name.empty() || name.size() > 10 || name[0] == '0') return false;
    u64 value = 0;
    for (char ch : name) {
        if (ch < '0' || ch > '9') return false;
        value = value * 10 + (u64)(ch - '0');
    }
    // Ten digits can still exceed a u32: 4294967296 is refused here, and *id stays untouched.
    if (value > UINT32_MAX) return false;
    *id = (u32)value;
    return true;
}

u32 kiv_highest_id_folder(std::string_view folder) {
    Array<Directory_Entry> entries;
    if (!list_directory(folder, &entries)) return 0;
    Array<u32> ids;
    for (const Directory_Entry &e : entries) {
        u32 id = 0;
        if (e.is_directory && kiv_id_of_folder_name(e.name, &id)) ids.push_back(id);
    }
    // Rising order lets the walk from the end stop at the first folder that holds something: with
    // 3, 7 and an empty 9 the result is 7.
    std::sort(ids.begin(), ids.end());
    // An empty one was made for work that stored nothing.
    for (size_t i = ids.size(); i-- > 0;) {
        Array<Directory_Entry> inside;
        if (list_directory(tprint("%0%/", folder, ids[i]), &inside) && !inside.empty()) return ids[i];
    }
    return 0;
}

// Changelist folders lie one level down, inside group folders under cls/. Each carries its whole
// id as its name, so the highest of the groups' results is the project's highest.
u32 kiv_project_highest_cl_folder_id(const Kiv_Project *project) {
    std::string cls = sprint("%0cls/", project->path);
    Array<Directory_Entry> groups;
    if (!list_directory(cls, &groups)) return 0;
    u32 highest = 0;
    for (const Directory_Entry &g : groups)
        if (g.is_directory) highest = std::max(highest, kiv_highest_id_folder(tprint("%0%/", cls, g.name)));
    return highest;
}

Array<u32> kiv_project_stored_cl_ids_above(const Kiv_Project *project, u32 above) {
    Array<u32> ids;
    // Spares the scan of the disk when the recorded highest folder id rules out a match; a folder
    // newer than that record goes unseen here.
    if (project->cl_db.highest_cl_folder_id <= above) return ids;
    std::string cls = sprint("%0cls/", project->path);
    Array<Directory_Entry> groups;
    if (!list_directory(cls, &groups)) return ids;
    for (const Directory_Entry &g : groups) {
        Array<Directory_Entry> entries;
        if (!g.is_directory || !list_directory(tprint("%0%/", cls, g.name), &entries)) continue;
        for (const Directory_Entry &e : entries) {
            u32 id = 0;
            // Stricter than kiv_highest_id_folder: a folder with other contents but no changelist
            // file does not count.
            if (e.is_directory && kiv_id_of_folder_name(e.name, &id) && id > above &&
                file_exists(kiv_project_get_cl_path_talloc(project, id, KIV_CL_FILE)))
                ids.push_back(id);
        }
    }
    // Ids are gathered group by group in listing order; a caller that takes only the first relies
    // on it being the lowest.
    std::sort(ids.begin(), ids.end());
    return ids;
}
