#pragma once
// The workspace's asset list: for every asset of the current project the
// committed changelist whose revision the workspace holds, at current_cl_id
// plus what was committed from here since. The reconcile reads it to know
// which committed files should be on disk.
#include "workspace/Kiv_Ws_Client.h"

// Brings workspace->assets up to date; force builds it again from nothing.
// Does nothing without the current project and branch.
void kiv_workspace_update_assets(Kiv_Ws_Client *client, bool force);
