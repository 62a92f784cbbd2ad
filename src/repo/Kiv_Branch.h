#pragma once
// Branch records: the stored data of branch.db, the heads of a branch's
// branch_info file, and the branch as a project holds it in memory.
#include "repo/Kiv_Asset.h"
#include "repo/Kiv_Lock.h"

DV_ENUM(Kiv_Branch_State, u8, (ACTIVE, 0), (INACTIVE, 1), (DELETED, 2))

// The stored part of a branch: one element of branch.db.
// clang-format off
DV_RECORD(Kiv_Branch_Data,
    (u32, id, "dv"),
    (u32, owner_id, "dv"),
    (std::string, name, "dv"),
    (u64, permissions, "dv"),
    (u32, root_cl_id, "dv"),
    (Kiv_Branch_State, state, "dv"),
    (u32, color, "dv"))
// clang-format on

// A branch with its project, as the admin log records branch changes.
// clang-format off
DV_RECORD(Kiv_Project_Branch_Data,
    (u32, project_id, "dv"),
    (Kiv_Branch_Data, branch_data, "dv"))
// clang-format on

// branch_info: the newest committed, the newest stable and the last merged-to
// changelist of a branch; 0 for none.
// clang-format off
DV_RECORD(Kiv_Branch_Info,
    (u32, head_cl_id, "dv"),
    (u32, stable_head_cl_id, "dv"),
    (u32, merged_to_cl_id, "dv"))
// clang-format on

DV_ENUM(Kiv_Branch_Load_State, u8, (NOT_LOADED, 0), (NEEDS_ASSET_DB_BUILT, 1), (LOADED, 2))

// One branch in memory; its asset database and locks are loaded on first use.
// clang-format off
DV_RECORD(Kiv_Branch,
    (Kiv_Branch_Data, data, ()),
    (Kiv_Branch_Info, info, ()),
    (u32, project_id, ()),
    (Kiv_Asset_Db, asset_db, "NoPrint"),
    (Kiv_Lock_Db, lock_db, "NoPrint"),
    (Kiv_Branch_Load_State, load_state, ()))
// clang-format on

// The branches of a project: branch id N at position N-1. The list has no
// form of its own; branch.db stores the branches' data.
// clang-format off
DV_RECORD(Kiv_Branch_Db,
    (Array<Kiv_Branch>, branches, ()))
// clang-format on

// ---- Data version 8 ------------------------------------------------------------
// clang-format off
DV_OLD_RECORD(Kiv_Branch_Info__dv8, 8,
    (u32, head_cl_id, "dv"),
    (u32, merged_to_cl_id, "dv"))
// clang-format on

// The heads carried over; the stable head is unknown (0).
Kiv_Branch_Info convert(const Kiv_Branch_Info__dv8 &old);
inline bool dv_upgrade(Kiv_Branch_Info__dv8 &old, Kiv_Branch_Info *out) {
    *out = convert(old);
    return true;
}
DV_UPGRADES(Kiv_Branch_Info, Kiv_Branch_Info__dv8)

DV_EXTERN_BINARY(Kiv_Branch_Data)
DV_EXTERN_BINARY(Kiv_Project_Branch_Data)
