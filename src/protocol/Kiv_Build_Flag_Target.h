#pragma once
#include "protocol/Kiv_Protocol.h"
#include "repo/Kiv_Build_Flags.h"
#include "repo/Kiv_Project_Db.h"

// Which project, definition, changelist and revision a build flag change is
// for; the client's appliers look them up the same way. Errors are logged,
// prefixed by the connection when there is one.
struct Kiv_Build_Flag_Target {
    Kiv_Project *project = nullptr;
    const Kiv_Build_Flag *definition = nullptr;
    Kiv_Changelist *cl = nullptr;
    Kiv_Changelist_Entry *entry = nullptr;
    Kiv_Changelist_Revision *revision = nullptr;
    bool is_committed_revision = false;
};
Kiv_Command_Error kiv_build_flag_target_find(Kiv_Project_Db *db, u64 connection_id, u32 project_id,
                                             Kiv_Shelf_Id shelf_id, u8 flag_id, bool on_client,
                                             Kiv_Build_Flag_Target *target);
