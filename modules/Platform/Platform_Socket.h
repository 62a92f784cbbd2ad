#pragma once
// Non-blocking TCP sockets over POSIX. Descriptors are close-on-exec, sends
// never raise SIGPIPE, connected sockets send at once (TCP_NODELAY), and an
// IPv6 listener takes IPv6 peers only, so IPv4 peers never show up as
// "::ffff:a.b.c.d".
#include "Base/Types.h"

struct Platform_Socket {
    int fd = -1;
};

inline bool socket_is_open(Platform_Socket s) { return s.fd >= 0; }

enum class Socket_Error : u8 {
    NONE = 0,
    WOULD_BLOCK,       // nothing pending, or no room: try again later
    CONNECTION_RESET,  // the peer reset or the pipe broke
    UNKNOWN_HOST,
    SOCKET_FAILED,
    CONNECT_FAILED,
    BIND_FAILED,
    LISTEN_FAILED,
    ACCEPT_FAILED,
    SEND_FAILED,
    RECV_FAILED,
};

// A raw address: 4 bytes for IPv4, 16 for IPv6, in network order.
struct Socket_Address {
    u8 bytes[16] = {};
    u8 length = 0;
    u16 port = 0;
};

// Binds a listener to a numeric address ("::", "0.0.0.0", "127.0.0.1") and a
// port text; "0" lets the system pick a free port.
Socket_Error socket_listen(Platform_Socket *out, std::string_view address, std::string_view port);
// Takes one pending connection; WOULD_BLOCK when none is pending. The new
// socket is non-blocking.
Socket_Error socket_accept(Platform_Socket listener, Platform_Socket *out, Socket_Address *peer);
// Resolves the host and connects, trying each address it resolves to and
// waiting at most timeout_ms for each; the socket is non-blocking afterwards.
Socket_Error socket_connect(Platform_Socket *out, std::string_view host, std::string_view port, s64 timeout_ms);

// Bytes sent (> 0), or -1 with the reason in *error.
s64 socket_send(Platform_Socket s, const void *data, s64 size, Socket_Error *error);
// Bytes received (> 0), 0 when the peer closed its end, or -1 with *error.
s64 socket_recv(Platform_Socket s, void *data, s64 size, Socket_Error *error);

void socket_close(Platform_Socket *s);

// The port a socket is bound to (a listener bound to port 0 learns its port).
u16 socket_local_port(Platform_Socket s);

// Address text conversion: dotted IPv4 or IPv6 text, at most 64 characters.
bool socket_address_to_text(const Socket_Address &address, std::string *out);
bool socket_address_from_text(std::string_view text, Socket_Address *out);

// The text of the last system error of a socket call.
std::string socket_error_text();

// Writing to a socket whose peer is gone must not end the process.
void socket_ignore_sigpipe();

// Memory for socket rings: mapped zero pages that cost nothing until they
// are touched, so idle connections stay cheap. Null on failure.
u8 *socket_buffer_map(s64 size);
void socket_buffer_unmap(u8 *memory, s64 size);
