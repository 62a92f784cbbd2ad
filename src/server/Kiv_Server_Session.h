#pragma once
// What the server keeps for one connection beside its transport: the get the
// peer runs, its shelves, shelf removals and changelist syncs. Made at the
// connection's first use of it and ended with the connection.
#include "Platform/Platform_File.h"
#include "protocol/Kiv_Connection.h"

// The server's side of a get: the transfers the peer named and the chunk
// file being read for them. Its initial value, which a finished or cancelled
// get returns to, is all zero.
struct Kiv_Server_Get {
    Kiv_Changelist_Get_State state = Kiv_Changelist_Get_State::NONE;
    u32 project_id = 0;
    u32 branch_id = 0;
    Kiv_Shelf_Id shelf_id;
    Array<Kiv_Asset_Transfer> transfers;
    s64 index_sent = 0;
    s64 index_ack = 0;
    s64 bytes_sent = 0;
    File manifest_chunk_file;
};

struct Kiv_Server_Session {
    // The user whose num_connections_logged_in counts this connection; 0 none.
    u32 counted_user_id = 0;
    Kiv_Server_Get get;
    s64 last_transfer_id = 0;  // the shelves' transfers
    Array<Kiv_Sync_Changelist> sync_cls_in_progress;
    Array<Kiv_Changelist_Shelve> shelves_in_progress;
    Array<Kiv_Shelf_Remove> shelf_removes_in_progress;
};

// Closes the get's file and puts the record back to its initial value.
void kiv_server_get_free(Kiv_Server_Get *get);
// A get that is not NONE is logged as cancelled (conn) and freed.
void kiv_server_get_cancel(const Kiv_Connection *connection, Kiv_Server_Get *get);
