/*
 * Turns a shelved revision into a commit and takes it back when a save fails. kiv_project_commit
 * first settles the changelist files, either on cl itself or on a new changelist that gets a copy
 * of the content, then updates the asset database, then the index entry and heads, and saves cl.db
 * last. Changelists_Before and Branch_Before hold the earlier state that the undo functions
 * restore. kiv_project_undo_cut_off_commit deals with a commit that reached the changelist files
 * but not the index.
 */
#include "repo/Kiv_Commit.h"

#include "Platform/Platform_Save_Writer.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Manifest.h"
#include "repo/Kiv_Revision.h"
#include "util/Kiv_Log.h"

namespace {

// Copies the shelved revision's manifest and chunk files into revision 1 of
// the new changelist. False (logged) when any file could not be copied or the
// manifest not stored; the caller then undoes the commit.
bool copy_content(Kiv_Project *project, u64 connection_id, u32 from_cl_id, u32 from_revision, u32 to_cl_id) {
    const Kiv_Changelist_Manifest *shelved = kiv_project_load_manifest(project, from_cl_id, from_revision);
    if (!shelved) {
        kiv_log_conn(connection_id, Kiv_Log_Level::ERROR, "Failed to read the manifest of %",
                     kiv_shelf_id_tprint(from_cl_id, from_revision));
        return false;
    }
    // Asked of the disk, since a manifest can be loaded for a revision that has no manifest file.
    const bool stored =
        file_exists(kiv_project_get_cl_revision_path_talloc(project, from_cl_id, from_revision, KIV_MANIFEST_FILE));
    if (!stored) return true;  // a revision without content: the new changelist has no manifest either
    Kiv_Changelist_Manifest copy;
    copy.shelf_id = {to_cl_id, 1};
    copy.entries = shelved->entries;
    // Takes the last entry's chunk as the highest number, so entries must be in chunk order. A
    // last entry in chunk 2 copies files 0, 1 and 2; no entries give -1 and copy nothing.
    s64 last_chunk = copy.entries.empty() ? -1 : copy.entries.back().chunk;
    for (s64 chunk = 0; chunk <= last_chunk; chunk++) {
        std::string from(kiv_project_get_manifest_chunk_path_talloc(project, from_cl_id, from_revision, chunk));
        std::string to(kiv_project_get_manifest_chunk_path_talloc(project, to_cl_id, 1, chunk));
        // On the disk before the manifest and the changelist name it.
        File copied;
        bool synced =
            copy_file(from, to, true) && file_open(&copied, to, File_Mode::READ) && file_sync_in_group(copied, to);
        file_close(&copied);
        // Equal sizes are required on top of a successful copy, so a chunk that came out short
        // fails the commit.
        File_Info a, b;
        if (!synced || !get_file_info(from, &a) || !get_file_info(to, &b) || a.size != b.size) {
            kiv_log_conn(connection_id, Kiv_Log_Level::ERROR, "Failed to copy chunk file % to %", from, to);
            return false;
        }
    }
    // Drops whatever is held in memory under the new id, so that the copied manifest takes its
    // place.
    project->cl_db.manifests.erase(copy.shelf_id);
    return kiv_project_add_manifest(project, std::move(copy));
}

// Puts a new changelist whose commit failed back to an empty, unused one:
// its id stays taken, as cl.db already names it.
void undo_new_cl(Kiv_Project *project, Kiv_Changelist *cl) {
    delete_directory_recursive(kiv_project_get_cl_revision_path_talloc(project, cl->id, 1, ""));
    // The manifest in memory must go along with the folder, or lookups could still find content
    // that was deleted.
    project->cl_db.manifests.erase(Kiv_Shelf_Id{cl->id, 1});
    cl->state = Kiv_Changelist_State::CREATED;
    cl->num_revisions = 0;
    cl->linked_id = 0;
    cl->commit_time = Dideri_Time{};
    cl->committed_revision = Kiv_Changelist_Revision{};
    cl->revisions.clear();
    (void)kiv_project_save_cl(project, *cl);
}

// What an undo of the changelists puts back.
struct Changelists_Before {
    Kiv_Changelist_State state;
    u32 linked_id, owner;
    Dideri_Time commit_time;
    Kiv_Changelist_Revision committed_revision;
};

// Takes the commit back out of the changelists and their files.
void put_changelists_back(Kiv_Project *project, Kiv_Changelist *cl, Kiv_Changelist *made, Changelists_Before &&before) {
    // Only a changelist made for this commit is emptied; when cl was committed in place, made is
    // cl and restoring its fields is enough.
    if (made != cl) undo_new_cl(project, made);
    cl->committed_revision = std::move(before.committed_revision);
    cl->state = before.state;
    cl->linked_id = before.linked_id;
    cl->owner = before.owner;
    cl->commit_time = before.commit_time;
    (void)kiv_project_save_cl(project, *cl);
}

// Marks cl, or a new changelist after the head, committed and saves their
// files; nullptr (with the outcome) when that failed and was put back to
// before.
Kiv_Changelist *commit_changelists(Kiv_Project *project, Kiv_Branch *branch, Kiv_Changelist *cl,
                                   const Kiv_Changelist_Revision *shelved, const Kiv_Commit_Order &order,
                                   Changelists_Before *before, Kiv_Commit_Outcome *outcome) {
    const u32 cl_revision = order.cl_revision, override_user_id = order.override_user_id;
    // Keeps kiv_project_free_old_cls from freeing cl, and kiv_project_undo_cut_off_commit from
    // touching it, during the commit. The exits below set it back to IDLE.
    cl->transient_state = Kiv_Changelist_Transient_State::BEING_COMMITTED;
    const Dideri_Time commit_time = order.time;
    Kiv_Changelist *committed = cl;
    // Committed ids must not fall behind the head. With the head at 12, changelist 9 is committed
    // under a new id, while 13 is committed as itself.
    if (cl->id < project->cl_db.head_cl_id) {
        // cl stays valid across this call, as records keep their place while the table grows.
        committed = kiv_project_create_cl(project, *branch, order.user_id);
        if (!committed) {
            cl->transient_state = Kiv_Changelist_Transient_State::IDLE;
            *outcome = Kiv_Commit_Outcome::SAVE_FAILED;
            return nullptr;
        }
        Kiv_Changelist_Revision &r = committed->committed_revision;
        // The copy starts its own numbering, and copy_content writes to the folder of revision 1
        // to match.
        r.revision = 1;
        r.comment = shelved->comment;
        r.renames = shelved->renames;
        r.changes = shelved->changes;
        committed->owner = override_user_id != 0 ? override_user_id : cl->owner;
        committed->num_revisions = 1;
        committed->revisions.push_back(r);
        // The revision is saved before the content is copied, and a failure of either empties the
        // new changelist again. cl has not been changed yet apart from its transient state.
        bool stored = kiv_project_save_cl_revision(project, *committed, r) &&
                      copy_content(project, order.connection_id, cl->id, cl_revision, committed->id);
        if (!stored) {
            undo_new_cl(project, committed);
            cl->transient_state = Kiv_Changelist_Transient_State::IDLE;
            *outcome = Kiv_Commit_Outcome::CONTENT_NOT_STORED;
            return nullptr;
        }
        committed->state = Kiv_Changelist_State::COMMITTED;
        // The two records point at each other, so either id leads to its partner.
        committed->linked_id = cl->id;
        cl->state = Kiv_Changelist_State::COMMITTED_LATER;
        cl->linked_id = committed->id;
        committed->commit_time = commit_time;
        cl->commit_time = commit_time;
    } else {
        cl->committed_revision = *shelved;
        cl->state = Kiv_Changelist_State::COMMITTED;
        cl->owner = override_user_id != 0 ? override_user_id : order.user_id;
        cl->commit_time = commit_time;
    }
    cl->transient_state = Kiv_Changelist_Transient_State::IDLE;

#ifdef KIV_TEST_COMMANDS
    save_writer_test_mark();  // a test counts the saves of the commit from here
#endif
    // The committed changelist's file holds its revision before any head names it.
    bool saved = kiv_project_save_cl(project, *committed);
    // The shelved partner needs a save of its own only when it is a separate record.
    if (saved && committed != cl) saved = kiv_project_save_cl(project, *cl);
    // One of the files may already hold the committed state, so putting back also saves the
    // records again.
    if (!saved) {
        put_changelists_back(project, cl, committed, std::move(*before));
        *outcome = Kiv_Commit_Outcome::SAVE_FAILED;
        return nullptr;
    }
    return committed;
}

// What an undo of the branch's records puts back.
struct Branch_Before {
    Kiv_Changelist_Entry entry;
    u32 project_head, branch_head, built_from;
    // Points at the branches themselves, so it is good only while the branch table stays where it
    // is, within one commit.
    Array<std::pair<Kiv_Branch *, u32>> merged_to;
    Array<u32> assets_added;
};

// The committed revision's names and revisions in the asset database.
void apply_to_assets(Kiv_Project *project, Kiv_Branch *branch, const Kiv_Changelist &committed, u64 connection_id,
                     Branch_Before *before) {
    const u32 id = committed.id;
    const Kiv_Changelist_Revision &done = committed.committed_revision;
    // The snapshot has to be taken before kiv_project_set_cl_committed changes the entry, the
    // heads and the merge marks.
    const Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(project, id);
    before->entry = entry ? *entry : Kiv_Changelist_Entry{};
    before->project_head = project->cl_db.head_cl_id;
    before->branch_head = branch->info.head_cl_id;
    before->built_from = branch->asset_db.built_from_head_cl_id;
    for (const Kiv_Merge &m : done.merges) {
        const Kiv_Changelist_Entry *me = kiv_project_get_cl_entry(project, m.cl_id);
        Kiv_Branch *mb = me ? kiv_project_get_branch_by_id(project, me->branch_id) : nullptr;
        // Two merges from one branch record the same mark twice, which is harmless as nothing has
        // changed it yet. Merges whose entry or branch is not found are left out.
        if (mb) before->merged_to.push_back({mb, mb->info.merged_to_cl_id});
    }
    // Renames go before changes: a new asset gets its record and first name here, and the loop
    // below expects to find it.
    for (const Kiv_Asset_Rename &rename : done.renames) {
        Kiv_Asset *asset = kiv_asset_db_get(&branch->asset_db, rename.asset_id);
        if (!asset) {
            Kiv_Asset fresh;
            fresh.id = rename.asset_id;
            asset = kiv_asset_db_add(&branch->asset_db, std::move(fresh));
            before->assets_added.push_back(rename.asset_id);
        }
        // A name equal to the latest one adds nothing, so the history grows only on a real change.
        if (asset->names.empty() || asset->names.back().true_name != rename.true_name)
            asset->names.push_back(Kiv_Asset_Name{id, rename.true_name});
    }
    for (const Kiv_Asset_Change &change : done.changes) {
        Kiv_Asset *asset = kiv_asset_db_get(&branch->asset_db, change.asset_id);
        if (!asset) {
            kiv_log_conn(connection_id, Kiv_Log_Level::ERROR,
                         "Assertion failed: committed % changes % which has no name on the branch",
                         kiv_cl_id_tprint(id), kiv_asset_id_tprint(change.asset_id));
            continue;
        }
        asset->revisions.push_back(
            Kiv_Asset_Revision{id, done.revision, change.size, change.checksum, change.type, change.content});
    }
}

// Takes the commit back out of the index entry, the heads, the merge marks
// and the asset database.
void undo_branch(Kiv_Project *project, Kiv_Branch *branch, const Kiv_Changelist &committed,
                 const Branch_Before &before) {
    const u32 id = committed.id;
    const Kiv_Changelist_Revision &done = committed.committed_revision;
    Kiv_Changelist_Entry *e = kiv_project_get_cl_entry(project, id);
    if (e) *e = before.entry;
    project->cl_db.head_cl_id = before.project_head;
    branch->info.head_cl_id = before.branch_head;
    for (auto [mb, merged_to] : before.merged_to) mb->info.merged_to_cl_id = merged_to;
    for (const Kiv_Asset_Change &change : done.changes) {
        Kiv_Asset *asset = kiv_asset_db_get(&branch->asset_db, change.asset_id);
        // Only a revision made by this commit is popped. A change that was skipped for lack of an
        // asset leaves nothing to take back.
        if (asset && !asset->revisions.empty() && asset->revisions.back().cl_id == id) asset->revisions.pop_back();
    }
    for (const Kiv_Asset_Rename &rename : done.renames) {
        Kiv_Asset *asset = kiv_asset_db_get(&branch->asset_db, rename.asset_id);
        // The id check matters for a rename to the name the asset already had: nothing was added
        // then, and the older name must stay.
        if (asset && !asset->names.empty() && asset->names.back().cl_id == id) asset->names.pop_back();
    }
    // Assets created by this commit go as a whole, after the loops above have looked them up.
    for (u32 asset_id : before.assets_added) branch->asset_db.assets.erase(asset_id);
    branch->asset_db.built_from_head_cl_id = before.built_from;
}

}  // namespace

// Acts only on a committed state that the index does not know. For example, changelist 14 marked
// COMMITTED goes back to SHELVED when its entry has commit id 0 and both heads stand at 12; with
// either head at 14 or above it is left alone.
void kiv_project_undo_cut_off_commit(Kiv_Project *project, const Kiv_Branch &branch, Kiv_Changelist *cl) {
    if (cl->transient_state != Kiv_Changelist_Transient_State::IDLE) return;
    auto recorded = [&](u32 id) {
        // A missing entry counts as recorded: without one there is no proof that the commit was
        // cut off.
        const Kiv_Changelist_Entry *e = kiv_project_get_cl_entry(project, id);
        return !e || e->commit_id != 0 || branch.info.head_cl_id >= id || project->cl_db.head_cl_id >= id;
    };
    Kiv_Changelist *later = nullptr;
    if (cl->state == Kiv_Changelist_State::COMMITTED) {
        if (recorded(cl->id)) return;
    } else if (cl->state == Kiv_Changelist_State::COMMITTED_LATER && cl->linked_id != 0) {
        // The index is asked about the partner, as that is the id the commit would have been
        // recorded under.
        if (recorded(cl->linked_id)) return;
        later = kiv_project_get_cl(project, cl->linked_id);
        // A partner that does not load, or is no longer COMMITTED, is left as it is; cl is put
        // back to shelved either way.
        if (later && later->state == Kiv_Changelist_State::COMMITTED) undo_new_cl(project, later);
    } else {
        return;
    }
    log_warn("Changelist % was left half committed, putting it back to shelved", kiv_cl_id_tprint(cl->id));
    cl->state = Kiv_Changelist_State::SHELVED;
    cl->linked_id = 0;
    cl->commit_time = Dideri_Time{};
    cl->committed_revision = Kiv_Changelist_Revision{};
    (void)kiv_project_save_cl(project, *cl);  // logged by the saver
}

Kiv_Changelist *kiv_project_commit(Kiv_Project *project, Kiv_Branch *branch, Kiv_Changelist *cl,
                                   const Kiv_Changelist_Revision &shelved, const Kiv_Commit_Order &order,
                                   Kiv_Commit_Outcome *outcome) {
    // What an undo puts back.
    Changelists_Before cls_before{cl->state, cl->linked_id, cl->owner, cl->commit_time, cl->committed_revision};
    // The changelist files are saved first, while the index still has the old heads. A stop
    // between the two leaves the state that kiv_project_undo_cut_off_commit recognizes.
    Kiv_Changelist *committed = commit_changelists(project, branch, cl, &shelved, order, &cls_before, outcome);
    if (!committed) return nullptr;
    const u32 id = committed->id;
    Branch_Before before;
    apply_to_assets(project, branch, *committed, order.connection_id, &before);
    // Merged-from marks that fail to save are logged; they do not undo the commit.
    (void)kiv_project_set_cl_committed(project, *committed);
    // The head having moved to id shows that the commit was entered in the index; if it has not,
    // cl.db is not written at all.
    if (project->cl_db.head_cl_id != id || !kiv_project_save_cl_db(project)) {
        // Nobody may be served a commit that a restart would not know.
        undo_branch(project, branch, *committed, before);
        // Must follow undo_branch, which reads the renames and changes from the committed revision
        // that is reset here.
        put_changelists_back(project, cl, committed, std::move(cls_before));
        kiv_log_conn(order.connection_id, Kiv_Log_Level::ERROR, "Couldn't record the commit of %, it was undone",
                     kiv_cl_id_tprint(id));
        *outcome = Kiv_Commit_Outcome::SAVE_FAILED;
        return nullptr;
    }
    // Set only once cl.db is saved, so the asset database never claims a head that is not
    // recorded.
    branch->asset_db.built_from_head_cl_id = id;
    *outcome = Kiv_Commit_Outcome::DONE;
    return committed;
}
