#pragma once
// The conflicts of the branch the workspace is on (conflict.db in its branch
// folder): recording one with the base both sides share, looking entries up,
// resolving and clearing them. Changes only set has_changes; the caller saves
// once it has finished.
#include <span>

#include "workspace/Kiv_Ws_Client.h"

// Replaces the database with folder + "conflict.db" (folder ends with '/').
// A missing file is an empty database; a file of data version 8 or older
// (or a zero-byte one) is rewritten at once in the current form. A file that
// is there but does not read leaves the database empty with load_failed set,
// and stays on disk as it was.
void kiv_conflict_db_load(Kiv_Conflict_Db *db, std::string_view folder);
// Writes the whole database atomically when has_changes is set, and clears
// the flag. False, logged, with the flag kept, when the write failed or when
// the file on disk did not load (it is never saved over).
[[nodiscard]] bool kiv_conflict_db_save(Kiv_Conflict_Db *db, std::string_view folder);
// The two above on the workspace's database in its branch folder; nothing
// (and true for the save) while the workspace has no project and branch.
void kiv_client_load_conflict_db(Kiv_Ws_Client *client);
[[nodiscard]] bool kiv_client_save_conflict_db(Kiv_Ws_Client *client);

// Records the conflict of the file's asset, or refreshes the one it has
// (new remote side, NEEDS_RESOLVING again, base and deleted kept). Nothing
// for a null file or one without an asset id.
void kiv_client_add_conflict(Kiv_Ws_Client *client, const Kiv_Workspace_File *ws_file, Kiv_Shelf_Id remote_shelf_id,
                             bool remote_deleted);
// The same for an asset whose file the tree may not know yet (a file never
// committed, or not scanned): deleted says whether it is gone locally.
void kiv_client_add_conflict(Kiv_Ws_Client *client, u32 asset_id, bool deleted, Kiv_Shelf_Id remote_shelf_id,
                             bool remote_deleted);

// What a revision of an asset arriving in a get does to the asset's
// conflict. A resolution settles the file against one remote revision only:
// with local work still there, a newer one raises the conflict anew, as for
// any edited file; an open conflict takes the newer revision as its remote
// side; over a file without local work the get's write leaves a resolution
// nothing to stand for.
enum class Kiv_Conflict_Arrival : u8 {
    KEEP,         // the entry (or its absence) stays as it is
    ADD,          // a new conflict
    MOVE_REMOTE,  // the open conflict's remote side becomes the arriving revision
    RAISE_AGAIN,  // the resolved conflict is recorded anew, against the workspace's revision
    DROP,         // the resolved conflict goes
};
// existing: the asset's entry or null; keeps_local_work: the get leaves the
// file's bytes as they are.
Kiv_Conflict_Arrival kiv_conflict_arrival(const Kiv_Conflict *existing, Kiv_Shelf_Id arriving, bool keeps_local_work);
// Carries the decision out; true when the database changed.
bool kiv_client_conflict_arrives(Kiv_Ws_Client *client, u32 asset_id, bool deleted, Kiv_Shelf_Id arriving,
                                 bool remote_deleted, Kiv_Conflict_Arrival arrival);

// A copy of the file's entry; all zero (state NONE) when there is none.
Kiv_Conflict kiv_client_get_conflict(Kiv_Ws_Client *client, const Kiv_Workspace_File *ws_file);
// The entry itself, valid until the table changes, or null. A caller that
// changes it sets has_changes.
Kiv_Conflict *kiv_client_get_conflict(Kiv_Ws_Client *client, u32 asset_id);
// The new state of an existing entry; state must not be NONE. Nothing when
// there is no entry or it has that state already.
void kiv_client_set_conflict(Kiv_Ws_Client *client, u32 asset_id, Kiv_Conflict_State state);
void kiv_client_set_conflict(Kiv_Ws_Client *client, const Kiv_Workspace_File *ws_file, Kiv_Conflict_State state);
// Removes the entries of the files' assets (null files are skipped).
void kiv_client_clear_conflict(Kiv_Ws_Client *client, std::span<Kiv_Workspace_File *const> ws_files);
// A conflict still to resolve stands for the user's local version: once the
// file holds its base's bytes again (a revert or a commit on another branch
// took the change back), it goes; so does one of an asset that the user's
// entry of the other kind held off, once that entry holds no change of
// theirs. An ignored file, or a name the user emptied, keeps its conflict,
// and so does a merge's (another branch's revision stands against the
// file). A resolved one goes once the file no longer rests on its remote
// revision.
void kiv_client_drop_conflicts_without_local_work(Kiv_Ws_Client *client);
