// Bulk transfer over loopback TLS: 256 MiB in frames of the largest size
// through the transport (rings, frames, checksums), against the TLS library
// moving the same bytes over the same suite with no framing at all. Both ends
// of each connection are driven from one loop, as the program's one thread
// drives its sockets.
#include <benchmark/benchmark.h>
#include <mbedtls/ssl.h>

#include <cstring>

#include "net/Kiv_Message_Frame.h"
#include "net/Kiv_Network.h"
#include "Platform/Platform_File.h"
#include "Ssl_Certificate/Ssl_Certificate.h"

namespace {
constexpr s64 TRANSFER_BYTES = 256ll * 1024 * 1024;

struct Pair {
    Kiv_Socket listener, server, client;
    ~Pair() {
        kiv_network_close(&client);
        kiv_network_close(&server);
        kiv_network_close(&listener);
    }
};

bool set_up_server_side() {
    static bool ready = [] {
        std::string folder = "/tmp/kiv_network_bench_" + std::to_string(get_process_id()) + "/";
        make_directory_recursive(folder);
        bool ok = kiv_ssl_prepare_server_files(folder) &&
                  kiv_network_init("kiv_server", folder + std::string(KIV_SSL_PRIVATE_KEY_FILE),
                                   folder + std::string(KIV_SSL_CERTIFICATE_FILE));
        delete_directory_recursive(folder);
        return ok;
    }();
    return ready;
}

// A handshaken TLS pair on 127.0.0.1.
bool open_pair(Pair *p) {
    if (!set_up_server_side()) return false;
    if (kiv_network_listen_at(&p->listener, "127.0.0.1", "0") != 0) return false;
    std::string port = std::to_string(socket_local_port(p->listener.handle));
    if (!kiv_network_connect(&p->client, "127.0.0.1", port, true)) return false;
    while (!kiv_network_accept(&p->listener, false, &p->server)) {
    }
    if (!kiv_network_setup_server_session(&p->server)) return false;
    int c = 1, s = 1;
    while (c != 0 || s != 0) {
        if (c != 0) c = kiv_network_handshake(&p->client);
        if (s != 0) s = kiv_network_handshake(&p->server);
        if ((c != 0 && !kiv_network_would_block(c)) || (s != 0 && !kiv_network_would_block(s))) return false;
    }
    return true;
}

void report_suite(benchmark::State &state, const Pair &p) {
    state.SetLabel(std::string(mbedtls_ssl_get_version(p.client.ssl)) + " " + mbedtls_ssl_get_ciphersuite(p.client.ssl));
}

void BM_FramedTransfer(benchmark::State &state) {
    Pair p;
    if (!open_pair(&p)) {
        state.SkipWithError("no TLS pair");
        return;
    }
    std::vector<u8> source((size_t)KIV_FRAME_MAX_PAYLOAD_SIZE);
    for (size_t i = 0; i < source.size(); i++) source[i] = (u8)(i * 131 + 7);
    for (auto _ : state) {
        s64 framed = 0, received = 0;
        while (received < TRANSFER_BYTES) {
            while (framed < TRANSFER_BYTES &&
                   kiv_network_buffer_contiguous_room(p.client.outgoing_buffer) >= KIV_NETWORK_FRAME_ROOM) {
                std::span<u8> window = kiv_frame_window(&p.client.outgoing_buffer);
                s64 size = std::min(KIV_FRAME_MAX_PAYLOAD_SIZE, TRANSFER_BYTES - framed);
                memcpy(window.data() + KIV_FRAME_HEADER_SIZE, source.data(), (size_t)size);
                kiv_network_buffer_use(&p.client.outgoing_buffer,
                                       kiv_frame_seal(window, Kiv_Network_Message_Type::NOTIFICATION, size));
                framed += size;
            }
            if (kiv_network_flush(&p.client).error != 0 || kiv_network_recv(&p.server).closed) {
                state.SkipWithError("transfer failed");
                return;
            }
            Kiv_Frame frame;
            Kiv_Frame_Result r;
            while ((r = kiv_frame_read(&p.server, 0, &frame)) == Kiv_Frame_Result::FRAME) received += (s64)frame.payload.size();
            if (r == Kiv_Frame_Result::INVALID) {
                state.SkipWithError("bad frame");
                return;
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * TRANSFER_BYTES);
    report_suite(state, p);
}

void BM_PlainTlsTransfer(benchmark::State &state) {
    Pair p;
    if (!open_pair(&p)) {
        state.SkipWithError("no TLS pair");
        return;
    }
    std::vector<u8> source(65536), sink(65536);
    for (size_t i = 0; i < source.size(); i++) source[i] = (u8)(i * 131 + 7);
    for (auto _ : state) {
        s64 sent = 0, received = 0;
        while (received < TRANSFER_BYTES) {
            // The transport's pacing without its rings and frames: write
            // about 64 KiB or until the socket takes no more, then read until
            // nothing is left.
            for (s64 round = 0; round < KIV_NETWORK_FLUSH_LIMIT && sent < TRANSFER_BYTES;) {
                int n = mbedtls_ssl_write(p.client.ssl, source.data(), (size_t)std::min<s64>(16384, TRANSFER_BYTES - sent));
                if (n > 0) {
                    sent += n;
                    round += n;
                    continue;
                }
                if (!kiv_network_would_block(n)) {
                    state.SkipWithError("write failed");
                    return;
                }
                break;
            }
            for (;;) {
                int n = mbedtls_ssl_read(p.server.ssl, sink.data(), sink.size());
                if (n > 0) {
                    received += n;
                    continue;
                }
                if (!kiv_network_would_block(n)) {
                    state.SkipWithError("read failed");
                    return;
                }
                break;
            }
        }
        benchmark::DoNotOptimize(sink.data());
    }
    state.SetBytesProcessed(state.iterations() * TRANSFER_BYTES);
    report_suite(state, p);
}
}  // namespace

BENCHMARK(BM_PlainTlsTransfer)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FramedTransfer)->Unit(benchmark::kMillisecond)->Iterations(5);
