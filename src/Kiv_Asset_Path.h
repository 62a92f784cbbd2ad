#pragma once
// Asset paths: every file and folder path a project has ever held gets a
// permanent asset id in the project's asset path database (asset_path.db).
// The tree holds normalised (lower-cased) components; a folder's component
// ends with "/".
//
// Paths arrive from peers, so they are checked where they enter: a path that
// could climb out of a workspace, or that two systems would read as
// different files, never gets an id.
#include "Base/Base.h"

constexpr s64 KIV_ASSET_PATH_MAX_BYTES = 4095;
constexpr s64 KIV_ASSET_PATH_COMPONENT_MAX_BYTES = 255;

// One path component as stored in the tree or carried as a true name: not
// empty, not "." or "..", at most 255 bytes before an optional trailing "/",
// no "/" inside, no "\", NUL or other control byte.
bool kiv_asset_path_name_is_valid(std::string_view name);
// A relative path of such components joined by "/", at most 4095 bytes; a
// trailing "/" marks a folder. Not absolute and no drive prefix ("c:").
bool kiv_asset_path_is_valid(std::string_view path);
