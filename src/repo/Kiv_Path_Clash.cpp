#include "repo/Kiv_Path_Clash.h"

#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Asset_Path.h"

Kiv_Path_Clash kiv_find_path_clash(const Kiv_Project *project, Kiv_Asset_Db *head,
                                   std::span<const Kiv_Asset_Change> changes) {
    Table<u32, bool> deleted;
    for (const Kiv_Asset_Change &change : changes)
        if (change.type == Kiv_Asset_Change_Type::DEL) deleted[change.asset_id] = true;
    auto at_head = [&](u32 id) {
        if (id == 0 || deleted.count(id)) return false;
        const Kiv_Asset *asset = kiv_asset_db_get(head, id);
        return asset && !asset->revisions.empty() && asset->revisions.back().change_type != Kiv_Asset_Change_Type::DEL;
    };
    for (const Kiv_Asset_Change &change : changes) {
        if (change.type != Kiv_Asset_Change_Type::ADD) continue;
        const std::string path = kiv_project_build_relative_path_norm_alloc(project, change.asset_id);
        if (path.empty()) continue;
        // The same name as the other kind: a file for a folder, a folder for a file.
        const std::string other = path.ends_with('/') ? path.substr(0, path.size() - 1) : path + "/";
        const u32 other_id = kiv_project_get_asset_id(project, other, true);
        if (at_head(other_id)) return {change.asset_id, other_id};
        // A file where a folder goes that this changelist deletes, while the
        // head holds a file below it that the changelist leaves (one its
        // author never had): both would be there.
        if (other_id != 0 && deleted.count(other_id) && !path.ends_with('/'))
            for (const auto &[id, asset] : head->assets)
                if (at_head(id) && kiv_project_build_relative_path_norm_alloc(project, id).starts_with(other))
                    return {change.asset_id, id};
        // A file where one of the folders above it goes.
        for (size_t at = path.find('/'); at != std::string::npos && at + 1 < path.size(); at = path.find('/', at + 1))
            if (const u32 id = kiv_project_get_asset_id(project, std::string_view(path).substr(0, at), true);
                at_head(id))
                return {change.asset_id, id};
    }
    return {};
}
