// Taking chosen assets out of a changelist that is shelved but not
// committed. The removal is remembered in the connection under its own id
// and goes out in batches; the answers are handled with the shelve answers.
#include "Utf8/Unicode_Case_Unique.h"
#include "client/Kiv_Client.h"
#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_Ids.h"

using Q = Kiv_Queued_Request_Type;

// An empty name or id selects whatever project kiv_client_get_project(c) gives; otherwise the text
// is looked up. The result can be null, so both callers test it before use.
static Kiv_Project *project_of(Kiv_Client *c, std::string_view project_id_or_name) {
    return project_id_or_name.empty() ? kiv_client_get_project(c)
                                      : kiv_client_get_project_by_id_or_name(c, project_id_or_name);
}

// Runs from the queue, later than the call that queued it, so the project and the changelist are
// checked as they stand now. A refusal logs, notes a failure and returns true just as success
// does; success means the batches were pushed, not that they were answered.
static bool kiv_queued_shelf_remove_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    Kiv_Queued_Shelf_Remove &d = q->data.shelf_remove;
    Kiv_Project *project = project_of(c, d.project_id_or_name);
    if (!project) {
        log_error("Failed to remove changes from shelf %, couldn't find project with id or name '%'", d.cl_id,
                  d.project_id_or_name);
        kiv_client_queue_note_failure(c);
        return true;
    }
    // An id the project's list does not hold names no changelist.
    const Array<Kiv_Changelist_Entry> &entries = project->cl_db.cl_entries;
    // Ids start at 1 and id n sits at index n - 1. With 5 entries, ids 1 to 5 pass while 0 and 6
    // are refused. This must come before the lookup below, where id 0 would wrap to a huge index.
    if (d.cl_id == 0 || d.cl_id > entries.size()) {
        log_error("Failed to remove changes from shelf %, it does not exist", kiv_cl_id_tprint(d.cl_id));
        kiv_client_queue_note_failure(c);
        return true;
    }
    if (entries[d.cl_id - 1].commit_id != 0) {
        log_error("Failed to remove changes from shelf % since it is already committed", kiv_cl_id_tprint(d.cl_id));
        kiv_client_queue_note_failure(c);
        return true;
    }
    // Shelves draw their ids from this same counter, so a removal and a shelve on one connection
    // never share an id.
    c->last_shelve_id += 1;
    Kiv_Shelf_Remove &remove = c->shelf_removes_in_progress.emplace_back();
    remove.uid = c->last_shelve_id;
    remove.project_id = project->data.id;
    remove.cl_id = d.cl_id;
    remove.asset_ids = std::move(d.asset_ids);
    d.asset_ids = {};
    // Copies: pushing may not keep a reference into the connection's list valid.
    const u64 uid = remove.uid;
    const Array<u32> ids = remove.asset_ids;
    // With a limit of 100, 250 ids would go out as 100, 100 and 50. Each batch repeats the uid and
    // the full total of 250, which ties the batches together.
    for (size_t at = 0; at < ids.size(); at += KIV_MAX_SHELF_REMOVE_IDS) {
        size_t n = std::min(ids.size() - at, (size_t)KIV_MAX_SHELF_REMOVE_IDS);
        Kiv_Command_Request r;
        r.type = Kiv_Command_Type::SHELF_REMOVE;
        Kiv_Shelf_Remove_Request &s = r.data.shelf_remove;
        s.uid = uid;
        s.project_id = project->data.id;
        s.cl_id = d.cl_id;
        s.total_num_asset_ids = (s64)ids.size();
        s.asset_ids.assign(ids.begin() + (s64)at, ids.begin() + (s64)(at + n));
        kiv_client_push_request(c, std::move(r));
    }
    return true;
}

// The ids are copied into the queued request, so the caller's span need not outlive the call. An
// empty list queues nothing and is not a failure.
void kiv_client_queue_shelf_remove(Kiv_Client *c, std::string_view project_id_or_name, u32 cl_id,
                                   std::span<const u32> asset_ids) {
    if (asset_ids.empty()) return;
    Kiv_Queued_Request *q = kiv_queued_request_create(c, Q::SHELF_REMOVE, 0, 0);
    q->proc = &kiv_queued_shelf_remove_proc;
    Kiv_Queued_Shelf_Remove &d = q->data.shelf_remove;
    d.project_id_or_name = std::string(project_id_or_name);
    d.cl_id = cl_id;
    d.asset_ids.assign(asset_ids.begin(), asset_ids.end());
}

void kiv_client_queue_shelf_remove(Kiv_Client *c, std::string_view project_id_or_name, u32 cl_id,
                                   std::span<const std::string_view> relative_paths) {
    if (relative_paths.empty()) {
        log_warn("Couldn't remove changes from shelf %, no relative paths were passed", cl_id);
        return;
    }
    Kiv_Project *project = project_of(c, project_id_or_name);
    if (!project) {
        log_error("Failed to remove changes from shelf %, couldn't find project with id or name '%'", cl_id,
                  project_id_or_name);
        kiv_client_queue_note_failure(c);
        return;
    }
    // Paths become ids now, while the project itself is looked up again when the request runs. An
    // unknown path is skipped with a warning; only when no path resolves is the whole call a
    // failure.
    Array<u32> ids;
    for (std::string_view path : relative_paths) {
        u32 id = kiv_project_get_asset_id(project, utf8_to_lower_unique(path), true);
        if (id == 0) {
            log_warn(
                "Tried to remove change from shelf % for '%' but couldn't find its asset id, are you sure you "
                "have the right path?",
                kiv_cl_id_tprint(cl_id), path);
            continue;
        }
        ids.push_back(id);
    }
    if (ids.empty()) {
        log_error("Failed to remove changes from shelf %, couldn't figure out any of the relative paths passed",
                  kiv_cl_id_tprint(cl_id));
        kiv_client_queue_note_failure(c);
        return;
    }
    kiv_client_queue_shelf_remove(c, project_id_or_name, cl_id, ids);
}
