#pragma once
// The client's side of a get: what it asked for, the transfers the server
// sends, and the files it reads and writes meanwhile. The client holds one;
// the connection that carries it knows nothing of it.
#include "Platform/Platform_File.h"
#include "protocol/Kiv_Sync_Progress.h"
#include "workspace/Kiv_Ws_File_Base.h"

// The client's get in progress. Its initial value, which a finished or
// cancelled get returns to, is all zero but manifest_chunk.
struct Kiv_Changelist_Get {
    u64 id = 0;
    Kiv_Changelist_Get_Type type = Kiv_Changelist_Get_Type::GET_CL;
    Kiv_Changelist_Get_State state = Kiv_Changelist_Get_State::NONE;
    u32 project_id = 0;
    u32 branch_id = 0;
    Kiv_Shelf_Id shelf_id;
    u64 client_request_id = 0;
    Array<Kiv_Asset_Transfer> transfers;
    Array<Kiv_Get_Asset> assets;
    s64 index_sent = 0;
    s64 index_ack = 0;
    s64 bytes_size = 0;
    s64 bytes_sent = 0;
    s64 bytes_ack = 0;
    f64 start_time = 0;
    Kiv_Shelf_Id manifest_shelf_id;
    s32 manifest_chunk = -1;  // -1: no chunk open
    s64 manifest_offset = 0;
    s64 manifest_size = 0;
    File manifest_chunk_file;
    s64 manifest_bytes_left = 0;
    File workspace_file;
    Array<u8> file_buffer;
    s64 num_file_errors = 0;
    bool has_logged_internal_state = false;
    // Revisions whose manifests the download extended: saved at the end of
    // the get.
    Array<Kiv_Shelf_Id> manifests_to_save;
    // Revisions whose local chunks were checked against their manifests by
    // this get's plan, and those whose chunks a copy found damaged (emptied
    // at the end of the get, so that the next one downloads them again).
    Table<u64, bool> manifests_checked;
    Array<Kiv_Shelf_Id> manifests_damaged;
    // Files the plan found holding the target's bytes already: they rest on
    // its revision from the get's record of its writes on.
    Array<Kiv_Ws_File_Base> adopted;
    // The bases the get's writes give were recorded (and saved) before its
    // first write: every end of the get settles them.
    bool writes_recorded = false;
};

// Closes the get's files, frees its lists and buffer and puts the record back
// to its initial value.
void kiv_changelist_get_free(Kiv_Changelist_Get *get);
