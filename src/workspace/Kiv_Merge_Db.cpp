/*
 * Keeps, per asset, the list of changelists merged into it, held in memory as a table and on disk
 * as a flat array of asset and merge pairs. Loading fills the table as the records come, and
 * saving flattens it again in a fixed order. The functions that add or clear merges work on the
 * workspace's table; adding keeps each list sorted by changelist id and relies on finding it so. A
 * failed load blocks later saves through a flag in the database, so load and save must work on the
 * same object.
 */
#include "workspace/Kiv_Merge_Db.h"

#include <algorithm>

#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Repo_Files.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "workspace/Kiv_Ws_Db_Read.h"

// ---- The file ---------------------------------------------------------------------

void kiv_merge_db_load(Kiv_Merge_Db *db, std::string_view folder) {
    // Swapping with a new table also gives the old one's memory back. Both flags start clean, so a
    // database that failed before can be loaded again once its file reads.
    Kiv_Merge_Table().swap(db->merges);
    db->has_changes = false;
    db->load_failed = false;
    std::string path = sprint("%0%", folder, KIV_MERGE_DB_FILE);
    Array<Kiv_Merge_Entry> records;
    u32 data_version = 0;
    Kiv_Ws_Db_Read read = kiv_ws_db_read(path, &records, &data_version);
    if (read == Kiv_Ws_Db_Read::FAILED) db->load_failed = true;
    // As the file has them: neither sorted nor freed of duplicates.
    for (const Kiv_Merge_Entry &e : records) db->merges[e.asset_id].push_back(e.merge);
    if (read == Kiv_Ws_Db_Read::UPGRADE) {
        // kiv_merge_db_save returns at once without this flag, so it is raised only for the
        // rewrite and lowered again below: the table then holds nothing that the file lacks.
        db->has_changes = true;
        kiv_log_file_upgrade(path, data_version);
        (void)kiv_merge_db_save(db, folder);  // logged; the old file still holds the same records
    }
    db->has_changes = false;
}

bool kiv_merge_db_save(Kiv_Merge_Db *db, std::string_view folder) {
    if (!db->has_changes) return true;
    std::string path = sprint("%0%", folder, KIV_MERGE_DB_FILE);
    if (db->load_failed) {
        log_error("Not saving %: the file there did not load and is kept until it is repaired or removed", path);
        return false;
    }
    // Assets by id, so that the same table always gives the same file; each
    // asset's merges in list order.
    Array<u32> asset_ids;
    asset_ids.reserve(db->merges.size());
    s64 count = 0;
    for (const auto &[asset_id, list] : db->merges) {
        asset_ids.push_back(asset_id);
        count += (s64)list.size();
    }
    std::sort(asset_ids.begin(), asset_ids.end());
    Array<Kiv_Merge_Entry> records;
    records.reserve((size_t)count);
    for (u32 asset_id : asset_ids)
        for (const Kiv_Merge &m : db->merges[asset_id]) records.push_back({asset_id, m});
    if (!kiv_repo_save_binary(path, records)) return false;
    // Lowered only after the write went through; a failed write returns above with the flag still
    // up, so the next save tries again.
    db->has_changes = false;
    return true;
}

void kiv_client_load_merge_db(Kiv_Ws_Client *client) {
    std::string_view folder = kiv_ws_db_folder(client->workspace);
    if (!folder.empty()) kiv_merge_db_load(&client->workspace->merge_db, folder);
}

bool kiv_client_save_merge_db(Kiv_Ws_Client *client) {
    std::string_view folder = kiv_ws_db_folder(client->workspace);
    return folder.empty() || kiv_merge_db_save(&client->workspace->merge_db, folder);
}

// ---- Merges -----------------------------------------------------------------------

void kiv_client_add_merge(Kiv_Ws_Client *client, u32 asset_id, Kiv_Merge merge) {
    if (asset_id == 0) return;
    Kiv_Merge_Db *db = &client->workspace->merge_db;
    db->has_changes = true;
    Array<Kiv_Merge> &list = db->merges[asset_id];
    size_t at = 0;
    // Walks past every smaller id and stops at the first larger one, which leaves at as the place
    // to insert. With 3, 7, 9 in the list, 8 stops at index 2 and goes before 9; 7 meets its equal
    // at index 1 and is settled inside the loop without an insert.
    for (; at < list.size() && merge.cl_id >= list[at].cl_id; at++) {
        Kiv_Merge &m = list[at];
        if (m.cl_id != merge.cl_id) continue;
        if (m.type == merge.type)
            log_warn("Trying to add a merge for % that already existed (%), ignoring", kiv_asset_id_tprint(asset_id),
                     merge);
        else if (merge.type == Kiv_Merge_Type::FULL)
            m.type = Kiv_Merge_Type::FULL;
        else
            log_warn("Trying to add cherry pick merge of % for %, but we already have a full merge for it, ignoring",
                     kiv_cl_id_tprint(merge.cl_id), kiv_asset_id_tprint(asset_id));
        return;
    }
    list.insert(list.begin() + (std::ptrdiff_t)at, merge);
}

void kiv_client_add_merge(Kiv_Ws_Client *client, const Kiv_Workspace_File *ws_file, Kiv_Merge merge) {
    if (ws_file) kiv_client_add_merge(client, ws_file->asset_id, merge);
}

std::span<const Kiv_Merge> kiv_client_get_merges(Kiv_Ws_Client *client, const Kiv_Workspace_File *ws_file) {
    if (!ws_file || ws_file->asset_id == 0) return {};
    const Kiv_Merge_Table &table = client->workspace->merge_db.merges;
    auto found = table.find(ws_file->asset_id);
    if (found == table.end()) return {};
    return found->second;
}

void kiv_client_clear_merges(Kiv_Ws_Client *client, const Kiv_Workspace_File *ws_file) {
    if (ws_file && ws_file->asset_id != 0) kiv_workspace_clear_merges(client->workspace, ws_file->asset_id);
}

void kiv_client_clear_merge(Kiv_Ws_Client *client, const Kiv_Workspace_File *ws_file, u32 cl_id) {
    if (!ws_file || ws_file->asset_id == 0) return;
    u32 asset_id = ws_file->asset_id;
    Kiv_Merge_Db *db = &client->workspace->merge_db;
    auto found = db->merges.find(asset_id);
    if (found == db->merges.end()) return;
    Array<Kiv_Merge> &list = found->second;
    auto m = std::find_if(list.begin(), list.end(), [&](const Kiv_Merge &x) { return x.cl_id == cl_id; });
    if (m == list.end()) {
        log_warn("Trying to remove merge of % from %, but we have no merge entries for it, ignoring",
                 kiv_cl_id_tprint(cl_id), kiv_asset_id_tprint(asset_id));
        return;
    }
    list.erase(m);
    // The list lives inside the entry being erased, so it must not be touched after this. Dropping
    // the empty entry also keeps it from being walked by the next save.
    if (list.empty()) db->merges.erase(found);
    db->has_changes = true;
}
