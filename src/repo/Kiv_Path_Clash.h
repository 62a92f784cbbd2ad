#pragma once
// One name holds one thing: a path the head holds as a file cannot also be
// a folder, nor a folder's name a file, or no disk could take the branch and
// every get of it would fail. A commit that would make both is refused.
#include <span>

#include "repo/Kiv_Project.h"

struct Kiv_Path_Clash {
    u32 asset_id = 0;       // the added asset; 0: no clash
    u32 head_asset_id = 0;  // what the head holds under its name, or a folder's above it
};

// The first added asset of changes whose path, or a folder above it, the
// head holds as the other kind; what the same changes delete does not count.
Kiv_Path_Clash kiv_find_path_clash(const Kiv_Project *project, Kiv_Asset_Db *head,
                                   std::span<const Kiv_Asset_Change> changes);
