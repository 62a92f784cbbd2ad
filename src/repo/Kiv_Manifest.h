#pragma once
// Manifests: for every asset of a revision, the chunk, offset and stored
// size of its content. Cached per project by shelf id, each with the time
// until which it counts as in use (renewed to now + one day by every lookup).
#include "repo/Kiv_Project.h"

// The cached manifest of a revision, loaded on first use (a revision without
// a manifest file gets a new empty one). Null when the file exists but does
// not decode, or names another revision than its folder.
Kiv_Changelist_Manifest *kiv_project_load_manifest(Kiv_Project *project, u32 cl_id, u32 revision);
// Writes the revision folder's manifest; the folder must exist. True for null.
[[nodiscard]] bool kiv_project_save_manifest(const Kiv_Project *project, const Kiv_Changelist_Manifest *manifest);
// Caches a manifest a shelve or commit has just built and saves it. False
// when the revision already has one (nothing changes) or the save failed.
bool kiv_project_add_manifest(Kiv_Project *project, Kiv_Changelist_Manifest &&manifest);
const Kiv_Changelist_Manifest_Entry *kiv_manifest_get_entry(const Kiv_Changelist_Manifest *manifest, u32 asset_id);
const Kiv_Changelist_Manifest_Entry *kiv_project_get_manifest_entry(Kiv_Project *project, u32 cl_id, u32 revision,
                                                                    u32 asset_id);
const Kiv_Changelist_Manifest_Entry *kiv_project_get_manifest_entry(Kiv_Project *project,
                                                                    const Kiv_Shelve_Asset &asset);
// Rebuilds the asset id to entry index table from the entries.
void kiv_manifest_build_index(Kiv_Changelist_Manifest *manifest);
// Checks a manifest against its chunk files: chunks in order from 0, each
// entry where the previous one ended, each chunk file exactly as long as its
// entries, a chunk started only when the previous one could not take the
// entry. Every failure is logged.
bool kiv_project_validate_manifest(Kiv_Project *project, u32 cl_id, u32 revision);
// Every entry lies inside its chunk file as the disk holds it now; logs
// nothing. For chunks kept as a cache, which a crash may have cut short.
bool kiv_project_manifest_chunks_hold(Kiv_Project *project, const Kiv_Changelist_Manifest &manifest);
void kiv_manifest_free(Kiv_Changelist_Manifest *manifest);
// Drops the cached manifests whose time has passed: time_expires <= now +
// seconds. Returns how many.
s64 kiv_project_free_old_manifests(Kiv_Project *project, f64 seconds);
