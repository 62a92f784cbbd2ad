#include "net/Kiv_Network.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/ssl.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "Base/Log.h"
#include "users/Kiv_Firewall_Check.h"
#include "net/Kiv_Network_Pins.h"
#include "Platform/Platform_File.h"
#include "Ssl_Certificate/Ssl_Certificate.h"
#include "Ssl_Certificate/Ssl_Compat.h"
#include "Ssl_Certificate/Ssl_Error.h"

namespace {
// The process's TLS state. A process may hold both sides (a test, or a
// program running its own server); each is set up once.
struct Network_State {
    bool random_ready = false;
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;

    bool server_ready = false;
    mbedtls_ssl_config server_config;
    mbedtls_pk_context private_key;
    mbedtls_x509_crt certificate;

    bool client_ready = false;
    mbedtls_ssl_config client_config;
};
Network_State network;

// ECDHE key exchange with AEAD ciphers only, TLS 1.2 and up.
const int allowed_ciphersuites[] = {
#if defined(MBEDTLS_SSL_PROTO_TLS1_3)
    MBEDTLS_TLS1_3_AES_256_GCM_SHA384,
    MBEDTLS_TLS1_3_AES_128_GCM_SHA256,
    MBEDTLS_TLS1_3_CHACHA20_POLY1305_SHA256,
#endif
    // ChaCha20-Poly1305 first: twice as fast as AES-GCM in the 2.28 library.
    MBEDTLS_TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256,
    MBEDTLS_TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384,
    MBEDTLS_TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256,
    MBEDTLS_TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256,
    MBEDTLS_TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384,
    MBEDTLS_TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256,
    0,
};

#if MBEDTLS_VERSION_MAJOR >= 3
// TLS 1.3 would also offer finite-field groups; keep the exchange elliptic.
const uint16_t allowed_groups[] = {
    MBEDTLS_SSL_IANA_TLS_GROUP_X25519,
    MBEDTLS_SSL_IANA_TLS_GROUP_SECP256R1,
    MBEDTLS_SSL_IANA_TLS_GROUP_SECP384R1,
    MBEDTLS_SSL_IANA_TLS_GROUP_NONE,
};
#endif
}  // namespace

std::string_view enum_name(Kiv_Socket_Type type) {
    switch (type) {
        case Kiv_Socket_Type::RAW: return "RAW";
        case Kiv_Socket_Type::SSL: return "SSL";
    }
    return {};
}

bool kiv_network_would_block(int code) {
    return code == MBEDTLS_ERR_SSL_CRYPTO_IN_PROGRESS || code == MBEDTLS_ERR_SSL_WANT_READ ||
           code == MBEDTLS_ERR_SSL_WANT_WRITE || code == MBEDTLS_ERR_SSL_ASYNC_IN_PROGRESS;
}

static int network_error_code(Socket_Error e) {
    switch (e) {
        case Socket_Error::NONE: return 0;
        case Socket_Error::WOULD_BLOCK: return MBEDTLS_ERR_SSL_WANT_READ;
        case Socket_Error::CONNECTION_RESET: return MBEDTLS_ERR_NET_CONN_RESET;
        case Socket_Error::UNKNOWN_HOST: return MBEDTLS_ERR_NET_UNKNOWN_HOST;
        case Socket_Error::SOCKET_FAILED: return MBEDTLS_ERR_NET_SOCKET_FAILED;
        case Socket_Error::CONNECT_FAILED: return MBEDTLS_ERR_NET_CONNECT_FAILED;
        case Socket_Error::BIND_FAILED: return MBEDTLS_ERR_NET_BIND_FAILED;
        case Socket_Error::LISTEN_FAILED: return MBEDTLS_ERR_NET_LISTEN_FAILED;
        case Socket_Error::ACCEPT_FAILED: return MBEDTLS_ERR_NET_ACCEPT_FAILED;
        case Socket_Error::SEND_FAILED: return MBEDTLS_ERR_NET_SEND_FAILED;
        case Socket_Error::RECV_FAILED: return MBEDTLS_ERR_NET_RECV_FAILED;
    }
    return MBEDTLS_ERR_NET_INVALID_CONTEXT;
}

// Transport callbacks of a TLS session, and the plain path of a RAW socket:
// both report in the TLS library's codes.
static int bio_send(void *context, const unsigned char *data, size_t size) {
    Platform_Socket s{(int)(intptr_t)context};
    Socket_Error e;
    s64 n = socket_send(s, data, (s64)std::min<size_t>(size, INT_MAX), &e);
    if (n >= 0) return (int)n;
    return e == Socket_Error::WOULD_BLOCK ? MBEDTLS_ERR_SSL_WANT_WRITE : network_error_code(e);
}

static int bio_recv(void *context, unsigned char *data, size_t size) {
    Platform_Socket s{(int)(intptr_t)context};
    Socket_Error e;
    s64 n = socket_recv(s, data, (s64)std::min<size_t>(size, INT_MAX), &e);
    if (n >= 0) return (int)n;
    return e == Socket_Error::WOULD_BLOCK ? MBEDTLS_ERR_SSL_WANT_READ : network_error_code(e);
}

static void *bio_context(const Kiv_Socket &socket) { return (void *)(intptr_t)socket.handle.fd; }

// ---------------------------------------------------------------- set-up

static bool start_random(std::string_view personalization) {
    if (network.random_ready) return true;
    mbedtls_entropy_init(&network.entropy);
    mbedtls_ctr_drbg_init(&network.drbg);
    int r = ssl_crypto_start();
    if (r == 0) {
        r = mbedtls_ctr_drbg_seed(&network.drbg, mbedtls_entropy_func, &network.entropy,
                                  (const unsigned char *)personalization.data(), personalization.size());
    }
    if (r != 0) {
        log_error("Network failed to initialize (error: %), aborting.", mbedtls_error_tprint(r));
        mbedtls_ctr_drbg_free(&network.drbg);
        mbedtls_entropy_free(&network.entropy);
        return false;
    }
    network.random_ready = true;
    return true;
}

static void stop_random_when_unused() {
    if (!network.random_ready || network.server_ready || network.client_ready) return;
    mbedtls_ctr_drbg_free(&network.drbg);
    mbedtls_entropy_free(&network.entropy);
    network.random_ready = false;
}

static bool apply_defaults(mbedtls_ssl_config *config, int endpoint) {
    int r = mbedtls_ssl_config_defaults(config, endpoint, MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT);
    if (r != 0) {
        log_error("Network failed to initialize (error: %), aborting.", mbedtls_error_tprint(r));
        return false;
    }
    mbedtls_ssl_conf_rng(config, mbedtls_ctr_drbg_random, &network.drbg);
    ssl_conf_min_tls12(config);
    mbedtls_ssl_conf_ciphersuites(config, allowed_ciphersuites);
#if MBEDTLS_VERSION_MAJOR >= 3
    mbedtls_ssl_conf_groups(config, allowed_groups);
#endif
    return true;
}

static bool init_server(std::string_view personalization, std::string_view key_path, std::string_view certificate_path) {
    if (!start_random(personalization)) return false;
    mbedtls_pk_init(&network.private_key);
    mbedtls_x509_crt_init(&network.certificate);
    mbedtls_ssl_config_init(&network.server_config);
    auto fail = [] {
        mbedtls_ssl_config_free(&network.server_config);
        mbedtls_x509_crt_free(&network.certificate);
        mbedtls_pk_free(&network.private_key);
        stop_random_when_unused();
        return false;
    };

    std::string key_text, certificate_text;
    if (read_entire_file(key_path, &key_text) != Read_Result::OK) {
        log_error("Couldn't read %, maybe some other process is blocking access to it?", key_path);
        return fail();
    }
    if (read_entire_file(certificate_path, &certificate_text) != Read_Result::OK) {
        mbedtls_platform_zeroize(key_text.data(), key_text.size());
        log_error("Couldn't read %, maybe some other process is blocking access to it?", certificate_path);
        return fail();
    }
    int r = ssl_parse_private_key_pem(&network.private_key, key_text, &network.drbg);
    mbedtls_platform_zeroize(key_text.data(), key_text.size());
    if (r != 0) {
        log_error(
            "Invalid ssl private key read from %: %. If you have your own ssl private key and certificate that you'd like "
            "to use, please make sure to copy them to the server folder. If you delete the current files Kiv will create "
            "them for you.",
            key_path, mbedtls_error_tprint(r));
        return fail();
    }
    r = ssl_parse_certificate_pem(&network.certificate, certificate_text);
    // A positive result counts certificates of the chain that did not parse.
    if (r > 0) r = MBEDTLS_ERR_X509_INVALID_FORMAT;
    if (r != 0) {
        log_error(
            "Invalid ssl certificate read from %: %. If you have your own ssl private key and certificate that you'd like "
            "to use, please make sure to copy them to the server folder. If you delete the current files Kiv will create "
            "them for you.",
            certificate_path, mbedtls_error_tprint(r));
        return fail();
    }
    if (!apply_defaults(&network.server_config, MBEDTLS_SSL_IS_SERVER)) return fail();
    r = mbedtls_ssl_conf_own_cert(&network.server_config, &network.certificate, &network.private_key);
    if (r != 0) {
        log_error(
            "Failed to apply current ssl private key and certificate to ssl config (error: %). Please create make sure you "
            "have the correct ssl private key and certificate.",
            mbedtls_error_tprint(r));
        return fail();
    }
    network.server_ready = true;
    return true;
}

static bool init_client(std::string_view personalization) {
    if (!start_random(personalization)) return false;
    mbedtls_ssl_config_init(&network.client_config);
    if (!apply_defaults(&network.client_config, MBEDTLS_SSL_IS_CLIENT)) {
        mbedtls_ssl_config_free(&network.client_config);
        stop_random_when_unused();
        return false;
    }
    // The server's certificate is self-signed, so no chain can vouch for it:
    // the handshake lets it through and kiv_network_handshake compares it with
    // the pinned one.
    mbedtls_ssl_conf_authmode(&network.client_config, MBEDTLS_SSL_VERIFY_OPTIONAL);
    network.client_ready = true;
    return true;
}

bool kiv_network_init(std::string_view personalization, std::string_view key_path, std::string_view certificate_path) {
    bool server = !key_path.empty() || !certificate_path.empty();
    if (server ? network.server_ready : network.client_ready) return true;
    socket_ignore_sigpipe();
    bool ok = server ? init_server(personalization, key_path, certificate_path) : init_client(personalization);
    if (ok) log_debug("Network initialized");
    return ok;
}

// ---------------------------------------------------------------- sockets

bool kiv_network_allocate_buffers(Kiv_Socket *socket) {
    socket->outgoing_buffer = kiv_network_buffer_alloc(KIV_NETWORK_RING_SIZE);
    socket->incoming_buffer = kiv_network_buffer_alloc(KIV_NETWORK_RING_SIZE);
    u8 *scratch = socket_buffer_map(KIV_NETWORK_SCRATCH_SIZE);
    if (scratch) socket->continuous_buffer = std::span<u8>(scratch, (size_t)KIV_NETWORK_SCRATCH_SIZE);
    return !socket->outgoing_buffer.buffer.empty() && !socket->incoming_buffer.buffer.empty() && scratch;
}

void kiv_network_close(Kiv_Socket *socket) {
    if (socket->ssl) {
        // Tells the peer this is an orderly end; a no-op before the handshake.
        if (socket_is_open(socket->handle)) mbedtls_ssl_close_notify(socket->ssl);
        mbedtls_ssl_free(socket->ssl);
        delete socket->ssl;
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

bool kiv_network_accept(Kiv_Socket *listener, bool firewall_enabled, Kiv_Socket *out) {
    *out = Kiv_Socket{};
    Socket_Address peer;
    Socket_Error e = socket_accept(listener->handle, &out->handle, &peer);
    if (e == Socket_Error::WOULD_BLOCK) return false;
    if (e != Socket_Error::NONE) {
        log_error("[net] Error accepting connection: %", socket_error_text());
        return false;
    }
    std::string address_text;
    if (!socket_address_to_text(peer, &address_text)) {
        log_error("[net] Failed to accept connection: %", socket_error_text());
        kiv_network_close(out);
        return false;
    }
    if (firewall_enabled && !kiv_firewall_allows(address_text)) {
        log_debug("[net] Discarding connection from blacklisted IP '%'", address_text);
        kiv_network_close(out);
        return false;
    }
    out->host = address_text;
    out->type = Kiv_Socket_Type::RAW;
    if (!kiv_network_allocate_buffers(out)) {
        log_error("[net] Failed to accept connection: %", "out of memory for the socket's buffers");
        kiv_network_close(out);
        return false;
    }
    return true;
}

bool kiv_network_setup_server_session(Kiv_Socket *socket) {
    assert_and_break(network.server_ready && !socket->ssl);
    socket->type = Kiv_Socket_Type::SSL;
    socket->ssl = new mbedtls_ssl_context;
    mbedtls_ssl_init(socket->ssl);
    int r = mbedtls_ssl_setup(socket->ssl, &network.server_config);
    if (r != 0) {
        log_error("Failed to setup ssl socket: %", mbedtls_error_tprint(r));
        return false;
    }
    r = mbedtls_ssl_set_hostname(socket->ssl, "Kiv Server");
    if (r != 0) {
        log_error("Failed to set ssl hostname: %", mbedtls_error_tprint(r));
        return false;
    }
    mbedtls_ssl_set_bio(socket->ssl, bio_context(*socket), bio_send, bio_recv, nullptr);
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
        out->ssl = new mbedtls_ssl_context;
        mbedtls_ssl_init(out->ssl);
        int r = mbedtls_ssl_setup(out->ssl, &network.client_config);
        if (r == 0) r = mbedtls_ssl_set_hostname(out->ssl, "Kiv Client");
        if (r != 0) return fail(mbedtls_error_tprint(r));
    }
    Socket_Error e = socket_connect(&out->handle, host, port, KIV_NETWORK_CONNECT_TIMEOUT_MS);
    if (e != Socket_Error::NONE) return fail(tprint("% %", mbedtls_error_tprint(network_error_code(e)), socket_error_text()));
    if (!kiv_network_allocate_buffers(out)) return fail("out of memory for the socket's buffers");
    if (use_tls) {
        mbedtls_ssl_set_bio(out->ssl, bio_context(*out), bio_send, bio_recv, nullptr);
        out->check_pin = true;
    }
    return true;
}

// ---------------------------------------------------------------- traffic

int kiv_network_handshake(Kiv_Socket *socket) {
    if (socket->type == Kiv_Socket_Type::RAW) return 0;
    int r = mbedtls_ssl_handshake(socket->ssl);
    if (r != 0 || !socket->check_pin) return r;
    const mbedtls_x509_crt *certificate = mbedtls_ssl_get_peer_cert(socket->ssl);
    if (!certificate) {
        log_error("The server % presented no certificate", kiv_socket_tprint(*socket));
        return KIV_SSL_ERR_NO_CERTIFICATE;
    }
    // Stays due after a failure, so calling again fails again.
    r = kiv_network_check_pin(socket->host, socket->port, ssl_certificate_fingerprint(certificate));
    if (r == 0) socket->check_pin = false;
    return r;
}

static int socket_read(Kiv_Socket *socket, u8 *data, s64 size) {
    size_t n = (size_t)std::min<s64>(size, INT_MAX);
    if (socket->type == Kiv_Socket_Type::SSL) return mbedtls_ssl_read(socket->ssl, data, n);
    return bio_recv(bio_context(*socket), data, n);
}

static int socket_write(Kiv_Socket *socket, const u8 *data, s64 size) {
    size_t n = (size_t)std::min<s64>(size, INT_MAX);
    if (socket->type == Kiv_Socket_Type::SSL) return mbedtls_ssl_write(socket->ssl, data, n);
    return bio_send(bio_context(*socket), data, n);
}

Kiv_Network_Recv_Result kiv_network_recv(Kiv_Socket *socket) {
    Kiv_Network_Recv_Result result;
    Kiv_Network_Buffer *ring = &socket->incoming_buffer;
    s64 capacity = (s64)ring->buffer.size();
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
#if MBEDTLS_VERSION_MAJOR >= 3
        if (n == MBEDTLS_ERR_SSL_RECEIVED_NEW_SESSION_TICKET) continue;
#endif
        if (kiv_network_would_block(n)) break;
        // End of stream, an orderly close and a reset are how peers leave.
        if (n == 0 || n == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY || n == MBEDTLS_ERR_NET_CONN_RESET) {
            result.closed = true;
            break;
        }
        log_error("[net] Error receiving data: %", mbedtls_error_tprint(n));
        result.closed = true;
        break;
    }
    return result;
}

Kiv_Network_Flush_Result kiv_network_flush(Kiv_Socket *socket) {
    Kiv_Network_Flush_Result result;
    Kiv_Network_Buffer *ring = &socket->outgoing_buffer;
    while (result.sent < KIV_NETWORK_FLUSH_LIMIT && ring->length > 0) {
        std::span<u8> chunk = kiv_network_buffer_peek(ring, KIV_NETWORK_SEND_CHUNK, socket->continuous_buffer);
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
    return result;
}

// ---------------------------------------------------------------- texts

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
