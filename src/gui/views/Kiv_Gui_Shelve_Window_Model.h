#pragma once
// What the shelve and commit window decides before it draws: whether its
// action is blocked and why, the red message of commit mode, and the text of
// the shelve in progress.
#include "protocol/Kiv_Sync_Progress.h"
#include "workspace/Kiv_Workspace.h"

struct Kiv_Client;

struct Kiv_Shelve_Window_Checks {
    bool blocked = false;
    std::string_view reason;                    // the disabled button's tooltip; empty: none
    std::string_view message;                   // commit mode's red line under the options; empty: none
    Kiv_Changelist_Shelve *progress = nullptr;  // the changelist's shelve in progress
};

// shelved: the changelist's shelf revision is loaded; missing: the shelved
// assets the changelist no longer holds. Texts are temporary.
Kiv_Shelve_Window_Checks kiv_shelve_window_checks(Kiv_Client *client, const Kiv_Workspace_Changelist &changelist,
                                                  bool commit_mode, s64 num_selected, bool shelved, s64 missing,
                                                  std::string_view no_commit_keyword);

// "Uploading 50.00% (1.00 KB / 2.00 KB) (3s)" and the other steps' texts;
// empty for the end of a shelve.
std::string_view kiv_shelve_progress_tprint(const Kiv_Changelist_Shelve &shelve, f64 now);
