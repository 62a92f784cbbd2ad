// The server's tick: the pending accepts, then passes over the connections
// (time-outs, one request each, connection work, one received message each,
// removal) until none has work that needs no waiting or the tick's time is
// used up; notifications received from clients; the recipient lists.
//
// Sections: the door - passes over the connections - the tick - connections and recipients - notifications from
// clients.
#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include "Platform/Platform_Save_Writer.h"
#include "Platform/Platform_Signals.h"
#include "Platform/Platform_Wait.h"
#include "app/Kiv_App.h"
#include "app/Kiv_Main_Loop.h"
#include "server/Kiv_Server.h"
#include "server/Kiv_Server_Door.h"
#include "server/Kiv_Server_Handshakes.h"
#include "server/Kiv_Server_Hooks.h"
#include "server/Kiv_Server_Shelve.h"
#include "server/Kiv_Server_Unanswered_Shelves.h"

// ---- The door -------------------------------------------------------------------

static bool logged_in(const Kiv_Connection *c) { return c->state == Kiv_Connection_State::AUTHENTICATED; }

static Kiv_Door_Limits door_limits(const Kiv_Server *server) {
    Kiv_Door_Limits limits;
    limits.per_address = server->max_unauthenticated_per_address;
    limits.per_prefix = std::max(limits.per_address, KIV_SERVER_MAX_UNAUTHENTICATED_PER_PREFIX);
    limits.total = KIV_SERVER_MAX_UNAUTHENTICATED;
    limits.kept_for_new_addresses = KIV_SERVER_UNAUTHENTICATED_KEPT_FOR_NEW_ADDRESSES;
    limits.grace_seconds = KIV_SERVER_DOOR_GRACE_SECONDS;
    return limits;
}

// The connections not logged in yet, by address and by network, as the
// door weighs a newcomer against them.
struct Door_Waiting {
    Array<Kiv_Connection *> connections;  // in acceptance order: the oldest first
    Array<Kiv_Door_Seat> seats;           // theirs; the networks' names are by_prefix's keys
    Array<const s64 *> of_prefix;         // their networks' counts in by_prefix
    std::unordered_map<std::string, s64> by_host, by_prefix;

    void add(Kiv_Connection *c, Kiv_Door_Progress progress) {
        auto at = by_prefix.try_emplace(kiv_address_prefix(c->socket.host), 0).first;
        at->second += 1;
        by_host[c->socket.host] += 1;
        connections.push_back(c);
        seats.push_back(Kiv_Door_Seat{at->first, 0, progress});
        of_prefix.push_back(&at->second);
    }
    void remove(size_t i) {
        by_host[connections[i]->socket.host] -= 1;
        by_prefix[std::string(seats[i].prefix)] -= 1;
        connections.erase(connections.begin() + (ptrdiff_t)i);
        seats.erase(seats.begin() + (ptrdiff_t)i);
        of_prefix.erase(of_prefix.begin() + (ptrdiff_t)i);
    }
};

static bool waits_at_door(const Kiv_Connection *c) {
    return !c->was_authenticated && c->state != Kiv_Connection_State::DISCONNECTED;
}

static f64 seconds_since_accept(const Kiv_Connection *c) { return kiv_clock_seconds(c->clock) - c->seconds_connected; }

static Kiv_Door_Progress progress_of(const Kiv_Server *server, const Kiv_Connection *c, bool spoke) {
    spoke =
        spoke || c->seconds_last_received != 0 || c->requests.count > 0 || kiv_server_handshake_on_worker(server, c);
    return kiv_door_progress(door_limits(server), seconds_since_accept(c), spoke);
}

static Door_Waiting count_waiting(const Kiv_Server *server) {
    Array<Kiv_Connection *> list;
    for (Kiv_Connection *c : server->connections)
        if (waits_at_door(c)) list.push_back(c);
    std::sort(list.begin(), list.end(), [](const auto *a, const auto *b) { return a->id < b->id; });
    Door_Waiting w;
    for (Kiv_Connection *c : list) w.add(c, progress_of(server, c, false));
    return w;
}

static s64 count_waiting_only(const Kiv_Server *server) {
    return std::count_if(server->connections.begin(), server->connections.end(), waits_at_door);
}

// A connection the door closes to make room: its source is remembered, so
// that coming back at once it finds no room kept for newcomers. (One whose
// peer hung up by itself held no room; it is not remembered.)
static void close_at_door(Kiv_Server *server, Kiv_Connection *c) {
    kiv_door_note_closing(&server->door_closings, c->socket.host, kiv_tick_clock());
    kiv_server_destroy_client_connection(server, c);
}

// Bytes from the peer wait on a socket the loop holds.
static bool bytes_waiting(const Kiv_Connection *c) {
    if (!socket_is_open(c->socket.handle)) return false;
    Wait_Descriptor d{c->socket.handle.fd, true, false};
    return wait_for_descriptors(std::span<const Wait_Descriptor>(&d, 1), 0);
}

// Closes the waiting connection the door gives up for a newcomer, of the
// network (of the busiest ones when empty); false when none may go. One
// that seems never to have spoken is looked at once more before it goes:
// its first bytes may have come since the last tick.
static bool evict_for_newcomer(Kiv_Server *server, Door_Waiting *w, std::string_view prefix) {
    for (size_t i = 0; i < w->seats.size(); i++) w->seats[i].of_prefix = *w->of_prefix[i];
    for (;;) {
        s64 at = kiv_door_victim(w->seats, prefix);
        if (at < 0) return false;
        Kiv_Connection *victim = w->connections[(size_t)at];
        if (w->seats[(size_t)at].progress == Kiv_Door_Progress::SILENT && bytes_waiting(victim)) {
            w->seats[(size_t)at].progress = progress_of(server, victim, true);
            continue;
        }
        w->remove((size_t)at);
        auto in_list = std::find(server->connections.begin(), server->connections.end(), victim);
        *in_list = server->connections.back();
        server->connections.pop_back();
        close_at_door(server, victim);
        return true;
    }
}

// What the network holding most waiting connections holds.
static s64 busiest_prefix_holds(const Door_Waiting &w) {
    s64 most = 0;
    for (const auto &entry : w.by_prefix) most = std::max(most, entry.second);
    return most;
}

// Once the door is nearly full, the connections past their grace time are
// closed, whatever they send: a crowd that trickles bytes, or that comes
// back whenever it is closed, holds each place only that long, and comes
// back no longer into the room kept for newcomers. Its count is told with
// the door's other lines.
static s64 close_overdue(Kiv_Server *server) {
    const Kiv_Door_Limits limits = door_limits(server);
    if (!kiv_door_nearly_full(limits, count_waiting_only(server))) return 0;
    s64 closed = 0;
    for (size_t i = 0; i < server->connections.size();) {
        Kiv_Connection *c = server->connections[i];
        if (!waits_at_door(c) || !kiv_door_overdue(limits, seconds_since_accept(c))) {
            i++;
            continue;
        }
        server->connections[i] = server->connections.back();
        server->connections.pop_back();
        close_at_door(server, c);
        closed += 1;
    }
    return closed;
}

// When the door next closes a connection past its grace time; infinity
// while it is not nearly full.
static f64 seconds_to_next_overdue(const Kiv_Server *server) {
    const Kiv_Door_Limits limits = door_limits(server);
    f64 wait = std::numeric_limits<f64>::infinity();
    if (!kiv_door_nearly_full(limits, count_waiting_only(server))) return wait;
    for (const Kiv_Connection *c : server->connections)
        if (waits_at_door(c)) wait = std::min(wait, std::max(0.0, limits.grace_seconds - seconds_since_accept(c)));
    return wait;
}

// The counts of the lines a flood repeats, each at most once a minute.
static void log_counted(Kiv_Server *server, s64 closed, s64 evicted, s64 overdue) {
    const f64 now = kiv_tick_clock();
    s64 total = 0;
    f64 since = 0;
    auto span = [&] { return since == now ? std::string("at once") : sprint("in % s", (s64)(now - since + 0.5)); };
    if (kiv_log_repeat_due(&server->closed_at_door_log, now, closed, &total, &since))
        kiv_log(Kiv_Log_Level::WARN,
                "Closed % new connections %: their address or its network already held its share of the connections "
                "that were not logged in (at most % an address, % a network, % in all), or all of those were under "
                "way, or only the room kept for newcomers was left and the door had lately closed one of theirs",
                total, span(), server->max_unauthenticated_per_address,
                std::max(server->max_unauthenticated_per_address, KIV_SERVER_MAX_UNAUTHENTICATED_PER_PREFIX),
                KIV_SERVER_MAX_UNAUTHENTICATED);
    if (kiv_log_repeat_due(&server->evicted_at_door_log, now, evicted, &total, &since))
        kiv_log(Kiv_Log_Level::WARN,
                "Closed % connections that were not logged in %, the oldest of the busiest networks, to let in "
                "addresses that held none",
                total, span());
    if (kiv_log_repeat_due(&server->overdue_at_door_log, now, overdue, &total, &since))
        kiv_log(Kiv_Log_Level::WARN,
                "Closed % connections that were not logged in % s after they were accepted %: the connections that "
                "were not logged in held nearly all of their room",
                total, (s64)KIV_SERVER_DOOR_GRACE_SECONDS, span());
    if (kiv_log_repeat_due(&server->unauthenticated_lines_log, now, 0, &total, &since))
        kiv_log(Kiv_Log_Level::INFO,
                "Left out % lines about connections that were not logged in %: only % such connections a minute "
                "are told",
                total, span(), KIV_SERVER_TOLD_UNAUTHENTICATED_PER_MINUTE);
    if (kiv_log_repeat_due(&server->slow_update_log, now, 0, &total, &since))
        kiv_log(Kiv_Log_Level::DEBUG, "% more slow server updates %", total, span());
}

// Every pending peer, up to a bound, so that a flood of connections is
// drained in a few ticks instead of keeping everyone else queued behind it.
// The door shares the connections that are not logged in between networks
// and addresses: a crowd fills its own share, and a newcomer from an address
// that holds nothing still gets in.
static void accept_pending(Kiv_Server *server) {
    const Kiv_Door_Limits limits = door_limits(server);
    s64 overdue = close_overdue(server);
    std::optional<Door_Waiting> waiting;
    s64 closed = 0, evicted = 0;
    // Half the tick at most: the connections already in need their passes,
    // or a crowd knocking without end would keep every login waiting.
    const f64 accept_until = app->tick_deadline - app->tick / 2;
    for (s64 n = 0; n < KIV_SERVER_ACCEPTS_PER_TICK; n++) {
        if (n > 0 && kiv_tick_clock() >= accept_until) break;
        Kiv_Socket socket;
        Kiv_Accept_Result accepted =
            kiv_network_accept(&server->socket, server->config.firewall_enabled, &socket, false);
        if (accepted == Kiv_Accept_Result::NONE) break;
        if (accepted == Kiv_Accept_Result::REFUSED) {
            // A banned crowd knocks again at once: its lines are told at the
            // small rate of those about connections not logged in, and the
            // peers behind it are still taken this tick.
            if (kiv_log_repeat_allows(&server->unauthenticated_lines_log, kiv_tick_clock()))
                log_debug("[net] Discarding connection from blacklisted IP '%'", socket.host);
            else
                kiv_log_repeat_count(&server->unauthenticated_lines_log, 1);
            continue;
        }
        if (!waiting) waiting = count_waiting(server);
        std::string prefix = kiv_address_prefix(socket.host);
        Kiv_Door_Count count{(s64)waiting->connections.size(), waiting->by_host[socket.host],
                             waiting->by_prefix[prefix]};
        count.of_busiest_prefix = busiest_prefix_holds(*waiting);
        count.closed_lately = kiv_door_closed_lately(server->door_closings, socket.host, kiv_tick_clock());
        Kiv_Door_Answer answer = kiv_door_answer(limits, count);
        bool room = answer == Kiv_Door_Answer::ADMIT;
        if (answer == Kiv_Door_Answer::EVICT_OWN_PREFIX) room = evict_for_newcomer(server, &*waiting, prefix);
        if (answer == Kiv_Door_Answer::EVICT_BUSIEST) room = evict_for_newcomer(server, &*waiting, {});
        if (answer == Kiv_Door_Answer::EVICT_OWN_PREFIX || answer == Kiv_Door_Answer::EVICT_BUSIEST) evicted += room;
        if (!room || !kiv_network_allocate_buffers(&socket)) {
            kiv_network_close(&socket);
            closed += 1;
            continue;
        }
        server->last_connection_id += 1;
        Kiv_Connection *c = kiv_connection_create();
        c->id = server->last_connection_id;
        // Until it logs in, its lines are written at the log's small rate only.
        if (!kiv_log_repeat_allows(&server->unauthenticated_lines_log, kiv_tick_clock()))
            c->untold_lines = &server->unauthenticated_lines_log;
        kiv_connection_log(c, Kiv_Log_Level::INFO, "Accepted new connection from %", socket.host);
        if (!kiv_connection_open_accepted(c, &socket)) {
            kiv_connection_destroy(c);  // the TLS layer logged why
            continue;
        }
        server->connections.push_back(c);
        // A client's hello follows its connect at once, and is mostly here
        // by its accept.
        waiting->add(c, progress_of(server, c, bytes_waiting(c)));
    }
    // Asked every tick, so that the count of a flood that ended is told too.
    log_counted(server, closed, evicted, overdue);
}

// ---- Passes over the connections ------------------------------------------------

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
        kiv_connection_log(c, Kiv_Log_Level::ERROR,
                           "Disconnecting: what it was to be sent waits for a save that failed");
        c->state = Kiv_Connection_State::DISCONNECTED;
    }
}

// A request the next pass can start, without waiting for the socket or
// for the upload workers.
static bool can_dispatch(Kiv_Server *server, const Kiv_Connection *c) {
    bool may_dispatch =
        c->state == Kiv_Connection_State::AUTHENTICATING || c->state == Kiv_Connection_State::AUTHENTICATED;
    return may_dispatch && c->requests.count > 0 && kiv_connection_has_room(c) && !kiv_server_upload_waits(server, c) &&
           kiv_tick_clock() >= c->hold_until;
}

static std::string_view address_tprint(const Kiv_Connection *c) {
    if (c->socket.port.empty()) return tprint("%", c->socket.host);
    return tprint("%:%", c->socket.host, c->socket.port);
}

// The message half of a connection step; true when the connection must go.
static bool receive_one(Kiv_Server *server, Kiv_Connection *c) {
    if (c->state == Kiv_Connection_State::DISCONNECTED || c->requests.count >= KIV_CONNECTION_MAX_REQUESTS)
        return false;
    Kiv_Network_Message message;
    Kiv_Network_Message_Result r = kiv_network_message_deserialize(c, &message);
    if (r == Kiv_Network_Message_Result::NOTHING) return false;
    if (r == Kiv_Network_Message_Result::INVALID) {
        kiv_connection_log(c, Kiv_Log_Level::ERROR,
                           "Received corrupt message from client. Assuming it's compromised, diconnecting");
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
    f64 wait = std::min(KIV_SERVER_LONGEST_IDLE_WAIT, kiv_server_handshake_seconds_to_next(server));
    wait = std::min(wait, seconds_to_next_overdue(server));
    for (const Kiv_Connection *c : server->connections) {
        wait = std::min(wait, kiv_connection_seconds_to_timeout(c));
        wait = std::min(wait, kiv_connection_bandwidth_seconds_to_step(c->bandwidth_stats));
        if (c->hold_until > 0 && c->requests.count > 0)
            wait = std::min(wait, std::max(0.0, c->hold_until - kiv_tick_clock()));
    }
    return kiv_tick_clock() + wait;
}

// ---- The tick -------------------------------------------------------------------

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
    kiv_server_run_handshakes(server);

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
            // A handshake is the workers' alone.
            const bool handshaking = kiv_server_handshake_pending(server, c);
            if (!remove && !handshaking && can_dispatch(server, c)) {
                if (kiv_has_time_left_in_tick()) {
                    if (kiv_server_handle_request(server, c)) result.quit = true;
                    save_writer_go();
                } else if (!first_left_waiting) {
                    first_left_waiting = c;
                }
            }
            bool more_traffic = !handshaking && kiv_connection_update(c).more_traffic;
            if (!remove && !handshaking) remove = receive_one(server, c);
            if (!remove && logged_in(c)) kiv_server_upload_take_ahead(server, c);
            if (!remove && c->state != Kiv_Connection_State::DISCONNECTED) {
                if (more_traffic || can_dispatch(server, c)) all_idle = false;
                i++;
                continue;
            }
            if (c == first_left_waiting) first_left_waiting = nullptr;
            server->connections[i] = server->connections.back();
            server->connections.pop_back();
            if (c->user_id != 0)
                kiv_connection_log(c, Kiv_Log_Level::INFO, "% disconnected from %", kiv_user_id_tprint(c->user_id),
                                   address_tprint(c));
            else
                kiv_connection_log(c, Kiv_Log_Level::WARN, "Client not authenticated from % disconnected",
                                   address_tprint(c));
            kiv_server_destroy_client_connection(server, c);
        }
        if (all_idle) {
            // Rather than sleep while the upload it waits for is still queued
            // for a busy (or starved) worker, the tick compresses it itself.
            bool helped = false;
            for (Kiv_Connection *c : server->connections)
                if (kiv_server_upload_help(server, c)) helped = true;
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
    for (const Kiv_Connection *c : server->connections)
        if (!kiv_server_handshake_waits_for_rate(server, c)) kiv_loop_wait_for(kiv_connection_wait_descriptor(c));
    if (result.quit) kiv_server_stop(server);
    // Requests wake it through the sockets, finished work through the wake signal.
    if (result.idle && !result.quit) {
        result.wake_at = next_due(server);
        server->asked_idle_wait = true;
    }
    result.seconds = kiv_tick_clock() - start;
    if (result.seconds > server->longest_update_seconds) server->longest_update_seconds = result.seconds;
    if (result.seconds > 1.0 / KIV_SERVER_TICK_RATE) {
        if (kiv_log_repeat_allows(&server->slow_update_log, kiv_tick_clock()))
            kiv_log(Kiv_Log_Level::DEBUG, "Slow server update: % ms (% connections)", result.seconds * 1000.0,
                    server->connections.size());
        else
            kiv_log_repeat_count(&server->slow_update_log, 1);
    }
    return result;
}

// ---- Connections and recipients -------------------------------------------------

void kiv_server_destroy_client_connection(Kiv_Server *server, Kiv_Connection *connection) {
    kiv_server_forget_handshake(server, connection);
    kiv_server_unanswered_shelves_connection_gone(server, connection);
    // Its shelves leave no files and no busy changelist behind; a commit that
    // will never come no longer holds back their hooks.
    kiv_server_abort_all_shelves(server, connection);
    kiv_server_release_shelve_hooks(server, connection);
    kiv_server_release_connection_work(server, connection);
    kiv_server_uncount_logged_in(server, connection);
    if (auto it = server->sessions.find(connection->id); it != server->sessions.end()) {
        Kiv_Server_Session &session = it->second;
        kiv_server_get_cancel(connection, &session.get);
        kiv_exchanges_in_progress_cancel(connection->id, &session.shelves_in_progress,
                                         &session.shelf_removes_in_progress, &session.sync_cls_in_progress);
        server->sessions.erase(it);
    }
    kiv_connection_destroy(connection);
}

Kiv_Server_Session *kiv_server_session(Kiv_Server *server, const Kiv_Connection *connection) {
    return &server->sessions[connection->id];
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

// ---- Notifications from clients -------------------------------------------------

void kiv_server_handle_notification(Kiv_Server *server, Kiv_Connection *c, Kiv_Notification *n) {
    std::string_view wrong;
    switch (n->type) {
        case Kiv_Notification_Type::HEARTBEAT:
            kiv_connection_heartbeat_received(c, n->data.heartbeat.is_debugging);
            kiv_connection_log(
                c, Kiv_Log_Level::DEBUG,
                n->data.heartbeat.is_debugging ? "Received heartbeat (debugging)" : "Received heartbeat");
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
        kiv_connection_log(c, Kiv_Log_Level::ERROR,
                           "Trying to handle a % notification in the server, this should never happen", wrong);
    kiv_notification_reset(n);
}
