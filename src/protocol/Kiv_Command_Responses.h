#pragma once
// The response record of every command, in command order, as the server
// answers it. A response carries its record whatever its error says.
#include "protocol/Kiv_Command_Records.h"

// ---- Login and server administration -----------------------------------------

// clang-format off
DV_RECORD(Kiv_Login_Start_Response,
    (u32, user_id, "dv"),
    (u64, server_uid, "dv"),
    (App_Version, app_version, "dv"),
    (u32, net_version, "dv"),
    (App_Version, min_app_version, "dv"),
    (App_Version, max_app_version, "dv"),
    (Kiv_Login_Type, login_type, "dv"))
// clang-format on

// clang-format off
DV_RECORD(Kiv_Login_Response,
    (Kiv_Auth_Hash, new_token_hash, ("dv", "NoPrint")),
    (Dideri_Time, time_expires, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Login_Response, 48, (new_token_hash, 0), (time_expires, 32))

DV_RECORD(Kiv_Logout_Response)
DV_RECORD(Kiv_Shutdown_Response)

DV_RECORD(Kiv_Server_Config_Response, (Kiv_Server_Config, config, "dv"))

// clang-format off
DV_RECORD(Kiv_Maintenance_Response,
    (s64, num_freed_cls, "dv"),
    (s64, num_freed_manifests, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Maintenance_Response, 16, (num_freed_cls, 0), (num_freed_manifests, 8))

DV_ENUM(Kiv_Changelist_Integrity, u8, (NOT_CHECKED, 0), (PASSED, 1), (FAILED, 2))

// One changelist an integrity check went through.
// clang-format off
DV_RECORD(Kiv_Changelist_Integrity_Result,
    (u32, cl_id, "dv"),
    (u32, asset_id_with_error, "dv"),
    (Kiv_Changelist_Integrity, integrity, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Changelist_Integrity_Result, 12, (cl_id, 0), (asset_id_with_error, 4), (integrity, 8))

// clang-format off
DV_RECORD(Kiv_Check_Integrity_Response,
    (u32, user_id_performing_check, "dv"),
    (Array<Kiv_Changelist_Integrity_Result>, cls_checked, "dv"),
    (bool, finished, "dv"))
// clang-format on

// ---- Admin log, firewall and users -------------------------------------------

// action_bytes holds num_actions whole actions as the admin log stores them.
// clang-format off
DV_RECORD(Kiv_Admin_Log_Sync_Response,
    (s64, server_index_count, "dv"),
    (s64, num_actions, "dv"),
    (Array<u8>, action_bytes, "dv"))
// clang-format on

DV_RECORD(Kiv_Firewall_Edit_Response)

// clang-format off
DV_RECORD(Kiv_Firewall_Get_Response,
    (Array<Kiv_Whitelist_Entry>, whitelist, "dv"),
    (Array<Kiv_Blacklist_Entry>, blacklist, "dv"),
    (Array<Kiv_Failed_Login>, failed_logins, "dv"),
    (bool, finished, "dv"))
// clang-format on

DV_RECORD(Kiv_Bot_Token_Get_Response, (u64, bot_token, ("dv", "NoPrint")))
DV_LAYOUT(Kiv_Bot_Token_Get_Response, 8, (bot_token, 0))

DV_RECORD(Kiv_User_Add_Response, (u32, user_id, "dv"))
DV_LAYOUT(Kiv_User_Add_Response, 4, (user_id, 0))

DV_RECORD(Kiv_User_Edit_Response)
DV_RECORD(Kiv_User_Reset_Password_Response, (Array<u32>, failed_user_ids, "dv"))

// ---- Projects, branches and tags -----------------------------------------------

// clang-format off
DV_RECORD(Kiv_Project_Add_Response,
    (u32, project_id, "dv"),
    (s64, project_db_version, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Project_Add_Response, 16, (project_id, 0), (project_db_version, 8))

DV_RECORD(Kiv_Project_Edit_Response)

// Changelists travel with their committed revision only.
// clang-format off
DV_RECORD(Kiv_Project_Sync_Response,
    (s64, branch_db_version, "dv"),
    (u32, last_asset_id, "dv"),
    (u32, last_cl_id, "dv"),
    (u32, head_cl_id, "dv"),
    (Array<Kiv_Asset_Path>, asset_paths, "dv"),
    (Array<Kiv_Changelist_Entry>, cl_entries, "dv"),
    (Array<Kiv_Changelist>, cls, "dv"),
    (u32, client_branch_stable_cl_id, "dv"),
    (bool, finished, "dv"))
// clang-format on

DV_RECORD(Kiv_Branch_Add_Response, (u32, branch_id, "dv"))
DV_LAYOUT(Kiv_Branch_Add_Response, 4, (branch_id, 0))

DV_RECORD(Kiv_Branch_Edit_Response)

// clang-format off
DV_RECORD(Kiv_Tag_Add_Response,
    (u32, cl_id_has_tag, "dv"),
    (u32, cl_id_lost_tag, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Tag_Add_Response, 8, (cl_id_has_tag, 0), (cl_id_lost_tag, 4))

DV_RECORD(Kiv_Tag_Remove_Response, (u32, cl_id_lost_tag, "dv"))
DV_LAYOUT(Kiv_Tag_Remove_Response, 4, (cl_id_lost_tag, 0))

// ---- Flags and changelist queries --------------------------------------------------

// clang-format off
DV_RECORD(Kiv_Stable_State_Change_Response,
    (Dideri_Time, edit_time, "dv"),
    (Kiv_Stable_State, stable_state, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Stable_State_Change_Response, 24, (edit_time, 0), (stable_state, 16))

DV_RECORD(Kiv_Build_Flag_Change_Response)

// skip_build_flags_free: build_flags are still in use by their receiver, so a
// reset leaves them alone.
// clang-format off
DV_RECORD(Kiv_Sync_Committed_Cl_Response,
    (Dideri_Time, edit_time, "dv"),
    (std::string, comment, "dv"),
    (Array<Kiv_Build_Flag_Entry>, build_flags, "dv"),
    (u32, edit_user_id, "dv"),
    (Kiv_Stable_State, stable_state, "dv"),
    (bool, finished, "dv"),
    (bool, skip_build_flags_free, ()))
// clang-format on

// What a query found for one changelist.
// clang-format off
DV_RECORD(Kiv_Query_Cls_Entry,
    (u32, cl_id, "dv"),
    (Kiv_Stable_State, stable_state, "dv"),
    (Bool8, was_edited, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Query_Cls_Entry, 8, (cl_id, 0), (stable_state, 4), (was_edited, 5))

DV_RECORD(Kiv_Query_Cls_Response, (Array<Kiv_Query_Cls_Entry>, entries, "dv"))

// clang-format off
DV_RECORD(Kiv_Shelve_Sync_Response,
    (u32, branch_id, "dv"),
    (u32, prev_cl_id, "dv"),
    (u32, linked_id, "dv"),
    (u32, owner, "dv"),
    (Kiv_Changelist_State, state, "dv"),
    (u32, num_revisions, "dv"),
    (Dideri_Time, commit_time, "dv"),
    (Array<Kiv_Changelist_Revision>, cl_revisions, "dv"),
    (bool, finished, "dv"))
// clang-format on

// ---- Get, transfers, commit and hooks -------------------------------------------

DV_RECORD(Kiv_Get_Begin_Response)
DV_RECORD(Kiv_Get_Update_Response, (Array<s64>, transfer_sizes, "dv"))

// ---- Shelve ------------------------------------------------------------------------

// clang-format off
DV_RECORD(Kiv_Shelve_Begin_Response,
    (u32, cl_id, "dv"),
    (u32, branch_id, "dv"),
    (u32, prev_cl_id, "dv"),
    (u32, owner, "dv"),
    (Kiv_Changelist_State, state, "dv"),
    (u32, cl_revision, "dv"))
// clang-format on
// clang-format off
DV_LAYOUT(Kiv_Shelve_Begin_Response, 24, (cl_id, 0), (branch_id, 4), (prev_cl_id, 8), (owner, 12), (state, 16),
          (cl_revision, 20))
// clang-format on

DV_RECORD(Kiv_Shelve_Renames_Response, (Array<u32>, new_asset_ids, "dv"))
DV_RECORD(Kiv_Shelve_Reverts_Response)

// An upload the server wants for a shelve.
// clang-format off
DV_RECORD(Kiv_Shelve_Required_Transfer,
    (u32, asset_id, "dv"),
    (u32, asset_revision, "dv"),
    (s64, transfer_id, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Shelve_Required_Transfer, 16, (asset_id, 0), (asset_revision, 4), (transfer_id, 8))

DV_RECORD(Kiv_Shelve_Response, (Array<Kiv_Shelve_Required_Transfer>, required_transfers, "dv"))

// clang-format off
DV_RECORD(Kiv_Shelve_End_Response,
    (u32, cl_id, "dv"),
    (u32, cl_revision, "dv"),
    (Dideri_Time, shelve_time, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Shelve_End_Response, 24, (cl_id, 0), (cl_revision, 4), (shelve_time, 8))

DV_RECORD(Kiv_Shelve_Abort_Response)

// ---- Shelf removal, commit and transfers -----------------------------------------

DV_RECORD(Kiv_Shelf_Remove_Response, (u32, cl_revision, "dv"))
DV_LAYOUT(Kiv_Shelf_Remove_Response, 4, (cl_revision, 0))

DV_RECORD(Kiv_Commit_Response, (u32, cl_id, "dv"))
DV_LAYOUT(Kiv_Commit_Response, 4, (cl_id, 0))

DV_RECORD(Kiv_Upload_Asset_Response, (s64, failed_transfer_id, "dv"))
DV_LAYOUT(Kiv_Upload_Asset_Response, 8, (failed_transfer_id, 0))

// clang-format off
DV_RECORD(Kiv_Download_Assets_Response,
    (Array<s64>, transfer_ids, "dv"),
    (Array<s64>, transfer_sizes, "dv"),
    (Array<u8>, bytes, ("dv", "NoPrint")))
// clang-format on

// ---- Locks and hooks ---------------------------------------------------------------

DV_RECORD(Kiv_Lock_Assets_Response, (Array<Kiv_Lock>, locks, "dv"))
DV_RECORD(Kiv_Unlock_Assets_Response, (Array<Kiv_Lock>, locks, "dv"))

DV_ENUM(Kiv_Ask_Lock_Result, u8, (OWNER_NOTIFIED, 0), (OWNER_OFFLINE, 1), (OWNERSHIP_GRANTED, 2))

// clang-format off
DV_RECORD(Kiv_Ask_Lock_Response,
    (Kiv_Ask_Lock_Result, result, "dv"),
    (u32, owner, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Ask_Lock_Response, 8, (result, 0), (owner, 4))

DV_RECORD(Kiv_Give_Lock_Response, (Kiv_Lock, lock, "dv"))

DV_RECORD(Kiv_Hook_Force_Trigger_Response, (Bool8, success, "dv"))
DV_LAYOUT(Kiv_Hook_Force_Trigger_Response, 1, (success, 0))
