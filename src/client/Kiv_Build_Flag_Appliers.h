#pragma once
// The client's copy of build flags and stable states follows what the server
// reports.
#include "protocol/Kiv_Command_Requests.h"
#include "repo/Kiv_Build_Flags.h"
#include "repo/Kiv_Project_Db.h"
#include "users/Kiv_User.h"

// The client's copy follows a reported stable state: the entry, the branch's
// stable head (branch_info saved when it moved) and cl.db. user_id is who
// changed it (0 when unknown), own_user_id the client's own user. False when
// a save failed.
bool kiv_project_apply_cl_stable_state(Kiv_Project *project, Kiv_Branch *branch, Kiv_Changelist_Entry *entry,
                                       Kiv_Stable_State state, u32 user_id, u32 own_user_id,
                                       const Kiv_User_Lookup &users);
// The client's copy of a revision takes a build flag change; nothing is saved.
void kiv_project_db_apply_build_flag(Kiv_Project_Db *db, Kiv_Build_Flag_Change_Request *request);
