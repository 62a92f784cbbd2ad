#pragma once
// Records shaped like the system's stored records and messages, declared the
// way the system declares them. Shared by the tests and the fuzz target.
#include "Dv_Serialization/Dv_Serialization.h"

DV_ENUM(Fx_Stable_State, u8, (UNKNOWN, 0), (UNSTABLE, 1), (STABLE, 2))
DV_ENUM(Fx_Conflict_State, u8, (NONE, 0), (NEEDS_RESOLVING, 1), (RESOLVED_OURS, 2))
DV_ENUM(Fx_User_Role, s8, (INACTIVE, 0), (GUEST, 1), (NORMAL, 2), (ADMIN, 5))
DV_ENUM(Fx_Merge_Type, u8, (CHERRY_PICK, 0), (FULL, 1))
DV_ENUM(Fx_Error, s16, (NONE, 0), (DISK_SAVE_FAIL, 1203))

// The 48-byte changelist entry: copied whole, 3 padding bytes at 13.
// clang-format off
DV_RECORD(Fx_Changelist_Entry,
    (u32, cl_id, "dv"),
    (u32, branch_id, "dv"),
    (u32, owner_id, "dv"),
    (Fx_Stable_State, stable_state, "dv"),
    (Dideri_Time, edit_time, "dv"),
    (u32, prev_committed_cl_id, "dv"),
    (u32, commit_id, "dv"),
    (u32, project_prev_committed_cl_id, "dv"),
    (u32, project_commit_id, "dv"))
// clang-format on
DV_LAYOUT(Fx_Changelist_Entry, 48, (stable_state, 12), (edit_time, 16), (prev_committed_cl_id, 32),
          (project_commit_id, 44))

// clang-format off
DV_RECORD(Fx_Changelist_Db,
    (u32, head_cl_id, "dv"),
    (Array<Fx_Changelist_Entry>, cl_entries, ("dv", "csv")),
    (u32, last_synced_cl_id, "dv"),
    (f64, last_access_time, ()))
// clang-format on

DV_RECORD(Fx_Shelf_Id, (u32, cl_id, "dv"), (u32, cl_revision, "dv"))
DV_LAYOUT(Fx_Shelf_Id, 8, (cl_id, 0), (cl_revision, 4))

// 24 bytes with bools inside the image and one padding byte at the end.
// clang-format off
DV_RECORD(Fx_Conflict,
    (u32, asset_id, "dv"),
    (Fx_Shelf_Id, base_shelf_id, "dv"),
    (Fx_Shelf_Id, remote_shelf_id, "dv"),
    (Fx_Conflict_State, state, "dv"),
    (Bool8, deleted, "dv"),
    (Bool8, remote_deleted, "dv"))
// clang-format on
DV_LAYOUT(Fx_Conflict, 24, (base_shelf_id, 4), (remote_shelf_id, 12), (state, 20), (deleted, 21), (remote_deleted, 22))

DV_RECORD(Fx_Merge, (u32, cl_id, "dv"), (Fx_Merge_Type, type, "dv"))
DV_LAYOUT(Fx_Merge, 8, (type, 4))

// Four u32 and a bool: 17 bytes of members, a 20-byte image.
DV_RECORD(Fx_Lock_Response, (u32, a, "dv"), (u32, b, "dv"), (u32, c, "dv"), (u32, d, "dv"), (Bool8, accepted, "dv"))
DV_LAYOUT(Fx_Lock_Response, 20, (accepted, 16))

// A notification without data: no members, no bytes.
DV_RECORD(Fx_Empty)

// ---- A record with a union, as the admin log keeps them --------------------
// clang-format off
DV_ENUM(Fx_Admin_Action_Type, u8,
    (USER_ADD, 0), (USER_EDIT, 1), (USER_RESET_PASSWORD, 2), (PROJECT_ADD, 3), (CL_EDITED, 9), (WHITELIST_ADD, 10))
// clang-format on

// clang-format off
DV_RECORD(Fx_User_Data,
    (u32, id, "dv"),
    (Fx_User_Role, role, "dv", = Fx_User_Role::NORMAL),
    (std::string, email, "dv"),
    (std::string, username, "dv"),
    (u64, permissions, ("dv", "NoPrint")),
    (s32, cached_index, ()))
// clang-format on

// clang-format off
DV_RECORD(Fx_Build_Flag,
    (std::string, name, "dv"),
    (std::string, icon, "dv"),
    (u8, id, "dv"),
    (bool, affects_stable, "dv"),
    (bool, always_visible, "dv"))
// clang-format on

DV_ENUM(Fx_Project_State, u8, (ACTIVE, 0), (INACTIVE, 1), (DELETED, 2))
// clang-format off
DV_RECORD(Fx_Project_Data,
    (u32, id, "dv"),
    (Fx_Project_State, state, "dv"),
    (std::string, name, "dv"),
    (u64, permissions, "dv"),
    (Array<Fx_Build_Flag>, build_flags, "dv"))
// clang-format on

DV_RECORD(Fx_Cl_Edited, (u32, project_id, "dv"), (u32, cl_id, "dv"))
DV_RECORD(Fx_Whitelist_Add, (std::string, ip, "dv"))

// clang-format off
DV_UNION(Fx_Admin_Action_Data,
    (Fx_User_Data, user_add),
    (Fx_User_Data, user_edit),
    (u32, user_reset_password),
    (Fx_Project_Data, project_add),
    (Fx_Cl_Edited, cl_edited),
    (Fx_Whitelist_Add, whitelist_add))
// clang-format on

// clang-format off
DV_RECORD(Fx_Admin_Action,
    (Dideri_Time, time, "dv"),
    (u32, user_id, "dv"),
    (Fx_Admin_Action_Type, type, "dv"),
    (Fx_Admin_Action_Data, data, "dv,union:type"))
// clang-format on

// ---- csv-noted arrays and an anonymous element record ----------------------
// clang-format off
DV_ANON_RECORD(Fx_Rename,
    (u32, asset_id, ()),
    (std::string, true_name, ()),
    (u32, seen, "dv,exclude"))
// clang-format on

// clang-format off
DV_RECORD(Fx_Revision,
    (u32, revision, "dv"),
    (std::string, comment, "dv"),
    (Dideri_Time, shelve_time, "dv"),
    (Array<Fx_Rename>, renames, "dv,csv"),
    (Array<Fx_Merge>, merges, "dv,csv"),
    (Array<std::string>, paths, "dv"),
    (Array<s64>, sizes, "dv"),
    (App_Version, version, "dv"),
    (Bool8, reviewed, "dv"),
    (std::string, scratch, ()))
// clang-format on

// ---- An old layout and its upgrade ------------------------------------------
// clang-format off
DV_OLD_RECORD(Fx_Changelist_Entry__dv8, 8,
    (u32, cl_id, "dv"),
    (u32, branch_id, "dv"),
    (u32, owner_id, "dv"),
    (u32, prev_committed_cl_id, "dv"),
    (u32, commit_id, "dv"),
    (u32, project_prev_committed_cl_id, "dv"),
    (u32, project_commit_id, "dv"))
// clang-format on
DV_LAYOUT(Fx_Changelist_Entry__dv8, 28, (project_commit_id, 24))

// clang-format off
DV_OLD_RECORD(Fx_Changelist_Db__dv8, 8,
    (u32, head_cl_id, "dv"),
    (Array<Fx_Changelist_Entry__dv8>, cl_entries, "dv"),
    (u32, last_synced_cl_id, "dv"))
// clang-format on

inline bool dv_upgrade(Fx_Changelist_Db__dv8 &old, Fx_Changelist_Db *out) {
    out->head_cl_id = old.head_cl_id;
    out->last_synced_cl_id = old.last_synced_cl_id;
    out->cl_entries.clear();
    for (const Fx_Changelist_Entry__dv8 &e : old.cl_entries) {
        Fx_Changelist_Entry n;
        n.cl_id = e.cl_id;
        n.branch_id = e.branch_id;
        n.owner_id = e.owner_id;
        n.prev_committed_cl_id = e.prev_committed_cl_id;
        n.commit_id = e.commit_id;
        n.project_prev_committed_cl_id = e.project_prev_committed_cl_id;
        n.project_commit_id = e.project_commit_id;
        out->cl_entries.push_back(n);
    }
    return true;
}
DV_UPGRADES(Fx_Changelist_Db, Fx_Changelist_Db__dv8)

// Compiled once, in dv_test_instances.cpp.
DV_EXTERN_BINARY(Fx_Admin_Action)
DV_EXTERN_FREE(Fx_Admin_Action)
