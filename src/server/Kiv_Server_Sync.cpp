// The syncs that bring a client's copies up to date page by page: the admin
// log, a project's paths, entries and committed changelists, the revisions
// of one changelist, and the editable data of committed changelists.
//
// Sections: admin log - project - shelve - committed changelists.
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Revision.h"
#include "server/Kiv_Server.h"

namespace {

// Fixed charges that the syncs below subtract from a page's budget per item. Parts of varying
// length, such as names, flag data and comment text, are charged by their size on top, so a path
// named with 10 characters costs 24 + 10 = 34.
constexpr s64 ASSET_PATH_COST = 24;
constexpr s64 ENTRY_COST = 48;
constexpr s64 CL_COST = 304;
constexpr s64 RENAME_COST = 24;
constexpr s64 CHANGE_COST = 64;
constexpr s64 MERGE_COST = 8;
constexpr s64 REVISION_COST = 200;
constexpr s64 BUILD_FLAG_COST = 40;

// An item that does not fit an empty page can never be sent.
Kiv_Command_Error stalled(const Kiv_Connection *c, std::string_view what) {
    // The result goes into the caller's error, which ends the sync. Without it, a client asking
    // again from an unchanged position would get the same empty page without end.
    kiv_connection_log(c, Kiv_Log_Level::ERROR, "% cannot go on: its next item is larger than one response", what);
    return Kiv_Command_Error::INTERNAL_ERROR;
}

}  // namespace

// ---- Admin log ------------------------------------------------------------------

bool kiv_server_admin_log_sync(Kiv_Server *server, Kiv_Connection *c, Kiv_Admin_Log_Sync_Request *request,
                               Kiv_Admin_Log_Sync_Response *response, Kiv_Command_Error *error) {
    // The result tells whether the sync is over: true after the last page and also with an error
    // set, false when another page is to follow. The project and shelve syncs below answer the
    // same way.
    const Kiv_Admin_Log &log = server->admin_log;
    s64 count = (s64)log.index.size();
    response->server_index_count = count;
    s64 from = request->client_index_count;
    // A count the log never had is no place to continue from.
    if (from < 0 || from > count) {
        kiv_connection_log(c, Kiv_Log_Level::ERROR, "Admin log sync from % refused, the log holds % actions", from,
                           count);
        *error = Kiv_Command_Error::INTERNAL_ERROR;
        return true;
    }
    if (from == count) return true;
    // An index element is the offset where its action ends in action_bytes, so action n starts at
    // index[n - 1] and the first one at 0.
    u32 start = from == 0 ? 0 : log.index[from - 1];
    // The end is exclusive and grows while the bytes from start still fit the budget, so actions
    // are never cut. With an index of 10, 25, 40, a client at 1 and a budget of 20, action 1 takes
    // 15 bytes and fits, while adding action 2 would make 30; end becomes 2 and bytes 10 to 25 are
    // sent.
    s64 end = from;
    while (end < count && (s64)log.index[end] - start <= KIV_RESPONSE_BUDGET) end++;
    if (end == from) {
        *error = stalled(c, "Admin log sync");
        return true;
    }
    u32 stop = log.index[end - 1];
    response->num_actions = end - from;
    response->action_bytes.assign(log.action_bytes.begin() + start, log.action_bytes.begin() + stop);
    // The position is kept in the request itself, so the next call must be given this updated
    // request to go on where this page stopped.
    request->client_index_count = end;
    return end >= count;
}

// ---- Project --------------------------------------------------------------------

bool kiv_server_project_sync(Kiv_Server *server, Kiv_Connection *c, Kiv_Project_Sync_Request *request,
                             Kiv_Project_Sync_Response *response, Kiv_Command_Error *error) {
    Kiv_Project *project = kiv_server_get_project_by_id(server, request->project_id);
    if (!project) {
        *error = Kiv_Command_Error::PROJECT_UNKNOWN_ID;
        return true;
    }
    // Three streams share one budget in a fixed order: asset paths, changelist entries, committed
    // changelists. A later stream gets what the earlier ones left. In the request, the last_ and
    // head_ fields are what the client already holds, and the sent_ fields are how far the pages
    // have come.
    const Kiv_Asset_Path_Db &paths = project->asset_path_db;
    Array<Kiv_Changelist_Entry> &entries = project->cl_db.cl_entries;
    u32 num_entries = (u32)entries.size();
    u32 head = project->cl_db.head_cl_id;
    // A client ahead of the server would never meet the end.
    if (request->last_asset_id > paths.last_asset_id || request->last_cl_id > num_entries ||
        request->head_cl_id > head) {
        kiv_connection_log(c, Kiv_Log_Level::ERROR,
                           "Sync for project % refused, the client has more than the server (%, %, %)",
                           request->project_id, request->last_asset_id, request->last_cl_id, request->head_cl_id);
        *error = Kiv_Command_Error::INTERNAL_ERROR;
        return true;
    }
    s64 budget = KIV_RESPONSE_BUDGET;
    bool progressed = false;

    // Asset paths.
    if (request->sent_asset_id == 0) request->sent_asset_id = request->last_asset_id;
    while (request->sent_asset_id < paths.last_asset_id && budget > 0) {
        u32 id = request->sent_asset_id + 1;
        // Ids count from 1 and the array from 0, so with 4 paths sent the next one is id 5 at
        // index 4. A gap is an index past the array or a slot whose asset_id is 0.
        if (request->sent_asset_id >= paths.asset_paths.size() ||
            paths.asset_paths[request->sent_asset_id].asset_id == 0) {
            kiv_connection_log(c, Kiv_Log_Level::ERROR,
                               "Sync for project % was trying to get asset path for asset id % which it doesn't have. ",
                               request->project_id, id);
            request->sent_asset_id = id;  // skipped: the client cannot use what does not exist
            // A skip counts as progress, otherwise a page that met nothing but gaps could be
            // reported as stalled.
            progressed = true;
            continue;
        }
        const Kiv_Asset_Path &path = paths.asset_paths[request->sent_asset_id];
        s64 cost = ASSET_PATH_COST + (s64)path.name.size();
        // The position is left as it was, so the next page tries this path again with a full
        // budget.
        if (cost > budget) break;
        response->asset_paths.push_back(path);
        request->sent_asset_id = id;
        budget -= cost;
        progressed = true;
    }

    // Changelist entries.
    if (request->sent_cl_id_entry == 0) request->sent_cl_id_entry = request->last_cl_id;
    if (budget > 0) {
        // The division rounds down, so the charge below cannot exceed the budget. With 100 entries
        // left and a budget of 1000, 1000 / 48 gives 20 entries, which cost 960 and leave 40.
        s64 n = std::min<s64>(num_entries - request->sent_cl_id_entry, budget / ENTRY_COST);
        if (n >= 1) {
            auto first = entries.begin() + request->sent_cl_id_entry;
            response->cl_entries.assign(first, first + n);
            request->sent_cl_id_entry += (u32)n;
            budget -= ENTRY_COST * n;
            progressed = true;
        }
    }

    // Committed changelists. One larger than a page goes over several, in
    // pieces that the client joins in order: the first holds the merges
    // (which recording the commit reads), then the comment and each list go
    // on where the piece before left them, so that whatever a changelist
    // holds can be synced.
    if (request->sent_cl_id == 0) request->sent_cl_id = request->head_cl_id;
    // Each piece pays at least CL_COST for its header, so with less than that left no piece is
    // begun.
    while (request->sent_cl_id < head && budget >= CL_COST) {
        u32 id = request->sent_cl_id + 1;
        Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(project, id);
        // Ids without a commit are passed over, but the position must still move across them: the
        // sync finishes only when sent_cl_id reaches the head.
        if (!entry || entry->commit_id == 0) {
            request->sent_cl_id = id;
            progressed = true;
            continue;
        }
        Kiv_Changelist *cl = kiv_project_get_cl(project, id);
        if (!cl) {
            kiv_connection_log(c, Kiv_Log_Level::ERROR,
                               "Sync for project % was trying to get cl with id % which it doesn't have.",
                               request->project_id, id);
            *error = Kiv_Command_Error::CHANGELIST_MISSING;
            return true;
        }
        const Kiv_Changelist_Revision &committed = cl->committed_revision;
        // The header fields are repeated in every piece, while the comment and the lists start
        // empty and take just what this page has room for. That is why the committed revision is
        // copied field by field and not as a whole.
        Kiv_Changelist piece;
        piece.id = cl->id;
        piece.branch_id = cl->branch_id;
        piece.linked_id = cl->linked_id;
        piece.owner = cl->owner;
        piece.state = cl->state;
        piece.num_revisions = cl->num_revisions;
        piece.commit_time = cl->commit_time;
        piece.edit_user_id = cl->edit_user_id;
        piece.committed_revision.revision = committed.revision;
        piece.committed_revision.owner = committed.owner;
        piece.committed_revision.shelve_time = committed.shelve_time;
        Kiv_Changelist_Revision &out = piece.committed_revision;
        // A piece is the first as long as none of the four positions inside the changelist has
        // moved. Merges have no position of their own, so they are charged and copied whole and
        // must fit together with the header.
        const bool first = request->sent_cl_comment_size == 0 && request->sent_cl_build_flag_index == 0 &&
                           request->sent_cl_rename_index == 0 && request->sent_cl_change_index == 0;
        if (first) {
            s64 cost = CL_COST + MERGE_COST * (s64)committed.merges.size();
            if (cost > budget) break;
            out.merges = committed.merges;
            budget -= cost;
        } else {
            budget -= CL_COST;
        }
        bool took = false;
        // The comment may be cut at any byte. With 500 bytes, 200 of them sent and a budget of
        // 120, bytes 200 to 319 go out and the position becomes 320.
        s64 comment_left = (s64)committed.comment.size() - request->sent_cl_comment_size;
        if (comment_left > 0 && budget > 0) {
            s64 n = std::min(comment_left, budget);
            out.comment = committed.comment.substr((size_t)request->sent_cl_comment_size, (size_t)n);
            request->sent_cl_comment_size += n;
            budget -= n;
            took = true;
        }
        // A flag is sent whole or left for the next page. Stopping here does not hold back the
        // renames and changes below, since each list has its own position and goes on
        // independently.
        while (request->sent_cl_build_flag_index < (s64)committed.build_flags.size()) {
            const Kiv_Build_Flag_Entry &flag = committed.build_flags[request->sent_cl_build_flag_index];
            s64 cost = BUILD_FLAG_COST + (s64)flag.data.size();
            if (cost > budget) break;
            out.build_flags.push_back(flag);
            request->sent_cl_build_flag_index++;
            budget -= cost;
            took = true;
        }
        while (request->sent_cl_rename_index < (s64)committed.renames.size() && budget > 0) {
            const Kiv_Asset_Rename &rename = committed.renames[request->sent_cl_rename_index];
            s64 cost = RENAME_COST + (s64)rename.true_name.size();
            if (cost > budget) break;
            out.renames.push_back(rename);
            request->sent_cl_rename_index++;
            budget -= cost;
            took = true;
        }
        s64 changes_left = (s64)committed.changes.size() - request->sent_cl_change_index;
        if (changes_left > 0 && budget >= CHANGE_COST) {
            // Changes have a fixed cost, so their number follows from a division: a budget of 1000
            // gives 1000 / 64 = 15 changes.
            s64 k = std::min(changes_left, budget / CHANGE_COST);
            auto at = committed.changes.begin() + request->sent_cl_change_index;
            out.changes.assign(at, at + k);
            request->sent_cl_change_index += k;
            budget -= CHANGE_COST * k;
            took = true;
        }
        // Leaving before progressed is set lets the stall test after the loop notice a flag or
        // rename that does not fit even a fresh page.
        if (!first && !took) break;  // a continuation that carries nothing
        // A first piece is sent even when nothing but its header fitted, so a changelist with an
        // empty comment and empty lists still reaches the client.
        response->cls.push_back(std::move(piece));
        progressed = true;
        bool rest = request->sent_cl_comment_size < (s64)committed.comment.size() ||
                    request->sent_cl_build_flag_index < (s64)committed.build_flags.size() ||
                    request->sent_cl_rename_index < (s64)committed.renames.size() ||
                    request->sent_cl_change_index < (s64)committed.changes.size();
        // sent_cl_id stays at the id before this one and the inner positions are kept, so the next
        // page comes back to the same changelist and goes on inside it.
        if (rest) break;
        request->sent_cl_id = id;
        // The four positions belong to the changelist after sent_cl_id and must be cleared
        // together with its advance. A leftover value would start the next changelist in its
        // middle and, with first then false, leave out its merges.
        request->sent_cl_comment_size = 0;
        request->sent_cl_build_flag_index = 0;
        request->sent_cl_rename_index = 0;
        request->sent_cl_change_index = 0;
    }

    bool finished = request->sent_asset_id == paths.last_asset_id && request->sent_cl_id_entry == num_entries &&
                    request->sent_cl_id == head;
    // An unfinished page that moved no stream would repeat itself unchanged, so it becomes an
    // error. An unfinished page that did move something returns false instead.
    if (!finished && !progressed) {
        *error = stalled(c, "Project sync");
        return true;
    }
    if (!finished) return false;
    // The new totals are filled in on the last page alone, when all three streams have reached the
    // server's end.
    response->last_asset_id = request->sent_asset_id;
    response->last_cl_id = num_entries;
    response->head_cl_id = head;
    response->finished = true;
    u32 branch_id = c->full_cl_id.branch_id;
    // Branch ids count from 1 too. With no branch, or with an id past the table, the response
    // field is left untouched.
    if (branch_id != 0 && branch_id <= project->branch_db.branches.size())
        response->client_branch_stable_cl_id = project->branch_db.branches[branch_id - 1].info.stable_head_cl_id;
    return true;
}

// ---- Shelve ---------------------------------------------------------------------

static void remove_sync_record(Kiv_Server_Session *session, u64 uid) {
    // The last record is moved into the gap, so the order of the list is not kept, and pointers
    // into it must not be used after this call. An unknown uid changes nothing.
    Array<Kiv_Sync_Changelist> &list = session->sync_cls_in_progress;
    for (size_t i = 0; i < list.size(); i++) {
        if (list[i].uid != uid) continue;
        list[i] = std::move(list.back());
        list.pop_back();
        return;
    }
}

// Sends the revisions after the client's synced_revision. The request is const here, so the
// position lives in a session record found by the request's uid, and the pages of one sync must
// carry the same uid. The record is removed when the sync finishes, when a revision is missing and
// when it stalls.
bool kiv_server_shelve_sync(Kiv_Server *server, Kiv_Connection *c, const Kiv_Shelve_Sync_Request &request,
                            Kiv_Shelve_Sync_Response *response, Kiv_Command_Error *error) {
    Kiv_Project *project = kiv_server_get_project_by_id(server, request.project_id);
    if (!project) {
        *error = Kiv_Command_Error::PROJECT_UNKNOWN_ID;
        return true;
    }
    Kiv_Changelist *cl = kiv_project_get_cl(project, request.cl_id);
    if (!cl) {
        *error = Kiv_Command_Error::CHANGELIST_UNKNOWN_ID;
        return true;
    }
    // These fields are filled on every page, and also when there is no newer revision to send.
    response->branch_id = cl->branch_id;
    response->linked_id = cl->linked_id;
    response->owner = cl->owner;
    response->state = cl->state;
    response->num_revisions = cl->num_revisions;
    response->commit_time = cl->commit_time;
    if (request.synced_revision >= cl->num_revisions) {
        response->finished = true;
        return true;
    }
    Kiv_Server_Session *session = kiv_server_session(server, c);
    Kiv_Sync_Changelist *sync = nullptr;
    for (Kiv_Sync_Changelist &s : session->sync_cls_in_progress)
        if (s.uid == request.uid) sync = &s;
    if (!sync) {
        Kiv_Sync_Changelist s;
        s.uid = request.uid;
        s.cl_id = request.cl_id;
        // The start is taken from the request only when the record is made; later pages follow the
        // record. A client holding 2 of 5 revisions gets 3, 4 and 5.
        s.cl_revision = request.synced_revision + 1;
        session->sync_cls_in_progress.push_back(s);
        // The pointer is taken after push_back, because growing the array may move its elements.
        sync = &session->sync_cls_in_progress.back();
    }
    s64 budget = KIV_RESPONSE_BUDGET;
    bool progressed = false;
    for (;;) {
        Kiv_Changelist_Revision *revision = kiv_project_get_cl_revision(project, cl, sync->cl_revision);
        if (!revision) {
            remove_sync_record(session, request.uid);
            *error = Kiv_Command_Error::CHANGELIST_MISSING_REVISION;
            return true;
        }
        // The record still points at this revision, so the next page begins with it.
        if (budget < REVISION_COST) break;
        Kiv_Changelist_Revision piece;
        piece.revision = revision->revision;
        piece.owner = revision->owner;
        piece.shelve_time = revision->shelve_time;
        budget -= REVISION_COST;
        bool fits = true;
        if (!sync->comment_sent) {
            // The comment and the merges of a revision go out together and uncut, ahead of its
            // lists. If they do not fit, the lists wait as well. On a page that already carried
            // other revisions this only means a retry with a full budget; on a fresh page nothing
            // has progressed and the sync ends as stalled.
            s64 cost = (s64)revision->comment.size() + MERGE_COST * (s64)revision->merges.size();
            if (cost > budget) {
                fits = false;
            } else {
                piece.comment = revision->comment;
                piece.merges = revision->merges;
                sync->comment_sent = true;
                budget -= cost;
                progressed = true;
            }
        }
        if (fits) {
            while (sync->index_rename < (s64)revision->renames.size()) {
                const Kiv_Asset_Rename &rename = revision->renames[sync->index_rename];
                s64 cost = RENAME_COST + (s64)rename.true_name.size();
                if (cost > budget) break;
                piece.renames.push_back(rename);
                sync->index_rename++;
                budget -= cost;
                progressed = true;
            }
            s64 left = (s64)revision->changes.size() - sync->index_change;
            // Changes are tried even when a rename did not fit above, as the two lists have
            // separate positions.
            if (left > 0 && budget >= CHANGE_COST) {
                s64 k = std::min(left, budget / CHANGE_COST);
                auto first = revision->changes.begin() + sync->index_change;
                piece.changes.assign(first, first + k);
                sync->index_change += k;
                budget -= CHANGE_COST * k;
                progressed = true;
            }
        }
        // The piece may hold nothing but its header. That alone does not set progressed, so it
        // cannot hide a stall.
        response->cl_revisions.push_back(std::move(piece));
        bool whole = sync->comment_sent && sync->index_rename == (s64)revision->renames.size() &&
                     sync->index_change == (s64)revision->changes.size();
        if (whole) {
            progressed = true;
            if (sync->cl_revision >= cl->num_revisions) {
                response->finished = true;
                remove_sync_record(session, request.uid);
                return true;
            }
            // The flag and both positions describe the current revision and are reset with the
            // step to the next one. Otherwise its comment would be left out and its lists would
            // start in the middle.
            sync->cl_revision++;
            sync->comment_sent = false;
            sync->index_rename = 0;
            sync->index_change = 0;
            if (budget <= 0) break;
        } else {
            break;  // the rest of this revision goes on the next page
        }
    }
    if (!progressed) {
        remove_sync_record(session, request.uid);
        *error = stalled(c, "Shelve sync");
        return true;
    }
    return false;
}

// ---- Committed changelists ------------------------------------------------------

Kiv_Command_Error kiv_server_query_cls(Kiv_Server *server, Kiv_Connection *c, const Kiv_Query_Cls_Request &request,
                                       Kiv_Query_Cls_Response *response) {
    Kiv_Project *project = kiv_server_get_project_by_id(server, request.project_id);
    if (!project) {
        kiv_connection_log(c, Kiv_Log_Level::ERROR, "Tried to query changelists of unknown project id %",
                           request.project_id);
        return Kiv_Command_Error::PROJECT_UNKNOWN_ID;
    }
    // One answer is made per asked changelist, at the same index. An unknown id keeps its default
    // entry and does not shift the answers after it.
    response->entries.assign(request.cls.size(), Kiv_Query_Cls_Entry{});
    for (size_t i = 0; i < request.cls.size(); i++) {
        const Kiv_Query_Cls_Cl &asked = request.cls[i];
        Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(project, asked.cl_id);
        if (!entry) {
            kiv_connection_log(c, Kiv_Log_Level::WARN,
                               "Tried to query changelist % but it doesn't exist in project %, skipping",
                               kiv_cl_id_tprint(asked.cl_id), project->data.name);
            continue;
        }
        Kiv_Query_Cls_Entry &out = response->entries[i];
        out.cl_id = entry->cl_id;
        out.stable_state = entry->stable_state;
        // Any difference counts as an edit, not just a later time on the server, so a client whose
        // time is ahead is told to renew its copy too.
        out.was_edited = entry->edit_time != asked.edit_time;
    }
    return Kiv_Command_Error::NONE;
}

// The first page copies the editable data into the request, and all pages are cut from that copy.
// The caller must therefore pass the same request again for each page; an edit made between two
// pages then cannot mix old and new text. True means finished or failed, false means another page
// follows.
bool kiv_server_sync_committed_cl(Kiv_Server *server, Kiv_Connection *c, Kiv_Sync_Committed_Cl_Request *request,
                                  Kiv_Sync_Committed_Cl_Response *response, Kiv_Command_Error *error) {
    Kiv_Project *project = kiv_server_get_project_by_id(server, request->project_id);
    if (!project) {
        kiv_connection_log(c, Kiv_Log_Level::ERROR, "Failed to sync % from project with id %, project doesn't exist",
                           kiv_cl_id_tprint(request->cl_id), request->project_id);
        *error = Kiv_Command_Error::PROJECT_UNKNOWN_ID;
        return true;
    }
    Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(project, request->cl_id);
    // The changelist is looked up only when its entry exists, so a cl that is not null also
    // guarantees an entry for the reads further down.
    Kiv_Changelist *cl = entry ? kiv_project_get_cl(project, request->cl_id) : nullptr;
    if (!cl) {
        kiv_connection_log(c, Kiv_Log_Level::ERROR, "Failed to sync %:%, no changelist with this id",
                           project->data.name, kiv_cl_id_tprint(request->cl_id));
        *error = Kiv_Command_Error::CHANGELIST_UNKNOWN_ID;
        return true;
    }
    if (cl->state != Kiv_Changelist_State::COMMITTED) {
        kiv_connection_log(c, Kiv_Log_Level::ERROR, "Failed to sync %:%, the changelist is not committed",
                           project->data.name, kiv_cl_id_tprint(request->cl_id));
        *error = Kiv_Command_Error::CHANGELIST_NOT_COMMITTED;
        return true;
    }
    // The first page is recognised by a zero edit time with nothing sent. Once any of these has
    // changed, the copy is not taken again.
    if (request->server_edit_time == Dideri_Time{} && request->comment_sent == 0 && request->build_flags_sent == 0) {
        request->server_edit_time = entry->edit_time;
        request->comment = cl->committed_revision.comment;
        request->build_flags = cl->committed_revision.build_flags;
        request->edit_user_id = cl->edit_user_id;
        request->stable_state = entry->stable_state;
    }
    // Edit time, user and stable state come from the copy as well, so they agree with the text on
    // every page.
    response->edit_time = request->server_edit_time;
    response->edit_user_id = request->edit_user_id;
    response->stable_state = request->stable_state;
    // Comment and build flags share one page's budget, so a page fits a frame.
    s64 budget = KIV_RESPONSE_BUDGET;
    bool progressed = false;
    s64 comment_left = (s64)request->comment.size() - request->comment_sent;
    if (comment_left > 0) {
        // With 300 bytes left and a budget of 1000, all 300 go out and 700 remain for the flags. A
        // longer comment uses up the page, and the flags begin on a later one.
        s64 n = std::min(comment_left, budget);
        response->comment = request->comment.substr(request->comment_sent, n);
        request->comment_sent += n;
        budget -= n;
        progressed = true;
    }
    while (request->build_flags_sent < (s64)request->build_flags.size()) {
        const Kiv_Build_Flag_Entry &flag = request->build_flags[request->build_flags_sent];
        s64 cost = BUILD_FLAG_COST + (s64)flag.data.size();
        // A flag is not cut. If it is the first thing on a fresh page and still does not fit,
        // nothing progresses and the stall test below ends the sync.
        if (cost > budget) break;
        response->build_flags.push_back(flag);
        request->build_flags_sent++;
        budget -= cost;
        progressed = true;
    }
    // With an empty comment and no flags both sides are 0, so the first page already finishes,
    // carrying just the edit time, user and stable state.
    response->finished = request->comment_sent == (s64)request->comment.size() &&
                         request->build_flags_sent == (s64)request->build_flags.size();
    if (!response->finished && !progressed) {
        *error = stalled(c, "Committed changelist sync");
        return true;
    }
    return response->finished;
}
