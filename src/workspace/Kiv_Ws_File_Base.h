#pragma once
// What each tracked file of the workspace rests on: the asset revision its
// bytes were last written from (a get, a resolve, a revert) or committed as,
// with their size and checksum. It is the only measure of the user's work
// (bytes that differ from the base) and of what a get must bring (a base
// that is not what the branch holds at the workspace's changelist), so a
// switch, a killed get or a resolve leaves every file truthfully described.
//
// file_bases.db, in the workspace's project folder: the bases, and the bases
// a write under way will give (a get's, a resolve's), saved before its first
// byte; the next command finishes each such write (the file holds its
// bytes) or drops it (the old base stays).
#include "Dv_Serialization/Dv_Serialization.h"
#include "Flat_Table/Flat_Table.h"
#include "repo/Kiv_Changelist.h"

// Bits of a base's flags.
namespace Kiv_Ws_Base_Flags {
constexpr u32 FOLDER = 1;   // a tracked folder: no bytes of its own
constexpr u32 DELETED = 2;  // the asset's deletion at the revision: a file there is added over it
}  // namespace Kiv_Ws_Base_Flags

// The changelist id of bytes whose revision is not known (a workspace of
// an earlier version named only their size and checksum): never what a
// branch holds.
constexpr u32 KIV_BASE_UNKNOWN_CL = 0xFFFFFFFFu;

// clang-format off
DV_RECORD(Kiv_Ws_File_Base,
    (u32, asset_id, "dv"),
    (u32, flags, "dv"),
    (Kiv_Shelf_Id, revision, "dv"),
    (s64, size, "dv"),
    (u64, checksum, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Ws_File_Base, 32, (asset_id, 0), (flags, 4), (revision, 8), (size, 16), (checksum, 24))

inline bool operator==(const Kiv_Ws_File_Base &a, const Kiv_Ws_File_Base &b) {
    return a.asset_id == b.asset_id && a.flags == b.flags && a.revision == b.revision && a.size == b.size &&
           a.checksum == b.checksum;
}

// The stored form of the record.
// clang-format off
DV_RECORD(Kiv_Ws_Bases_Save,
    (u32, project_id, "dv"),  // whose asset ids
    (Array<Kiv_Ws_File_Base>, bases, "dv"),
    (Array<Kiv_Ws_File_Base>, writing, "dv"))
// clang-format on

using Kiv_Ws_Base_Table = Flat_Table<u32, Kiv_Ws_File_Base>;

// What a get of the workspace's changelist would change, file by file.
struct Kiv_Ws_Out_Of_Date {
    s64 replaced = 0;                                  // unchanged files a get writes anew, brings back or removes
    s64 changed = 0;                                   // the user's changes over bytes of another revision
    Array<std::string> replaced_names, changed_names;  // the first of each, in path order
};

struct Kiv_Ws_Bases {
    Kiv_Ws_Base_Table bases;    // by asset id
    Kiv_Ws_Base_Table writing;  // the bases writes under way will give, by asset id
    u32 project_id = 0;         // whose asset ids the tables hold; 0: none loaded
    bool has_changes = false;
    // The file is there but did not read: it is kept for the user to repair
    // and never saved over; the workspace is judged as if it had none.
    bool load_failed = false;
    // The record still has to be made from what an earlier version of the
    // workspace held, once its branch is known.
    bool needs_building = false;
    u64 version = 0;  // counts the changes of the tables, for what is made of them
    // The writes other processes had recorded when the workspace opened:
    // their temporaries, if a kill left any, are ours to remove.
    Array<u32> written_at_open;
    // The last answer of the window's question what is out of date, and what it was made of.
    Kiv_Ws_Out_Of_Date out_of_date;
    u64 out_of_date_key[4] = {};
};
