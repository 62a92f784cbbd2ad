#pragma once
// The server's door: how the connections that are not logged in yet share
// their cap between networks and addresses, so that a crowd keeps nobody
// else out.
#include <span>
#include <string>
#include <string_view>

#include "Base/Types.h"

// The network of an address: its /24 for IPv4 (an IPv4-mapped IPv6 address
// included), its /64 for IPv6; the text itself when it reads as neither.
std::string kiv_address_prefix(std::string_view host);

struct Kiv_Door_Limits {
    s64 per_address = 16;
    s64 per_prefix = 128;
    s64 total = 512;
    // Of the total, the room only addresses that hold nothing may take.
    s64 kept_for_new_addresses = 64;
};

// What the waiting connections hold when a peer knocks: all of them, those
// of its address, those of its network, and those of the network holding most.
struct Kiv_Door_Count {
    s64 total = 0;
    s64 of_address = 0;
    s64 of_prefix = 0;
    s64 of_busiest_prefix = 0;
};

enum class Kiv_Door_Answer : u8 {
    ADMIT = 0,
    CLOSE = 1,             // the newcomer goes
    EVICT_OWN_PREFIX = 2,  // the oldest waiting one of its own network goes, then it is admitted
    EVICT_BUSIEST = 3,     // the oldest waiting one of the network holding most goes, then it is admitted
};
// An address over its share, or a network over its share, loses its
// newcomer; an address that holds nothing always gets in, at the cost of
// the oldest waiting connection of its own network when that is full, else
// of the busiest network when all are full. In the room kept for new
// addresses, an address that holds a few (a dropped connection not yet
// noticed) still gets in when its network holds less than the busiest one,
// which pays for it.
Kiv_Door_Answer kiv_door_answer(const Kiv_Door_Limits &limits, const Kiv_Door_Count &count);

// How far a waiting connection has come. A newcomer has sent nothing yet,
// so it never costs one that is under way its place.
enum class Kiv_Door_Progress : u8 {
    SILENT = 0,   // its peer has sent nothing
    STALLED = 1,  // its peer spoke, then nothing for a while
    MOVING = 2,   // handshake bytes or a login under way
};
struct Kiv_Door_Seat {
    std::string_view prefix;
    s64 of_prefix = 0;  // the waiting connections of its network
    Kiv_Door_Progress progress = Kiv_Door_Progress::SILENT;
};
// The waiting connection (seats in acceptance order, the oldest first) to
// close for a newcomer: of the given network, else (empty) of the networks
// holding most; one that never spoke before a stalled one, the oldest
// first; never a moving one. -1 when none may go.
s64 kiv_door_victim(std::span<const Kiv_Door_Seat> seats, std::string_view prefix);
