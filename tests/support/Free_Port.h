#pragma once
// A port for a server a test or a benchmark starts. The kernel gives every
// outgoing connection a local port from ip_local_port_range: a port from
// there that was free a moment ago is soon taken on a machine that opens
// many connections, before the server binds it. A port outside that range
// can only be taken by another listener, such as a server of a test run
// beside this one, which the starts retry.
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>

#include "Base/Types.h"
#include "Platform/Platform_File.h"
#include "Platform/Platform_Socket.h"
#include "Platform/Platform_Time.h"

struct Port_Range {
    int low = 32768, high = 60999;  // the kernel's default
};

inline Port_Range ephemeral_port_range() {
    Port_Range range;
    std::string text;
    int low = 0, high = 0;
    if (read_entire_file("/proc/sys/net/ipv4/ip_local_port_range", &text) == Read_Result::OK &&
        sscanf(text.c_str(), "%d %d", &low, &high) == 2 && 0 < low && low <= high)
        range = Port_Range{low, high};
    return range;
}

// The ports this picks from: above the ones services usually take and
// outside the ephemeral range; empty only when that range takes them all.
inline Array<Port_Range> server_port_ranges(Port_Range ephemeral) {
    Array<Port_Range> ranges;
    constexpr int LOWEST = 10000, HIGHEST = 65535;
    if (ephemeral.low > LOWEST) ranges.push_back(Port_Range{LOWEST, std::min(ephemeral.low - 1, HIGHEST)});
    if (ephemeral.high < HIGHEST) ranges.push_back(Port_Range{std::max(ephemeral.high + 1, LOWEST), HIGHEST});
    return ranges;
}

// A port nobody listens on now, outside the ephemeral range; chosen at
// random so that test programs run side by side seldom pick the same one.
inline std::string free_port() {
    static std::mt19937 random((u32)getpid() * 2654435761u ^ (u32)monotonic_nanoseconds());
    Array<Port_Range> ranges = server_port_ranges(ephemeral_port_range());
    s64 count = 0;
    for (const Port_Range &r : ranges) count += r.high - r.low + 1;
    for (int attempt = 0; count > 0 && attempt < 1000; attempt++) {
        s64 pick = (s64)(random() % (u64)count);
        int port = 0;
        for (const Port_Range &r : ranges) {
            if (pick <= r.high - r.low) {
                port = r.low + (int)pick;
                break;
            }
            pick -= r.high - r.low + 1;
        }
        Platform_Socket probe;
        if (socket_listen(&probe, "127.0.0.1", std::to_string(port)) != Socket_Error::NONE) continue;
        socket_close(&probe);
        return std::to_string(port);
    }
    // Every port outside the range is held: the kernel's pick, as before.
    Platform_Socket probe;
    if (socket_listen(&probe, "127.0.0.1", "0") != Socket_Error::NONE) return "0";
    std::string port = std::to_string(socket_local_port(probe));
    socket_close(&probe);
    return port;
}
