#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <string>
#include <sys/socket.h>
#include <xxhash.h>

#include "Platform/Platform_Time.h"
#include "Ssl_Certificate/Ssl_Error.h"
#include "net/Kiv_Message_Frame.h"
#include "net/Kiv_Network.h"

#include "Socket_Relay.h"
#include "Tls_Test_Files.h"

namespace {
constexpr u64 SECOND = 1000000000ull;

bool init_server_side() {
    const Test_Tls_Files &files = test_tls_files();
    return kiv_network_init("kiv_server", files.key_path, files.certificate_path);
}

std::vector<u8> payload_of(s64 size, u8 seed) {
    std::vector<u8> v((size_t)size);
    for (s64 i = 0; i < size; i++) v[(size_t)i] = (u8)(seed * 13 + i * 7);
    return v;
}

bool is_failure(int code) { return code != 0 && !kiv_network_would_block(code); }

// Both ends of one connection and the listener, driven from one loop.
struct Loopback {
    Kiv_Socket listener, server, client;
    std::string port;  // the listener's
    ~Loopback() {
        kiv_network_close(&client);
        kiv_network_close(&server);
        kiv_network_close(&listener);
    }

    bool listen() {
        if (kiv_network_listen_at(&listener, "127.0.0.1", "0") != 0) return false;
        port = std::to_string(socket_local_port(listener.handle));
        return true;
    }
    bool accept(bool tls) {
        u64 until = monotonic_nanoseconds() + 2 * SECOND;
        while (kiv_network_accept(&listener, true, &server) != Kiv_Accept_Result::ACCEPTED)
            if (monotonic_nanoseconds() > until) return false;
        return !tls || kiv_network_setup_server_session(&server);
    }
    // Listen, connect and accept: the client reaches the listener directly.
    bool open(bool tls) { return listen() && kiv_network_connect(&client, "127.0.0.1", port, tls) && accept(tls); }

    // Steps both handshakes until both are done or one fails; `between`
    // runs after every step (a relay, say).
    template <class F> std::pair<int, int> handshake(F between) {
        int c = KIV_SSL_WANT_READ, s = KIV_SSL_WANT_READ;
        u64 until = monotonic_nanoseconds() + 20 * SECOND;
        while ((c != 0 || s != 0) && !is_failure(c) && !is_failure(s) && monotonic_nanoseconds() < until) {
            if (c != 0) c = kiv_network_handshake(&client);
            if (s != 0) s = kiv_network_handshake(&server);
            between();
        }
        return {c, s};
    }
    std::pair<int, int> handshake() {
        return handshake([] {});
    }
};

// One tick of traffic on both ends; false when a flush failed.
bool tick(Kiv_Socket *a, Kiv_Socket *b, Kiv_Network_Recv_Result *ra = nullptr, Kiv_Network_Recv_Result *rb = nullptr) {
    Kiv_Network_Flush_Result fa = kiv_network_flush(a), fb = kiv_network_flush(b);
    Kiv_Network_Recv_Result xa = kiv_network_recv(a), xb = kiv_network_recv(b);
    if (ra) *ra = xa;
    if (rb) *rb = xb;
    return fa.error == 0 && fb.error == 0;
}

// Reads frames until `count` arrived or time ran out.
std::vector<std::vector<u8>> receive_frames(Kiv_Socket *sender, Kiv_Socket *receiver, size_t count,
                                            std::vector<Kiv_Network_Message_Type> *types = nullptr) {
    std::vector<std::vector<u8>> frames;
    u64 until = monotonic_nanoseconds() + 20 * SECOND;
    while (frames.size() < count && monotonic_nanoseconds() < until) {
        if (!tick(sender, receiver)) break;
        Kiv_Frame frame;
        Kiv_Frame_Result r;
        while ((r = kiv_frame_read(receiver, 0, &frame)) == Kiv_Frame_Result::FRAME) {
            frames.emplace_back(frame.payload.begin(), frame.payload.end());
            if (types) types->push_back(frame.type);
        }
        if (r == Kiv_Frame_Result::INVALID) break;
    }
    return frames;
}

void write_pin_file(const std::string &path, const std::string &port, const std::string &fingerprint) {
    ASSERT_TRUE(write_entire_file(path, "127.0.0.1 " + port + " " + fingerprint + "\n"));
}

std::string server_fingerprint_text() {
    std::string text;
    read_entire_file(test_tls_files().certificate_path, &text);
    std::vector<Ssl_X509> chain;
    EXPECT_EQ(ssl_parse_certificate_pem(text, &chain), 0);
    return chain.empty() ? std::string() : ssl_fingerprint_text(ssl_certificate_fingerprint(chain[0].get()));
}

// A peer on OpenSSL alone, with the versions and TLS 1.2 suites a test
// gives it, over a socket of the loopback.
struct Raw_Peer {
    SSL_CTX *context = nullptr;
    SSL *ssl = nullptr;
    Platform_Socket socket;
    bool done = false, failed = false;
    ~Raw_Peer() {
        SSL_free(ssl);
        SSL_CTX_free(context);
        socket_close(&socket);
    }
    Raw_Peer() = default;
    Raw_Peer(const Raw_Peer &) = delete;
    Raw_Peer &operator=(const Raw_Peer &) = delete;

    // The socket must be connected.
    bool start(bool server, int min_version, int max_version, const char *tls12_suites) {
        context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
        if (!context) return false;
        // Level 0 lets old versions and weak suites be offered at all.
        SSL_CTX_set_security_level(context, 0);
        if (!SSL_CTX_set_min_proto_version(context, min_version) ||
            !SSL_CTX_set_max_proto_version(context, max_version))
            return false;
        if (tls12_suites && !SSL_CTX_set_cipher_list(context, tls12_suites)) return false;
        const Test_Tls_Files &files = test_tls_files();
        if (server && (SSL_CTX_use_certificate_file(context, files.certificate_path.c_str(), SSL_FILETYPE_PEM) != 1 ||
                       SSL_CTX_use_PrivateKey_file(context, files.key_path.c_str(), SSL_FILETYPE_PEM) != 1))
            return false;
        ssl = SSL_new(context);
        if (!ssl || SSL_set_fd(ssl, socket.fd) != 1) return false;
        server ? SSL_set_accept_state(ssl) : SSL_set_connect_state(ssl);
        return true;
    }
    void step() {
        if (done || failed) return;
        ERR_clear_error();
        int r = SSL_do_handshake(ssl);
        int e = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl, r);
        done = e == SSL_ERROR_NONE;
        failed = !done && e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE;
        ERR_clear_error();
    }
};

// Steps our end and the raw peer until neither has anything left to do;
// returns our end's last result.
int handshake_with(Kiv_Socket *ours, Raw_Peer *peer) {
    int r = KIV_SSL_WANT_READ;
    u64 until = monotonic_nanoseconds() + 20 * SECOND;
    while ((kiv_network_would_block(r) || (!peer->done && !peer->failed)) && monotonic_nanoseconds() < until) {
        if (kiv_network_would_block(r)) r = kiv_network_handshake(ours);
        peer->step();
        if (is_failure(r) && !peer->done) break;
    }
    return r;
}
}  // namespace

TEST(Network_Init, ServerRefusesUnreadableOrInvalidFilesAndCanRetry) {
    std::string folder = make_test_folder("net_init");
    const Test_Tls_Files &files = test_tls_files();
    {
        Log_Capture log;
        if (kiv_network_init("kiv_server", folder + "missing.pem", files.certificate_path)) {
            GTEST_SKIP() << "the server side of this process is already set up";
        }
        EXPECT_TRUE(log.contains("Couldn't read " + folder +
                                 "missing.pem, maybe some other process is blocking access to it?"));
    }
    ASSERT_TRUE(write_entire_file(folder + "bad_key.pem",
                                  "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n"));
    {
        Log_Capture log;
        EXPECT_FALSE(kiv_network_init("kiv_server", folder + "bad_key.pem", files.certificate_path));
        EXPECT_TRUE(log.contains("Invalid ssl private key read from " + folder + "bad_key.pem: "));
    }
    {
        Log_Capture log;
        EXPECT_FALSE(kiv_network_init("kiv_server", files.key_path, folder + "bad_key.pem"));
        EXPECT_TRUE(log.contains("Invalid ssl certificate read from " + folder + "bad_key.pem: "));
    }
    {
        // The previous build's key with another certificate.
        Log_Capture log;
        std::string other_key =
            std::string(KIV_SOURCE_DIR) + "/tests/modules/Ssl_Certificate/fixtures/ssl_private_key.pem";
        EXPECT_FALSE(kiv_network_init("kiv_server", other_key, files.certificate_path));
        EXPECT_TRUE(
            log.contains("Failed to apply current ssl private key and certificate to ssl config (error: error:"))
            << log.all();
        EXPECT_TRUE(log.contains("key values mismatch")) << log.all();
    }
    Log_Capture log;
    EXPECT_TRUE(init_server_side());
    EXPECT_TRUE(log.contains("Network initialized"));
    EXPECT_TRUE(init_server_side());
    delete_directory_recursive(folder);
}

TEST(Network_Tls, HandshakeThenFramesBothWaysWithAnEcdheAeadSuite) {
    ASSERT_TRUE(init_server_side());
    kiv_network_set_pin_file("");
    Loopback l;
    ASSERT_TRUE(l.open(true));
    EXPECT_EQ(l.server.host, "127.0.0.1");
    EXPECT_TRUE(l.server.port.empty());
    EXPECT_EQ(l.client.type, Kiv_Socket_Type::SSL);
    EXPECT_EQ(l.server.type, Kiv_Socket_Type::SSL);
    ASSERT_EQ(l.handshake(), std::make_pair(0, 0));

    // Our two ends agree on TLS 1.3, with an elliptic exchange.
    EXPECT_STREQ(SSL_get_version(l.client.ssl), "TLSv1.3");
    EXPECT_STREQ(SSL_get_version(l.server.ssl), "TLSv1.3");
    EXPECT_EQ(SSL_CIPHER_is_aead(SSL_get_current_cipher(l.client.ssl)), 1);
    long group = SSL_get_negotiated_group(l.client.ssl);
    EXPECT_TRUE(group == NID_X25519 || group == NID_X9_62_prime256v1 || group == NID_secp384r1) << group;

    // Requests up, responses and a notification down, one at the size limit.
    std::vector<s64> sizes = {1, 100, KIV_FRAME_MAX_PAYLOAD_SIZE, 3000};
    for (size_t i = 0; i < sizes.size(); i++)
        ASSERT_TRUE(
            kiv_frame_write(&l.client.outgoing_buffer, Kiv_Network_Message_Type::REQUEST, payload_of(sizes[i], (u8)i)));
    std::vector<std::vector<u8>> got = receive_frames(&l.client, &l.server, sizes.size());
    ASSERT_EQ(got.size(), sizes.size());
    for (size_t i = 0; i < sizes.size(); i++) EXPECT_EQ(got[i], payload_of(sizes[i], (u8)i)) << i;

    ASSERT_TRUE(kiv_frame_write(&l.server.outgoing_buffer, Kiv_Network_Message_Type::RESPONSE,
                                payload_of(KIV_FRAME_MAX_PAYLOAD_SIZE, 9)));
    ASSERT_TRUE(kiv_frame_write(&l.server.outgoing_buffer, Kiv_Network_Message_Type::NOTIFICATION, payload_of(1, 10)));
    std::vector<Kiv_Network_Message_Type> types;
    got = receive_frames(&l.server, &l.client, 2, &types);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], payload_of(KIV_FRAME_MAX_PAYLOAD_SIZE, 9));
    EXPECT_EQ(types, (std::vector<Kiv_Network_Message_Type>{Kiv_Network_Message_Type::RESPONSE,
                                                            Kiv_Network_Message_Type::NOTIFICATION}));
}

TEST(Network_Tls, Tls12PeersAreTakenWithAnEcdheAeadSuiteAndOlderOrWeakerOnesRefused) {
    ASSERT_TRUE(init_server_side());
    kiv_network_set_pin_file("");
    struct Case {
        const char *what;
        bool peer_is_server;
        int min_version, max_version;
        const char *suites;     // TLS 1.2 suites the peer offers; null for its defaults
        const char *our_error;  // when our server refuses: the reason it gives
    };
    const Case cases[] = {
        {"TLS 1.2 client", false, TLS1_2_VERSION, TLS1_2_VERSION, nullptr, nullptr},
        {"TLS 1.2 server", true, TLS1_2_VERSION, TLS1_2_VERSION, nullptr, nullptr},
        {"TLS 1.1 client", false, TLS1_1_VERSION, TLS1_1_VERSION, nullptr, "unsupported protocol"},
        {"TLS 1.1 server", true, TLS1_1_VERSION, TLS1_1_VERSION, nullptr, nullptr},
        {"CBC suite client", false, TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-RSA-AES128-SHA256:ECDHE-RSA-AES256-SHA",
         "no shared cipher"},
        {"CBC suite server", true, TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-RSA-AES128-SHA256:ECDHE-RSA-AES256-SHA",
         nullptr},
        {"no ECDHE client", false, TLS1_2_VERSION, TLS1_2_VERSION, "AES128-GCM-SHA256:DHE-RSA-AES128-GCM-SHA256",
         "no shared cipher"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bool refused = c.max_version < TLS1_2_VERSION || c.suites;
        Loopback l;
        Raw_Peer peer;
        ASSERT_TRUE(l.listen());
        Kiv_Socket *ours;
        if (c.peer_is_server) {
            ASSERT_TRUE(kiv_network_connect(&l.client, "127.0.0.1", l.port, true));
            Socket_Address address;
            u64 until = monotonic_nanoseconds() + 2 * SECOND;
            while (socket_accept(l.listener.handle, &peer.socket, &address) != Socket_Error::NONE)
                ASSERT_LT(monotonic_nanoseconds(), until);
            ours = &l.client;
        } else {
            ASSERT_EQ(socket_connect(&peer.socket, "127.0.0.1", l.port, 2000), Socket_Error::NONE);
            ASSERT_TRUE(l.accept(true));
            ours = &l.server;
        }
        ASSERT_TRUE(peer.start(c.peer_is_server, c.min_version, c.max_version, c.suites));
        Log_Capture log;
        int r = handshake_with(ours, &peer);
        if (!refused) {
            EXPECT_EQ(r, 0) << ssl_error_tprint(r);
            EXPECT_TRUE(peer.done);
            EXPECT_EQ(SSL_version(ours->ssl), TLS1_2_VERSION);
            const SSL_CIPHER *suite = SSL_get_current_cipher(ours->ssl);
            EXPECT_EQ(SSL_CIPHER_get_kx_nid(suite), NID_kx_ecdhe) << SSL_CIPHER_get_name(suite);
            EXPECT_EQ(SSL_CIPHER_is_aead(suite), 1) << SSL_CIPHER_get_name(suite);
            continue;
        }
        EXPECT_TRUE(is_failure(r)) << r;
        EXPECT_FALSE(peer.done);
        if (c.our_error) {
            EXPECT_NE(std::string(ssl_error_tprint(r)).find(c.our_error), std::string::npos) << ssl_error_tprint(r);
        }
    }
}

TEST(Network_Tls, OversizedFrameIsRefusedFromItsHeaderAlone) {
    ASSERT_TRUE(init_server_side());
    kiv_network_set_pin_file("");
    Loopback l;
    ASSERT_TRUE(l.open(true));
    ASSERT_EQ(l.handshake(), std::make_pair(0, 0));
    // A peer announcing 65,537 bytes and sending only the start of it.
    const u8 header[] = {0x01, 0x00, 0x01, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 42};
    ASSERT_TRUE(kiv_network_buffer_write(&l.client.outgoing_buffer, header));
    Log_Capture log;
    Kiv_Frame_Result r = Kiv_Frame_Result::NOTHING;
    u64 until = monotonic_nanoseconds() + 5 * SECOND;
    while (r == Kiv_Frame_Result::NOTHING && monotonic_nanoseconds() < until) {
        tick(&l.client, &l.server);
        Kiv_Frame frame;
        r = kiv_frame_read(&l.server, 12, &frame);
    }
    EXPECT_EQ(r, Kiv_Frame_Result::INVALID);
    EXPECT_TRUE(log.contains("[conn:12] Received message with size ")) << log.all();
}

TEST(Network_Tls, PartialWritesAreOfferedAgainUntilTheyGoThrough) {
    ASSERT_TRUE(init_server_side());
    kiv_network_set_pin_file("");
    Loopback l;
    ASSERT_TRUE(l.open(true));
    ASSERT_EQ(l.handshake(), std::make_pair(0, 0));

    // The server does not read until the client's socket stops taking data,
    // so writes block part-way; every frame must still arrive whole, in order.
    const int total = 400;  // about 26 MB
    int written = 0;
    bool blocked = false;
    std::vector<std::vector<u8>> got;
    u64 until = monotonic_nanoseconds() + 60 * SECOND;
    while (got.size() < (size_t)total && monotonic_nanoseconds() < until) {
        while (written < total &&
               kiv_network_buffer_contiguous_room(l.client.outgoing_buffer) >= KIV_NETWORK_FRAME_ROOM) {
            ASSERT_TRUE(kiv_frame_write(&l.client.outgoing_buffer, Kiv_Network_Message_Type::REQUEST,
                                        payload_of(KIV_FRAME_MAX_PAYLOAD_SIZE - written, (u8)written)));
            written++;
        }
        Kiv_Network_Flush_Result f = kiv_network_flush(&l.client);
        ASSERT_EQ(f.error, 0);
        if (f.sent < KIV_NETWORK_FLUSH_LIMIT && l.client.outgoing_buffer.length > 0) blocked = true;
        if (!blocked) continue;
        ASSERT_FALSE(kiv_network_recv(&l.server).closed);
        Kiv_Frame frame;
        Kiv_Frame_Result r;
        while ((r = kiv_frame_read(&l.server, 0, &frame)) == Kiv_Frame_Result::FRAME)
            got.emplace_back(frame.payload.begin(), frame.payload.end());
        ASSERT_NE(r, Kiv_Frame_Result::INVALID);
    }
    EXPECT_TRUE(blocked);
    ASSERT_EQ(got.size(), (size_t)total);
    for (int i = 0; i < total; i++) ASSERT_EQ(got[i], payload_of(KIV_FRAME_MAX_PAYLOAD_SIZE - i, (u8)i)) << i;
}

TEST(Network_Tls, OneByteATickThroughARelay) {
    ASSERT_TRUE(init_server_side());
    kiv_network_set_pin_file("");
    Loopback l;
    Socket_Relay relay;
    ASSERT_TRUE(l.listen());
    ASSERT_TRUE(relay.listen());
    ASSERT_TRUE(kiv_network_connect(&l.client, "127.0.0.1", relay.port, true));
    ASSERT_TRUE(relay.join(l.port, 2 * SECOND));
    ASSERT_TRUE(l.accept(true));

    ASSERT_EQ(l.handshake([&] { relay.step(); }), std::make_pair(0, 0));
    ASSERT_TRUE(kiv_frame_write(&l.client.outgoing_buffer, Kiv_Network_Message_Type::REQUEST, payload_of(700, 1)));
    ASSERT_TRUE(kiv_frame_write(&l.server.outgoing_buffer, Kiv_Network_Message_Type::RESPONSE, payload_of(300, 2)));
    std::vector<u8> at_server, at_client;
    u64 until = monotonic_nanoseconds() + 20 * SECOND;
    s64 ticks = 0;
    while ((at_server.empty() || at_client.empty()) && monotonic_nanoseconds() < until) {
        ASSERT_TRUE(tick(&l.client, &l.server));
        relay.step();
        ticks++;
        Kiv_Frame frame;
        Kiv_Frame_Result r = kiv_frame_read(&l.server, 0, &frame);
        ASSERT_NE(r, Kiv_Frame_Result::INVALID);
        if (r == Kiv_Frame_Result::FRAME) at_server.assign(frame.payload.begin(), frame.payload.end());
        r = kiv_frame_read(&l.client, 0, &frame);
        ASSERT_NE(r, Kiv_Frame_Result::INVALID);
        if (r == Kiv_Frame_Result::FRAME) at_client.assign(frame.payload.begin(), frame.payload.end());
    }
    EXPECT_EQ(at_server, payload_of(700, 1));
    EXPECT_EQ(at_client, payload_of(300, 2));
    // Each frame travelled in its TLS record one byte at a time.
    EXPECT_GT(ticks, 700);
}

TEST(Network_Tls, FirstConnectionPinsTheCertificateAndLaterOnesMustMatch) {
    ASSERT_TRUE(init_server_side());
    std::string folder = make_test_folder("net_pins");
    std::string pins = folder + "pins";
    kiv_network_set_pin_file(pins);
    Loopback first;
    ASSERT_TRUE(first.open(true));
    {
        Log_Capture log;
        ASSERT_EQ(first.handshake(), std::make_pair(0, 0));
        EXPECT_TRUE(log.contains("Accepted the certificate of server 127.0.0.1:" + first.port));
    }
    std::string text;
    ASSERT_EQ(read_entire_file(pins, &text), Read_Result::OK);
    EXPECT_EQ(text, "127.0.0.1 " + first.port + " " + server_fingerprint_text() + "\n");
    File_Info info;
    ASSERT_TRUE(get_file_info(pins, &info));
    EXPECT_EQ(info.permissions & 0777, 0600u);

    // A later process reads the pin back and the same certificate passes.
    kiv_network_set_pin_file(pins);
    Kiv_Socket again;
    ASSERT_TRUE(kiv_network_connect(&again, "127.0.0.1", first.port, true));
    Kiv_Socket accepted;
    u64 until = monotonic_nanoseconds() + 2 * SECOND;
    while (kiv_network_accept(&first.listener, false, &accepted) != Kiv_Accept_Result::ACCEPTED)
        ASSERT_LT(monotonic_nanoseconds(), until);
    ASSERT_TRUE(kiv_network_setup_server_session(&accepted));
    int c = KIV_SSL_WANT_READ, s = KIV_SSL_WANT_READ;
    {
        Log_Capture log;
        while ((c != 0 || s != 0) && !is_failure(c) && !is_failure(s)) {
            if (c != 0) c = kiv_network_handshake(&again);
            if (s != 0) s = kiv_network_handshake(&accepted);
        }
        EXPECT_FALSE(log.contains("Accepted the certificate"));
    }
    EXPECT_EQ(c, 0);
    EXPECT_EQ(s, 0);
    kiv_network_close(&again);
    kiv_network_close(&accepted);
    kiv_network_set_pin_file("");
    delete_directory_recursive(folder);
}

TEST(Network_Tls, ChangedCertificateFailsWithItsOwnMessage) {
    ASSERT_TRUE(init_server_side());
    std::string folder = make_test_folder("net_pin_changed");
    std::string pins = folder + "pins";
    Loopback l;
    ASSERT_TRUE(l.listen());
    // What this address showed before is not what the server shows now.
    std::string other(64, 'a');
    write_pin_file(pins, l.port, other);
    kiv_network_set_pin_file(pins);
    ASSERT_TRUE(kiv_network_connect(&l.client, "127.0.0.1", l.port, true));
    ASSERT_TRUE(l.accept(true));
    Log_Capture log;
    std::pair<int, int> r = l.handshake();
    EXPECT_EQ(r.first, KIV_SSL_ERR_CERTIFICATE_CHANGED);
    EXPECT_TRUE(log.contains("The certificate of server 127.0.0.1:" + l.port +
                             " differs from the one accepted before (accepted SHA-256 " + other + ", now " +
                             server_fingerprint_text() + ")"))
        << log.all();
    EXPECT_TRUE(log.contains("remove its line from " + pins));
    // Asking again does not let it through, and the pin stays as it was.
    EXPECT_EQ(kiv_network_handshake(&l.client), KIV_SSL_ERR_CERTIFICATE_CHANGED);
    std::string text;
    read_entire_file(pins, &text);
    EXPECT_EQ(text, "127.0.0.1 " + l.port + " " + other + "\n");
    EXPECT_EQ(ssl_error_tprint(KIV_SSL_ERR_CERTIFICATE_CHANGED),
              "The server's certificate differs from the one accepted before (0x10000)");
    kiv_network_set_pin_file("");
    delete_directory_recursive(folder);
}

TEST(Network_Tls, UnreadablePinFileLetsNoServerThrough) {
    ASSERT_TRUE(init_server_side());
    std::string folder = make_test_folder("net_pin_unreadable");
    kiv_network_set_pin_file(folder);  // a folder cannot be read as a file
    Loopback l;
    ASSERT_TRUE(l.open(true));
    Log_Capture log;
    EXPECT_EQ(l.handshake().first, KIV_SSL_ERR_PINS_UNREADABLE);
    EXPECT_TRUE(log.contains("Couldn't read the accepted server certificates from " + folder));
    kiv_network_set_pin_file("");
    delete_directory_recursive(folder);
}

TEST(Network_Tls, OrderlyCloseIsNoError) {
    ASSERT_TRUE(init_server_side());
    kiv_network_set_pin_file("");
    Loopback l;
    ASSERT_TRUE(l.open(true));
    ASSERT_EQ(l.handshake(), std::make_pair(0, 0));
    ASSERT_TRUE(kiv_frame_write(&l.client.outgoing_buffer, Kiv_Network_Message_Type::REQUEST, payload_of(50, 3)));
    ASSERT_EQ(receive_frames(&l.client, &l.server, 1).size(), 1u);

    Log_Capture log;
    kiv_network_close(&l.client);
    EXPECT_FALSE(socket_is_open(l.client.handle));
    EXPECT_EQ(l.client.ssl, nullptr);
    Kiv_Network_Recv_Result r;
    u64 until = monotonic_nanoseconds() + 5 * SECOND;
    do r = kiv_network_recv(&l.server);
    while (!r.closed && monotonic_nanoseconds() < until);
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(log.count(Kiv_Log_Level::ERROR), 0) << log.all();
}

TEST(Network_Tls, PeerClosingMidFrameLeavesThePartNotAFrame) {
    ASSERT_TRUE(init_server_side());
    kiv_network_set_pin_file("");
    for (bool tls : {true, false}) {
        Loopback l;
        ASSERT_TRUE(l.open(tls));
        ASSERT_EQ(l.handshake(), std::make_pair(0, 0));
        // Frame 5,013 bytes in place but let only the first 3,000 go out.
        ASSERT_TRUE(kiv_frame_write(&l.client.outgoing_buffer, Kiv_Network_Message_Type::REQUEST, payload_of(5000, 4)));
        l.client.outgoing_buffer.length = 3000;
        while (l.client.outgoing_buffer.length > 0) ASSERT_EQ(kiv_network_flush(&l.client).error, 0);
        Log_Capture log;
        kiv_network_close(&l.client);
        s64 received = 0;
        Kiv_Network_Recv_Result r;
        u64 until = monotonic_nanoseconds() + 5 * SECOND;
        do {
            r = kiv_network_recv(&l.server);
            received += r.bytes;
        } while (!r.closed && monotonic_nanoseconds() < until);
        EXPECT_TRUE(r.closed) << tls;
        EXPECT_EQ(received, 3000) << tls;
        Kiv_Frame frame;
        EXPECT_EQ(kiv_frame_read(&l.server, 0, &frame), Kiv_Frame_Result::NOTHING) << tls;
        EXPECT_EQ(log.count(Kiv_Log_Level::ERROR), 0) << log.all();
    }
}

TEST(Network_Sockets, AcceptWithNothingPendingSaysNothing) {
    Loopback l;
    ASSERT_TRUE(l.listen());
    Log_Capture log;
    Kiv_Socket s;
    EXPECT_EQ(kiv_network_accept(&l.listener, true, &s), Kiv_Accept_Result::NONE);
    EXPECT_FALSE(socket_is_open(s.handle));
    EXPECT_TRUE(log.lines.empty()) << log.all();
}

TEST(Network_Sockets, FailedConnectLeavesAClosedSocket) {
    Loopback l;
    ASSERT_TRUE(l.listen());
    std::string port = l.port;
    kiv_network_close(&l.listener);
    Log_Capture log;
    Kiv_Socket s;
    EXPECT_FALSE(kiv_network_connect(&s, "127.0.0.1", port, true));
    EXPECT_FALSE(socket_is_open(s.handle));
    EXPECT_EQ(s.ssl, nullptr);
    EXPECT_TRUE(s.outgoing_buffer.buffer.empty());
    EXPECT_TRUE(log.contains("Couldn't connect to 127.0.0.1:" + port + ": ")) << log.all();
}

TEST(Network_Sockets, ListenFailureReturnsTheNetworkCode) {
    Loopback l;
    ASSERT_TRUE(l.listen());
    Kiv_Socket second;
    EXPECT_EQ(kiv_network_listen_at(&second, "127.0.0.1", l.port), KIV_NET_ERR_BIND_FAILED);
    EXPECT_FALSE(socket_is_open(second.handle));
    EXPECT_EQ(kiv_network_listen_at(&second, "[::1]", "0"), KIV_NET_ERR_UNKNOWN_HOST);
}

TEST(Network_Sockets, RawSocketOverBracketedIpv6Host) {
    Kiv_Socket listener;
    if (kiv_network_listen_at(&listener, "::1", "0") != 0) GTEST_SKIP() << "no IPv6 loopback here";
    std::string port = std::to_string(socket_local_port(listener.handle));
    Kiv_Socket client, server;
    ASSERT_TRUE(kiv_network_connect(&client, "[::1]", port, false));
    EXPECT_EQ(client.host, "::1");
    EXPECT_EQ(kiv_socket_tprint(client), "::1:" + port);
    u64 until = monotonic_nanoseconds() + 2 * SECOND;
    while (kiv_network_accept(&listener, true, &server) != Kiv_Accept_Result::ACCEPTED)
        ASSERT_LT(monotonic_nanoseconds(), until);
    EXPECT_EQ(server.host, "::1");
    EXPECT_EQ(kiv_network_handshake(&client), 0);
    ASSERT_TRUE(kiv_frame_write(&client.outgoing_buffer, Kiv_Network_Message_Type::REQUEST, payload_of(40000, 5)));
    std::vector<std::vector<u8>> got = receive_frames(&client, &server, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], payload_of(40000, 5));
    kiv_network_close(&client);
    kiv_network_close(&server);
    kiv_network_close(&listener);
}

TEST(Network_Sockets, FlushStopsAfterItsLimitAndSendsTheRestNextTime) {
    Loopback l;
    ASSERT_TRUE(l.open(false));
    // Room for both flushes on the way, so that neither stops for the socket.
    const int room = 4 * 1024 * 1024;
    ASSERT_EQ(setsockopt(l.client.handle.fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room), 0);
    ASSERT_EQ(setsockopt(l.server.handle.fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room), 0);
    const s64 size = KIV_NETWORK_FLUSH_LIMIT + 100000;
    std::vector<u8> data = payload_of(size, 6);
    ASSERT_TRUE(kiv_network_buffer_write(&l.client.outgoing_buffer, data));
    Kiv_Network_Flush_Result f = kiv_network_flush(&l.client);
    EXPECT_EQ(f.error, 0);
    // Whole chunks until the limit is reached: the last one may pass it.
    EXPECT_EQ(f.sent,
              (KIV_NETWORK_FLUSH_LIMIT + KIV_NETWORK_SEND_CHUNK - 1) / KIV_NETWORK_SEND_CHUNK * KIV_NETWORK_SEND_CHUNK);
    EXPECT_EQ(l.client.outgoing_buffer.length, size - f.sent);
    s64 first = f.sent;
    f = kiv_network_flush(&l.client);
    EXPECT_EQ(f.sent, size - first);
    EXPECT_EQ(l.client.outgoing_buffer.length, 0);
    std::vector<u8> got;
    u64 until = monotonic_nanoseconds() + 5 * SECOND;
    while (got.size() < data.size() && monotonic_nanoseconds() < until) {
        kiv_network_recv(&l.server);
        std::span<u8> v = kiv_network_buffer_read(&l.server.incoming_buffer, l.server.incoming_buffer.length,
                                                  l.server.continuous_buffer);
        got.insert(got.end(), v.begin(), v.end());
    }
    EXPECT_EQ(got, data);
}
