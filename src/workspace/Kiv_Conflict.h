#pragma once
// Merge conflicts of the workspace's current branch: conflict.db holds one
// 24-byte image per conflicting asset.
#include "Base/Types.h"
#include "Dv_Serialization/Dv_Serialization.h"
#include "repo/Kiv_Changelist.h"

DV_ENUM(Kiv_Conflict_State, u8, (NONE, 0), (NEEDS_RESOLVING, 1), (RESOLVED_OURS, 2), (RESOLVED_THEIRS, 3),
        (RESOLVED_MANUAL, 4))

// clang-format off
DV_RECORD(Kiv_Conflict,
    (u32, asset_id, "dv"),               // never 0 in the database
    (Kiv_Shelf_Id, base_shelf_id, "dv"),  // the common base; {0, 0} when none was found
    (Kiv_Shelf_Id, remote_shelf_id, "dv"),
    (Kiv_Conflict_State, state, "dv"),
    (Bool8, deleted, "dv"),  // the file was deleted locally when the conflict was recorded
    (Bool8, remote_deleted, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Conflict, 24, (asset_id, 0), (base_shelf_id, 4), (remote_shelf_id, 12), (state, 20), (deleted, 21),
          (remote_deleted, 22))

using Kiv_Conflict_Table = Table<u32, Kiv_Conflict>;

// conflict.db is the table's records in its iteration order.
struct Kiv_Conflict_Db {
    Kiv_Conflict_Table conflicts;  // keyed by asset_id
    bool has_changes = false;
    // The file is there but did not read: it is kept for the user to repair
    // and never saved over, so no recorded conflict is silently dropped.
    bool load_failed = false;
};

// Conflicts to settle in one way: the state asked for and the assets it applies to.
struct Kiv_Conflict_Resolve {
    Array<u32> asset_ids;
    Kiv_Conflict_State state = Kiv_Conflict_State::NONE;
};
