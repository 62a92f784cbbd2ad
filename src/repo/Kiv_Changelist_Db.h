#pragma once
// The changelist index of a project (cl.db: one 48-byte entry per id, with
// the commit numbering per branch and per project) and the changelists
// themselves (cls/ggg/id/cl), loaded on first use into the project's table.
//
// A changelist record handed out by a lookup stays where it is while the
// table grows; it goes away only when kiv_project_free_old_cls frees it.
#include <span>

#include "repo/Kiv_Project.h"
#include "repo/Kiv_Repo_Paths.h"

// Server: a new changelist with the next id on the branch, its entry saved
// in cl.db. Null, with the index unchanged, when cl.db could not be saved, so
// an id is never handed out that a restart would hand out again.
Kiv_Changelist *kiv_project_create_cl(Kiv_Project *project, const Kiv_Branch &branch, u32 owner_id);
// Appends an entry whose id is at least count + 1 (placeholders fill a gap,
// and then last_synced_cl_id stays). False, changing nothing, for a lower id.
bool kiv_project_add_cl_entry(Kiv_Project *project, const Kiv_Changelist_Entry &entry);
// Client: a batch from the server, replacing the entries above
// last_synced_cl_id. False, changing nothing, unless the batch continues the
// synced entries id by id (from 1 for an empty index).
bool kiv_project_add_cl_entries(Kiv_Project *project, std::span<const Kiv_Changelist_Entry> entries);
// Client: stores a changelist record under its id; the id must not be loaded.
Kiv_Changelist *kiv_project_add_cl(Kiv_Project *project, Kiv_Changelist &&cl);
// Client: the shelved partner of a changelist committed under a new id
// becomes COMMITTED_LATER and is saved; false when that save failed.
bool kiv_project_update_linked_cl(Kiv_Project *project, const Kiv_Changelist &cl);

// The changelist, loaded on first use; null for 0, an id beyond the index, or
// a file that cannot be loaded.
Kiv_Changelist *kiv_project_get_cl(Kiv_Project *project, u32 cl_id);
Kiv_Changelist *kiv_project_get_previous_committed_cl(Kiv_Project *project, u32 cl_id);
// Reads the cl file (older data versions are upgraded and rewritten).
bool kiv_project_load_cl(Kiv_Project *project, u32 cl_id, Kiv_Changelist *out);
[[nodiscard]] bool kiv_project_save_cl(const Kiv_Project *project, const Kiv_Changelist &cl);
void kiv_cl_free(Kiv_Changelist *cl);
// Frees the loaded changelists idle for longer than the given seconds (all
// for a negative value), except those the server is shelving or committing.
s64 kiv_project_free_old_cls(Kiv_Project *project, f64 max_idle_seconds);

// Server: removes, with everything in them, the revision folders of a
// changelist above its stored revisions: what a shelve cut short before its
// changelist was saved left behind (the next shelve reuses the number). The
// removed folders' paths are added to removed. A changelist that does not
// load is left alone; one loaded only for this is let go again.
void kiv_project_remove_unstored_revisions(Kiv_Project *project, u32 cl_id, Array<std::string> *removed);

// Reads cl.db. A missing file is an empty index; a file that does not decode,
// or whose entries do not stand at their ids, loads nothing and gives false.
bool kiv_project_load_cl_db(Kiv_Project *project);
[[nodiscard]] bool kiv_project_save_cl_db(const Kiv_Project *project);

// The entry of an id, or null.
Kiv_Changelist_Entry *kiv_project_get_cl_entry(Kiv_Project *project, u32 cl_id);
