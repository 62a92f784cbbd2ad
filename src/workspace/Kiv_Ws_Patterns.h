#pragma once
// What .kiv_ignore and .kiv_locks make of a workspace path: the ignore
// decision, the lock requirement, loading both files and writing their
// default contents. The pattern language itself is util/Kiv_Path_Match.
#include "workspace/Kiv_Ws_Client.h"

constexpr std::string_view KIV_IGNORE_FILE_NAME = ".kiv_ignore";
constexpr std::string_view KIV_LOCKS_FILE_NAME = ".kiv_locks";

// A folder ".kiv/" or ".kiv_server/" is this program's own at any depth
// (one of a workspace made inside this one, too): always ignored.
Kiv_Ignore kiv_workspace_get_ignore_relative_path_norm(const Kiv_Workspace *workspace, std::string_view path_norm);
// The name (a folder's, with its "/", lower-cased) is ".kiv/" or ".kiv_server/".
bool kiv_ws_is_own_folder_name(std::string_view name);
// The same under a set of ignore entries of the caller's.
Kiv_Ignore kiv_ignore_relative_path_norm(const Array<Kiv_Path_Match_Entry> &entries, std::string_view path_norm);
Kiv_Ignore kiv_workspace_get_ignore_relative_path(const Kiv_Workspace *workspace, std::string_view relative_path);
Kiv_Ignore kiv_workspace_get_ignore_full_path(const Kiv_Workspace *workspace, std::string_view full_path);
bool kiv_ws_file_db_requires_lock(const Kiv_Workspace *workspace, std::string_view path_norm);

// Parses every line of a pattern file, in file order.
Array<Kiv_Path_Match_Entry> kiv_path_match_entries_from_text(std::string_view text);
// False only when .kiv_ignore exists but cannot be read (the entries stay).
bool kiv_workspace_load_ignore(Kiv_Workspace *workspace);
// Reloads .kiv_locks when its size or time changed.
void kiv_ws_file_db_load_locks(Kiv_Workspace *workspace);
void clear_lock_entries(Kiv_Workspace_File_Db *db);
// Appends a line to .kiv_ignore and applies it at once, asking for a full
// reconcile.
void kiv_ws_file_db_add_ignore(Kiv_Ws_Client *client, std::string_view line);

std::string_view kiv_default_ignore_header_text();
std::string_view kiv_default_ignore_entries_text();
std::string_view kiv_default_locks_text();
// Whether a file holds exactly the default .kiv_ignore or .kiv_config that
// this program writes at the root of a workspace of an empty project: bytes
// that are no one's work (relative_path_norm lower-cased, as the tree keeps it).
bool kiv_ws_is_builtin_default_file(std::string_view relative_path_norm, s64 size, u64 checksum);
// The writers of the default files (each replaces the file).
bool kiv_workspace_create_default_ignore(std::string_view workspace_path);
bool kiv_workspace_create_default_locks(std::string_view workspace_path);
// The same, unless the workspace has entries of that kind already.
void kiv_workspace_create_default_ignore(Kiv_Workspace *workspace);
void kiv_workspace_create_default_locks(Kiv_Workspace *workspace);
