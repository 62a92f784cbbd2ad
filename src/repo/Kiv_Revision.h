#pragma once
// Changelist revisions: one folder per shelved revision inside the
// changelist's folder, holding cl_revision (the record), manifest (where each
// asset's stored bytes lie) and the chunk files "0", "1", ...
#include "repo/Kiv_Project.h"
#include "repo/Kiv_Repo_Paths.h"

// Revision 1 .. num_revisions of the changelist, loaded into its revision
// list on first use (kept in rising order); null when absent or unreadable.
// The committed revision lives in the changelist itself. A pointer returned
// here stays valid until another revision of this changelist is added to its
// list (an older one loaded later, or a new shelve).
Kiv_Changelist_Revision *kiv_project_get_cl_revision(Kiv_Project *project, Kiv_Changelist *cl, u32 revision);
// Reads one cl_revision file (older versions are upgraded; on the server the
// file and its manifest are rewritten).
bool kiv_project_load_cl_revision(Kiv_Project *project, const Kiv_Changelist &cl, u32 revision,
                                  Kiv_Changelist_Revision *out);
// Writes the cl_revision of the folder its number names, creating the folder.
[[nodiscard]] bool kiv_project_save_cl_revision(const Kiv_Project *project, const Kiv_Changelist &cl,
                                                const Kiv_Changelist_Revision &revision);
void kiv_cl_revision_free(Kiv_Changelist_Revision *revision);

struct Kiv_Revision_Delete {
    bool ok = false;
    s64 bytes = 0;
};
// Client: removes a cached revision folder and tells how many bytes its
// manifest, chunks and record held. The server never deletes revisions.
Kiv_Revision_Delete kiv_project_delete_cl_revision(Kiv_Project *project, u32 cl_id, u32 revision);
