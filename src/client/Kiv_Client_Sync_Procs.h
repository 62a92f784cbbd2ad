#pragma once
// Where the shelve, commit and lock answers hand over to the synchronisation
// that sent the requests: the shelve pipeline, the lock requests and the
// committed-changelist sync. The synchronisation sets these when it makes
// the client; a null one leaves its step out.
#include "Flat_Array/Flat_Array.h"
#include "protocol/Kiv_Command_Requests.h"

struct Kiv_Client;
struct Kiv_Changelist_Shelve;
struct Kiv_Workspace_Changelist;
struct Kiv_Workspace_File;

struct Kiv_Client_Sync_Procs {
    // Sends SHELVE_END; the shelve becomes END_SHELVING.
    void (*shelve_end)(Kiv_Client *client, Kiv_Changelist_Shelve *shelve) = nullptr;
    // Logs, tells the server when it can, frees the shelve and sets the client idle.
    void (*shelve_abort)(Kiv_Client *client, u64 shelve_id) = nullptr;
    // Asks the server for the changelist's newest shelf; the options apply once it has arrived.
    void (*shelve_sync)(Kiv_Client *client, u32 cl_id, const Kiv_Post_Shelve_Options &options) = nullptr;
    // Commit, unlock or revert after a shelve (changelist may be null).
    void (*handle_post_shelve_options)(Kiv_Client *client, Kiv_Workspace_Changelist *changelist,
                                       const Kiv_Post_Shelve_Options &options) = nullptr;
    void (*request_unlock)(Kiv_Client *client, const Array<Flat_Array_Locator> &files, bool remove_all_locks) = nullptr;
    void (*queue_sync_committed_cl)(Kiv_Client *client, u32 project_id, u32 cl_id) = nullptr;
};
