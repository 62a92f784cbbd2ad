#pragma once
// Records shaped like the system's text-stored records, declared the way the
// system declares them. Shared by the text tests and the text fuzz target.
#include "Dv_Serialization/Dv_Serialization.h"

DV_ENUM(Tx_Branch_State, u8, (ACTIVE, 0), (INACTIVE, 1), (DELETED, 2))
// clang-format off
DV_RECORD(Tx_Branch_Data,
    (u32, id, "dv"),
    (u32, owner_id, "dv"),
    (std::string, name, "dv"),
    (u64, permissions, "dv"),
    (u32, root_cl_id, "dv"),
    (Tx_Branch_State, state, "dv"),
    (u32, color, "dv"),
    (s64, cached_index, ()))
// clang-format on

// ---- A changelist with its committed revision ---------------------------------
DV_ENUM(Tx_Changelist_State, u8, (CREATED, 0), (SHELVED, 1), (COMMITTED, 2), (COMMITTED_LATER, 3), (DELETED, 4))
DV_ENUM(Tx_Merge_Type, u8, (CHERRY_PICK, 0), (FULL, 1))
DV_ENUM(Tx_Asset_Change_Type, u8, (NONE, 0), (ADD, 1), (MOD, 2), (DELETE, 3))
DV_ENUM(Tx_Content_Type, u8, (UNKNOWN, 0), (BINARY, 1), (TEXT, 2))
DV_ENUM(Tx_Build_Flag_State, u8, (NONE, 0), (FAILED, 1), (PASSED, 2))

DV_RECORD(Tx_Merge, (u32, cl_id, "dv"), (Tx_Merge_Type, type, "dv"))
DV_RECORD(Tx_Asset_Rename, (u32, asset_id, "dv"), (std::string, true_name, "dv"))
// clang-format off
DV_RECORD(Tx_Asset_Change,
    (u32, asset_id, "dv"),
    (Tx_Asset_Change_Type, type, "dv"),
    (Tx_Content_Type, content, "dv"),
    (s64, size, "dv"),
    (u64, checksum, "dv"),
    (Array<Tx_Merge>, merges, "dv,csv"))
// clang-format on
DV_RECORD(Tx_Build_Flag_Entry, (std::string, data, "dv"), (u8, id, "dv"), (Tx_Build_Flag_State, state, "dv"))

// clang-format off
DV_RECORD(Tx_Changelist_Revision,
    (u32, revision, "dv"),
    (u32, owner, "dv"),
    (std::string, comment, "dv"),
    (Dideri_Time, shelve_time, "dv"),
    (Array<Tx_Asset_Rename>, renames, "dv,csv"),
    (Array<Tx_Asset_Change>, changes, "dv,csv"),
    (Array<Tx_Merge>, merges, "dv,csv"),
    (Array<Tx_Build_Flag_Entry>, build_flags, "dv"))
// clang-format on

// clang-format off
DV_RECORD(Tx_Changelist,
    (u32, id, "dv"),
    (u32, branch_id, "dv"),
    (u32, linked_id, "dv"),
    (u32, owner, "dv"),
    (Tx_Changelist_State, state, "dv"),
    (u32, num_revisions, "dv"),
    (Tx_Changelist_Revision, committed_revision, "dv"),
    (Dideri_Time, commit_time, "dv"),
    (u32, edit_user_id, "dv"),
    (f64, last_used, ()))
// clang-format on

// ---- The workspace record -----------------------------------------------------
DV_ENUM(Tx_Log_Level, u8, (DEBUG, 0), (INFO, 1), (WARN, 2), (ERROR, 3))
DV_ENUM(Tx_Get_Type, u8, (GET_LATEST, 0), (GET_STABLE, 1))
// clang-format off
DV_RECORD(Tx_Workspace,
    (App_Version, version, "dv"),
    (Tx_Log_Level, log_level, "dv"),
    (Tx_Get_Type, get_type, "dv"),
    (u64, server_uid, "dv"),
    (u32, project_id, "dv"),
    (u32, branch_id, "dv"),
    (s64, default_ws_cl_id, "dv"),
    (u32, current_cl_id, "dv"),
    (Array<u32>, committed_cl_ids, "dv,csv"),
    (std::string, path, ()))
// clang-format on

// ---- Workspace changelists -----------------------------------------------------
DV_RECORD(Tx_Shelf_Id, (u32, cl_id, "dv"), (u32, cl_revision, "dv"))
// clang-format off
DV_RECORD(Tx_Workspace_Changelist_Save,
    (s32, id, "dv"),
    (Tx_Shelf_Id, shelf_id, "dv"),
    (std::string, comment, "dv"),
    (Array<std::string>, file_paths, "dv"),
    (bool, is_open, "dv"))
// clang-format on

// ---- GUI settings: anonymous records, bools, a many-line string ----------------
DV_RECORD(Tx_Connection_Def, (std::string, name, "dv"), (std::string, host, "dv"), (std::string, port, "dv"),
          (std::string, email, "dv"))
// clang-format off
DV_ANON_RECORD(Tx_Window_Properties,
    (s32, x, ()),
    (s32, y, ()),
    (s32, w, ()),
    (s32, h, ()),
    (bool, is_fullscreen, ()),
    (f64, dpi, "dv,exclude"))
// clang-format on
// clang-format off
DV_RECORD(Tx_Gui,
    (s64, current_client_index, "dv"),
    (Array<Tx_Connection_Def>, connection_defs, "dv"),
    (Tx_Window_Properties, window_properties, "dv"),
    (f32, font_scale, "dv", = 1.0f),
    (s16, target_framerate, "dv"),
    (std::string, imgui, "dv"))
// clang-format on

// ---- A union, as the admin log keeps them ---------------------------------------
DV_ENUM(Tx_User_Role, s8, (INACTIVE, 0), (GUEST, 1), (NORMAL, 2), (BOT, 3), (MANAGER, 4), (ADMIN, 5))
DV_ENUM(Tx_Admin_Action_Type, u8, (USER_ADD, 0), (USER_EDIT, 1), (USER_RESET_PASSWORD, 2), (CL_EDITED, 9),
        (WHITELIST_SET, 10))
// clang-format off
DV_RECORD(Tx_User_Data,
    (u32, id, "dv"),
    (Tx_User_Role, role, "dv", = Tx_User_Role::NORMAL),
    (std::string, email, "dv"),
    (std::string, username, "dv"),
    (u64, permissions, "dv"))
// clang-format on
DV_RECORD(Tx_Cl_Edited, (u32, project_id, "dv"), (u32, cl_id, "dv"))
// clang-format off
DV_UNION(Tx_Admin_Action_Data,
    (Tx_User_Data, user_add),
    (Tx_User_Data, user_edit),
    (u32, user_reset_password),
    (Tx_Cl_Edited, cl_edited),
    (Array<std::string>, whitelist_set))
// clang-format on
// clang-format off
DV_RECORD(Tx_Admin_Action,
    (Dideri_Time, time, "dv"),
    (u32, user_id, "dv"),
    (Tx_Admin_Action_Type, type, "dv"),
    (Tx_Admin_Action_Data, data, "dv,union:type"))
// clang-format on

// ---- Records kept in csv ---------------------------------------------------------
DV_RECORD(Tx_Asset_Name, (u32, cl_id, "dv"), (std::string, true_name, "dv"))
// clang-format off
DV_RECORD(Tx_Asset_Revision,
    (u32, cl_id, "dv"),
    (u32, cl_revision, "dv"),
    (s64, size, "dv"),
    (u64, checksum, "dv"),
    (Tx_Asset_Change_Type, change_type, "dv"),
    (Tx_Content_Type, content, "dv"))
// clang-format on
DV_RECORD(Tx_Asset, (u32, id, "dv"), (Array<Tx_Asset_Name>, names, "dv"), (Array<Tx_Asset_Revision>, revisions, "dv"))
DV_RECORD(Tx_Tag, (std::string, name, "dv"), (u32, cl_id, "dv"), (std::string, name_norm, ()))
DV_RECORD(Tx_Tag_Db, (Array<Tx_Tag>, tags, "dv,csv"))

// A csv note of its own beside "dv" has no effect: the plain form.
DV_RECORD(Tx_Lock_Db, (Array<Tx_Merge>, entries, ("dv", "csv")), (Array<Dideri_Time>, times, "dv,csv"))

// Compiled once, in dv_text_instances.cpp.
DV_EXTERN_TEXT(Tx_Changelist)
DV_EXTERN_TEXT(Tx_Gui)
DV_EXTERN_TEXT(Tx_Admin_Action)
DV_EXTERN_TEXT(Array<Tx_Admin_Action>)
DV_EXTERN_TEXT(Array<Tx_Workspace_Changelist_Save>)
