#pragma once
// Tracked files and folders that an ignore rule now matches: the rule keeps
// them out of the scan, not out of the branch.
#include "workspace/Kiv_Ws_Client.h"

// A tracked file or folder missing from the tree because the ignore rules
// now leave it out of the scan: while the ignored file, or the ignored folder
// it lies in, is still on disk, it stays as the server has it, never taken
// for deleted. The reconcile notes that outermost ignored part of its path
// for one line at its end.
bool kiv_ws_tracked_kept_by_ignore(Kiv_Ws_Client *client, Kiv_Project *project, Kiv_Branch *branch, u32 asset_id);
// Names what the reconcile kept so, unless the last line named the same
// (whole_tree: the reconcile saw every tracked file).
void kiv_ws_report_tracked_kept_by_ignore(Kiv_Ws_Client *client, bool whole_tree);
// The asset's path in the case of its committed names on the branch; false
// when its records do not give one.
bool kiv_ws_asset_true_path(Kiv_Project *project, Kiv_Branch *branch, u32 asset_id, std::string *out);
