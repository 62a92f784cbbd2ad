/*
 * Drives both ends of a TLS connection over loopback from one loop and checks handshake, framing,
 * ring limits, held notifications, time-outs and the wait for saves. A Pair is used in a fixed
 * order: open connects and accepts, handshake ticks both ends until they are AUTHENTICATING, and
 * authenticate then sets the logged-in state by hand. Pushing frames a message into the sender's
 * outgoing ring, updates move the bytes, and receive ticks and decodes until enough messages have
 * come out. Loops are bounded by the real monotonic clock, while the connections read the Pair's
 * fake seconds, so a limit of minutes is tested without waiting. The last tests, built with
 * KIV_TEST_COMMANDS, hold back the save writer's flushes through a file and watch which frames
 * leave anyway.
 */
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

#include "Platform/Platform_Save_Writer.h"
#include "Platform/Platform_Time.h"
#include "Platform/Platform_Wait.h"
#include "protocol/Kiv_Connection.h"

#include "Socket_Relay.h"
#include "Tls_Test_Files.h"

namespace {
constexpr u64 SECOND = 1000000000ull;

// Clock callback: `data` points to the test's own f64, read anew at each call, so changing that
// variable moves the time for the connections that share it. The variable has to outlive them.
f64 fake_seconds(void *data) { return *(f64 *)data; }

// The four hash words use different factors, so a swapped or missing word shows up in a
// comparison: machine 42 gives 126, 210, 294 and 462.
Kiv_Auth_Token token_of(u64 machine_id) {
    Kiv_Auth_Token t;
    t.machine_id = machine_id;
    t.hash = {machine_id * 3, machine_id * 5, machine_id * 7, machine_id * 11};
    t.time_expires = dideri_from_seconds(1e9 + (f64)machine_id);
    return t;
}

// Only LOGIN_START and COMMIT get contents; other types travel with default data. A commit carries
// its id as cl_id too, so a test can match the payload to the request.
Kiv_Command_Request request_of(u64 id, Kiv_Command_Type type) {
    Kiv_Command_Request r;
    r.id = id;
    r.type = type;
    if (type == Kiv_Command_Type::LOGIN_START) r.data.login_start.email = "ada@example.com";
    if (type == Kiv_Command_Type::COMMIT) r.data.commit.cl_id = (u32)id;
    return r;
}

// The locks have no requests of their own, so they are alike in size. locks_filling_a_frame relies
// on that.
Kiv_Notification lock_changes(u32 project_id, s64 locks) {
    Kiv_Notification n;
    n.type = Kiv_Notification_Type::LOCK_CHANGES;
    n.data.lock_changes.project_id = project_id;
    for (s64 i = 0; i < locks; i++) n.data.lock_changes.locks.push_back(Kiv_Lock{(u32)i + 1, 7, {}});
    return n;
}

// The largest LOCK_CHANGES that still fits one frame.
s64 locks_filling_a_frame() {
    // The size grows by the same amount per lock, so one empty and one single-lock message give
    // both terms, and the division rounds down to the largest count that fits. The two checks
    // confirm it from both sides: n locks fit and n + 1 do not.
    s64 empty = binary_size(lock_changes(1, 0)), per_lock = binary_size(lock_changes(1, 1)) - empty;
    s64 n = (KIV_FRAME_MAX_PAYLOAD_SIZE - empty) / per_lock;
    EXPECT_LE(binary_size(lock_changes(1, n)), KIV_FRAME_MAX_PAYLOAD_SIZE);
    EXPECT_GT(binary_size(lock_changes(1, n + 1)), KIV_FRAME_MAX_PAYLOAD_SIZE);
    return n;
}

// An UPLOAD_ASSET whose payload is exactly `payload` bytes.
Kiv_Command_Request upload_of(u64 id, s64 payload) {
    Kiv_Command_Request r = request_of(id, Kiv_Command_Type::UPLOAD_ASSET);
    // Measured while `bytes` is still empty, so it is the part of the payload that is not upload
    // data. `payload` must be at least this large, or the size in the resize below goes negative.
    s64 overhead = binary_size(r);
    Array<u8> &bytes = r.data.upload_asset.bytes;
    bytes.resize((size_t)(payload - overhead));
    // The pattern depends on the id, so two neighbouring uploads mixed up on the way would differ:
    // id 1 starts 1, 8, 15 and id 2 starts 2, 9, 16.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (u8)(i * 7 + id);
    EXPECT_EQ(binary_size(r), payload);
    return r;
}

// Both ends of one connection, the server's listener and a fake clock
// that both connections read, driven from one loop.
struct Pair {
    // Both connections keep the address of this member as their clock's data, so a Pair has to
    // stay where it was built.
    f64 now = 1000.0;
    Kiv_Socket listener;
    std::string port;
    Kiv_Connection *client = nullptr;
    // Null until accept has taken a connection; tick and handshake need it set.
    Kiv_Connection *server = nullptr;

    Pair() {
        const Test_Tls_Files &files = test_tls_files();
        EXPECT_TRUE(kiv_network_init("kiv_server", files.key_path, files.certificate_path));
        // The pin file is a setting outside the Pair, and one test points it at a pin that does
        // not match. Clearing it here keeps that from reaching the next Pair.
        kiv_network_set_pin_file("");
        EXPECT_EQ(kiv_network_listen_at(&listener, "127.0.0.1", "0"), 0);
        // Port "0" lets the system choose a free port, so the real number is read back from the
        // listening socket.
        port = std::to_string(socket_local_port(listener.handle));
        client = kiv_connection_create();
        client->clock = {fake_seconds, &now};
    }
    ~Pair() {
        // The server is still null when no accept took place; destroying null is allowed.
        kiv_connection_destroy(client);
        kiv_connection_destroy(server);
        kiv_network_close(&listener);
    }

    bool accept() {
        Kiv_Socket socket;
        u64 until = monotonic_nanoseconds() + 5 * SECOND;
        // Polls, since the client's connect may not have reached the listener yet. Results other
        // than ACCEPTED are simply tried again until five real seconds have passed.
        while (kiv_network_accept(&listener, true, &socket) != Kiv_Accept_Result::ACCEPTED)
            if (monotonic_nanoseconds() > until) return false;
        server = kiv_connection_create();
        // The id appears in the server's log lines as "[conn:1]", which tests look for.
        server->id = 1;
        // The clock goes in before the connection opens, so the time of the accept is already a
        // fake one. The login limit is counted from it.
        server->clock = {fake_seconds, &now};
        return kiv_connection_open_accepted(server, &socket);
    }
    bool open(std::string_view to_port = {}) {
        // An empty `to_port` means the Pair's own listener. The client has to be CONNECTING right
        // after the call, as the handshake itself still lies ahead.
        kiv_connection_connect(client, "127.0.0.1", to_port.empty() ? port : to_port, "ada@example.com");
        return client->state == Kiv_Connection_State::CONNECTING && accept();
    }
    void tick() {
        kiv_connection_update(client);
        kiv_connection_update(server);
    }
    // Ticks without sleeping until both ends are AUTHENTICATING. It gives up as soon as one of
    // them is DISCONNECTED, so a failed handshake does not use up the 20 seconds.
    bool handshake() {
        u64 until = monotonic_nanoseconds() + 20 * SECOND;
        while (monotonic_nanoseconds() < until) {
            tick();
            if (client->state == Kiv_Connection_State::AUTHENTICATING &&
                server->state == Kiv_Connection_State::AUTHENTICATING)
                return true;
            if (client->state == Kiv_Connection_State::DISCONNECTED ||
                server->state == Kiv_Connection_State::DISCONNECTED)
                return false;
        }
        return false;
    }
    // What the login leaves behind; the login exchange itself is not the
    // connection's.
    void authenticate() {
        // Both ends get the same token. The client puts its copy into the requests it sends, which
        // is why tests expect machine id 42 at the server.
        client->auth_token = token_of(42);
        server->auth_token = token_of(42);
        client->state = Kiv_Connection_State::AUTHENTICATED;
        server->state = Kiv_Connection_State::AUTHENTICATED;
    }
    bool connect_and_authenticate() {
        if (!open() || !handshake()) return false;
        authenticate();
        return true;
    }
};

// Ticks until `count` messages arrived at `to`, or a frame was bad, or time
// ran out; `each` runs after every tick.
template <class F> std::vector<Kiv_Network_Message> receive(Pair &p, Kiv_Connection *to, size_t count, F each,
                                                            Kiv_Network_Message_Result *last = nullptr) {
    std::vector<Kiv_Network_Message> got;
    u64 until = monotonic_nanoseconds() + 30 * SECOND;
    Kiv_Network_Message_Result r = Kiv_Network_Message_Result::NOTHING;
    // The count is checked only between ticks, and the inner loop drains whatever is complete, so
    // the result can hold more than `count` messages. Callers therefore compare the size exactly.
    while (got.size() < count && monotonic_nanoseconds() < until) {
        p.tick();
        each();
        for (;;) {
            Kiv_Network_Message m;
            r = kiv_network_message_deserialize(to, &m);
            if (r != Kiv_Network_Message_Result::MESSAGE) break;
            got.push_back(std::move(m));
        }
        // After a bad frame the position of the next one is unknown, so reading on would make no
        // sense.
        if (r == Kiv_Network_Message_Result::INVALID) break;
    }
    // Normally NOTHING even on success, because the inner loop ends on the first read that finds
    // no whole message.
    if (last) *last = r;
    return got;
}
std::vector<Kiv_Network_Message> receive(Pair &p, Kiv_Connection *to, size_t count) {
    return receive(p, to, count, [] {});
}
}  // namespace

// ---------------------------------------------------------------- handshake

TEST(Connection, HandshakeReachesAuthenticatingOnBothSidesAndLeavesThemIdle) {
    Pair p;
    Log_Capture log;
    ASSERT_TRUE(p.open());
    EXPECT_TRUE(log.contains("Connecting ada@example.com|127.0.0.1:" + p.port + "..."));
    // Two times are kept: a wall-clock one, KIV_NO_TIME while there is no connection, and the
    // seconds of the connection's clock, here the fake 1000.
    EXPECT_NE(p.client->time_connected, KIV_NO_TIME);
    EXPECT_EQ(p.client->seconds_connected, 1000.0);
    EXPECT_EQ(p.server->state, Kiv_Connection_State::CONNECTING);
    EXPECT_EQ(p.server->socket.type, Kiv_Socket_Type::SSL);

    // While the handshake runs the update says so and is never idle.
    Kiv_Connection_Update_Result c, s;
    s64 handshaking_ticks = 0;
    u64 until = monotonic_nanoseconds() + 20 * SECOND;
    // Ticks by hand instead of through handshake, because the results of the single updates are
    // what is tested.
    while (
        (p.client->state == Kiv_Connection_State::CONNECTING || p.server->state == Kiv_Connection_State::CONNECTING) &&
        monotonic_nanoseconds() < until) {
        // The update that completes the handshake may report either way, so only ticks that both
        // start and end in CONNECTING are checked.
        bool client_was_connecting = p.client->state == Kiv_Connection_State::CONNECTING;
        c = kiv_connection_update(p.client);
        s = kiv_connection_update(p.server);
        if (client_was_connecting && p.client->state == Kiv_Connection_State::CONNECTING) {
            EXPECT_TRUE(c.handshaking);
            EXPECT_FALSE(c.idle);
            handshaking_ticks++;
        }
    }
    // Without at least one such tick the checks inside the loop would have passed without running.
    EXPECT_GT(handshaking_ticks, 0);
    ASSERT_EQ(p.client->state, Kiv_Connection_State::AUTHENTICATING);
    ASSERT_EQ(p.server->state, Kiv_Connection_State::AUTHENTICATING);
    // The last handshake bytes may still be on their way; then both go quiet.
    for (int i = 0; i < 100 && !(c.idle && s.idle); i++) {
        c = kiv_connection_update(p.client);
        s = kiv_connection_update(p.server);
    }
    EXPECT_TRUE(c.idle && !c.handshaking);
    EXPECT_TRUE(s.idle && !s.handshaking);
    EXPECT_EQ(log.count(Kiv_Log_Level::ERROR), 0) << log.all();
}

// The server can sign its answer while the client is still busy with its
// own start: the hello leaves with the connect, before any client update.
TEST(Connection, TheHelloLeavesWithTheConnectAndTheServerAnswersBeforeAnyClientUpdate) {
    Pair p;
    ASSERT_TRUE(p.open());
    // Watches the client's socket for reading only. It becomes readable when the server's answer
    // has arrived, and looking at it this way needs no client update.
    const Wait_Descriptor client_reads[] = {{p.client->socket.handle.fd, true, false}};
    bool answered = false;
    u64 until = monotonic_nanoseconds() + 5 * SECOND;
    while (!answered && monotonic_nanoseconds() < until) {
        kiv_connection_update(p.server);
        // Waits at most 10 ms at a time, so the server is updated again if the hello had not
        // reached it in the round before.
        answered = wait_for_descriptors(client_reads, monotonic_nanoseconds() + SECOND / 100);
    }
    EXPECT_TRUE(answered);
    // Nothing has updated the client, so it cannot have noticed the answer; the handshake then
    // finishes in the usual way.
    EXPECT_EQ(p.client->state, Kiv_Connection_State::CONNECTING);
    EXPECT_TRUE(p.handshake());
}

TEST(Connection, ConnectFailureAndHandshakeFailureLeaveItDisconnected) {
    Pair p;
    {
        // Nobody listens on a port just freed.
        Kiv_Socket probe;
        // Listening and closing again yields a port number that was free a moment ago, so the
        // connect below is refused instead of reaching some other service.
        ASSERT_EQ(kiv_network_listen_at(&probe, "127.0.0.1", "0"), 0);
        std::string dead = std::to_string(socket_local_port(probe.handle));
        kiv_network_close(&probe);
        Log_Capture log;
        kiv_connection_connect(p.client, "127.0.0.1", dead, "ada@example.com");
        EXPECT_EQ(p.client->state, Kiv_Connection_State::DISCONNECTED);
        EXPECT_EQ(p.client->time_connected, KIV_NO_TIME);
        EXPECT_TRUE(log.contains("Failed to connect to 127.0.0.1:" + dead)) << log.all();
        // Updating a connection that never came up is allowed and reports that there is nothing to
        // do.
        Kiv_Connection_Update_Result r = kiv_connection_update(p.client);
        EXPECT_TRUE(r.idle);
        EXPECT_FALSE(r.handshaking);
    }
    // A pin that the server's certificate does not match.
    std::string folder = make_test_folder("connection_pin");
    // The line holds host, port and 64 characters of fingerprint. It has to name the very port of
    // this Pair, or the entry would not apply to the connection.
    ASSERT_TRUE(write_entire_file(folder + "pins", "127.0.0.1 " + p.port + " " + std::string(64, 'a') + "\n"));
    kiv_network_set_pin_file(folder + "pins");
    Log_Capture log;
    // The client that failed above is used again: DISCONNECTED is a state from which it can
    // connect anew.
    ASSERT_TRUE(p.open());
    Kiv_Connection_Update_Result r;
    u64 until = monotonic_nanoseconds() + 20 * SECOND;
    while (p.client->state == Kiv_Connection_State::CONNECTING && monotonic_nanoseconds() < until) {
        // `r` keeps the result of the last update, the one in which the handshake failed. That
        // update still counts as handshaking, as the check below shows.
        r = kiv_connection_update(p.client);
        kiv_connection_update(p.server);
    }
    EXPECT_EQ(p.client->state, Kiv_Connection_State::DISCONNECTED);
    EXPECT_TRUE(r.handshaking);
    EXPECT_TRUE(log.contains("Ssl handshake failed: ")) << log.all();
    delete_directory_recursive(folder);
}

// ---------------------------------------------------------------- round trips

TEST(Connection, RequestsResponsesAndNotificationsRoundTripThroughFrames) {
    Pair p;
    ASSERT_TRUE(p.open());
    ASSERT_TRUE(p.handshake());

    // Before login: LOGIN_START goes out with the caller's token untouched;
    // anything but a login is refused and stays with the caller.
    p.client->auth_token = token_of(9);
    // The request's own token is left empty while the connection holds token 9. The server must
    // see machine id 0, which shows that the connection's token was not filled in.
    Kiv_Command_Request start = request_of(1, Kiv_Command_Type::LOGIN_START);
    // A value the receiver has to replace. The clock moves to 1003 before the server reads, so the
    // arrival stamp differs from both this value and the 1000 of the push.
    start.time_created = 995.5;
    ASSERT_TRUE(kiv_connection_can_push_request(p.client));
    ASSERT_TRUE(kiv_connection_push_request(p.client, &start));
    // A successful push takes the contents out of the caller's request.
    EXPECT_TRUE(start.data.login_start.email.empty());
    ASSERT_EQ(p.client->requests.count, 1);
    EXPECT_EQ(get(&p.client->requests, 0)->time_started_processing, 1000.0);
    {
        Log_Capture log;
        Kiv_Command_Request sync = request_of(2, Kiv_Command_Type::PROJECT_SYNC);
        sync.data.project_sync.project_id = 5;
        // A refused push leaves the request whole and adds nothing to the ring, so the caller may
        // still use it.
        EXPECT_FALSE(kiv_connection_push_request(p.client, &sync));
        EXPECT_TRUE(
            log.contains("Cannot push request 'PROJECT_SYNC' when the connection state is 'AUTHENTICATING', ignoring"));
        EXPECT_EQ(sync.data.project_sync.project_id, 5u);
        EXPECT_EQ(p.client->requests.count, 1);
    }

    p.now = 1003.0;
    std::vector<Kiv_Network_Message> got = receive(p, p.server, 1);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].type, Kiv_Network_Message_Type::REQUEST);
    EXPECT_EQ(got[0].request.id, 1u);
    EXPECT_EQ(got[0].request.type, Kiv_Command_Type::LOGIN_START);
    EXPECT_EQ(got[0].request.data.login_start.email, "ada@example.com");
    EXPECT_EQ(got[0].request.auth_token.machine_id, 0u);
    EXPECT_EQ(got[0].request.time_created, 1003.0);  // stamped on arrival

    Kiv_Command_Response answer;
    answer.request_id = 1;
    answer.type = Kiv_Command_Type::LOGIN_START;
    answer.data.login_start.user_id = 77;
    answer.data.login_start.server_uid = 0x1122334455667788ull;
    // Asking for room first is the caller's part: unlike pushing a request, pushing a response
    // returns no result.
    ASSERT_TRUE(kiv_connection_has_room(p.server));
    kiv_connection_push_response(p.server, &answer);
    got = receive(p, p.client, 1);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].type, Kiv_Network_Message_Type::RESPONSE);
    EXPECT_EQ(got[0].response.request_id, 1u);
    EXPECT_EQ(got[0].response.error, Kiv_Command_Error::NONE);
    EXPECT_EQ(got[0].response.data.login_start.user_id, 77u);
    EXPECT_EQ(got[0].response.data.login_start.server_uid, 0x1122334455667788ull);

    // Logged in: every request but LOGIN_START carries the connection's
    // token, and LOGIN is refused.
    p.authenticate();
    {
        Log_Capture log;
        // The states exclude each other's requests: PROJECT_SYNC was refused before the login, and
        // LOGIN is refused after it.
        Kiv_Command_Request login = request_of(3, Kiv_Command_Type::LOGIN);
        EXPECT_FALSE(kiv_connection_push_request(p.client, &login));
        EXPECT_TRUE(log.contains("Cannot push request 'LOGIN' when the connection state is 'AUTHENTICATED', ignoring"));
    }
    Kiv_Command_Request commit = request_of(4, Kiv_Command_Type::COMMIT);
    Kiv_Command_Request again = request_of(5, Kiv_Command_Type::LOGIN_START);
    // The connection now holds token 42, yet this LOGIN_START must arrive with its own token 3,
    // while the commit pushed before it arrives with 42.
    again.auth_token = token_of(3);
    ASSERT_TRUE(kiv_connection_push_request(p.client, &commit));
    ASSERT_TRUE(kiv_connection_push_request(p.client, &again));
    Kiv_Notification locks = lock_changes(8, 3);
    // Only the middle lock gets a request, so the nested arrays have lengths 0, 1 and 0. A decoder
    // that mixed them up would put the request on the wrong lock.
    locks.data.lock_changes.locks[1].requests.push_back(Kiv_Lock_Request{5, Kiv_Lock_Request_Type::MANUAL});
    kiv_connection_push_notification(p.server, &locks);
    EXPECT_TRUE(locks.data.lock_changes.locks.empty());  // reset once framed

    got = receive(p, p.server, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].request.type, Kiv_Command_Type::COMMIT);
    EXPECT_EQ(got[0].request.data.commit.cl_id, 4u);
    EXPECT_EQ(got[0].request.auth_token.machine_id, 42u);
    EXPECT_EQ(got[0].request.auth_token.hash, token_of(42).hash);
    EXPECT_EQ(got[1].request.type, Kiv_Command_Type::LOGIN_START);
    EXPECT_EQ(got[1].request.auth_token.machine_id, 3u);

    got = receive(p, p.client, 1);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].type, Kiv_Network_Message_Type::NOTIFICATION);
    const Kiv_Notification_Lock_Changes &changes = got[0].notification.data.lock_changes;
    EXPECT_EQ(changes.project_id, 8u);
    ASSERT_EQ(changes.locks.size(), 3u);
    ASSERT_EQ(changes.locks[1].requests.size(), 1u);
    EXPECT_EQ(changes.locks[1].requests[0].user_id, 5u);
    EXPECT_EQ(p.client->requests.count, 3);  // waiting for their responses, oldest first
    EXPECT_EQ(get(&p.client->requests, 0)->id, 1u);
    EXPECT_EQ(get(&p.client->requests, 2)->id, 5u);
}

TEST(Connection, AnUploadTravelsWithItsBytesButWaitsWithout) {
    Pair p;
    ASSERT_TRUE(p.connect_and_authenticate());
    Kiv_Command_Request upload = upload_of(1, 5000);
    // Copied before the push, because the push empties the caller's request.
    std::vector<u8> bytes = upload.data.upload_asset.bytes;
    ASSERT_TRUE(kiv_connection_push_request(p.client, &upload));
    // The waiting copy gives up the bytes once they are framed; otherwise a ring full of uploads
    // would keep their data until the answers came.
    EXPECT_TRUE(get(&p.client->requests, 0)->data.upload_asset.bytes.empty());
    std::vector<Kiv_Network_Message> got = receive(p, p.server, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].request.data.upload_asset.bytes, bytes);
}

// ---------------------------------------------------------------- frame limits

TEST(Connection, AFrameOfExactlyTheLimitGoesAndOneByteMoreIsRefusedWhole) {
    Pair p;
    ASSERT_TRUE(p.connect_and_authenticate());
    Kiv_Network_Buffer &out = p.client->socket.outgoing_buffer;

    // The bytes are sized so that the whole payload, not just the upload data, meets the limit
    // exactly.
    Kiv_Command_Request largest = upload_of(1, KIV_FRAME_MAX_PAYLOAD_SIZE);
    std::vector<u8> bytes = largest.data.upload_asset.bytes;
    s64 before = out.length;
    ASSERT_TRUE(kiv_connection_push_request(p.client, &largest));
    // The payload limit and the header add up to the frame limit, so the ring has to grow by
    // precisely one maximal frame.
    EXPECT_EQ(out.length - before, KIV_FRAME_MAX_SIZE);

    Kiv_Command_Request too_big = upload_of(2, KIV_FRAME_MAX_PAYLOAD_SIZE + 1);
    {
        Log_Capture log;
        before = out.length;
        EXPECT_FALSE(kiv_connection_push_request(p.client, &too_big));
        EXPECT_EQ(out.length, before);  // nothing of it written
        EXPECT_EQ(p.client->requests.count, 1);
        EXPECT_EQ((s64)too_big.data.upload_asset.bytes.size(), (s64)bytes.size() + 1);  // still the caller's
        // Exactly one error line for the refused push, so the log neither stays silent nor repeats
        // itself.
        EXPECT_EQ(log.count(Kiv_Log_Level::ERROR), 1) << log.all();
    }
    std::vector<Kiv_Network_Message> got = receive(p, p.server, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].request.data.upload_asset.bytes, bytes);

    // Notifications: the largest goes, a larger one is dropped and the next
    // one still arrives; a response too big becomes a failure the client
    // can act on.
    s64 fit = locks_filling_a_frame();
    // One message at the limit, one a single lock above it and one small, with project ids 1, 2
    // and 3 so the receiver can tell which of them came through.
    Kiv_Notification full = lock_changes(1, fit), over = lock_changes(2, fit + 1), small = lock_changes(3, 1);
    Kiv_Network_Buffer &down = p.server->socket.outgoing_buffer;
    before = down.length;
    kiv_connection_push_notification(p.server, &full);
    // What stays free is less than one more lock would take, so the frame has to end within 16
    // bytes of the limit.
    EXPECT_GT(down.length - before, KIV_FRAME_MAX_SIZE - 16);
    EXPECT_LE(down.length - before, KIV_FRAME_MAX_SIZE);
    {
        Log_Capture log;
        before = down.length;
        kiv_connection_push_notification(p.server, &over);
        EXPECT_EQ(down.length, before);
        EXPECT_GE(log.count(Kiv_Log_Level::ERROR), 1);
    }
    kiv_connection_push_notification(p.server, &small);
    Kiv_Command_Response huge;
    huge.request_id = 9;
    huge.type = Kiv_Command_Type::DOWNLOAD_ASSETS;
    // The bytes alone are as large as a whole frame, so with the header and the other fields the
    // response cannot fit.
    huge.data.download_assets.bytes.assign((size_t)KIV_FRAME_MAX_SIZE, 1);
    {
        Log_Capture log;
        kiv_connection_push_response(p.server, &huge);
        EXPECT_TRUE(log.contains("[conn:1] Answering request 9 (DOWNLOAD_ASSETS) with INTERNAL_ERROR instead"))
            << log.all();
    }
    EXPECT_TRUE(huge.data.download_assets.bytes.empty());
    // Three of the four messages arrive: notifications 1 and 3, then the failure that replaced the
    // response. Notification 2 leaves no gap that the reader could trip over.
    got = receive(p, p.client, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].notification.data.lock_changes.project_id, 1u);
    EXPECT_EQ((s64)got[0].notification.data.lock_changes.locks.size(), fit);
    EXPECT_EQ(got[1].notification.data.lock_changes.project_id, 3u);
    EXPECT_EQ(got[2].response.request_id, 9u);
    EXPECT_EQ(got[2].response.error, Kiv_Command_Error::INTERNAL_ERROR);
    EXPECT_TRUE(got[2].response.data.download_assets.bytes.empty());
}

TEST(Connection, CorruptFramesLeaveTheStreamUnusable) {
    // Bytes as a peer could send them, put straight into the receive ring.
    // `extra` zero bytes behind the record are counted in the length and the
    // checksum, so only the decoder can tell.
    auto frame_of = [](const Kiv_Command_Request &r, s64 extra) {
        std::vector<u8> window((size_t)KIV_FRAME_MAX_SIZE);
        s64 length = kiv_network_message_serialize(r, window);
        EXPECT_GT(length, 0);
        // Seals the same window again with a longer payload. The window started as zeros, so
        // `extra` 1 takes in one zero byte behind the record, and both length and checksum agree
        // with it. The serialized length includes the header, which is why the header is taken off
        // here.
        length = kiv_frame_seal(window, Kiv_Network_Message_Type::REQUEST, length - KIV_FRAME_HEADER_SIZE + extra);
        window.resize((size_t)length);
        return window;
    };
    std::vector<u8> good = frame_of(request_of(6, Kiv_Command_Type::COMMIT), 0);
    std::vector<u8> trailing = frame_of(request_of(6, Kiv_Command_Type::COMMIT), 1);
    std::vector<u8> bad_checksum = good;
    // Flips one bit of the last payload byte and leaves the stored checksum as it was.
    bad_checksum.back() ^= 1;
    std::vector<u8> bad_type = good;
    // Byte 4 follows the four bytes of the size and holds the message type.
    bad_type[4] = 4;
    // The sizes are little-endian: {1, 0, 1, 0} is 1 + 65536 = 65537, one byte above the limit
    // though the log rounds it to 64.00 KB. A size of 13 would be a header without payload. Both
    // are refused from the size alone, without waiting for the rest, whereas three bytes do not
    // even hold a size and count as NOTHING.
    struct Case {
        const char *name;
        std::vector<u8> bytes;
        Kiv_Network_Message_Result result;
        const char *log;
    } cases[] = {
        {"whole", good, Kiv_Network_Message_Result::MESSAGE, nullptr},
        {"three bytes", {14, 0, 0}, Kiv_Network_Message_Result::NOTHING, nullptr},
        {"half a frame", std::vector<u8>(good.begin(), good.begin() + 20), Kiv_Network_Message_Result::NOTHING,
         nullptr},
        {"size 13", {13, 0, 0, 0}, Kiv_Network_Message_Result::INVALID, "[conn:5] Received message with size 13 B"},
        {"size 65537",
         {1, 0, 1, 0},
         Kiv_Network_Message_Result::INVALID,
         "[conn:5] Received message with size 64.00 KB"},
        {"type 4", bad_type, Kiv_Network_Message_Result::INVALID, "[conn:5] Received message with invalid type (4)"},
        {"checksum", bad_checksum, Kiv_Network_Message_Result::INVALID, nullptr},
        {"trailing byte", trailing, Kiv_Network_Message_Result::INVALID,
         "[conn:5] Deserialized message still had content to be parsed (1 bytes). Request: id: 6; type: COMMIT"},
    };
    for (const Case &c : cases) {
        Kiv_Connection *connection = kiv_connection_create();
        connection->id = 5;
        // No socket is opened. Decoding works on the receive ring alone, so allocating the buffers
        // and writing the bytes there is enough.
        ASSERT_TRUE(kiv_network_allocate_buffers(&connection->socket));
        ASSERT_TRUE(kiv_network_buffer_write(&connection->socket.incoming_buffer, c.bytes));
        Log_Capture log;
        Kiv_Network_Message m;
        EXPECT_EQ(kiv_network_message_deserialize(connection, &m), c.result) << c.name;
        // Cases without a text check the result only.
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << c.name << "\n" << log.all();
        }
        if (c.result == Kiv_Network_Message_Result::MESSAGE) {
            EXPECT_EQ(m.request.data.commit.cl_id, 6u);
        }
        kiv_connection_destroy(connection);
    }
}

// ---------------------------------------------------------------- partial traffic

TEST(Connection, APeerSendingOneByteATickDeliversWholeMessages) {
    Pair p;
    // Stands between the two ends and passes the traffic on in steps the test controls.
    Socket_Relay relay;
    ASSERT_TRUE(relay.listen());
    kiv_connection_connect(p.client, "127.0.0.1", relay.port, "ada@example.com");
    ASSERT_EQ(p.client->state, Kiv_Connection_State::CONNECTING);
    // The order matters: the client has connected to the relay, now the relay connects on to the
    // server's port, and only then is there something for accept to take.
    ASSERT_TRUE(relay.join(p.port, 5 * SECOND));
    ASSERT_TRUE(p.accept());

    u64 until = monotonic_nanoseconds() + 60 * SECOND;
    while ((p.client->state != Kiv_Connection_State::AUTHENTICATING ||
            p.server->state != Kiv_Connection_State::AUTHENTICATING) &&
           monotonic_nanoseconds() < until) {
        // Pair's handshake would not do here, as it never steps the relay and no byte would move
        // between the two ends.
        p.tick();
        relay.step();
        ASSERT_NE(p.client->state, Kiv_Connection_State::DISCONNECTED);
    }
    ASSERT_EQ(p.server->state, Kiv_Connection_State::AUTHENTICATING);
    p.authenticate();

    // Two TLS records' worth: the receive ring holds part of the frame for
    // many ticks, and the reader must wait for the rest.
    Kiv_Command_Request upload = upload_of(1, 20000);
    std::vector<u8> bytes = upload.data.upload_asset.bytes;
    ASSERT_TRUE(kiv_connection_push_request(p.client, &upload));
    // Follows the upload directly, so it is decoded correctly only if the reader stopped at the
    // exact end of the large frame.
    Kiv_Notification heartbeat;
    heartbeat.type = Kiv_Notification_Type::HEARTBEAT;
    heartbeat.data.heartbeat.is_debugging = true;
    kiv_connection_push_notification(p.client, &heartbeat);

    s64 moved_before = relay.moved;
    bool saw_part = false;
    Kiv_Network_Message_Result last;
    std::vector<Kiv_Network_Message> got = receive(
        p, p.server, 2,
        [&] {
            relay.step();
            // Runs after the tick and before the next decode. A length between 0 and 20000
            // therefore means that an unfinished frame was lying in the ring when the reader
            // looked at it.
            s64 held = p.server->socket.incoming_buffer.length;
            if (held > 0 && held < 20000) saw_part = true;
        },
        &last);
    ASSERT_EQ(got.size(), 2u) << (int)last;
    EXPECT_TRUE(saw_part);
    // More bytes pass the relay than the payload holds, because the frame headers and TLS add
    // their own.
    EXPECT_GT(relay.moved - moved_before, 20000);
    EXPECT_EQ(got[0].request.data.upload_asset.bytes, bytes);
    EXPECT_EQ(got[1].notification.type, Kiv_Notification_Type::HEARTBEAT);
    EXPECT_TRUE(got[1].notification.data.heartbeat.is_debugging);
}

TEST(Connection, ASenderBlockedByASlowPeerSendsEverythingInOrderOnceItReads) {
    Pair p;
    ASSERT_TRUE(p.connect_and_authenticate());
    // 256 maximal requests are 16 MiB, more than the socket buffers and the
    // 8 MiB ring together, so flushing blocks part-way until the server reads.
    const u64 total = (u64)KIV_CONNECTION_MAX_REQUESTS;
    u64 pushed = 0;
    bool blocked = false;
    u64 until = monotonic_nanoseconds() + 20 * SECOND;
    while (!blocked && monotonic_nanoseconds() < until) {
        // Fills the send ring first and flushes afterwards. The payloads shrink by 0 to 49 bytes
        // in turn, so the frames do not come to lie at regular positions in the ring.
        while (pushed < total && kiv_connection_can_push_request(p.client)) {
            Kiv_Command_Request r = upload_of(pushed + 1, KIV_FRAME_MAX_PAYLOAD_SIZE - (s64)(pushed % 50));
            ASSERT_TRUE(kiv_connection_push_request(p.client, &r));
            pushed++;
        }
        kiv_connection_update(p.client);
        // No room after a flush means that the socket takes no more. The test on `pushed` rules
        // out the other reason for a refusal, a request ring that already holds its full number.
        blocked = !kiv_connection_can_push_request(p.client) && pushed < total;
    }
    // If everything had fitted into the buffers, the rest of the test would show nothing about a
    // blocked sender.
    ASSERT_TRUE(blocked);
    EXPECT_EQ(p.client->state, Kiv_Connection_State::AUTHENTICATED);

    // The server now reads, and after each tick the client tops up the ring with the requests
    // still missing. The total equals the request ring's capacity, so no answer is needed to get
    // them all out.
    std::vector<Kiv_Network_Message> got = receive(p, p.server, total, [&] {
        while (pushed < total && kiv_connection_can_push_request(p.client)) {
            Kiv_Command_Request r = upload_of(pushed + 1, KIV_FRAME_MAX_PAYLOAD_SIZE - (s64)(pushed % 50));
            ASSERT_TRUE(kiv_connection_push_request(p.client, &r));
            pushed++;
        }
    });
    ASSERT_EQ(got.size(), (size_t)total);
    for (u64 i = 0; i < total; i++) {
        ASSERT_EQ(got[i].request.id, i + 1);
        // Rebuilt with the formula of the sending loops: request i + 1 was pushed when `pushed`
        // was i, so its payload is i % 50 bytes below the maximum.
        Kiv_Command_Request expected = upload_of(i + 1, KIV_FRAME_MAX_PAYLOAD_SIZE - (s64)(i % 50));
        ASSERT_EQ(got[i].request.data.upload_asset.bytes, expected.data.upload_asset.bytes) << i;
    }
    // Both ends count the same bytes, so nothing was sent twice or lost when a flush stopped
    // part-way.
    EXPECT_EQ(p.client->bandwidth_stats.upload_total, p.server->bandwidth_stats.download_total);
    // The smallest of these frames is 49 bytes below the maximum, so the total has to lie above 50
    // bytes less per frame.
    EXPECT_GT(p.client->bandwidth_stats.upload_total, (s64)total * (KIV_FRAME_MAX_SIZE - 50));
}

TEST(Connection, APeerClosingMidFrameDisconnectsAndDropsTheWaitingRequests) {
    Pair p;
    ASSERT_TRUE(p.connect_and_authenticate());
    for (u64 id = 1; id <= 3; id++) {
        Kiv_Command_Request r = request_of(id, Kiv_Command_Type::COMMIT);
        ASSERT_TRUE(kiv_connection_push_request(p.client, &r));
    }
    // The server reads the commits but never answers, so the three stay in the client's ring
    // waiting for a response.
    ASSERT_EQ(receive(p, p.server, 3).size(), 3u);

    // The server sends the first half of a frame and goes.
    std::vector<u8> window((size_t)KIV_FRAME_MAX_SIZE);
    Kiv_Notification n = lock_changes(1, 100);
    s64 length = kiv_network_message_serialize(n, window);
    // Goes around the normal push, which writes whole frames, and puts the first half straight
    // into the send ring.
    ASSERT_TRUE(kiv_network_buffer_write(&p.server->socket.outgoing_buffer,
                                         std::span<const u8>(window.data(), (size_t)length / 2)));
    u64 until = monotonic_nanoseconds() + 5 * SECOND;
    while (p.client->socket.incoming_buffer.length < length / 2 && monotonic_nanoseconds() < until) p.tick();
    // Closed only after the client has received the half frame, so the client really has an
    // unfinished frame in hand when the end of the stream arrives.
    kiv_connection_disconnect(p.server);

    Log_Capture log;
    until = monotonic_nanoseconds() + 5 * SECOND;
    while (p.client->state != Kiv_Connection_State::DISCONNECTED && monotonic_nanoseconds() < until) {
        kiv_connection_update(p.client);
        Kiv_Network_Message m;
        // Half a frame is not a bad frame: the reader keeps waiting for the rest even though it
        // will never come.
        EXPECT_EQ(kiv_network_message_deserialize(p.client, &m), Kiv_Network_Message_Result::NOTHING);
    }
    EXPECT_EQ(p.client->state, Kiv_Connection_State::DISCONNECTED);
    EXPECT_TRUE(log.contains("Clearing 3 requests we were waiting for response...")) << log.all();
    EXPECT_EQ(p.client->requests.count, 0);
    EXPECT_EQ(log.count(Kiv_Log_Level::ERROR), 0) << log.all();  // an orderly close is no error
    // The socket stays until the owner disconnects; that is already the
    // state, so nothing more is said.
    EXPECT_TRUE(socket_is_open(p.client->socket.handle));
    // The client went to DISCONNECTED by itself when the peer closed; this call frees the socket
    // that was left open for the owner.
    kiv_connection_disconnect(p.client);
    EXPECT_FALSE(socket_is_open(p.client->socket.handle));
    EXPECT_FALSE(log.contains("Disconnected"));
    EXPECT_TRUE(kiv_connection_update(p.client).idle);
}

// ---------------------------------------------------------------- request ring

TEST(Connection, TheRingHoldsAtMost256WaitingRequests) {
    Pair p;
    ASSERT_TRUE(p.connect_and_authenticate());
    // Nothing is answered or even flushed in this loop, so the requests pile up until the ring is
    // full. Small commits are used so that the send buffer does not fill first.
    for (u64 id = 1; id <= 256; id++) {
        ASSERT_TRUE(kiv_connection_can_push_request(p.client)) << id;
        Kiv_Command_Request r = request_of(id, Kiv_Command_Type::COMMIT);
        ASSERT_TRUE(kiv_connection_push_request(p.client, &r));
    }
    EXPECT_EQ(p.client->requests.count, 256);
    EXPECT_FALSE(kiv_connection_can_push_request(p.client));
    EXPECT_TRUE(kiv_connection_has_room(p.client));  // the ring, not the room, is full

    std::vector<Kiv_Network_Message> got = receive(p, p.server, 256);
    ASSERT_EQ(got.size(), 256u);
    for (u64 i = 0; i < 256; i++) EXPECT_EQ(got[i].request.id, i + 1);

    // An answered request leaves the ring and makes room for one more, which
    // goes behind the others.
    kiv_command_reset(front(&p.client->requests));
    // The contents were released by the reset in the line above; the pop then gives up the slot.
    pop(&p.client->requests);
    ASSERT_TRUE(kiv_connection_can_push_request(p.client));
    Kiv_Command_Request r = request_of(257, Kiv_Command_Type::COMMIT);
    ASSERT_TRUE(kiv_connection_push_request(p.client, &r));
    EXPECT_EQ(front(&p.client->requests)->id, 2u);
    // The index counts from the oldest waiting request, so after one pop and one push the newest
    // is again at 255, with id 257.
    EXPECT_EQ(get(&p.client->requests, 255)->id, 257u);
    kiv_connection_pop_all_requests(p.client);
    EXPECT_EQ(p.client->requests.count, 0);
    // Emptying the ring also takes its start back to the first slot.
    EXPECT_EQ(p.client->requests.first, 0);
}

// ---------------------------------------------------------------- notification order

TEST(Connection, HeldNotificationsKeepTheirOrderAheadOfNewerMessages) {
    Pair p;
    ASSERT_TRUE(p.connect_and_authenticate());
    // Fill the server's send ring to the last byte with full frames, without
    // sending any of it.
    s64 fit = locks_filling_a_frame();
    Kiv_Network_Buffer &out = p.server->socket.outgoing_buffer;
    s64 big = 0;
    // has_room turns false while less than KIV_NETWORK_FRAME_ROOM of contiguous space is left. The
    // project ids start at 1000, which keeps these fillers apart from the ids 1 to 3 below.
    while (kiv_connection_has_room(p.server)) {
        Kiv_Notification n = lock_changes(1000 + (u32)big, fit);
        kiv_connection_push_notification(p.server, &n);
        big++;
    }
    EXPECT_LT(kiv_network_buffer_contiguous_room(out), KIV_NETWORK_FRAME_ROOM);

    Kiv_Notification a = lock_changes(1, 1), b = lock_changes(2, 1), c = lock_changes(3, 1);
    // With no room for a frame the message is held in `notifications` instead of being dropped.
    kiv_connection_push_notification(p.server, &a);
    kiv_connection_push_notification(p.server, &b);
    EXPECT_EQ(p.server->notifications.entries.size(), 2u);
    EXPECT_TRUE(a.data.lock_changes.locks.empty());  // the held copy owns it now

    // One update sends some bytes; held notifications were offered before
    // the flush, so they still wait while the room is back.
    kiv_connection_update(p.server);
    ASSERT_GE(kiv_network_buffer_contiguous_room(out), KIV_NETWORK_FRAME_ROOM);
    // Room in the buffer is not enough: while something is held, responses and requests are
    // refused too, or they would go out ahead of it.
    EXPECT_FALSE(kiv_connection_has_room(p.server));
    EXPECT_FALSE(kiv_connection_can_push_request(p.server));
    kiv_connection_push_notification(p.server, &c);  // must not overtake a and b
    EXPECT_EQ(p.server->notifications.entries.size(), 3u);

    // They go out as room allows; until the last has gone nothing else may.
    for (int i = 0; i < 1000 && !p.server->notifications.entries.empty(); i++) {
        // Stays false in every round that begins with something held. The client is not updated
        // here, so what leaves the ring goes into the socket buffers.
        EXPECT_FALSE(kiv_connection_has_room(p.server));
        kiv_connection_update(p.server);
    }
    EXPECT_TRUE(p.server->notifications.entries.empty());
    // The index of the next notification to send returns to the start once the list is empty,
    // ready for the next ones held.
    EXPECT_EQ(p.server->notifications.current_index, 0);
    ASSERT_TRUE(kiv_connection_has_room(p.server));
    Kiv_Command_Response r;
    r.request_id = 77;
    r.type = Kiv_Command_Type::LOGOUT;
    kiv_connection_push_response(p.server, &r);

    // The fillers, then the notifications 1, 2 and 3, then the response: big + 4 messages in
    // exactly the order in which they were pushed.
    std::vector<Kiv_Network_Message> got = receive(p, p.client, (size_t)big + 4);
    ASSERT_EQ(got.size(), (size_t)big + 4);
    for (s64 i = 0; i < big; i++) ASSERT_EQ(got[(size_t)i].notification.data.lock_changes.project_id, 1000u + (u32)i);
    EXPECT_EQ(got[(size_t)big].notification.data.lock_changes.project_id, 1u);
    EXPECT_EQ(got[(size_t)big + 1].notification.data.lock_changes.project_id, 2u);
    EXPECT_EQ(got[(size_t)big + 2].notification.data.lock_changes.project_id, 3u);
    EXPECT_EQ(got[(size_t)big + 3].response.request_id, 77u);
}

TEST(Connection, APeerThatTakesNothingCannotMakeTheHeldNotificationsGrowWithoutEnd) {
    Pair p;
    ASSERT_TRUE(p.connect_and_authenticate());
    // The client never reads: the server's ring fills, then every further
    // notification is held.
    s64 fit = locks_filling_a_frame();
    while (kiv_connection_has_room(p.server)) {
        Kiv_Notification n = lock_changes(1, fit);
        kiv_connection_push_notification(p.server, &n);
    }
    // Held notifications are counted by their payload size, so the limit divided by this size
    // gives the number that can wait. The division rounds down, and one more crosses the limit.
    s64 per_notification = binary_size(lock_changes(1, fit));
    s64 fitting = KIV_CONNECTION_MAX_HELD_BYTES / per_notification;
    for (s64 i = 0; i < fitting; i++) {
        Kiv_Notification n = lock_changes(2, fit);
        kiv_connection_push_notification(p.server, &n);
    }
    ASSERT_EQ(p.server->notifications.entries.size(), (size_t)fitting);
    EXPECT_EQ(p.server->notifications.bytes, fitting * per_notification);
    // A full backlog that stays within the limit is no reason to drop the peer.
    EXPECT_EQ(p.server->state, Kiv_Connection_State::AUTHENTICATED);

    Log_Capture log;
    Kiv_Notification last = lock_changes(3, fit);
    kiv_connection_push_notification(p.server, &last);
    // Crossing the limit ends the connection. Skipping a single notification instead would leave
    // the peer with a gap it knows nothing of.
    EXPECT_EQ(p.server->state, Kiv_Connection_State::DISCONNECTED);
    EXPECT_TRUE(p.server->notifications.entries.empty());
    // The byte count goes back to zero with the list; if it stayed, a later backlog would reach
    // the limit too early.
    EXPECT_EQ(p.server->notifications.bytes, 0);
    // The message that caused the disconnect is emptied as well, so the caller finds the same
    // outcome as after a normal push.
    EXPECT_TRUE(last.data.lock_changes.locks.empty());
    EXPECT_TRUE(log.contains("[conn:1] Peer takes no data and ")) << log.all();
}

TEST(Connection, NotificationsBeforeLoginWaitForIt) {
    Pair p;
    ASSERT_TRUE(p.open());
    Kiv_Notification current;
    current.type = Kiv_Notification_Type::CURRENT_CHANGELIST;
    // The third value is cl_id, which is checked on arrival.
    current.data.current_changelist.full_cl_id = {1, 2, 3};
    kiv_connection_push_notification(p.client, &current);  // still connecting: held
    ASSERT_TRUE(p.handshake());
    // Gives the held notification twenty chances to leave. It must not, because the login has not
    // happened yet.
    for (int i = 0; i < 20; i++) p.tick();
    EXPECT_EQ(p.client->notifications.entries.size(), 1u);

    {
        Log_Capture log;
        Kiv_Notification beat;
        beat.type = Kiv_Notification_Type::HEARTBEAT;
        // The state decides: during CONNECTING a notification is held, during AUTHENTICATING a new
        // one is ignored with a log line. The one held earlier stays where it is.
        kiv_connection_push_notification(p.client, &beat);
        EXPECT_TRUE(log.contains(
            "Cannot push notification 'HEARTBEAT' when the connection state is 'AUTHENTICATING', ignoring"));
        EXPECT_EQ(p.client->notifications.entries.size(), 1u);
    }
    // Changing the state is all it takes; the next updates send what was held.
    p.authenticate();
    std::vector<Kiv_Network_Message> got = receive(p, p.server, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].notification.type, Kiv_Notification_Type::CURRENT_CHANGELIST);
    EXPECT_EQ(got[0].notification.data.current_changelist.full_cl_id.cl_id, 3u);
    EXPECT_TRUE(p.client->notifications.entries.empty());
}

// ---------------------------------------------------------------- time-outs

TEST(Connection_Timeouts, EachStateHasItsLimitOnTheMonotonicClock) {
    // CONNECTING and AUTHENTICATING are limited from the moment of the connect, AUTHENTICATED from
    // the last heartbeat.
    struct Case {
        Kiv_Connection_State state;
        f64 limit;
        bool removes_at_once;  // else it becomes untrusted and goes 2 s later
    } cases[] = {
        {Kiv_Connection_State::CONNECTING, 10.0, false},
        {Kiv_Connection_State::AUTHENTICATING, 60.0, false},
        {Kiv_Connection_State::AUTHENTICATED, 300.0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(enum_name(c.state));
        f64 now = 500.0;
        Kiv_Connection *connection = kiv_connection_create();
        connection->id = 3;
        connection->clock = {fake_seconds, &now};
        // Both starting points get the same time, so one loop serves all three states. They are
        // set by hand because no connect runs here.
        connection->seconds_connected = now;
        connection->seconds_last_heartbeat = now;
        // The wall clock says ages have passed; only the monotonic one counts.
        connection->time_connected = Dideri_Time{};
        connection->time_last_heartbeat = Dideri_Time{};
        connection->state = c.state;
        // What an idle server sleeps until: the moment the check acts.
        EXPECT_EQ(kiv_connection_seconds_to_timeout(connection), c.limit);
        now += c.limit - 1.0;
        EXPECT_NEAR(kiv_connection_seconds_to_timeout(connection), 1.0, 1e-9);

        // Exactly at the limit nothing happens yet. For CONNECTING that is 500 + 10 = 510: the
        // remaining time is 0, but the check acts only beyond it, at 510.001.
        now += 1.0;
        EXPECT_FALSE(kiv_connection_check_timeouts(connection));
        EXPECT_EQ(connection->state, c.state);
        EXPECT_EQ(kiv_connection_seconds_to_timeout(connection), 0.0);
        now += 0.001;
        Log_Capture log;
        bool remove = kiv_connection_check_timeouts(connection);
        if (c.removes_at_once) {
            // The state stays out of it here: the return value tells the owner to remove the
            // connection without the extra two seconds.
            EXPECT_TRUE(remove);
            EXPECT_TRUE(log.contains("[conn:3] Failed to receive a heartbeat, disconnecting client"));
        } else {
            EXPECT_FALSE(remove);
            EXPECT_EQ(connection->state, Kiv_Connection_State::UNTRUSTED);
            // The two seconds count from the check that noticed the time-out, not from the limit
            // itself, and leave time for a last answer.
            EXPECT_EQ(connection->close_connection_time, now + 2.0);
            EXPECT_NEAR(kiv_connection_seconds_to_timeout(connection), 2.0, 1e-9);
            now += 1.999;
            EXPECT_FALSE(kiv_connection_check_timeouts(connection));
            EXPECT_NEAR(kiv_connection_seconds_to_timeout(connection), 0.001, 1e-9);
            // The closing time itself already counts, unlike the limit above, which has to be
            // passed.
            now += 0.001;
            EXPECT_TRUE(kiv_connection_check_timeouts(connection));
        }
        kiv_connection_destroy(connection);
    }
}

TEST(Connection_Timeouts, APeerThatNeverHandshakesIsUntrustedAfter10sAndRemoved2sLater) {
    Pair p;
    // A bare TCP peer that never says a word of TLS.
    Platform_Socket silent;
    // Connects to the Pair's listener in place of the Pair's own client, which stays unused. A
    // plain TCP connect is enough for the accept, as the handshake comes afterwards.
    ASSERT_EQ(socket_connect(&silent, "127.0.0.1", p.port, 2000), Socket_Error::NONE);
    ASSERT_TRUE(p.accept());
    // Updates alone do not end a silent handshake; the time-out check has to do it.
    for (int i = 0; i < 10; i++) kiv_connection_update(p.server);
    // The clock goes from 1000 to 1010, which is the limit and not beyond it. At 1010.5 the peer
    // becomes untrusted, and at 1012.5 it may be removed.
    p.now += 10.0;
    EXPECT_FALSE(kiv_connection_check_timeouts(p.server));
    EXPECT_EQ(p.server->state, Kiv_Connection_State::CONNECTING);
    p.now += 0.5;
    EXPECT_FALSE(kiv_connection_check_timeouts(p.server));
    EXPECT_EQ(p.server->state, Kiv_Connection_State::UNTRUSTED);
    // Untrusted, it is no longer handshaking, and it still answers.
    EXPECT_FALSE(kiv_connection_update(p.server).handshaking);
    p.now += 2.0;
    EXPECT_TRUE(kiv_connection_check_timeouts(p.server));
    socket_close(&silent);
}

TEST(Connection_Timeouts, LoginIsDueSixtySecondsAfterTheAcceptNotAfterTheHandshake) {
    Pair p;
    ASSERT_TRUE(p.open());
    // Longer than the 10 seconds allowed for CONNECTING, but a limit acts only when the check is
    // called, and the first call comes after the handshake, when the 60-second limit applies.
    p.now += 45.0;  // a slow handshake
    ASSERT_TRUE(p.handshake());
    EXPECT_FALSE(kiv_connection_check_timeouts(p.server));
    // The clock stands at 1000 + 45 + 15.5 = 1060.5, just past 60 seconds since the accept, though
    // only 15.5 since the handshake finished.
    p.now += 15.5;
    EXPECT_FALSE(kiv_connection_check_timeouts(p.server));
    EXPECT_EQ(p.server->state, Kiv_Connection_State::UNTRUSTED);
    EXPECT_EQ(p.server->close_connection_time, p.now + 2.0);
    // Marking again keeps the first closing time.
    p.now += 1.0;
    // The closing time was set to 1062.5. Now it is 1061.5, so one second must be left; starting
    // over would give 1063.5 and let a peer stay by failing repeatedly.
    kiv_connection_mark_as_untrusted(p.server);
    EXPECT_EQ(p.server->close_connection_time, p.now + 1.0);
    // The untrusted peer still gets its failure answer.
    ASSERT_TRUE(kiv_connection_has_room(p.server));
    // UNTRUSTED still counts as a state in which responses go out, so the client learns why it is
    // being dropped.
    Kiv_Command_Response failed;
    failed.request_id = 1;
    failed.type = Kiv_Command_Type::LOGIN;
    failed.error = Kiv_Command_Error::NOT_LOGGED_IN;
    kiv_connection_push_response(p.server, &failed);
    std::vector<Kiv_Network_Message> got = receive(p, p.client, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].response.error, Kiv_Command_Error::NOT_LOGGED_IN);
}

TEST(Connection_Timeouts, EveryFramePushedAndEveryHeartbeatRestartsTheHeartbeatLimit) {
    Pair p;
    ASSERT_TRUE(p.connect_and_authenticate());
    f64 start = p.now;
    // A response at +200 s pushes the limit to +500 s.
    p.now = start + 200;
    Kiv_Command_Response r;
    r.request_id = 1;
    r.type = Kiv_Command_Type::LOGOUT;
    kiv_connection_push_response(p.server, &r);
    // Sending restarts the limit just as a received heartbeat does: the 300 seconds now run from
    // 200 to 500.
    EXPECT_EQ(p.server->seconds_last_heartbeat, start + 200);
    p.now = start + 499;
    EXPECT_FALSE(kiv_connection_check_timeouts(p.server));
    // At 499 one second is left. Counted from the start alone, the limit would have passed at 300.
    EXPECT_NEAR(kiv_connection_seconds_to_timeout(p.server), 1.0, 1e-9);
    // A heartbeat from a debugging client switches the limit off ...
    kiv_connection_heartbeat_received(p.server, true);
    // Infinity means that there is no moment to wake up for; a caller that sleeps until the
    // time-out has to cope with it.
    EXPECT_EQ(kiv_connection_seconds_to_timeout(p.server), std::numeric_limits<f64>::infinity());
    p.now = start + 5000;
    EXPECT_FALSE(kiv_connection_check_timeouts(p.server));
    // ... and one without the flag counts again from itself.
    kiv_connection_heartbeat_received(p.server, false);
    // Counted from the heartbeat at 5000, so the long pause without a limit is not charged to the
    // client afterwards.
    EXPECT_NEAR(kiv_connection_seconds_to_timeout(p.server), 300.0, 1e-9);
    // Again the limit itself, 5000 + 300, is still allowed, and half a second more is not.
    p.now = start + 5300;
    EXPECT_FALSE(kiv_connection_check_timeouts(p.server));
    p.now = start + 5300.5;
    EXPECT_TRUE(kiv_connection_check_timeouts(p.server));
}

// ---------------------------------------------------------------- the rest

TEST(Connection, DisconnectEndsTheTransportAndKeepsHeldNotifications) {
    // Built without a socket, so the test sees what a disconnect does to the lists and the state
    // alone.
    Kiv_Connection *c = kiv_connection_create();
    c->id = 4;
    c->state = Kiv_Connection_State::AUTHENTICATED;
    Kiv_Command_Request waiting = request_of(1, Kiv_Command_Type::LOGIN_START);
    *push(&c->requests, Kiv_Command_Request{}) = std::move(waiting);
    // Placed in the list directly, as a connection with no room would have done.
    Kiv_Notification held = lock_changes(1, 2);
    c->notifications.entries.push_back(std::move(held));
    EXPECT_FALSE(kiv_connection_update(c).idle);

    Log_Capture log;
    kiv_connection_disconnect(c);
    EXPECT_TRUE(log.contains("[conn:4] Disconnected"));
    EXPECT_EQ(c->state, Kiv_Connection_State::DISCONNECTED);
    EXPECT_EQ(c->time_connected, KIV_NO_TIME);
    // Waiting requests are dropped because their answers can no longer come, whereas a held
    // notification was never sent and is kept.
    EXPECT_EQ(c->requests.count, 0);
    EXPECT_EQ(c->notifications.entries.size(), 1u);
    // A disconnected connection is idle even with a notification still in the list, so a loop that
    // sleeps when idle is not kept awake by it.
    EXPECT_TRUE(kiv_connection_update(c).idle);
    kiv_connection_destroy(c);
    // Destroying null does nothing; Pair's destructor relies on that when no server was accepted.
    kiv_connection_destroy(nullptr);
}

TEST(Connection, BandwidthHistoryMovesOnOnlyWhileThereIsTraffic) {
    Kiv_Connection_Bandwidth_Stats s;
    // Idle seconds keep the index.
    // An idle loop may sleep exactly until the history's next step: none is
    // due while it rests, and one is due when it moves.
    const f64 never = std::numeric_limits<f64>::infinity();
    // Five silent seconds in a row must not move the index, so a quiet connection keeps its last
    // history instead of filling it with zeros.
    for (int i = 0; i < 5; i++) kiv_connection_advance_bandwidth(&s, 1.0);
    EXPECT_EQ(s.current_sample_index, 0);
    EXPECT_EQ(kiv_connection_bandwidth_seconds_to_step(s), never);
    // Traffic moves it at the next full second, and the silent second after
    // it is still recorded once.
    s.upload_samples[0] = 100;
    // 0.6 of the second has passed, so the step is due in 0.4.
    kiv_connection_advance_bandwidth(&s, 0.6);
    EXPECT_EQ(s.current_sample_index, 0);
    EXPECT_NEAR(kiv_connection_bandwidth_seconds_to_step(s), 0.4, 1e-9);
    // Together 1.2 seconds: the history moves one sample, and the surplus 0.2 is dropped, since
    // the accumulated time is 0 afterwards and the next step is a full second away.
    kiv_connection_advance_bandwidth(&s, 0.6);
    EXPECT_EQ(s.current_sample_index, 1);
    // The maximum takes in the sample that has just been completed.
    EXPECT_EQ(s.upload_max, 100);
    EXPECT_EQ(s.current_sample_time_accum, 0);
    EXPECT_EQ(kiv_connection_bandwidth_seconds_to_step(s), 1.0);
    // The sample it leaves is silent, yet the index moves once more because the second before had
    // traffic. After that the history rests and no step is due.
    kiv_connection_advance_bandwidth(&s, 1.0);
    EXPECT_EQ(s.current_sample_index, 2);
    EXPECT_EQ(kiv_connection_bandwidth_seconds_to_step(s), never);
    kiv_connection_advance_bandwidth(&s, 1.0);
    EXPECT_EQ(s.current_sample_index, 2);
    // The history wraps after 120 samples and clears what it enters.
    s.current_sample_index = 119;
    // Traffic in the last slot makes the index move on. The 5 in slot 0 plays a value from the
    // previous lap, which would be added to the new second if it were not cleared.
    s.download_samples[119] = 300;
    s.upload_samples[0] = 5;
    kiv_connection_advance_bandwidth(&s, 1.0);
    EXPECT_EQ(s.current_sample_index, 0);
    EXPECT_EQ(s.upload_samples[0], 0);
    EXPECT_EQ(s.download_max, 300);
}

// ---------------------------------------------------------------- frames behind saves

#ifdef KIV_TEST_COMMANDS
// The save writer, whose flushes wait while the file `held` exists.
struct Held_Flushes {
    // Path of the file that blocks the flushes while it exists. It is a member because the
    // environment variable, the tests and Held_Pair all need the same path.
    std::string held;
    bool started = false;
    explicit Held_Flushes(const std::string &folder) : held(folder + "held") {
        // Set before the writer starts, so the writer finds it from its first flush on.
        setenv("KIV_TEST_HELD_FLUSHES", held.c_str(), 1);
        started = save_writer_start();
    }
    ~Held_Flushes() {
        // Stops only a writer that did start. The variable is removed after the stop, so it stays
        // in force for as long as the writer runs and does not reach later tests.
        if (started) {
            EXPECT_TRUE(save_writer_stop());
        }
        unsetenv("KIV_TEST_HELD_FLUSHES");
    }
};

// A connected pair whose saves flush only when the test lets them (the file
// `held` gone); the pair goes before the writer stops.
struct Held_Pair {
    // The order of the members matters: `flushes` is built from `folder`, and `held` refers into
    // `flushes`. Destruction runs the other way, so `p` as the last member goes first.
    std::string folder;
    Held_Flushes flushes;
    const std::string &held = flushes.held;
    Pair p;
    explicit Held_Pair(const char *name) : folder(make_test_folder(name)), flushes(folder) {}
    // Checks the writer first; without it there would be no held saves to test.
    bool connected() { return flushes.started && p.connect_and_authenticate(); }
};

// The frames behind a held save: none reaches the server while the save is
// held, and `count` arrive once the test lets it go.
std::vector<Kiv_Network_Message> receive_once_let_go(Pair &p, const std::string &held, size_t count,
                                                     const std::string &what) {
    // Ticks 200 times to give a frame that does not wait the chance to show itself. Absence cannot
    // be proved, but a frame sent at once would arrive well within that.
    for (int i = 0; i < 200; i++) {
        p.tick();
        Kiv_Network_Message m;
        if (kiv_network_message_deserialize(p.server, &m) != Kiv_Network_Message_Result::NOTHING) {
            ADD_FAILURE() << what << " sent before its save";
            // The empty result makes the caller's check of the size fail, so the test ends there
            // instead of going on with wrong messages.
            return {};
        }
    }
    // Removing the file lets the writer flush; the client's following updates then find the saves
    // done and send the frames.
    EXPECT_TRUE(delete_file(held));
    return receive(p, p.server, count);
}

// A request whose effect on the server a lost save could contradict (the
// start and end of a shelve, a commit) leaves only once the saves made
// before it are on the disk; a read or a step of an unfinished shelve goes
// at once, unless a frame before it still waits.
TEST(Connection, RequestsThatOnlyReadGoAheadOfWaitingSavesAndOthersWaitForThem) {
    Held_Pair h("connection_saves");
    ASSERT_TRUE(h.connected());
    const std::string &folder = h.folder, &held = h.held;
    Pair &p = h.p;
    // The file has to exist before the writer is told to go, or the save could be flushed before
    // the test has looked at anything.
    ASSERT_TRUE(write_entire_file(held, ""));
    ASSERT_TRUE(save_file_atomic(folder + "changelists.db", "saved"));
    save_writer_go();

    u64 id = 1;
    // The id runs on through the whole test, so no two requests on this connection share one.
    auto push = [&](Kiv_Command_Type type) {
        Kiv_Command_Request r = request_of(id++, type);
        return kiv_connection_push_request(p.client, &r);
    };
    const Kiv_Command_Type at_once[] = {Kiv_Command_Type::PROJECT_SYNC, Kiv_Command_Type::SHELVE,
                                        Kiv_Command_Type::SHELVE_SYNC};
    for (Kiv_Command_Type type : at_once) ASSERT_TRUE(push(type));
    // The save made above is still held at this point, so these types went out although it is not
    // on the disk.
    EXPECT_FALSE(kiv_connection_waits_for_saves(p.client));
    std::vector<Kiv_Network_Message> got = receive(p, p.server, std::size(at_once));
    ASSERT_EQ(got.size(), std::size(at_once));
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i].request.type, at_once[i]);

    // Each of these waits, and a read pushed after it waits behind it.
    for (Kiv_Command_Type type :
         {Kiv_Command_Type::SHELVE_BEGIN, Kiv_Command_Type::SHELVE_END, Kiv_Command_Type::COMMIT}) {
        // Written anew for each type, since receive_once_let_go deletes it at the end of a round.
        ASSERT_TRUE(write_entire_file(held, ""));
        ASSERT_TRUE(save_file_atomic(folder + "changelists.db", "before " + std::string(enum_name(type))));
        save_writer_go();
        ASSERT_TRUE(push(type));
        // PROJECT_SYNC would go at once by itself, as shown above. Here it must stay behind the
        // waiting frame, because the frames keep the order of their pushes.
        ASSERT_TRUE(push(Kiv_Command_Type::PROJECT_SYNC));
        EXPECT_TRUE(kiv_connection_waits_for_saves(p.client));
        got = receive_once_let_go(p, held, 2, std::string(enum_name(type)));
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].request.type, type);
        EXPECT_EQ(got[1].request.type, Kiv_Command_Type::PROJECT_SYNC);
    }
    EXPECT_FALSE(kiv_connection_waits_for_saves(p.client));
    std::string on_disk;
    EXPECT_EQ(read_entire_file(folder + "changelists.db", &on_disk), Read_Result::OK);
    // The last save wins: each round wrote the same file, and COMMIT came last.
    EXPECT_EQ(on_disk, "before COMMIT");
}

// A client's heartbeat (the first goes out right after its login, while the
// reconcile's saves are still being flushed) neither waits for a save nor
// holds back the reads pushed after it; where the workspace now stands
// waits for the saves that record it.
TEST(Connection, AHeartbeatGoesAheadOfWaitingSavesAndTheCurrentChangelistWaits) {
    Held_Pair h("connection_notification_saves");
    ASSERT_TRUE(h.connected());
    const std::string &folder = h.folder, &held = h.held;
    Pair &p = h.p;
    const struct {
        Kiv_Notification_Type type;
        bool waits;
    } cases[] = {{Kiv_Notification_Type::HEARTBEAT, false}, {Kiv_Notification_Type::CURRENT_CHANGELIST, true}};
    u64 id = 1;
    for (const auto &k : cases) {
        ASSERT_TRUE(write_entire_file(held, ""));
        ASSERT_TRUE(save_file_atomic(folder + "workspace.cfg", std::string(enum_name(k.type))));
        save_writer_go();
        Kiv_Notification n;
        n.type = k.type;
        kiv_connection_push_notification(p.client, &n);
        // Pushed behind the notification in both cases. It needs no save itself, so whether it
        // leaves shows whether the notification in front of it holds it back.
        Kiv_Command_Request r = request_of(id++, Kiv_Command_Type::PROJECT_SYNC);
        ASSERT_TRUE(kiv_connection_push_request(p.client, &r));
        EXPECT_EQ(kiv_connection_waits_for_saves(p.client), k.waits) << enum_name(k.type);
        std::vector<Kiv_Network_Message> got;
        if (k.waits) {
            got = receive_once_let_go(p, held, 2, std::string(enum_name(k.type)));
        } else {
            got = receive(p, p.server, 2);
            // A save must still be pending after the frames have arrived. If it had been flushed
            // by then, the case would not show that the frames went ahead of it.
            EXPECT_LT(save_writer_flushed(), save_writer_issued()) << "the save was flushed before the test let it";
            ASSERT_TRUE(delete_file(held));
        }
        ASSERT_EQ(got.size(), 2u) << enum_name(k.type);
        EXPECT_EQ(got[0].type, Kiv_Network_Message_Type::NOTIFICATION);
        EXPECT_EQ(got[0].notification.type, k.type);
        EXPECT_EQ(got[1].type, Kiv_Network_Message_Type::REQUEST);
        EXPECT_EQ(got[1].request.type, Kiv_Command_Type::PROJECT_SYNC);
        // Starts the next case with no save pending, so a wait there can only come from that
        // case's own save.
        save_writer_wait_all();
    }
    EXPECT_FALSE(kiv_connection_waits_for_saves(p.client));
}

// Saves whose files are rebuilt from earlier ones (a branch's head from its
// project's index) hold back no frame while they are the newest: a frame
// waits for the saves before them, and for any ordinary save after them.
TEST(Connection, SavesRebuiltFromEarlierOnesHoldBackOnlyWhatTheEarlierOnesHold) {
    Held_Pair h("connection_rebuilt_saves");
    ASSERT_TRUE(h.connected());
    const std::string &folder = h.folder, &held = h.held;
    Pair &p = h.p;
    const struct {
        const char *name;
        bool index_flushed;   // the earlier save is on the disk before the rebuilt one is made
        bool ordinary_after;  // an ordinary save follows the rebuilt one
        bool waits;
    } cases[] = {
        {"index on the disk", true, false, false},
        {"index still waiting", false, false, true},
        {"an ordinary save after", true, true, true},
    };
    u64 id = 1;
    for (const auto &k : cases) {
        // The earlier save from which the other file could be rebuilt. At this point `held` does
        // not exist, so it can be flushed when the case wants it to be.
        ASSERT_TRUE(save_file_atomic(folder + "cl.db", k.name));
        if (k.index_flushed) {
            // Without this the save stays with the writer, and by the time it is told to go
            // further down, the held file is in place.
            save_writer_go();
            save_writer_wait_all();
        }
        ASSERT_TRUE(write_entire_file(held, ""));
        // Taken right before the rebuilt save, so `from` and the number after it enclose that one
        // save. Any other save issued in between would wrongly count as rebuildable.
        const u64 from = save_writer_issued();
        ASSERT_TRUE(save_file_atomic(folder + "branch_info", k.name));
        kiv_connection_saves_rebuilt_from_earlier(from, save_writer_issued());
        if (k.ordinary_after) {
            ASSERT_TRUE(save_file_atomic(folder + "user.db", k.name));
        }
        save_writer_go();
        // A commit is a request that waits for saves at all; a PROJECT_SYNC would leave at once in
        // all three cases and tell nothing.
        Kiv_Command_Request r = request_of(id++, Kiv_Command_Type::COMMIT);
        ASSERT_TRUE(kiv_connection_push_request(p.client, &r));
        // First case: only branch_info is pending, and it holds nothing back. Second: cl.db before
        // it is pending too, so the commit waits. Third: cl.db is on the disk, but user.db came
        // after the rebuilt save and makes it wait.
        EXPECT_EQ(kiv_connection_waits_for_saves(p.client), k.waits) << k.name;
        std::vector<Kiv_Network_Message> got;
        if (k.waits) {
            got = receive_once_let_go(p, held, 1, k.name);
        } else {
            got = receive(p, p.server, 1);
            // As the save is still unflushed here, the commit really passed it and did not merely
            // arrive after a quick flush.
            EXPECT_LT(save_writer_flushed(), save_writer_issued()) << k.name << ": flushed before the test let it";
            ASSERT_TRUE(delete_file(held));
        }
        ASSERT_EQ(got.size(), 1u) << k.name;
        EXPECT_EQ(got[0].request.type, Kiv_Command_Type::COMMIT) << k.name;
        // Lets the remaining saves finish, so the following case begins with everything issued so
        // far on the disk.
        save_writer_wait_all();
    }
    EXPECT_FALSE(kiv_connection_waits_for_saves(p.client));
}
#endif
