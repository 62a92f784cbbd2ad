#include "server/Kiv_Server_Door.h"

#include "Platform/Platform_Socket.h"

std::string kiv_address_prefix(std::string_view host) {
    Socket_Address a;
    if (!socket_address_from_text(host, &a)) return std::string(host);
    static const u8 mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (a.length == 16 && std::string_view((const char *)a.bytes, 12) == std::string_view((const char *)mapped, 12))
        return std::string("4") + std::string((const char *)a.bytes + 12, 3);
    if (a.length == 4) return std::string("4") + std::string((const char *)a.bytes, 3);
    return std::string("6") + std::string((const char *)a.bytes, 8);
}

Kiv_Door_Answer kiv_door_answer(const Kiv_Door_Limits &limits, const Kiv_Door_Count &count) {
    if (count.of_address >= limits.per_address) return Kiv_Door_Answer::CLOSE;
    bool known = count.of_address > 0;
    if (count.of_prefix >= limits.per_prefix) return known ? Kiv_Door_Answer::CLOSE : Kiv_Door_Answer::EVICT_OWN_PREFIX;
    if (known && count.total >= limits.total - limits.kept_for_new_addresses)
        return count.of_prefix < count.of_busiest_prefix ? Kiv_Door_Answer::EVICT_BUSIEST : Kiv_Door_Answer::CLOSE;
    if (count.total >= limits.total) return Kiv_Door_Answer::EVICT_BUSIEST;
    return Kiv_Door_Answer::ADMIT;
}

s64 kiv_door_victim(std::span<const Kiv_Door_Seat> seats, std::string_view prefix) {
    for (Kiv_Door_Progress tier : {Kiv_Door_Progress::SILENT, Kiv_Door_Progress::STALLED}) {
        s64 best = -1;
        for (s64 i = 0; i < (s64)seats.size(); i++) {
            const Kiv_Door_Seat &s = seats[(size_t)i];
            if (s.progress != tier || (!prefix.empty() && s.prefix != prefix)) continue;
            if (best < 0 || s.of_prefix > seats[(size_t)best].of_prefix) best = i;
        }
        if (best >= 0) return best;
    }
    return -1;
}
