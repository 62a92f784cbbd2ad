/*
 * Squeezes an OpenSSL error into one negative int and turns such codes back into text.
 * ssl_take_error does the packing and ssl_error_tprint undoes it, so the two must agree on the
 * ranges. Our own codes have magnitudes of at most 0x10018, below both bases, and therefore cannot
 * be mistaken for OpenSSL's.
 */
#include "Ssl_Certificate/Ssl_Error.h"

#include <openssl/err.h>

#include "Base/Format.h"
#include "Crypto/Crypto_Libraries.h"  // last: it names the libraries' entry points

// OpenSSL's library errors pack a library number of at least 1 above bit 23,
// so their magnitudes start at 0x800000; system errors carry a flag in bit 31
// instead and are kept below that, as this base plus the errno.
static constexpr s64 SYSTEM_ERROR_BASE = 0x400000;
static constexpr s64 LIBRARY_ERROR_BASE = 0x800000;

// Null for a code without a text of its own, which sends the caller on to the OpenSSL ranges.
// KIV_SSL_WANT_READ has none either and prints as "Unknown error (0x6900)".
static const char *own_error_text(int code) {
    switch (code) {
        case KIV_SSL_ERR_CERTIFICATE_CHANGED: return "The server's certificate differs from the one accepted before";
        case KIV_SSL_ERR_NO_CERTIFICATE: return "The server presented no certificate";
        case KIV_SSL_ERR_PINS_UNREADABLE: return "The accepted server certificates could not be read";
        case KIV_SSL_ERR_FILE_WRITE: return "Couldn't write the file";
        case KIV_SSL_ERR_FILE_READ: return "Couldn't read the file";
        case KIV_SSL_ERR_PEER_CLOSED: return "The peer closed the connection";
        case KIV_SSL_ERR_UNSPECIFIED: return "The TLS library failed without giving a reason";
        case KIV_NET_ERR_SOCKET_FAILED: return "Failed to open a socket";
        case KIV_NET_ERR_CONNECT_FAILED: return "Failed to connect";
        case KIV_NET_ERR_BIND_FAILED: return "Failed to bind the socket";
        case KIV_NET_ERR_LISTEN_FAILED: return "Failed to listen on the socket";
        case KIV_NET_ERR_ACCEPT_FAILED: return "Failed to accept a connection";
        case KIV_NET_ERR_SEND_FAILED: return "Failed to send";
        case KIV_NET_ERR_RECV_FAILED: return "Failed to receive";
        case KIV_NET_ERR_CONN_RESET: return "The connection was reset by the peer";
        case KIV_NET_ERR_UNKNOWN_HOST: return "Unknown host";
        default: return nullptr;
    }
}

int ssl_take_error() {
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return KIV_SSL_ERR_UNSPECIFIED;
    // The mask 0x3FFFFF drops the flag and leaves the errno: 0x80000002 (errno 2) becomes
    // -0x400002.
    if (ERR_SYSTEM_ERROR(e)) return -(int)(SYSTEM_ERROR_BASE + (s64)(e & (SYSTEM_ERROR_BASE - 1)));
    // Library errors leave bit 31 clear, so they fit an int: 0x0480006C, PEM's "no start line",
    // becomes -0x480006C.
    return -(int)e;
}

std::string_view ssl_error_tprint(int code) {
    // Widened before negating, since the lowest int has no positive counterpart.
    s64 magnitude = code < 0 ? -(s64)code : (s64)code;
    if (const char *text = own_error_text(code)) return tprint("% (0x%)", text, format_int(magnitude, 16, 4));
    if (code < 0 && magnitude >= SYSTEM_ERROR_BASE) {
        // Rebuilds the packed error: 0x400002 becomes the system flag with errno 2, while
        // 0x480006C is used as it is.
        unsigned long e = magnitude >= LIBRARY_ERROR_BASE
                              ? (unsigned long)magnitude
                              : ERR_SYSTEM_FLAG | (unsigned long)(magnitude - SYSTEM_ERROR_BASE);
        char text[256];
        ERR_error_string_n(e, text, sizeof text);
        // The text sits in a local array, so it has to be copied out before returning.
        return tcopy(text);
    }
    return tprint("Unknown error (0x%)", format_int(magnitude, 16, 4));
}
