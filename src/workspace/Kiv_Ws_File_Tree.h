#pragma once
// The workspace file tree: creating, linking, destroying and looking up the
// nodes of a workspace's file database. The scan (Kiv_Ws_Scan) builds the
// tree with these; everything else looks nodes up through them.
#include <span>

#include "repo/Kiv_Project.h"
#include "workspace/Kiv_Workspace.h"

struct Kiv_Client_Reconcile;

// Prepares an empty database whose paths are interned in string_cache.
void kiv_ws_file_db_init(Kiv_Workspace_File_Db *db, String_Cache *string_cache);
bool kiv_ws_file_db_has_tree(const Kiv_Workspace_File_Db *db);

// The change time and inode number of a file as one stamp, never 0.
u32 kiv_ws_change_stamp(Dideri_Time change_time, u64 inode);
// The file on disk (its size, last write and change stamp) is still the one
// the node's data describes.
bool kiv_ws_file_describes(const Kiv_Workspace_File &node, s64 size, Dideri_Time time, u32 change_stamp);

// A tracked file whose name on disk differs, in letter case only, from the
// name the workspace holds of its asset: paths match without regard to case
// inside the repository, yet on a case-sensitive disk this is a rename.
bool kiv_ws_file_is_case_renamed(const Kiv_Workspace *workspace, const Kiv_Asset &asset,
                                 const Kiv_Workspace_File &file);

// A new node, not yet linked to a parent. Its cached data (changelist, flags,
// checksum) comes back from the caches; a file whose checksum must be
// computed is queued in the reconcile. Without a branch no status is decided.
Kiv_Workspace_File *kiv_ws_file_db_create(Kiv_Workspace *workspace, const Kiv_Workspace_File_Create_Info &info,
                                          Kiv_Client_Reconcile *reconcile, Kiv_Project *project, Kiv_Branch *branch);
// A DEL node for a tracked asset missing on disk, linked under its parent
// folder; missing parent folders are made the same way. An asset whose
// parent folder is unknown to the branch goes under the root.
Kiv_Workspace_File *kiv_ws_file_db_create_deleted(Kiv_Workspace *workspace, const Kiv_Asset &asset,
                                                  Kiv_Client_Reconcile *reconcile, Kiv_Project *project,
                                                  Kiv_Branch *branch);

// Inserts the child at its place in the children order and adds its size to
// every ancestor (DEL children weigh nothing).
void kiv_workspace_add_child(Kiv_Workspace *workspace, Kiv_Workspace_File *parent, Kiv_Workspace_File *child);
// Takes the child out, keeping the order of the rest, and subtracts its size
// from every ancestor. The child must be listed.
void kiv_workspace_remove_child(Kiv_Workspace *workspace, Kiv_Workspace_File *parent, Kiv_Workspace_File *child);
// Destroys the node and its subtree, leaving each node's data in the caches
// (not for an untracked node when removed; zeroed fs data when discard;
// reset empties the path table when the root goes). Does not unlink it.
void kiv_ws_file_db_destroy(Kiv_Workspace *workspace, Kiv_Workspace_File *node, bool removed, bool discard, bool reset);

// Lookups: null (or index -1) for stale locators and unknown paths.
Kiv_Workspace_File *kiv_ws_file_get(Kiv_Workspace *workspace, Flat_Array_Locator locator);
Kiv_Workspace_File *kiv_ws_file_root(Kiv_Workspace *workspace);
Kiv_Workspace_File *kiv_workspace_get_with_relative_path(Kiv_Workspace *workspace, std::string_view relative_path);
Kiv_Workspace_File *kiv_workspace_get_with_relative_path_norm(Kiv_Workspace *workspace, std::string_view path_norm);
Flat_Array_Locator kiv_workspace_get_id_with_relative_path(Kiv_Workspace *workspace, std::string_view relative_path);
Flat_Array_Locator kiv_workspace_get_id_with_relative_path_norm(Kiv_Workspace *workspace, std::string_view path_norm);
// The workspace folder is cut off byte for byte: on Linux two folders that
// differ in case are two folders.
Kiv_Workspace_File *kiv_workspace_get_with_full_path(Kiv_Workspace *workspace, std::string_view full_path);
Kiv_Workspace_File *kiv_workspace_get_with_asset_id(Kiv_Workspace *workspace, const Kiv_Project *project, u32 asset_id);

// The locators of the non-null files, and the files of the locators that
// still resolve, each in order, in temporary storage.
std::span<Flat_Array_Locator> get_ws_file_ids_talloc(std::span<Kiv_Workspace_File *const> files);
std::span<Kiv_Workspace_File *> get_ws_files_talloc(Kiv_Workspace *workspace, std::span<const Flat_Array_Locator> ids);

// The normalised path the project knows for an asset id; empty when none.
std::string_view kiv_ws_asset_path_norm(const Kiv_Project *project, u32 asset_id);
// Why the file's bytes cannot be read now, or none when they can.
const std::string *kiv_ws_file_unreadable(const Kiv_Workspace *workspace, const Kiv_Workspace_File *file);
// The path (normalised) lies in a folder that cannot be listed now.
bool kiv_ws_path_in_unlisted_folder(const Kiv_Workspace *workspace, std::string_view path_norm);

// The first entry below the folder with a local change that holds bytes
// there (an add or an edit: a delete leaves nothing to keep), or null.
const Kiv_Workspace_File *kiv_ws_first_change_below(Kiv_Workspace *workspace, const Kiv_Workspace_File *folder);

// Whether the file belongs in a workspace changelist: it has a status, a
// conflict still to resolve, merges or a local lock.
bool kiv_ws_file_should_be_in_ws_cl(const Kiv_Workspace *workspace, const Kiv_Workspace_File *file);
std::string_view kiv_ws_file_conflict_str_no_alloc(const Kiv_Workspace *workspace, const Kiv_Workspace_File *file);
// The same mark for a conflict's state ("[!?]" and so on; "" for NONE).
std::string_view kiv_conflict_state_mark(Kiv_Conflict_State state);

// A file's lock flags under this lock, "me" being user_id (0 for no owner).
u8 kiv_ws_lock_flags(const Kiv_Lock &lock, u32 user_id);
// Lock flags of a tracked file from the branch's lock of its asset, "me"
// being user_id; without a lock the flags stay as they are.
void kiv_ws_file_set_lock_flags(Kiv_Workspace_File *file, Kiv_Branch *branch, u32 user_id);

// Folders first, then by name bytes (a prefix first); DEL nodes last.
bool kiv_ws_file_sorts_before(const Kiv_Workspace_File &a, const Kiv_Workspace_File &b);
// Lower-cases a relative path the way every key of the tree is made.
std::string kiv_ws_path_norm_alloc(std::string_view relative_path);
// Appends the lower-cased path; true when that differs from the path.
bool kiv_ws_path_norm_append(std::string *out, std::string_view relative_path);
