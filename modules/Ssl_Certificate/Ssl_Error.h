#pragma once
// The TLS layer's error codes: OpenSSL's packed error codes negated, and the
// few codes of our own that travel the same way.
#include "Base/Types.h"

// Call again once the socket is ready.
constexpr int KIV_SSL_WANT_READ = -0x6900;
constexpr int KIV_SSL_WANT_WRITE = -0x6880;

// A file could not be written, or read.
constexpr int KIV_SSL_ERR_FILE_WRITE = -1;
constexpr int KIV_SSL_ERR_FILE_READ = -2;
// The server presented a certificate other than the one pinned for it.
constexpr int KIV_SSL_ERR_CERTIFICATE_CHANGED = -0x10000;
// The server presented no certificate at all.
constexpr int KIV_SSL_ERR_NO_CERTIFICATE = -0x10001;
// The file of accepted certificates could not be read, so none can be checked.
constexpr int KIV_SSL_ERR_PINS_UNREADABLE = -0x10002;
// The peer ended the TLS session (close notify or end of stream).
constexpr int KIV_SSL_ERR_PEER_CLOSED = -0x10004;
// An OpenSSL call failed and left no error behind.
constexpr int KIV_SSL_ERR_UNSPECIFIED = -0x10005;

// Socket failures, one per Socket_Error.
constexpr int KIV_NET_ERR_SOCKET_FAILED = -0x10010;
constexpr int KIV_NET_ERR_CONNECT_FAILED = -0x10011;
constexpr int KIV_NET_ERR_BIND_FAILED = -0x10012;
constexpr int KIV_NET_ERR_LISTEN_FAILED = -0x10013;
constexpr int KIV_NET_ERR_ACCEPT_FAILED = -0x10014;
constexpr int KIV_NET_ERR_SEND_FAILED = -0x10015;
constexpr int KIV_NET_ERR_RECV_FAILED = -0x10016;
constexpr int KIV_NET_ERR_CONN_RESET = -0x10017;
constexpr int KIV_NET_ERR_UNKNOWN_HOST = -0x10018;

// The oldest error in this thread's OpenSSL error queue as a code (an error
// of the system as well); empties the queue. KIV_SSL_ERR_UNSPECIFIED when
// the queue was empty.
int ssl_take_error();

// Our own codes as "text (0xcode)" with the negated code in hexadecimal,
// OpenSSL's codes as OpenSSL's error string; other codes give
// "Unknown error (0xcode)". Lives in the temporary storage.
std::string_view ssl_error_tprint(int code);
