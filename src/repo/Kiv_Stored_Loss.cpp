// Sections: the forms of a loss - branches and heads - changelists.
#include "repo/Kiv_Stored_Loss.h"

#include "Platform/Platform_File.h"
#include "repo/Kiv_Asset_Path_Check.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Repo_Paths.h"
#include "repo/Kiv_Revision.h"

namespace {

// ---- The forms of a loss ---------------------------------------------------------

Kiv_Stored_Loss unreadable(std::string_view file) {
    return {Kiv_Stored_Loss_Kind::UNREADABLE, std::string(file), {}, {}};
}

Kiv_Stored_Loss missing(std::string_view file, std::string_view seen) {
    return {Kiv_Stored_Loss_Kind::MISSING, std::string(file), std::string(seen), {}};
}

Kiv_Stored_Loss lost(std::string_view file, std::string_view seen, std::string_view what) {
    return {Kiv_Stored_Loss_Kind::LOST, std::string(file), std::string(seen), std::string(what)};
}

// A gap that an id given out above the list's length left: no name, nothing stored.
bool is_placeholder(const Kiv_Branch &b) { return b.data.name.empty(); }

const Kiv_Branch *branch_of(const Kiv_Project &project, u32 branch_id) {
    const Array<Kiv_Branch> &branches = project.branch_db.branches;
    if (branch_id == 0 || branch_id > branches.size() || is_placeholder(branches[branch_id - 1])) return nullptr;
    return &branches[branch_id - 1];
}

// ---- Branches and heads ----------------------------------------------------------

// Each head names a changelist the index holds as committed on its branch
// (a new branch's head is the changelist it starts from, on its parent).
Kiv_Stored_Loss head_loss(const Kiv_Project &project, const Kiv_Branch &b) {
    const Array<Kiv_Changelist_Entry> &entries = project.cl_db.cl_entries;
    const std::string cl_db = kiv_cl_db_path(project.path);
    const u32 heads[] = {b.info.head_cl_id, b.info.stable_head_cl_id};
    for (u32 head : heads) {
        if (head == 0) continue;
        if (head > entries.size())
            return lost(cl_db,
                        tprint("branch % of project % has head changelist % but cl.db holds % changelists", b.data.name,
                               project.data.name, head, entries.size()),
                        "the changelists it held");
        const Kiv_Changelist_Entry &e = entries[head - 1];
        if (e.commit_id == 0 || (e.branch_id != b.data.id && head != b.data.root_cl_id))
            return lost(cl_db,
                        tprint("branch % of project % has head changelist %, which cl.db does not hold as committed "
                               "on it",
                               b.data.name, project.data.name, head),
                        "the commits it held");
    }
    return {};
}

// ---- Changelists -----------------------------------------------------------------

// An entry's commit chain runs only backwards, and its branch is one that
// branch.db holds: bytes of the index that were changed break one or the other.
Kiv_Stored_Loss entry_loss(const Kiv_Project &project, const Kiv_Changelist_Entry &e) {
    if (e.branch_id == 0 && e.commit_id == 0) return {};  // a placeholder
    const std::string cl_db = kiv_cl_db_path(project.path);
    if (e.commit_id != 0 && (e.prev_committed_cl_id >= e.cl_id || e.project_prev_committed_cl_id >= e.cl_id))
        return unreadable(cl_db);
    if (!branch_of(project, e.branch_id))
        return lost(kiv_branch_db_path(project.path),
                    tprint("cl.db holds changelist % of project % on branch %, which branch.db does not hold", e.cl_id,
                           project.data.name, e.branch_id),
                    "the branches it held");
    return {};
}

// The asset paths hold every id a stored changelist names: each was answered
// to a client once, and the next new path would be given it too.
Kiv_Stored_Loss asset_path_loss(Kiv_Project *project, const Kiv_Changelist &cl) {
    u32 missing_id = 0;
    if (cl.state == Kiv_Changelist_State::COMMITTED) {
        missing_id = kiv_revision_asset_without_path(project, cl.committed_revision);
    } else if (cl.state == Kiv_Changelist_State::SHELVED && cl.num_revisions >= 1) {
        // One that does not load names nothing here; the integrity check reports it.
        Kiv_Changelist_Revision newest;
        if (kiv_project_load_cl_revision(project, cl, cl.num_revisions, &newest))
            missing_id = kiv_revision_asset_without_path(project, newest);
        kiv_cl_revision_free(&newest);
    }
    if (missing_id == 0) return {};
    // Paths given out since asset_path.db was written are lost with their file.
    const std::string file = file_exists(kiv_asset_path_db_path(project->path)) ? kiv_asset_path_log_path(project->path)
                                                                                : kiv_asset_path_db_path(project->path);
    return lost(file,
                tprint("changelist % of project % names % but the asset paths end at id %", kiv_cl_id_tprint(cl.id),
                       project->data.name, kiv_asset_id_tprint(missing_id), project->asset_path_db.last_asset_id),
                "paths it held");
}

// A committed changelist's file is there, reads whole and holds the commit;
// any other changelist's file, when there, reads whole.
Kiv_Stored_Loss changelist_loss(Kiv_Project *project, const Kiv_Changelist_Entry &e) {
    const std::string path(kiv_project_get_cl_path_talloc(project, e.cl_id, KIV_CL_FILE));
    const bool committed = e.commit_id != 0;
    if (!file_exists(path)) {
        if (!committed) return {};  // made, and left before it was first stored
        return missing(path, tprint("cl.db holds changelist % of project % as committed", e.cl_id, project->data.name));
    }
    Kiv_Changelist cl;
    if (!kiv_project_load_cl(project, e.cl_id, &cl)) return unreadable(path);
    Kiv_Stored_Loss loss;
    if (committed && cl.state != Kiv_Changelist_State::COMMITTED)
        loss = lost(path,
                    tprint("cl.db holds changelist % of project % as committed but its file holds it as %", e.cl_id,
                           project->data.name, cl.state),
                    "its commit");
    else
        loss = asset_path_loss(project, cl);
    kiv_cl_free(&cl);
    return loss;
}

}  // namespace

Kiv_Stored_Loss kiv_project_find_stored_loss(Kiv_Project *project) {
    if (!project->unreadable_file.empty()) return unreadable(project->unreadable_file);
    const Array<Kiv_Changelist_Entry> &entries = project->cl_db.cl_entries;
    const std::string cl_db = kiv_cl_db_path(project->path);
    s64 branches = 0;
    for (const Kiv_Branch &b : project->branch_db.branches) branches += !is_placeholder(b);
    // A branch is made with the index beside it.
    if (branches > 0 && !file_exists(cl_db))
        return missing(cl_db, tprint("branch.db holds % branches of project %", branches, project->data.name));
    const u32 head = project->cl_db.head_cl_id;
    if (head > entries.size() || (head != 0 && entries[head - 1].commit_id == 0)) return unreadable(cl_db);
    for (const Kiv_Branch &b : project->branch_db.branches) {
        if (is_placeholder(b)) continue;
        if (Kiv_Stored_Loss l = head_loss(*project, b); l.kind != Kiv_Stored_Loss_Kind::NONE) return l;
    }
    // A changelist's file is written after its entry is on the disk.
    for (u32 id : kiv_project_stored_cl_ids_above(project, (u32)entries.size()))
        return lost(cl_db,
                    tprint("changelist % of project % is stored in % but cl.db holds % changelists", id,
                           project->data.name, kiv_project_get_cl_path_talloc(project, id, ""), entries.size()),
                    "the changelists it held");
    for (size_t i = 0; i < entries.size(); i++) {
        if (Kiv_Stored_Loss l = entry_loss(*project, entries[i]); l.kind != Kiv_Stored_Loss_Kind::NONE) return l;
        if (Kiv_Stored_Loss l = changelist_loss(project, entries[i]); l.kind != Kiv_Stored_Loss_Kind::NONE) return l;
    }
    return {};
}
