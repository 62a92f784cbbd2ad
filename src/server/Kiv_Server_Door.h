#pragma once
// The server's door: how the connections that are not logged in yet share
// their cap between networks and addresses, so that a crowd keeps nobody
// else out, and how long they may wait once it is nearly full.
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Base/Types.h"

// The network of an address: its /24 for IPv4 (an IPv4-mapped IPv6 address
// included), its /64 for IPv6; the text itself when it reads as neither.
std::string kiv_address_prefix(std::string_view host);

struct Kiv_Door_Limits {
    s64 per_address = 16;
    s64 per_prefix = 128;
    s64 total = 512;
    // Of the total, the room only addresses that hold nothing, and that the
    // door closed nothing of lately, may take; once the rest is held the
    // door is nearly full.
    s64 kept_for_new_addresses = 64;
    // Once the door is nearly full, the time from its accept in which a
    // connection must log in. Nothing it sends extends it: a peer that
    // trickles bytes is as overdue as one that sends none.
    f64 grace_seconds = 5.0;
};

// What the waiting connections hold when a peer knocks: all of them, those
// of its address, those of its network, and those of the network holding
// most; and whether the door lately closed a connection of its address (of
// its /64 for IPv6) that had not logged in.
struct Kiv_Door_Count {
    s64 total = 0;
    s64 of_address = 0;
    s64 of_prefix = 0;
    s64 of_busiest_prefix = 0;
    bool closed_lately = false;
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
// which pays for it; one the door lately had to close a connection of (a
// crowd that comes back whenever it is closed) does not get in there.
Kiv_Door_Answer kiv_door_answer(const Kiv_Door_Limits &limits, const Kiv_Door_Count &count);

// The waiting connections hold all but the kept room: those past their
// grace time are closed.
bool kiv_door_nearly_full(const Kiv_Door_Limits &limits, s64 waiting);
bool kiv_door_overdue(const Kiv_Door_Limits &limits, f64 seconds_since_accept);

// How far a waiting connection has come. A newcomer has sent nothing yet,
// so it never costs one that is under way its place.
enum class Kiv_Door_Progress : u8 {
    SILENT = 0,     // its peer has sent nothing
    OVERDUE = 1,    // its peer spoke, but it is past its grace time
    UNDER_WAY = 2,  // its peer spoke, within its grace time
};
Kiv_Door_Progress kiv_door_progress(const Kiv_Door_Limits &limits, f64 seconds_since_accept, bool peer_spoke);
struct Kiv_Door_Seat {
    std::string_view prefix;
    s64 of_prefix = 0;  // the waiting connections of its network
    Kiv_Door_Progress progress = Kiv_Door_Progress::SILENT;
};
// The waiting connection (seats in acceptance order, the oldest first) to
// close for a newcomer: of the given network, else (empty) of the networks
// holding most; one that never spoke before an overdue one, the oldest
// first; never one under way. -1 when none may go.
s64 kiv_door_victim(std::span<const Kiv_Door_Seat> seats, std::string_view prefix);

// The sources the door lately closed connections of that had not logged
// in: an IPv4 address, or an IPv6 /64, since a site hands its hosts
// addresses from that at will. Kept for `seconds`, and for a bounded
// number of sources.
struct Kiv_Door_Closings {
    f64 seconds = 60.0;
    std::unordered_map<std::string, f64> last;  // by source: clock seconds of its latest
};
constexpr size_t KIV_DOOR_CLOSINGS_KEPT = 65536;
void kiv_door_note_closing(Kiv_Door_Closings *closings, std::string_view host, f64 now);
bool kiv_door_closed_lately(const Kiv_Door_Closings &closings, std::string_view host, f64 now);
