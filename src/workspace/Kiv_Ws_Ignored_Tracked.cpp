#include "workspace/Kiv_Ws_Ignored_Tracked.h"

#include <algorithm>

#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Asset_Path.h"
#include "util/Kiv_File_System.h"
#include "workspace/Kiv_Ws_File_Tree.h"
#include "workspace/Kiv_Ws_Patterns.h"

// The outermost part of a path that the rules leave out of a scan: a folder
// on its way that is ignored whole, or the path itself; empty when none is.
// Folders' decisions are kept for the rest of the reconcile.
static std::string_view ignored_part_of(Kiv_Ws_Client *client, std::string_view path) {
    const Kiv_Workspace *workspace = client->workspace;
    auto &folders = client->reconcile_in_progress.ignored_folders;
    for (size_t slash = path.find('/'); slash != std::string_view::npos && slash + 1 < path.size();
         slash = path.find('/', slash + 1)) {
        std::string_view folder = path.substr(0, slash + 1);
        auto it = folders.find(std::string(folder));
        if (it == folders.end())
            it = folders
                     .emplace(std::string(folder),
                              kiv_workspace_get_ignore_relative_path_norm(workspace, folder) == Kiv_Ignore::IGNORED)
                     .first;
        if (it->second) return folder;
    }
    return kiv_workspace_get_ignore_relative_path_norm(workspace, path) == Kiv_Ignore::NOT_IGNORED ? std::string_view()
                                                                                                   : path;
}

bool kiv_ws_asset_true_path(Kiv_Project *project, Kiv_Branch *branch, u32 asset_id, std::string *out) {
    const Array<Kiv_Asset_Path> &paths = project->asset_path_db.asset_paths;
    Array<std::string_view> names;
    for (u32 id = asset_id; id != 0; id = paths[id - 1].parent_asset_id) {
        if (id > paths.size() || names.size() > paths.size()) return false;
        const Kiv_Asset *asset = kiv_asset_db_get(&branch->asset_db, id);
        if (!asset || asset->names.empty()) return false;
        names.push_back(asset->names.back().true_name);
    }
    out->clear();
    for (size_t i = names.size(); i-- > 0;) out->append(names[i]);
    return !out->empty();
}

bool kiv_ws_tracked_kept_by_ignore(Kiv_Ws_Client *client, Kiv_Project *project, Kiv_Branch *branch, u32 asset_id) {
    std::string_view path_norm = kiv_ws_asset_path_norm(project, asset_id);
    if (path_norm.empty()) return false;
    std::string_view part = ignored_part_of(client, path_norm);
    if (part.empty()) return false;
    // The ignored file or folder gone from the disk is the user's delete; a
    // file missing inside an ignored folder that is still there is left alone,
    // as everything in it is.
    auto &on_disk = client->reconcile_in_progress.ignored_on_disk;
    auto it = on_disk.find(std::string(part));
    if (it == on_disk.end()) {
        u32 part_id = part.size() == path_norm.size() ? asset_id : kiv_project_get_asset_id(project, part, true);
        std::string path;
        File_Info info;
        bool there = part_id != 0 && kiv_ws_asset_true_path(project, branch, part_id, &path) &&
                     get_file_info(client->workspace->path + path, &info, false);
        it = on_disk.emplace(std::string(part), there).first;
        if (there) client->reconcile_in_progress.tracked_ignored.push_back(std::string(part));
    }
    return it->second;
}

// How many of the paths the line names before it counts the rest.
static constexpr size_t TRACKED_IGNORED_NAMED = 8;

void kiv_ws_report_tracked_kept_by_ignore(Kiv_Ws_Client *client, bool whole_tree) {
    Array<std::string> &kept = client->reconcile_in_progress.tracked_ignored;
    std::sort(kept.begin(), kept.end());
    std::string names;
    for (size_t i = 0; i < kept.size() && i < TRACKED_IGNORED_NAMED; i++)
        names += (i == 0 ? "'" : ", '") + kept[i] + "'";
    if (kept.size() > TRACKED_IGNORED_NAMED) names += sprint(" and % more", kept.size() - TRACKED_IGNORED_NAMED);
    std::string &reported = client->workspace->ws_file_db.tracked_ignored_reported;
    if (!names.empty() && names != reported)
        log_warn(
            "An ignore rule now matches tracked files, which stay as the server has them and are left out of "
            "the changes: %",
            names);
    // A reconcile of some paths sees only those.
    if (whole_tree || !names.empty()) reported = names;
    Array<std::string>().swap(kept);
    client->reconcile_in_progress.ignored_folders.clear();
    client->reconcile_in_progress.ignored_on_disk.clear();
}
