#pragma once
// Asset records of the repository: the project-wide path tree (asset_path.db),
// the per-branch asset history (asset.db), and the changes, renames and merges
// a changelist revision records for its assets.
#include <memory>
#include <utility>

#include "Dv_Serialization/Dv_Serialization.h"
#include "Flat_Table/Flat_Table.h"
#include "repo/Kiv_Content_Type.h"
#include "repo/Kiv_Merge.h"
#include "util/Kiv_Id_Table.h"
#include "util/Kiv_Inline_Array.h"

DV_ENUM(Kiv_Asset_Change_Type, u8, (NONE, 0), (ADD, 1), (MOD, 2), (DEL, 3))

// One changed asset of a revision. Written member by member: the form is
// packed, so the in-memory image (size at 8, merges at 24) never travels.
// The lone "csv" note beside "dv,csv" on merges sets nothing.
// clang-format off
DV_RECORD(Kiv_Asset_Change,
    (u32, asset_id, "dv"),
    (Kiv_Asset_Change_Type, type, "dv"),
    (Kiv_Content_Type, content, "dv"),
    (s64, size, "dv"),
    (u64, checksum, "dv"),
    (Array<Kiv_Merge>, merges, ("dv,csv", "csv")))
// clang-format on

// An asset whose true-case name a revision sets.
// clang-format off
DV_RECORD(Kiv_Asset_Rename,
    (u32, asset_id, "dv"),
    (std::string, true_name, "dv"))
// clang-format on

// One node of a project's path tree: a normalised path component ("/" ends a
// folder's) under its parent. asset_id 0 marks an empty slot in memory.
// clang-format off
DV_RECORD(Kiv_Asset_Path,
    (u32, asset_id, "dv"),
    (u32, parent_asset_id, "dv"),
    (std::string, name, "dv"))
// clang-format on

// Asset ids by path, each id's key its entry of cached_ids_to_relative_paths:
// an index, so that a load of many paths allocates nothing per path and
// stores no path twice (kiv_project_get_asset_id looks up).
using Kiv_Asset_Path_Ids = Flat_Index;

// The text of a database's cached paths, in blocks that never move, so that
// views of it hold while the database grows: one copy of each path serves
// both caches. A copy of the database shares the blocks written so far and
// writes its later paths into blocks of its own.
struct Kiv_Asset_Path_Text {
    Array<std::shared_ptr<char[]>> blocks;
    size_t used = 0, room = 0;  // of the last block, when this one writes it
    Kiv_Asset_Path_Text() = default;
    Kiv_Asset_Path_Text(const Kiv_Asset_Path_Text &other) : blocks(other.blocks) {}
    Kiv_Asset_Path_Text(Kiv_Asset_Path_Text &&other) noexcept
        : blocks(std::move(other.blocks)), used(std::exchange(other.used, 0)), room(std::exchange(other.room, 0)) {}
    Kiv_Asset_Path_Text &operator=(const Kiv_Asset_Path_Text &other) {
        if (this != &other) {
            blocks = other.blocks;
            used = room = 0;
        }
        return *this;
    }
    Kiv_Asset_Path_Text &operator=(Kiv_Asset_Path_Text &&other) noexcept {
        if (this != &other) {
            blocks = std::move(other.blocks);
            used = std::exchange(other.used, 0);
            room = std::exchange(other.room, 0);
        }
        return *this;
    }
};
// Stores head followed by tail; the view lives as long as the blocks.
std::string_view kiv_asset_path_text_add(Kiv_Asset_Path_Text *text, std::string_view head, std::string_view tail);

// asset_path.db: entry of id N at position N-1, and the caches rebuilt from it.
// clang-format off
DV_RECORD(Kiv_Asset_Path_Db,
    (u32, last_asset_id, "dv"),
    (Array<Kiv_Asset_Path>, asset_paths, "dv,csv"),
    (Array<std::string_view>, cached_ids_to_relative_paths, ()),
    (Kiv_Asset_Path_Ids, cached_relative_paths_to_ids, ()),
    (Kiv_Asset_Path_Text, cached_path_text, ()),
    (bool, is_dirty, ()),
    // Ids 1 to saved_last_asset_id are on the disk: those up to
    // file_last_asset_id in asset_path.db, the rest in the log of entries
    // added since (kiv_asset_path_log_path); log_usable is false when the log
    // may end in a torn line and must be rewritten before anything is added.
    (u32, saved_last_asset_id, ()),
    (u32, file_last_asset_id, ()),
    (bool, log_usable, ()))
// clang-format on

// A true-case name an asset holds from a committed changelist on.
// clang-format off
DV_RECORD(Kiv_Asset_Name,
    (u32, cl_id, "dv"),
    (std::string, true_name, "dv"))
// clang-format on

// One content revision of an asset on a branch.
// clang-format off
DV_RECORD(Kiv_Asset_Revision,
    (u32, cl_id, "dv"),
    (u32, cl_revision, "dv"),
    (s64, size, "dv"),
    (u64, checksum, "dv"),
    (Kiv_Asset_Change_Type, change_type, "dv"),
    (Kiv_Content_Type, content, "dv"))
// clang-format on
static_assert(dv::is_struct_self_contained<Kiv_Asset_Revision>());

// The history of one asset on one branch; stored only as a csv line. A
// branch holds one per asset, most with one name and one revision: those
// stay inside the record.
// clang-format off
DV_RECORD(Kiv_Asset,
    (u32, id, "dv"),
    (Kiv_Inline_Array<Kiv_Asset_Name>, names, "dv"),
    (Kiv_Inline_Array<Kiv_Asset_Revision>, revisions, "dv"))
// clang-format on

using Kiv_Asset_Table = Kiv_Id_Table<Kiv_Asset>;

// A branch's asset database. Its assets are not a member of the record's text:
// asset.db stores them as a second top-level array, sorted by id.
// clang-format off
DV_RECORD(Kiv_Asset_Db,
    (u32, built_from_head_cl_id, "dv"),
    (Kiv_Asset_Table, assets, ()))
// clang-format on

// ---- Data versions 7 and 8 ---------------------------------------------------
// A change of a version-7 revision: no content type, a revision number per change.
// clang-format off
DV_OLD_RECORD(Kiv_Asset_Change__dv7, 7,
    (Kiv_Asset_Change_Type, type, "dv"),
    (u32, asset_id, "dv"),
    (u32, revision, "dv"),
    (s64, size, "dv"),
    (u64, checksum, "dv"),
    (Array<Kiv_Merge>, merges, "dv,csv"))
// clang-format on

// clang-format off
DV_OLD_RECORD(Kiv_Asset_Change__dv8, 8,
    (Kiv_Asset_Change_Type, type, "dv"),
    (Kiv_Content_Type, content, "dv"),
    (u32, asset_id, "dv"),
    (u32, revision, "dv"),
    (s64, size, "dv"),
    (u64, checksum, "dv"),
    (Array<Kiv_Merge>, merges, ("dv,csv", "csv")))
// clang-format on
