#include "workspace/Kiv_Ws_File_Db.h"

#include "workspace/Kiv_Ws_File_Tree.h"

std::string kiv_workspace_fs_data_path(const Kiv_Workspace *workspace) {
    return sprint("%0.kiv/%0%", workspace->path, KIV_WS_FILES_FILE_NAME);
}

void kiv_workspace_load_fs_data(Kiv_Workspace *workspace) {
    Array<Kiv_Workspace_File_Db_Fs_Data> records;
    // The binary reader checks the count against the bytes before it
    // allocates, so a damaged count loads nothing instead of a huge array.
    Dv_Load_Result r = kiv_load_dv_binary(kiv_workspace_fs_data_path(workspace), &records);
    if (r != Dv_Load_Result::LOADED && r != Dv_Load_Result::TOO_NEW) return;
    auto &cache = workspace->ws_file_db.cl_assets_data;
    cache.reserve(cache.size() + records.size());
    for (const Kiv_Workspace_File_Db_Fs_Data &record : records) {
        auto [it, fresh] = cache.try_emplace(record.asset_id);
        it->second.fs_data = record.fs_data;
    }
}

void add_fs_data(Kiv_Workspace *workspace, Array<Kiv_Workspace_File_Db_Fs_Data> *records, const Kiv_Workspace_File *folder) {
    for (Flat_Array_Locator id : folder->children) {
        const Kiv_Workspace_File *node = kiv_ws_file_get(workspace, id);
        if (!node || node->asset_id == 0) continue;
        if (node->is_directory) {
            add_fs_data(workspace, records, node);
        } else if (node->transient_data.status != Kiv_Workspace_File_Status::DEL ||
                   node->fs_data.no_commit != Kiv_No_Commit::NONE) {
            records->push_back(kiv_ws_file_db_fs_data(*node));
        }
    }
}

bool kiv_workspace_save_fs_data(Kiv_Workspace *workspace) {
    Kiv_Workspace_File_Db *db = &workspace->ws_file_db;
    Kiv_Workspace_File *root = kiv_ws_file_root(workspace);
    if (!root || !db->has_new_checksums) return true;
    Array<Kiv_Workspace_File_Db_Fs_Data> records;
    records.reserve(db->relative_path_norm_to_ws_file.size());
    add_fs_data(workspace, &records, root);
    std::string path = kiv_workspace_fs_data_path(workspace);
    if (!kiv_write_dv_binary(path, records)) {
        log_error("Failed to write %", path);
        return false;
    }
    db->has_new_checksums = false;
    return true;
}
