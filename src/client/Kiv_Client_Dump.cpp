// A readable picture of one client in its log, for the debug menu and for a
// get or shelve that seems stuck.
#include "client/Kiv_Client.h"
#include "net/Kiv_Network_Buffer.h"
#include "protocol/Kiv_Command_Print.h"
#include "repo/Kiv_Cl_Expression.h"
#include "repo/Kiv_Ids.h"
#include "util/Kiv_Utils.h"
#include "workspace/Kiv_Ws_File_Tree.h"

// A time since a stamp, where a stamp of 0 was never set.
static std::string_view since_tprint(f64 now, f64 stamp) {
    // Without the check for 0, a stamp that was never set would show the whole time since the
    // program's start as if it were a duration.
    return stamp == 0 ? std::string_view("not started") : kiv_time_tprint(now - stamp);
}

// Serves both lists of the request queue. The number in front is the position in the list, not the
// request's id, which is printed beside it.
static void log_queued(std::span<const Kiv_Queued_Request> requests) {
    for (size_t i = 0; i < requests.size(); i++) {
        const Kiv_Queued_Request &r = requests[i];
        log_info("  %: id=%, type=%, state: %", i, r.id, r.type, r.state);
    }
}

// Shared by shelves and gets, whose transfers have the same type.
static void log_transfers(std::span<const Kiv_Asset_Transfer> transfers) {
    log_info(" transfers: %", transfers.size());
    for (size_t i = 0; i < transfers.size(); i++) {
        const Kiv_Asset_Transfer &t = transfers[i];
        log_info("  %: %, size=%, state=%", i, kiv_asset_id_tprint(t.asset_id), kiv_size_tprint(t.size), t.state);
    }
}

// Locators that no longer name a file are counted but not listed.
static void log_files(Kiv_Workspace *workspace, std::string_view title, std::span<const Flat_Array_Locator> files) {
    log_info(" %: %", title, files.size());
    for (size_t i = 0; i < files.size(); i++) {
        // The numbers are positions in the full list, so a gap in them shows a stale locator: of
        // three with the second one gone, 0 and 2 are listed under a count of 3.
        if (Kiv_Workspace_File *file = kiv_ws_file_get(workspace, files[i])) log_info("  %: %", i, file->relative_path);
    }
}

// Several shelves can be in progress at once, so each gets its own block. Acknowledged counts that
// stay behind the sent ones show a shelve that is waiting for the other end.
static void log_shelves(const Kiv_Client *c, f64 now) {
    log_info("Shelves In Progress: %", c->shelves_in_progress.size());
    for (const Kiv_Changelist_Shelve &s : c->shelves_in_progress) {
        log_info(" id: %", s.id);
        log_info(" state: %", s.state);
        log_info(" project id: %", s.project_id);
        log_info(" branch id: %", s.branch_id);
        log_info(" cl id: %", kiv_cl_id_tprint(s.cl_id));
        log_info(" c_req: %", s.client_request_id);
        log_info(" time: %", since_tprint(now, s.start_time));
        log_info(" num renames: %", s.num_renames);
        log_info(" progress ack: % / %", s.index_ack, s.index_sent);
        log_info(" bytes: %, ack=% / %", kiv_size_tprint(s.bytes_size), kiv_size_tprint(s.bytes_ack),
                 kiv_size_tprint(s.bytes_sent));
        log_transfers(s.transfers);
    }
}

// The progress lines depend on the state, because index_ack is used again from one phase to the
// next and means nothing without knowing which phase it counts.
static void log_get(const Kiv_Changelist_Get &g, f64 now) {
    using State = Kiv_Changelist_Get_State;
    log_info("Get In Progress");
    log_info(" id: %", g.id);
    log_info(" type: %", g.type);
    log_info(" state: %", g.state);
    log_info(" project id: %", g.project_id);
    log_info(" branch id: %", g.branch_id);
    log_info(" shelf id: %", kiv_shelf_id_tprint(g.shelf_id));
    log_info(" c_req: %", g.client_request_id);
    log_info(" time: %", kiv_time_tprint(now - g.start_time));
    log_info(" assets: %", g.assets.size());
    for (size_t i = 0; i < g.assets.size(); i++) {
        const Kiv_Shelve_Asset &a = g.assets[i].shelve_asset;
        log_info("  %: % % (%)", i, kiv_asset_id_tprint(a.asset_id), kiv_shelf_id_tprint(a.cl_id, a.cl_revision),
                 g.assets[i].action);
    }
    // Printed right below the assets while their ids are being sent. The same two counters come
    // after the transfers while downloading, so each line stands under the list it belongs to.
    if (g.state == State::SENDING_ASSET_IDS) log_info("  progress ack: % / %", g.index_ack, g.index_sent);
    log_transfers(g.transfers);
    if (g.state == State::DOWNLOADING) log_info("  progress ack: % / %", g.index_ack, g.index_sent);
    log_info("  bytes: % / %", kiv_size_tprint(g.bytes_ack), kiv_size_tprint(g.bytes_size));
    // While copying, index_ack is measured against the number of assets instead of index_sent.
    if (g.state == State::COPYING) log_info(" progress: % / %", g.index_ack, g.assets.size());
}

// Times and progress are printed only for phases that have been reached. Each time since a start
// runs up to now, so "time rebuilding" covers everything since the reconcile began and not just
// its first phase.
static void log_reconcile(Kiv_Client *c, f64 now) {
    using State = Kiv_Client_Reconcile_State;
    const Kiv_Client_Reconcile &r = c->ws.reconcile_in_progress;
    log_info("Reconcile In Progress");
    log_info(" state: %", r.state);
    log_info(" type: %", r.type);
    log_info(" revert changes: %", r.revert_local_changes);
    log_info(" is first: %", r.is_first_reconcile);
    log_info(" time rebuilding: %", kiv_time_tprint(now - r.time_started));
    // Relies on the order of the enum's values: states from COMPUTING_CHECKSUMS on have their
    // checksum start time printed. A new state has to be placed with this comparison in mind.
    if (r.state >= State::COMPUTING_CHECKSUMS)
        log_info(" time computing checksums: %", kiv_time_tprint(now - r.time_started_checksums));
    if (r.state == State::RECONCILING)
        log_info(" time reconciling: %", kiv_time_tprint(now - r.time_started_reconciling));
    log_info(" time loading fs data: %", kiv_time_tprint(r.time_loading_fs_data));
    if (!r.reconcile_paths.empty()) {
        log_info(" paths: %", r.reconcile_paths.size());
        for (size_t i = 0; i < r.reconcile_paths.size(); i++) {
            const Kiv_Reconcile_Path &p = r.reconcile_paths[i];
            log_info("  %: % (%)", i, p.full_path, file_change_events_tprint(p.events));
        }
        // progress_index is shared between phases. It counts paths while the files are rebuilt
        // and, further down, files while checksums are computed, so each line checks the state
        // first.
        if (r.state == State::REBUILDING_WS_FILES)
            log_info("  progress: % / %", r.progress_index, r.reconcile_paths.size());
    }
    log_files(c->workspace, "files need checksums", r.ws_files_need_checksums);
    if (!r.ws_files_need_checksums.empty() && r.state == State::COMPUTING_CHECKSUMS)
        log_info("  progress: % / %", r.progress_index, r.ws_files_need_checksums.size());
    log_info(" bytes to checksum: % / %", kiv_size_tprint(r.checksum_bytes_read),
             kiv_size_tprint(r.checksum_bytes_size));
    log_files(c->workspace, "files need locks", r.ws_files_need_lock);
}

static void log_network(Kiv_Connection *conn, f64 now) {
    log_info("Network");
    log_info(" connection id: %", conn->id);
    log_info(" user id: %", conn->user_id);
    log_info(" state: %", conn->state);
    // Tells whether a message could be sent right now. The state test relies on the enum's order
    // and comes first, so the buffer is only measured from AUTHENTICATING on. The room must be in
    // one piece; free space split in two doesn't count. A false in a later state therefore points
    // to a full outgoing buffer.
    bool can_push = conn->state >= Kiv_Connection_State::AUTHENTICATING &&
                    kiv_network_buffer_contiguous_room(conn->socket.outgoing_buffer) >= KIV_NETWORK_FRAME_ROOM;
    log_info(" can push net message: %", can_push);
    log_info(" requests: %", conn->requests.count);
    for (s64 i = 0; i < conn->requests.count; i++) {
        const Kiv_Command_Request *r = get(&conn->requests, i);
        // A processing time of "not started" marks a request that was created but has not been
        // taken up yet.
        log_info("  [%] %: c_req=%, t_creation=%, t_processing=%", r->id, r->type, r->client_request_id,
                 since_tprint(now, r->time_created), since_tprint(now, r->time_started_processing));
    }
    log_info("  is full: %", conn->requests.count >= KIV_CONNECTION_MAX_REQUESTS);
    const Kiv_Held_Notifications &held = conn->notifications;
    // Entries before current_index are left out of both the count and the list: with 10 entries
    // and an index of 4, it reports 6 and lists from the fifth. The size is made signed before the
    // subtraction.
    log_info(" notifications: %", (s64)held.entries.size() - held.current_index);
    for (size_t i = (size_t)held.current_index; i < held.entries.size(); i++)
        log_info("  %", kiv_notification_tprint(held.entries[i]));
}

void kiv_client_log_internal_state(Kiv_Client *c) {
    // Read once and passed on, so that all times in one dump are measured to the same moment and
    // can be compared.
    f64 now = seconds_since_init();
    log_warn("---- Internal State Start ----");
    log_info("state: %", c->ws.state);
    const Kiv_Client_Request_Queue &queue = c->request_queue;
    log_info("Queued Requests");
    log_info(" current req id: %", queue.current_request_id);
    log_info(" num requests: %", queue.requests.size());
    log_queued(queue.requests);
    log_info(" num requests waiting add: %", queue.requests_waiting_add.size());
    // New requests can sit here before they join the main list, so one that seems lost from the
    // queue may show up in this part.
    log_queued(queue.requests_waiting_add);

    // This is the reconcile that has been asked for, not the one that is running; log_reconcile
    // prints that one. Both can appear in the same dump.
    const Kiv_Reconcile_Request &wanted = c->ws.reconcile_request;
    log_info("wants to reconcile? %", wanted.type);
    if (wanted.type != Kiv_Reconcile_Type::NONE) {
        log_info(" revert changes: %", wanted.revert_local_changes);
        log_info(" reload locks: %", wanted.reload_locks);
        // ignore_cache is a pointer, and only whether it is set gets logged.
        log_info(" ignore cache: %", wanted.ignore_cache != nullptr);
        log_info(" paths: %", wanted.paths.size());
        for (const Kiv_Reconcile_Path &p : wanted.paths)
            log_info("  % (%)", p.full_path, file_change_events_tprint(p.events));
    }

    // Only the work of the current state is printed, as the data of the others doesn't describe
    // anything in progress. There is no default case, so a compiler that warns about unhandled
    // enum values will point here when a state is added.
    switch (c->ws.state) {
        case Kiv_Client_State::SHELVING: log_shelves(c, now); break;
        case Kiv_Client_State::GETTING: log_get(c->get, now); break;
        case Kiv_Client_State::RECONCILING: log_reconcile(c, now); break;
        case Kiv_Client_State::IDLE: break;
    }
    // Logged in every state, idle included, since a get or shelve can be stuck because of the
    // connection.
    log_network(c->connection, now);
    log_warn("---- Internal State End ----");
}
