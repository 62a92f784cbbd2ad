// The queue of operations: one runs at a time from the front while the client
// is idle, when it may run offline or the connection can take a request.
// Only the operations of the syncs exist so far.
#include "client/Kiv_Client.h"
#include "repo/Kiv_Ids.h"

static bool run_admin_log_sync(Kiv_Client *c, Kiv_Queued_Request *q) {
    kiv_client_sync_admin_log(c, q->sync_project, q->print_mask, q->text, q->cl_id);
    return true;
}

static bool run_project_sync(Kiv_Client *c, Kiv_Queued_Request *q) {
    kiv_client_sync_project(c, q->project_id);
    return true;
}

static Kiv_Queued_Request *add(Kiv_Client *c, Kiv_Queued_Request_Type type, Kiv_Queued_Request_Proc proc) {
    Kiv_Client_Request_Queue &queue = c->request_queue;
    Array<Kiv_Queued_Request> &list = queue.is_processing ? queue.requests_waiting_add : queue.requests;
    Kiv_Queued_Request &q = list.emplace_back();
    q.id = ++queue.last_request_id;
    q.type = type;
    q.proc = proc;
    return &q;
}

static bool queued(const Kiv_Client *c, Kiv_Queued_Request_Type type, u32 project_id) {
    for (const Array<Kiv_Queued_Request> *list : {&c->request_queue.requests, &c->request_queue.requests_waiting_add})
        for (const Kiv_Queued_Request &q : *list)
            if (q.type == type && q.project_id == project_id && q.state != Kiv_Queued_Request_State::RUNNING)
                return true;
    return false;
}

void kiv_client_queue_project_sync(Kiv_Client *c, u32 project_id) {
    if (project_id == 0 && c->workspace) project_id = c->workspace->project_id;
    if (!kiv_client_get_project(c, project_id)) return;
    if (queued(c, Kiv_Queued_Request_Type::PROJECT_SYNC, project_id)) {
        log_info("Discarding project sync for %, there'a already one queued up", project_id);
        return;
    }
    Kiv_Queued_Request *q = add(c, Kiv_Queued_Request_Type::PROJECT_SYNC, &run_project_sync);
    q->project_id = project_id;
    q->text = std::to_string(project_id);
}

void kiv_client_queue_admin_log_sync(Kiv_Client *c, bool sync_project, u64 print_mask,
                                     std::string_view project_id_or_name, u32 cl_id) {
    Kiv_Queued_Request *q = add(c, Kiv_Queued_Request_Type::ADMIN_LOG_SYNC, &run_admin_log_sync);
    q->sync_project = sync_project;
    q->print_mask = print_mask;
    q->text = std::string(project_id_or_name);
    q->cl_id = cl_id;
}

bool kiv_client_queue_is_empty(const Kiv_Client *c) {
    return c->request_queue.requests.empty() && c->request_queue.requests_waiting_add.empty();
}

bool kiv_client_front_request_can_run(const Kiv_Client *c) {
    if (c->request_queue.requests.empty()) return false;
    const Kiv_Queued_Request &front = c->request_queue.requests.front();
    return front.can_run_offline || (c->connection->state == Kiv_Connection_State::AUTHENTICATED &&
                                     kiv_connection_can_push_request(c->connection));
}

void kiv_client_process_queued_requests(Kiv_Client *c) {
    Kiv_Client_Request_Queue &queue = c->request_queue;
    if (kiv_client_front_request_can_run(c)) {
        Kiv_Queued_Request *front = &queue.requests.front();
        front->state = Kiv_Queued_Request_State::RUNNING;
        queue.current_request_id = front->id;
        queue.is_processing = true;
        c->ws.is_working = true;
        bool finished = front->proc(c, front);
        queue.is_processing = false;
        queue.current_request_id = 0;
        if (finished) queue.requests.erase(queue.requests.begin());
    }
    for (Kiv_Queued_Request &q : queue.requests_waiting_add) queue.requests.push_back(std::move(q));
    queue.requests_waiting_add.clear();
}
