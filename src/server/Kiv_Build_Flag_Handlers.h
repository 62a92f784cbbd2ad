#pragma once
// The server's build-flag and stable-state handlers. Only users above GUEST
// change flags or states, since either can start hooks on the server.
#include "protocol/Kiv_Build_Flag_Target.h"
#include "protocol/Kiv_Command_Requests.h"
#include "protocol/Kiv_Command_Responses.h"
#include "protocol/Kiv_Protocol.h"
#include "repo/Kiv_Build_Flags.h"
#include "repo/Kiv_Project_Db.h"
#include "server/Kiv_Hook_Trigger.h"

// Who asks: the connection (its id prefixes the log lines) and its user.
struct Kiv_Requester {
    u64 connection_id = 0;
    u32 user_id = 0;
    Kiv_User_Role role = Kiv_User_Role::INACTIVE;
};

// Call points of the server core: telling the other connections about a
// changed changelist entry, and running hooks. Either may be left empty.
struct Kiv_Repo_Events {
    void *data = nullptr;
    void (*cl_changed)(void *data, Kiv_Project *project, const Kiv_Changelist_Entry &entry,
                       const Kiv_Requester &by) = nullptr;
    void (*trigger_hooks)(void *data, const Kiv_Hook_Trigger &trigger) = nullptr;
};

// BUILD_FLAG_CHANGE. A change that makes the changelist STABLE moves its
// branch's stable head too (saved in branch_info), as a stable-state change
// does. DISK_SAVE_FAIL when a file could not be saved: the change then stays
// in memory and the connections hear of it, but no hook runs. The entry's
// data moves into the revision when it is stored.
Kiv_Command_Error kiv_project_db_set_build_flag(Kiv_Project_Db *db, const Kiv_Requester &requester,
                                                Kiv_Build_Flag_Change_Request *request, const Kiv_Repo_Events &events);

// STABLE_STATE_CHANGE of a committed changelist; the response is filled on
// NONE. Save failures as above.
Kiv_Command_Error kiv_project_db_set_cl_stable_state(Kiv_Project_Db *db, const Kiv_Requester &requester,
                                                     const Kiv_Stable_State_Change_Request &request,
                                                     const Kiv_Repo_Events &events,
                                                     Kiv_Stable_State_Change_Response *response);
