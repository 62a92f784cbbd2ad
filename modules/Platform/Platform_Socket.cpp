/*
 * Wraps non-blocking TCP calls so that callers get a Socket_Error and, separately, a text for the
 * reason. Listening and connecting both resolve their address into a list, then hand open_first a
 * lambda that readies one socket; the first success wins and failed sockets are closed. Each
 * failing system call is recorded in two statics, which socket_error_text reads. That record is
 * shared by the whole process, so the text must be fetched before another call fails.
 */
#include "Platform/Platform_Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

// The reason of the last failure, kept apart from errno, which the clean-up
// after a failure (close) may overwrite.
static int saved_errno = 0;
// At most one of the two codes is nonzero: each recorder clears the other, and the text function
// looks at this one first.
static int saved_gai_error = 0;

static void remember_errno() {
    saved_errno = errno;
    saved_gai_error = 0;
}

static void remember_gai_error(int code) {
    // The resolver's own code says nothing here; the real reason is in errno.
    if (code == EAI_SYSTEM) {
        remember_errno();
        return;
    }
    saved_gai_error = code;
    saved_errno = 0;
}

std::string socket_error_text() {
    if (saved_gai_error != 0) return gai_strerror(saved_gai_error);
    return strerror(saved_errno);
}

static void close_fd(int fd) {
    if (fd >= 0) ::close(fd);
}

// Frames are written whole, so Nagle's wait for more bytes only delays the
// answer (and meets the peer's delayed acknowledgement).
static bool set_no_delay(int fd) {
    int one = 1;
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
}

static bool resolve(std::string_view host, std::string_view port, bool passive, addrinfo **out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // A listener's address must be numeric, so no name lookup takes place and a host name fails as
    // UNKNOWN_HOST.
    if (passive) hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
    // getaddrinfo needs terminated strings, which a string_view does not promise.
    std::string h(host), p(port);
    int r = getaddrinfo(h.c_str(), p.c_str(), &hints, out);
    if (r != 0) {
        remember_gai_error(r);
        return false;
    }
    return true;
}

// Tries the resolved addresses in turn until `set_up` makes one socket ready,
// and frees the list. The result is the last address's failure; `set_up`
// leaves errno as its failing call set it.
template <class Set_Up>
static Socket_Error open_first(addrinfo *list, Socket_Error none_tried, Platform_Socket *out, Set_Up set_up) {
    // Holds the outcome of the latest attempt. If the first of two addresses refuses and the
    // second connects, the result is NONE; if both fail, the second failure is returned and
    // recorded.
    Socket_Error result = none_tried;
    for (addrinfo *a = list; a; a = a->ai_next) {
        // The socket is non-blocking from birth, so connecting has to cope with EINPROGRESS;
        // close-on-exec is set in the same call, leaving no gap in which a fork and exec could
        // inherit it.
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            remember_errno();
            result = Socket_Error::SOCKET_FAILED;
            continue;
        }
        result = set_up(fd, a);
        if (result == Socket_Error::NONE) {
            out->fd = fd;
            break;
        }
        remember_errno();
        close_fd(fd);
    }
    freeaddrinfo(list);
    return result;
}

Socket_Error socket_listen(Platform_Socket *out, std::string_view address, std::string_view port) {
    out->fd = -1;
    addrinfo *list = nullptr;
    if (!resolve(address, port, true, &list)) return Socket_Error::UNKNOWN_HOST;
    return open_first(list, Socket_Error::SOCKET_FAILED, out, [](int fd, const addrinfo *a) {
        int one = 1;
        // SO_REUSEADDR lets a restarted listener bind while old connections on the port are still
        // in TIME_WAIT. IPV6_V6ONLY must be set before bind.
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            (a->ai_family == AF_INET6 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0)) {
            return Socket_Error::SOCKET_FAILED;
        }
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0) return Socket_Error::BIND_FAILED;
        if (::listen(fd, SOMAXCONN) != 0) return Socket_Error::LISTEN_FAILED;
        return Socket_Error::NONE;
    });
}

// The address bytes stay in network order, but the port is converted to host order. A family other
// than the two handled leaves length 0 and port 0.
static void address_from_sockaddr(const sockaddr_storage &ss, Socket_Address *out) {
    *out = Socket_Address{};
    if (ss.ss_family == AF_INET) {
        const sockaddr_in *in = (const sockaddr_in *)&ss;
        memcpy(out->bytes, &in->sin_addr, 4);
        out->length = 4;
        out->port = ntohs(in->sin_port);
    } else if (ss.ss_family == AF_INET6) {
        const sockaddr_in6 *in6 = (const sockaddr_in6 *)&ss;
        memcpy(out->bytes, &in6->sin6_addr, 16);
        out->length = 16;
        out->port = ntohs(in6->sin6_port);
    }
}

Socket_Error socket_accept(Platform_Socket listener, Platform_Socket *out, Socket_Address *peer) {
    out->fd = -1;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    // On Linux an accepted socket does not inherit the listener's non-blocking flag, so it is
    // asked for again here.
    int fd = ::accept4(listener.fd, (sockaddr *)&ss, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        remember_errno();
        // A peer that gave up before we got to it is as good as none pending.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
            return Socket_Error::WOULD_BLOCK;
        }
        return Socket_Error::ACCEPT_FAILED;
    }
    // A connection that cannot be set up is closed and never handed out; out keeps -1.
    if (!set_no_delay(fd)) {
        remember_errno();
        close_fd(fd);
        return Socket_Error::ACCEPT_FAILED;
    }
    address_from_sockaddr(ss, peer);
    out->fd = fd;
    return Socket_Error::NONE;
}

// Waits for a non-blocking connect to finish; false with errno set on failure.
static bool wait_connected(int fd, s64 timeout_ms) {
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
        int r = ::poll(&p, 1, (int)timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) {
            // poll reports a timeout as 0 without setting errno, and the caller records errno as
            // the reason.
            errno = ETIMEDOUT;
            return false;
        }
        break;
    }
    // A socket turns writable when the connect fails as well as when it succeeds; SO_ERROR tells
    // which. A refused connect gives ECONNREFUSED here, copied to errno so that it is recorded
    // like a direct failure.
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return false;
    if (error != 0) {
        errno = error;
        return false;
    }
    return true;
}

Socket_Error socket_connect(Platform_Socket *out, std::string_view host, std::string_view port, s64 timeout_ms) {
    out->fd = -1;
    addrinfo *list = nullptr;
    if (!resolve(host, port, false, &list)) return Socket_Error::UNKNOWN_HOST;
    return open_first(list, Socket_Error::CONNECT_FAILED, out, [timeout_ms](int fd, const addrinfo *a) {
        if (!set_no_delay(fd)) return Socket_Error::SOCKET_FAILED;
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        // A connect may finish at once with 0. Only EINPROGRESS leads to waiting; other errors
        // fail this address and open_first moves on to the next.
        if (r != 0 && (errno != EINPROGRESS || !wait_connected(fd, timeout_ms))) return Socket_Error::CONNECT_FAILED;
        return Socket_Error::NONE;
    });
}

s64 socket_send(Platform_Socket s, const void *data, s64 size, Socket_Error *error) {
    for (;;) {
        // May take fewer bytes than size, so the caller must go on from the returned count.
        // MSG_NOSIGNAL turns a broken pipe into EPIPE, reported below as CONNECTION_RESET.
        ssize_t n = ::send(s.fd, data, (size_t)size, MSG_NOSIGNAL);
        if (n >= 0) {
            *error = Socket_Error::NONE;
            return (s64)n;
        }
        if (errno == EINTR) continue;
        // Also runs for WOULD_BLOCK, so an ordinary full buffer replaces the text of an earlier
        // failure.
        remember_errno();
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            *error = Socket_Error::WOULD_BLOCK;
        else if (errno == ECONNRESET || errno == EPIPE)
            *error = Socket_Error::CONNECTION_RESET;
        else
            *error = Socket_Error::SEND_FAILED;
        return -1;
    }
}

s64 socket_recv(Platform_Socket s, void *data, s64 size, Socket_Error *error) {
    for (;;) {
        // Size must be above 0: a receive of no bytes also returns 0, which callers would take for
        // the peer closing.
        ssize_t n = ::recv(s.fd, data, (size_t)size, 0);
        if (n >= 0) {
            *error = Socket_Error::NONE;
            return (s64)n;
        }
        if (errno == EINTR) continue;
        remember_errno();
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            *error = Socket_Error::WOULD_BLOCK;
        else if (errno == ECONNRESET)
            *error = Socket_Error::CONNECTION_RESET;
        else
            *error = Socket_Error::RECV_FAILED;
        return -1;
    }
}

void socket_close(Platform_Socket *s) {
    close_fd(s->fd);
    // Makes a second close harmless, even if the number has since been given to another
    // descriptor.
    s->fd = -1;
}

u16 socket_local_port(Platform_Socket s) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    // Port 0 stands for failure, as a bound TCP socket has a nonzero port.
    if (getsockname(s.fd, (sockaddr *)&ss, &len) != 0) return 0;
    Socket_Address a;
    address_from_sockaddr(ss, &a);
    return a.port;
}

bool socket_address_to_text(const Socket_Address &address, std::string *out) {
    char text[INET6_ADDRSTRLEN + 1] = {};
    int family;
    if (address.length == 4)
        family = AF_INET;
    else if (address.length == 16)
        family = AF_INET6;
    else {
        // No system call failed, so the reason is set by hand. A default Socket_Address, with
        // length 0, ends here.
        saved_errno = EAFNOSUPPORT;
        saved_gai_error = 0;
        return false;
    }
    if (!inet_ntop(family, address.bytes, text, sizeof text)) {
        remember_errno();
        return false;
    }
    *out = text;
    return true;
}

bool socket_address_from_text(std::string_view text, Socket_Address *out) {
    *out = Socket_Address{};
    if (text.size() > 64) return false;
    std::string t(text);
    // IPv4 is tried first, then IPv6. The port stays 0, and a failure records no error text.
    if (inet_pton(AF_INET, t.c_str(), out->bytes) == 1) {
        out->length = 4;
        return true;
    }
    if (inet_pton(AF_INET6, t.c_str(), out->bytes) == 1) {
        out->length = 16;
        return true;
    }
    *out = Socket_Address{};
    return false;
}

// Covers the whole process, including plain writes that do not pass MSG_NOSIGNAL.
void socket_ignore_sigpipe() { signal(SIGPIPE, SIG_IGN); }

u8 *socket_buffer_map(s64 size) {
    if (size <= 0) return nullptr;
    void *p = mmap(nullptr, (size_t)size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap signals failure with MAP_FAILED, which is not null, so it is translated for callers
    // that test the pointer.
    return p == MAP_FAILED ? nullptr : (u8 *)p;
}

void socket_buffer_unmap(u8 *memory, s64 size) {
    if (memory && size > 0) munmap(memory, (size_t)size);
}
