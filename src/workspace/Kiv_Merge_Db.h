#pragma once
// The merges recorded for the assets of the branch the workspace is on
// (merge.db in its branch folder): which changelists were merged into each
// asset and how. Changes only set has_changes; the caller saves once it has
// finished.
#include <span>

#include "workspace/Kiv_Ws_Client.h"

// Replaces the database with folder + "merge.db" (folder ends with '/'),
// each record appended to its asset's list in file order. A missing file is
// an empty database; a file of data version 8 or older (or a zero-byte one)
// is rewritten at once in the current form. A file that is there but does
// not read leaves the database empty with load_failed set, and stays on disk
// as it was.
void kiv_merge_db_load(Kiv_Merge_Db *db, std::string_view folder);
// Writes the whole database atomically when has_changes is set, and clears
// the flag. False, logged, with the flag kept, when the write failed or when
// the file on disk did not load (it is never saved over).
[[nodiscard]] bool kiv_merge_db_save(Kiv_Merge_Db *db, std::string_view folder);
// The two above on the workspace's database in its branch folder; nothing
// (and true for the save) while the workspace has no project and branch.
void kiv_client_load_merge_db(Kiv_Ws_Client *client);
[[nodiscard]] bool kiv_client_save_merge_db(Kiv_Ws_Client *client);

// Records one merge in the asset's list, kept sorted by changelist id: the
// same merge again, or a cherry pick of a changelist merged fully, is
// refused with a warning; a full merge of a cherry-picked one replaces it.
// Nothing for asset id 0 or a null file.
void kiv_client_add_merge(Kiv_Ws_Client *client, u32 asset_id, Kiv_Merge merge);
void kiv_client_add_merge(Kiv_Ws_Client *client, const Kiv_Workspace_File *ws_file, Kiv_Merge merge);
// The file's list, valid until the database changes; empty when it has none.
std::span<const Kiv_Merge> kiv_client_get_merges(Kiv_Ws_Client *client, const Kiv_Workspace_File *ws_file);
// Removes every merge of the file's asset.
void kiv_client_clear_merges(Kiv_Ws_Client *client, const Kiv_Workspace_File *ws_file);
// Removes the merge of one changelist (whatever its type) from the file's
// asset, and the asset's entry with its last merge; a warning when there is
// no such merge.
void kiv_client_clear_merge(Kiv_Ws_Client *client, const Kiv_Workspace_File *ws_file, u32 cl_id);
