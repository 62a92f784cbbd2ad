// Bulk transfer over loopback TLS: 256 MiB in frames of the largest size
// through the transport (rings, frames, checksums, its socket layer and TLS
// settings), against a plain OpenSSL loop (OpenSSL's own socket BIO and
// defaults, the same version and suite) moving the same bytes with no
// framing. The two run in alternating rounds in one process, so drift of
// the machine hits both alike. Both ends of each connection are driven from
// one loop, as the program's one thread drives its sockets. Also:
// handshakes per second.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <openssl/ssl.h>

#include "Platform/Platform_File.h"
#include "Ssl_Certificate/Ssl_Certificate.h"
#include "net/Kiv_Message_Frame.h"
#include "net/Kiv_Network.h"

namespace {
constexpr s64 TRANSFER_BYTES = 256ll * 1024 * 1024;
constexpr int ROUNDS = 16;  // of each kind
// Framed transfer of the transport this one replaced, median of 8 runs of
// this benchmark on the same machine, MB/s.
constexpr double PREVIOUS_FRAMED_MBPS = 151.5;

struct Pair {
    Kiv_Socket listener, server, client;
    ~Pair() {
        kiv_network_close(&client);
        kiv_network_close(&server);
        kiv_network_close(&listener);
    }
};

// The plain loop's contexts, on the server's key and certificate.
SSL_CTX *plain_server = nullptr, *plain_client = nullptr;

bool set_up_server_side() {
    static bool ready = [] {
        std::string folder = "/tmp/kiv_network_bench_" + std::to_string(get_process_id()) + "/";
        std::string key = folder + std::string(KIV_SSL_PRIVATE_KEY_FILE);
        std::string certificate = folder + std::string(KIV_SSL_CERTIFICATE_FILE);
        make_directory_recursive(folder);
        bool ok = kiv_ssl_prepare_server_files(folder) && kiv_network_init("kiv_server", key, certificate);
        plain_server = SSL_CTX_new(TLS_server_method());
        plain_client = SSL_CTX_new(TLS_client_method());
        ok = ok && plain_server && plain_client &&
             SSL_CTX_use_certificate_file(plain_server, certificate.c_str(), SSL_FILETYPE_PEM) == 1 &&
             SSL_CTX_use_PrivateKey_file(plain_server, key.c_str(), SSL_FILETYPE_PEM) == 1;
        delete_directory_recursive(folder);
        return ok;
    }();
    return ready;
}

// Plain OpenSSL sessions over two sockets of the loopback.
struct Plain_Pair {
    Platform_Socket listener, server_socket, client_socket;
    SSL *server = nullptr, *client = nullptr;
    ~Plain_Pair() {
        SSL_free(client);
        SSL_free(server);
        socket_close(&client_socket);
        socket_close(&server_socket);
        socket_close(&listener);
    }
};

// Limited to the version and suite the transport's pair agreed on.
bool open_plain_pair(Plain_Pair *p, const SSL *like) {
    int version = SSL_version(like);
    const char *suite = SSL_get_cipher_name(like);
    for (SSL_CTX *context : {plain_server, plain_client}) {
        if (!SSL_CTX_set_min_proto_version(context, version) || !SSL_CTX_set_max_proto_version(context, version))
            return false;
        if (version == TLS1_3_VERSION ? !SSL_CTX_set_ciphersuites(context, suite)
                                      : !SSL_CTX_set_cipher_list(context, suite))
            return false;
    }
    Socket_Address address;
    if (socket_listen(&p->listener, "127.0.0.1", "0") != Socket_Error::NONE ||
        socket_connect(&p->client_socket, "127.0.0.1", std::to_string(socket_local_port(p->listener)), 2000) !=
            Socket_Error::NONE)
        return false;
    while (socket_accept(p->listener, &p->server_socket, &address) != Socket_Error::NONE) {}
    p->server = SSL_new(plain_server);
    p->client = SSL_new(plain_client);
    if (!p->server || !p->client || !SSL_set_fd(p->server, p->server_socket.fd) ||
        !SSL_set_fd(p->client, p->client_socket.fd))
        return false;
    SSL_set_accept_state(p->server);
    SSL_set_connect_state(p->client);
    int c = 0, s = 0;
    while (c != 1 || s != 1) {
        if (c != 1 && (c = SSL_do_handshake(p->client)) != 1 && SSL_get_error(p->client, c) != SSL_ERROR_WANT_READ)
            return false;
        if (s != 1 && (s = SSL_do_handshake(p->server)) != 1 && SSL_get_error(p->server, s) != SSL_ERROR_WANT_READ)
            return false;
    }
    return SSL_version(p->client) == version && std::string_view(SSL_get_cipher_name(p->client)) == suite;
}

// A handshaken TLS pair on 127.0.0.1, on the listener given or a new one.
bool open_pair(Pair *p, Kiv_Socket *listener = nullptr) {
    if (!set_up_server_side()) return false;
    if (!listener) {
        listener = &p->listener;
        if (kiv_network_listen_at(listener, "127.0.0.1", "0") != 0) return false;
    }
    std::string port = std::to_string(socket_local_port(listener->handle));
    if (!kiv_network_connect(&p->client, "127.0.0.1", port, true)) return false;
    while (kiv_network_accept(listener, false, &p->server) != Kiv_Accept_Result::ACCEPTED) {}
    if (!kiv_network_setup_server_session(&p->server)) return false;
    int c = 1, s = 1;
    while (c != 0 || s != 0) {
        if (c != 0) c = kiv_network_handshake(&p->client);
        if (s != 0) s = kiv_network_handshake(&p->server);
        if ((c != 0 && !kiv_network_would_block(c)) || (s != 0 && !kiv_network_would_block(s))) return false;
    }
    return true;
}

bool framed_round(Pair *p, const std::vector<u8> &source) {
    s64 framed = 0, received = 0;
    while (received < TRANSFER_BYTES) {
        while (framed < TRANSFER_BYTES &&
               kiv_network_buffer_contiguous_room(p->client.outgoing_buffer) >= KIV_NETWORK_FRAME_ROOM) {
            std::span<u8> window = kiv_frame_window(&p->client.outgoing_buffer);
            s64 size = std::min(KIV_FRAME_MAX_PAYLOAD_SIZE, TRANSFER_BYTES - framed);
            memcpy(window.data() + KIV_FRAME_HEADER_SIZE, source.data(), (size_t)size);
            kiv_network_buffer_use(&p->client.outgoing_buffer,
                                   kiv_frame_seal(window, Kiv_Network_Message_Type::NOTIFICATION, size));
            framed += size;
        }
        if (kiv_network_flush(&p->client).error != 0 || kiv_network_recv(&p->server).closed) return false;
        Kiv_Frame frame;
        Kiv_Frame_Result r;
        while ((r = kiv_frame_read(&p->server, 0, &frame)) == Kiv_Frame_Result::FRAME)
            received += (s64)frame.payload.size();
        if (r == Kiv_Frame_Result::INVALID) return false;
    }
    return true;
}

bool plain_round(Plain_Pair *p, const std::vector<u8> &source, std::vector<u8> *sink) {
    s64 sent = 0, received = 0;
    while (received < TRANSFER_BYTES) {
        // The transport's pacing without its rings and frames: write about
        // 64 KiB in records of the same size or until the socket takes no
        // more, then read until nothing is left.
        for (s64 round = 0; round < KIV_NETWORK_FLUSH_LIMIT && sent < TRANSFER_BYTES;) {
            int n =
                SSL_write(p->client, source.data(), (int)std::min<s64>(KIV_NETWORK_SEND_CHUNK, TRANSFER_BYTES - sent));
            if (n > 0) {
                sent += n;
                round += n;
                continue;
            }
            if (SSL_get_error(p->client, n) != SSL_ERROR_WANT_WRITE) return false;
            break;
        }
        for (;;) {
            int n = SSL_read(p->server, sink->data(), (int)sink->size());
            if (n > 0) {
                received += n;
                continue;
            }
            if (SSL_get_error(p->server, n) != SSL_ERROR_WANT_READ) return false;
            break;
        }
    }
    benchmark::DoNotOptimize(sink->data());
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_FramedAgainstPlainTls(benchmark::State &state) {
    Pair p;
    Plain_Pair plain_pair;
    if (!open_pair(&p) || !open_plain_pair(&plain_pair, p.client.ssl)) {
        state.SkipWithError("no TLS pair");
        return;
    }
    std::vector<u8> source((size_t)KIV_FRAME_MAX_PAYLOAD_SIZE), sink(65536);
    for (size_t i = 0; i < source.size(); i++) source[i] = (u8)(i * 131 + 7);
    std::vector<double> framed_mbps, plain_mbps, ratios;
    auto mbps = [](auto start) {
        std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        return (double)TRANSFER_BYTES / 1e6 / seconds.count();
    };
    for (auto _ : state) {
        for (int round = 0; round < ROUNDS; round++) {
            // Which kind goes first alternates too.
            double framed = 0, plain = 0;
            for (int k = 0; k < 2; k++) {
                bool do_framed = (k == 0) == (round % 2 == 0);
                auto start = std::chrono::steady_clock::now();
                bool ok = do_framed ? framed_round(&p, source) : plain_round(&plain_pair, source, &sink);
                if (!ok) {
                    state.SkipWithError("transfer failed");
                    return;
                }
                (do_framed ? framed : plain) = mbps(start);
            }
            framed_mbps.push_back(framed);
            plain_mbps.push_back(plain);
            ratios.push_back(framed / plain);
        }
    }
    std::vector<double> sorted = ratios;
    std::sort(sorted.begin(), sorted.end());
    state.counters["framed_MBps"] = median(framed_mbps);
    state.counters["plain_MBps"] = median(plain_mbps);
    state.counters["framed_vs_plain"] = median(ratios);
    state.counters["ratio_q1"] = sorted[sorted.size() / 4];
    state.counters["ratio_q3"] = sorted[sorted.size() * 3 / 4];
    state.counters["framed_vs_previous"] = median(framed_mbps) / PREVIOUS_FRAMED_MBPS;
    state.SetLabel(std::string(SSL_get_version(p.client.ssl)) + " " + SSL_get_cipher_name(p.client.ssl));
}

// A new connection up to a finished handshake, pin check included, and its
// close: what a client's connect costs the server.
void BM_Handshake(benchmark::State &state) {
    Kiv_Socket listener;
    if (!set_up_server_side() || kiv_network_listen_at(&listener, "127.0.0.1", "0") != 0) {
        state.SkipWithError("no listener");
        return;
    }
    for (auto _ : state) {
        Pair p;
        if (!open_pair(&p, &listener)) {
            state.SkipWithError("handshake failed");
            break;
        }
    }
    kiv_network_close(&listener);
    state.SetItemsProcessed(state.iterations());
}
}  // namespace

BENCHMARK(BM_FramedAgainstPlainTls)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_Handshake)->Unit(benchmark::kMillisecond)->MinTime(2.0);
