#pragma once
// Merges recorded for assets: which changelist was merged into the workspace
// and how. The workspace's merge.db holds them as 12-byte entries; a shelved
// change carries its asset's list to the server.
#include "Base/Types.h"
#include "Dv_Serialization/Dv_Serialization.h"

// A full merge outranks a cherry pick of the same changelist.
DV_ENUM(Kiv_Merge_Type, u8, (CHERRY_PICK, 0), (FULL, 1))

// clang-format off
DV_RECORD(Kiv_Merge,
    (u32, cl_id, "dv"),
    (Kiv_Merge_Type, type, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Merge, 8, (cl_id, 0), (type, 4))

// clang-format off
DV_RECORD(Kiv_Merge_Entry,
    (u32, asset_id, "dv"),
    (Kiv_Merge, merge, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Merge_Entry, 12, (asset_id, 0), (merge, 4))

using Kiv_Merge_Table = Table<u32, Array<Kiv_Merge>>;

// merge.db is the table flattened into one entry per merge.
struct Kiv_Merge_Db {
    Kiv_Merge_Table merges;  // per asset: sorted by cl_id, each at most once, never empty
    bool has_changes = false;
    // merge.db is there but did not read: kept as it is and never saved over.
    bool load_failed = false;
};
