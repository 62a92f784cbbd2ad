#pragma once
// A workspace changelist: a local, named set of changed workspace files that
// is shelved and committed as one changelist.
#include "Flat_Array/Flat_Array.h"
#include "repo/Kiv_Changelist.h"

struct Kiv_Workspace_Changelist_Ui_Shelf_Cache;

DV_ENUM(Kiv_Workspace_Changelist_State, s64, (NONE, 0), (SHELVING, 1), (COMMITTING, 2))

struct Kiv_Workspace_Changelist_Ui {
    bool is_open = true;  // expanded in the changes view
    Kiv_Workspace_Changelist_Ui_Shelf_Cache *shelf_cache = nullptr;
};

struct Kiv_Workspace_Changelist {
    s32 id = 0;  // positive, unique within the workspace
    Kiv_Shelf_Id shelf_id;  // {0, 0}: never shelved
    std::string comment;
    Array<Flat_Array_Locator> files;
    Kiv_Workspace_Changelist_State state = Kiv_Workspace_Changelist_State::NONE;
    Kiv_Workspace_Changelist_Ui ui;
};
