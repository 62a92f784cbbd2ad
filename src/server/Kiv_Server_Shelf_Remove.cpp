// Shelf removal: a new revision of a shelved changelist that is its latest
// one without the named assets. The ids may come over several requests; the
// changelist counts as being shelved until the removal ends. The remaining
// content is copied, still compressed, into the new revision's own chunks.
// A removal that fails leaves no file of the new revision behind, so a later
// shelve of that revision number starts clean.
//
// Sections: refusals and clean-up - copying the remaining content - the removal.
#include <unordered_set>

#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Chunk.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Manifest.h"
#include "repo/Kiv_Revision.h"
#include "server/Kiv_Server.h"
#include "util/Kiv_File_System.h"

// ---- Refusals and clean-up ------------------------------------------------------

namespace {

// 2 MiB. A longer entry passes through the buffer in pieces: 5 MiB take three full reads of 2, 2
// and 1 MiB.
constexpr s64 COPY_BUFFER_SIZE = 2 * 1024 * 1024;

// Lets only a shelved changelist through that is not being committed. BEING_SHELVED is not refused
// here, because a running removal puts its own changelist into that state and passes this check
// again at the end; the request handler refuses it separately for a new removal.
Kiv_Command_Error state_refusal(const Kiv_Changelist &cl) {
    switch (cl.state) {
        case Kiv_Changelist_State::COMMITTED:
        case Kiv_Changelist_State::COMMITTED_LATER: return Kiv_Command_Error::CHANGELIST_ALREADY_COMMITTED;
        case Kiv_Changelist_State::DELETED: return Kiv_Command_Error::CHANGELIST_ALREADY_DELETED;
        case Kiv_Changelist_State::SHELVED: break;
        default: return Kiv_Command_Error::CHANGELIST_NOT_SHELVED;
    }
    if (cl.transient_state == Kiv_Changelist_Transient_State::BEING_COMMITTED)
        return Kiv_Command_Error::CHANGELIST_BEING_COMMITTED;
    return Kiv_Command_Error::NONE;
}

// Searches this connection's removals only. The result points into the session's array, so it is
// invalid once a record is added to or taken out of it.
Kiv_Shelf_Remove *find_remove(Kiv_Server *server, Kiv_Connection *c, u64 uid) {
    for (Kiv_Shelf_Remove &r : kiv_server_session(server, c)->shelf_removes_in_progress)
        if (r.uid == uid) return &r;
    return nullptr;
}

// Deletes whatever a failed removal wrote into the new revision's folder and
// forgets any manifest of that revision held in memory.
void discard_revision(Kiv_Project *project, u32 cl_id, u32 revision) {
    // Takes the whole folder, so the number must belong to no stored revision. The callers pass
    // the one after the latest.
    delete_directory_recursive(kiv_project_get_cl_revision_path_talloc(project, cl_id, revision, ""));
    project->cl_db.manifests.erase(Kiv_Shelf_Id{cl_id, revision});
}

// ---- Copying the remaining content ----------------------------------------------

struct Copier {
    Kiv_Project *project = nullptr;
    u32 cl_id = 0;
    u32 from_revision = 0, to_revision = 0;
    Array<u8> buffer;
    // Both files stay open between calls of copy, so neighbouring entries from the same chunk
    // don't open it again.
    File source, destination;
    // -1 equals no chunk number, so the first entry opens its source file.
    s64 source_chunk = -1;
    // Raised before each open, so the first destination file is chunk 0.
    s32 destination_chunk = -1;
    // The next free position in the destination chunk, which becomes the offset of the next entry.
    s64 write_offset = 0;

    // Closes the files when the removal is left early, without finish.
    ~Copier() {
        file_close(&source);
        file_close(&destination);
    }

    // Copies one entry's stored bytes; false (logged) on any failure.
    bool copy(const Kiv_Changelist_Manifest_Entry &e, Kiv_Changelist_Manifest_Entry *out) {
        std::string_view shelf = kiv_cl_id_tprint(cl_id);
        if (e.chunk != source_chunk) {
            file_close(&source);
            // Noted before the open succeeds. That is enough, since a failed copy ends the removal
            // and no further entry is asked for.
            source_chunk = e.chunk;
            std::string_view path = kiv_project_get_manifest_chunk_path_talloc(project, cl_id, from_revision, e.chunk);
            if (!file_open(&source, path, File_Mode::READ)) {
                log_error(
                    "Failed to remove assets from shelf %, couldn't open chunk file % from last revision to copy it to "
                    "the new "
                    "revision",
                    shelf, path);
                return false;
            }
        }
        // The position and length come from the stored manifest. Negative ones are refused before
        // they reach the seek or the loop below.
        if (e.offset < 0 || e.size < 0 || !file_seek(source, e.offset)) {
            log_error(
                "Failed to remove assets from shelf %, couldn't set last chunk offset to % in order to copy to the new "
                "revision",
                shelf, e.offset);
            return false;
        }
        // An entry is never split over two chunks. A new file is started for the first entry and
        // when the offset has gone past KIV_MAX_CHUNK_SIZE.
        if (!file_is_open(destination) || write_offset >= KIV_MAX_CHUNK_SIZE + 1) {
            file_close(&destination);
            destination_chunk += 1;
            write_offset = 0;
            std::string_view path =
                kiv_project_get_manifest_chunk_path_talloc(project, cl_id, to_revision, destination_chunk);
            if (!file_open(&destination, path, File_Mode::WRITE)) {
                log_error("Failed to remove assets from shelf %, couldn't open chunk file % for new revision", shelf,
                          path);
                return false;
            }
        }
        std::string_view destination_path =
            kiv_project_get_manifest_chunk_path_talloc(project, cl_id, to_revision, destination_chunk);
        // An entry of size 0 skips the loop and still gets a chunk and an offset below.
        for (s64 left = e.size; left > 0;) {
            s64 got = file_read(source, buffer.data(), std::min<s64>(left, (s64)buffer.size()));
            // A chunk shorter than its manifest says is as broken as an unreadable one.
            if (got <= 0) {
                log_error(
                    "Failed to remove assets from shelf %, couldn't open chunk file % from last revision to copy it to "
                    "the new "
                    "revision",
                    shelf, kiv_project_get_manifest_chunk_path_talloc(project, cl_id, from_revision, e.chunk));
                return false;
            }
            // No seek is needed on the destination: it starts at 0 and is written only here, so
            // its position matches write_offset when an entry begins.
            if (!file_write(destination, buffer.data(), got)) {
                log_error("Failed to remove assets from shelf %, couldn't write chunk file % for new revision", shelf,
                          destination_path);
                return false;
            }
            left -= got;
        }
        *out = e;
        // Only the place changes; the asset id, size and storage kind are carried over because the
        // bytes were copied as stored. Entries of 100 and 50 bytes get offsets 0 and 100 in chunk
        // 0, and write_offset ends at 150.
        out->chunk = destination_chunk;
        out->offset = write_offset;
        write_offset += e.size;
        return true;
    }

    // Flushes the last chunk before the manifest that describes it is saved. Having copied nothing
    // is a success, as there is no file to flush then.
    bool finish() {
        file_close(&source);
        if (!file_is_open(destination)) return true;
        bool synced = file_sync(destination);
        file_close(&destination);
        return synced;
    }
};

}  // namespace

// ---- The removal ----------------------------------------------------------------

void kiv_server_shelf_remove(Kiv_Server *server, Kiv_Connection *c, const Kiv_Shelf_Remove &remove, u32 *cl_revision,
                             Kiv_Command_Error *error) {
    *cl_revision = 0;
    // Looked up again although the request handler did so: the ids may have come over several
    // requests, and the record holds numbers, not pointers.
    Kiv_Project *project = kiv_server_get_project_by_id(server, remove.project_id);
    Kiv_Changelist *cl = project ? kiv_project_get_cl(project, remove.cl_id) : nullptr;
    if (!project || !cl) {
        *error = !project ? Kiv_Command_Error::PROJECT_UNKNOWN_ID : Kiv_Command_Error::CHANGELIST_UNKNOWN_ID;
        return;
    }
    *error = state_refusal(*cl);
    if (*error != Kiv_Command_Error::NONE) return;
    if (cl->transient_state == Kiv_Changelist_Transient_State::IDLE)
        log_error("Assertion failed: shelf removal of % runs on a changelist that is not being shelved",
                  kiv_cl_id_tprint(cl->id));

    // Revisions count from 1, so the number of revisions is also the number of the latest one.
    const Kiv_Changelist_Revision *latest = kiv_project_get_cl_revision(project, cl, cl->num_revisions);
    if (!latest) {
        *error = Kiv_Command_Error::SHELVE_NOT_FOUND;
        return;
    }
    Kiv_Changelist_Revision next;
    // With 3 revisions the new one is number 4, and num_revisions must rise to 4 further down to
    // match.
    next.revision = latest->revision + 1;
    // The new revision belongs to whoever removes the assets, which need not be the changelist's
    // owner. The comment stays that of the latest revision.
    next.owner = c->user_id;
    next.comment = latest->comment;
    next.shelve_time = current_time();
    // As a set, repeated ids count once, and an id that is not on the shelf has no effect beside
    // others that are.
    std::unordered_set<u32> removing(remove.asset_ids.begin(), remove.asset_ids.end());
    for (const Kiv_Asset_Rename &r : latest->renames)
        if (!removing.count(r.asset_id)) next.renames.push_back(r);

    Copier copier;
    copier.project = project;
    copier.cl_id = cl->id;
    copier.from_revision = latest->revision;
    copier.to_revision = next.revision;
    copier.buffer.resize((size_t)COPY_BUFFER_SIZE);
    const Kiv_Changelist_Manifest *old_manifest = kiv_project_load_manifest(project, cl->id, latest->revision);
    Kiv_Changelist_Manifest manifest;
    manifest.shelf_id = {cl->id, next.revision};
    if (old_manifest) manifest.entries.reserve(old_manifest->entries.size());

    // Whatever sits in the new revision's folder is from no revision that exists.
    discard_revision(project, cl->id, next.revision);
    // The folder was just deleted together with its leftovers and has to exist before the copier
    // opens a chunk file in it.
    if (!kiv_create_directory_recursive(kiv_project_get_cl_revision_path_talloc(project, cl->id, next.revision, ""))) {
        *error = Kiv_Command_Error::SHELF_REMOVE_FAILED_COPY_MANIFEST;
        return;
    }
    // Collected again from the changes that stay, so a merge that came only with removed assets
    // disappears from the revision.
    Table<u32, Kiv_Merge_Type> merges;
    bool failed = false;
    for (const Kiv_Asset_Change &change : latest->changes) {
        if (removing.count(change.asset_id)) continue;
        // Only added and modified assets have stored bytes. Other changes are carried over without
        // a manifest entry.
        const bool has_content = change.type == Kiv_Asset_Change_Type::ADD || change.type == Kiv_Asset_Change_Type::MOD;
        const Kiv_Changelist_Manifest_Entry *entry =
            has_content && old_manifest ? kiv_manifest_get_entry(old_manifest, change.asset_id) : nullptr;
        if (entry) {
            Kiv_Changelist_Manifest_Entry copied;
            if (!copier.copy(*entry, &copied)) {
                // Leaves the loop instead of the function, so that the files are closed and the
                // half-written revision is discarded below.
                failed = true;
                break;
            }
            manifest.entries.push_back(copied);
        }
        for (const Kiv_Merge &m : change.merges) {
            auto [it, added] = merges.try_emplace(m.cl_id, m.type);
            // The higher type wins, whatever the order: types 1 and 2 for the same changelist give
            // 2.
            if (!added && (u8)m.type > (u8)it->second) it->second = m.type;
        }
        next.changes.push_back(change);
    }
    // Runs after a failed copy too, since it closes the files before their folder is deleted.
    if (!copier.finish()) failed = true;
    for (const auto &[merged_cl_id, type] : merges) next.merges.push_back(Kiv_Merge{merged_cl_id, type});

    // Both lists are filtered copies, so equal sizes mean that nothing was dropped. With 5 changes
    // and 2 renames, removing an asset that was only renamed leaves 5 and 1 and counts as a
    // removal. A failed copy also shortens the list and is therefore kept out of this test.
    if (!failed && next.renames.size() == latest->renames.size() && next.changes.size() == latest->changes.size()) {
        kiv_connection_log(c, Kiv_Log_Level::ERROR,
                           "Failed to remove any assets from shelf %, couldn't find any of the assets we were looking "
                           "for in the latest "
                           "cl revision",
                           kiv_cl_id_tprint(cl->id));
        discard_revision(project, cl->id, next.revision);
        *error = Kiv_Command_Error::SHELF_REMOVE_NO_CHANGES;
        return;
    }
    // The revision is written last, so a revision record never names content that is not on disk.
    if (failed || (!manifest.entries.empty() && !kiv_project_save_manifest(project, &manifest))) {
        discard_revision(project, cl->id, next.revision);
        *error = Kiv_Command_Error::SHELF_REMOVE_FAILED_COPY_MANIFEST;
        return;
    }
    // Raised before the saves, because the changelist record is written with its new count.
    cl->num_revisions += 1;
    if (!kiv_project_save_cl_revision(project, *cl, next) || !kiv_project_save_cl(project, *cl)) {
        // Takes the count back and writes the record again, so that the changelist on disk does
        // not keep counting the revision that is discarded next.
        cl->num_revisions -= 1;
        (void)kiv_project_save_cl(project, *cl);
        discard_revision(project, cl->id, next.revision);
        *error = Kiv_Command_Error::DISK_SAVE_FAIL;
        return;
    }
    // The fresh manifest replaces anything cached for this revision before.
    kiv_manifest_build_index(&manifest);
    // One day, 86400 seconds from now.
    manifest.time_expires = dideri_add_seconds(current_time(), 24 * 3600);
    project->cl_db.manifests.insert_or_assign(manifest.shelf_id, std::move(manifest));
    // Read before next is moved into the list.
    u32 revision = next.revision;
    // The list may reallocate here, so latest must not be used from this point on.
    cl->revisions.push_back(std::move(next));
    // Only the successful way ends the shelving state here. After an error the caller does it
    // through the abort.
    cl->transient_state = Kiv_Changelist_Transient_State::IDLE;
    // A branch that can't be found costs only the notification; the revision is stored already.
    if (Kiv_Branch *branch = kiv_project_get_branch_by_id(project, cl->branch_id))
        kiv_server_send_cl_shelved_notification(server, *branch, cl->id, c);
    *cl_revision = revision;
    *error = Kiv_Command_Error::NONE;
}

// Ends a removal that is still collecting ids or has failed. An unknown uid is logged but leaves
// the error at NONE.
void kiv_server_shelf_remove_abort(Kiv_Server *server, Kiv_Connection *c, u64 uid, Kiv_Command_Error *error) {
    *error = Kiv_Command_Error::NONE;
    Kiv_Shelf_Remove *remove = find_remove(server, c, uid);
    if (!remove) {
        kiv_connection_log(c, Kiv_Log_Level::ERROR,
                           "Trying to abort removal of assets from shelf with unique id % but couldn't find it", uid);
        return;
    }
    kiv_connection_log(c, Kiv_Log_Level::INFO, "Aborting removal of assets from shelf %",
                       kiv_cl_id_tprint(remove->cl_id));
    // Done while the record still holds its ids. Without it the changelist would refuse later
    // shelves as being shelved.
    if (Kiv_Project *project = kiv_server_get_project_by_id(server, remove->project_id))
        if (Kiv_Changelist *cl = kiv_project_get_cl(project, remove->cl_id))
            cl->transient_state = Kiv_Changelist_Transient_State::IDLE;
    kiv_shelf_remove_in_progress_free(remove);
    // The last record fills the gap, so the order of the list changes. Nothing depends on it, as
    // records are found by uid.
    Array<Kiv_Shelf_Remove> &removes = kiv_server_session(server, c)->shelf_removes_in_progress;
    *remove = std::move(removes.back());
    removes.pop_back();
}

// The first request with a new uid is checked and creates the record, later ones only add ids to
// it. The request that completes the announced number runs the removal and carries its result; the
// earlier ones are answered with NONE and revision 0.
void kiv_server_handle_shelf_remove(Kiv_Server *server, Kiv_Connection *c, Kiv_Shelf_Remove_Request *request,
                                    Kiv_Shelf_Remove_Response *response, Kiv_Command_Error *error) {
    response->cl_revision = 0;
    *error = Kiv_Command_Error::NONE;
    Kiv_Shelf_Remove *remove = find_remove(server, c, request->uid);
    if (!remove) {
        Kiv_Project *project = kiv_server_get_project_by_id(server, request->project_id);
        Kiv_Changelist *cl = project ? kiv_project_get_cl(project, request->cl_id) : nullptr;
        if (!project || !cl) {
            *error = !project ? Kiv_Command_Error::PROJECT_UNKNOWN_ID : Kiv_Command_Error::CHANGELIST_UNKNOWN_ID;
            return;
        }
        // Only the owner, a bot, a manager or an administrator removes from a shelf.
        const Kiv_User *user = kiv_user_db_get_by_id(&server->user_db, c->user_id);
        // A user that is not in the database is treated as inactive and refused below.
        Kiv_User_Role role = user ? user->data.role : Kiv_User_Role::INACTIVE;
        // Relies on the order of the roles. A normal user passes for an own changelist only, a bot
        // or any higher role for everyone's, while guests and lower roles are refused even as
        // owners.
        if (role <= Kiv_User_Role::GUEST || (cl->owner != c->user_id && role < Kiv_User_Role::BOT)) {
            *error = Kiv_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER;
            return;
        }
        *error = state_refusal(*cl);
        // This uid has no record on the connection yet, so the changelist is busy with some other
        // shelve or removal.
        if (*error == Kiv_Command_Error::NONE && cl->transient_state == Kiv_Changelist_Transient_State::BEING_SHELVED)
            *error = Kiv_Command_Error::CHANGELIST_BEING_SHELVED;
        if (*error != Kiv_Command_Error::NONE) return;
        Kiv_Shelf_Remove fresh;
        fresh.uid = request->uid;
        fresh.project_id = request->project_id;
        fresh.cl_id = request->cl_id;
        Array<Kiv_Shelf_Remove> &removes = kiv_server_session(server, c)->shelf_removes_in_progress;
        removes.push_back(std::move(fresh));
        // Taken after the push, which may have moved the records.
        remove = &removes.back();
        // Set after the last refusal, so a refused request leaves the changelist as it was.
        cl->transient_state = Kiv_Changelist_Transient_State::BEING_SHELVED;
    }
    // More ids than announced would never finish: the removal ends here.
    s64 collected = (s64)remove->asset_ids.size() + (s64)request->asset_ids.size();
    // With 5 ids announced and 3 collected, 3 more make 6 and end the removal; 2 more complete it.
    // A total below 1 is refused as well, so a removal without ids never runs.
    if (request->total_num_asset_ids < 1 || collected > request->total_num_asset_ids) {
        // The abort sets its error to NONE on success, which must not replace the answer given
        // here.
        Kiv_Command_Error ignored;
        kiv_server_shelf_remove_abort(server, c, request->uid, &ignored);
        *error = Kiv_Command_Error::INTERNAL_ERROR;
        return;
    }
    remove->asset_ids.insert(remove->asset_ids.end(), request->asset_ids.begin(), request->asset_ids.end());
    // More ids are to come; the record and the changelist's shelving state stay until then.
    if (collected < request->total_num_asset_ids) return;
    kiv_server_shelf_remove(server, c, *remove, &response->cl_revision, error);
    // The removal has already made the changelist idle, so only the record is left to drop. After
    // a failure the abort does both.
    if (*error == Kiv_Command_Error::NONE) {
        kiv_shelf_remove_in_progress_free(remove);
        Array<Kiv_Shelf_Remove> &removes = kiv_server_session(server, c)->shelf_removes_in_progress;
        *remove = std::move(removes.back());
        removes.pop_back();
    } else {
        Kiv_Command_Error ignored;
        kiv_server_shelf_remove_abort(server, c, request->uid, &ignored);
    }
}
