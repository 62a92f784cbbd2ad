// The queue of operations: one runs at a time from the front while the client
// is idle and no answer is awaited, when it may run offline or the connection
// can take a request. Work a running operation sets off goes in front of it,
// so that it is done first. Also the two syncs, which every client queues.
#include <algorithm>

#include "client/Kiv_Client.h"
#include "plugin/Kiv_Plugin_Serialize.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Project_Db.h"

using Q = Kiv_Queued_Request_Type;

// Moving the member out hands its buffers to a temporary that frees them;
// assigning an empty value alone may keep a string's capacity.
template <class T> static void free_member(T *member) {
    T old = std::move(*member);
    *member = T{};
}

// Returns a pointer into one of the two lists, so a later creation can move the entry it points
// at: callers set `proc` and `data` before they create another. Entries are told apart by id,
// which grows with each creation, because their positions change.
Kiv_Queued_Request *kiv_queued_request_create(Kiv_Client *c, Kiv_Queued_Request_Type type, u32 project_id,
                                              u32 branch_id) {
    Kiv_Client_Request_Queue &queue = c->request_queue;
    Kiv_Queued_Request entry;
    entry.id = ++queue.last_request_id;
    entry.type = type;
    entry.project_id = project_id;
    entry.branch_id = branch_id;
    // kiv_client_process_queued_requests holds a pointer to the front of `requests` while a
    // procedure runs, and an insertion there could leave it dangling.
    if (queue.is_processing) {
        queue.requests_waiting_add.push_back(std::move(entry));
        return &queue.requests_waiting_add.back();
    }
    Array<Kiv_Queued_Request> &list = queue.requests;
    size_t at = list.size();
    // With a current entry set but no procedure running, the new entry goes right before the
    // current one. With 5 current in [5, 6], creating 7 gives [7, 5, 6] and then creating 8 gives
    // [7, 8, 5, 6], because 5 is looked up afresh each time. If the current id is not in the list,
    // the entry goes to the end.
    if (queue.current_request_id != 0) {
        for (size_t i = 0; i < list.size(); i++) {
            if (list[i].id == queue.current_request_id) {
                at = i;
                break;
            }
        }
    }
    list.insert(list.begin() + (s64)at, std::move(entry));
    return &list[at];
}

// Puts the entries created after `last_id_before` in front of older ones that have not started.
// With 4 passed, [3 running, 4, 5, 6] becomes [3 running, 5, 6, 4]. Entries still waiting aside
// are not touched.
void kiv_client_queue_move_ahead(Kiv_Client *c, u64 last_id_before) {
    Array<Kiv_Queued_Request> &list = c->request_queue.requests;
    auto older_waiting = [&](const Kiv_Queued_Request &r) {
        return r.id <= last_id_before && r.state == Kiv_Queued_Request_State::NONE;
    };
    // Starting at the first older entry in state NONE leaves a running or finished front where it
    // is. If there is no such entry the range is empty and nothing moves. The stable form keeps
    // the order within both groups.
    auto first = std::find_if(list.begin(), list.end(), older_waiting);
    std::stable_partition(first, list.end(), [&](const Kiv_Queued_Request &r) { return r.id > last_id_before; });
}

// The type decides which data member is emptied; id, type and state stay as they are. A type
// without a case frees nothing here, such as HOOK_FORCE_TRIGGER, whose data is only numbers.
void kiv_queued_request_reset(Kiv_Queued_Request *r) {
    Kiv_Queued_Request_Data &d = r->data;
    switch (r->type) {
        case Q::ADMIN_LOG_SYNC: free_member(&d.admin_log_sync); break;
        case Q::FIREWALL_EDIT: free_member(&d.firewall_edit); break;
        case Q::SERVER_CONFIG: free_member(&d.server_config); break;
        case Q::PROJECT_SYNC: free_member(&d.project_sync); break;
        case Q::USER_ADD: free_member(&d.user_add); break;
        case Q::USER_EDIT: free_member(&d.user_edit); break;
        case Q::USER_RESET_PASSWORD: free_member(&d.user_reset_password); break;
        case Q::BRANCH_ADD: free_member(&d.branch_add); break;
        case Q::SWITCH_BRANCH: free_member(&d.switch_branch); break;
        case Q::GET_CHANGELIST: free_member(&d.get); break;
        case Q::COMMIT: free_member(&d.commit); break;
        case Q::LOCK_ASSETS: free_member(&d.lock_assets); break;
        case Q::UNLOCK_ASSETS: free_member(&d.unlock_assets); break;
        // The paths and the user are the entry's own copies here.
        case Q::LOCK_FILE_PATHS: free_member(&d.lock_file_paths); break;
        case Q::UNLOCK_FILE_PATHS: free_member(&d.unlock_file_paths); break;
        case Q::LOCK_LIST: free_member(&d.lock_list); break;
        case Q::SHELF_REMOVE: free_member(&d.shelf_remove); break;
        case Q::TAG_ADD: free_member(&d.tag_add); break;
        case Q::TAG_REMOVE: free_member(&d.tag_remove); break;
        case Q::CONTENT_FLAG_CHANGE: free_member(&d.content_flag_change); break;
        case Q::BUILD_FLAG_CHANGE: free_member(&d.build_flag_change); break;
        case Q::BUILD_FLAG_GET: free_member(&d.build_flag_get); break;
        case Q::RECONCILE: free_member(&d.reconcile); break;
        case Q::MAINTENANCE: free_member(&d.maintenance); break;
        case Q::CHECK_INTEGRITY: free_member(&d.check_integrity); break;
        case Q::PRINT_CL: free_member(&d.print_cl); break;
        case Q::PRINT_USER: free_member(&d.print_user); break;
        case Q::PRINT_ASSET: free_member(&d.print_asset); break;
        case Q::CL_LIST: free_member(&d.cl_list); break;
        case Q::RESOLVE_CONFLICTS: free_member(&d.resolve_conflicts); break;
        case Q::CONFLICT_LIST: free_member(&d.conflict_list); break;
        case Q::DIFF_CLI: free_member(&d.diff_cli); break;
        case Q::PLUGIN_REQUEST:
            // The request hangs on a pointer and has its own free function, so it goes first;
            // clearing the pointer keeps the freed address out of the temporary that free_member
            // destroys.
            kiv_plugin_free_request(d.plugin.request);
            d.plugin.request = nullptr;
            free_member(&d.plugin);
            break;
        case Q::GIT_IMPORT: free_member(&d.git_import); break;
        // A query whose git still runs lets it go; the main loop collects it.
        case Q::IMPORT_GIT_BRANCHES:
            process_let_go(&d.import_git_branches.task.process);
            free_member(&d.import_git_branches);
            break;
        case Q::IMPORT_GIT_DATA:
            process_let_go(&d.import_git_data.task.process);
            free_member(&d.import_git_data);
            break;
        case Q::GIT_CHECKOUT:
            process_let_go(&d.git_checkout.process);
            free_member(&d.git_checkout);
            break;
        default: break;
    }
}

// Both lists count, since an entry created by a running procedure is not in `requests` yet. A
// finished entry also counts until a later pass erases it.
bool kiv_client_queue_is_empty(const Kiv_Client *c) {
    return c->request_queue.requests.empty() && c->request_queue.requests_waiting_add.empty();
}

// Looks the entry up by id instead of taking the front, and does nothing when no entry is current.
void kiv_client_queue_mark_current_failed(Kiv_Client *c) {
    Kiv_Client_Request_Queue &queue = c->request_queue;
    if (queue.current_request_id == 0) return;
    for (Array<Kiv_Queued_Request> *list : {&queue.requests, &queue.requests_waiting_add})
        for (Kiv_Queued_Request &r : *list)
            if (r.id == queue.current_request_id) r.failed = true;
}

// The counter grows with each call while the entry's flag is merely set: a password reset that
// names three unknown users adds 3 to `num_failed` but marks one entry.
void kiv_client_queue_note_failure(Kiv_Client *c) {
    c->request_queue.num_failed += 1;
    kiv_client_queue_mark_current_failed(c);
}

// Only the front is looked at, so an entry that needs the connection holds back offline ones
// behind it. The same test comes before the removal of a finished entry, which therefore also
// waits until the connection can take a request.
bool kiv_client_can_process_request_queue(const Kiv_Client *c) {
    if (c->request_queue.requests.empty()) return false;
    if (c->request_queue.requests.front().can_run_offline) return true;
    return c->connection->state == Kiv_Connection_State::AUTHENTICATED &&
           kiv_connection_can_push_request(c->connection);
}

// Aborts, logged, a request whose project or branch the workspace is not on.
static bool is_on_required_place(Kiv_Client *c, const Kiv_Queued_Request &r) {
    // Project 0 means the entry may run anywhere, and below, branch 0 means any branch of the
    // required project.
    if (r.project_id == 0) return true;
    Kiv_Client_Branch here = kiv_client_get_branch(c);
    if (!here.project || here.project->data.id != r.project_id) {
        Kiv_Project *required = kiv_client_get_project(c, r.project_id);
        std::string_view name = required ? std::string_view(required->data.name) : kiv_project_id_tprint(r.project_id);
        log_error("Queued request % requires being on project %, aborting.", r.type, name);
        log_debug("Cannot process queued request %", r.type);
        return false;
    }
    // From here on `here.project` is not null, which the branch lookup below relies on.
    if (r.branch_id == 0) return true;
    if (!here.branch || here.branch->data.id != r.branch_id) {
        Kiv_Branch *required = kiv_project_get_branch_by_id(here.project, r.branch_id);
        std::string_view name = required ? std::string_view(required->data.name) : tprint("[branch:%]", r.branch_id);
        log_error("Queued request % requires being on branch %, aborting.", r.type, name);
        log_debug("Cannot process queued request %", r.type);
        return false;
    }
    return true;
}

// Each call takes at most one step: it erases a finished front, ends one that is in the wrong
// place, or runs the front's procedure once. A procedure that returns false stays RUNNING and is
// called again on a later pass.
void kiv_client_process_queued_requests(Kiv_Client *c) {
    Kiv_Client_Request_Queue &queue = c->request_queue;
    if (!kiv_client_can_process_request_queue(c)) return;
    c->ws.is_working = true;
    Kiv_Queued_Request *front = &queue.requests.front();
    if (front->state == Kiv_Queued_Request_State::FINISHED) {
        log_debug("Finished processing queued request % (id: %)", front->type, front->id);
        kiv_queued_request_reset(front);
        queue.requests.erase(queue.requests.begin());
        return;
    }
    if (front->state == Kiv_Queued_Request_State::NONE) {
        log_debug("Started processing queued request % (id: %)", front->type, front->id);
        front->state = Kiv_Queued_Request_State::RUNNING;
    }
    // Checked on every pass, not just the first, so an entry that takes several passes also ends
    // if the workspace has moved elsewhere in between.
    if (!is_on_required_place(c, *front)) {
        front->state = Kiv_Queued_Request_State::FINISHED;
        return;
    }

    // The current id lets kiv_client_queue_note_failure mark this entry from anywhere below the
    // procedure; the earlier value is put back at the end.
    u64 saved_current = queue.current_request_id;
    queue.current_request_id = front->id;
    queue.is_processing = true;
    // Entries created meanwhile wait aside, so the front stays where it is.
    bool done = front->proc ? front->proc(c, front) : true;
    // Has to come before the insertion below, which may move the entries and invalidate `front`.
    if (done) front->state = Kiv_Queued_Request_State::FINISHED;
    Array<Kiv_Queued_Request> &waiting = queue.requests_waiting_add;
    // The new entries go ahead of their creator, in order of creation. If 7 created 8 and 9, the
    // list becomes [8, 9, 7]: 7 is resumed or erased only after both are gone.
    queue.requests.insert(queue.requests.begin(), std::make_move_iterator(waiting.begin()),
                          std::make_move_iterator(waiting.end()));
    // The insertion leaves moved-from entries behind; the swap drops them together with the list's
    // storage.
    Array<Kiv_Queued_Request>().swap(waiting);
    queue.is_processing = false;
    queue.current_request_id = saved_current;
}

// A text that reads as an id is never tried as a name: if no project has that id, the result is
// null even when a project is called so.
Kiv_Project *kiv_client_find_project(Kiv_Client *c, std::string_view text) {
    u32 id = kiv_string_to_project_id(text);
    if (id != 0) return kiv_client_get_project(c, id);
    return kiv_project_db_get(&c->project_db, text);
}

// ---- The two syncs --------------------------------------------------------------

static bool kiv_queued_admin_log_sync_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    const Kiv_Queued_Admin_Log_Sync &d = q->data.admin_log_sync;
    kiv_client_sync_admin_log(c, d.sync_project, (u64)d.print_mask, d.project_id_or_name, d.cl_id);
    return true;
}

void kiv_client_queue_admin_log_sync(Kiv_Client *c, bool sync_project, u64 print_mask,
                                     std::string_view project_id_or_name, u32 cl_id) {
    Kiv_Queued_Request *q = kiv_queued_request_create(c, Q::ADMIN_LOG_SYNC, 0, 0);
    q->proc = &kiv_queued_admin_log_sync_proc;
    Kiv_Queued_Admin_Log_Sync &d = q->data.admin_log_sync;
    d.sync_project = sync_project;
    d.print_mask = (Kiv_Client_Print_Mask)print_mask;
    // Copied because the caller's text may be gone by the time the entry runs.
    d.project_id_or_name = std::string(project_id_or_name);
    d.cl_id = cl_id;
}

static bool kiv_queued_project_sync_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    std::string_view text = q->data.project_sync.project_id_or_name;
    Kiv_Project *p = kiv_client_find_project(c, text);
    if (!p) {
        // Parsed again only to choose the message; the lookup above has already failed.
        u32 id = kiv_string_to_project_id(text);
        if (id != 0)
            log_error("No project with id % exists.", id);
        else
            log_error("No project with name % exists.", text);
        // The failure is recorded separately from the return value: returning false would keep the
        // entry at the front and repeat the lookup on each pass.
        kiv_client_queue_note_failure(c);
        return true;
    }
    kiv_client_sync_project(c, p->data.id);
    return true;
}

void kiv_client_queue_project_sync(Kiv_Client *c, std::string_view project_id_or_name) {
    // Only the syncs created by the same running procedure count as duplicates.
    for (const Kiv_Queued_Request &q : c->request_queue.requests_waiting_add) {
        // Compares the texts as given, so a project named once by id and once by name is synced
        // twice.
        if (q.type == Q::PROJECT_SYNC && q.data.project_sync.project_id_or_name == project_id_or_name) {
            log_debug("Discarding project sync for %, there'a already one queued up", project_id_or_name);
            return;
        }
    }
    Kiv_Queued_Request *q = kiv_queued_request_create(c, Q::PROJECT_SYNC, 0, 0);
    q->proc = &kiv_queued_project_sync_proc;
    q->data.project_sync.project_id_or_name = std::string(project_id_or_name);
}

// Id 0 stands for the workspace's project; without one nothing is queued.
void kiv_client_queue_project_sync(Kiv_Client *c, u32 project_id) {
    if (project_id == 0 && c->workspace) project_id = c->workspace->project_id;
    if (project_id == 0) return;
    // Written out as text, id 3 becomes "3" and shares the duplicate check with a sync asked for
    // by that text.
    kiv_client_queue_project_sync(c, tprint("%", project_id));
}
