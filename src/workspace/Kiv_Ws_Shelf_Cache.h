#pragma once
// The shelf cache of a workspace changelist: the assets its shelf revision
// changed that the changelist no longer holds.
#include "workspace/Kiv_Ws_Client.h"

// Rebuilds the cache from the shelf revision in the current project (empty
// when that revision is unknown here); frees it when the changelist has no
// shelf.
void kiv_workspace_rebuild_shelf_cache(Kiv_Ws_Client *client, Kiv_Workspace_Changelist *changelist);
