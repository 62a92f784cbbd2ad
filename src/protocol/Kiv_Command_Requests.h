#pragma once
// The request record of every command, in command order, as the client sends
// it. Members without a dv note never travel: they hold the sender's or the
// handler's own working state. Records that travel as one image have their
// layout pinned, padding included.
//
// Sections: login and server administration - admin log, firewall and users - projects, branches and tags - flags
// and changelist queries - get, transfers, commit and hooks - shelve - shelf removal, commit and transfers - locks
// and hooks.
#include <memory>

#include "net/Kiv_Message_Frame.h"
#include "protocol/Kiv_Command_Records.h"

// ---- Login and server administration -----------------------------------------

// clang-format off
DV_RECORD(Kiv_Login_Start_Request,
    (std::string, email, "dv"),
    (u64, machine_id, "dv"),
    (App_Version, app_version, "dv"))
// clang-format on

DV_ENUM(Kiv_Login_Hash_Type, u8, (TOKEN, 0), (PASSWORD, 1), (BOT_TOKEN, 2))

// clang-format off
DV_RECORD(Kiv_Login_Request,
    (u64, machine_id, "dv"),
    (Kiv_Auth_Hash, hash, ("dv", "NoPrint")),
    (Kiv_Full_Changelist_Id, full_cl_id, "dv"),
    (Kiv_Login_Hash_Type, hash_type, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Login_Request, 56, (machine_id, 0), (hash, 8), (full_cl_id, 40), (hash_type, 52))

DV_RECORD(Kiv_Logout_Request)
DV_RECORD(Kiv_Shutdown_Request)

// clang-format off
DV_RECORD(Kiv_Server_Config_Request,
    (bool, is_reading, "dv"),
    (Kiv_Server_Config, config, "dv"))
// clang-format on

// clang-format off
DV_RECORD(Kiv_Maintenance_Request,
    (u32, project_id, "dv"),
    (Bool8, free_cls, "dv"),
    (Bool8, free_manifests, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Maintenance_Request, 8, (project_id, 0), (free_cls, 4), (free_manifests, 5))

// clang-format off
DV_RECORD(Kiv_Check_Integrity_Request,
    (u32, project_id, "dv"),
    (u32, from_cl_id, "dv"),
    (s64, num_cls_can_check, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Check_Integrity_Request, 16, (project_id, 0), (from_cl_id, 4), (num_cls_can_check, 8))

// ---- Admin log, firewall and users -------------------------------------------

// What an admin-log sync prints once it is done (flags).
DV_FLAGS(Kiv_Client_Print_Mask, u64, (USERS, 1), (PROJECTS, 2), (BRANCHES, 4), (TAGS, 8))

// clang-format off
DV_RECORD(Kiv_Admin_Log_Sync_Request,
    (s64, client_index_count, "dv"),
    (Kiv_Client_Print_Mask, print_mask, ()),
    (std::string, project_id_or_name, ()),
    (u32, cl_id, ()),
    (bool, sync_project, ()))
// clang-format on

// clang-format off
DV_RECORD(Kiv_Firewall_Edit_Request,
    (std::string, ip, "dv"),
    (bool, is_adding, "dv"),
    (bool, to_whitelist, "dv"))
// clang-format on

// The server answers one request with several responses; between them it
// keeps its own copy of the firewall and its place in each list here.
using Kiv_Firewall_Copy = std::shared_ptr<Kiv_Firewall>;
// clang-format off
DV_RECORD(Kiv_Firewall_Get_Request,
    (u64, unused, "dv"),
    (Kiv_Firewall_Copy, firewall_copy, ()),
    (s64, whitelist_index, ()),
    (s64, blacklist_index, ()),
    (s64, failed_login_index, ()))
// clang-format on

DV_RECORD(Kiv_Bot_Token_Get_Request, (Bool8, generate, "dv"))
DV_LAYOUT(Kiv_Bot_Token_Get_Request, 1, (generate, 0))

DV_RECORD(Kiv_User_Add_Request, (Kiv_User_Data, user_data, "dv"))
DV_RECORD(Kiv_User_Edit_Request, (Kiv_User_Data, user_data, "dv"))
DV_RECORD(Kiv_User_Reset_Password_Request, (Array<u32>, user_ids, "dv"))

// ---- Projects, branches and tags -----------------------------------------------

DV_RECORD(Kiv_Project_Add_Request, (Kiv_Project_Data, project, "dv"))
DV_RECORD(Kiv_Project_Edit_Request, (Kiv_Project_Data, project, "dv"))

// The server pages one sync over several responses; the members without a
// note are its place in the project.
// clang-format off
DV_RECORD(Kiv_Project_Sync_Request,
    (u32, project_id, "dv"),
    (u32, last_asset_id, "dv"),
    (u32, last_cl_id, "dv"),
    (u32, head_cl_id, "dv"),
    (u32, client_branch_id, ()),
    (u32, client_branch_head_cl_id, ()),
    (u32, client_branch_stable_cl_id, ()),
    (u32, sent_asset_id, ()),
    (u32, sent_cl_id_entry, ()),
    (u32, sent_cl_id, ()),
    (s64, sent_cl_comment_size, ()),
    (s64, sent_cl_build_flag_index, ()),
    (s64, sent_cl_rename_index, ()),
    (s64, sent_cl_change_index, ()),
    (u32, cl_id_still_not_saved, ()))
// clang-format on

// clang-format off
DV_RECORD(Kiv_Branch_Add_Request,
    (u32, project_id, "dv"),
    (std::string, name, "dv"),
    (u32, root_cl_id, "dv"),
    (Kiv_Branch_State, state, "dv"),
    (bool, auto_switch, ()))
// clang-format on

// clang-format off
DV_RECORD(Kiv_Branch_Edit_Request,
    (u32, project_id, "dv"),
    (Kiv_Branch_Data, branch, "dv"))
// clang-format on

// clang-format off
DV_RECORD(Kiv_Tag_Add_Request,
    (u32, project_id, "dv"),
    (u32, cl_id, "dv"),
    (std::string, tag_name, "dv"),
    (bool, allow_move, "dv"))
// clang-format on

// clang-format off
DV_RECORD(Kiv_Tag_Remove_Request,
    (u32, project_id, "dv"),
    (std::string, tag_name, "dv"))
// clang-format on

// ---- Flags and changelist queries --------------------------------------------------

// clang-format off
DV_RECORD(Kiv_Stable_State_Change_Request,
    (u32, project_id, "dv"),
    (u32, cl_id, "dv"),
    (Kiv_Stable_State, stable_state, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Stable_State_Change_Request, 12, (project_id, 0), (cl_id, 4), (stable_state, 8))

// clang-format off
DV_RECORD(Kiv_Build_Flag_Change_Request,
    (u32, project_id, "dv"),
    (Kiv_Shelf_Id, shelf_id, "dv"),
    (Kiv_Build_Flag_Entry, build_flag, "dv"),
    (bool, ignore_flag_data, "dv"))
// clang-format on
// A build flag's data travels inside one request frame, and in a project's
// sync inside one page with its changelist's comment and other flags: it
// may take half a frame.
constexpr s64 KIV_BUILD_FLAG_DATA_MAX_SIZE = KIV_FRAME_MAX_PAYLOAD_SIZE / 2;

// The client sends only what it knows of the changelist; the rest is where
// the server keeps what it still has to send.
// clang-format off
DV_RECORD(Kiv_Sync_Committed_Cl_Request,
    (u32, project_id, "dv"),
    (u32, cl_id, "dv"),
    (Dideri_Time, edit_time, "dv"),
    (Dideri_Time, server_edit_time, ()),
    (u32, edit_user_id, ()),
    (std::string, comment, ()),
    (s64, comment_sent, ()),
    (Array<Kiv_Build_Flag_Entry>, build_flags, ()),
    (s64, build_flags_sent, ()),
    (Kiv_Stable_State, stable_state, ()))
// clang-format on

// One changelist a query asks about, with the edit time the client holds.
// clang-format off
DV_RECORD(Kiv_Query_Cls_Cl,
    (Dideri_Time, edit_time, "dv"),
    (u32, cl_id, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Query_Cls_Cl, 24, (edit_time, 0), (cl_id, 16))

// clang-format off
DV_RECORD(Kiv_Query_Cls_Request,
    (u32, project_id, "dv"),
    (Array<Kiv_Query_Cls_Cl>, cls, "dv"))
// clang-format on

// What the client does once a shelve it started has gone through.
// clang-format off
DV_RECORD(Kiv_Post_Shelve_Options,
    (bool, commit, ()),
    (u32, override_user_id, ()),
    (Dideri_Time, override_time, (), = KIV_NO_TIME),
    (bool, unlock, ()),
    (bool, revert, ()))
// clang-format on

// clang-format off
DV_RECORD(Kiv_Shelve_Sync_Request,
    (u32, project_id, "dv"),
    (u32, cl_id, "dv"),
    (u32, synced_revision, "dv"),
    (u64, uid, "dv"),
    (Kiv_Post_Shelve_Options, post_shelve_options, ()),
    (bool, from_import, ()))
// clang-format on

// ---- Get, transfers, commit and hooks -------------------------------------------

// clang-format off
DV_RECORD(Kiv_Get_Begin_Request,
    (u32, project_id, "dv"),
    (u32, branch_id, "dv"),
    (Kiv_Shelf_Id, shelf_id, "dv"),
    (s64, num_transfers, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Get_Begin_Request, 24, (project_id, 0), (branch_id, 4), (shelf_id, 8), (num_transfers, 16))

// clang-format off
DV_RECORD(Kiv_Get_Update_Request,
    (Array<s64>, transfer_ids, "dv"),
    (Array<Kiv_Shelve_Asset>, shelve_assets, "dv"))
// clang-format on

// ---- Shelve ------------------------------------------------------------------------

// clang-format off
DV_RECORD(Kiv_Shelve_Begin_Request,
    (u64, shelve_id, "dv"),
    (u32, project_id, "dv"),
    (u32, branch_id, "dv"),
    (u32, cl_id, "dv"),
    (s64, ws_cl_id, "dv"),
    (bool, will_try_commit, "dv"),
    (std::string, comment, "dv"),
    (s64, num_renames, "dv"),
    (s64, num_changes, "dv"),
    (s64, num_reverts, "dv"))
// clang-format on

// One renamed asset of a shelve: the name it has from now on.
// clang-format off
DV_RECORD(Kiv_Shelve_Asset_Rename,
    (u32, asset_id, "dv"),
    (std::string, true_name, "dv"))
// clang-format on

// clang-format off
DV_RECORD(Kiv_Shelve_Renames_Request,
    (u64, shelve_id, "dv"),
    (Array<std::string>, new_asset_paths, "dv"),
    (Array<Kiv_Shelve_Asset_Rename>, asset_renames, "dv"))
// clang-format on

// clang-format off
DV_RECORD(Kiv_Shelve_Reverts_Request,
    (u64, shelve_id, "dv"),
    (Array<u32>, asset_ids, "dv"))
// clang-format on

// clang-format off
DV_RECORD(Kiv_Shelve_Request,
    (u64, shelve_id, "dv"),
    (Array<Kiv_Asset_Change>, changes, "dv"))
// clang-format on

DV_RECORD(Kiv_Shelve_End_Request, (u64, shelve_id, "dv"))
DV_LAYOUT(Kiv_Shelve_End_Request, 8, (shelve_id, 0))

DV_RECORD(Kiv_Shelve_Abort_Request, (u64, shelve_id, "dv"))
DV_LAYOUT(Kiv_Shelve_Abort_Request, 8, (shelve_id, 0))

// ---- Shelf removal, commit and transfers -----------------------------------------

// clang-format off
DV_RECORD(Kiv_Shelf_Remove_Request,
    (u64, uid, "dv"),
    (u32, project_id, "dv"),
    (u32, cl_id, "dv"),
    (s64, total_num_asset_ids, "dv"),
    (Array<u32>, asset_ids, "dv"))
// clang-format on

// clang-format off
DV_RECORD(Kiv_Commit_Request,
    (u32, project_id, "dv"),
    (u32, branch_id, "dv"),
    (u32, cl_id, "dv"),
    (u32, cl_revision, "dv"),
    (u32, override_user_id, "dv"),
    (Dideri_Time, override_time, "dv"),
    (bool, unlock_assets, ()))
// clang-format on

// clang-format off
DV_RECORD(Kiv_Upload_Asset_Request,
    (u64, shelve_id, "dv"),
    (Array<Kiv_Transfer_Info>, upload_transfers, "dv"),
    (Array<u8>, bytes, ("dv", "NoPrint")))
// clang-format on

DV_RECORD(Kiv_Download_Assets_Request)

// ---- Locks and hooks ---------------------------------------------------------------

// clang-format off
DV_RECORD(Kiv_Lock_Assets_Request,
    (u32, project_id, "dv"),
    (u32, branch_id, "dv"),
    (Array<u32>, asset_ids, "dv"),
    (u32, user_id, "dv"),
    (Kiv_Lock_Request_Type, lock_request_type, "dv"),
    (s64, current_index, ()),
    (u32, asset_id_lock_not_owned, ()),
    (s64, num_locks_not_owned, ()))
// clang-format on

// clang-format off
DV_RECORD(Kiv_Unlock_Assets_Request,
    (u32, project_id, "dv"),
    (u32, branch_id, "dv"),
    (Array<u32>, asset_ids, "dv"),
    (bool, force_remove, "dv"),
    (s64, current_index, ()))
// clang-format on

// clang-format off
DV_RECORD(Kiv_Ask_Lock_Request,
    (u32, project_id, "dv"),
    (u32, branch_id, "dv"),
    (u32, asset_id, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Ask_Lock_Request, 12, (project_id, 0), (branch_id, 4), (asset_id, 8))

// clang-format off
DV_RECORD(Kiv_Give_Lock_Request,
    (u32, project_id, "dv"),
    (u32, branch_id, "dv"),
    (u32, asset_id, "dv"),
    (u32, user_id, "dv"),
    (Bool8, give, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Give_Lock_Request, 20, (project_id, 0), (branch_id, 4), (asset_id, 8), (user_id, 12), (give, 16))

// clang-format off
DV_RECORD(Kiv_Hook_Force_Trigger_Request,
    (u32, project_id, "dv"),
    (u32, cl_id, "dv"),
    (s64, hook_index, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Hook_Force_Trigger_Request, 16, (project_id, 0), (cl_id, 4), (hook_index, 8))
