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
