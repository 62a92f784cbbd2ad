#pragma once
// ws_files.db in the workspace's .kiv/ folder: per tracked file what the file
// system said of it when its checksum was last computed, so that a file whose
// size and time are unchanged is not read again after a restart.
#include "workspace/Kiv_Workspace.h"

constexpr std::string_view KIV_WS_FILES_FILE_NAME = "ws_files.db";
// The change stamps of the same files (Kiv_Workspace_File_Stamp), saved and
// loaded with it; a file without one is read again.
constexpr std::string_view KIV_WS_FILE_STAMPS_FILE_NAME = "ws_file_stamps.db";

// path + ".kiv/ws_files.db"
std::string kiv_workspace_fs_data_path(const Kiv_Workspace *workspace);
// path + ".kiv/ws_file_stamps.db"
std::string kiv_workspace_file_stamps_path(const Kiv_Workspace *workspace);

// Committed, empty room for the full scan's index of the project's paths by
// parent, for about as many paths as the file has records.
struct Kiv_Ws_Index_Room {
    Array<u32> starts, ids;
};

// Merges the file's records into the cache of tracked files, keeping the
// transient data of entries already there. A missing, unreadable, text or
// truncated file loads nothing. A read ahead of a large file also brings
// room for the tree made from it: the path table and the string cache's
// table grow into theirs, the index's is given to index_room when set.
void kiv_workspace_load_fs_data(Kiv_Workspace *workspace, Kiv_Ws_Index_Room *index_room = nullptr);
// The nodes a tree of that many cached files is reserved for: about one per
// file, and its folders.
inline size_t kiv_ws_tree_expected_nodes(size_t cached_files) { return cached_files + cached_files / 8 + 64; }
// The same when the number of folders is known.
inline size_t kiv_ws_tree_expected_nodes(size_t cached_files, size_t folders) { return cached_files + folders + 64; }
// Begins reading both files on a thread, for the next load of this
// workspace's, which takes the result when neither file has changed since
// (and reads them itself otherwise); what the reading logs is logged then.
// One read ahead at a time (asked again for the same files, the one under
// way goes on); the drop ends it.
void kiv_workspace_read_fs_data_ahead(const Kiv_Workspace *workspace);
// The drop also gives up a save begun ahead (below).
void kiv_workspace_drop_fs_data_read_ahead();
// Begins, on a thread, the temporaries of the next save of both files from
// the bytes their last load read, so that the save writes and flushes only
// the blocks that changed: for a scan that found a file to read again. Once
// per load; nothing without a file loaded. The next save takes them, or
// gives them up when it has nothing to write.
void kiv_workspace_prepare_fs_data_save(const Kiv_Workspace *workspace);
// A file written at os_path without a flush of its own, flushed by the next
// kiv_workspace_flush_files.
void kiv_workspace_note_unflushed_file(Kiv_Workspace *workspace, std::string_view os_path);
// Past this many files the flush is one of the whole file system: one wait
// instead of thousands, at the cost of writing out whatever else waits there
// (the downloaded chunks) too.
constexpr s64 KIV_WS_MOST_FILES_FLUSHED_ONE_BY_ONE = 2048;
// Flushes the files written without their own flush (has_unflushed_files),
// with the folders that hold them; false when that failed (logged, flag
// kept).
bool kiv_workspace_flush_files(Kiv_Workspace *workspace);
// Writes the file when the tree exists and has_new_checksums is set, after
// the flush above; on success clears the flag. False when the flush or a
// write failed (logged, flag kept).
bool kiv_workspace_save_fs_data(Kiv_Workspace *workspace);
