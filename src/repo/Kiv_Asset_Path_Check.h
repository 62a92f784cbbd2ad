#pragma once
// Whether what a project's changelists name has a path: an asset id that a
// stored changelist names was answered to a client once, so the project's
// asset paths must hold it, or the next new path would be given it too.
#include "repo/Kiv_Project.h"

// The first asset id of the revision's renames and changes that the
// project's asset paths do not hold; 0 when they hold every one.
u32 kiv_revision_asset_without_path(const Kiv_Project *project, const Kiv_Changelist_Revision &revision);
