#pragma once
// A network of the caller's own for tests and benchmarks that need many
// addresses: a namespace only the calling thread enters, and the socket
// addresses of its texts.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Base/Base.h"
#include "Platform/Platform_File.h"

// The calling thread in a network namespace of its own, with the loopback
// up and the given IPv6 addresses on it, until the end of the scope; what it
// starts (threads, processes) is in there too.
struct Own_Network {
    int outer = -1;
    bool entered = false;
    std::string failure;  // why there is none

    explicit Own_Network(const Array<std::string> &addresses) {
        outer = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (outer < 0 || ::unshare(CLONE_NEWNET) != 0) {
            failure = sprint("no network namespace of our own: %", strerror(errno));
            return;
        }
        entered = true;
        int s = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq up{};
        strcpy(up.ifr_name, "lo");
        bool ok = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &up) == 0;
        up.ifr_flags |= IFF_UP;
        ok = ok && ::ioctl(s, SIOCSIFFLAGS, &up) == 0;
        // No duplicate address detection: the addresses are usable at once.
        ok = ok && write_entire_file("/proc/sys/net/ipv6/conf/lo/accept_dad", "0");
        struct {
            in6_addr address;
            u32 prefix_length;
            int index;
        } request{};
        request.prefix_length = 64;
        request.index = (int)if_nametoindex("lo");
        for (const std::string &a : addresses) {
            ok = ok && inet_pton(AF_INET6, a.c_str(), &request.address) == 1;
            ok = ok && ::ioctl(s, SIOCSIFADDR, &request) == 0;
        }
        if (!ok) failure = sprint("the namespace's loopback could not be set up: %", strerror(errno));
        if (s >= 0) ::close(s);
    }
    ~Own_Network() {
        if (entered) (void)::setns(outer, CLONE_NEWNET);  // back where the other tests run
        if (outer >= 0) ::close(outer);
    }
};

// The socket address of an IPv4 or IPv6 text and a port; its length in length.
inline sockaddr_storage socket_address(const std::string &text, const std::string &port = "0",
                                       socklen_t *length = nullptr) {
    sockaddr_storage a{};
    const bool v6 = text.find(':') != std::string::npos;
    if (!v6) {
        auto *v4 = (sockaddr_in *)&a;
        v4->sin_family = AF_INET;
        v4->sin_port = htons((u16)std::stoi(port));
        inet_pton(AF_INET, text.c_str(), &v4->sin_addr);
    } else {
        auto *a6 = (sockaddr_in6 *)&a;
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons((u16)std::stoi(port));
        inet_pton(AF_INET6, text.c_str(), &a6->sin6_addr);
    }
    if (length) *length = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    return a;
}
