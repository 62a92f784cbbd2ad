// The shelve steps: begin, renames, reverts, changes, end and abort.
//
// Sections: shared steps - begin - renames and reverts - changes - end - abort.
#include "server/Kiv_Server_Shelve.h"

#include <cstring>

#include "Utf8/Unicode_Case_Unique.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Chunk.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Manifest.h"
#include "repo/Kiv_Revision.h"
#include "server/Kiv_Server_Hooks.h"
#include "server/Kiv_Server_Unanswered_Shelves.h"

// ---- Shared steps ---------------------------------------------------------------

namespace {

// Null when the connection's user is not in the database.
const Kiv_User *requester(Kiv_Server *server, const Kiv_Connection *c) {
    return kiv_user_db_get_by_id(&server->user_db, c->user_id);
}

// The counts come from the peer and are used with this only to reserve memory, so a huge one must
// not cause a huge allocation: -4 gives 0, and anything above KIV_SHELVE_MAX_HINT gives that
// limit. The arrays can still grow beyond it.
s64 clamp_hint(s64 count) { return count < 0 ? 0 : count > KIV_SHELVE_MAX_HINT ? KIV_SHELVE_MAX_HINT : count; }

// Reverts are skipped when none were announced, since the step that leaves their state would never
// come.
Kiv_Changelist_Shelve_State state_after_renames(const Kiv_Changelist_Shelve &s) {
    return s.num_reverts > 0 ? Kiv_Changelist_Shelve_State::SENDING_REVERTS : Kiv_Changelist_Shelve_State::SHELVING;
}

// The two counters describe progress within one state, so they start again at 0 with each change.
void enter_state(Kiv_Changelist_Shelve *s, Kiv_Changelist_Shelve_State state) {
    s->state = state;
    s->index_sent = 0;
    s->index_ack = 0;
}

// The part of a path after its last separator that is not its final
// character; a folder path keeps its trailing separator.
std::string_view true_name_of(std::string_view path) {
    // The early return also keeps size() - 2 from wrapping around. The search starts one character
    // before the last: "art/tree.png" gives "tree.png", and "art/old/" gives "old/", because its
    // trailing separator is passed over.
    if (path.size() < 2) return path;
    size_t at = path.find_last_of("/\\", path.size() - 2);
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

void remove_cached_manifest(Kiv_Project *project, Kiv_Shelf_Id shelf) { project->cl_db.manifests.erase(shelf); }

// What a revision number that never got stored may have left on disk.
void delete_unstored_revision_files(Kiv_Project *project, u32 cl_id, u32 revision, s32 last_chunk) {
    // A last_chunk of 2 deletes chunks 0, 1 and 2. With -1 there is no chunk to delete, but the
    // manifest file and the cached manifest still go.
    for (s32 chunk = 0; chunk <= last_chunk; chunk++)
        delete_file(kiv_project_get_manifest_chunk_path_talloc(project, cl_id, revision, chunk));
    delete_file(kiv_project_get_cl_revision_path_talloc(project, cl_id, revision, KIV_MANIFEST_FILE));
    remove_cached_manifest(project, Kiv_Shelf_Id{cl_id, revision});
}

}  // namespace

// Lets the repository delete what belongs to no stored revision and logs each path it reports.
static void remove_abandoned_uploads(Kiv_Project *project, u32 cl_id) {
    Array<std::string> removed;
    kiv_project_remove_unstored_revisions(project, cl_id, &removed);
    for (const std::string &path : removed)
        log_info("Removed %: what a shelve of changelist % that was never stored had uploaded", path, cl_id);
}

// Changelist ids run from 1 to the number of entries, so three entries are visited as 1, 2 and 3.
void kiv_server_remove_abandoned_uploads(Kiv_Server *server) {
    for (Kiv_Project &project : server->project_db.projects)
        for (u32 id = 1; id <= (u32)project.cl_db.cl_entries.size(); id++) remove_abandoned_uploads(&project, id);
}

bool kiv_server_shelve_path_is_valid(std::string_view path) {
    // A trailing separator names a folder and is allowed; everything else
    // must be a plain relative path of valid names.
    return kiv_asset_path_is_valid(path);
}

// Searches this connection's shelves only and returns the first one with the id. The pointer goes
// into the session's array and is invalid after a shelve is added or erased.
Kiv_Changelist_Shelve *kiv_server_find_shelve(Kiv_Server *server, Kiv_Connection *c, u64 shelve_id) {
    for (Kiv_Changelist_Shelve &s : kiv_server_session(server, c)->shelves_in_progress)
        if (s.id == shelve_id) return &s;
    return nullptr;
}

// ---- Begin ----------------------------------------------------------------------

void kiv_server_handle_shelve_begin(Kiv_Server *server, Kiv_Connection *c, const Kiv_Shelve_Begin_Request &request,
                                    Kiv_Shelve_Begin_Response *response, Kiv_Command_Error *error) {
    *error = Kiv_Command_Error::NONE;
    const Kiv_User *user = requester(server, c);
    // Guests only read.
    if (!user || user->data.role < Kiv_User_Role::NORMAL) {
        *error = Kiv_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER;
        return;
    }
    // Checked before a changelist may be created, so a malformed request leaves none behind. Zero
    // is a valid count and means that the step is skipped.
    if (request.num_renames < 0 || request.num_changes < 0 || request.num_reverts < 0 ||
        (s64)request.comment.size() > KIV_SHELVE_MAX_COMMENT_BYTES) {
        *error = Kiv_Command_Error::INTERNAL_ERROR;
        return;
    }
    Kiv_Server_Branch found;
    *error = kiv_server_get_writable_branch(server, request.project_id, request.branch_id, &found);
    if (*error != Kiv_Command_Error::NONE) return;
    Kiv_Project *project = found.project;
    Kiv_Changelist *cl = nullptr;
    // Id 0 asks for a new changelist, owned by the requester; any other id must already exist in
    // the project.
    if (request.cl_id != 0) {
        cl = kiv_project_get_cl(project, request.cl_id);
        if (!cl) {
            *error = Kiv_Command_Error::CHANGELIST_UNKNOWN_ID;
            return;
        }
        // Someone else's changelist needs a bot or a manager.
        if (cl->owner != c->user_id && user->data.role < Kiv_User_Role::BOT) {
            *error = Kiv_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER;
            return;
        }
    } else {
        cl = kiv_project_create_cl(project, *found.branch, c->user_id);
        if (!cl) {
            *error = Kiv_Command_Error::DISK_SAVE_FAIL;
            return;
        }
        (void)kiv_project_save_cl(project, *cl);
    }
    // These three checks don't return one by one, so a later one overrides an earlier one. A
    // changelist that is in the middle of something is therefore reported as such, whatever its
    // state.
    if (cl->state != Kiv_Changelist_State::CREATED && cl->state != Kiv_Changelist_State::SHELVED) {
        *error = cl->state == Kiv_Changelist_State::DELETED ? Kiv_Command_Error::CHANGELIST_ALREADY_DELETED
                                                            : Kiv_Command_Error::CHANGELIST_ALREADY_COMMITTED;
    }
    if (cl->transient_state == Kiv_Changelist_Transient_State::BEING_SHELVED)
        *error = Kiv_Command_Error::CHANGELIST_BEING_SHELVED;
    if (cl->transient_state == Kiv_Changelist_Transient_State::BEING_COMMITTED)
        *error = Kiv_Command_Error::CHANGELIST_BEING_COMMITTED;
    if (*error != Kiv_Command_Error::NONE) return;
    kiv_server_shelve_begin(server, c, project, found.branch, cl, request, response);
}

// Expects an idle changelist in the state CREATED or SHELVED, as the handler above has checked. It
// claims the changelist, clears the files of the coming revision number, builds the record that
// the later steps work on and chooses the first of them.
void kiv_server_shelve_begin(Kiv_Server *server, Kiv_Connection *c, Kiv_Project *project, Kiv_Branch *branch,
                             Kiv_Changelist *cl, const Kiv_Shelve_Begin_Request &request,
                             Kiv_Shelve_Begin_Response *response) {
    // Keeps other shelves, removals and commits out until the end or the abort sets it back to
    // IDLE.
    cl->transient_state = Kiv_Changelist_Transient_State::BEING_SHELVED;
    // The number is only held in the record; num_revisions rises at the end. With 2 stored
    // revisions this shelve works on 3, and after an abort the next one gets 3 again.
    u32 revision = cl->num_revisions + 1;
    // An attempt at this number that a crash cut short may have left files.
    remove_abandoned_uploads(project, cl->id);
    // Chunks are numbered from 0 without gaps, so the first missing file ends the count: chunks 0
    // and 1 give 1, and no chunk gives -1.
    s32 last_chunk = -1;
    while (file_exists(kiv_project_get_manifest_chunk_path_talloc(project, cl->id, revision, last_chunk + 1)))
        last_chunk++;
    delete_unstored_revision_files(project, cl->id, revision, last_chunk);
    kiv_connection_log(c, Kiv_Log_Level::DEBUG, "Started shelving changelist % (shelve id: %)", cl->id,
                       request.shelve_id);

    Kiv_Changelist_Shelve s;
    s.id = request.shelve_id;
    s.project_id = project->data.id;
    s.branch_id = branch->data.id;
    s.cl_id = cl->id;
    // These two totals decide when a step is complete. The number of changes is not kept, as it
    // serves only as a size for the reservations below.
    s.num_renames = request.num_renames;
    s.num_reverts = request.num_reverts;
    s.post_shelve_options.commit = request.will_try_commit;
    Kiv_Changelist_Revision &rev = s.server_only.cl_revision;
    rev.revision = revision;
    rev.owner = c->user_id;
    rev.comment = request.comment;
    rev.renames.reserve((size_t)clamp_hint(request.num_renames));
    rev.changes.reserve((size_t)clamp_hint(request.num_changes));
    s.transfers.reserve((size_t)clamp_hint(request.num_changes));

    // The client learns the changelist's id and the revision number here, before anything is
    // uploaded.
    response->cl_id = cl->id;
    response->branch_id = cl->branch_id;
    response->owner = cl->owner;
    response->state = cl->state;
    response->cl_revision = revision;
    s.manifest.shelf_id = Kiv_Shelf_Id{cl->id, revision};

    // Everything in the previous revision starts as something to carry over. Renames, reverts and
    // changed assets sent by the client take entries out again, and the end step copies what is
    // left. A first revision has nothing to carry over.
    if (cl->num_revisions > 0) {
        if (const Kiv_Changelist_Revision *prev = kiv_project_get_cl_revision(project, cl, cl->num_revisions)) {
            for (const Kiv_Asset_Rename &r : prev->renames) s.server_only.renames_to_copy[r.asset_id] = r;
            for (const Kiv_Asset_Change &ch : prev->changes) s.server_only.changes_to_copy[ch.asset_id] = ch;
        }
    }
    // Steps run in the order renames, reverts, changes, and one that was announced with 0 is
    // skipped: 0 renames and 4 reverts start with SENDING_REVERTS.
    s.state = s.num_renames > 0   ? Kiv_Changelist_Shelve_State::REQUESTING_ASSET_IDS
              : s.num_reverts > 0 ? Kiv_Changelist_Shelve_State::SENDING_REVERTS
                                  : Kiv_Changelist_Shelve_State::SHELVING;
    // The push may move the other shelves of this connection, so pointers to them from before are
    // no longer valid.
    kiv_server_session(server, c)->shelves_in_progress.push_back(std::move(s));
}

// ---- Renames and reverts --------------------------------------------------------

void kiv_server_handle_shelve_renames(Kiv_Server *server, Kiv_Connection *c, const Kiv_Shelve_Renames_Request &request,
                                      Kiv_Shelve_Renames_Response *response, Kiv_Command_Error *error) {
    Kiv_Changelist_Shelve *s = kiv_server_find_shelve(server, c, request.shelve_id);
    if (!s) {
        *error = Kiv_Command_Error::SHELVE_NOT_FOUND;
        return;
    }
    kiv_server_shelve_renames(server, s, request, response, error);
}

// Gives each new path an asset id. The id is looked up by the lowercase path, while the rename
// keeps the last part as the user wrote it: "Art/Tree.PNG" is assigned as "art/tree.png" and
// recorded with the true name "Tree.PNG". The paths may come over several requests.
void kiv_server_shelve_renames(Kiv_Server *server, Kiv_Changelist_Shelve *s, const Kiv_Shelve_Renames_Request &request,
                               Kiv_Shelve_Renames_Response *response, Kiv_Command_Error *error) {
    *error = Kiv_Command_Error::NONE;
    if (s->state != Kiv_Changelist_Shelve_State::REQUESTING_ASSET_IDS) {
        *error = Kiv_Command_Error::SHELVE_CANNOT_UPDATE;
        return;
    }
    // Resolved again for every request, because the record holds ids and not pointers.
    Kiv_Server_Branch found = kiv_server_get_branch(server, s->project_id, s->branch_id);
    if (!found.branch) {
        *error = Kiv_Command_Error::SHELVE_INVALID_BRANCH;
        return;
    }
    // Every path is checked before any gets an id, so a refusal changes nothing.
    if ((s64)request.new_asset_paths.size() > KIV_SHELVE_MAX_RENAMES_PER_REQUEST) {
        *error = Kiv_Command_Error::SHELVE_CANNOT_UPDATE;
        return;
    }
    for (const std::string &path : request.new_asset_paths) {
        // The lowercase form is the one that gets an id, so it has to be valid as well as the
        // original.
        if (!kiv_server_shelve_path_is_valid(path) || !kiv_server_shelve_path_is_valid(utf8_to_lower_unique(path))) {
            *error = Kiv_Command_Error::SHELVE_CANNOT_UPDATE;
            return;
        }
    }
    Kiv_Project *project = found.project;
    Kiv_Changelist_Revision &rev = s->server_only.cl_revision;
    // One id for each path in the order of the request.
    response->new_asset_ids.reserve(request.new_asset_paths.size());
    for (const std::string &path : request.new_asset_paths) {
        Kiv_Assigned_Asset_Path assigned = kiv_project_assign_asset_path(project, utf8_to_lower_unique(path));
        // Leaves the loop instead of returning: the paths before this one have their ids already,
        // and the database is still saved below.
        if (assigned.asset_id == 0) {
            *error = Kiv_Command_Error::SHELVE_CANNOT_UPDATE;
            break;
        }
        response->new_asset_ids.push_back(assigned.asset_id);
        rev.renames.push_back(Kiv_Asset_Rename{assigned.asset_id, std::string(true_name_of(path))});
        // The client's rename replaces the one from the previous revision. Left in, the end step
        // would add a second rename for the same asset.
        s->server_only.renames_to_copy.erase(assigned.asset_id);
    }
    if (!request.new_asset_paths.empty()) (void)kiv_project_save_asset_path_db(project);
    if (*error != Kiv_Command_Error::NONE) return;
    // With 5 renames announced, requests of 3 and 2 paths leave this state after the second one.
    if ((s64)rev.renames.size() == s->num_renames) enter_state(s, state_after_renames(*s));
}

void kiv_server_handle_shelve_reverts(Kiv_Server *server, Kiv_Connection *c, const Kiv_Shelve_Reverts_Request &request,
                                      Kiv_Command_Error *error) {
    Kiv_Changelist_Shelve *s = kiv_server_find_shelve(server, c, request.shelve_id);
    if (!s) {
        *error = Kiv_Command_Error::SHELVE_NOT_FOUND;
        return;
    }
    kiv_server_shelve_reverts(server, s, request, error);
}

// Takes assets out of the shelf that the previous revision still contained. The ids may come over
// several requests, like the renames.
void kiv_server_shelve_reverts(Kiv_Server *server, Kiv_Changelist_Shelve *s, const Kiv_Shelve_Reverts_Request &request,
                               Kiv_Command_Error *error) {
    *error = Kiv_Command_Error::NONE;
    if (s->state != Kiv_Changelist_Shelve_State::SENDING_REVERTS) {
        *error = Kiv_Command_Error::SHELVE_CANNOT_UPDATE;
        return;
    }
    Kiv_Server_Branch found = kiv_server_get_branch(server, s->project_id, s->branch_id);
    if (!found.branch) {
        *error = Kiv_Command_Error::SHELVE_INVALID_BRANCH;
        return;
    }
    for (u32 id : request.asset_ids) {
        // Only an asset that the branch itself has can be reverted.
        if (!kiv_asset_db_get(&found.branch->asset_db, id)) {
            *error = Kiv_Command_Error::INVALID_ASSET_ID;
            return;
        }
        // Without this the end step would copy the reverted change into the new revision.
        s->server_only.changes_to_copy.erase(id);
    }
    s->assets_to_revert.insert(s->assets_to_revert.end(), request.asset_ids.begin(), request.asset_ids.end());
    // The announced number has arrived, so from now on changes are accepted.
    if ((s64)s->assets_to_revert.size() == s->num_reverts) enter_state(s, Kiv_Changelist_Shelve_State::SHELVING);
}

// ---- Changes --------------------------------------------------------------------

void kiv_server_handle_shelve(Kiv_Server *server, Kiv_Connection *c, Kiv_Shelve_Request *request,
                              Kiv_Shelve_Response *response, Kiv_Command_Error *error) {
    Kiv_Changelist_Shelve *s = kiv_server_find_shelve(server, c, request->shelve_id);
    if (!s) {
        *error = Kiv_Command_Error::SHELVE_NOT_FOUND;
        return;
    }
    // The request is passed as changeable because its changes are moved out of it.
    kiv_server_shelve_update(server, c, s, request, response, error);
}

// Decides for each change where its content comes from: an upload by the client, a copy out of the
// previous revision, or nowhere because it has none. Uploads are listed in the response; copies
// stay in changes_to_copy until the end step.
void kiv_server_shelve_update(Kiv_Server *server, Kiv_Connection *c, Kiv_Changelist_Shelve *s,
                              Kiv_Shelve_Request *request, Kiv_Shelve_Response *response, Kiv_Command_Error *error) {
    *error = Kiv_Command_Error::NONE;
    if (s->state != Kiv_Changelist_Shelve_State::SHELVING) {
        *error = Kiv_Command_Error::SHELVE_CANNOT_UPDATE;
        return;
    }
    Kiv_Server_Branch found = kiv_server_get_branch(server, s->project_id, s->branch_id);
    if (!found.branch) {
        *error = Kiv_Command_Error::SHELVE_INVALID_BRANCH;
        return;
    }
    Kiv_Project *project = found.project;
    Kiv_Changelist *cl = kiv_project_get_cl(project, s->cl_id);
    if (!cl) {
        *error = Kiv_Command_Error::SHELVE_INVALID_CHANGELIST;
        return;
    }
    // The changelist must still be claimed, as this step goes on to write into its new revision.
    if (cl->transient_state != Kiv_Changelist_Transient_State::BEING_SHELVED) {
        *error = Kiv_Command_Error::CHANGELIST_NOT_BEING_SHELVED;
        return;
    }
    // A change must name an asset with a path and announce a size the
    // pipeline can hold; nothing of a refused request is taken.
    for (const Kiv_Asset_Change &ch : request->changes) {
        // Ids count up to last_asset_id, so 0 and anything above it have no path.
        if (ch.asset_id == 0 || ch.asset_id > project->asset_path_db.last_asset_id) {
            *error = Kiv_Command_Error::INVALID_ASSET_ID;
            return;
        }
        if (ch.size < 0 || ch.size > KIV_SHELVE_MAX_ASSET_SIZE) {
            *error = Kiv_Command_Error::INTERNAL_ERROR;
            return;
        }
    }
    Kiv_Changelist_Revision &rev = s->server_only.cl_revision;
    // 0 for a first revision, which has no earlier manifest to look in.
    u32 prev_revision = rev.revision - 1;
    Array<Kiv_Asset_Change> &changes = request->changes;
    // The index is not advanced in the loop header, because a removed change is replaced by the
    // last one. For A, B, C with A unchanged, C moves to the front and is examined next, so the
    // order is not kept.
    for (size_t i = 0; i < changes.size();) {
        Kiv_Asset_Change &ch = changes[i];
        bool needed = ch.size > 0;
        auto prev = s->server_only.changes_to_copy.find(ch.asset_id);
        if (prev != s->server_only.changes_to_copy.end()) {
            const Kiv_Asset_Change &p = prev->second;
            // A difference in size, checksum or type makes it a new change. The old one is dropped
            // from the copies, or the revision would contain the asset twice.
            if (p.size != ch.size || p.checksum != ch.checksum || p.type != ch.type) {
                s->server_only.changes_to_copy.erase(prev);
            } else if (ch.size != 0) {
                Kiv_Changelist_Manifest *m =
                    prev_revision > 0 ? kiv_project_load_manifest(project, s->cl_id, prev_revision) : nullptr;
                // Same asset, same content, and the bytes are in the previous revision. The change
                // leaves the request but stays in changes_to_copy, so nothing is uploaded for it.
                if (kiv_manifest_get_entry(m, ch.asset_id)) {
                    kiv_connection_log(
                        c, Kiv_Log_Level::DEBUG, "[shelve %] %", s->id,
                        tprint("Adding % to be copied from previous cl revision", kiv_asset_id_tprint(ch.asset_id)));
                    // The last element is only popped, never moved onto itself.
                    if (i + 1 != changes.size()) ch = std::move(changes.back());
                    changes.pop_back();
                    continue;
                }
                // From here it is treated like a new change: it stays in the request and is
                // uploaded, and the end step no longer looks for its old content.
                s->server_only.changes_to_copy.erase(prev);
                kiv_connection_log(
                    c, Kiv_Log_Level::ERROR,
                    "Expected to have manifest entry for % in shelve {%,%}, but couldn't find it, so there's a chance "
                    "that something has been corrupted in this changelist / repo. Requesting it from the user",
                    kiv_asset_id_tprint(ch.asset_id), s->cl_id, prev_revision);
            } else {
                // There are no bytes to copy. The change stays in the request and is recorded from
                // there, so its old record must go.
                s->server_only.changes_to_copy.erase(prev);
                kiv_connection_log(
                    c, Kiv_Log_Level::DEBUG, "[shelve %] %", s->id,
                    tprint("Not requesting transfer for % since the size is 0 (we also don't need to copy it)",
                           kiv_asset_id_tprint(ch.asset_id)));
                needed = false;
            }
        }
        // Keeps one type for each merged changelist, the highest that any change names.
        for (const Kiv_Merge &merge : ch.merges) {
            auto [it, added] = s->server_only.merges.emplace(merge.cl_id, merge.type);
            if (!added && merge.type > it->second) it->second = merge.type;
        }
        // A deletion needs no upload, whatever size it states.
        if (ch.type != Kiv_Asset_Change_Type::DEL && needed) {
            // The counter belongs to the connection and not to the shelve, so two shelves running
            // on it never share a transfer id. The first one is 1.
            s64 transfer_id = ++kiv_server_session(server, c)->last_transfer_id;
            response->required_transfers.push_back(Kiv_Shelve_Required_Transfer{ch.asset_id, 0, transfer_id});
            // The server's own record of the expected upload. The end step is refused until each
            // of these is FINISHED.
            Kiv_Asset_Transfer t;
            t.transfer_id = transfer_id;
            t.shelve_id = s->id;
            t.project_id = s->project_id;
            t.cl_id = s->cl_id;
            t.cl_revision = rev.revision;
            t.asset_id = ch.asset_id;
            t.size = ch.size;
            t.checksum = ch.checksum;
            s->transfers.push_back(t);
            s->bytes_size += ch.size;
        }
        i++;
    }
    // Moved only now, as the loop above still reads the changes. Requests add up: each one appends
    // to what earlier ones brought.
    for (Kiv_Asset_Change &ch : changes) rev.changes.push_back(std::move(ch));
    changes.clear();
    // The folder must exist before chunk files are written into it. It is needed even when all
    // changes of this request turned out to be copies.
    if (!rev.changes.empty() || !s->server_only.changes_to_copy.empty())
        make_directory_recursive(kiv_project_get_cl_revision_path_talloc(project, s->cl_id, rev.revision, ""));
}

// ---- End ------------------------------------------------------------------------

namespace {

// The chunk of the previous revision that was read last. It stays open, so several assets from the
// same chunk are copied with one open; -1 means that none is open.
struct Copy_Source {
    File file;
    s32 chunk = -1;
};

// Copies one stored asset of the previous revision behind the new
// revision's content. False (logged) when it could not be copied whole; the
// destination then ends where it ended before.
bool copy_stored_asset(Kiv_Project *project, Kiv_Changelist_Shelve *s, u32 prev_revision,
                       const Kiv_Changelist_Manifest_Entry &entry, Copy_Source *source, Array<u8> *buffer) {
    if (source->chunk != entry.chunk) {
        file_close(&source->file);
        source->chunk = entry.chunk;
        if (!file_open(&source->file,
                       kiv_project_get_manifest_chunk_path_talloc(project, s->cl_id, prev_revision, entry.chunk),
                       File_Mode::READ)) {
            // Forgets the chunk so that the next asset stored in it tries the open again. The end
            // step goes on with other assets after a failed copy.
            source->chunk = -1;
            return false;
        }
    }
    if (!file_seek(source->file, entry.offset)) return false;
    // An asset is kept whole in one chunk, so a new one starts when it would not fit behind the
    // present content. The first test lets an asset larger than the limit into an empty chunk;
    // without it, an empty chunk would be skipped for nothing.
    if (s->manifest_offset > 0 && s->manifest_offset + entry.size > KIV_MAX_CHUNK_SIZE) {
        (void)file_sync_in_group(
            s->file, kiv_project_get_manifest_chunk_path_talloc(project, s->cl_id, s->server_only.cl_revision.revision,
                                                                s->manifest_chunk));
        // The closed file makes the block below open the next chunk.
        file_close(&s->file);
        s->manifest_chunk += 1;
        s->manifest_offset = 0;
    }
    u32 revision = s->server_only.cl_revision.revision;
    std::string_view dest_path =
        kiv_project_get_manifest_chunk_path_talloc(project, s->cl_id, revision, s->manifest_chunk);
    if (!file_is_open(s->file)) {
        if (!file_open(&s->file, dest_path, File_Mode::READ_WRITE)) {
            log_error("Failed to open chunk file %: %", dest_path, last_error_text());
            return false;
        }
        s->manifest_offset = 0;
        // A chunk that was closed after earlier content is continued behind its last entry: offset
        // 300 and size 50 give 350. If the last entry lies in another chunk, writing starts at 0.
        if (!s->manifest.entries.empty() && s->manifest.entries.back().chunk == s->manifest_chunk)
            s->manifest_offset = s->manifest.entries.back().offset + s->manifest.entries.back().size;
    }
    // The file may stand elsewhere after the uploads, so the position is set for each asset.
    if (!file_seek(s->file, s->manifest_offset)) return false;
    s64 left = entry.size;
    while (left > 0) {
        s64 want = left < (s64)buffer->size() ? left : (s64)buffer->size();
        s64 got = file_read(source->file, buffer->data(), want);
        // A source that ends before the entry's size is reached is a failure as well.
        // manifest_offset has not moved yet, so the lines below cut off exactly the part that was
        // written for this asset.
        if (got <= 0 || !file_write(s->file, buffer->data(), got)) {
            log_error("Failed to copy % bytes of [asset:%] into %", entry.size, entry.asset_id, dest_path);
            (void)file_truncate(s->file, s->manifest_offset);
            (void)file_seek(s->file, s->manifest_offset);
            return false;
        }
        left -= got;
    }
    // The caller adds the manifest entry and advances manifest_offset, which still marks where
    // this asset begins.
    return true;
}

}  // namespace

// Checks that the shelve may end, lets kiv_server_shelve_end store the revision, and then takes
// the record out of the session. A refusal keeps the record, so the client can still abort it.
void kiv_server_handle_shelve_end(Kiv_Server *server, Kiv_Connection *c, const Kiv_Shelve_End_Request &request,
                                  Kiv_Shelve_End_Response *response, Kiv_Command_Error *error) {
    Kiv_Changelist_Shelve *s = kiv_server_find_shelve(server, c, request.shelve_id);
    if (!s) {
        *error = Kiv_Command_Error::SHELVE_NOT_FOUND;
        return;
    }
    Kiv_Server_Branch found = kiv_server_get_branch(server, s->project_id, s->branch_id);
    Kiv_Changelist *cl = found.branch ? kiv_project_get_cl(found.project, s->cl_id) : nullptr;
    // A missing branch, a missing changelist and one that is no longer claimed are answered alike.
    if (!cl || cl->transient_state != Kiv_Changelist_Transient_State::BEING_SHELVED) {
        *error = Kiv_Command_Error::CHANGELIST_NOT_BEING_SHELVED;
        return;
    }
    // Ending before every asked-for upload arrived would store changes
    // without content: refused, the client aborts.
    for (const Kiv_Asset_Transfer &t : s->transfers) {
        if (t.state != Kiv_Asset_Transfer_State::FINISHED) {
            *error = Kiv_Command_Error::SHELVE_CANNOT_UPDATE;
            return;
        }
    }
    *error = Kiv_Command_Error::NONE;
    kiv_server_shelve_end(server, c, s, response);
    Array<Kiv_Changelist_Shelve> &shelves = kiv_server_session(server, c)->shelves_in_progress;
    // s points into this array, so its distance from the start is its index.
    size_t index = (size_t)(s - shelves.data());
    shelves.erase(shelves.begin() + (ptrdiff_t)index);
}

// Turns the record into a stored revision: it adds what is carried over, completes the last chunk,
// stores the manifest, then the revision and the changelist, and informs the others last. The
// caller has checked that branch and changelist exist and that the uploads are finished.
void kiv_server_shelve_end(Kiv_Server *server, Kiv_Connection *c, Kiv_Changelist_Shelve *s,
                           Kiv_Shelve_End_Response *response) {
    Kiv_Server_Branch found = kiv_server_get_branch(server, s->project_id, s->branch_id);
    Kiv_Project *project = found.project;
    Kiv_Changelist *cl = kiv_project_get_cl(project, s->cl_id);
    kiv_server_upload_end(server, s);
    Kiv_Changelist_Shelve_Server_Only &so = s->server_only;
    Kiv_Changelist_Revision &rev = so.cl_revision;
    u32 revision = rev.revision;

    // Neither new nor carried-over changes are left, for example when everything was reverted. No
    // revision is made and the answer is 0. Renames alone don't create a revision either. The
    // changelist still becomes SHELVED, even if it was newly created.
    if (rev.changes.empty() && so.changes_to_copy.empty()) {
        cl->state = Kiv_Changelist_State::SHELVED;
        cl->transient_state = Kiv_Changelist_Transient_State::IDLE;
        // Read before the record is freed; the deletion below needs it to find the chunks.
        s32 last_chunk = s->manifest_chunk;
        kiv_shelve_in_progress_free(s);
        delete_unstored_revision_files(project, cl->id, revision, last_chunk);
        kiv_connection_log(
            c, Kiv_Log_Level::DEBUG,
            "Finished shelving changelist % (shelve id: %), but didn't create new revision as nothing was changed",
            cl->id, s->id);
        response->cl_revision = 0;
        return;
    }
    // Only the renames that the client did not send again are left here.
    for (auto &[id, rename] : so.renames_to_copy) rev.renames.push_back(rename);
    so.renames_to_copy.clear();

    if (!so.changes_to_copy.empty()) {
        // One 2 MiB buffer and one open source file serve all the copies.
        Array<u8> buffer(2 * 1024 * 1024);
        Copy_Source source;
        u32 prev_revision = revision - 1;
        for (auto &[id, change] : so.changes_to_copy) {
            rev.changes.push_back(change);
            Kiv_Changelist_Manifest *m = kiv_project_load_manifest(project, cl->id, prev_revision);
            const Kiv_Changelist_Manifest_Entry *e = kiv_manifest_get_entry(m, id);
            if (!e) {
                kiv_connection_log(c, Kiv_Log_Level::ERROR,
                                   "Failed to get manifest entry for % in shelve {%,%}, this should never happen since "
                                   "before deciding to copy it we make sure we have it!",
                                   tprint("[asset:%]", id), cl->id, prev_revision);
                continue;
            }
            // A copy of the entry, so nothing below depends on the cached manifest it came from.
            Kiv_Changelist_Manifest_Entry entry = *e;
            if (!copy_stored_asset(project, s, prev_revision, entry, &source, &buffer)) continue;
            // Describes the place the bytes were just written to; size and storage stay those of
            // the source. With an offset of 1000 and a size of 200, the entry says 1000 and the
            // next asset starts at 1200.
            s->manifest.entries.push_back(Kiv_Changelist_Manifest_Entry{entry.asset_id, s->manifest_chunk,
                                                                        s->manifest_offset, entry.size, entry.storage});
            s->manifest_offset += entry.size;
            kiv_connection_log(c, Kiv_Log_Level::DEBUG, "[shelve] Shelve {%,%} copied % (% bytes)", cl->id, revision,
                               kiv_asset_id_tprint(entry.asset_id), entry.size);
        }
        file_close(&source.file);
        so.changes_to_copy.clear();
    }
    // The table holds each merged changelist once, so the revision lists none twice.
    for (auto &[merge_cl, type] : so.merges) rev.merges.push_back(Kiv_Merge{merge_cl, type});
    rev.shelve_time = current_time();
    // Taken out of the record before that is freed. The next line gives the moved-from revision a
    // defined, empty value.
    Kiv_Changelist_Revision stored = std::move(rev);
    rev = Kiv_Changelist_Revision{};

    // The chunk must hold exactly its entries and reach the disk before the
    // manifest that describes it.
    if (file_is_open(s->file)) {
        (void)file_truncate(s->file, s->manifest_offset);
        if (!file_sync_in_group(
                s->file, kiv_project_get_manifest_chunk_path_talloc(project, cl->id, revision, s->manifest_chunk)))
            log_error("Failed to flush chunk file of shelve {%,%}: %", cl->id, revision, last_error_text());
        file_close(&s->file);
    }
    // A manifest cached or left on disk for this number by an earlier
    // attempt describes other bytes.
    remove_cached_manifest(project, Kiv_Shelf_Id{cl->id, revision});
    if (!s->manifest.entries.empty()) {
        // Moved out for the same reason: the repository takes over the manifest, and the record is
        // left with an empty one.
        Kiv_Changelist_Manifest manifest = std::move(s->manifest);
        s->manifest = Kiv_Changelist_Manifest{};
        kiv_project_add_manifest(project, std::move(manifest));
    } else {
        // No entries means no manifest. One left on disk under this number would describe content
        // that the revision doesn't have.
        delete_file(kiv_project_get_cl_revision_path_talloc(project, cl->id, revision, KIV_MANIFEST_FILE));
        // A revision without content still has its first, empty chunk, as
        // every reader of the repository expects.
        std::string_view first_chunk = kiv_project_get_manifest_chunk_path_talloc(project, cl->id, revision, 0);
        if (!file_exists(first_chunk)) {
            // The folder may be missing, and the empty file can't be created without it.
            make_directory_recursive(kiv_project_get_cl_revision_path_talloc(project, cl->id, revision, ""));
            if (!write_entire_file(first_chunk, ""))
                log_error("Failed to create chunk file %: %", first_chunk, last_error_text());
        }
    }
    // Both values are needed after the record is freed.
    bool will_commit = s->post_shelve_options.commit;
    u64 shelve_id = s->id;
    kiv_shelve_in_progress_free(s);

    cl->state = Kiv_Changelist_State::SHELVED;
    cl->transient_state = Kiv_Changelist_Transient_State::IDLE;
    // Counts the revision only now that its content and manifest have been dealt with. The new
    // count equals the number that was held since the begin step.
    cl->num_revisions += 1;
    cl->revisions.push_back(std::move(stored));
    // A reference into the list, valid until something is added to or removed from it. The local
    // stored is empty after the move.
    const Kiv_Changelist_Revision &saved = cl->revisions.back();
    (void)kiv_project_save_cl_revision(project, *cl, saved);
    (void)kiv_project_save_cl(project, *cl);
    kiv_connection_log(c, Kiv_Log_Level::DEBUG, "Finished shelving changelist % (shelve id: %)", cl->id, shelve_id);
    response->cl_revision = cl->num_revisions;
    response->shelve_time = saved.shelve_time;
    kiv_server_send_cl_shelved_notification(server, *found.branch, cl->id, c);
    // Its client knows the changelist only once it hears this answer.
    if (cl->num_revisions == 1) kiv_server_note_unanswered_shelf(server, c, project->data.id, cl->id);

    // Filled from the changelist and the saved revision, since the shelve's record is already
    // freed.
    Kiv_Hook_Trigger trigger;
    trigger.type = Kiv_Hook_Type::SHELVE;
    trigger.project_id = project->data.id;
    trigger.branch_id = found.branch->data.id;
    trigger.cl_id = cl->id;
    trigger.cl_revision = cl->num_revisions;
    trigger.user_id = saved.owner;
    // A client that announced a commit gets its shelve hooks held back on the connection;
    // otherwise they are triggered right away.
    if (will_commit)
        kiv_server_defer_shelve_hooks(c, trigger);
    else
        kiv_server_trigger_hooks(server, trigger);
}

// ---- Abort ----------------------------------------------------------------------

void kiv_server_shelve_abort(Kiv_Server *server, Kiv_Connection *c, u64 shelve_id, Kiv_Command_Error *error) {
    // Ends a shelve in whatever state it is. The changelist keeps its earlier revisions, and the
    // revision number becomes free for the next attempt.
    Kiv_Changelist_Shelve *s = kiv_server_find_shelve(server, c, shelve_id);
    if (!s) {
        kiv_connection_log(c, Kiv_Log_Level::WARN, "Couldn't find shelve in progress with id % to abort, ignoring",
                           shelve_id);
        *error = Kiv_Command_Error::SHELVE_NOT_FOUND;
        return;
    }
    Kiv_Project *project = kiv_server_get_project_by_id(server, s->project_id);
    // A missing project or changelist doesn't stop the abort, because the record has to go in any
    // case.
    Kiv_Changelist *cl = project ? kiv_project_get_cl(project, s->cl_id) : nullptr;
    if (cl) cl->transient_state = Kiv_Changelist_Transient_State::IDLE;
    kiv_server_upload_end(server, s);
    // Closed first, as the chunk file is among those deleted next.
    file_close(&s->file);
    // manifest_chunk is the last chunk written, so chunks 0 up to it are deleted, along with the
    // manifest.
    if (project)
        delete_unstored_revision_files(project, s->cl_id, s->server_only.cl_revision.revision, s->manifest_chunk);
    kiv_shelve_in_progress_free(s);
    Array<Kiv_Changelist_Shelve> &shelves = kiv_server_session(server, c)->shelves_in_progress;
    shelves.erase(shelves.begin() + (s - shelves.data()));
    // cl is set only if the project was found, so project is not null here.
    if (cl) (void)kiv_project_save_cl(project, *cl);
    kiv_connection_log(c, Kiv_Log_Level::ERROR, "Shelve with id % aborted", shelve_id);
    *error = Kiv_Command_Error::NONE;
}

void kiv_server_abort_all_shelves(Kiv_Server *server, Kiv_Connection *c) {
    Array<Kiv_Changelist_Shelve> &shelves = kiv_server_session(server, c)->shelves_in_progress;
    // Each round aborts one shelve and erases its record, so the list gets shorter until it is
    // empty. Working from the back spares moving the remaining records.
    while (!shelves.empty()) {
        // The id comes from the list itself, so the abort finds a shelve each time and there is no
        // error to pass on.
        Kiv_Command_Error ignored;
        kiv_server_shelve_abort(server, c, shelves.back().id, &ignored);
        // Two records with one id: the first goes first; the loop still ends.
    }
}
