#pragma once
// One TLS connection between a client and the server, as either side keeps
// it: its state, its socket and rings, the requests waiting for their
// response, the notifications held back and its traffic history. The client
// owns one; the server owns one per peer. What is in progress over it (a
// get, shelves, shelf removals, syncs) its owner keeps.
//
// Once a tick the owner calls kiv_connection_update (handshake, held
// notifications, flush, receive), then reads whole messages with
// kiv_network_message_deserialize and handles them. Every message leaves
// through one of the three push procedures, which frame it in place in the
// send ring. Before a push the owner asks kiv_connection_can_push_request
// or kiv_connection_has_room, and otherwise keeps its message for a later
// tick.
//
// Client:  c = kiv_connection_create(); kiv_connection_connect(c, host, port, email);
//          per tick: kiv_connection_update, kiv_connection_advance_bandwidth,
//          kiv_network_message_deserialize; a response is matched with the
//          front of c->requests, then reset and popped.
// Server:  kiv_network_accept, then c = kiv_connection_create(); c->id = ...;
//          kiv_connection_open_accepted(c, &socket) (false: destroy it);
//          per tick: kiv_connection_check_timeouts (true: remove it), dispatch
//          when kiv_connection_has_room, kiv_connection_update,
//          kiv_network_message_deserialize, kiv_connection_advance_bandwidth.
// A deserialize result of INVALID leaves the stream unusable: the client
// disconnects; the server blacklists the peer's host and removes it.
//
// Time-outs run on the connection's monotonic clock, which tests replace.
#include "Base/Log.h"
#include "Queue/Queue.h"
#include "net/Kiv_Network.h"
#include "protocol/Kiv_Command.h"
#include "protocol/Kiv_Message_Codec.h"
#include "protocol/Kiv_Sync_Progress.h"
#include "util/Kiv_Log.h"

enum class Kiv_Connection_State : u8 {
    DISCONNECTED = 0,
    CONNECTING = 1,      // TCP connected, TLS handshake running
    AUTHENTICATING = 2,  // handshake done, not logged in
    AUTHENTICATED = 3,
    UNTRUSTED = 4,  // to be closed by the server
};
std::string_view enum_name(Kiv_Connection_State state);

constexpr s64 KIV_CONNECTION_MAX_REQUESTS = 256;
constexpr s64 KIV_BANDWIDTH_SAMPLE_COUNT = 120;
// Seconds. Connecting and authenticating count from the accept. A peer
// that opens a connection and says nothing holds it for the TLS handshake's
// time only; a person typing a password has the authenticating time.
constexpr f64 KIV_CONNECTING_TIMEOUT = 10.0;
constexpr f64 KIV_AUTHENTICATING_TIMEOUT = 60.0;
constexpr f64 KIV_HEARTBEAT_TIMEOUT = 300.0;
constexpr f64 KIV_UNTRUSTED_CLOSE_DELAY = 2.0;
// Notifications held back for a peer that takes nothing more may grow to
// this many encoded bytes, as much again as the send ring holds.
constexpr s64 KIV_CONNECTION_MAX_HELD_BYTES = KIV_NETWORK_RING_SIZE;

// Monotonic seconds since program start; a null proc reads the process clock.
struct Kiv_Clock {
    f64 (*seconds)(void *data) = nullptr;
    void *data = nullptr;
};
f64 kiv_clock_seconds(const Kiv_Clock &clock);

// Bytes per one-second sample, the newest at current_sample_index.
struct Kiv_Connection_Bandwidth_Stats {
    f32 upload_samples[KIV_BANDWIDTH_SAMPLE_COUNT] = {};
    f32 download_samples[KIV_BANDWIDTH_SAMPLE_COUNT] = {};
    s64 current_sample_index = 0;
    f64 current_sample_time_accum = 0;  // seconds gathered in the current sample
    f32 upload_max = 0;
    f32 download_max = 0;
    s64 upload_total = 0;  // since the connection was made
    s64 download_total = 0;
};

struct Kiv_Send_Hold {
    u64 from = 0;  // stream position
    u64 save = 0;  // the save number it waits for
};

// Oldest first; entries before current_index have been sent.
struct Kiv_Held_Notifications {
    s64 current_index = 0;
    Array<Kiv_Notification> entries;
    s64 bytes = 0;  // encoded size of the entries not sent yet
};

struct Kiv_Connection {
    u64 id = 0;  // server: 1, 2, 3 ... in order of acceptance; client: 0. Prefixes log lines when not 0
    u32 user_id = 0;
    Kiv_Auth_Token auth_token;  // client: stamped on requests; server: issued at login
    Kiv_Connection_State state = Kiv_Connection_State::DISCONNECTED;
    Kiv_Socket socket;
    Dideri_Time time_connected;       // KIV_NO_TIME when not connected
    Dideri_Time time_last_heartbeat;  // the last frame pushed, or the last heartbeat received
    bool is_debugging = false;        // server: the peer's last heartbeat says it runs under a debugger
    Kiv_Full_Changelist_Id full_cl_id;
    f64 close_connection_time = 0;  // clock seconds at which an untrusted connection is closed
    Kiv_Held_Notifications notifications;
    Queue<Kiv_Command_Request> requests;  // client: sent, awaiting their response; server: received
    // Client: requests given up while their answers were on the way (a
    // cancelled get's); those answers are dropped.
    Array<u64> abandoned_request_ids;
    Kiv_Connection_Bandwidth_Stats bandwidth_stats;
    // Frames pushed while saves wait for their flush (Platform_Save_Writer.h)
    // may tell of what those saves hold: they are sent only once the saves
    // are on the disk. Stream positions count the bytes pushed since the
    // connection was made; each hold keeps the bytes from its position on
    // until the save of its number is flushed.
    Array<Kiv_Send_Hold> send_holds;  // oldest first
    u64 bytes_pushed = 0;
    u64 bytes_sent = 0;
    // Server: its front request is not taken up again before this time
    // (tick clock seconds; 0 none). Set by the request it holds.
    f64 hold_until = 0;
    // The failure of the handshake's first step, taken at the connect; the
    // next update reports it.
    int first_handshake_failure = 0;
    // Server: when bytes last came from the peer, handshake steps included
    // (0: none yet), and where its lines go while it is not logged in past
    // the log's rate: counted there instead of written (null: written).
    f64 seconds_last_received = 0;
    Kiv_Log_Repeat *untold_lines = nullptr;
    // Server: it logged in once, so that it is no longer the door's, even
    // when it is made untrusted later.
    bool was_authenticated = false;

    // The time-outs' own stamps, on the clock below: the wall-clock ones
    // above may jump.
    Kiv_Clock clock;
    f64 seconds_connected = 0;
    f64 seconds_last_heartbeat = 0;
};

// Tagged with the connection (kiv_log_conn); DEBUG lines only when verbose.
template <class... A> void kiv_connection_log(const Kiv_Connection *connection, Kiv_Log_Level level,
                                              std::string_view format, const A &...args) {
    if (level == Kiv_Log_Level::DEBUG && !context.log_verbose) return;
    if (connection->untold_lines) {
        kiv_log_repeat_count(connection->untold_lines, 1);
        return;
    }
    kiv_log_conn(connection->id, level, format, args...);
}

enum class Kiv_Network_Message_Result : u8 {
    NOTHING = 0,  // no whole frame yet
    MESSAGE = 1,  // one message read into the record
    INVALID = 2,  // the stream holds a bad frame; the connection cannot go on
};

// Takes the next whole frame out of the connection's incoming ring and
// decodes it into a fresh record. A request gets its arrival time in
// time_created. A frame that is not exactly one known message is INVALID.
Kiv_Network_Message_Result kiv_network_message_deserialize(Kiv_Connection *connection, Kiv_Network_Message *message);

// A disconnected connection with its request ring allocated.
Kiv_Connection *kiv_connection_create();
// Disconnects and frees; null is fine.
void kiv_connection_destroy(Kiv_Connection *connection);

// Client: opens the TLS socket; CONNECTING when it got one, else
// DISCONNECTED. The e-mail is for the log line only.
void kiv_connection_connect(Kiv_Connection *connection, std::string_view host, std::string_view port,
                            std::string_view email);
// Server: takes over an accepted socket (moved out of *socket), puts it on
// TLS and starts the clocks; CONNECTING. False (logged) when the TLS session
// could not be set up: the owner destroys the connection.
bool kiv_connection_open_accepted(Kiv_Connection *connection, Kiv_Socket *socket);

struct Kiv_Connection_Update_Result {
    // No request waits for its answer, nothing is left to send and no whole
    // frame waits to be read after this update's traffic (the start of a
    // frame only waits for bytes); always for a disconnected connection.
    // What is in progress over it is its owner's to judge.
    bool idle = false;
    bool handshaking = false;  // the handshake ran this tick and is not done
    // The traffic can go on without waiting for the socket: a whole frame
    // waits to be read, or one flush left bytes that the socket still takes.
    bool more_traffic = false;
};
Kiv_Connection_Update_Result kiv_connection_update(Kiv_Connection *connection);
// What the owner's loop waits on for this connection between ticks (the
// descriptor is -1 once it is disconnected).
Wait_Descriptor kiv_connection_wait_descriptor(const Kiv_Connection *connection);
// Bytes are held back for a save that is not flushed yet.
bool kiv_connection_waits_for_saves(const Kiv_Connection *connection);
// The saves numbered after `from` up to `to` (save_writer_issued() before
// and after them) hold back no frame pushed while they are the newest: what
// they hold is rebuilt from the saves up to `from` when they are lost, so a
// frame waits only for those.
void kiv_connection_saves_rebuilt_from_earlier(u64 from, u64 to);

// Room to push one response or notification now: at least AUTHENTICATING,
// a whole frame's contiguous room, and, once AUTHENTICATED, no notification
// held back, since those go first.
bool kiv_connection_has_room(const Kiv_Connection *connection);
bool kiv_connection_can_push_request(const Kiv_Connection *connection);

// The request needs a nonzero id and kiv_connection_can_push_request. True:
// it is framed and waits in the ring, which now owns its contents (*request
// is left empty). False: refused by the state (AUTHENTICATING takes only
// LOGIN_START and LOGIN, AUTHENTICATED all but LOGIN) or too big for a frame,
// logged; it stays with the caller as it was.
bool kiv_connection_push_request(Kiv_Connection *connection, Kiv_Command_Request *request);
// Needs kiv_connection_has_room. Frames the response and resets it. A
// response too big for a frame goes out as INTERNAL_ERROR without content,
// so the peer is not left waiting.
void kiv_connection_push_response(Kiv_Connection *connection, Kiv_Command_Response *response);
// Sends the notification when AUTHENTICATED with room and nothing held
// before it; holds it (taking its contents) when there is no room, earlier
// ones are held or the handshake is not done; otherwise drops it with a log
// line. Held ones go out in order once AUTHENTICATED. A peer that leaves
// more than KIV_CONNECTION_MAX_HELD_BYTES held is given up: the held ones
// and this one are dropped and the connection is DISCONNECTED, as after a
// send failure (logged).
void kiv_connection_push_notification(Kiv_Connection *connection, Kiv_Notification *notification);

// UNTRUSTED, to be closed KIV_UNTRUSTED_CLOSE_DELAY seconds from now; a
// second call keeps the first closing time.
void kiv_connection_mark_as_untrusted(Kiv_Connection *connection);
// Server: CONNECTING past 10 s or AUTHENTICATING past 60 s since the accept
// becomes untrusted. True when the owner must remove the connection now: an
// untrusted one whose closing time has come, or an AUTHENTICATED one, not
// debugging, that has exchanged nothing for more than 300 s (logged).
bool kiv_connection_check_timeouts(Kiv_Connection *connection);
// Seconds on the connection's clock until kiv_connection_check_timeouts
// can next act on it (0: now); infinity when no time-out runs.
f64 kiv_connection_seconds_to_timeout(const Kiv_Connection *connection);
// The owner received a heartbeat.
void kiv_connection_heartbeat_received(Kiv_Connection *connection, bool is_debugging);

// Ends the transport: waiting requests reset, the socket closed. Held
// notifications stay. The get, shelves, shelf removals and syncs are their
// owner's to end (the client's, the server session's).
void kiv_connection_disconnect(Kiv_Connection *connection);
// Resets every waiting request, oldest first, and empties the ring; nothing
// abandoned is remembered either.
void kiv_connection_pop_all_requests(Kiv_Connection *connection);

// Client: the waiting GET_BEGIN, GET_UPDATE and DOWNLOAD_ASSETS requests are
// given up. The server still answers them (a download has no way to be
// stopped), and those answers are to be dropped, not taken for a peer's fault.
void kiv_connection_abandon_get_requests(Kiv_Connection *connection);
bool kiv_connection_is_abandoned(const Kiv_Connection *connection, u64 request_id);
// Client: drops an answer to an abandoned request (logged at DEBUG). A
// waiting request leaves the ring with it; a DOWNLOAD_ASSETS one stays
// abandoned, since more pages may follow.
void kiv_connection_drop_abandoned_answer(Kiv_Connection *connection, Kiv_Command_Response *response);
// Client: the front request got its answer. The server answers in order, so
// abandoned requests that already left the ring get nothing more.
void kiv_connection_forget_answered_abandoned(Kiv_Connection *connection);

// The owner's per-tick step of the traffic history: after each full second
// the maxima take in the current samples and the history moves on, unless
// this second and the one before were silent both ways.
void kiv_connection_advance_bandwidth(Kiv_Connection_Bandwidth_Stats *stats, f64 delta_seconds);
// Seconds of advance until the history's next step (0: the next advance);
// infinity for a history at rest, which silent seconds leave as it is.
f64 kiv_connection_bandwidth_seconds_to_step(const Kiv_Connection_Bandwidth_Stats &stats);
