#pragma once
// A man in the middle on loopback that forwards at most one byte a tick each
// way, so the ends see their traffic in the smallest pieces there are.
#include <deque>
#include <string>

#include "Platform/Platform_Socket.h"
#include "Platform/Platform_Time.h"

struct Socket_Relay {
    Platform_Socket listener, to_client, to_server;
    std::string port;  // the listener's: the client connects here
    std::deque<u8> up, down;
    s64 moved = 0;  // bytes forwarded, both ways

    Socket_Relay() = default;
    Socket_Relay(const Socket_Relay &) = delete;
    Socket_Relay &operator=(const Socket_Relay &) = delete;
    ~Socket_Relay() {
        socket_close(&to_client);
        socket_close(&to_server);
        socket_close(&listener);
    }

    bool listen() {
        if (socket_listen(&listener, "127.0.0.1", "0") != Socket_Error::NONE) return false;
        port = std::to_string(socket_local_port(listener));
        return true;
    }
    // Takes the client's connection, waiting up to `timeout_ns`, and connects
    // on to the server's port.
    bool join(const std::string &server_port, u64 timeout_ns) {
        Socket_Address peer;
        u64 until = monotonic_nanoseconds() + timeout_ns;
        while (socket_accept(listener, &to_client, &peer) != Socket_Error::NONE)
            if (monotonic_nanoseconds() >= until) return false;
        return socket_connect(&to_server, "127.0.0.1", server_port, 2000) == Socket_Error::NONE;
    }

    void move_one(Platform_Socket from, Platform_Socket to, std::deque<u8> *held) {
        Socket_Error e;
        u8 byte;
        if (held->empty() && socket_recv(from, &byte, 1, &e) == 1) held->push_back(byte);
        if (!held->empty() && socket_send(to, &held->front(), 1, &e) == 1) {
            held->pop_front();
            moved++;
        }
    }
    void step() {
        move_one(to_client, to_server, &up);
        move_one(to_server, to_client, &down);
    }
};
