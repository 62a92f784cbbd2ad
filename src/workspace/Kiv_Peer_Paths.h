#pragma once
// Workspace paths built from names that a peer sent (the server's asset
// names, the plug-in's paths): each is checked before anything is created,
// truncated or written at it.
#include "workspace/Kiv_Workspace.h"

// The full path of a workspace file: only for a safe relative path
// (kiv_is_safe_relative_path) that stays inside the workspace folder and
// outside its metadata folders ".kiv/" and ".kiv_server/", which no tracked
// file lives in. False, with out untouched, otherwise.
bool kiv_workspace_get_checked_path_talloc(const Kiv_Workspace *workspace, std::string_view relative_path,
                                           std::string_view *out);
