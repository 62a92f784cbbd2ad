#pragma once
// The workspace's record of each tracked file's base (Kiv_Ws_File_Base.h)
// and the decisions that read it: whether a file is the user's edit or
// delete, whether it is out of date (its base is not what the branch holds
// at the workspace's changelist), and whether a commit may carry it.
//
// Sections: the file - bases and writes under way - the user's work - out of date - commits.
#include "workspace/Kiv_Ws_Client.h"

struct Kiv_Asset_Revision;

// ---- The file ---------------------------------------------------------------------

// The project folder + "file_bases.db"; empty without a project.
std::string kiv_ws_bases_path(const Kiv_Workspace *ws);
// Reads the record of the workspace's project. Missing (a workspace of an
// earlier version, or a new one) or of another project, it is to be built
// (needs_building); there but unreadable, it is set aside under
// "file_bases.db.unreadable" (logged) and built again.
void kiv_ws_bases_load(Kiv_Workspace *ws);
// Builds a record that needs building from what the workspace holds: every
// asset the branch holds at its changelist (and committed from here) rests
// on that revision, except the files the old switched.db of the branch
// folder names, whose revision is unknown. Saved at once; switched.db goes.
// Nothing while the branch or its assets are not known.
void kiv_ws_bases_build_if_needed(Kiv_Ws_Client *client);
// Writes the record atomically when it changed; false (logged, changes kept)
// when the write failed.
[[nodiscard]] bool kiv_ws_bases_save(Kiv_Workspace *ws);
// The same, and on the disk when it returns true: the record of writes about
// to begin must be there before their first byte, also where saves are
// otherwise flushed later in groups.
[[nodiscard]] bool kiv_ws_bases_save_durably(Kiv_Workspace *ws);
// The workspace moved to another project: the record of the old one goes.
void kiv_ws_bases_leave_project(Kiv_Workspace *ws);

// ---- Bases and writes under way ---------------------------------------------------

// The file's base, or null when the workspace holds no bytes of the asset
// (never got, a get removed it, or a file of the user's own).
const Kiv_Ws_File_Base *kiv_ws_base(const Kiv_Workspace *ws, u32 asset_id);
// The base a write of the revision gives.
Kiv_Ws_File_Base kiv_ws_base_of_revision(u32 asset_id, const Kiv_Asset_Revision &revision, bool folder);
void kiv_ws_base_set(Kiv_Workspace *ws, const Kiv_Ws_File_Base &base);
void kiv_ws_base_drop(Kiv_Workspace *ws, u32 asset_id);
// A write of the base's bytes (of its deletion, for a DELETED one) is about
// to begin: recorded, to be saved before its first byte.
void kiv_ws_base_will_write(Kiv_Workspace *ws, const Kiv_Ws_File_Base &base);
// The write landed: the file rests on what it wrote (a deletion leaves no
// base). Nothing when no write of the asset was recorded.
void kiv_ws_base_written(Kiv_Workspace *ws, u32 asset_id);
// The write did not happen: the old base stays.
void kiv_ws_base_not_written(Kiv_Workspace *ws, u32 asset_id);
// A write put these bytes there (its record, if any, ends): the file rests on
// them; a DELETED base removes the file's.
void kiv_ws_base_wrote(Kiv_Workspace *ws, const Kiv_Ws_File_Base &base);
// A folder's deletion takes the tracked files below it with it: each is
// recorded as deleted too, and after the deletion rests on nothing when it
// is gone from the disk.
void kiv_ws_base_will_delete_below(Kiv_Workspace *ws, const Kiv_Workspace_File *folder);
void kiv_ws_base_deleted_below(Kiv_Workspace *ws, const Kiv_Workspace_File *folder);
// Ends every write still recorded: the process that began them is this one,
// and each was written or not as the calls above said.
void kiv_ws_bases_drop_writes(Kiv_Workspace *ws);

// ---- The user's work --------------------------------------------------------------

// The status of a file on disk whose content is known (its size, and its
// checksum when it has bytes): ADD without an asset id or a base (or over a
// deletion), NONE while its bytes are its base's, MOD otherwise. A write
// recorded for it is finished first when the file holds its bytes, dropped
// when it does not.
Kiv_Workspace_File_Status kiv_ws_file_base_status(Kiv_Workspace *ws, const Kiv_Workspace_File *file);
// A tracked asset the disk lacks is the user's delete only when its base
// says the file was there; a recorded write is settled first (a deletion
// landed, anything else did not).
bool kiv_ws_missing_file_is_deleted(Kiv_Workspace *ws, u32 asset_id);
// Writes still recorded once a scan saw the whole tree are of files it has
// no node of: each is settled by what the disk holds at the asset's path
// (an ignored file is read; no file lands a deletion and drops the rest).
void kiv_ws_bases_settle_writes(Kiv_Ws_Client *client);
// What is at an absolute path: false for nothing; a folder; or a file's size
// and content checksum (one no one's bytes have when it cannot be read).
bool kiv_ws_read_content(std::string_view os_path, bool *is_directory, s64 *size, u64 *checksum);

// ---- Temporaries of writes --------------------------------------------------------

// The file at the path (normalised) is a write's temporary that this program
// recorded: made by this process, or beside a file whose write a process cut
// short had recorded when the workspace opened. Any other file of such a
// name is the user's.
bool kiv_ws_is_recorded_temporary(Kiv_Ws_Client *client, std::string_view path_norm);
// Removes the temporaries that processes now gone left beside the asset's
// file (at os_path), when its write was recorded by one of them; gives how
// many it removed.
s64 kiv_ws_remove_recorded_leftovers(Kiv_Workspace *ws, u32 asset_id, std::string_view os_path);

// ---- Out of date ------------------------------------------------------------------

// The changelist whose revision of the asset the workspace's branch holds at
// its changelist (and committed from here), 0 when it holds none.
u32 kiv_ws_expected_cl(const Kiv_Workspace *ws, u32 asset_id);
// The base is not that revision (a file held without a base, or a base of
// an asset the branch does not hold there, included).
bool kiv_ws_base_out_of_date(const Kiv_Workspace *ws, u32 asset_id);
// The branch holds no revision of the asset at the workspace's changelist,
// which is at or past the changelist given (a get went beyond it).
bool kiv_ws_gone_by(const Kiv_Workspace *ws, u32 asset_id, u32 cl_id);

Kiv_Ws_Out_Of_Date kiv_ws_out_of_date(Kiv_Ws_Client *client, size_t names_max);
// The same, made again only when the bases, the branch's list or the tree
// changed since it was last asked (the window asks every frame).
const Kiv_Ws_Out_Of_Date &kiv_ws_out_of_date_kept(Kiv_Ws_Client *client, size_t names_max);
// The lines that tell of them, each ending in a line feed; empty for none.
std::string kiv_ws_out_of_date_note(const Kiv_Ws_Out_Of_Date &o);

// ---- Commits ----------------------------------------------------------------------

enum class Kiv_Ws_Commit_Check : u8 {
    OK,
    NEWER_REVISION,  // the branch has a newer revision than the file's base
    OTHER_BYTES,     // the base is not of the workspace's changelist of this branch
};
// Whether a changed file may be committed on the branch: its base must be
// the head's revision of its asset (its deletion for a file added over
// one), and a file without one must not meet a file of the head. A folder
// the head holds passes unless it is deleted.
Kiv_Ws_Commit_Check kiv_ws_commit_check(const Kiv_Workspace *ws, Kiv_Branch *branch, const Kiv_Workspace_File *file);
