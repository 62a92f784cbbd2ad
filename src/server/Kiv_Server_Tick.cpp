// The server's tick: the pending accepts, then passes over the connections
// (time-outs, one request each, connection work, one received message each,
// removal) until none has work that needs no waiting or the tick's time is
// used up; notifications received from clients; the recipient lists.
#include <algorithm>
#include <unordered_map>
#include <utility>

#include "app/Kiv_Main_Loop.h"
#include "Platform/Platform_Save_Writer.h"
#include "Platform/Platform_Signals.h"
#include "server/Kiv_Server.h"
#include "server/Kiv_Server_Hooks.h"
#include "server/Kiv_Server_Shelve.h"

static bool logged_in(const Kiv_Connection *c) { return c->state == Kiv_Connection_State::AUTHENTICATED; }

// Every pending peer, up to a bound, so that a flood of connections is
// drained in a few ticks instead of keeping everyone else queued behind it.
// A peer whose address already holds its share of connections that are not
// logged in, or one beyond the total share, is closed at once.
static void accept_pending(Kiv_Server *server) {
    std::unordered_map<std::string, s64> waiting_by_host;
    s64 waiting = 0;
    bool counted = false;
    s64 closed = 0;
    for (s64 n = 0; n < KIV_SERVER_ACCEPTS_PER_TICK; n++) {
        Kiv_Socket socket;
        if (!kiv_network_accept(&server->socket, server->config.firewall_enabled, &socket)) break;
        if (!counted) {
            for (const Kiv_Connection *c : server->connections) {
                if (logged_in(c) || c->state == Kiv_Connection_State::DISCONNECTED) continue;
                waiting_by_host[c->socket.host] += 1;
                waiting += 1;
            }
            counted = true;
        }
        s64 &from_host = waiting_by_host[socket.host];
        if (from_host >= server->max_unauthenticated_per_address || waiting >= KIV_SERVER_MAX_UNAUTHENTICATED) {
            kiv_network_close(&socket);
            closed += 1;
            continue;
        }
        from_host += 1;
        waiting += 1;
        server->last_connection_id += 1;
        Kiv_Connection *c = kiv_connection_create();
        c->id = server->last_connection_id;
        kiv_connection_log(c, Kiv_Log_Level::INFO, "Accepted new connection from %", socket.host);
        if (!kiv_connection_open_accepted(c, &socket)) {
            kiv_connection_destroy(c);  // the TLS layer logged why
            continue;
        }
        server->connections.push_back(c);
    }
    if (closed > 0)
        kiv_log(Kiv_Log_Level::WARN,
                "Closed % new connections at once: their address already had % connections that were not logged in "
                "(at most % from all addresses)",
                closed, server->max_unauthenticated_per_address, KIV_SERVER_MAX_UNAUTHENTICATED);
}

// The saves are flushed by the writer thread, and what a connection was
// told after a save waits for its flush. A flush that failed is logged, and
// every connection with bytes waiting for a save that is not on the disk is
// closed: nothing it has not been told yet may reach it.
static void drop_connections_of_failed_flushes(Kiv_Server *server) {
    for (const std::string &text : save_writer_take_failure_texts()) log_error("Failed to flush %", text);
    const u64 failures = save_writer_failures();
    if (failures == server->save_failures_seen) return;
    server->save_failures_seen = failures;
    for (Kiv_Connection *c : server->connections) {
        if (c->state == Kiv_Connection_State::DISCONNECTED || !kiv_connection_waits_for_saves(c)) continue;
        kiv_connection_log(c, Kiv_Log_Level::ERROR, "Disconnecting: what it was to be sent waits for a save that failed");
        c->state = Kiv_Connection_State::DISCONNECTED;
    }
}

// A request the next pass can start, without waiting for the socket or
// for the upload workers.
static bool can_dispatch(const Kiv_Connection *c) {
    bool may_dispatch = c->state == Kiv_Connection_State::AUTHENTICATING || c->state == Kiv_Connection_State::AUTHENTICATED;
    return may_dispatch && c->requests.count > 0 && kiv_connection_has_room(c) && !kiv_server_upload_waits(c);
}

static std::string_view address_tprint(const Kiv_Connection *c) {
    if (c->socket.port.empty()) return tprint("%", c->socket.host);
    return tprint("%:%", c->socket.host, c->socket.port);
}

// The message half of a connection step; true when the connection must go.
static bool receive_one(Kiv_Server *server, Kiv_Connection *c) {
    if (c->state == Kiv_Connection_State::DISCONNECTED || c->requests.count >= KIV_CONNECTION_MAX_REQUESTS) return false;
    Kiv_Network_Message message;
    Kiv_Network_Message_Result r = kiv_network_message_deserialize(c, &message);
    if (r == Kiv_Network_Message_Result::NOTHING) return false;
    if (r == Kiv_Network_Message_Result::INVALID) {
        kiv_connection_log(c, Kiv_Log_Level::ERROR, "Received corrupt message from client. Assuming it's compromised, diconnecting");
        Kiv_Command_Error ignored = Kiv_Command_Error::NONE;
        std::string host = c->socket.host;
        kiv_server_add_blacklist(server, c, host, Kiv_Blacklist_Reason::MESSAGE_SIZE_INVALID, &ignored);
        return true;
    }
    switch (message.type) {
        case Kiv_Network_Message_Type::REQUEST: {
            push(&c->requests, std::move(message.request));  // room was checked before the read
            return false;
        }
        case Kiv_Network_Message_Type::RESPONSE:
            kiv_connection_log(c, Kiv_Log_Level::ERROR,
                               "Received a response command from client. Assuming it's compromised, diconnecting");
            kiv_command_reset(&message.response);
            return true;
        case Kiv_Network_Message_Type::NOTIFICATION:
            kiv_server_handle_notification(server, c, &message.notification);
            return false;
        default: return false;
    }
}

// When the next time-driven work of an idle server is due, on the tick clock.
static f64 next_due(const Kiv_Server *server) {
    f64 wait = KIV_SERVER_LONGEST_IDLE_WAIT;
    for (const Kiv_Connection *c : server->connections) {
        wait = std::min(wait, kiv_connection_seconds_to_timeout(c));
        wait = std::min(wait, kiv_connection_bandwidth_seconds_to_step(c->bandwidth_stats));
    }
    return kiv_tick_clock() + wait;
}

Kiv_Server_Update_Result kiv_server_update(Kiv_Server *server, f32 delta_time) {
    Kiv_Server_Update_Result result;
    f64 start = kiv_tick_clock();
    if (stop_signals_received() > 0) {
        kiv_server_stop(server);
        result.quit = true;
        return result;
    }
    // The seconds of an idle wait passed before this tick's traffic: what
    // it brings counts in the traffic histories' seconds as they are now.
    const f64 tick = 1.0 / KIV_SERVER_TICK_RATE;
    if (std::exchange(server->asked_idle_wait, false) && delta_time > tick) {
        for (Kiv_Connection *c : server->connections)
            kiv_connection_advance_bandwidth(&c->bandwidth_stats, delta_time - tick);
        delta_time = (f32)tick;
    }
    drop_connections_of_failed_flushes(server);
    kiv_server_save_waiting_branches(server, false);
    accept_pending(server);

    // A request is only started while the tick has time left, even in the
    // middle of a pass: fifty busy connections would otherwise make one pass,
    // and so one tick, fifty requests long. The first connection left waiting
    // leads the next tick's first pass, so none waits twice.
    Kiv_Connection *first_left_waiting = nullptr;
    for (;;) {
        if (!kiv_has_time_left_in_tick()) {
            result.idle = false;
            break;
        }
        if (server->connections.empty()) {
            result.idle = true;
            break;
        }
        // A connection that only waits for its socket (the rest of a frame,
        // room to send) is idle: the main loop's wait wakes the server when
        // its socket is ready.
        bool all_idle = true;
        for (size_t i = 0; i < server->connections.size();) {
            Kiv_Connection *c = server->connections[i];
            bool remove = kiv_connection_check_timeouts(c);
            if (!remove && can_dispatch(c)) {
                if (kiv_has_time_left_in_tick()) {
                    if (kiv_server_handle_request(server, c)) result.quit = true;
                    save_writer_go();
                } else if (!first_left_waiting) {
                    first_left_waiting = c;
                }
            }
            bool more_traffic = kiv_connection_update(c).more_traffic;
            if (!remove) remove = receive_one(server, c);
            if (!remove && logged_in(c)) kiv_server_upload_take_ahead(server, c);
            if (!remove && c->state != Kiv_Connection_State::DISCONNECTED) {
                if (more_traffic || can_dispatch(c)) all_idle = false;
                i++;
                continue;
            }
            if (c == first_left_waiting) first_left_waiting = nullptr;
            server->connections[i] = server->connections.back();
            server->connections.pop_back();
            if (c->user_id != 0)
                kiv_connection_log(c, Kiv_Log_Level::INFO, "% disconnected from %", kiv_user_id_tprint(c->user_id), address_tprint(c));
            else
                kiv_connection_log(c, Kiv_Log_Level::WARN, "Client not authenticated from % disconnected", address_tprint(c));
            kiv_server_destroy_client_connection(server, c);
        }
        if (all_idle) {
            // Rather than sleep while the upload it waits for is still queued
            // for a busy (or starved) worker, the tick compresses it itself.
            bool helped = false;
            for (Kiv_Connection *c : server->connections)
                if (kiv_server_upload_help(c)) helped = true;
            if (helped) continue;
            result.idle = true;
            break;
        }
    }
    if (first_left_waiting) {
        result.idle = false;
        auto at = std::find(server->connections.begin(), server->connections.end(), first_left_waiting);
        std::rotate(server->connections.begin(), at, server->connections.end());
    }
    // Saves made outside a request (a connection's work dropped) go too.
    save_writer_go();
    for (Kiv_Connection *c : server->connections) kiv_connection_advance_bandwidth(&c->bandwidth_stats, delta_time);
    // What ends the wait after this tick: a peer knocking, or a connection's socket.
    kiv_loop_wait_for(Wait_Descriptor{server->socket.handle.fd, true, false});
    for (const Kiv_Connection *c : server->connections) kiv_loop_wait_for(kiv_connection_wait_descriptor(c));
    if (result.quit) kiv_server_stop(server);
    // Requests wake it through the sockets, finished work through the wake signal.
    if (result.idle && !result.quit) {
        result.wake_at = next_due(server);
        server->asked_idle_wait = true;
    }
    result.seconds = kiv_tick_clock() - start;
    if (result.seconds > server->longest_update_seconds) server->longest_update_seconds = result.seconds;
    if (result.seconds > 1.0 / KIV_SERVER_TICK_RATE)
        kiv_log(Kiv_Log_Level::DEBUG, "Slow server update: % ms (% connections)", result.seconds * 1000.0, server->connections.size());
    return result;
}

void kiv_server_destroy_client_connection(Kiv_Server *server, Kiv_Connection *connection) {
    // Its shelves leave no files and no busy changelist behind; a commit that
    // will never come no longer holds back their hooks.
    kiv_server_abort_all_shelves(server, connection);
    kiv_server_release_shelve_hooks(server, connection);
    kiv_server_release_connection_work(server, connection);
    // Disconnecting cancels and frees the get it holds.
    kiv_connection_destroy(connection);
}

Array<Kiv_Connection *> kiv_server_get_connections_talloc(Kiv_Server *server, u32 project_id, u32 branch_id) {
    Array<Kiv_Connection *> list;
    if (project_id == 0 || branch_id == 0) return list;
    for (Kiv_Connection *c : server->connections)
        if (c->state == Kiv_Connection_State::AUTHENTICATED && c->full_cl_id.project_id == project_id &&
            c->full_cl_id.branch_id == branch_id)
            list.push_back(c);
    return list;
}

Array<Kiv_Connection *> kiv_server_get_other_connections_talloc(Kiv_Server *server, const Kiv_Connection *connection,
                                                                 u32 project_id, u32 branch_id) {
    Array<Kiv_Connection *> list;
    for (Kiv_Connection *c : server->connections) {
        if (c->id == connection->id || c->state != Kiv_Connection_State::AUTHENTICATED) continue;
        if (project_id != 0 && c->full_cl_id.project_id != project_id) continue;
        if (project_id != 0 && branch_id != 0 && c->full_cl_id.branch_id != branch_id) continue;
        list.push_back(c);
    }
    return list;
}

void kiv_server_handle_notification(Kiv_Server *server, Kiv_Connection *c, Kiv_Notification *n) {
    std::string_view wrong;
    switch (n->type) {
        case Kiv_Notification_Type::HEARTBEAT:
            kiv_connection_heartbeat_received(c, n->data.heartbeat.is_debugging);
            kiv_connection_log(c, Kiv_Log_Level::DEBUG, n->data.heartbeat.is_debugging ? "Received heartbeat (debugging)" : "Received heartbeat");
            break;
        case Kiv_Notification_Type::CURRENT_CHANGELIST:
            // Before login a peer may not steer who gets which notifications.
            if (c->state != Kiv_Connection_State::AUTHENTICATED) break;
            c->full_cl_id = n->data.current_changelist.full_cl_id;
            kiv_server_send_locks_notification(server, c);
            break;
        case Kiv_Notification_Type::SHUTTING_DOWN: wrong = "shutting down"; break;
        case Kiv_Notification_Type::ADMIN_LOG_CHANGED: wrong = "admin log changed"; break;
        case Kiv_Notification_Type::CL_SHELVED: wrong = "changelist shelved"; break;
        case Kiv_Notification_Type::CL_COMMITTED: wrong = "changelist committed"; break;
        case Kiv_Notification_Type::COMMITTED_CL_CHANGED: wrong = "committed changelist changed"; break;
        case Kiv_Notification_Type::LOCK_CHANGES: wrong = "lock changes"; break;
        case Kiv_Notification_Type::LOCK_REQUEST: wrong = "lock request"; break;
        case Kiv_Notification_Type::LOCK_RESPONSE: wrong = "lock response"; break;
    }
    if (!wrong.empty())
        kiv_connection_log(c, Kiv_Log_Level::ERROR, "Trying to handle a % notification in the server, this should never happen", wrong);
    kiv_notification_reset(n);
}
