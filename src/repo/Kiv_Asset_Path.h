#pragma once
// Asset paths: every file and folder path a project has ever held gets a
// permanent asset id in the project's asset path database (asset_path.db).
// The tree holds normalised (lower-cased) components; a folder's component
// ends with "/".
//
// Paths arrive from peers, so they are checked where they enter: a path that
// could climb out of a workspace, or that two systems would read as
// different files, never gets an id.
#include "Base/Base.h"

constexpr s64 KIV_ASSET_PATH_MAX_BYTES = 4095;
constexpr s64 KIV_ASSET_PATH_COMPONENT_MAX_BYTES = 255;
// How far past the last id an entry may be stored.
constexpr u32 KIV_ASSET_PATH_MAX_AHEAD = 1u << 20;

// One path component as stored in the tree or carried as a true name: not
// empty, not "." or "..", at most 255 bytes before an optional trailing "/",
// no "/" inside, no "\", NUL or other control byte.
bool kiv_asset_path_name_is_valid(std::string_view name);
// A relative path of such components joined by "/", at most 4095 bytes; a
// trailing "/" marks a folder. Not absolute and no drive prefix ("c:").
bool kiv_asset_path_is_valid(std::string_view path);

#include "repo/Kiv_Project.h"

// Loads the project's asset_path.db and builds both lookup caches. A missing
// file is an empty tree. A file that does not decode, or whose entries do not
// form a tree of ids 1 to last_asset_id (each parent a folder with a lower
// id, every path distinct), loads nothing and gives false: handing out ids
// again from such a state would give two paths one id.
bool kiv_project_load_asset_path_db(Kiv_Project *project);
// Begins reading project folder + "asset_path.db" and building its caches on a
// thread, for the next kiv_project_load_asset_path_db of that project, which
// takes the result when the file has not changed since (and reads it itself
// otherwise). What the reading logs is logged when it is taken. One read ahead
// at a time; the next load of any project ends it, and so does the drop.
void kiv_asset_path_db_read_ahead(std::string_view project_folder);
void kiv_asset_path_db_drop_read_ahead();
// Writes the file when it changed. A failed write is logged, keeps the
// database marked changed and gives false.
[[nodiscard]] bool kiv_project_save_asset_path_db(Kiv_Project *project);

struct Kiv_Assigned_Asset_Path {
    u32 asset_id = 0;  // 0: refused
    u32 parent_asset_id = 0;
};
// Server: the ids of a normalised relative path, giving out new ids for it
// and every missing folder above it. A path that is not valid (see
// kiv_asset_path_is_valid) or not in lower case gets nothing.
Kiv_Assigned_Asset_Path kiv_project_assign_asset_path(Kiv_Project *project, std::string_view path);
// Stores one entry at its id unless the id is in use. False, storing
// nothing, for an id already in use and for an entry that does not fit the
// tree: an invalid or not lower-case name, a parent that is not a stored
// folder with a lower id, or a path that another id has.
bool kiv_project_set_asset_path(Kiv_Project *project, Kiv_Asset_Path &&entry);
// The id of a relative path (lower-cased first unless already normalised);
// 0 when it has none.
u32 kiv_project_get_asset_id(const Kiv_Project *project, std::string_view path, bool is_normalized);
u32 kiv_project_get_parent_asset_id(const Kiv_Project *project, u32 asset_id);
bool kiv_project_is_asset_directory(const Kiv_Project *project, u32 asset_id);
bool kiv_project_is_asset_file(const Kiv_Project *project, u32 asset_id);
// The normalised relative path of an id ("" for 0).
std::string kiv_project_build_relative_path_norm_alloc(const Kiv_Project *project, u32 asset_id);
void build_relative_path_recursive(std::string *builder, const Array<Kiv_Asset_Path> &paths, u32 asset_id);
