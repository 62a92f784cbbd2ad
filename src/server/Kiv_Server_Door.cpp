/*
 * Decides who gets in when many connections wait to log in. Addresses become byte keys, by which
 * waiting connections are counted per network and recent closings are remembered per source.
 * kiv_door_answer judges a newcomer from those counts, and when it asks for an eviction,
 * kiv_door_victim can name the seat to give up. Apart from the table of closings no state is kept
 * here: counts and times come from the caller.
 */
#include "server/Kiv_Server_Door.h"

#include <algorithm>

#include "Platform/Platform_Socket.h"

// The IPv4 bytes of an address (an IPv4-mapped IPv6 one included), else null.
static const u8 *ipv4_bytes(const Socket_Address &a) {
    static const u8 mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (a.length == 4) return a.bytes;
    if (a.length == 16 && std::string_view((const char *)a.bytes, 12) == std::string_view((const char *)mapped, 12))
        return a.bytes + 12;
    return nullptr;
}

// The first bytes of an address as a key: of IPv4 (4), of IPv6 (6) apart.
static std::string address_key(std::string_view host, size_t ipv4_length, size_t ipv6_length) {
    Socket_Address a;
    // Unreadable text is its own key, so equal texts still share one limit.
    if (!socket_address_from_text(host, &a)) return std::string(host);
    if (const u8 *v4 = ipv4_bytes(a)) return std::string("4") + std::string((const char *)v4, ipv4_length);
    return std::string("6") + std::string((const char *)a.bytes, ipv6_length);
}

std::string kiv_address_prefix(std::string_view host) { return address_key(host, 3, 8); }

Kiv_Door_Answer kiv_door_answer(const Kiv_Door_Limits &limits, const Kiv_Door_Count &count) {
    if (count.of_address >= limits.per_address) return Kiv_Door_Answer::CLOSE;
    bool known = count.of_address > 0;
    if (count.of_prefix >= limits.per_prefix) return known ? Kiv_Door_Answer::CLOSE : Kiv_Door_Answer::EVICT_OWN_PREFIX;
    // With the default limits and 448 waiting, an address holding one seat in a network of 3
    // evicts from a busiest network of 40, while one holding none goes on and is admitted.
    if (kiv_door_nearly_full(limits, count.total)) {
        if (count.closed_lately) return Kiv_Door_Answer::CLOSE;
        if (known)
            return count.of_prefix < count.of_busiest_prefix ? Kiv_Door_Answer::EVICT_BUSIEST : Kiv_Door_Answer::CLOSE;
    }
    if (count.total >= limits.total) return Kiv_Door_Answer::EVICT_BUSIEST;
    return Kiv_Door_Answer::ADMIT;
}

// By default 512 - 64, so nearly full starts at 448.
bool kiv_door_nearly_full(const Kiv_Door_Limits &limits, s64 waiting) {
    return waiting >= limits.total - limits.kept_for_new_addresses;
}

bool kiv_door_overdue(const Kiv_Door_Limits &limits, f64 seconds_since_accept) {
    return seconds_since_accept >= limits.grace_seconds;
}

Kiv_Door_Progress kiv_door_progress(const Kiv_Door_Limits &limits, f64 seconds_since_accept, bool peer_spoke) {
    if (!peer_spoke) return Kiv_Door_Progress::SILENT;
    return kiv_door_overdue(limits, seconds_since_accept) ? Kiv_Door_Progress::OVERDUE : Kiv_Door_Progress::UNDER_WAY;
}

s64 kiv_door_victim(std::span<const Kiv_Door_Seat> seats, std::string_view prefix) {
    for (Kiv_Door_Progress tier : {Kiv_Door_Progress::SILENT, Kiv_Door_Progress::OVERDUE}) {
        s64 best = -1;
        for (s64 i = 0; i < (s64)seats.size(); i++) {
            const Kiv_Door_Seat &s = seats[(size_t)i];
            if (s.progress != tier || (!prefix.empty() && s.prefix != prefix)) continue;
            // Strictly greater, so among equally crowded networks the oldest seat wins.
            if (best < 0 || s.of_prefix > seats[(size_t)best].of_prefix) best = i;
        }
        if (best >= 0) return best;
    }
    return -1;
}

// ---- Closings -------------------------------------------------------------------

static std::string source_of(std::string_view host) { return address_key(host, 4, 8); }

void kiv_door_note_closing(Kiv_Door_Closings *closings, std::string_view host, f64 now) {
    auto &last = closings->last;
    if (last.size() >= KIV_DOOR_CLOSINGS_KEPT) {
        std::erase_if(last, [&](const auto &entry) { return now - entry.second >= closings->seconds; });
        // A flood from more sources than are kept: the oldest half goes.
        if (last.size() >= KIV_DOOR_CLOSINGS_KEPT) {
            f64 oldest = now, newest = now;
            for (const auto &entry : last) oldest = std::min(oldest, entry.second);
            // The middle of the time span, not of the count: if the oldest entry is 40 seconds
            // old, all those at least 20 seconds old go.
            f64 middle = oldest + (newest - oldest) / 2;
            std::erase_if(last, [&](const auto &entry) { return entry.second <= middle; });
        }
    }
    last[source_of(host)] = now;
}

bool kiv_door_closed_lately(const Kiv_Door_Closings &closings, std::string_view host, f64 now) {
    auto it = closings.last.find(source_of(host));
    // An entry past its time may still be in the table, so its age is tested here too.
    return it != closings.last.end() && now - it->second < closings.seconds;
}
