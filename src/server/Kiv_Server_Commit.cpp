// COMMIT: a shelved revision becomes the next committed changelist of its
// project and branch, in place, or under a new id when a later changelist
// was committed meanwhile (its chunk files are then copied, each copy
// checked). Nothing is changed until every check has passed; a commit that
// cannot store its content is undone and answers INTERNAL_ERROR. The
// project's changelist index is where a commit becomes durable: until it is
// saved a failed save undoes the commit (a load takes a changelist file left
// committed above the index's head back), after it the branch head and the
// asset database are what a load rebuilds from the index.
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Lock_Db.h"
#include "repo/Kiv_Manifest.h"
#include "repo/Kiv_Revision.h"
#include "server/Kiv_Hook_Trigger.h"
#include "server/Kiv_Server.h"
#include "server/Kiv_Server_Hooks.h"
#include "Platform/Platform_Save_Writer.h"

namespace {

bool is_no_time(const Dideri_Time &t) { return t == KIV_NO_TIME; }

Kiv_Command_Error state_refusal(const Kiv_Connection *c, const Kiv_Changelist &cl) {
    std::string_view id = kiv_cl_id_tprint(cl.id);
    if (cl.transient_state == Kiv_Changelist_Transient_State::BEING_COMMITTED) {
        kiv_connection_log(c, Kiv_Log_Level::ERROR, "Can't commit %, it is currently being committed", id);
        return Kiv_Command_Error::CHANGELIST_BEING_COMMITTED;
    }
    if (cl.transient_state == Kiv_Changelist_Transient_State::BEING_SHELVED) {
        kiv_connection_log(c, Kiv_Log_Level::ERROR, "Can't commit %, it is currently being shelved", id);
        return Kiv_Command_Error::CHANGELIST_BEING_SHELVED;
    }
    switch (cl.state) {
        case Kiv_Changelist_State::COMMITTED:
        case Kiv_Changelist_State::COMMITTED_LATER:
            kiv_connection_log(c, Kiv_Log_Level::ERROR, "Cannot commit %, it is already committed", id);
            return Kiv_Command_Error::CHANGELIST_ALREADY_COMMITTED;
        case Kiv_Changelist_State::DELETED:
            kiv_connection_log(c, Kiv_Log_Level::ERROR, "Cannot commit %, it is already deleted", id);
            return Kiv_Command_Error::CHANGELIST_ALREADY_DELETED;
        case Kiv_Changelist_State::CREATED:
            kiv_connection_log(c, Kiv_Log_Level::ERROR,
                               "Cannot commit %, it is still not shelved (this should never happen)", id);
            return Kiv_Command_Error::CHANGELIST_NOT_SHELVED;
        default: return Kiv_Command_Error::NONE;
    }
}

// Copies the shelved revision's manifest and chunk files into revision 1 of
// the new changelist. False (logged) when any file could not be copied or the
// manifest not stored; the caller then undoes the commit.
bool copy_content(Kiv_Project *project, const Kiv_Connection *c, u32 from_cl_id, u32 from_revision, u32 to_cl_id) {
    const Kiv_Changelist_Manifest *shelved = kiv_project_load_manifest(project, from_cl_id, from_revision);
    if (!shelved) {
        kiv_connection_log(c, Kiv_Log_Level::ERROR, "Failed to read the manifest of %",
                           kiv_shelf_id_tprint(from_cl_id, from_revision));
        return false;
    }
    const bool stored =
        file_exists(kiv_project_get_cl_revision_path_talloc(project, from_cl_id, from_revision, KIV_MANIFEST_FILE));
    if (!stored) return true;  // a revision without content: the new changelist has no manifest either
    Kiv_Changelist_Manifest copy;
    copy.shelf_id = {to_cl_id, 1};
    copy.entries = shelved->entries;
    s64 last_chunk = copy.entries.empty() ? -1 : copy.entries.back().chunk;
    for (s64 chunk = 0; chunk <= last_chunk; chunk++) {
        std::string from(kiv_project_get_manifest_chunk_path_talloc(project, from_cl_id, from_revision, chunk));
        std::string to(kiv_project_get_manifest_chunk_path_talloc(project, to_cl_id, 1, chunk));
        // On the disk before the manifest and the changelist name it.
        File copied;
        bool synced = copy_file(from, to, true) && file_open(&copied, to, File_Mode::READ) && file_sync_in_group(copied, to);
        file_close(&copied);
        File_Info a, b;
        if (!synced || !get_file_info(from, &a) || !get_file_info(to, &b) || a.size != b.size) {
            kiv_connection_log(c, Kiv_Log_Level::ERROR, "Failed to copy chunk file % to %", from, to);
            return false;
        }
    }
    project->cl_db.manifests.erase(copy.shelf_id);
    return kiv_project_add_manifest(project, std::move(copy));
}

// Puts a new changelist whose commit failed back to an empty, unused one:
// its id stays taken, as cl.db already names it.
void undo_new_cl(Kiv_Project *project, Kiv_Changelist *cl) {
    delete_directory_recursive(kiv_project_get_cl_revision_path_talloc(project, cl->id, 1, ""));
    project->cl_db.manifests.erase(Kiv_Shelf_Id{cl->id, 1});
    cl->state = Kiv_Changelist_State::CREATED;
    cl->num_revisions = 0;
    cl->linked_id = 0;
    cl->commit_time = Dideri_Time{};
    cl->committed_revision = Kiv_Changelist_Revision{};
    cl->revisions.clear();
    (void)kiv_project_save_cl(project, *cl);
}

// A server killed inside a commit, after the changelist's file said
// committed but before the branch and the index named it, leaves a
// changelist that refuses a commit as done while no list, head or get has
// it. Nothing but its file changed, so it goes back to shelved and the
// client's retry commits it.
void undo_cut_off_commit(Kiv_Project *project, const Kiv_Branch &branch, Kiv_Changelist *cl) {
    if (cl->transient_state != Kiv_Changelist_Transient_State::IDLE) return;
    auto recorded = [&](u32 id) {
        const Kiv_Changelist_Entry *e = kiv_project_get_cl_entry(project, id);
        return !e || e->commit_id != 0 || branch.info.head_cl_id >= id || project->cl_db.head_cl_id >= id;
    };
    Kiv_Changelist *later = nullptr;
    if (cl->state == Kiv_Changelist_State::COMMITTED) {
        if (recorded(cl->id)) return;
    } else if (cl->state == Kiv_Changelist_State::COMMITTED_LATER && cl->linked_id != 0) {
        if (recorded(cl->linked_id)) return;
        later = kiv_project_get_cl(project, cl->linked_id);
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

// The branch's files wait for the saves made so far; a branch already
// waiting waits for these too.
void wait_for_index(Kiv_Server *server, u32 project_id, u32 branch_id) {
    const u64 after = save_writer_issued();
    for (Kiv_Branch_Save_Waiting &w : server->branch_saves_waiting) {
        if (w.project_id != project_id || w.branch_id != branch_id) continue;
        w.after = after;
        return;
    }
    server->branch_saves_waiting.push_back(Kiv_Branch_Save_Waiting{project_id, branch_id, after});
}

}  // namespace

void kiv_server_save_waiting_branches(Kiv_Server *server, bool all) {
    Array<Kiv_Branch_Save_Waiting> &waiting = server->branch_saves_waiting;
    const u64 flushed = save_writer_flushed();
    for (size_t i = 0; i < waiting.size();) {
        const Kiv_Branch_Save_Waiting w = waiting[i];
        if (!all && w.after > flushed) {
            i++;
            continue;
        }
        waiting.erase(waiting.begin() + (ptrdiff_t)i);
        Kiv_Server_Branch found = kiv_server_get_branch(server, w.project_id, w.branch_id);
        if (!found.branch || found.branch->load_state != Kiv_Branch_Load_State::LOADED) continue;
        std::string folder(kiv_server_get_path_talloc(server, w.project_id, w.branch_id, ""));
        const u64 from = save_writer_issued();
        (void)kiv_branch_save(found.branch, folder);
        (void)kiv_asset_db_save(&found.branch->asset_db, folder);
        kiv_connection_saves_rebuilt_from_earlier(from, save_writer_issued());
    }
}

void kiv_server_commit(Kiv_Server *server, Kiv_Branch *branch, Kiv_Changelist *cl, u32 cl_revision, Kiv_Connection *c,
                       u32 *committed_id, u32 override_user_id, Dideri_Time override_time, Kiv_Command_Error *error) {
    Kiv_Project *project = kiv_server_get_project_by_id(server, branch->project_id);
    undo_cut_off_commit(project, *branch, cl);
    *error = state_refusal(c, *cl);
    if (*error != Kiv_Command_Error::NONE) return;
    if (c->full_cl_id.project_id != branch->project_id) {
        *error = Kiv_Command_Error::COMMIT_NEEDS_TO_BE_IN_PROJECT;
        return;
    }
    if (c->full_cl_id.branch_id != branch->data.id) {
        *error = Kiv_Command_Error::COMMIT_NEEDS_TO_BE_IN_BRANCH;
        return;
    }
    Kiv_Changelist_Revision *shelved = kiv_project_get_cl_revision(project, cl, cl_revision);
    if (!shelved) {
        *error = Kiv_Command_Error::CHANGELIST_UNKNOWN_REVISION;
        return;
    }
    for (const Kiv_Asset_Change &change : shelved->changes) {
        const Kiv_Asset *asset = kiv_asset_db_get(&branch->asset_db, change.asset_id);
        if (asset && !asset->revisions.empty() && asset->revisions.back().cl_id > c->full_cl_id.cl_id) {
            *error = Kiv_Command_Error::COMMIT_NEEDS_TO_GET_LATEST;
            return;
        }
        const Kiv_Lock *lock = kiv_branch_get_lock(branch, change.asset_id);
        if (lock && lock->owner != c->user_id) {
            *error = Kiv_Command_Error::COMMIT_LOCKED_BY_ANOTHER;
            return;
        }
    }

    cl->transient_state = Kiv_Changelist_Transient_State::BEING_COMMITTED;
    const Dideri_Time commit_time = is_no_time(override_time) ? current_time() : override_time;
    Kiv_Changelist *committed = cl;
    // What an undo puts back.
    const Kiv_Changelist_State state_before = cl->state;
    const u32 linked_before = cl->linked_id, owner_before = cl->owner;
    const Dideri_Time time_before = cl->commit_time;
    Kiv_Changelist_Revision revision_before = cl->committed_revision;
    // Takes the commit back out of the changelists and their files.
    auto put_changelists_back = [&](Kiv_Changelist *made) {
        if (made != cl) undo_new_cl(project, made);
        cl->committed_revision = std::move(revision_before);
        cl->state = state_before;
        cl->linked_id = linked_before;
        cl->owner = owner_before;
        cl->commit_time = time_before;
        (void)kiv_project_save_cl(project, *cl);
    };
    if (cl->id < project->cl_db.head_cl_id) {
        committed = kiv_project_create_cl(project, *branch, c->user_id);
        if (!committed) {
            cl->transient_state = Kiv_Changelist_Transient_State::IDLE;
            *error = Kiv_Command_Error::DISK_SAVE_FAIL;
            return;
        }
        Kiv_Changelist_Revision &r = committed->committed_revision;
        r.revision = 1;
        r.comment = shelved->comment;
        r.renames = shelved->renames;
        r.changes = shelved->changes;
        committed->owner = override_user_id != 0 ? override_user_id : cl->owner;
        committed->num_revisions = 1;
        committed->revisions.push_back(r);
        bool stored = kiv_project_save_cl_revision(project, *committed, r) &&
                      copy_content(project, c, cl->id, cl_revision, committed->id);
        if (!stored) {
            undo_new_cl(project, committed);
            cl->transient_state = Kiv_Changelist_Transient_State::IDLE;
            *error = Kiv_Command_Error::INTERNAL_ERROR;
            return;
        }
        committed->state = Kiv_Changelist_State::COMMITTED;
        committed->linked_id = cl->id;
        cl->state = Kiv_Changelist_State::COMMITTED_LATER;
        cl->linked_id = committed->id;
        committed->commit_time = commit_time;
        cl->commit_time = commit_time;
    } else {
        cl->committed_revision = *shelved;
        cl->state = Kiv_Changelist_State::COMMITTED;
        cl->owner = override_user_id != 0 ? override_user_id : c->user_id;
        cl->commit_time = commit_time;
    }
    cl->transient_state = Kiv_Changelist_Transient_State::IDLE;

#ifdef KIV_TEST_COMMANDS
    save_writer_test_mark();  // a test counts the saves of the commit from here
#endif
    // The committed changelist's file holds its revision before any head names it.
    bool saved = kiv_project_save_cl(project, *committed);
    if (saved && committed != cl) saved = kiv_project_save_cl(project, *cl);
    if (!saved) {
        put_changelists_back(committed);
        *error = Kiv_Command_Error::DISK_SAVE_FAIL;
        return;
    }

    const u32 id = committed->id;
    const Kiv_Changelist_Revision &done = committed->committed_revision;
    // What an undo of the records below puts back.
    const Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(project, id);
    const Kiv_Changelist_Entry entry_before = entry ? *entry : Kiv_Changelist_Entry{};
    const u32 project_head_before = project->cl_db.head_cl_id, branch_head_before = branch->info.head_cl_id;
    const u32 built_from_before = branch->asset_db.built_from_head_cl_id;
    Array<std::pair<Kiv_Branch *, u32>> merged_to_before;
    for (const Kiv_Merge &m : done.merges) {
        const Kiv_Changelist_Entry *me = kiv_project_get_cl_entry(project, m.cl_id);
        Kiv_Branch *mb = me ? kiv_project_get_branch_by_id(project, me->branch_id) : nullptr;
        if (mb) merged_to_before.push_back({mb, mb->info.merged_to_cl_id});
    }
    Array<u32> assets_added;
    for (const Kiv_Asset_Rename &rename : done.renames) {
        Kiv_Asset *asset = kiv_asset_db_get(&branch->asset_db, rename.asset_id);
        if (!asset) {
            Kiv_Asset fresh;
            fresh.id = rename.asset_id;
            asset = kiv_asset_db_add(&branch->asset_db, std::move(fresh));
            assets_added.push_back(rename.asset_id);
        }
        if (asset->names.empty() || asset->names.back().true_name != rename.true_name)
            asset->names.push_back(Kiv_Asset_Name{id, rename.true_name});
    }
    for (const Kiv_Asset_Change &change : done.changes) {
        Kiv_Asset *asset = kiv_asset_db_get(&branch->asset_db, change.asset_id);
        if (!asset) {
            kiv_connection_log(c, Kiv_Log_Level::ERROR,
                               "Assertion failed: committed % changes % which has no name on the branch",
                               kiv_cl_id_tprint(id), kiv_asset_id_tprint(change.asset_id));
            continue;
        }
        asset->revisions.push_back(
            Kiv_Asset_Revision{id, done.revision, change.size, change.checksum, change.type, change.content});
    }

    std::string branch_folder(kiv_server_get_path_talloc(server, project->data.id, branch->data.id, ""));
    // Merged-from marks that fail to save are logged; they do not undo the commit.
    (void)kiv_project_set_cl_committed(project, *committed);
    if (project->cl_db.head_cl_id != id || !kiv_project_save_cl_db(project)) {
        // Nobody may be served a commit that a restart would not know.
        Kiv_Changelist_Entry *e = kiv_project_get_cl_entry(project, id);
        if (e) *e = entry_before;
        project->cl_db.head_cl_id = project_head_before;
        branch->info.head_cl_id = branch_head_before;
        for (auto [mb, merged_to] : merged_to_before) mb->info.merged_to_cl_id = merged_to;
        for (const Kiv_Asset_Change &change : done.changes) {
            Kiv_Asset *asset = kiv_asset_db_get(&branch->asset_db, change.asset_id);
            if (asset && !asset->revisions.empty() && asset->revisions.back().cl_id == id) asset->revisions.pop_back();
        }
        for (const Kiv_Asset_Rename &rename : done.renames) {
            Kiv_Asset *asset = kiv_asset_db_get(&branch->asset_db, rename.asset_id);
            if (asset && !asset->names.empty() && asset->names.back().cl_id == id) asset->names.pop_back();
        }
        for (u32 asset_id : assets_added) branch->asset_db.assets.erase(asset_id);
        branch->asset_db.built_from_head_cl_id = built_from_before;
        put_changelists_back(committed);
        kiv_connection_log(c, Kiv_Log_Level::ERROR, "Couldn't record the commit of %, it was undone", kiv_cl_id_tprint(id));
        *error = Kiv_Command_Error::DISK_SAVE_FAIL;
        return;
    }
    branch->asset_db.built_from_head_cl_id = id;
    // Rebuilt from the index by the next load when they fail (logged) or are
    // lost: when the writer flushes this thread's saves they are saved once
    // the index is on the disk, so that the answer waits only for the
    // commit's own group.
    if (save_writer_takes_this_thread()) {
        wait_for_index(server, project->data.id, branch->data.id);
    } else {
        (void)kiv_branch_save(branch, branch_folder);
        (void)kiv_asset_db_save(&branch->asset_db, branch_folder);
    }
    *committed_id = id;
    kiv_connection_log(c, Kiv_Log_Level::INFO, "Changelist % committed by %", id, kiv_lock_user_tprint(c->user_id));
    kiv_server_send_cl_committed_notification(server, *branch, id, c);
    Kiv_Hook_Trigger trigger;
    trigger.type = Kiv_Hook_Type::COMMIT;
    trigger.project_id = project->data.id;
    trigger.branch_id = branch->data.id;
    trigger.cl_id = id;
    trigger.user_id = committed->owner;
    kiv_server_trigger_hooks(server, trigger);
    *error = Kiv_Command_Error::NONE;
}

void kiv_server_handle_commit(Kiv_Server *server, Kiv_Connection *c, const Kiv_Commit_Request &request,
                              Kiv_Commit_Response *response, Kiv_Command_Error *error) {
    response->cl_id = 0;
    Kiv_Project *project = kiv_server_get_project_by_id(server, request.project_id);
    if (!project) {
        *error = Kiv_Command_Error::PROJECT_UNKNOWN_ID;
        return;
    }
    if (project->data.state != Kiv_Project_State::ACTIVE) {
        *error = project->data.state == Kiv_Project_State::DELETED ? Kiv_Command_Error::PROJECT_DELETED
                                                                   : Kiv_Command_Error::PROJECT_INACTIVE;
        return;
    }
    Kiv_Server_Branch found = kiv_server_get_branch(server, request.project_id, request.branch_id);
    if (!found.branch) {
        *error = Kiv_Command_Error::BRANCH_UNKNOWN_ID;
        return;
    }
    if (found.branch->data.state != Kiv_Branch_State::ACTIVE) {
        *error = found.branch->data.state == Kiv_Branch_State::DELETED ? Kiv_Command_Error::BRANCH_DELETED
                                                                       : Kiv_Command_Error::BRANCH_INACTIVE;
        return;
    }
    if (found.branch->load_state != Kiv_Branch_Load_State::LOADED) {
        *error =
            Kiv_Command_Error::INTERNAL_ERROR;  // its asset database could not be read: no freshness check is possible
        return;
    }
    Kiv_Changelist *cl = kiv_project_get_cl(project, request.cl_id);
    if (!cl) {
        *error = Kiv_Command_Error::CHANGELIST_UNKNOWN_ID;
        return;
    }
    // A changelist commits into its own branch only: its index entry moves that branch's heads.
    if (cl->branch_id != found.branch->data.id) {
        *error = Kiv_Command_Error::COMMIT_NEEDS_TO_BE_IN_BRANCH;
        return;
    }
    // GUEST reads only; committing for another user, at another time or
    // another user's changelist needs the rights to act for others.
    const Kiv_User *user = kiv_user_db_get_by_id(&server->user_db, c->user_id);
    const Kiv_User_Role role = user ? user->data.role : Kiv_User_Role::INACTIVE;
    const bool overrides = request.override_user_id != 0 || !is_no_time(request.override_time);
    if (role <= Kiv_User_Role::GUEST || (overrides && role != Kiv_User_Role::BOT && role != Kiv_User_Role::ADMIN) ||
        (cl->owner != c->user_id && role < Kiv_User_Role::BOT)) {
        *error = Kiv_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER;
        return;
    }
    if (request.override_user_id != 0 && !kiv_user_db_get_by_id(&server->user_db, request.override_user_id)) {
        *error = Kiv_Command_Error::USER_UNKNOWN;
        return;
    }
    u32 committed_id = 0;
    kiv_server_commit(server, found.branch, cl, request.cl_revision, c, &committed_id, request.override_user_id,
                      request.override_time, error);
    response->cl_id = committed_id;
}
