#pragma once
// The process's TLS set-up and the socket operations under every
// connection. Everything is non-blocking: the connection update drives it
// once per tick and nothing here waits.
#include <openssl/types.h>
#include <span>

#include "Base/Types.h"
#include "Platform/Platform_Socket.h"
#include "Platform/Platform_Wait.h"
#include "net/Kiv_Network_Buffer.h"

constexpr s64 KIV_NETWORK_RING_SIZE = 8 * 1024 * 1024;
constexpr s64 KIV_NETWORK_SCRATCH_SIZE = 64 * 1024;
// Frames are written in place, so a sender needs this much contiguous room.
constexpr s64 KIV_NETWORK_FRAME_ROOM = 65536;
// A flush goes on while less than this has been sent (so one last chunk may
// pass it). Each flush costs a send here and reads at the peer: bulk data
// moves faster in fewer, larger ones.
constexpr s64 KIV_NETWORK_FLUSH_LIMIT = 262144;
// Bytes offered to one write: one full TLS record.
constexpr s64 KIV_NETWORK_SEND_CHUNK = 16384;
// How long a client's connect may wait for the peer's TCP answer.
constexpr s64 KIV_NETWORK_CONNECT_TIMEOUT_MS = 20000;

enum class Kiv_Socket_Type : u8 { RAW = 0, SSL = 1 };
std::string_view enum_name(Kiv_Socket_Type type);

struct Kiv_Socket {
    Kiv_Socket_Type type = Kiv_Socket_Type::RAW;
    Platform_Socket handle;              // descriptor -1 when there is none
    SSL *ssl = nullptr;                  // the TLS session of an SSL socket
    bool check_pin = false;              // client: the server's certificate is still to be compared with its pin
    std::string host;                    // as connected to, or the accepted peer's address
    std::string port;                    // empty for an accepted socket
    Kiv_Network_Buffer outgoing_buffer;  // 8 MiB send ring
    Kiv_Network_Buffer incoming_buffer;  // 8 MiB receive ring
    std::span<u8> continuous_buffer;     // 64 KiB scratch for stretches that wrap
};

// One-time TLS set-up of the process: with both paths the server side (its
// key and certificate), with none the client side. Each side is set up once;
// later calls return true at once. Failures are logged. The personalization
// names the caller only: OpenSSL's generator seeds itself from the system.
bool kiv_network_init(std::string_view personalization, std::string_view key_path, std::string_view certificate_path);
// Client pins are kept in this file (one "host port sha256" line each); with
// none set they last as long as the process.
void kiv_network_set_pin_file(std::string_view path);

// Listens on "::" (IPv6 only) or "0.0.0.0". Returns 0 or a KIV_NET_ERR_
// code; on failure the socket is left closed.
int kiv_network_listen(Kiv_Socket *out, std::string_view port, bool use_ipv6);
// Listens on one numeric address, e.g. "127.0.0.1".
int kiv_network_listen_at(Kiv_Socket *out, std::string_view address, std::string_view port);
enum class Kiv_Accept_Result : u8 {
    NONE = 0,      // no peer waits (or the accept failed, logged)
    ACCEPTED = 1,  // in *out
    // The firewall turned it away: it is closed, and its address is in
    // out->host for the caller's line, which it tells at its own rate.
    REFUSED = 2,
};
// Takes at most one pending peer; NONE without a log line when none waits.
// The accepted socket is RAW with its buffers (without them when not asked:
// a peer that may still be turned away costs no memory); the server then
// gives it a TLS session with kiv_network_setup_server_session.
Kiv_Accept_Result kiv_network_accept(Kiv_Socket *listener, bool firewall_enabled, Kiv_Socket *out,
                                     bool with_buffers = true);
// Puts an accepted socket on the server's TLS set-up (type SSL). Logs and
// returns false on failure; the caller closes the socket.
bool kiv_network_setup_server_session(Kiv_Socket *socket);
// Connects to a server ("[::1]" is taken as "::1"). The TLS handshake is left
// to kiv_network_handshake. On failure the socket is left closed.
bool kiv_network_connect(Kiv_Socket *out, std::string_view host, std::string_view port, bool use_tls);

// One handshake step: 0 done, a code for which kiv_network_would_block holds
// to call again, anything else a failure (KIV_SSL_ERR_CERTIFICATE_CHANGED
// when the server's certificate is not the pinned one). 0 for a RAW socket.
// TLS 1.3 is preferred, TLS 1.2 the least taken, with ECDHE and AEAD suites.
int kiv_network_handshake(Kiv_Socket *socket);
// A TLS socket's handshake is done.
bool kiv_network_handshake_finished(const Kiv_Socket &socket);
// The codes that mean "call again later": want-read, want-write.
bool kiv_network_would_block(int code);

struct Kiv_Network_Recv_Result {
    bool closed = false;  // the peer closed, reset, or the stream failed (logged)
    s64 bytes = 0;        // bytes added to the incoming ring, also when closed
};
// Reads what has arrived into the contiguous free space of the incoming ring.
Kiv_Network_Recv_Result kiv_network_recv(Kiv_Socket *socket);

struct Kiv_Network_Flush_Result {
    s64 sent = 0;
    int error = 0;  // 0, or the code that stopped sending
};
// Sends from the outgoing ring until KIV_NETWORK_FLUSH_LIMIT bytes went out
// or the socket takes no more, and never more than sendable of the ring's
// bytes (the rest is held back by the caller). A blocked write leaves its
// bytes pending, so the next flush offers exactly them again. A TLS socket
// sends the records of one flush together; what the socket did not take
// goes first next time.
Kiv_Network_Flush_Result kiv_network_flush(Kiv_Socket *socket, s64 sendable = INT64_MAX);

// What a loop waits on for this socket: readable while its incoming ring has
// room, writable while bytes wait to go out (the first sendable of the
// ring's, or those held by TLS). The descriptor is -1 when the socket is
// closed.
Wait_Descriptor kiv_network_wait_descriptor(const Kiv_Socket &socket, s64 sendable = INT64_MAX);

// Gives the socket its two rings and its scratch; false when memory ran out.
bool kiv_network_allocate_buffers(Kiv_Socket *socket);
// Releases everything the socket holds and leaves it as a new socket. An
// established TLS session says goodbye first.
void kiv_network_close(Kiv_Socket *socket);

// A base-10 number from 1024 to 65535.
bool kiv_is_valid_port(std::string_view text);
// "host:port", or the host alone for an accepted socket.
std::string_view kiv_socket_tprint(const Kiv_Socket &socket);
