#pragma once
// Commands: every request a client sends is answered by exactly one response
// of the same type, whose Kiv_Command_Type (Kiv_Protocol.h) selects the record
// both envelopes carry.
#include "protocol/Kiv_Command_Requests.h"
#include "protocol/Kiv_Command_Responses.h"
#include "protocol/Kiv_Notification.h"

// clang-format off
DV_UNION(Kiv_Command_Request_Data,
    (Kiv_Login_Start_Request, login_start),
    (Kiv_Login_Request, login),
    (Kiv_Logout_Request, logout),
    (Kiv_Shutdown_Request, shutdown),
    (Kiv_Server_Config_Request, server_config),
    (Kiv_Maintenance_Request, maintenance),
    (Kiv_Check_Integrity_Request, check_integrity),
    (Kiv_Admin_Log_Sync_Request, admin_log_sync),
    (Kiv_Firewall_Edit_Request, firewall_edit),
    (Kiv_Firewall_Get_Request, firewall_get),
    (Kiv_Bot_Token_Get_Request, bot_token_get),
    (Kiv_User_Add_Request, user_add),
    (Kiv_User_Edit_Request, user_edit),
    (Kiv_User_Reset_Password_Request, user_reset_password),
    (Kiv_Project_Add_Request, project_add),
    (Kiv_Project_Edit_Request, project_edit),
    (Kiv_Project_Sync_Request, project_sync),
    (Kiv_Branch_Add_Request, branch_add),
    (Kiv_Branch_Edit_Request, branch_edit),
    (Kiv_Tag_Add_Request, tag_add),
    (Kiv_Tag_Remove_Request, tag_remove),
    (Kiv_Stable_State_Change_Request, stable_state_change),
    (Kiv_Build_Flag_Change_Request, build_flag_change),
    (Kiv_Sync_Committed_Cl_Request, sync_committed_cl),
    (Kiv_Query_Cls_Request, query_cls),
    (Kiv_Shelve_Sync_Request, shelve_sync),
    (Kiv_Get_Begin_Request, get_begin),
    (Kiv_Get_Update_Request, get_update),
    (Kiv_Shelve_Begin_Request, shelve_begin),
    (Kiv_Shelve_Renames_Request, shelve_renames),
    (Kiv_Shelve_Reverts_Request, shelve_reverts),
    (Kiv_Shelve_Request, shelve),
    (Kiv_Shelve_End_Request, shelve_end),
    (Kiv_Shelve_Abort_Request, shelve_abort),
    (Kiv_Shelf_Remove_Request, shelf_remove),
    (Kiv_Commit_Request, commit),
    (Kiv_Upload_Asset_Request, upload_asset),
    (Kiv_Download_Assets_Request, download_assets),
    (Kiv_Lock_Assets_Request, lock_assets),
    (Kiv_Unlock_Assets_Request, unlock_assets),
    (Kiv_Ask_Lock_Request, ask_lock),
    (Kiv_Give_Lock_Request, give_lock),
    (Kiv_Hook_Force_Trigger_Request, hook_force_trigger))
// clang-format on

// clang-format off
DV_UNION(Kiv_Command_Response_Data,
    (Kiv_Login_Start_Response, login_start),
    (Kiv_Login_Response, login),
    (Kiv_Logout_Response, logout),
    (Kiv_Shutdown_Response, shutdown),
    (Kiv_Server_Config_Response, server_config),
    (Kiv_Maintenance_Response, maintenance),
    (Kiv_Check_Integrity_Response, check_integrity),
    (Kiv_Admin_Log_Sync_Response, admin_log_sync),
    (Kiv_Firewall_Edit_Response, firewall_edit),
    (Kiv_Firewall_Get_Response, firewall_get),
    (Kiv_Bot_Token_Get_Response, bot_token_get),
    (Kiv_User_Add_Response, user_add),
    (Kiv_User_Edit_Response, user_edit),
    (Kiv_User_Reset_Password_Response, user_reset_password),
    (Kiv_Project_Add_Response, project_add),
    (Kiv_Project_Edit_Response, project_edit),
    (Kiv_Project_Sync_Response, project_sync),
    (Kiv_Branch_Add_Response, branch_add),
    (Kiv_Branch_Edit_Response, branch_edit),
    (Kiv_Tag_Add_Response, tag_add),
    (Kiv_Tag_Remove_Response, tag_remove),
    (Kiv_Stable_State_Change_Response, stable_state_change),
    (Kiv_Build_Flag_Change_Response, build_flag_change),
    (Kiv_Sync_Committed_Cl_Response, sync_committed_cl),
    (Kiv_Query_Cls_Response, query_cls),
    (Kiv_Shelve_Sync_Response, shelve_sync),
    (Kiv_Get_Begin_Response, get_begin),
    (Kiv_Get_Update_Response, get_update),
    (Kiv_Shelve_Begin_Response, shelve_begin),
    (Kiv_Shelve_Renames_Response, shelve_renames),
    (Kiv_Shelve_Reverts_Response, shelve_reverts),
    (Kiv_Shelve_Response, shelve),
    (Kiv_Shelve_End_Response, shelve_end),
    (Kiv_Shelve_Abort_Response, shelve_abort),
    (Kiv_Shelf_Remove_Response, shelf_remove),
    (Kiv_Commit_Response, commit),
    (Kiv_Upload_Asset_Response, upload_asset),
    (Kiv_Download_Assets_Response, download_assets),
    (Kiv_Lock_Assets_Response, lock_assets),
    (Kiv_Unlock_Assets_Response, unlock_assets),
    (Kiv_Ask_Lock_Response, ask_lock),
    (Kiv_Give_Lock_Response, give_lock),
    (Kiv_Hook_Force_Trigger_Response, hook_force_trigger))
// clang-format on

// id: numbered by the client from 1, echoed by the response. The connection
// stamps auth_token on every request but LOGIN_START and LOGIN. The three
// members without a note are the client's bookkeeping (its queued operation,
// when the request was made and when it went to the connection); the frame
// reader sets time_created on arrival.
// clang-format off
DV_RECORD(Kiv_Command_Request,
    (u64, id, "dv"),
    (Kiv_Command_Type, type, "dv"),
    (Kiv_Auth_Token, auth_token, "dv"),
    (u64, client_request_id, ()),
    (f64, time_created, ()),
    (f64, time_started_processing, ()),
    (Kiv_Command_Request_Data, data, "dv,union:type"))
// clang-format on

// clang-format off
DV_RECORD(Kiv_Command_Response,
    (u64, request_id, "dv"),
    (Kiv_Command_Type, type, "dv"),
    (Kiv_Command_Error, error, "dv"),
    (Kiv_Command_Response_Data, data, "dv,union:type"))
// clang-format on

DV_EXTERN_BINARY(Kiv_Command_Request)
DV_EXTERN_BINARY(Kiv_Command_Response)

// The payload codecs the frame writer and reader call, with the frame's bytes
// and the offset behind its header.
//
// A writer puts out the whole message or nothing: a message that does not fit
// the room left is refused with a logged error, never cut short.
//
// A reader refuses, besides a payload that ends too soon, any enumeration
// value inside the message that its enumeration does not declare, so that no
// later lookup meets a value it has no entry for. A response's type must name
// a record too; a request's type may name none, and then nothing is read
// behind the envelope (the dispatch answers it with an empty response). Bytes
// left behind the message are the frame reader's to judge.
bool kiv_command_request_write(Dv_Out out, s64 *offset, const Kiv_Command_Request &request);
bool kiv_command_response_write(Dv_Out out, s64 *offset, const Kiv_Command_Response &response);
bool kiv_command_request_read(Dv_In in, s64 *offset, Kiv_Command_Request *request);
bool kiv_command_response_read(Dv_In in, s64 *offset, Kiv_Command_Response *response);

// Releases what the record selected by the type owns (its strings and arrays,
// local ones included) and leaves its numbers as they are, so the envelope
// can be reset again or reused. A request's auth_token is zeroed first.
void kiv_command_reset(Kiv_Command_Request *request);
void kiv_command_reset(Kiv_Command_Response *response);

// The enumerator's name ("LOGIN_INVALID_PASSWORD"), or the number of a code
// this build does not know, in temporary storage.
std::string_view kiv_command_error_to_string(Kiv_Command_Error error);
