#pragma once
// The "Diff" submenu of the file context menu: the hovered file's shelf
// revisions, the local file (for a history row) and its committed revisions,
// newest first, each compared in the diff tool with what the row stands for.
#include "client/Kiv_Client.h"

struct Kiv_File_Diff_Item {
    std::string label;
    Kiv_Shelf_Id a, b;      // b {0, 0}: the local file
    bool shortcut = false;  // shows Ctrl+D
    bool older = false;     // under "Older"
};
struct Kiv_File_Diff_Menu {
    bool offered = false;
    Array<Kiv_File_Diff_Item> shelf_items;
    bool has_local = false;
    Kiv_File_Diff_Item local;
    Array<Kiv_File_Diff_Item> revisions;
    bool all_selected = false;  // "All Selected With Changes"
};
Kiv_File_Diff_Menu kiv_file_diff_menu(Kiv_Client *client, const Kiv_Workspace_File &file);
// Queues a diff of every selected modified file against the revision the workspace holds.
void kiv_file_diff_all_selected(Kiv_Client *client);
