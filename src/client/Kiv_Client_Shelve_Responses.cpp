// The server's answers to a shelve (begin, renames, reverts, change batches,
// uploads, end) and to a shelf removal. They move the shelve records of the
// connection on and hand over to the shelve pipeline through the client's
// sync procedures.
//
// Sections: lookups - begin, renames and reverts - changes and uploads - end and shelf removal.
#include <algorithm>

#include "Platform/Platform_File.h"
#include "Platform/Platform_Save_Writer.h"
#include "Platform/Platform_Time.h"
#include "Utf8/Unicode_Case_Unique.h"
#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Answers.h"
#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Ids.h"
#include "util/Kiv_File_System.h"
#include "util/Kiv_Utils.h"
#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Merge_Db.h"
#include "workspace/Kiv_Reconcile.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "workspace/Kiv_Ws_File_Db.h"
#include "workspace/Kiv_Ws_File_Tree.h"
#include "workspace/Kiv_Ws_Shelf_Cache.h"

using State = Kiv_Workspace_File_State;

// ---- Lookups --------------------------------------------------------------------

Kiv_Changelist_Shelve *kiv_client_find_shelve(Kiv_Client *c, u64 shelve_id) {
    // The result points into shelves_in_progress, so it holds only until a shelve is added to or
    // taken out of that array. Callers that may cause either have to look the shelve up again by
    // id.
    for (Kiv_Changelist_Shelve &s : c->shelves_in_progress)
        if (s.id == shelve_id) return &s;
    return nullptr;
}

// Asset ids count from 1 and index the path list shifted by one: with 3 paths, id 3 reads
// paths[2], while id 0 and id 4 give an empty view. Callers take empty as "path not known".
std::string_view kiv_client_asset_path_norm(const Kiv_Project *project, u32 asset_id) {
    // An id stored ahead of the last one counts, as for the workspace's files.
    if (!project || asset_id == 0) return {};
    const Array<std::string_view> &paths = project->asset_path_db.cached_ids_to_relative_paths;
    if (asset_id > paths.size()) return {};
    return paths[asset_id - 1];
}

// Matches on the changelist id alone and ignores the shelf's revision, so it still finds the entry
// while the recorded revision is behind the server's.
static Kiv_Workspace_Changelist *find_by_shelf(Kiv_Workspace *ws, u32 cl_id) {
    for (Kiv_Workspace_Changelist &cl : ws->ws_changelists)
        if (cl.shelf_id.cl_id == cl_id) return &cl;
    return nullptr;
}

static void save_changelists(Kiv_Client *c) {
    (void)kiv_workspace_save_changelists(&c->ws);  // logged; memory holds the changelists
}

// ---- Begin, renames and reverts -------------------------------------------------

Kiv_Response_Outcome kiv_client_handle_shelve_begin(Kiv_Client *c, Kiv_Command_Request *request,
                                                    Kiv_Command_Response *response) {
    const Kiv_Shelve_Begin_Request &r = request->data.shelve_begin;
    const Kiv_Shelve_Begin_Response &answer = response->data.shelve_begin;
    Kiv_Client_Branch place = kiv_client_get_branch(c);
    if (!place.branch) {
        log_error("Couldn't begin shelve with id % since there's no branch", r.shelve_id);
        return Kiv_Response_Outcome::FINISHED;
    }
    Kiv_Changelist_Shelve *shelve = kiv_client_find_shelve(c, r.shelve_id);
    if (!shelve) {
        log_error("Couldn't begin shelving because there's no shelve in progress with id %", r.shelve_id);
        return Kiv_Response_Outcome::FINISHED;
    }
    // The shelve names its workspace changelist by id, so the changelist may have gone while the
    // request was under way.
    Kiv_Workspace_Changelist *ws_cl = kiv_workspace_find_changelist(c->workspace, shelve->ws_cl_id);
    if (!ws_cl) {
        log_error("Couldn't begin shelving, no workspace changelist for shelve with id %", r.shelve_id);
        return Kiv_Response_Outcome::FINISHED;
    }
    // The server holds a newer shelf than this workspace recorded (a shelve
    // whose end was stored but never answered): this shelve would carry its
    // changes along unseen, and store its content once more. The shelf is
    // fetched first, then taken up.
    if (ws_cl->shelf_id.cl_id == answer.cl_id && answer.cl_revision > ws_cl->shelf_id.cl_revision + 1 &&
        c->shelve_after_sync.cl_id == 0 && c->shelve_resumed_cl_id != answer.cl_id) {
        // The answer carries the revision this shelve is to become, so one above the recorded one
        // is the normal case: with 3 recorded, an answer of 4 goes on below and 5 comes here. No
        // second detour starts while one is pending, nor for the changelist that
        // shelve_resumed_cl_id already names.
        log_info("Changelist % holds shelves this workspace never recorded, syncing them first",
                 kiv_cl_id_tprint(answer.cl_id));
        // All that is needed to take the shelve up again is copied out before the withdrawal
        // below; the shelve pointer must not be used after it.
        Kiv_Shelve_After_Sync &w = c->shelve_after_sync;
        w.cl_id = answer.cl_id;
        w.ws_cl_id = ws_cl->id;
        w.options = shelve->post_shelve_options;
        w.assets_to_revert = shelve->assets_to_revert;
        w.files.clear();
        // Kept as ids rather than pointers, so that the record does not depend on the files
        // staying where they are during the sync.
        for (const Kiv_Workspace_File *f : shelve->ws_files) w.files.push_back(f->id);
        kiv_client_shelve_withdraw(c, r.shelve_id, true);
        // This sync gets empty options, because the shelve's own options wait in the record until
        // the shelve itself is done. If the sync can't start, the record is cleared, as a cl_id
        // left in it would keep later begins from taking this path.
        if (!kiv_client_shelve_sync(c, answer.cl_id, Kiv_Post_Shelve_Options{})) {
            c->shelve_after_sync = Kiv_Shelve_After_Sync{};
            kiv_client_queue_note_failure(c);
        }
        return Kiv_Response_Outcome::FINISHED;
    }
    // Only the changelist id is recorded here. The revision stays as it was until
    // kiv_client_handle_shelve_end confirms the new one, so a shelve that never gets its end
    // answer still shows up as a gap at the next begin.
    ws_cl->shelf_id.cl_id = answer.cl_id;
    save_changelists(c);

    Kiv_Project *project = place.project;
    if (!kiv_project_get_cl(project, answer.cl_id)) {
        // An id the index already has but whose record would not load is left
        // to the next project sync; an id far past the index is refused, as
        // every gap up to it would be filled.
        const size_t count = project->cl_db.cl_entries.size();
        // With 10 entries, ids 1 to 10 go to the sync, 11 is added here, and anything beyond 10 +
        // KIV_MAX_ID_GAP goes to the sync too. The first test also keeps the unsigned subtraction
        // from wrapping round for ids below the count.
        if (answer.cl_id <= count || answer.cl_id - count > KIV_MAX_ID_GAP) {
            kiv_client_queue_project_sync(c, 0);
        } else {
            Kiv_Changelist_Entry entry{};
            entry.cl_id = answer.cl_id;
            entry.branch_id = place.branch->data.id;
            entry.owner_id = answer.owner;
            // The changelist record is made only once the index has accepted the id; if it
            // refuses, the shelve still goes on without a local record.
            if (kiv_project_add_cl_entry(project, entry)) {
                (void)kiv_project_save_cl_db(project);  // logged; the next sync rewrites it
                Kiv_Changelist cl;
                cl.id = answer.cl_id;
                cl.branch_id = answer.branch_id;
                cl.owner = answer.owner;
                cl.state = answer.state;
                // On the disk too: a run cut off before the shelve's end
                // still knows the changelist its workspace changelist names.
                (void)kiv_project_save_cl(project, *kiv_project_add_cl(project, std::move(cl)));  // logged
            }
        }
    }
    // Both values are copied into each transfer that kiv_client_handle_shelve creates, so they
    // have to be set before the first change batch is answered.
    shelve->cl_id = answer.cl_id;
    shelve->client_only.cl_revision = answer.cl_revision;
    // Picks the first stage that has work, in the fixed order renames, reverts, changes. A request
    // with 2 renames and 5 reverts starts with asset ids, one with 0 and 5 starts with reverts,
    // and one with neither goes straight to the changes.
    shelve->state = r.num_renames >= 1   ? Kiv_Changelist_Shelve_State::REQUESTING_ASSET_IDS
                    : r.num_reverts >= 1 ? Kiv_Changelist_Shelve_State::SENDING_REVERTS
                                         : Kiv_Changelist_Shelve_State::SHELVING;
    return Kiv_Response_Outcome::FINISHED;
}

Kiv_Response_Outcome kiv_client_handle_shelve_renames(Kiv_Client *c, Kiv_Command_Request *request,
                                                      Kiv_Command_Response *response) {
    const Kiv_Shelve_Renames_Request &r = request->data.shelve_renames;
    const Array<u32> &ids = response->data.shelve_renames.new_asset_ids;
    Kiv_Client_Branch place = kiv_client_get_branch(c);
    if (!place.branch) {
        log_error("Couldn't assign asset ids because there's no branch, ignoring");
        return Kiv_Response_Outcome::FINISHED;
    }
    Kiv_Changelist_Shelve *shelve = kiv_client_find_shelve(c, r.shelve_id);
    if (!shelve) {
        log_error("Couldn't assign asset ids because there's no shelve in progress with id %", r.shelve_id);
        return Kiv_Response_Outcome::FINISHED;
    }
    // Ids and paths are paired by position alone, so with differing lengths there is no telling
    // which id belongs to which path.
    if (ids.size() != r.new_asset_paths.size()) {
        log_error("Received % asset ids, but had requested asset ids for % paths, aborting", ids.size(),
                  r.new_asset_paths.size());
        kiv_client_shelve_abort(c, r.shelve_id);
        return Kiv_Response_Outcome::FINISHED;
    }
    Kiv_Project *project = place.project;
    for (size_t i = 0; i < ids.size(); i++) {
        const std::string &path = r.new_asset_paths[i];
        const u32 id = ids[i];
        // The path comes from the request as it was sent, so a file moved or removed in the
        // workspace since then is not found and the shelve can't go on.
        Kiv_Workspace_File *file = kiv_workspace_get_with_relative_path(c->workspace, path);
        if (!file) {
            log_error("Received id % for asset path % but there's no such workspace file, aborting", id, path);
            kiv_client_shelve_abort(c, r.shelve_id);
            return Kiv_Response_Outcome::FINISHED;
        }
        Kiv_Path_Parts parts = kiv_path_split(path);
        // A path without a directory gets parent 0. A directory that is new in the same batch is
        // found here only if its own path came earlier in the list, since each round registers its
        // path before the next one looks up a parent.
        u32 parent = parts.directory.empty() ? 0 : kiv_project_get_asset_id(project, parts.directory, false);
        // The lower-cased name is what goes into the project's path table; the name as written is
        // used only for the log line below.
        std::string name(utf8_to_lower_unique(parts.name));
        // An id the project already holds for this very path (a sync came
        // first) is fine; any other refusal would give the file an id whose
        // path the project does not know.
        if (!kiv_project_set_asset_path(project, Kiv_Asset_Path{id, parent, name}) &&
            kiv_project_get_asset_id(project, path, false) != id) {
            log_error("Received id % for asset path % but it doesn't fit the project's asset paths, aborting", id,
                      path);
            kiv_client_shelve_abort(c, r.shelve_id);
            return Kiv_Response_Outcome::FINISHED;
        }
        log_debug("Received asset name % for asset id % with parent %", parts.name, id, parent);
        // Set only after the project has accepted the path, so that later lookups by asset id can
        // get from the id back to this file.
        file->asset_id = id;
        shelve->index_ack += 1;
    }
    return Kiv_Response_Outcome::FINISHED;
}

Kiv_Response_Outcome kiv_client_handle_shelve_reverts(Kiv_Client *c, Kiv_Command_Request *request) {
    const Kiv_Shelve_Reverts_Request &r = request->data.shelve_reverts;
    if (!kiv_client_get_branch(c).branch) {
        log_error("Couldn't revert assets from shelf because there's no branch, ignoring");
        return Kiv_Response_Outcome::FINISHED;
    }
    Kiv_Changelist_Shelve *shelve = kiv_client_find_shelve(c, r.shelve_id);
    if (!shelve) {
        log_error("Couldn't revert assets from shelf because there's no shelf in progress with id %", r.shelve_id);
        return Kiv_Response_Outcome::FINISHED;
    }
    // The answer holds nothing to check, so the whole batch counts as done by the size of its
    // request: 40 acknowledged and a batch of 20 give 60.
    shelve->index_ack += (s64)r.asset_ids.size();
    return Kiv_Response_Outcome::FINISHED;
}

// ---- Changes and uploads --------------------------------------------------------

Kiv_Response_Outcome kiv_client_handle_shelve(Kiv_Client *c, Kiv_Command_Request *request,
                                              Kiv_Command_Response *response) {
    const Kiv_Shelve_Request &r = request->data.shelve;
    Kiv_Client_Branch place = kiv_client_get_branch(c);
    Kiv_Changelist_Shelve *shelve = kiv_client_find_shelve(c, r.shelve_id);
    // A shelve that was aborted or withdrawn while its batch was under way is no longer found, and
    // the late answer is dropped without a log line.
    if (!place.branch || !shelve) return Kiv_Response_Outcome::FINISHED;
    // Only the assets the server lists get a transfer. Changes it does not list need no upload and
    // are merely counted as acknowledged further down.
    for (const Kiv_Shelve_Required_Transfer &t : response->data.shelve.required_transfers) {
        Kiv_Workspace_File *file = kiv_workspace_get_with_asset_id(c->workspace, place.project, t.asset_id);
        if (!file) {
            log_error("Asset with id % does not exist, ignoring", t.asset_id);
            // Skipping an entry does not hold up the shelve, since the count below goes by the
            // changes in the request and not by the transfers made here.
            continue;
        }
        if (file->is_directory) {
            log_debug("Asset with id % is not a file, ignoring", t.asset_id);
            continue;
        }
        // The order of this array matters: kiv_client_handle_upload_asset walks it with a cursor
        // and expects the acknowledgements in the same order.
        Kiv_Asset_Transfer &transfer = shelve->transfers.emplace_back();
        transfer.transfer_id = t.transfer_id;
        transfer.shelve_id = shelve->id;
        transfer.project_id = c->workspace->project_id;
        transfer.cl_id = shelve->cl_id;
        transfer.cl_revision = shelve->client_only.cl_revision;
        transfer.asset_id = t.asset_id;
        // The size recorded now is what the acknowledged bytes are measured against, so a later
        // change to the file's own record does not move the point at which the upload counts as
        // complete.
        transfer.size = file->fs_data.size;
        transfer.checksum = file->fs_data.checksum;
        shelve->bytes_size += file->fs_data.size;
        file->state = State::WAITING_UPLOAD;
    }
    shelve->index_ack += (s64)r.changes.size();
    // Batches add up until every file of the shelve is answered: 250 files sent 100 at a time
    // reach 100, 200 and then 250, and only the last goes on to the uploads.
    if (shelve->index_ack == (s64)shelve->ws_files.size()) {
        shelve->state = Kiv_Changelist_Shelve_State::UPLOADING;
        // From here on both indexes count transfers instead of files, so they have to start again
        // from zero.
        shelve->index_sent = 0;
        shelve->index_ack = 0;
        // With no transfers, no upload answer will ever arrive to end the shelve, so it is ended
        // from here.
        if (shelve->transfers.empty()) kiv_client_shelve_end(c, shelve);
    }
    return Kiv_Response_Outcome::FINISHED;
}

Kiv_Response_Outcome kiv_client_handle_upload_asset(Kiv_Client *c, Kiv_Command_Request *request) {
    const Kiv_Upload_Asset_Request &r = request->data.upload_asset;
    Kiv_Project *project = kiv_client_get_project(c);
    Kiv_Changelist_Shelve *shelve = kiv_client_find_shelve(c, r.shelve_id);
    if (!shelve) return Kiv_Response_Outcome::FINISHED;
    // Progress is taken from the request, which lists the pieces that were sent. One request can
    // hold pieces of several transfers.
    for (const Kiv_Transfer_Info &info : r.upload_transfers) {
        // Tested for each piece, because the cursor can move on within this loop and must not
        // index past the array.
        if (shelve->index_ack >= (s64)shelve->transfers.size()) {
            log_error("Received transfer acknowledges but already out of transfers");
            kiv_client_shelve_abort(c, r.shelve_id);
            return Kiv_Response_Outcome::FINISHED;
        }
        // index_ack is the first transfer not yet fully acknowledged. A piece for any other
        // transfer means that the two sides no longer agree on the order, which ends the shelve.
        Kiv_Asset_Transfer &t = shelve->transfers[(size_t)shelve->index_ack];
        if (info.transfer_id != t.transfer_id) {
            log_error("Expected transfer with id % but received % instead", t.transfer_id, info.transfer_id);
            kiv_client_shelve_abort(c, r.shelve_id);
            return Kiv_Response_Outcome::FINISHED;
        }
        t.transferred += info.transfer_size;
        shelve->bytes_ack += info.transfer_size;
        Kiv_Workspace_File *file = kiv_workspace_get_with_asset_id(c->workspace, project, t.asset_id);
        // An empty file counts as complete at once, which also avoids dividing by zero.
        if (file) file->state_progress = t.size > 0 ? (f32)t.transferred / (f32)t.size : 1.0f;
        // A transfer of 10 bytes sent as 4, 4 and 2 stays current for two pieces and is finished
        // by the third. One of size 0 passes this test with its first acknowledgement.
        if (t.transferred < t.size) continue;
        if (file) file->state = State::WAITING_SHELVING;
        shelve->index_ack += 1;
        // Every transfer acknowledged, not only every byte: empty files carry
        // none, and counting bytes would end the shelve before their turn.
        if (shelve->index_ack == (s64)shelve->transfers.size()) {
            kiv_client_shelve_end(c, shelve);
            return Kiv_Response_Outcome::FINISHED;
        }
    }
    return Kiv_Response_Outcome::FINISHED;
}

// ---- End and shelf removal ------------------------------------------------------

Kiv_Response_Outcome kiv_client_handle_shelve_end(Kiv_Client *c, Kiv_Command_Request *request,
                                                  Kiv_Command_Response *response) {
    const u64 shelve_id = request->data.shelve_end.shelve_id;
    const u32 cl_revision = response->data.shelve_end.cl_revision;
    Kiv_Changelist_Shelve *shelve = kiv_client_find_shelve(c, shelve_id);
    if (!shelve) {
        log_error("Couldn't do shelve end because no shelve in progress with id % was found", shelve_id);
        return Kiv_Response_Outcome::FINISHED;
    }
    Kiv_Workspace *ws = c->workspace;
    // Copied out now, because the shelve pointer can't be relied on after the sync and the
    // listeners below have run.
    const Kiv_Post_Shelve_Options options = shelve->post_shelve_options;
    const u32 cl_id = shelve->cl_id;
    for (Kiv_Workspace_File *f : shelve->ws_files) f->state = State::IDLE;

    Kiv_Workspace_Changelist *ws_cl = find_by_shelf(ws, cl_id);
    // The id outlives the pointer: the changelist is looked up by it again for the post-shelve
    // options, after listeners have had a chance to change the list. It is 0 when no changelist
    // names this shelf.
    const s32 ws_cl_id = ws_cl ? ws_cl->id : 0;
    Kiv_Project *project = kiv_client_get_project(c);
    std::string_view took = kiv_time_tprint(seconds_since_init() - shelve->start_time);
    // Revision 0 means that the server made no new revision. The recorded one is then kept, no
    // sync is sent, and the options are applied at the end of this handler; otherwise they travel
    // with the sync and wait for the shelf to arrive.
    if (cl_revision != 0) {
        if (ws_cl) {
            ws_cl->shelf_id.cl_revision = cl_revision;
            save_changelists(c);
        }
        log_info("Finished shelving % in %", kiv_cl_id_tprint(cl_id), took);
        (void)kiv_client_shelve_sync(c, cl_id, options);
    } else {
        log_info("Finished shelving % in % (nothing changed)", kiv_cl_id_tprint(cl_id), took);
    }
    // Listeners are told in both cases, and after a new revision has been recorded, so they see
    // the changelist in its final state.
    if (ws_cl) kiv_event_exec(&app->entity_manager, &ws->on_ws_changelist_shelve_success, ws_cl_id, cl_id);
    // There may be no record, for instance when the begin handler left the id to a project sync
    // that has not delivered it yet.
    if (Kiv_Changelist *cl = project ? kiv_project_get_cl(project, cl_id) : nullptr)
        cl->state = Kiv_Changelist_State::SHELVED;

    // Found again: the sync and the listeners may have added shelves.
    Array<Kiv_Changelist_Shelve> &shelves = c->shelves_in_progress;
    if ((shelve = kiv_client_find_shelve(c, shelve_id))) {
        kiv_shelve_in_progress_free(shelve);
        // The gap is filled with the last element, so the order of the shelves is not kept:
        // removing index 0 of three moves index 2 there. The test avoids moving the last element
        // onto itself.
        size_t at = (size_t)(shelve - shelves.data());
        if (at + 1 != shelves.size()) shelves[at] = std::move(shelves.back());
        shelves.pop_back();
    }

    // The renames handler changes the path table without saving it, so the paths of all its
    // batches are written here in one go.
    if (project && project->asset_path_db.is_dirty) (void)kiv_project_save_asset_path_db(project);  // logged
    c->ws.state = Kiv_Client_State::IDLE;
    // Runs after the shelve is gone and the client is idle, as the options can start work of their
    // own, such as a commit or a revert.
    if (cl_revision == 0)
        kiv_client_handle_post_shelve_options(c, kiv_workspace_find_changelist(ws, ws_cl_id), options);
    return Kiv_Response_Outcome::FINISHED;
}

Kiv_Response_Outcome kiv_client_handle_shelf_remove(Kiv_Client *c, Kiv_Command_Request *request,
                                                    Kiv_Command_Response *response) {
    const u32 cl_id = request->data.shelf_remove.cl_id;
    const u32 cl_revision = response->data.shelf_remove.cl_revision;
    // Without a matching workspace changelist there is nothing to update here, but the sync below
    // is still asked for.
    if (Kiv_Workspace_Changelist *ws_cl = find_by_shelf(c->workspace, cl_id)) {
        // Only a cache that already exists is rebuilt.
        if (ws_cl->ui.shelf_cache) kiv_workspace_rebuild_shelf_cache(&c->ws, ws_cl);
        // Only the directly following revision is taken over. With 4 recorded, 5 is stored, but 6
        // is not: storing it would hide the unseen revision 5 from the gap check in
        // kiv_client_handle_shelve_begin.
        if (cl_revision == ws_cl->shelf_id.cl_revision + 1) {
            ws_cl->shelf_id.cl_revision = cl_revision;
            save_changelists(c);
        }
    }
    (void)kiv_client_shelve_sync(c, cl_id, Kiv_Post_Shelve_Options{});
    return Kiv_Response_Outcome::FINISHED;
}
