// The client's step of one tick, connecting, the two-step login, the
// heartbeat and the back-off between connection attempts.
//
// Sections: passwords - connecting and login - messages - the update.
#include <algorithm>
#include <utility>
#include <xxhash.h>

#include "Debug_Helper/Debug_Helper.h"
#include "Platform/Platform_Save_Writer.h"
#include "app/Kiv_App.h"
#include "app/Kiv_Main_Loop.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Answers.h"
#include "client/Kiv_Client_Get.h"
#include "plugin/Kiv_Plugin.h"
#include "repo/Kiv_Changelist_Db.h"
#include "workspace/Kiv_Reconcile.h"

// ---- Passwords ------------------------------------------------------------------

// Fixed for the system: the server keeps only its own form of what these give.
static constexpr u64 PASSWORD_SEEDS[4] = {0x6b69762d70772d31ull, 0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full,
                                          0x165667b19e3779f9ull};

Kiv_Auth_Hash kiv_client_hash_password(std::string_view password) {
    return {XXH64(password.data(), password.size(), PASSWORD_SEEDS[0]),
            XXH64(password.data(), password.size(), PASSWORD_SEEDS[1]),
            XXH64(password.data(), password.size(), PASSWORD_SEEDS[2]),
            XXH64(password.data(), password.size(), PASSWORD_SEEDS[3])};
}

// ---- Connecting and login -------------------------------------------------------

static f64 now_seconds() { return seconds_since_init(); }

void kiv_client_connect(Kiv_Client *c) {
    c->ws.is_working = true;
    if (c->host.empty() || c->port.empty() || c->email.empty()) {
        log_error("Missing some data to connect to a server, trying to connect with %|%:%",
                  c->email.empty() ? "bot" : c->email, c->host, c->port);
        return;
    }
    // The owner connects once the server has had time to come up.
    if (kiv_client_has_built_in_server(c) && !kiv_client_is_built_in_server_running(c)) {
        (void)kiv_client_start_built_in_server(c);  // a failure is logged; the back-off goes on
        return;
    }
    // Nothing of an earlier connection's login carries over.
    c->connection->user_id = 0;
    c->login_state = Kiv_Login_State::NONE;
    kiv_connection_connect(c->connection, c->host, c->port, c->email);
    if (c->connection->state != Kiv_Connection_State::DISCONNECTED) {
        c->time_can_reconnect = KIV_NEVER;
        c->times_failed_reconnection = 0;
        // Nothing written yet: the first heartbeat goes out right after the login.
        c->time_last_heartbeat = -KIV_NEVER;
    } else {
        kiv_client_request_reconnect(c);
    }
}

void kiv_client_disconnect(Kiv_Client *c) {
    kiv_client_get_drop(c);
    kiv_exchanges_in_progress_cancel(c->connection->id, &c->shelves_in_progress, &c->shelf_removes_in_progress,
                                     &c->sync_cls_in_progress);
    kiv_connection_disconnect(c->connection);
}

void kiv_client_request_reconnect(Kiv_Client *c) {
    if (kiv_client_has_built_in_server(c)) (void)kiv_client_start_built_in_server(c);  // logged
    c->times_failed_reconnection += 1;
    f64 wait = KIV_RECONNECT_STEP * (f64)c->times_failed_reconnection;
    if (wait > KIV_RECONNECT_MAX) wait = KIV_RECONNECT_MAX;
    c->time_can_reconnect = now_seconds() + wait;
    c->ws.is_working = true;
}

void kiv_client_login_start(Kiv_Client *c) {
    if (c->email.empty()) return;
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::LOGIN_START;
    r.data.login_start.email = c->email;
    r.data.login_start.machine_id = app->machine_id;
    r.data.login_start.app_version = app->version;
    kiv_client_push_request(c, std::move(r));
}

void kiv_client_login(Kiv_Client *c, std::string_view password) {
    if (c->connection->user_id == 0) return;
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::LOGIN;
    Kiv_Login_Request &login = r.data.login;
    if (c->email == "bot") {
        login.hash_type = Kiv_Login_Hash_Type::BOT_TOKEN;
        login.hash = {c->token, 0, 0, 0};
    } else if (!password.empty()) {
        login.hash_type = Kiv_Login_Hash_Type::PASSWORD;
        login.hash = kiv_client_hash_password(password);
    } else {
        login.hash_type = Kiv_Login_Hash_Type::TOKEN;
        if (Kiv_Login *saved = kiv_app_find_login(app, c->host, c->port, c->email)) login.hash = saved->token_hash;
    }
    login.machine_id = app->machine_id;
    if (c->workspace)
        login.full_cl_id = {c->workspace->project_id, c->workspace->branch_id, c->workspace->current_cl_id};
    kiv_client_push_request(c, std::move(r));
}

void kiv_client_push_heartbeat_notification(Kiv_Client *c) {
    Kiv_Connection *conn = c->connection;
    if (conn->state < Kiv_Connection_State::AUTHENTICATING || !kiv_connection_has_room(conn)) return;
    Kiv_Notification n;
    n.type = Kiv_Notification_Type::HEARTBEAT;
    n.data.heartbeat.is_debugging = is_debugger_present();
    kiv_connection_push_notification(conn, &n);
    c->time_last_heartbeat = now_seconds();
}

// ---- Messages -------------------------------------------------------------------

bool kiv_client_has_nothing_left(const Kiv_Client *c) {
    return c->ws.state == Kiv_Client_State::IDLE && c->ws.reconcile_request.type == Kiv_Reconcile_Type::NONE &&
           c->connection->requests.count == 0 && kiv_client_queue_is_empty(c) &&
           c->requests.current_index >= (s64)c->requests.entries.size();
}

// One whole message from the server, if one has arrived.
static void handle_one_message(Kiv_Client *c) {
    Kiv_Connection *conn = c->connection;
    Kiv_Network_Message message;
    Kiv_Network_Message_Result r = kiv_network_message_deserialize(conn, &message);
    if (r == Kiv_Network_Message_Result::NOTHING) return;
    c->ws.is_working = true;
    if (r == Kiv_Network_Message_Result::INVALID) {
        kiv_connection_log(conn, Kiv_Log_Level::ERROR,
                           "Received corrupt message from the server. This should never happen, diconnecting");
        kiv_client_disconnect(c);
        return;
    }
    switch (message.type) {
        case Kiv_Network_Message_Type::REQUEST:
            kiv_connection_log(conn, Kiv_Log_Level::ERROR, "Received % request, which is not supported.",
                               message.request.type);
            kiv_command_reset(&message.request);
            break;
        case Kiv_Network_Message_Type::RESPONSE:
            // Frames read after the connection was lost answer requests given
            // up with it; the loss was reported.
            if (conn->state == Kiv_Connection_State::DISCONNECTED) {
                kiv_connection_log(conn, Kiv_Log_Level::DEBUG, "Dropping % for request %, the connection is closed",
                                   message.response.type, message.response.request_id);
                kiv_command_reset(&message.response);
                break;
            }
            kiv_client_handle_response(c, &message.response);
            break;
        case Kiv_Network_Message_Type::NOTIFICATION: kiv_client_handle_notification(c, &message.notification); break;
        default:
            kiv_connection_log(
                conn, Kiv_Log_Level::ERROR,
                "Received network message with invalid type (%) from the server. This should never happen, "
                "disconnecting",
                (u32)message.type);
            kiv_client_disconnect(c);
            break;
    }
    // The saves of one answer are one piece of work: their flush starts now,
    // beside what the rest of the pass does (a shelve's uploads, the next
    // request), rather than after the whole update.
    save_writer_go();
}

static void free_unused_cls(Kiv_Client *c, f64 start) {
    Kiv_Project *project = kiv_client_get_project(c);
    if (!project || start <= c->time_can_free_cls) return;
    c->ws.is_working = true;
    (void)kiv_project_free_old_cls(project, KIV_FREE_CLS_INTERVAL);  // how many were freed does not matter here
    c->time_can_free_cls = start + KIV_FREE_CLS_INTERVAL;
}

// ---- The update -----------------------------------------------------------------

namespace {
// What a pass can move on. A pass that moved none of it, and did no work of
// its own, is waiting (for the server, for the disk): the passes end and the
// main loop's wait wakes the client when its socket is ready.
struct Pass_Mark {
    Kiv_Connection_State state;
    s64 sent, received, incoming, outgoing, requests;
    Kiv_Client_State ws_state;
    Kiv_Reconcile_Type reconcile;
    bool reconcile_held;  // let go, the reconcile waiting behind it may start
    Kiv_Changelist_Get_State get;
    size_t shelves, queued, waiting_add;
    u64 last_request_id;
    // A front that ended is taken off in the next pass, not after a wait.
    u64 front_id;
    Kiv_Queued_Request_State front_state;
    bool operator==(const Pass_Mark &) const = default;
};

Pass_Mark pass_mark(const Kiv_Client *c) {
    const Kiv_Connection *conn = c->connection;
    const Array<Kiv_Queued_Request> &queued = c->request_queue.requests;
    return Pass_Mark{conn->state,
                     conn->bandwidth_stats.upload_total,
                     conn->bandwidth_stats.download_total,
                     conn->socket.incoming_buffer.length,
                     conn->socket.outgoing_buffer.length,
                     conn->requests.count,
                     c->ws.state,
                     c->ws.reconcile_request.type,
                     c->ws.reconcile_held,
                     c->get.state,
                     c->shelves_in_progress.size(),
                     c->request_queue.requests.size(),
                     c->request_queue.requests_waiting_add.size(),
                     c->request_queue.last_request_id,
                     queued.empty() ? 0 : queued.front().id,
                     queued.empty() ? Kiv_Queued_Request_State::NONE : queued.front().state};
}

// Work on this side that goes on in slices whatever the socket does; a
// copy waiting for its worker is not (the worker wakes the loop).
bool get_has_own_work(const Kiv_Client *c) {
    Kiv_Changelist_Get_State s = c->get.state;
    return (s == Kiv_Changelist_Get_State::COPYING && !c->get_copy_waits) ||
           s == Kiv_Changelist_Get_State::RESOLVING_CONFLICTS;
}
}  // namespace

// A command line with nothing to do but wait for the server's bytes: the
// handshake, or the answers to what it sent. The socket wakes it.
static bool waits_for_server_only(const Kiv_Client *c) {
    const Kiv_Connection *conn = c->connection;
    bool waiting =
        conn->state == Kiv_Connection_State::CONNECTING ||
        ((conn->state == Kiv_Connection_State::AUTHENTICATING || conn->state == Kiv_Connection_State::AUTHENTICATED) &&
         conn->requests.count > 0);
    if (!waiting || c->plugin) return false;
    if (c->ws.state != Kiv_Client_State::IDLE || c->ws.reconcile_request.type != Kiv_Reconcile_Type::NONE) return false;
    if (c->get.state != Kiv_Changelist_Get_State::NONE || !c->shelves_in_progress.empty() ||
        !c->sync_cls_in_progress.empty() || !c->shelf_removes_in_progress.empty())
        return false;
    for (const File_Watcher *w : {c->ws.root_file_watcher, c->ws.root_directories_file_watcher})
        if (w && !w->changes.empty()) return false;
    return true;
}

Kiv_Client_Update_Result kiv_client_update(Kiv_Client *c, f32 delta_time) {
    Kiv_Client_Update_Result result;
    f64 start = now_seconds();
    c->ws.is_working = false;
    Kiv_Connection *conn = c->connection;
    // The seconds of an idle wait passed before this tick's traffic.
    if (std::exchange(c->asked_idle_wait, false) && delta_time > app->tick) {
        kiv_connection_advance_bandwidth(&conn->bandwidth_stats, delta_time - app->tick);
        delta_time = (f32)app->tick;
    }
    bool cli = c->options.ends_with_its_work;
    s64 plugin_steps = 0;
    bool stalled = false;  // the passes ended with nothing moving, not for want of time
    for (;;) {
        Pass_Mark before_pass = pass_mark(c);
        Kiv_Connection_State before = conn->state;
        // A handshake under way moves before a reconcile, so that the server
        // answers it meanwhile.
        if (before == Kiv_Connection_State::CONNECTING) {
            (void)kiv_connection_update(conn);
            // Done here, the login's first request leaves before the
            // reconcile too.
            if (conn->state == Kiv_Connection_State::AUTHENTICATING) {
                kiv_client_login_start(c);
                (void)kiv_connection_update(conn);
                before = Kiv_Connection_State::AUTHENTICATING;
            }
        }
        // The watchers first, so that what changed on disk is known before
        // anything queued runs; a due reconcile starts here while idle.
        bool working = c->ws.is_working;
        bool ws_worked = kiv_ws_client_update(&c->ws);
        if (ws_worked) working = true;
        c->ws.is_working = working;

        // A get, shelve or sync under way is work on a connection that is still up.
        bool connection_idle =
            kiv_connection_update(conn).idle && (conn->state == Kiv_Connection_State::DISCONNECTED ||
                                                 (c->get.state == Kiv_Changelist_Get_State::NONE &&
                                                  c->shelves_in_progress.empty() && c->sync_cls_in_progress.empty()));
        if (before != Kiv_Connection_State::DISCONNECTED) {
            if (before == Kiv_Connection_State::CONNECTING && conn->state == Kiv_Connection_State::AUTHENTICATING) {
                kiv_client_login_start(c);
            } else if (conn->state == Kiv_Connection_State::DISCONNECTED) {
                kiv_connection_log(conn, Kiv_Log_Level::ERROR, "Disconnected from server");
                kiv_client_request_reconnect(c);
            }
        }
        handle_one_message(c);

        bool skip_sending = false;
        bool skip_idle_work = false;
        switch (conn->state) {
            case Kiv_Connection_State::AUTHENTICATED:
                if (now_seconds() >= c->time_last_heartbeat + KIV_HEARTBEAT_INTERVAL)
                    kiv_client_push_heartbeat_notification(c);
                break;
            case Kiv_Connection_State::DISCONNECTED:
                skip_sending = true;
                // The shelves in progress end with the shelving code that owns them.
                kiv_client_shelve_connection_lost(c);
                if (!cli && c->ws.state == Kiv_Client_State::GETTING) {
                    c->ws.is_working = true;
                    c->ws.state = Kiv_Client_State::IDLE;
                    kiv_client_get_drop(c);
                }
                if (cli && c->ws.state == Kiv_Client_State::GETTING) kiv_client_get_lost_connection(c);
                if (cli) {
                    if (c->ws.state != Kiv_Client_State::IDLE) {
                        result.done = false;
                        skip_idle_work = true;
                    } else if (!c->request_queue.requests.empty()) {
                        result.done = false;
                    } else {
                        result.done = c->request_queue.requests_waiting_add.empty();
                    }
                }
                break;
            default: break;
        }
        if (!skip_sending) kiv_client_handle_requests(c);
        if (!skip_sending && !c->shelves_in_progress.empty()) kiv_client_handle_shelves_in_progress(c);
        if (c->step_import) c->step_import(c);
        if (conn->state != Kiv_Connection_State::DISCONNECTED && c->get.state != Kiv_Changelist_Get_State::NONE)
            kiv_client_handle_get_in_progress(c);

        if (!skip_idle_work && c->ws.state == Kiv_Client_State::IDLE) {
            if (c->ws.reconcile_request.type != Kiv_Reconcile_Type::NONE && !c->ws.reconcile_held) {
                // Not due yet: what is queued waits for the workspace to be known.
            } else if (conn->requests.count > 0) {
                // Waiting for answers.
            } else if (!kiv_client_queue_is_empty(c)) {
                kiv_client_process_queued_requests(c);
            } else if (Kiv_Project *p = kiv_client_get_project(c); p && kiv_project_has_cl_ids_to_sync(p)) {
                kiv_client_handle_cls_ids_need_sync(c, p);
            } else {
                free_unused_cls(c, start);
            }
        }

        bool more =
            c->ws.state != Kiv_Client_State::IDLE || !connection_idle || kiv_client_can_process_request_queue(c);
        if (more) c->ws.is_working = true;
        bool moved = ws_worked || get_has_own_work(c) || !(pass_mark(c) == before_pass);
        // The editor link only in a step with nothing else to do, so that an
        // editor never slows the client's own work. What it brings is worked
        // on in the next steps of the same tick, a few of them at most: a
        // link whose editor has gone reports work while nothing moves.
        if (!more && c->plugin && conn->state == Kiv_Connection_State::AUTHENTICATED &&
            plugin_steps < KIV_PLUGIN_STEPS_PER_TICK && kiv_plugin_update(c->plugin)) {
            c->ws.is_working = true;
            more = moved = true;
            plugin_steps++;
        }
        stalled = !more || !moved;
        if (stalled || !kiv_has_time_left_in_tick()) break;
    }
    kiv_connection_advance_bandwidth(&conn->bandwidth_stats, delta_time);
    kiv_loop_wait_for(kiv_connection_wait_descriptor(conn));
    // What the watchers see is taken at once, as the socket's bytes are.
    for (const File_Watcher *w : {c->ws.root_file_watcher, c->ws.root_directories_file_watcher})
        if (w && w->callback) kiv_loop_wait_for(Wait_Descriptor{w->fd, true, false});
    if (cli && stalled && waits_for_server_only(c)) {
        f64 wait =
            std::min(KIV_CLIENT_LONGEST_IDLE_WAIT, kiv_connection_bandwidth_seconds_to_step(conn->bandwidth_stats));
        f64 now = now_seconds();
        if (conn->state == Kiv_Connection_State::AUTHENTICATED)
            wait = std::min(wait, std::max(0.0, c->time_last_heartbeat + KIV_HEARTBEAT_INTERVAL - now));
        result.wake_at = now + wait;
        c->asked_idle_wait = true;
    }
    result.seconds = now_seconds() - start;
    return result;
}
