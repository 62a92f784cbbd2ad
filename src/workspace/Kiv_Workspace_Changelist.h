#pragma once
// A workspace changelist: a local, named set of changed workspace files that
// is shelved and committed as one changelist.
#include <memory>

#include "Flat_Array/Flat_Array.h"
#include "repo/Kiv_Changelist.h"

// The assets changed by the changelist's shelf revision that the changelist
// no longer holds, so the views can still show them.
struct Kiv_Workspace_Changelist_Ui_Shelf_Cache {
    Array<u32> missing_asset_ids;  // ascending
};

DV_ENUM(Kiv_Workspace_Changelist_State, s64, (NONE, 0), (SHELVING, 1), (COMMITTING, 2))

struct Kiv_Workspace_Changelist_Ui {
    bool is_open = true;  // expanded in the changes view
    // Null until built; goes with its changelist.
    std::unique_ptr<Kiv_Workspace_Changelist_Ui_Shelf_Cache> shelf_cache;
};

struct Kiv_Workspace_Changelist {
    s32 id = 0;             // positive, unique within the workspace
    Kiv_Shelf_Id shelf_id;  // {0, 0}: never shelved
    std::string comment;
    Array<Flat_Array_Locator> files;
    Kiv_Workspace_Changelist_State state = Kiv_Workspace_Changelist_State::NONE;
    Kiv_Workspace_Changelist_Ui ui;
    // Why the server refused its last commit, for the window it was asked
    // from; empty once another commit starts. Not stored.
    std::string commit_refusal;
};
