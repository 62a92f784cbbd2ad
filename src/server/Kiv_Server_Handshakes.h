#pragma once
// The TLS handshakes of accepted connections run on worker threads: the
// private-key operation of a crowd's handshakes would otherwise hold the
// loop, and every logged-in user's request with it. The handoff is the
// connection's whole socket: while a worker holds it the connection has
// none, and the loop skips it. A network (/24, /64) starts at most
// KIV_HANDSHAKES_PER_PREFIX_PER_SECOND, the addresses that started fewest
// lately first.
#include "server/Kiv_Server.h"

constexpr f64 KIV_HANDSHAKES_PER_PREFIX_PER_SECOND = 100.0;

// The tick's step, before its passes: takes back the sockets whose step is
// done, and hands to the workers the connecting ones whose peer has spoken,
// as the networks' rates allow.
void kiv_server_run_handshakes(Kiv_Server *server);
// The connection's handshake is not done and it has no failure to report:
// its socket is on a worker, or waits for its peer or for a worker, and the
// loop leaves the connection alone.
bool kiv_server_handshake_pending(const Kiv_Server *server, const Kiv_Connection *connection);
// A worker holds its socket for a step of its handshake.
bool kiv_server_handshake_on_worker(const Kiv_Server *server, const Kiv_Connection *connection);
// Its peer has spoken, and its start waits for its network's rate: the loop
// does not wait on its socket.
bool kiv_server_handshake_waits_for_rate(const Kiv_Server *server, const Kiv_Connection *connection);
// The connection goes: a worker still holding its socket closes it.
void kiv_server_forget_handshake(Kiv_Server *server, Kiv_Connection *connection);
// Seconds until a handshake that waits for its network's rate may start;
// infinity when none waits.
f64 kiv_server_handshake_seconds_to_next(const Kiv_Server *server);
// Ends the workers; the sockets they held are closed.
void kiv_server_handshakes_stop(Kiv_Server *server);

// The waiting order and the rate, apart from the threads: a network's
// bucket of starts.
struct Kiv_Handshake_Bucket {
    f64 tokens = 0;
    f64 refilled_at = -1;  // clock seconds; below 0: a full bucket
};
// Refills at the rate up to one second's worth; true (and one token less)
// when a start may go now.
bool kiv_handshake_bucket_take(Kiv_Handshake_Bucket *bucket, f64 now, f64 per_second);
