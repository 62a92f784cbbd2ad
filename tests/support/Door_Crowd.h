#pragma once
// Peers that hold the server's door without ever logging in, for tests and
// benchmarks: one connection a slot, each opened again as soon as the
// server closes it, on a thread of their own until stopped.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <thread>
#include <unistd.h>

#include "Platform/Platform_Sleep.h"
#include "Platform/Platform_Time.h"

#include "Own_Network.h"

enum class Door_Crowd_Kind : u8 {
    SILENT = 0,      // says nothing
    HALF_HELLO = 1,  // half a TLS client hello, then nothing
    TRICKLE = 2,     // a whole TLS handshake, then a frame's header a byte at a time
    HANG_UP = 3,     // hangs up as soon as it is connected, and connects again
    CORRUPT = 4,     // a whole TLS handshake, then a frame header no frame has: its address is banned
};

struct Door_Crowd {
    Door_Crowd_Kind kind = Door_Crowd_Kind::SILENT;
    Array<sockaddr_storage> from;  // one slot each
    sockaddr_storage to{};
    // Local ports of their own from here on (each slot takes the next),
    // below the kernel's ephemeral range, so that the crowd takes none that
    // another test's free port probe has just handed out; 0: the kernel's.
    u16 first_local_port = 0;
    f64 trickle_seconds = 5.0;  // between two bytes of the header
    f64 longest_seconds = 120.0;
    std::atomic<bool> stop{false};
    std::atomic<s64> opened{0};
    // Closed by the server after holding their place a second or more.
    std::atomic<s64> held_then_closed{0};
    std::thread thread;

    void start() {
        // TLS writes to a connection the server has closed: a failed write,
        // not the end of the process.
        std::signal(SIGPIPE, SIG_IGN);
        thread = std::thread([this] { run(); });
    }
    void end() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
    ~Door_Crowd() { end(); }

private:
    struct Slot {
        int fd = -1;
        SSL *ssl = nullptr;
        bool said = false;  // the half hello, or the handshake, is done
        f64 opened_at = 0;
        f64 next_byte = 0;
        s64 bytes = 0;
    };
    static f64 now() { return (f64)monotonic_nanoseconds() * 1e-9; }

    // The first half of the hello a TLS client sends.
    static std::string half_hello(SSL_CTX *context) {
        SSL *ssl = SSL_new(context);
        BIO *in = BIO_new(BIO_s_mem()), *out = BIO_new(BIO_s_mem());
        SSL_set_bio(ssl, in, out);
        SSL_set_connect_state(ssl);
        (void)SSL_do_handshake(ssl);  // wants the server's answer
        char *bytes = nullptr;
        long length = BIO_get_mem_data(out, &bytes);
        std::string hello(bytes, (size_t)length / 2);
        SSL_free(ssl);
        return hello;
    }

    void open(Slot *s, size_t i, u16 *port) {
        sockaddr_storage a = from[i];
        int fd = ::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const socklen_t length = a.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        for (int tries = 0; fd >= 0 && tries < 100; tries++) {
            if (*port != 0) {
                u16 p = htons((*port)++);
                if (*port >= first_local_port + 8000) *port = first_local_port;
                if (a.ss_family == AF_INET)
                    ((sockaddr_in *)&a)->sin_port = p;
                else
                    ((sockaddr_in6 *)&a)->sin6_port = p;
            }
            if (::bind(fd, (sockaddr *)&a, length) != 0) {
                if (*port == 0) break;
                continue;  // a port in use elsewhere is skipped
            }
            if (::connect(fd, (sockaddr *)&to, length) == 0 || errno == EINPROGRESS) {
                *s = Slot{fd, nullptr, false, now(), 0, 0};
                opened++;
                return;
            }
            break;
        }
        if (fd >= 0) ::close(fd);
    }

    void close(Slot *s) {
        if (s->ssl) SSL_free(s->ssl);
        if (s->fd >= 0) ::close(s->fd);
        *s = Slot{};
    }

    static bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == ENOTCONN; }

    // False when the server has closed it.
    bool step(Slot *s, SSL_CTX *context, const std::string &hello) {
        static const u8 header[13] = {0xe8, 0x03, 0, 0, 1, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
        if (kind == Door_Crowd_Kind::HANG_UP) return false;
        if (kind == Door_Crowd_Kind::HALF_HELLO && !s->said) {
            ssize_t n = ::send(s->fd, hello.data(), hello.size(), MSG_NOSIGNAL);
            if (n < 0 && would_block(errno)) return true;  // still connecting
            if (n != (ssize_t)hello.size()) return false;
            s->said = true;
        }
        if (kind == Door_Crowd_Kind::TRICKLE || kind == Door_Crowd_Kind::CORRUPT) {
            // The thread's error queue would make another slot's end look like this one's.
            ERR_clear_error();
            if (!s->ssl) {
                s->ssl = SSL_new(context);
                SSL_set_fd(s->ssl, s->fd);
                SSL_set_connect_state(s->ssl);
            }
            if (!s->said) {
                int r = SSL_do_handshake(s->ssl);
                if (r == 1) {
                    s->said = true;
                    s->next_byte = now();
                } else {
                    int e = SSL_get_error(s->ssl, r);
                    return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
                }
            }
            u8 byte;
            int r = SSL_read(s->ssl, &byte, 1);
            if (r <= 0 && SSL_get_error(s->ssl, r) != SSL_ERROR_WANT_READ) return false;
            if (kind == Door_Crowd_Kind::CORRUPT && s->bytes == 0) {
                static const u8 zeros[13] = {};
                if (SSL_write(s->ssl, zeros, 13) != 13) return false;
                s->bytes = 13;
            }
            if (kind == Door_Crowd_Kind::TRICKLE && now() >= s->next_byte) {
                if (SSL_write(s->ssl, &header[s->bytes % 13], 1) != 1) return false;
                s->bytes++;
                s->next_byte += trickle_seconds;
            }
            return true;
        }
        char byte;
        ssize_t n = ::recv(s->fd, &byte, 1, 0);
        return n < 0 && would_block(errno);
    }

    void run() {
        SSL_CTX *context = SSL_CTX_new(TLS_client_method());
        const std::string hello = half_hello(context);
        Array<Slot> slots(from.size());
        Array<u16> ports(from.size(), first_local_port);
        const f64 until = now() + longest_seconds;
        while (!stop && now() < until) {
            for (size_t i = 0; i < slots.size(); i++) {
                Slot &s = slots[i];
                if (s.fd >= 0 && !step(&s, context, hello)) {
                    if (kind != Door_Crowd_Kind::HANG_UP && now() - s.opened_at >= 1.0) held_then_closed++;
                    close(&s);
                }
                if (s.fd < 0) open(&s, i, &ports[i]);
            }
            sleep_nanoseconds(1000000);
        }
        for (Slot &s : slots) close(&s);
        SSL_CTX_free(context);
    }
};
