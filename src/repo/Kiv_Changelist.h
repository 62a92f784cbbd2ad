#pragma once
// Changelist records: ids of changelists and shelves, revisions, the
// changelist record of a `cl` file, the per-project index of cl.db, revision
// manifests with the client's manifest cache list, the transfer records of
// gets and uploads, and the older layouts that data versions 7 and 8 stored.
#include <functional>

#include "Dynamic_Queue/Dynamic_Queue.h"
#include "repo/Kiv_Asset.h"
#include "repo/Kiv_Flags.h"

// One shelf: a revision of a changelist. As one u64 the changelist id is the
// low half.
// clang-format off
DV_RECORD(Kiv_Shelf_Id,
    (u32, cl_id, "dv"),
    (u32, cl_revision, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Shelf_Id, 8, (cl_id, 0), (cl_revision, 4))
inline bool operator==(const Kiv_Shelf_Id &a, const Kiv_Shelf_Id &b) {
    return a.cl_id == b.cl_id && a.cl_revision == b.cl_revision;
}
template <> struct std::hash<Kiv_Shelf_Id> {
    size_t operator()(const Kiv_Shelf_Id &id) const noexcept {
        return std::hash<u64>()(((u64)id.cl_revision << 32) | id.cl_id);
    }
};

// clang-format off
DV_RECORD(Kiv_Full_Changelist_Id,
    (u32, project_id, "dv"),
    (u32, branch_id, "dv"),
    (u32, cl_id, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Full_Changelist_Id, 12, (project_id, 0), (branch_id, 4), (cl_id, 8))

// One asset of one shelf, as a get asks for it.
// clang-format off
DV_RECORD(Kiv_Shelve_Asset,
    (u32, cl_id, "dv"),
    (u32, cl_revision, "dv"),
    (u32, asset_id, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Shelve_Asset, 12, (cl_id, 0), (cl_revision, 4), (asset_id, 8))

// One transfer of an upload: how many of the request's bytes belong to it.
// clang-format off
DV_RECORD(Kiv_Transfer_Info,
    (s64, transfer_id, "dv"),
    (s64, transfer_size, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Transfer_Info, 16, (transfer_id, 0), (transfer_size, 8))

DV_ENUM(Kiv_Changelist_State, u8, (CREATED, 0), (SHELVED, 1), (COMMITTED, 2), (COMMITTED_LATER, 3), (DELETED, 4))
DV_ENUM(Kiv_Stable_State, u8, (UNKNOWN, 0), (UNSTABLE, 1), (STABLE, 2))
DV_ENUM(Kiv_Changelist_Transient_State, u8, (IDLE, 0), (BEING_SHELVED, 1), (BEING_COMMITTED, 2))
DV_ENUM(Kiv_Changelist_Sync_State, u8, (NOT_SYNCED, 0), (SYNCING, 1), (SYNCED, 2))

// One shelved revision (the `cl_revision` file), and the committed revision
// inside a changelist.
// clang-format off
DV_RECORD(Kiv_Changelist_Revision,
    (u32, revision, "dv"),
    (u32, owner, "dv"),
    (std::string, comment, "dv"),
    (Dideri_Time, shelve_time, "dv"),
    (Array<Kiv_Asset_Rename>, renames, "dv,csv"),
    (Array<Kiv_Asset_Change>, changes, "dv,csv"),
    (Array<Kiv_Merge>, merges, "dv,csv"),
    (Array<Kiv_Build_Flag_Entry>, build_flags, "dv"))
// clang-format on

// A changelist (the `cl` file): the first nine members are stored, the rest
// lives in memory only.
// clang-format off
DV_RECORD(Kiv_Changelist,
    (u32, id, "dv"),
    (u32, branch_id, "dv"),
    (u32, linked_id, "dv"),
    (u32, owner, "dv"),
    (Kiv_Changelist_State, state, "dv"),
    (u32, num_revisions, "dv"),
    (Kiv_Changelist_Revision, committed_revision, "dv"),
    (Dideri_Time, commit_time, "dv"),
    (u32, edit_user_id, "dv"),
    (Array<Kiv_Changelist_Revision>, revisions, ()),
    (f64, last_access_time, ()),
    (Kiv_Changelist_Transient_State, transient_state, ()),
    (Kiv_Changelist_Sync_State, sync_state, ()),
    (u16, content_flag_mask, ()))
// clang-format on

// A developer's look at a changelist: its fields and its committed revision's
// renames and changes, one DEBUG log line each, then an empty line.
void kiv_print_changelist(const Kiv_Changelist &cl);

// One row of the changelist index: entry i describes changelist i + 1. Copied
// whole, as one block of rows; its three padding bytes go out as zeros.
// clang-format off
DV_RECORD(Kiv_Changelist_Entry,
    (u32, cl_id, "dv"),
    (u32, branch_id, "dv"),
    (u32, owner_id, "dv"),
    (Kiv_Stable_State, stable_state, "dv"),
    (Dideri_Time, edit_time, "dv"),
    (u32, prev_committed_cl_id, "dv"),
    (u32, commit_id, "dv"),
    (u32, project_prev_committed_cl_id, "dv"),
    (u32, project_commit_id, "dv"))
// clang-format on
// clang-format off
DV_LAYOUT(Kiv_Changelist_Entry, 48, (cl_id, 0), (branch_id, 4), (owner_id, 8), (stable_state, 12), (edit_time, 16),
          (prev_committed_cl_id, 32), (commit_id, 36), (project_prev_committed_cl_id, 40), (project_commit_id, 44))
// clang-format on

DV_ENUM(Kiv_Storage_Type, u8, (COMPRESSED, 0))

// Where one asset's stored bytes lie in the chunk files of a revision.
// clang-format off
DV_RECORD(Kiv_Changelist_Manifest_Entry,
    (u32, asset_id, "dv"),
    (s32, chunk, "dv"),
    (s64, offset, "dv"),
    (s64, size, "dv"),
    (Kiv_Storage_Type, storage, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Changelist_Manifest_Entry, 32, (asset_id, 0), (chunk, 4), (offset, 8), (size, 16), (storage, 24))

using Kiv_Manifest_Asset_Index = Table<u32, s64>;

// The `manifest` file of a revision. The lookup table and the expiry belong to
// the cache and are filled by the loader.
// clang-format off
DV_RECORD(Kiv_Changelist_Manifest,
    (Kiv_Shelf_Id, shelf_id, "dv"),
    (Array<Kiv_Changelist_Manifest_Entry>, entries, "dv,csv"),
    (Kiv_Manifest_Asset_Index, asset_to_entry, ()),
    (Dideri_Time, time_expires, ()))
// clang-format on

// One row of the client's manifest.db: a cached revision and until when it is
// in use.
// clang-format off
DV_RECORD(Kiv_Manifest_Db_Entry,
    (Kiv_Shelf_Id, shelf_id, "dv"),
    (Dideri_Time, time_expires, "dv"))
// clang-format on

using Kiv_Changelist_Table = Table<u32, Kiv_Changelist>;
using Kiv_Manifest_Table = Table<Kiv_Shelf_Id, Kiv_Changelist_Manifest>;
using Kiv_Cl_Id_Queue = Dynamic_Queue<u32>;

// cl.db, the changelist index of a project, and what the project keeps loaded
// beside it. The lone "csv" note on cl_entries sets nothing: its text is the
// plain array form. cls_loaded is node-based, so a loaded changelist keeps its
// address while the table grows. highest_cl_folder_id: on the server, the
// highest changelist whose folder held anything at load; a new changelist
// takes an id above it.
// clang-format off
DV_RECORD(Kiv_Changelist_Db,
    (u32, head_cl_id, "dv"),
    (Array<Kiv_Changelist_Entry>, cl_entries, ("dv", "csv")),
    (u32, last_synced_cl_id, "dv"),
    (u32, highest_cl_folder_id, ()),
    (Kiv_Changelist_Table, cls_loaded, ()),
    (Kiv_Manifest_Table, manifests, ()),
    (bool, manifests_dirty, ()),
    (Kiv_Cl_Id_Queue, cl_ids_need_query, ()),
    (Kiv_Cl_Id_Queue, cl_ids_need_sync, ()),
    (Kiv_Cl_Id_Queue, cl_ids_need_rebuild_content_flags, ()))
// clang-format on

// ---- Data versions 7 and 8 (read only, to be upgraded) -------------------------
// clang-format off
DV_OLD_RECORD(Kiv_Changelist_Revision__dv7, 7,
    (u32, revision, "dv"),
    (u32, owner, "dv"),
    (std::string, comment, "dv"),
    (Dideri_Time, shelve_time, "dv"),
    (Array<Kiv_Asset_Rename>, renames, "dv,csv"),
    (Array<Kiv_Asset_Change__dv7>, changes, "dv,csv"),
    (Array<Kiv_Merge>, merges, "dv,csv"))
// clang-format on

// clang-format off
DV_OLD_RECORD(Kiv_Changelist_Revision__dv8, 8,
    (u32, revision, "dv"),
    (u32, owner, "dv"),
    (std::string, comment, "dv"),
    (Dideri_Time, shelve_time, "dv"),
    (Array<Kiv_Asset_Rename>, renames, "dv,csv"),
    (Array<Kiv_Asset_Change__dv8>, changes, "dv,csv"),
    (Array<Kiv_Merge>, merges, "dv,csv"))
// clang-format on

// clang-format off
DV_OLD_RECORD(Kiv_Changelist__dv7, 7,
    (u32, id, "dv"),
    (u32, branch_id, "dv"),
    (u32, linked_id, "dv"),
    (u32, owner, "dv"),
    (Kiv_Changelist_State, state, "dv"),
    (u32, num_revisions, "dv"),
    (Kiv_Changelist_Revision__dv7, committed_revision, "dv"),
    (Dideri_Time, commit_time, "dv"),
    (Array<Kiv_Changelist_Revision>, revisions, ()),
    (Kiv_Changelist_Transient_State, transient_state, ()),
    (f64, last_access_time, ()))
// clang-format on

// clang-format off
DV_OLD_RECORD(Kiv_Changelist__dv8, 8,
    (u32, id, "dv"),
    (u32, branch_id, "dv"),
    (u32, linked_id, "dv"),
    (u32, owner, "dv"),
    (Kiv_Changelist_State, state, "dv"),
    (u32, num_revisions, "dv"),
    (Kiv_Changelist_Revision__dv8, committed_revision, "dv"),
    (Dideri_Time, commit_time, "dv"),
    (Array<Kiv_Changelist_Revision__dv8>, revisions, ()),
    (Kiv_Changelist_Transient_State, transient_state, ()),
    (f64, last_access_time, ()))
// clang-format on

// The 28-byte index row of data version 8: no stable state, no edit time.
// clang-format off
DV_OLD_RECORD(Kiv_Changelist_Entry__dv8, 8,
    (u32, cl_id, "dv"),
    (u32, branch_id, "dv"),
    (u32, owner_id, "dv"),
    (u32, prev_committed_cl_id, "dv"),
    (u32, commit_id, "dv"),
    (u32, project_prev_committed_cl_id, "dv"),
    (u32, project_commit_id, "dv"))
// clang-format on
// clang-format off
DV_LAYOUT(Kiv_Changelist_Entry__dv8, 28, (cl_id, 0), (branch_id, 4), (owner_id, 8), (prev_committed_cl_id, 12),
          (commit_id, 16), (project_prev_committed_cl_id, 20), (project_commit_id, 24))
// clang-format on

// clang-format off
DV_OLD_RECORD(Kiv_Changelist_Db__dv8, 8,
    (u32, head_cl_id, "dv"),
    (Array<Kiv_Changelist_Entry__dv8>, cl_entries, ("dv", "csv")),
    (u32, last_synced_cl_id, "dv"),
    (Kiv_Changelist_Table, cls_loaded, ()),
    (Kiv_Manifest_Table, manifests, ()),
    (bool, manifests_dirty, ()),
    (Kiv_Cl_Id_Queue, cl_ids_need_query, ()),
    (Kiv_Cl_Id_Queue, cl_ids_need_sync, ()),
    (Kiv_Cl_Id_Queue, cl_ids_need_rebuild_content_flags, ()))
// clang-format on

// ---- Upgrades ------------------------------------------------------------------
// A current changelist of an old one: edit_user_id and the in-memory members
// zero, the committed revision converted by its version's rule.
Kiv_Changelist convert(Kiv_Changelist__dv7 &&old);
Kiv_Changelist convert(Kiv_Changelist__dv8 &&old);
// A current revision of an old one: comment, renames and merges move over;
// each change loses its revision number (and, from version 7, gets content
// UNKNOWN); no build flags.
Kiv_Changelist_Revision convert(Kiv_Changelist_Revision__dv7 &&old);
Kiv_Changelist_Revision convert(Kiv_Changelist_Revision__dv8 &&old);
// Appends the old index rows to db (stable state UNKNOWN, edit time zero) and
// takes over the head and last synced ids; db's other members stay as they are.
void convert(Kiv_Changelist_Db__dv8 &&old, Kiv_Changelist_Db *db);

inline bool dv_upgrade(Kiv_Changelist__dv7 &old, Kiv_Changelist *out) {
    *out = convert(std::move(old));
    return true;
}
inline bool dv_upgrade(Kiv_Changelist__dv8 &old, Kiv_Changelist *out) {
    *out = convert(std::move(old));
    return true;
}
inline bool dv_upgrade(Kiv_Changelist_Revision__dv7 &old, Kiv_Changelist_Revision *out) {
    *out = convert(std::move(old));
    return true;
}
inline bool dv_upgrade(Kiv_Changelist_Revision__dv8 &old, Kiv_Changelist_Revision *out) {
    *out = convert(std::move(old));
    return true;
}
inline bool dv_upgrade(Kiv_Changelist_Db__dv8 &old, Kiv_Changelist_Db *out) {
    convert(std::move(old), out);
    return true;
}

DV_UPGRADES(Kiv_Changelist, Kiv_Changelist__dv7, Kiv_Changelist__dv8)
DV_UPGRADES(Kiv_Changelist_Revision, Kiv_Changelist_Revision__dv7, Kiv_Changelist_Revision__dv8)
DV_UPGRADES(Kiv_Changelist_Db, Kiv_Changelist_Db__dv8)

// ---- Binary codecs, compiled once in Kiv_Changelist.cpp ---------------------------
using Kiv_Changelist_Array = Array<Kiv_Changelist>;
using Kiv_Changelist_Revision_Array = Array<Kiv_Changelist_Revision>;
DV_EXTERN_BINARY(Kiv_Changelist)
DV_EXTERN_BINARY(Kiv_Changelist_Array)
DV_EXTERN_BINARY(Kiv_Changelist_Revision)
DV_EXTERN_BINARY(Kiv_Changelist_Revision_Array)
DV_EXTERN_BINARY(Kiv_Changelist_Db)
DV_EXTERN_BINARY(Kiv_Changelist_Manifest)
extern template bool read_binary<Kiv_Changelist_Db__dv8>(Dv_In, s64 *, Kiv_Changelist_Db__dv8 *);
