// Sections: the TLS state and the socket's link - codes and sessions - set-up - sockets - traffic - texts.
#include "net/Kiv_Network.h"

#include <algorithm>
#include <climits>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <vector>

#include "Base/Log.h"
#include "Crypto/Crypto_Libraries.h"  // last: it names the libraries' entry points
#include "Platform/Platform_File.h"
#include "Ssl_Certificate/Ssl_Certificate.h"
#include "Ssl_Certificate/Ssl_Error.h"
#include "net/Kiv_Network_Pins.h"
#include "users/Kiv_Firewall_Check.h"

// ---- The TLS state and the socket's link ----------------------------------------

namespace {
// The process's TLS state. A process may hold both sides (a test, or a
// program running its own server); each is set up once.
struct Network_State {
    bool library_ready = false;
    BIO_METHOD *socket_method = nullptr;  // our own sockets under every session
    SSL_CTX *server = nullptr;
    SSL_CTX *client = nullptr;
};
Network_State network;

// TLS 1.2: ECDHE key exchange with AEAD ciphers only.
// AES-128-GCM first in both: the fastest with AES instructions.
const char TLS12_SUITES[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
// TLS 1.3 has AEAD suites only.
const char TLS13_SUITES[] = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
// With read-ahead one receive takes up to this much, several records.
constexpr size_t READ_BUFFER = 65536;
// Finite-field groups would be offered too; keep the exchange elliptic.
const char GROUPS[] = "X25519:P-256:P-384";

// Records are held and sent together, up to this much, so that a flush of
// several records costs one send: a flush's records with their overhead.
constexpr size_t HOLD_LIMIT = KIV_NETWORK_FLUSH_LIMIT + KIV_NETWORK_FLUSH_LIMIT / KIV_NETWORK_SEND_CHUNK * 512;

// What a session's BIO knows of its socket.
struct Socket_Link {
    Platform_Socket socket;
    Socket_Error error = Socket_Error::NONE;  // of the last failed call
    bool ended = false;                       // the peer closed its end
    std::vector<u8> held;                     // records taken from OpenSSL, not sent yet
    size_t held_sent = 0;                     // of which these went out
};

Socket_Link *link_of(BIO *bio) { return (Socket_Link *)BIO_get_data(bio); }

// Sends what is held; false when some is left (error says why).
bool link_push(Socket_Link *link) {
    while (link->held_sent < link->held.size()) {
        s64 n = socket_send(link->socket, link->held.data() + link->held_sent,
                            (s64)(link->held.size() - link->held_sent), &link->error);
        if (n < 0) return false;
        link->held_sent += (size_t)n;
    }
    link->held.clear();
    link->held_sent = 0;
    return true;
}

int link_write(BIO *bio, const char *data, int size) {
    Socket_Link *link = link_of(bio);
    BIO_clear_retry_flags(bio);
    if (link->held.size() + (size_t)size > HOLD_LIMIT && !link_push(link)) {
        if (link->error == Socket_Error::WOULD_BLOCK) BIO_set_retry_write(bio);
        return -1;
    }
    link->held.insert(link->held.end(), (const u8 *)data, (const u8 *)data + size);
    return size;
}

int link_read(BIO *bio, char *data, int size) {
    Socket_Link *link = link_of(bio);
    BIO_clear_retry_flags(bio);
    s64 n = socket_recv(link->socket, data, size, &link->error);
    if (n > 0) return (int)n;
    if (n == 0) {
        link->ended = true;
        return 0;
    }
    if (link->error == Socket_Error::WOULD_BLOCK) BIO_set_retry_read(bio);
    return -1;
}

long link_control(BIO *bio, int command, long, void *) {
    switch (command) {
        case BIO_CTRL_FLUSH: {
            Socket_Link *link = link_of(bio);
            BIO_clear_retry_flags(bio);
            if (link_push(link)) return 1;
            if (link->error == Socket_Error::WOULD_BLOCK) BIO_set_retry_write(bio);
            return -1;
        }
        case BIO_CTRL_WPENDING: return (long)(link_of(bio)->held.size() - link_of(bio)->held_sent);
        case BIO_CTRL_EOF: return link_of(bio)->ended ? 1 : 0;
        default: return 0;
    }
}

int link_destroy(BIO *bio) {
    delete link_of(bio);
    BIO_set_data(bio, nullptr);
    return 1;
}
}  // namespace

// ---- Codes and sessions ---------------------------------------------------------

std::string_view enum_name(Kiv_Socket_Type type) {
    switch (type) {
        case Kiv_Socket_Type::RAW: return "RAW";
        case Kiv_Socket_Type::SSL: return "SSL";
    }
    return {};
}

bool kiv_network_handshake_finished(const Kiv_Socket &socket) { return socket.ssl && SSL_is_init_finished(socket.ssl); }

bool kiv_network_would_block(int code) { return code == KIV_SSL_WANT_READ || code == KIV_SSL_WANT_WRITE; }

static int network_error_code(Socket_Error e) {
    switch (e) {
        case Socket_Error::NONE: return 0;
        case Socket_Error::WOULD_BLOCK: return KIV_SSL_WANT_READ;
        case Socket_Error::CONNECTION_RESET: return KIV_NET_ERR_CONN_RESET;
        case Socket_Error::UNKNOWN_HOST: return KIV_NET_ERR_UNKNOWN_HOST;
        case Socket_Error::SOCKET_FAILED: return KIV_NET_ERR_SOCKET_FAILED;
        case Socket_Error::CONNECT_FAILED: return KIV_NET_ERR_CONNECT_FAILED;
        case Socket_Error::BIND_FAILED: return KIV_NET_ERR_BIND_FAILED;
        case Socket_Error::LISTEN_FAILED: return KIV_NET_ERR_LISTEN_FAILED;
        case Socket_Error::ACCEPT_FAILED: return KIV_NET_ERR_ACCEPT_FAILED;
        case Socket_Error::SEND_FAILED: return KIV_NET_ERR_SEND_FAILED;
        case Socket_Error::RECV_FAILED: return KIV_NET_ERR_RECV_FAILED;
    }
    return KIV_NET_ERR_SOCKET_FAILED;
}

// The plain path of a RAW socket, in the same codes as a session's.
static int raw_send(Platform_Socket s, const u8 *data, s64 size) {
    Socket_Error e;
    s64 n = socket_send(s, data, size, &e);
    if (n >= 0) return (int)n;
    return e == Socket_Error::WOULD_BLOCK ? KIV_SSL_WANT_WRITE : network_error_code(e);
}

static int raw_recv(Platform_Socket s, u8 *data, s64 size) {
    Socket_Error e;
    s64 n = socket_recv(s, data, size, &e);
    if (n >= 0) return (int)n;
    return e == Socket_Error::WOULD_BLOCK ? KIV_SSL_WANT_READ : network_error_code(e);
}

// The code for a session call that returned `result` (<= 0). The error
// queue must have been empty before the call.
static int session_error(SSL *ssl, int result) {
    switch (SSL_get_error(ssl, result)) {
        case SSL_ERROR_WANT_READ: return KIV_SSL_WANT_READ;
        case SSL_ERROR_WANT_WRITE: return KIV_SSL_WANT_WRITE;
        case SSL_ERROR_ZERO_RETURN: return KIV_SSL_ERR_PEER_CLOSED;
        case SSL_ERROR_SYSCALL: {
            if (ERR_peek_error() != 0) return ssl_take_error();
            const Socket_Link *link = link_of(SSL_get_rbio(ssl));
            if (link->ended) return KIV_SSL_ERR_PEER_CLOSED;
            int code = network_error_code(link->error);
            return code < 0 && !kiv_network_would_block(code) ? code : KIV_SSL_ERR_UNSPECIFIED;
        }
        default: return ssl_take_error();
    }
}

// Puts the session on the socket through our own send and receive.
static bool attach_socket(SSL *ssl, Platform_Socket socket) {
    BIO *bio = BIO_new(network.socket_method);
    if (!bio) return false;
    Socket_Link *link = new Socket_Link;
    link->socket = socket;
    BIO_set_data(bio, link);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl, bio, bio);
    return true;
}

// ---- Set-up ---------------------------------------------------------------------

static void log_init_failure() {
    log_error("Network failed to initialize (error: %), aborting.", ssl_error_tprint(ssl_take_error()));
}

static bool start_library() {
    if (network.library_ready) return true;
    ERR_clear_error();
    // OpenSSL's generator seeds itself from the system; a failure shows
    // here rather than in the first handshake.
    if (RAND_status() != 1) {
        log_init_failure();
        return false;
    }
    BIO_METHOD *method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kiv socket");
    if (!method || !BIO_meth_set_write(method, link_write) || !BIO_meth_set_read(method, link_read) ||
        !BIO_meth_set_ctrl(method, link_control) || !BIO_meth_set_destroy(method, link_destroy)) {
        BIO_meth_free(method);
        log_init_failure();
        return false;
    }
    network.socket_method = method;
    network.library_ready = true;
    return true;
}

static SSL_CTX *new_context(const SSL_METHOD *method) {
    ERR_clear_error();
    SSL_CTX *context = SSL_CTX_new(method);
    if (!context || !SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) ||
        !SSL_CTX_set_cipher_list(context, TLS12_SUITES) || !SSL_CTX_set_ciphersuites(context, TLS13_SUITES) ||
        !SSL_CTX_set1_groups_list(context, GROUPS)) {
        SSL_CTX_free(context);
        log_init_failure();
        return nullptr;
    }
    // An end of stream without close notify is a peer leaving, as a reset
    // is; frames carry their own length and checksum.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Our clients never resume a session: no tickets, no cache.
    SSL_CTX_set_num_tickets(context, 0);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_set_default_read_buffer_len(context, READ_BUFFER);
    return context;
}

static bool init_server(std::string_view key_path, std::string_view certificate_path) {
    if (!start_library()) return false;
    std::string key_text, certificate_text;
    if (read_entire_file(key_path, &key_text) != Read_Result::OK) {
        log_error("Couldn't read %, maybe some other process is blocking access to it?", key_path);
        return false;
    }
    if (read_entire_file(certificate_path, &certificate_text) != Read_Result::OK) {
        OPENSSL_cleanse(key_text.data(), key_text.size());
        log_error("Couldn't read %, maybe some other process is blocking access to it?", certificate_path);
        return false;
    }
    Ssl_Key key;
    int r = ssl_parse_private_key_pem(key_text, &key);
    OPENSSL_cleanse(key_text.data(), key_text.size());
    if (r != 0) {
        log_error(
            "Invalid ssl private key read from %: %. If you have your own ssl private key and certificate that you'd "
            "like to use, please make sure to copy them to the server folder. If you delete the current files Kiv "
            "will create them for you.",
            key_path, ssl_error_tprint(r));
        return false;
    }
    std::vector<Ssl_X509> chain;
    r = ssl_parse_certificate_pem(certificate_text, &chain);
    if (r != 0) {
        log_error(
            "Invalid ssl certificate read from %: %. If you have your own ssl private key and certificate that you'd "
            "like to use, please make sure to copy them to the server folder. If you delete the current files Kiv "
            "will create them for you.",
            certificate_path, ssl_error_tprint(r));
        return false;
    }
    SSL_CTX *context = new_context(TLS_server_method());
    if (!context) return false;
    // The context takes its own references; a key that does not belong to
    // the certificate is refused here.
    ERR_clear_error();
    bool applied = SSL_CTX_use_certificate(context, chain[0].get()) == 1;
    for (size_t i = 1; applied && i < chain.size(); i++)
        applied = SSL_CTX_add1_chain_cert(context, chain[i].get()) == 1;
    if (!applied || SSL_CTX_use_PrivateKey(context, key.get()) != 1) {
        log_error(
            "Failed to apply current ssl private key and certificate to ssl config (error: %). Please create make sure "
            "you have the correct ssl private key and certificate.",
            ssl_error_tprint(ssl_take_error()));
        SSL_CTX_free(context);
        return false;
    }
    network.server = context;
    return true;
}

static bool init_client() {
    if (!start_library()) return false;
    SSL_CTX *context = new_context(TLS_client_method());
    if (!context) return false;
    // The server's certificate is self-signed, so no chain can vouch for it:
    // the handshake lets it through (still proving the server holds its key)
    // and kiv_network_handshake compares it with the pinned one.
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    network.client = context;
    return true;
}

bool kiv_network_init(std::string_view personalization, std::string_view key_path, std::string_view certificate_path) {
    (void)personalization;
    bool server = !key_path.empty() || !certificate_path.empty();
    if (server ? network.server != nullptr : network.client != nullptr) return true;
    socket_ignore_sigpipe();
    bool ok = server ? init_server(key_path, certificate_path) : init_client();
    if (ok) log_debug("Network initialized");
    return ok;
}

// ---- Sockets --------------------------------------------------------------------

bool kiv_network_allocate_buffers(Kiv_Socket *socket) {
    socket->outgoing_buffer = kiv_network_buffer_alloc(KIV_NETWORK_RING_SIZE);
    socket->incoming_buffer = kiv_network_buffer_alloc(KIV_NETWORK_RING_SIZE);
    u8 *scratch = socket_buffer_map(KIV_NETWORK_SCRATCH_SIZE);
    if (scratch) socket->continuous_buffer = std::span<u8>(scratch, (size_t)KIV_NETWORK_SCRATCH_SIZE);
    return !socket->outgoing_buffer.buffer.empty() && !socket->incoming_buffer.buffer.empty() && scratch;
}

void kiv_network_close(Kiv_Socket *socket) {
    if (socket->ssl) {
        // Tells the peer this is an orderly end; only an established session
        // that has not failed can.
        if (socket_is_open(socket->handle) && SSL_is_init_finished(socket->ssl)) SSL_shutdown(socket->ssl);
        SSL_free(socket->ssl);
        ERR_clear_error();
    }
    socket_close(&socket->handle);
    kiv_network_buffer_free(&socket->outgoing_buffer);
    kiv_network_buffer_free(&socket->incoming_buffer);
    socket_buffer_unmap(socket->continuous_buffer.data(), (s64)socket->continuous_buffer.size());
    *socket = Kiv_Socket{};
}

int kiv_network_listen_at(Kiv_Socket *out, std::string_view address, std::string_view port) {
    *out = Kiv_Socket{};
    out->port = std::string(port);
    Socket_Error e = socket_listen(&out->handle, address, port);
    if (e != Socket_Error::NONE) {
        kiv_network_close(out);
        return network_error_code(e);
    }
    return 0;
}

int kiv_network_listen(Kiv_Socket *out, std::string_view port, bool use_ipv6) {
    return kiv_network_listen_at(out, use_ipv6 ? "::" : "0.0.0.0", port);
}

Kiv_Accept_Result kiv_network_accept(Kiv_Socket *listener, bool firewall_enabled, Kiv_Socket *out, bool with_buffers) {
    *out = Kiv_Socket{};
    Socket_Address peer;
    Socket_Error e = socket_accept(listener->handle, &out->handle, &peer);
    if (e == Socket_Error::WOULD_BLOCK) return Kiv_Accept_Result::NONE;
    if (e != Socket_Error::NONE) {
        log_error("[net] Error accepting connection: %", socket_error_text());
        return Kiv_Accept_Result::NONE;
    }
    std::string address_text;
    if (!socket_address_to_text(peer, &address_text)) {
        log_error("[net] Failed to accept connection: %", socket_error_text());
        kiv_network_close(out);
        return Kiv_Accept_Result::NONE;
    }
    if (firewall_enabled && !kiv_firewall_allows(address_text)) {
        kiv_network_close(out);
        out->host = address_text;
        return Kiv_Accept_Result::REFUSED;
    }
    out->host = address_text;
    out->type = Kiv_Socket_Type::RAW;
    if (with_buffers && !kiv_network_allocate_buffers(out)) {
        log_error("[net] Failed to accept connection: %", "out of memory for the socket's buffers");
        kiv_network_close(out);
        return Kiv_Accept_Result::NONE;
    }
    return Kiv_Accept_Result::ACCEPTED;
}

bool kiv_network_setup_server_session(Kiv_Socket *socket) {
    assert_and_break(network.server && !socket->ssl);
    socket->type = Kiv_Socket_Type::SSL;
    ERR_clear_error();
    socket->ssl = SSL_new(network.server);
    if (!socket->ssl || !attach_socket(socket->ssl, socket->handle)) {
        log_error("Failed to setup ssl socket: %", ssl_error_tprint(ssl_take_error()));
        return false;
    }
    SSL_set_accept_state(socket->ssl);
    return true;
}

bool kiv_network_connect(Kiv_Socket *out, std::string_view host, std::string_view port, bool use_tls) {
    *out = Kiv_Socket{};
    if (!kiv_network_init("kiv_client", "", "")) return false;
    out->type = use_tls ? Kiv_Socket_Type::SSL : Kiv_Socket_Type::RAW;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    out->host = std::string(host);
    out->port = std::string(port);
    auto fail = [&](std::string_view reason) {
        log_debug("Couldn't connect to %:%: %", host, port, reason);
        kiv_network_close(out);
        return false;
    };
    if (use_tls) {
        ERR_clear_error();
        out->ssl = SSL_new(network.client);
        if (!out->ssl || SSL_set_tlsext_host_name(out->ssl, "Kiv Client") != 1)
            return fail(ssl_error_tprint(ssl_take_error()));
    }
    Socket_Error e = socket_connect(&out->handle, host, port, KIV_NETWORK_CONNECT_TIMEOUT_MS);
    if (e != Socket_Error::NONE)
        return fail(tprint("% %", ssl_error_tprint(network_error_code(e)), socket_error_text()));
    if (!kiv_network_allocate_buffers(out)) return fail("out of memory for the socket's buffers");
    if (use_tls) {
        if (!attach_socket(out->ssl, out->handle)) return fail(ssl_error_tprint(ssl_take_error()));
        SSL_set_connect_state(out->ssl);
        out->check_pin = true;
    }
    return true;
}

// ---- Traffic --------------------------------------------------------------------

int kiv_network_handshake(Kiv_Socket *socket) {
    if (socket->type == Kiv_Socket_Type::RAW) return 0;
    if (!SSL_is_init_finished(socket->ssl)) {
        ERR_clear_error();
        int r = SSL_do_handshake(socket->ssl);
        if (r != 1) return session_error(socket->ssl, r);
    }
    if (!socket->check_pin) return 0;
    X509 *certificate = SSL_get0_peer_certificate(socket->ssl);
    if (!certificate) {
        log_error("The server % presented no certificate", kiv_socket_tprint(*socket));
        return KIV_SSL_ERR_NO_CERTIFICATE;
    }
    // Stays due after a failure, so calling again fails again.
    int r = kiv_network_check_pin(socket->host, socket->port, ssl_certificate_fingerprint(certificate));
    if (r == 0) socket->check_pin = false;
    return r;
}

// Bytes moved (> 0), 0 at a RAW socket's end of stream, or a code. The
// error queue must be empty: a failure empties it again.
static int socket_read(Kiv_Socket *socket, u8 *data, s64 size) {
    int n = (int)std::min<s64>(size, INT_MAX);
    if (socket->type == Kiv_Socket_Type::RAW) return raw_recv(socket->handle, data, n);
    int r = SSL_read(socket->ssl, data, n);
    return r > 0 ? r : session_error(socket->ssl, r);
}

static int socket_write(Kiv_Socket *socket, const u8 *data, s64 size) {
    int n = (int)std::min<s64>(size, INT_MAX);
    if (socket->type == Kiv_Socket_Type::RAW) return raw_send(socket->handle, data, n);
    int r = SSL_write(socket->ssl, data, n);
    return r > 0 ? r : session_error(socket->ssl, r);
}

Kiv_Network_Recv_Result kiv_network_recv(Kiv_Socket *socket) {
    Kiv_Network_Recv_Result result;
    Kiv_Network_Buffer *ring = &socket->incoming_buffer;
    s64 capacity = (s64)ring->buffer.size();
    ERR_clear_error();
    // One TLS read yields at most one record, so read on until the socket
    // has nothing more or the contiguous space is full.
    for (;;) {
        s64 end = ring->cursor + ring->length;
        s64 start = end >= capacity ? end - capacity : end;
        s64 space = end >= capacity ? capacity - ring->length : capacity - end;
        if (space == 0) break;
        int n = socket_read(socket, ring->buffer.data() + start, space);
        if (n > 0) {
            ring->length += n;
            result.bytes += n;
            if (socket->type == Kiv_Socket_Type::RAW && n < space) break;
            continue;
        }
        if (kiv_network_would_block(n)) break;
        // End of stream, an orderly close and a reset are how peers leave.
        if (n == 0 || n == KIV_SSL_ERR_PEER_CLOSED || n == KIV_NET_ERR_CONN_RESET) {
            result.closed = true;
            break;
        }
        log_error("[net] Error receiving data: %", ssl_error_tprint(n));
        result.closed = true;
        break;
    }
    return result;
}

Kiv_Network_Flush_Result kiv_network_flush(Kiv_Socket *socket, s64 sendable) {
    Kiv_Network_Flush_Result result;
    Kiv_Network_Buffer *ring = &socket->outgoing_buffer;
    ERR_clear_error();
    while (result.sent < KIV_NETWORK_FLUSH_LIMIT && ring->length > 0 && result.sent < sendable) {
        s64 want = std::min(KIV_NETWORK_SEND_CHUNK, sendable - result.sent);
        std::span<u8> chunk = kiv_network_buffer_peek(ring, want, socket->continuous_buffer);
        int n = socket_write(socket, chunk.data(), (s64)chunk.size());
        if (n < 0 && kiv_network_would_block(n)) n = 0;
        if (n < 0) {
            result.error = n;
            return result;
        }
        kiv_network_buffer_consume(ring, n);
        result.sent += n;
        if ((size_t)n < chunk.size()) break;
    }
    // The records taken go out together; what the socket does not take
    // goes first next time.
    if (socket->type == Kiv_Socket_Type::SSL) {
        BIO *out = SSL_get_wbio(socket->ssl);
        if (BIO_flush(out) <= 0 && !BIO_should_retry(out)) result.error = network_error_code(link_of(out)->error);
    }
    return result;
}

Wait_Descriptor kiv_network_wait_descriptor(const Kiv_Socket &socket, s64 sendable) {
    Wait_Descriptor d;
    d.fd = socket.handle.fd;
    d.read = socket.incoming_buffer.length < (s64)socket.incoming_buffer.buffer.size();
    d.write = socket.outgoing_buffer.length > 0 && sendable > 0;
    if (socket.ssl) {
        BIO *out = SSL_get_wbio(socket.ssl);
        if (out && BIO_wpending(out) > 0) d.write = true;
    }
    return d;
}

// ---- Texts ----------------------------------------------------------------------

bool kiv_is_valid_port(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    s64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1024 && value <= 65535;
}

std::string_view kiv_socket_tprint(const Kiv_Socket &socket) {
    if (socket.port.empty()) return tcopy(socket.host);
    return tprint("%:%", socket.host, socket.port);
}
