#pragma once
// Whether what a project's changelists name has a path: an asset id that a
// stored changelist names was answered to a client once, so the project's
// asset paths must hold it, or the next new path would be given it too.
#include "repo/Kiv_Project.h"

// The first asset id of the revision's renames and changes that the
// project's asset paths do not hold; 0 when they hold every one.
u32 kiv_revision_asset_without_path(const Kiv_Project *project, const Kiv_Changelist_Revision &revision);

struct Kiv_Asset_Without_Path {
    u32 cl_id = 0;
    u32 asset_id = 0;  // 0: every named asset has a path
};
// The first changelist, in id order, whose committed revision (or, for a
// shelf, its newest revision) names an asset without a path. Each is read
// from its files and let go again.
Kiv_Asset_Without_Path kiv_project_find_asset_without_path(Kiv_Project *project);
