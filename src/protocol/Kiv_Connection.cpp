// Sections: clocks, stamps and frames - life - update - pushing - time-outs - ending - abandoned requests - traffic
// history.
#include "protocol/Kiv_Connection.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "Platform/Platform_Save_Writer.h"
#include "Platform/Platform_Time.h"
#include "Ssl_Certificate/Ssl_Error.h"
#include "protocol/Kiv_Command_Print.h"
#include "util/Kiv_Utils.h"

// ---- Clocks, stamps and frames --------------------------------------------------

std::string_view enum_name(Kiv_Connection_State state) {
    switch (state) {
        case Kiv_Connection_State::DISCONNECTED: return "DISCONNECTED";
        case Kiv_Connection_State::CONNECTING: return "CONNECTING";
        case Kiv_Connection_State::AUTHENTICATING: return "AUTHENTICATING";
        case Kiv_Connection_State::AUTHENTICATED: return "AUTHENTICATED";
        case Kiv_Connection_State::UNTRUSTED: return "UNTRUSTED";
    }
    return {};
}

f64 kiv_clock_seconds(const Kiv_Clock &clock) {
    return clock.seconds ? clock.seconds(clock.data) : seconds_since_init();
}

static f64 now_seconds(const Kiv_Connection *c) { return kiv_clock_seconds(c->clock); }

static bool frame_room(const Kiv_Connection *c) {
    return kiv_network_buffer_contiguous_room(c->socket.outgoing_buffer) >= KIV_NETWORK_FRAME_ROOM;
}

static bool notifications_held(const Kiv_Connection *c) {
    return c->notifications.current_index < (s64)c->notifications.entries.size();
}

static void stamp_heartbeat(Kiv_Connection *c) {
    c->time_last_heartbeat = current_time();
    c->seconds_last_heartbeat = now_seconds(c);
}

static void stamp_connected(Kiv_Connection *c) {
    c->time_connected = current_time();
    c->seconds_connected = now_seconds(c);
    // Nothing has been exchanged yet; the heartbeat time-out counts from here.
    c->seconds_last_heartbeat = c->seconds_connected;
}

// The newest saves that hold back no frame, as (from, to]: see
// kiv_connection_saves_rebuilt_from_earlier.
static u64 rebuilt_from = 0, rebuilt_to = 0;

void kiv_connection_saves_rebuilt_from_earlier(u64 from, u64 to) {
    if (to <= from) return;
    // Right behind the last ones, they extend them.
    if (from != rebuilt_to) rebuilt_from = from;
    rebuilt_to = to;
}

// The save a frame pushed now waits for.
static u64 save_to_wait_for() {
    const u64 issued = save_writer_issued();
    return issued == rebuilt_to ? rebuilt_from : issued;
}

// Frames one record at the write position; false when it does not fit a
// frame (logged by the writer), with nothing sent. A frame waits for the
// saves made before it unless it may go ahead of them.
template <class R> static bool frame(Kiv_Connection *c, const R &record, bool waits_for_saves = true) {
    Kiv_Network_Buffer *ring = &c->socket.outgoing_buffer;
    s64 length = kiv_network_message_serialize(record, kiv_frame_window(ring));
    if (length == 0) return false;
    const u64 issued = save_to_wait_for();
    if (waits_for_saves && issued > save_writer_flushed() &&
        (c->send_holds.empty() || c->send_holds.back().save != issued))
        c->send_holds.push_back(Kiv_Send_Hold{c->bytes_pushed, issued});
    c->bytes_pushed += (u64)length;
    kiv_network_buffer_use(ring, length);
    stamp_heartbeat(c);
    return true;
}

// A record that was read with bytes left behind it, for the log line that
// reports it.
static std::string_view unparsed_tprint(const Kiv_Network_Message &message) {
    switch (message.type) {
        case Kiv_Network_Message_Type::REQUEST:
            return tprint("Request: %", kiv_command_request_tprint(message.request));
        case Kiv_Network_Message_Type::RESPONSE:
            return tprint("Response: %", kiv_command_response_tprint(message.response));
        case Kiv_Network_Message_Type::NOTIFICATION:
            return tprint("Notification: %", kiv_notification_tprint(message.notification));
        case Kiv_Network_Message_Type::INVALID: break;
    }
    return {};
}

Kiv_Network_Message_Result kiv_network_message_deserialize(Kiv_Connection *c, Kiv_Network_Message *message) {
    Kiv_Frame frame;
    Kiv_Frame_Result r = kiv_frame_read(&c->socket, c->id, &frame);
    if (r == Kiv_Frame_Result::NOTHING) return Kiv_Network_Message_Result::NOTHING;
    if (r == Kiv_Frame_Result::INVALID) return Kiv_Network_Message_Result::INVALID;
    s64 unread = 0;
    bool decoded = kiv_network_message_decode(frame, message, &unread);
    if (message->type == Kiv_Network_Message_Type::REQUEST) message->request.time_created = now_seconds(c);
    if (!decoded) {
        kiv_connection_log(c, Kiv_Log_Level::ERROR, "Deserialized message still had content to be parsed (% bytes). %",
                           unread, unparsed_tprint(*message));
        return Kiv_Network_Message_Result::INVALID;
    }
    return Kiv_Network_Message_Result::MESSAGE;
}

// ---- Life -----------------------------------------------------------------------

// A new socket starts a new stream.
static void forget_stream(Kiv_Connection *c) {
    c->send_holds.clear();
    c->bytes_pushed = 0;
    c->bytes_sent = 0;
    c->first_handshake_failure = 0;
    c->seconds_last_received = 0;
}

Kiv_Connection *kiv_connection_create() {
    Kiv_Connection *c = new Kiv_Connection;
    init(&c->requests, KIV_CONNECTION_MAX_REQUESTS);
    return c;
}

void kiv_connection_destroy(Kiv_Connection *c) {
    if (!c) return;
    kiv_connection_disconnect(c);
    deinit(&c->requests);
    delete c;
}

void kiv_connection_connect(Kiv_Connection *c, std::string_view host, std::string_view port, std::string_view email) {
    // A socket left open by a connection lost in an update goes first.
    kiv_network_close(&c->socket);
    forget_stream(c);
    bool opened = kiv_network_connect(&c->socket, host, port, true);
    c->state = opened ? Kiv_Connection_State::CONNECTING : Kiv_Connection_State::DISCONNECTED;
    if (!opened) {
        kiv_connection_log(c, Kiv_Log_Level::ERROR, "Failed to connect to %:%", host, port);
        c->time_connected = KIV_NO_TIME;
        return;
    }
    // The hello leaves now, ahead even of the log line: the server signs
    // its answer while the caller goes on with its own start.
    int r = kiv_network_handshake(&c->socket);
    if (r != 0 && !kiv_network_would_block(r)) c->first_handshake_failure = r;
    kiv_connection_log(c, Kiv_Log_Level::INFO, "Connecting %|%:%...", email, host, port);
    stamp_connected(c);
}

bool kiv_connection_open_accepted(Kiv_Connection *c, Kiv_Socket *socket) {
    kiv_network_close(&c->socket);
    forget_stream(c);
    c->socket = std::move(*socket);
    *socket = Kiv_Socket{};
    stamp_connected(c);
    c->state = Kiv_Connection_State::CONNECTING;
    return kiv_network_setup_server_session(&c->socket);
}

// ---- Update ---------------------------------------------------------------------

// A heartbeat tells only that the peer is there, which no save of ours
// could contradict: it need not wait for them, nor hold back what follows it.
static bool notification_waits_for_saves(const Kiv_Notification &n) {
    return n.type != Kiv_Notification_Type::HEARTBEAT;
}

// Held notifications go out oldest first, and only to a logged-in peer.
static void send_held_notifications(Kiv_Connection *c) {
    Kiv_Held_Notifications &held = c->notifications;
    if (c->state != Kiv_Connection_State::AUTHENTICATED) return;
    while (notifications_held(c) && frame_room(c)) {
        Kiv_Notification *n = &held.entries[(size_t)held.current_index];
        held.bytes -= binary_size(*n);
        frame(c, *n, notification_waits_for_saves(*n));  // one too big for a frame is dropped
        kiv_notification_reset(n);
        held.current_index += 1;
    }
    if (!held.entries.empty() && !notifications_held(c)) {
        Array<Kiv_Notification>().swap(held.entries);
        held.current_index = 0;
        held.bytes = 0;
    }
}

static void drop_held_notifications(Kiv_Connection *c) {
    Kiv_Held_Notifications &held = c->notifications;
    for (Kiv_Notification &n : held.entries) kiv_notification_reset(&n);
    Array<Kiv_Notification>().swap(held.entries);
    held.current_index = 0;
    held.bytes = 0;
}

// The ring's bytes that no unflushed save holds back.
static s64 sendable_bytes(const Kiv_Connection *c) {
    const u64 flushed = save_writer_flushed();
    for (const Kiv_Send_Hold &h : c->send_holds)
        if (h.save > flushed) return (s64)(h.from - c->bytes_sent);
    return INT64_MAX;
}

static void release_flushed_holds(Kiv_Connection *c) {
    const u64 flushed = save_writer_flushed();
    size_t n = 0;
    while (n < c->send_holds.size() && c->send_holds[n].save <= flushed) n++;
    c->send_holds.erase(c->send_holds.begin(), c->send_holds.begin() + (ptrdiff_t)n);
}

bool kiv_connection_waits_for_saves(const Kiv_Connection *c) {
    const u64 flushed = save_writer_flushed();
    for (const Kiv_Send_Hold &h : c->send_holds)
        if (h.save > flushed) return true;
    return false;
}

static bool is_idle(const Kiv_Connection *c) {
    return c->requests.count == 0 && c->socket.outgoing_buffer.length == 0 &&
           !kiv_frame_waiting(c->socket.incoming_buffer);
}

Kiv_Connection_Update_Result kiv_connection_update(Kiv_Connection *c) {
    Kiv_Connection_Update_Result result;
    if (c->state == Kiv_Connection_State::DISCONNECTED) {
        result.idle = true;
        return result;
    }
    if (c->state == Kiv_Connection_State::CONNECTING) {
        int r = c->first_handshake_failure != 0 ? std::exchange(c->first_handshake_failure, 0)
                                                : kiv_network_handshake(&c->socket);
        if (r != 0) {
            result.handshaking = true;
            if (kiv_network_would_block(r)) return result;
            kiv_connection_log(c, Kiv_Log_Level::ERROR, "Ssl handshake failed: %", ssl_error_tprint(r));
            c->state = Kiv_Connection_State::DISCONNECTED;
            return result;
        }
        c->state = Kiv_Connection_State::AUTHENTICATING;
    }

    send_held_notifications(c);

    Kiv_Connection_Bandwidth_Stats &stats = c->bandwidth_stats;
    release_flushed_holds(c);
    Kiv_Network_Flush_Result flushed = kiv_network_flush(&c->socket, sendable_bytes(c));
    c->bytes_sent += (u64)flushed.sent;
    bool send_failed = flushed.error != 0 && !kiv_network_would_block(flushed.error);
    if (send_failed) {
        kiv_connection_log(c, Kiv_Log_Level::ERROR, "Error sending data (error: %), disconnecting.",
                           ssl_error_tprint(flushed.error));
    }
    stats.upload_samples[stats.current_sample_index] += (f32)flushed.sent;
    stats.upload_total += flushed.sent;

    bool closed = false;
    if (!send_failed) {
        Kiv_Network_Recv_Result received = kiv_network_recv(&c->socket);
        stats.download_samples[stats.current_sample_index] += (f32)received.bytes;
        stats.download_total += received.bytes;
        if (received.bytes > 0) c->seconds_last_received = now_seconds(c);
        closed = received.closed;
    }

    if (send_failed || closed) {
        c->state = Kiv_Connection_State::DISCONNECTED;
        if (c->requests.count > 0) {
            kiv_connection_log(c, Kiv_Log_Level::DEBUG, "Clearing % requests we were waiting for response...",
                               c->requests.count);
            kiv_connection_pop_all_requests(c);
        }
    }
    // Judged after this update's own traffic, so that what it has just
    // received is not left waiting for the next tick.
    result.idle = c->state == Kiv_Connection_State::DISCONNECTED || is_idle(c);
    // A flush stops at its limit while the socket still takes bytes; short
    // of it, the socket took no more and only its readiness moves things on.
    result.more_traffic = c->state != Kiv_Connection_State::DISCONNECTED &&
                          (kiv_frame_waiting(c->socket.incoming_buffer) ||
                           (c->socket.outgoing_buffer.length > 0 && flushed.sent >= KIV_NETWORK_FLUSH_LIMIT));
    return result;
}

Wait_Descriptor kiv_connection_wait_descriptor(const Kiv_Connection *c) {
    if (c->state == Kiv_Connection_State::DISCONNECTED) return Wait_Descriptor{};
    return kiv_network_wait_descriptor(c->socket, sendable_bytes(c));
}

// ---- Pushing --------------------------------------------------------------------

bool kiv_connection_has_room(const Kiv_Connection *c) {
    if (c->state < Kiv_Connection_State::AUTHENTICATING || !frame_room(c)) return false;
    return c->state != Kiv_Connection_State::AUTHENTICATED || !notifications_held(c);
}

bool kiv_connection_can_push_request(const Kiv_Connection *c) {
    return c->requests.count < KIV_CONNECTION_MAX_REQUESTS && kiv_connection_has_room(c);
}

static bool state_lets_request_out(Kiv_Connection_State state, Kiv_Command_Type type) {
    if (state == Kiv_Connection_State::AUTHENTICATED) return type != Kiv_Command_Type::LOGIN;
    if (state == Kiv_Connection_State::AUTHENTICATING)
        return type == Kiv_Command_Type::LOGIN_START || type == Kiv_Command_Type::LOGIN;
    return false;
}

// Requests that need not wait for the saves made before them (frames before
// them still go first): none leaves anything on the server that a save of
// ours lost in a crash could contradict. The login and the requests that
// only read; and the steps of a shelve between its start and its end, whose
// unfinished shelf is left unused by a client that never stored its id (its
// next shelve makes another). The start of a shelve waits, so that a run
// whose saves cannot be flushed leaves no shelf behind; its end, a commit
// and the rest wait too.
static bool may_go_before_saves(Kiv_Command_Type type) {
    switch (type) {
        case Kiv_Command_Type::LOGIN_START:
        case Kiv_Command_Type::LOGIN:
        case Kiv_Command_Type::ADMIN_LOG_SYNC:
        case Kiv_Command_Type::PROJECT_SYNC:
        case Kiv_Command_Type::SHELVE_SYNC:
        case Kiv_Command_Type::SHELVE:
        case Kiv_Command_Type::UPLOAD_ASSET: return true;
        default: return false;
    }
}

bool kiv_connection_push_request(Kiv_Connection *c, Kiv_Command_Request *request) {
    assert_and_break(request->id != 0);
    if (!state_lets_request_out(c->state, request->type)) {
        kiv_connection_log(c, Kiv_Log_Level::ERROR,
                           "Cannot push request '%' when the connection state is '%', ignoring", request->type,
                           c->state);
        return false;
    }
    assert_and_break(kiv_connection_can_push_request(c));

    // LOGIN_START and LOGIN carry what the caller put in them.
    if (c->state == Kiv_Connection_State::AUTHENTICATED && request->type != Kiv_Command_Type::LOGIN_START) {
        request->auth_token = c->auth_token;
    }
    f64 now = now_seconds(c);
    request->time_started_processing = now;
    kiv_connection_log(c, Kiv_Log_Level::DEBUG, "Started processing % (%) - time waiting: %", request->id,
                       request->type, kiv_time_high_precision_tprint(now - request->time_created));
    if (!frame(c, *request, !may_go_before_saves(request->type))) return false;

    // The waiting copy need not keep the asset's bytes.
    if (request->type == Kiv_Command_Type::UPLOAD_ASSET) Array<u8>().swap(request->data.upload_asset.bytes);

    push(&c->requests, std::move(*request));  // kiv_connection_can_send_request checked the room
    *request = Kiv_Command_Request{};
    return true;
}

void kiv_connection_push_response(Kiv_Connection *c, Kiv_Command_Response *response) {
    assert_and_break(kiv_connection_has_room(c));
    if (!frame(c, *response)) {
        // The peer waits for an answer to its request: it gets the failure
        // rather than nothing.
        Kiv_Command_Response failure;
        failure.request_id = response->request_id;
        failure.type = response->type;
        failure.error = Kiv_Command_Error::INTERNAL_ERROR;
        kiv_connection_log(c, Kiv_Log_Level::ERROR, "Answering request % (%) with % instead", response->request_id,
                           response->type, failure.error);
        bool sent = frame(c, failure);
        assert_and_break(sent);
    }
    kiv_command_reset(response);
}

void kiv_connection_push_notification(Kiv_Connection *c, Kiv_Notification *notification) {
    // Held ones keep their place: a newer notification never overtakes them.
    bool hold = c->state < Kiv_Connection_State::AUTHENTICATING || !frame_room(c) ||
                (c->state == Kiv_Connection_State::AUTHENTICATED && notifications_held(c));
    if (hold) {
        // A peer that takes nothing would otherwise make the list grow
        // without end; it gets everything again after its next login.
        s64 size = binary_size(*notification);
        if (c->notifications.bytes + size > KIV_CONNECTION_MAX_HELD_BYTES) {
            kiv_connection_log(c, Kiv_Log_Level::ERROR,
                               "Peer takes no data and % of notifications are held, disconnecting.",
                               kiv_size_tprint(c->notifications.bytes));
            drop_held_notifications(c);
            kiv_notification_reset(notification);
            c->state = Kiv_Connection_State::DISCONNECTED;
            return;
        }
        c->notifications.bytes += size;
        c->notifications.entries.push_back(std::move(*notification));
        *notification = Kiv_Notification{};
        return;
    }
    if (c->state == Kiv_Connection_State::AUTHENTICATED) {
        frame(c, *notification, notification_waits_for_saves(*notification));  // one too big for a frame is dropped
    } else {
        kiv_connection_log(c, Kiv_Log_Level::ERROR,
                           "Cannot push notification '%' when the connection state is '%', ignoring",
                           notification->type, c->state);
    }
    kiv_notification_reset(notification);
}

// ---- Time-outs ------------------------------------------------------------------

void kiv_connection_mark_as_untrusted(Kiv_Connection *c) {
    if (c->state == Kiv_Connection_State::UNTRUSTED) return;
    c->state = Kiv_Connection_State::UNTRUSTED;
    c->close_connection_time = now_seconds(c) + KIV_UNTRUSTED_CLOSE_DELAY;
}

bool kiv_connection_check_timeouts(Kiv_Connection *c) {
    f64 now = now_seconds(c);
    switch (c->state) {
        case Kiv_Connection_State::DISCONNECTED: return false;
        case Kiv_Connection_State::CONNECTING:
            if (now - c->seconds_connected > KIV_CONNECTING_TIMEOUT) kiv_connection_mark_as_untrusted(c);
            return false;
        case Kiv_Connection_State::AUTHENTICATING:
            if (now - c->seconds_connected > KIV_AUTHENTICATING_TIMEOUT) kiv_connection_mark_as_untrusted(c);
            return false;
        case Kiv_Connection_State::AUTHENTICATED:
            if (c->is_debugging || now - c->seconds_last_heartbeat <= KIV_HEARTBEAT_TIMEOUT) return false;
            kiv_connection_log(c, Kiv_Log_Level::INFO, "Failed to receive a heartbeat, disconnecting client");
            return true;
        case Kiv_Connection_State::UNTRUSTED: return now >= c->close_connection_time;
    }
    return false;
}

f64 kiv_connection_seconds_to_timeout(const Kiv_Connection *c) {
    const f64 none = std::numeric_limits<f64>::infinity();
    f64 due = none;
    switch (c->state) {
        case Kiv_Connection_State::DISCONNECTED: return none;
        case Kiv_Connection_State::CONNECTING: due = c->seconds_connected + KIV_CONNECTING_TIMEOUT; break;
        case Kiv_Connection_State::AUTHENTICATING: due = c->seconds_connected + KIV_AUTHENTICATING_TIMEOUT; break;
        case Kiv_Connection_State::AUTHENTICATED:
            if (c->is_debugging) return none;
            due = c->seconds_last_heartbeat + KIV_HEARTBEAT_TIMEOUT;
            break;
        case Kiv_Connection_State::UNTRUSTED: due = c->close_connection_time; break;
    }
    return std::max(0.0, due - now_seconds(c));
}

void kiv_connection_heartbeat_received(Kiv_Connection *c, bool is_debugging) {
    stamp_heartbeat(c);
    c->is_debugging = is_debugging;
}

// ---- Ending ---------------------------------------------------------------------

void kiv_connection_pop_all_requests(Kiv_Connection *c) {
    for (s64 i = 0; i < c->requests.count; i++) kiv_command_reset(get(&c->requests, i));
    clear(&c->requests);
    Array<u64>().swap(c->abandoned_request_ids);
}

// ---- Abandoned requests ---------------------------------------------------------

static bool is_get_request(Kiv_Command_Type type) {
    return type == Kiv_Command_Type::GET_BEGIN || type == Kiv_Command_Type::GET_UPDATE ||
           type == Kiv_Command_Type::DOWNLOAD_ASSETS;
}

static bool is_waiting(Kiv_Connection *c, u64 request_id) {
    for (s64 i = 0; i < c->requests.count; i++)
        if (get(&c->requests, i)->id == request_id) return true;
    return false;
}

void kiv_connection_abandon_get_requests(Kiv_Connection *c) {
    for (s64 i = 0; i < c->requests.count; i++) {
        const Kiv_Command_Request *r = get(&c->requests, i);
        if (is_get_request(r->type) && !kiv_connection_is_abandoned(c, r->id))
            c->abandoned_request_ids.push_back(r->id);
    }
}

bool kiv_connection_is_abandoned(const Kiv_Connection *c, u64 request_id) {
    return std::find(c->abandoned_request_ids.begin(), c->abandoned_request_ids.end(), request_id) !=
           c->abandoned_request_ids.end();
}

void kiv_connection_drop_abandoned_answer(Kiv_Connection *c, Kiv_Command_Response *response) {
    kiv_connection_log(c, Kiv_Log_Level::DEBUG, "Dropping the answer % to request %, which was given up",
                       response->type, response->request_id);
    Kiv_Command_Request *waiting = front(&c->requests);
    if (waiting && waiting->id == response->request_id) {
        bool more_pages =
            waiting->type == Kiv_Command_Type::DOWNLOAD_ASSETS && response->error == Kiv_Command_Error::NONE;
        kiv_command_reset(waiting);
        pop(&c->requests);
        if (!more_pages) std::erase(c->abandoned_request_ids, response->request_id);
    }
    kiv_command_reset(response);
}

void kiv_connection_forget_answered_abandoned(Kiv_Connection *c) {
    std::erase_if(c->abandoned_request_ids, [c](u64 id) { return !is_waiting(c, id); });
}

void kiv_connection_disconnect(Kiv_Connection *c) {
    kiv_connection_pop_all_requests(c);
    kiv_network_close(&c->socket);
    if (c->state != Kiv_Connection_State::DISCONNECTED) {
        c->state = Kiv_Connection_State::DISCONNECTED;
        c->time_connected = KIV_NO_TIME;
        kiv_connection_log(c, Kiv_Log_Level::INFO, "Disconnected");
    }
}

// ---- Traffic history ------------------------------------------------------------

// This second or the one before carried traffic.
static bool bandwidth_active(const Kiv_Connection_Bandwidth_Stats &stats) {
    s64 i = stats.current_sample_index;
    s64 previous = (i + KIV_BANDWIDTH_SAMPLE_COUNT - 1) % KIV_BANDWIDTH_SAMPLE_COUNT;
    return stats.upload_samples[i] > 0 || stats.download_samples[i] > 0 || stats.upload_samples[previous] > 0 ||
           stats.download_samples[previous] > 0;
}

void kiv_connection_advance_bandwidth(Kiv_Connection_Bandwidth_Stats *stats, f64 delta_seconds) {
    stats->current_sample_time_accum += delta_seconds;
    if (stats->current_sample_time_accum < 1.0) return;
    stats->current_sample_time_accum = 0;
    s64 i = stats->current_sample_index;
    stats->upload_max = std::max(stats->upload_max, stats->upload_samples[i]);
    stats->download_max = std::max(stats->download_max, stats->download_samples[i]);
    // An idle connection keeps its index, so the history shows active seconds.
    if (!bandwidth_active(*stats)) return;
    i = (i + 1) % KIV_BANDWIDTH_SAMPLE_COUNT;
    stats->upload_samples[i] = 0;
    stats->download_samples[i] = 0;
    stats->current_sample_index = i;
}

f64 kiv_connection_bandwidth_seconds_to_step(const Kiv_Connection_Bandwidth_Stats &stats) {
    if (!bandwidth_active(stats)) return std::numeric_limits<f64>::infinity();
    return std::max(0.0, 1.0 - stats.current_sample_time_accum);
}
