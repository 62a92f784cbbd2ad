// The shelve pipeline: starting a shelve of a workspace changelist, the
// per-pass driver and its steps (new asset ids, reverts, one change per file),
// its end, its abort, the sync of the new revision and what follows it.
//
// Sections: start - the driver - renames, reverts, changes - end, abort, sync - lost connection.
#include <unordered_set>

#include "Platform/Platform_Time.h"
#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Answers.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Revision.h"
#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Merge_Db.h"
#include "workspace/Kiv_Reconcile.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "workspace/Kiv_Ws_File_Tree.h"

using File_State = Kiv_Workspace_File_State;
using Status = Kiv_Workspace_File_Status;
using Shelve_State = Kiv_Changelist_Shelve_State;

// Names a state for log messages. The switch has no default, so a compiler that checks enum
// switches can point out a state added without a name; a value outside the enum gives UNKNOWN.
std::string_view kiv_ws_file_state_name(Kiv_Workspace_File_State state) {
    switch (state) {
        case File_State::IDLE: return "IDLE";
        case File_State::WAITING_UPLOAD: return "WAITING_UPLOAD";
        case File_State::UPLOADING: return "UPLOADING";
        case File_State::WAITING_SHELVING: return "WAITING_SHELVING";
        case File_State::COMMITTING: return "COMMITTING";
        case File_State::COMPUTING_CHECKSUM: return "COMPUTING_CHECKSUM";
    }
    return "UNKNOWN";
}

// ---- Start ----------------------------------------------------------------------

// Moving a file may remove the changelist it left, so the target is found
// again by id each time.
static void move_into(Kiv_Workspace *ws, s32 cl_id, Kiv_Workspace_File *file) {
    if (Kiv_Workspace_Changelist *cl = kiv_workspace_find_changelist(ws, cl_id))
        kiv_workspace_move_to_changelist(ws, cl, file, true);
}

// A new file needs its new folders in the same shelve. The recursion climbs first and adds on the
// way back, so for a new a/b/c.txt the order is a, b, c.txt. It stops at the first ancestor that
// is not an ADD, and the file itself is listed too if it was in another changelist.
static void get_dependencies_parents(Kiv_Workspace_File *file, Kiv_Workspace *ws, s32 cl_id,
                                     Array<Kiv_Workspace_File *> *list) {
    if (file->transient_data.status != Status::ADD) return;
    if (Kiv_Workspace_File *parent = kiv_ws_file_get(ws, file->parent))
        get_dependencies_parents(parent, ws, cl_id, list);
    if (file->transient_data.ws_cl_id != cl_id) {
        move_into(ws, cl_id, file);
        list->push_back(file);
    }
}

// Brings everything below a deleted folder into the changelist. Only children that had to be moved
// are listed, but the walk goes down into each subfolder, even one already in the changelist,
// since its own children may sit elsewhere.
static void get_dependencies_children(Kiv_Workspace_File *folder, Kiv_Workspace *ws, s32 cl_id,
                                      Array<Kiv_Workspace_File *> *list) {
    for (Flat_Array_Locator id : folder->children) {
        Kiv_Workspace_File *child = kiv_ws_file_get(ws, id);
        if (!child) continue;
        if (child->transient_data.ws_cl_id != cl_id) {
            move_into(ws, cl_id, child);
            list->push_back(child);
        }
        if (child->is_directory) get_dependencies_children(child, ws, cl_id, list);
    }
}

// Frees what the shelve holds, then erases it from the list. Pointers to this shelve, and to those
// behind it, must not be used afterwards. An unknown id changes nothing.
static void remove_shelve(Kiv_Client *c, u64 shelve_id) {
    Array<Kiv_Changelist_Shelve> &shelves = c->shelves_in_progress;
    for (size_t i = 0; i < shelves.size(); i++) {
        if (shelves[i].id != shelve_id) continue;
        kiv_shelve_in_progress_free(&shelves[i]);
        shelves.erase(shelves.begin() + (s64)i);
        return;
    }
}

// Checks everything that can refuse the shelve, gathers the files with their dependencies, then
// makes the record and sends the begin request. The remaining steps are driven by
// kiv_client_handle_shelves_in_progress. Each refusal notes a failure, except an empty shelve that
// had no commit to follow.
void kiv_client_shelve(Kiv_Client *c, Kiv_Workspace_Changelist *cl, const Array<Flat_Array_Locator> &files,
                       const Array<u32> &assets_to_revert, const Kiv_Post_Shelve_Options &options) {
    Kiv_Workspace *ws = c->workspace;
    if (c->connection->state != Kiv_Connection_State::AUTHENTICATED) {
        log_error("Not connected to Server, ignoring");
        kiv_client_queue_note_failure(c);
        return;
    }
    if (c->ws.state != Kiv_Client_State::IDLE) {
        log_error("Client busy %, ignoring", c->ws.state);
        kiv_client_queue_note_failure(c);
        return;
    }
    // This pass only reads, so a file that is busy, in conflict or unreadable stops the shelve
    // before any file has been moved between changelists. Ids that no longer name a file are
    // skipped.
    for (Flat_Array_Locator id : files) {
        Kiv_Workspace_File *f = kiv_ws_file_get(ws, id);
        if (!f) continue;
        if (f->state != File_State::IDLE) {
            log_error("Cannot Shelve, % is not in an idle state (%)", f->relative_path,
                      kiv_ws_file_state_name(f->state));
            kiv_client_queue_note_failure(c);
            return;
        }
        if (kiv_client_get_conflict(&c->ws, f).state == Kiv_Conflict_State::NEEDS_RESOLVING) {
            log_error("Cannot Shelve, % has conflicts that need to be resolved", f->relative_path);
            kiv_client_queue_note_failure(c);
            return;
        }
        if (const std::string *why = kiv_ws_file_unreadable(ws, f)) {
            log_error("Cannot Shelve, % cannot be read (%)", f->relative_path, *why);
            kiv_client_queue_note_failure(c);
            return;
        }
    }

    // Gathered before the record exists, so that a refusal leaves none behind.
    const s32 cl_id = cl->id;
    // From here cl may dangle, because gathering moves files and a move can remove a changelist.
    // Only cl_id is used until the changelist is looked up again.
    Array<Kiv_Workspace_File *> gathered;
    gathered.reserve(files.size());
    // What gathered holds, so that a changelist of many files is gathered in one pass.
    std::unordered_set<const Kiv_Workspace_File *> taken;
    taken.reserve(files.size());
    for (Flat_Array_Locator id : files) {
        Kiv_Workspace_File *f = kiv_ws_file_get(ws, id);
        if (!f) continue;
        Status status = f->transient_data.status;
        // Bytes equal to the workspace's revision are stored again only to
        // carry merges; a resolved conflict alone changes nothing.
        if (status == Status::NONE && kiv_client_get_merges(&c->ws, f).empty()) continue;
        // The helpers append to gathered without touching taken, so the entries added since this
        // index are recorded afterwards. Without that, a file the helper listed itself would be
        // added a second time below.
        const size_t before = gathered.size();
        if (status == Status::DEL && f->is_directory) get_dependencies_children(f, ws, cl_id, &gathered);
        if (status == Status::ADD) get_dependencies_parents(f, ws, cl_id, &gathered);
        for (size_t i = before; i < gathered.size(); i++) taken.insert(gathered[i]);
        if (taken.insert(f).second) gathered.push_back(f);
    }
    // A dependency that is busy elsewhere cannot be shelved now either.
    for (Kiv_Workspace_File *f : gathered) {
        if (f->state != File_State::IDLE) {
            log_error("Cannot Shelve, % is not in an idle state (%)", f->relative_path,
                      kiv_ws_file_state_name(f->state));
            kiv_client_queue_note_failure(c);
            return;
        }
    }
    if (gathered.empty()) {
        // Nothing to send: a shelve with no change would wait for ever.
        log_info("Nothing to shelve in workspace changelist %, no file has changed", cl_id);
        // An empty shelve is harmless by itself, but a commit that was to follow it will not
        // happen, and whoever queued it has to learn that.
        if (options.commit) kiv_client_queue_note_failure(c);
        return;
    }

    c->ws.state = Kiv_Client_State::SHELVING;
    c->ws.is_working = true;
    Kiv_Changelist_Shelve &s = c->shelves_in_progress.emplace_back();
    // The counter is raised before use, which leaves 0 free to mean that there is no shelve, as
    // find_shelve and kiv_shelve_id_of_request do.
    s.id = ++c->last_shelve_id;
    s.project_id = ws->project_id;
    s.branch_id = ws->branch_id;
    s.post_shelve_options = options;
    s.ws_cl_id = cl_id;
    s.start_time = seconds_since_init();
    s.assets_to_revert = assets_to_revert;
    // The record keeps plain pointers to the files, not ids. They are read in every later step, so
    // the files must stay in place while the shelve is in the list.
    s.ws_files = std::move(gathered);
    kiv_order_ws_files(&s.ws_files);
    s.index_sent = 0;
    s.index_ack = 0;
    if (Kiv_Workspace_Changelist *now = kiv_workspace_find_changelist(ws, cl_id))
        now->state = Kiv_Workspace_Changelist_State::SHELVING;
    kiv_client_shelve_begin(c, &s);
}

// A shelve that never reached the server ends here: left waiting it would
// keep the client busy for ever.
static void drop_unsent_shelve(Kiv_Client *c, Kiv_Changelist_Shelve *s, Kiv_Workspace_Changelist *cl) {
    if (cl && cl->state == Kiv_Workspace_Changelist_State::SHELVING) cl->state = Kiv_Workspace_Changelist_State::NONE;
    for (Kiv_Workspace_File *f : s->ws_files) f->state = File_State::IDLE;
    remove_shelve(c, s->id);
    if (c->ws.state == Kiv_Client_State::SHELVING) c->ws.state = Kiv_Client_State::IDLE;
    kiv_client_queue_note_failure(c);
}

// A file the server names by its path: one new to the branch gets its asset
// id, one renamed in letter case only keeps its id and takes the new name.
static bool sends_path(const Kiv_Workspace *ws, Kiv_Branch *branch, const Kiv_Workspace_File *f) {
    // The order of the tests matters: without an id there is nothing to look up. With an id the
    // branch does not know, only an ADD sends its path. With a known asset, only a rename in
    // letter case does.
    if (f->asset_id == 0) return true;
    const Kiv_Asset *asset = kiv_asset_db_get(&branch->asset_db, f->asset_id);
    if (!asset) return f->transient_data.status == Status::ADD;
    return kiv_ws_file_is_case_renamed(ws, *asset, *f);
}

// Announces the shelve and its three totals: paths, changes and reverts. It sends nothing else;
// the record stays in BEGIN_SHELVING, in which the driver takes no step, until something outside
// this function moves it on. On failure the record is gone when this returns, so the caller must
// not touch it.
void kiv_client_shelve_begin(Kiv_Client *c, Kiv_Changelist_Shelve *s) {
    Kiv_Workspace_Changelist *cl = kiv_workspace_find_changelist(c->workspace, s->ws_cl_id);
    if (!cl || cl->files.empty()) {
        log_warn("Tried to shelve workspace cl % which doesn't have any files, ignoring.", s->ws_cl_id);
        drop_unsent_shelve(c, s, cl);
        return;
    }
    Kiv_Client_Branch place = kiv_client_get_branch(c);
    if (!place.branch) {
        log_error("Shelve begin failed because there's no branch, which should never happen");
        drop_unsent_shelve(c, s, cl);
        return;
    }
    s->state = Shelve_State::BEGIN_SHELVING;
    // Remembers which client request started the shelve. The driver and kiv_client_shelve_end put
    // this id back before they push, so later requests count under the same one.
    s->client_request_id = c->request_queue.current_request_id;
    s->num_renames = 0;
    s->num_reverts = (s64)s->assets_to_revert.size();
    s->bytes_size = 0;
    kiv_order_ws_files(&s->ws_files);
    // num_renames is counted with the same test that kiv_client_shelve_send_renames uses to choose
    // paths. The two must stay alike, or the number announced here would differ from the paths
    // sent.
    for (Kiv_Workspace_File *f : s->ws_files) {
        if (sends_path(c->workspace, place.branch, f)) s->num_renames += 1;
        f->state = File_State::WAITING_SHELVING;
    }
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::SHELVE_BEGIN;
    Kiv_Shelve_Begin_Request &b = r.data.shelve_begin;
    b.shelve_id = s->id;
    b.project_id = c->workspace->project_id;
    b.branch_id = c->workspace->branch_id;
    // 0 stands for a changelist without a shelf; kiv_client_shelve_anew_after_deleted_shelf clears
    // the shelf id to get exactly that.
    b.cl_id = cl->shelf_id.cl_id;
    b.ws_cl_id = cl->id;
    b.will_try_commit = s->post_shelve_options.commit;
    b.comment = cl->comment.substr(0, std::min<size_t>(cl->comment.size(), KIV_MAX_SHELVE_COMMENT_BYTES));
    b.num_renames = s->num_renames;
    b.num_changes = (s64)s->ws_files.size();
    b.num_reverts = s->num_reverts;
    kiv_client_push_request(c, std::move(r));
}

// ---- The driver -----------------------------------------------------------------

constexpr s64 SHELVE_PAYLOAD_BUDGET = 65292;
// An asset id takes 4 bytes, so 65292 / 4 = 16323 ids fit in one request.
constexpr s64 MAX_REVERT_IDS = SHELVE_PAYLOAD_BUDGET / 4;
// A shelve waiting this long for its begin answer gets its state written to the log once.
constexpr f64 SHELVE_BEGIN_REPORT_SECONDS = 10.0;

static bool connection_takes_step(Kiv_Client *c) {
    // A shelve request pushed before login would be dropped by the connection.
    return c->connection->state == Kiv_Connection_State::AUTHENTICATED &&
           kiv_connection_can_push_request(c->connection);
}

// Gives each shelve at most one step per pass, and a step pushes at most one request of its stage,
// so a large shelve is spread over many passes. States without a case here, such as BEGIN_SHELVING
// and END_SHELVING, are left alone.
void kiv_client_handle_shelves_in_progress(Kiv_Client *c) {
    for (size_t i = 0; i < c->shelves_in_progress.size(); i++) {
        Kiv_Changelist_Shelve *s = &c->shelves_in_progress[i];
        // Tested before the connection check, so that a shelve held up by a full or
        // unauthenticated connection is reported as well. The flag limits this to one report per
        // shelve.
        if (s->state == Shelve_State::BEGIN_SHELVING && !s->has_logged_internal_state &&
            seconds_since_init() - s->start_time > SHELVE_BEGIN_REPORT_SECONDS) {
            s->has_logged_internal_state = true;
            log_warn("Shelve % has waited more than 10 seconds for the server, please report this log", s->id);
            kiv_client_log_internal_state(c);
        }
        if (!connection_takes_step(c)) return;
        c->ws.is_working = true;
        // The current request id is shared by the whole client. It is swapped for the step and put
        // back afterwards, so that unrelated requests are not counted under this shelve.
        const u64 saved = c->request_queue.current_request_id;
        c->request_queue.current_request_id = s->client_request_id;
        // Copied because the step may free s. If the entry at this index then has another id, the
        // index steps back so the shelve that moved up is not skipped. At index 0 the unsigned
        // decrement wraps, and the loop's increment brings it back to 0.
        const u64 id = s->id;
        switch (s->state) {
            case Shelve_State::REQUESTING_ASSET_IDS: kiv_client_shelve_send_renames(c, s); break;
            case Shelve_State::SENDING_REVERTS: kiv_client_shelve_send_reverts(c, s); break;
            case Shelve_State::SHELVING: kiv_client_shelve_update(c, s); break;
            case Shelve_State::UPLOADING: kiv_client_shelve_upload(c, s); break;
            default: break;
        }
        c->request_queue.current_request_id = saved;
        // A step may have aborted its shelve: the list moved under the index.
        if (i < c->shelves_in_progress.size() && c->shelves_in_progress[i].id != id) i--;
    }
}

// ---- Renames, reverts, changes --------------------------------------------------

static void move_on_after_renames(Kiv_Client *c, Kiv_Changelist_Shelve *s, bool save_paths) {
    if (save_paths)
        if (Kiv_Project *p = kiv_client_get_project(c, s->project_id))
            (void)kiv_project_save_asset_path_db(p);  // logged
    // The stage of reverts is skipped when there are none. Both indexes start again at 0, because
    // each stage counts its own items: paths here, then revert ids, then changes.
    s->state = s->num_reverts >= 1 ? Shelve_State::SENDING_REVERTS : Shelve_State::SHELVING;
    s->index_sent = 0;
    s->index_ack = 0;
}

// Sends the paths that need an asset id, one request per call, and moves on only when all files
// have been passed and index_ack has caught up with index_sent. The changes sent later carry asset
// ids, so they must not start while answers are still awaited.
void kiv_client_shelve_send_renames(Kiv_Client *c, Kiv_Changelist_Shelve *s) {
    const s64 count = (s64)s->ws_files.size();
    if (s->index_sent == count) {
        if (s->index_ack != s->index_sent) return;
        move_on_after_renames(c, s, s->index_sent > 0);
        return;
    }
    // No file needs its path sent, so the walk over the list and the wait for answers are both
    // skipped.
    if (s->num_renames == 0) {
        move_on_after_renames(c, s, s->index_ack > 0);
        return;
    }
    Kiv_Client_Branch place = kiv_client_get_branch(c, s->project_id, s->branch_id);
    if (!place.branch) {
        log_error("Send renames failed, no branch available. This should never happen!");
        return;
    }
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::SHELVE_RENAMES;
    Kiv_Shelve_Renames_Request &q = r.data.shelve_renames;
    q.shelve_id = s->id;
    q.new_asset_paths.reserve(370);
    // Each path costs 16 bytes plus its length. With paths of 100 bytes that is 116 each: 562 of
    // them use 65192 and leave 100, and the next would bring the budget to -16, so it waits for
    // the next call. index_sent is not raised for it.
    s64 budget = SHELVE_PAYLOAD_BUDGET;
    while (s->index_sent < count) {
        Kiv_Workspace_File *f = s->ws_files[(size_t)s->index_sent];
        // A file that sends no path gets no answer, so it is counted as acknowledged at once. With
        // 5 files of which 2 send paths, skipping brings index_ack to 3, and the answers must
        // supply the other 2 before it equals index_sent.
        if (!sends_path(c->workspace, place.branch, f)) {
            s->index_ack += 1;
            s->index_sent += 1;
            continue;
        }
        budget -= 16 + (s64)f->relative_path.size();
        // One path always goes: a path longer than the budget would stop the shelve for ever.
        if (budget < 0 && !q.new_asset_paths.empty()) break;
        q.new_asset_paths.emplace_back(f->relative_path);
        log_debug("Requesting asset id for path %", f->relative_path);
        s->index_sent += 1;
        if (budget <= 0) break;
    }
    log_debug("Requesting % asset ids", q.new_asset_paths.size());
    // The request is empty when all the files left were skipped; then nothing is pushed, and the
    // next call finds index_sent at the end of the list.
    if (!q.new_asset_paths.empty()) kiv_client_push_request(c, std::move(r));
}

void kiv_client_shelve_send_reverts(Kiv_Client *c, Kiv_Changelist_Shelve *s) {
    // Once all ids are sent, further calls do nothing until index_ack reaches index_sent. Only
    // then does the shelve pass to SHELVING, with fresh indexes for the changes.
    if (s->index_sent == s->num_reverts || s->num_reverts == 0) {
        if (s->index_ack < s->index_sent) return;
        s->state = Shelve_State::SHELVING;
        s->index_sent = 0;
        s->index_ack = 0;
        return;
    }
    if (!kiv_client_get_branch(c, s->project_id, s->branch_id).branch) {
        log_error("Send reverts failed, no branch available. This should never happen!");
        return;
    }
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::SHELVE_REVERTS;
    r.data.shelve_reverts.shelve_id = s->id;
    // 20000 reverts go out as 16323 in one call and 3677 in the next. The rest is never 0 here,
    // since the test at the top has already handled that case.
    const s64 n = std::min(MAX_REVERT_IDS, s->num_reverts - s->index_sent);
    r.data.shelve_reverts.asset_ids.assign(s->assets_to_revert.begin() + s->index_sent,
                                           s->assets_to_revert.begin() + s->index_sent + n);
    s->index_sent += n;
    kiv_client_push_request(c, std::move(r));
}

// Sends one request of changes per call, in the order of ws_files. When all are sent it only
// returns: the shelve stays in SHELVING, as this function does not choose the next state.
void kiv_client_shelve_update(Kiv_Client *c, Kiv_Changelist_Shelve *s) {
    const s64 count = (s64)s->ws_files.size();
    if (s->index_sent == count) return;
    // Without its changelist the shelve has no place to record its result. The abort frees s, so
    // nothing may touch it before returning; the driver notices the removal by the id it kept.
    if (!kiv_workspace_find_changelist(c->workspace, s->ws_cl_id)) {
        log_error("Workspace changelist % of shelve % is gone, aborting", s->ws_cl_id, s->id);
        kiv_client_shelve_abort(c, s->id);
        return;
    }
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::SHELVE;
    Kiv_Shelve_Request &q = r.data.shelve;
    q.shelve_id = s->id;
    s64 budget = SHELVE_PAYLOAD_BUDGET;
    while (s->index_sent < count) {
        Kiv_Workspace_File *f = s->ws_files[(size_t)s->index_sent];
        std::span<const Kiv_Merge> merges = kiv_client_get_merges(&c->ws, f);
        // A change costs 64 bytes plus 8 for each merge. Without merges 1020 changes fit, using
        // 65280 of 65292. One with 10000 merges costs 80064, more than the whole budget, and still
        // goes when it is the first in its request.
        budget -= 64 + 8 * (s64)merges.size();
        // Every request carries at least one change, however many merges it has.
        if (budget < 0 && !q.changes.empty()) break;
        Kiv_Asset_Change &ch = q.changes.emplace_back();
        ch.asset_id = f->asset_id;
        // NONE is a real case here: kiv_client_shelve lets an unchanged file through when it has
        // merges to carry.
        switch (f->transient_data.status) {
            case Status::ADD: ch.type = Kiv_Asset_Change_Type::ADD; break;
            case Status::MOD: ch.type = Kiv_Asset_Change_Type::MOD; break;
            case Status::DEL: ch.type = Kiv_Asset_Change_Type::DEL; break;
            default: ch.type = Kiv_Asset_Change_Type::NONE; break;
        }
        ch.content = Kiv_Content_Type::UNKNOWN;
        ch.size = f->is_directory ? 0 : f->fs_data.size;
        ch.checksum = f->fs_data.checksum;
        ch.merges.assign(merges.begin(), merges.end());
        s->index_sent += 1;
        if (budget <= 0) break;
    }
    kiv_client_push_request(c, std::move(r));
}

// ---- End, abort, sync -----------------------------------------------------------

void kiv_client_shelve_end(Kiv_Client *c, Kiv_Changelist_Shelve *s) {
    // Only a shelve in UPLOADING can end. Leaving that state at once means that a second call
    // sends no second end request.
    if (s->state != Shelve_State::UPLOADING) return;
    s->state = Shelve_State::END_SHELVING;
    if (Kiv_Workspace_Changelist *cl = kiv_workspace_find_changelist(c->workspace, s->ws_cl_id))
        cl->state = Kiv_Workspace_Changelist_State::NONE;
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::SHELVE_END;
    r.data.shelve_end.shelve_id = s->id;
    // This can be called from outside the driver's loop, so it sets the shelve's request id itself
    // and restores the previous one after the push.
    const u64 saved = c->request_queue.current_request_id;
    c->request_queue.current_request_id = s->client_request_id;
    kiv_client_push_request(c, std::move(r));
    c->request_queue.current_request_id = saved;
}

// Aborting is a withdrawal that also tells the server, logs an error and notes a failure. An id
// that is no longer in the list gives a warning only, so a second abort notes no second failure.
void kiv_client_shelve_abort(Kiv_Client *c, u64 shelve_id) {
    c->ws.is_working = true;
    if (!kiv_client_find_shelve(c, shelve_id)) {
        log_warn("Cannot abort shelve in progress with id %, ignoring shelve abort", shelve_id);
        return;
    }
    kiv_client_shelve_withdraw(c, shelve_id, true);
    log_error("Shelve with id % aborted", shelve_id);
    // Whatever waited on this shelve (a commit) did not happen.
    kiv_client_queue_note_failure(c);
}

// Takes a shelve back without calling it a failure, which lets
// kiv_client_shelve_anew_after_deleted_shelf start over quietly. server_has_it decides whether the
// server is told to drop its side as well.
void kiv_client_shelve_withdraw(Kiv_Client *c, u64 shelve_id, bool server_has_it) {
    Kiv_Changelist_Shelve *s = kiv_client_find_shelve(c, shelve_id);
    if (!s) return;
    if (Kiv_Workspace_Changelist *cl = kiv_workspace_find_changelist(c->workspace, s->ws_cl_id)) {
        // Only SHELVING is cleared, so a changelist that has meanwhile gone on to another state,
        // such as committing, keeps it.
        if (cl->state == Kiv_Workspace_Changelist_State::SHELVING) cl->state = Kiv_Workspace_Changelist_State::NONE;
        for (Kiv_Workspace_File *f : s->ws_files) {
            f->state = File_State::IDLE;
            f->state_progress = 1.0f;
        }
    }
    // s is gone after this call, which is why the abort request below is filled from shelve_id.
    remove_shelve(c, shelve_id);
    // Returning to IDLE is what allows the next shelve, as kiv_client_shelve refuses in any other
    // state.
    if (c->ws.state == Kiv_Client_State::SHELVING) c->ws.state = Kiv_Client_State::IDLE;
    if (server_has_it && c->connection->state == Kiv_Connection_State::AUTHENTICATED) {
        Kiv_Command_Request r;
        r.type = Kiv_Command_Type::SHELVE_ABORT;
        r.data.shelve_abort.shelve_id = shelve_id;
        kiv_client_push_request(c, std::move(r));
    }
}

// Asks for the revisions of a changelist that this client lacks and returns the id of the pushed
// request, or 0 when there is no project and nothing was sent. The options travel with the request
// so they can be applied once the sync is done.
u64 kiv_client_shelve_sync(Kiv_Client *c, u32 cl_id, const Kiv_Post_Shelve_Options &options) {
    Kiv_Project *p = kiv_client_get_project(c);
    if (!p) return 0;
    u32 synced_revision = 0;
    if (Kiv_Changelist *cl = kiv_project_get_cl(p, cl_id)) {
        // Counts only the unbroken run of revision files from 1 up. With 1, 2 and 4 on disk the
        // answer is 2, so the gap at 3 is not hidden by the later file. A changelist not known
        // here gives 0.
        for (u32 r = 1; r <= cl->num_revisions; r++) {
            if (!file_exists(kiv_project_get_cl_revision_path_talloc(p, cl_id, r, KIV_CL_REVISION_FILE))) break;
            synced_revision = r;
        }
    }
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::SHELVE_SYNC;
    Kiv_Shelve_Sync_Request &q = r.data.shelve_sync;
    q.project_id = c->workspace->project_id;
    q.cl_id = cl_id;
    q.synced_revision = synced_revision;
    q.uid = ++c->last_uid;
    q.post_shelve_options = options;
    q.from_import = false;
    return kiv_client_push_request(c, std::move(r));
}

void kiv_client_handle_post_shelve_options(Kiv_Client *c, Kiv_Workspace_Changelist *cl,
                                           const Kiv_Post_Shelve_Options &options) {
    // A commit takes unlock along as an argument and returns, so the revert and unlock steps below
    // apply only to shelves that are not committed.
    if (options.commit) {
        if (!cl) {
            log_error("The shelved workspace changelist is gone, not committing");
            kiv_client_queue_note_failure(c);
            return;
        }
        kiv_client_commit_shelved(c, cl, options.unlock, options.override_user_id, options.override_time, true);
        return;
    }
    if (!cl || (!options.unlock && !options.revert)) return;
    Kiv_Project *p = kiv_client_get_project(c);
    Kiv_Changelist *shelf = p ? kiv_project_get_cl(p, cl->shelf_id.cl_id) : nullptr;
    Kiv_Changelist_Revision *rev = shelf ? kiv_project_get_cl_revision(p, shelf, cl->shelf_id.cl_revision) : nullptr;
    // Without the shelved revision there is nothing to compare the files with, so neither a revert
    // nor an unlock is attempted.
    if (!rev) return;
    if (options.revert) {
        // Only files still as they were shelved: an edit made since stays.
        Array<Flat_Array_Locator> unchanged;
        for (Flat_Array_Locator id : cl->files) {
            Kiv_Workspace_File *f = kiv_ws_file_get(c->workspace, id);
            if (!f) continue;
            // A file counts as unchanged when size and checksum both equal those of the shelved
            // change; a directory has no content to compare and passes by its asset id alone.
            // Files the revision does not mention are left out, so their content is not discarded.
            for (const Kiv_Asset_Change &ch : rev->changes)
                if (ch.asset_id == f->asset_id) {
                    if (f->is_directory || (ch.size == f->fs_data.size && ch.checksum == f->fs_data.checksum))
                        unchanged.push_back(id);
                    break;
                }
        }
        // The shelf holds their bytes: no copy is kept.
        if (!unchanged.empty()) kiv_client_revert(c, unchanged, !options.unlock, false);
    }
    if (!options.unlock) return;
    Array<Flat_Array_Locator> locked;
    // Unlocks only files that carry a local or owner lock and also have a change in the shelved
    // revision. Other locked files of the changelist keep their locks.
    for (Flat_Array_Locator id : cl->files) {
        Kiv_Workspace_File *f = kiv_ws_file_get(c->workspace, id);
        if (!f || !(f->transient_data.lock_flags &
                    (Kiv_Workspace_File_Lock_Flags::LOCK_LOCAL | Kiv_Workspace_File_Lock_Flags::LOCK_OWNER)))
            continue;
        for (const Kiv_Asset_Change &ch : rev->changes)
            if (ch.asset_id == f->asset_id) {
                locked.push_back(id);
                break;
            }
    }
    if (!locked.empty()) kiv_client_request_unlock(c, locked, false);
}

// ---- Lost connection ------------------------------------------------------------

void kiv_client_shelve_connection_lost(Kiv_Client *c) {
    // The connection freed its shelves and dropped the awaited answers: what
    // was shelving or committing will hear nothing more and goes back to idle.
    Kiv_Workspace *ws = c->workspace;
    // Without a workspace there is no state to put back.
    if (!ws) return;
    bool any = false;
    for (Kiv_Workspace_Changelist &cl : ws->ws_changelists) {
        if (cl.state == Kiv_Workspace_Changelist_State::NONE) continue;
        any = true;
        log_error("The connection was lost while % workspace changelist %",
                  cl.state == Kiv_Workspace_Changelist_State::SHELVING ? "shelving" : "committing", cl.id);
        cl.state = Kiv_Workspace_Changelist_State::NONE;
        for (Flat_Array_Locator id : cl.files) {
            Kiv_Workspace_File *f = kiv_ws_file_get(ws, id);
            // COMPUTING_CHECKSUM is local work that does not wait for the server, so it is left to
            // run its course. The other states that are not IDLE would wait for an answer that
            // cannot come.
            if (!f || f->state == File_State::IDLE || f->state == File_State::COMPUTING_CHECKSUM) continue;
            f->state = File_State::IDLE;
            f->state_progress = 1.0f;
        }
    }
    // Needed apart from the loop above, since the client can still be in SHELVING when no
    // changelist is marked any more, for instance after kiv_client_shelve_end has cleared the
    // mark.
    if (c->ws.state == Kiv_Client_State::SHELVING && c->shelves_in_progress.empty()) {
        c->ws.state = Kiv_Client_State::IDLE;
        any = true;
    }
    if (c->shelve_after_sync.cl_id != 0) {
        // Its sync's answer will not come: the next shelve asks again.
        c->shelve_after_sync = Kiv_Shelve_After_Sync{};
        any = true;
    }
    // One failure is noted however many changelists were hit, and none if nothing was under way,
    // so an idle client loses its connection without failing any queued work.
    if (any) {
        c->ws.is_working = true;
        kiv_client_queue_note_failure(c);
    }
}

// Lets code that knows only the workspace part of the client find and abort a shelve. The data
// pointer passed to both procs must be the Kiv_Client itself, as it is cast without a check.
void kiv_client_set_shelve_procs(Kiv_Client *c) {
    c->ws.procs.find_shelve = [](void *data, s32 ws_cl_id) -> u64 {
        auto *client = (Kiv_Client *)data;
        for (const Kiv_Changelist_Shelve &s : client->shelves_in_progress)
            if (s.ws_cl_id == ws_cl_id) return s.id;
        return 0;
    };
    c->ws.procs.abort_shelve = [](void *data, u64 shelve_id) {
        kiv_client_shelve_abort((Kiv_Client *)data, shelve_id);
    };
}

// Tells which shelve a request belongs to, with 0 for none. SHELVE_ABORT falls under 0 although it
// carries an id: its shelve has already left the list when that request is pushed.
u64 kiv_shelve_id_of_request(const Kiv_Command_Request &r) {
    switch (r.type) {
        case Kiv_Command_Type::SHELVE_BEGIN: return r.data.shelve_begin.shelve_id;
        case Kiv_Command_Type::SHELVE_RENAMES: return r.data.shelve_renames.shelve_id;
        case Kiv_Command_Type::SHELVE_REVERTS: return r.data.shelve_reverts.shelve_id;
        case Kiv_Command_Type::SHELVE: return r.data.shelve.shelve_id;
        case Kiv_Command_Type::SHELVE_END: return r.data.shelve_end.shelve_id;
        case Kiv_Command_Type::UPLOAD_ASSET: return r.data.upload_asset.shelve_id;
        default: return 0;
    }
}

bool kiv_client_shelve_anew_after_deleted_shelf(Kiv_Client *c, u64 shelve_id) {
    // The server freed the changelist's shelf (one whose end it thought this
    // workspace never heard of): the files are still here, and the
    // changelist is shelved as a new one.
    Kiv_Changelist_Shelve *s = kiv_client_find_shelve(c, shelve_id);
    Kiv_Workspace_Changelist *cl = s ? kiv_workspace_find_changelist(c->workspace, s->ws_cl_id) : nullptr;
    // A changelist without a shelf id cannot have had its shelf deleted. This also prevents a
    // loop: the new attempt starts with the id cleared, so the same error on it returns false
    // here.
    if (!cl || cl->shelf_id.cl_id == 0) return false;
    log_info("Changelist % was deleted on the server, shelving workspace changelist % as a new changelist",
             kiv_cl_id_tprint(cl->shelf_id.cl_id), cl->id);
    // Everything the new shelve needs is copied first, because the withdrawal frees s. Files are
    // kept as ids, which kiv_client_shelve looks up again.
    Array<Flat_Array_Locator> files;
    for (const Kiv_Workspace_File *f : s->ws_files) files.push_back(f->id);
    const Array<u32> reverts = s->assets_to_revert;
    const Kiv_Post_Shelve_Options options = s->post_shelve_options;
    const s32 ws_cl_id = cl->id;
    kiv_client_shelve_withdraw(c, shelve_id, false);  // the server made no record of it
    if ((cl = kiv_workspace_find_changelist(c->workspace, ws_cl_id))) {
        // The cleared id makes the next begin request ask for a new changelist instead of the
        // deleted one. The withdrawal has also set the client back to IDLE, without which
        // kiv_client_shelve would refuse.
        cl->shelf_id = Kiv_Shelf_Id{};
        (void)kiv_workspace_save_changelists(&c->ws);  // logged; memory holds it
        kiv_client_shelve(c, cl, files, reverts, options);
    }
    return true;
}

void kiv_client_shelve_request_failed(Kiv_Client *c, u64 shelve_id, Kiv_Command_Type type, Kiv_Command_Error error) {
    // A disconnect in the error handling may have freed the shelve already.
    if (kiv_client_find_shelve(c, shelve_id)) kiv_client_shelve_abort(c, shelve_id);
    // This error means the stored checksums no longer match the file contents, so shelving again
    // with them would fail the same way. The reconcile discards the cached values.
    if (type == Kiv_Command_Type::UPLOAD_ASSET && error == Kiv_Command_Error::TRANSFER_FAILED_CHECKSUM) {
        log_warn(
            "Server found disparity between what we said we were sending and what we actually sent. Forcing a full "
            "reconcile to make sure all file checksums are correct");
        kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Type::FULL_DISCARD_CACHED, false, nullptr);
    }
}

// Picks up a shelve or commit that was waiting for the sync of this changelist. True means the
// waiting work was taken, even if it then failed; false means that nothing waited on this id.
bool kiv_client_resume_shelve_after_sync(Kiv_Client *c, u32 cl_id) {
    if (c->shelve_after_sync.cl_id == 0 || c->shelve_after_sync.cl_id != cl_id) return false;
    // The record is taken out and cleared before anything starts, so that the same wait cannot be
    // resumed twice.
    Kiv_Shelve_After_Sync w = std::move(c->shelve_after_sync);
    c->shelve_after_sync = Kiv_Shelve_After_Sync{};
    c->shelve_resumed_cl_id = cl_id;
    Kiv_Workspace *ws = c->workspace;
    Kiv_Workspace_Changelist *cl = ws ? kiv_workspace_find_changelist(ws, w.ws_cl_id) : nullptr;
    Kiv_Project *p = kiv_client_get_project(c);
    const Kiv_Changelist *shelf = p ? kiv_project_get_cl(p, cl_id) : nullptr;
    // The workspace may have changed during the sync: the changelist can be gone or stand on
    // another shelf. Going on would then send files to the wrong shelf.
    if (!cl || !shelf || cl->shelf_id.cl_id != cl_id) {
        log_error("Workspace changelist % changed while its shelf was synced, not shelving it", w.ws_cl_id);
        kiv_client_queue_note_failure(c);
        return true;
    }
    // The newest shelf is what this workspace stands on from now: the commit
    // takes it as it is when it still describes the changelist, and a new
    // shelve sends what differs and takes out what the changelist left.
    if (shelf->num_revisions > cl->shelf_id.cl_revision) {
        // The recorded revision only moves forward: with 2 recorded and 4 on the shelf it becomes
        // 4, while equal numbers leave it and the saved file alone.
        log_info("Taking up shelf % that this workspace had never recorded",
                 kiv_shelf_id_tprint(cl_id, shelf->num_revisions));
        cl->shelf_id.cl_revision = shelf->num_revisions;
        (void)kiv_workspace_save_changelists(&c->ws);  // logged; memory holds the shelf
    }
    if (w.options.commit)
        kiv_client_commit_shelved(c, cl, w.options.unlock, w.options.override_user_id, w.options.override_time, false);
    else
        kiv_client_shelve(c, cl, w.files, w.assets_to_revert, w.options);
    return true;
}

// Applies the options to the first workspace changelist that stands on this shelf, then stops. If
// there is none, only a commit is passed on, with a null changelist, so that it is reported as
// failed; unlock and revert would have no files to work on.
void kiv_client_shelve_synced(Kiv_Client *c, u32 cl_id, const Kiv_Post_Shelve_Options &options) {
    if (!c->workspace) return;
    for (Kiv_Workspace_Changelist &cl : c->workspace->ws_changelists) {
        if (cl.shelf_id.cl_id != cl_id) continue;
        kiv_client_handle_post_shelve_options(c, &cl, options);
        return;
    }
    if (options.commit) kiv_client_handle_post_shelve_options(c, nullptr, options);
}
