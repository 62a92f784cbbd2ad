/*
 * Builds the transfer records of a get and releases the state of exchanges that span requests.
 * Cancelling a connection's exchanges goes through the same release functions, so a newly owned
 * member of a shelve or removal is handled there. A shelve's upload pipeline must be ended first.
 */
#include "protocol/Kiv_Sync_Progress.h"

#include "util/Kiv_Log.h"

// Size, checksum and state keep their defaults here.
Kiv_Asset_Transfer kiv_asset_transfer_of(s64 transfer_id, u32 project_id, const Kiv_Shelve_Asset &asset) {
    Kiv_Asset_Transfer t;
    t.transfer_id = transfer_id;
    t.project_id = project_id;
    t.cl_id = asset.cl_id;
    t.cl_revision = asset.cl_revision;
    t.asset_id = asset.asset_id;
    return t;
}

// Swapping with an empty temporary gives the storage back, where clear() could keep it. Plain
// fields such as id and state keep their values.
void kiv_shelve_in_progress_free(Kiv_Changelist_Shelve *shelve) {
    Array<u32>().swap(shelve->assets_to_revert);
    Array<Kiv_Asset_Transfer>().swap(shelve->transfers);
    file_close(&shelve->file);
    Array<Kiv_Changelist_Manifest_Entry>().swap(shelve->manifest.entries);
    Kiv_Manifest_Asset_Index().swap(shelve->manifest.asset_to_entry);
    // Drops only the pointers; the workspace tree owns the files.
    Array<Kiv_Workspace_File *>().swap(shelve->ws_files);
    Kiv_Changelist_Shelve_Server_Only &server = shelve->server_only;
    Table<u32, Kiv_Asset_Rename>().swap(server.renames_to_copy);
    Table<u32, Kiv_Asset_Change>().swap(server.changes_to_copy);
    server.cl_revision = Kiv_Changelist_Revision{};
    Table<u32, Kiv_Merge_Type>().swap(server.merges);
    // Checked, not released.
    assert_and_break(server.uploads == nullptr);
}

void kiv_shelf_remove_in_progress_free(Kiv_Shelf_Remove *remove) { Array<u32>().swap(remove->asset_ids); }

void kiv_exchanges_in_progress_cancel(u64 connection_id, Array<Kiv_Changelist_Shelve> *shelves,
                                      Array<Kiv_Shelf_Remove> *removes, Array<Kiv_Sync_Changelist> *syncs) {
    for (Kiv_Changelist_Shelve &shelve : *shelves) {
        kiv_log_conn(connection_id, Kiv_Log_Level::WARN, "Cancelling shelve % for cl %", shelve.id, shelve.cl_id);
        kiv_shelve_in_progress_free(&shelve);
    }
    Array<Kiv_Changelist_Shelve>().swap(*shelves);
    for (Kiv_Shelf_Remove &remove : *removes) kiv_shelf_remove_in_progress_free(&remove);
    Array<Kiv_Shelf_Remove>().swap(*removes);
    // Syncs hold only plain numbers and flags, so they need no release of their own.
    Array<Kiv_Sync_Changelist>().swap(*syncs);
}
