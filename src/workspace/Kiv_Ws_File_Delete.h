#pragma once
// Deleting a workspace file, or a folder with everything below it, from the
// disk. Each path deleted (or tried) is noted for the reconcile, children
// before their folder, so that the workspace reads again what is really there.
#include "workspace/Kiv_Ws_Client.h"

// Deletes the file at full_path; a folder goes after its tracked children
// (skipping stale locators and names that would leave the workspace) and
// then with whatever untracked content it still holds. A file already gone
// counts as deleted. Every path tried is appended to removed, when given,
// as REMOVED. A file already marked deleted is left alone and noted nowhere.
// True when it is gone.
bool kiv_delete_ws_file_recursive(Kiv_Workspace_File *file, std::string_view full_path, Kiv_Workspace *workspace,
                                  Array<Kiv_Reconcile_Path> *removed);
// The same at the file's own place in the workspace; refused (false, nothing
// noted) when its relative path would leave the workspace.
bool kiv_delete_ws_file_recursive(Kiv_Workspace_File *file, Kiv_Workspace *workspace,
                                  Array<Kiv_Reconcile_Path> *removed = nullptr);
