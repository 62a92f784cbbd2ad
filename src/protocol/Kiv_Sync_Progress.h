#pragma once
// Progress of the exchanges that span many requests on one connection: the
// shelves, the shelf removals, the changelist syncs and the parts of a get
// (its transfers and the things it does in the workspace). The client and
// the server's session of the connection keep them and release them when the
// connection goes; the connection itself holds only the transport. None of
// them travels. The streaming states are held by value.
#ifndef XXH_STATIC_LINKING_ONLY
#define XXH_STATIC_LINKING_ONLY
#endif
#include <xxhash.h>

#include "protocol/Kiv_Command.h"
#include "repo/Kiv_Merge.h"
#include "util/Kiv_Compression.h"

struct Kiv_Workspace_File;

// clang-format off
DV_ENUM(Kiv_Changelist_Get_Type, u8,
    (GET_CL, 0), (UNSHELVE_CL, 1), (GET_ASSETS, 2), (GET_ASSETS_ONLY, 3), (MERGE_CL_FULL, 4), (MERGE_CL_CHERRY_PICK, 5))
// clang-format on

// clang-format off
DV_ENUM(Kiv_Changelist_Get_State, u8,
    (NONE, 0), (BEGIN_GETTING, 1), (SENDING_ASSET_IDS, 2), (DOWNLOADING, 3), (RESOLVING_CONFLICTS, 4), (COPYING, 5))
// clang-format on

DV_ENUM(Kiv_Get_Asset_Action, u8, (CREATE, 0), (DELETE, 1), (COPY, 2), (IGNORE, 3))

DV_ENUM(Kiv_Asset_Transfer_State, u8, (NONE, 0), (IN_PROGRESS, 1), (FINISHED, 2))

// clang-format off
DV_ENUM(Kiv_Changelist_Shelve_State, u8,
    (BEGIN_SHELVING, 0), (REQUESTING_ASSET_IDS, 1), (SENDING_REVERTS, 2), (SHELVING, 3), (UPLOADING, 4),
    (END_SHELVING, 5))
// clang-format on

// One thing a get does in the workspace.
struct Kiv_Get_Asset {
    Kiv_Get_Asset_Action action = Kiv_Get_Asset_Action::CREATE;
    Kiv_Shelve_Asset shelve_asset;
};

// One asset travelling between client and server, down for a get, up for a
// shelve.
struct Kiv_Asset_Transfer {
    s64 transfer_id = 0;  // numbered per connection from 1
    u64 shelve_id = 0;    // or the get's id; a get's transfers leave it 0
    u32 project_id = 0;
    u32 cl_id = 0;
    u32 cl_revision = 0;
    u32 asset_id = 0;
    s64 size = 0;  // a download: the bytes the asset takes in its manifest chunk
    u64 checksum = 0;
    Kiv_Asset_Transfer_State state = Kiv_Asset_Transfer_State::NONE;
    s64 sent = 0;
    s64 transferred = 0;
    s32 manifest_chunk = 0;
    XXH64_state_t hash_data = {};  // the server's running checksum of an upload
};

// A get's download of one asset revision of the project.
Kiv_Asset_Transfer kiv_asset_transfer_of(s64 transfer_id, u32 project_id, const Kiv_Shelve_Asset &asset);

// What the server's side of a shelve works on.
// The server's uploads of one shelve being compressed on its worker threads.
struct Kiv_Upload_Pipeline;

struct Kiv_Changelist_Shelve_Server_Only {
    Table<u32, Kiv_Asset_Rename> renames_to_copy;
    Table<u32, Kiv_Asset_Change> changes_to_copy;
    Kiv_Changelist_Revision cl_revision;  // the revision being built
    Table<u32, Kiv_Merge_Type> merges;
    // The server's, which ends it before the record is freed.
    Kiv_Upload_Pipeline *uploads = nullptr;
};

struct Kiv_Changelist_Shelve_Client_Only {
    u32 cl_revision = 0;
};

// One shelve in progress.
struct Kiv_Changelist_Shelve {
    u64 id = 0;
    Kiv_Changelist_Shelve_State state = Kiv_Changelist_Shelve_State::BEGIN_SHELVING;
    u32 project_id = 0;
    u32 branch_id = 0;
    u32 cl_id = 0;
    u64 client_request_id = 0;
    s64 num_renames = 0;
    s64 num_reverts = 0;
    Array<u32> assets_to_revert;
    Array<Kiv_Asset_Transfer> transfers;
    File file;  // the workspace file being uploaded, or the server's chunk file
    Kiv_Changelist_Manifest manifest;
    s32 manifest_chunk = 0;
    s64 manifest_offset = 0;
    s64 ws_cl_id = 0;
    Array<Kiv_Workspace_File *> ws_files;  // point into the workspace file tree, which owns them
    Kiv_Changelist_Shelve_Client_Only client_only;
    Kiv_Changelist_Shelve_Server_Only server_only;
    s64 index_sent = 0;
    s64 index_ack = 0;
    s64 bytes_size = 0;
    s64 bytes_sent = 0;
    s64 bytes_ack = 0;
    f64 start_time = 0;
    Kiv_Post_Shelve_Options post_shelve_options;  // override_time starts as no time
    bool has_logged_internal_state = false;
};

// One shelf removal being collected; only asset_ids owns storage.
struct Kiv_Shelf_Remove {
    u64 uid = 0;
    u32 project_id = 0;
    u32 branch_id = 0;
    u32 cl_id = 0;
    s64 num_asset_ids_removing = 0;
    Array<u32> asset_ids;
};

// How far a changelist sync has sent the revision's comment, renames and
// changes.
struct Kiv_Sync_Changelist {
    u64 uid = 0;
    u32 cl_id = 0;
    u32 cl_revision = 0;
    bool comment_sent = false;
    s64 index_rename = 0;
    s64 index_change = 0;
};

// Releases what a shelve owns (its lists, tables, revision copy, open file,
// compressor and decompressor) and leaves it empty.
void kiv_shelve_in_progress_free(Kiv_Changelist_Shelve *shelve);
void kiv_shelf_remove_in_progress_free(Kiv_Shelf_Remove *remove);
// The connection (its id tags the log lines) goes: every shelve is logged as
// cancelled and freed, the removals freed, and the three lists left empty.
void kiv_exchanges_in_progress_cancel(u64 connection_id, Array<Kiv_Changelist_Shelve> *shelves,
                                      Array<Kiv_Shelf_Remove> *removes, Array<Kiv_Sync_Changelist> *syncs);
