#pragma once
// The first stage of every reconcile: the file tree brought in line with the
// disk, by a full listing of the workspace or one reported path at a time.
// Files whose content must be read are left queued in the running reconcile.
//
// On Linux a folder may hold names that a repository shared with Windows
// cannot: a name that is not UTF-8 or holds a backslash, and two names that
// differ only in case (one key). Such entries are skipped, each reported once.
// Links to folders are never followed.
#include "workspace/Kiv_Ws_Client.h"

// One step: a full rebuild (path null, or a PATHS reconcile without a tree)
// or one path, each run to its end. False tells the driver to start over
// with a full rebuild.
bool kiv_workspace_reconcile(Kiv_Ws_Client *client, const Kiv_Reconcile_Path *path);

enum class Kiv_Scan_Step : u8 { DONE, MORE, FAILED };
// A full rebuild in slices: each call lists folders while the tick has time
// left. MORE: call again; FAILED: the workspace folder cannot be listed.
Kiv_Scan_Step kiv_workspace_reconcile_full_step(Kiv_Ws_Client *client);
// The folders of a paths reconcile that its steps scan whole, listed ahead
// of those steps (the scan's listing threads take them when there are
// enough to be worth it).
void kiv_workspace_list_paths_ahead(Kiv_Ws_Client *client);
// Drops a full scan under way, leaving the data of what it made in the caches.
void kiv_workspace_cancel_full_scan(Kiv_Ws_Client *client);

struct Kiv_Scan_Result {
    Kiv_Workspace_File *node = nullptr;
    bool failed = false;
};
// A folder node linked to its children (not to a parent); none when ignored.
Kiv_Scan_Result kiv_ws_file_db_process_directory(Kiv_Ws_Client *client, std::string_view relative_path,
                                                 std::string_view path_norm, Kiv_Project *project, Kiv_Branch *branch);
// What the scan's listing already worked out for a file entry.
struct Kiv_Listed_File {
    u32 asset_id = 0;
    u64 path_norm_hash = 0;  // flat_table_hash of its key
    u32 change_stamp = 0;
    Kiv_Ignore ignore = Kiv_Ignore::NOT_IGNORED;
};
// A file node, from the listing entry or (entry null) from the disk; what
// the listing knows of the entry is taken as given, the rest worked out.
Kiv_Scan_Result kiv_ws_file_db_process_file(Kiv_Ws_Client *client, std::string_view relative_path,
                                            std::string_view path_norm, const Directory_Entry_Info *entry,
                                            Kiv_Project *project, Kiv_Branch *branch,
                                            const Kiv_Listed_File *listed = nullptr);
// A reported modification: new size, time and change stamp, and a checksum queued.
void kiv_ws_file_db_process_existing_file(Kiv_Workspace_File *node, const File_Info &info,
                                          Kiv_Client_Reconcile *reconcile);
// Whether a name can stand in the repository; reports it once when not.
bool kiv_ws_name_is_usable(Kiv_Workspace *workspace, std::string_view relative_path, std::string_view name);
