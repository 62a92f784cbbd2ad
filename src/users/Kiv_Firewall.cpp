/*
 * Converts the version 8 firewall lists into the current records. Each blacklist reason goes
 * through a switch, and the resulting keep flag together with the expiry decides whether the entry
 * is carried over; dv_upgrade supplies the current time as the cut-off.
 */
#include "users/Kiv_Firewall.h"

Kiv_Blacklist_Reason_Upgrade kiv_blacklist_reason_from_dv8(Kiv_Blacklist_Reason__dv8 reason) {
    switch (reason) {
        case Kiv_Blacklist_Reason__dv8::DEPRECATED_SSL_CONNECTION_FAILED:
            return {false, Kiv_Blacklist_Reason::MANUALLY_ADDED};
        case Kiv_Blacklist_Reason__dv8::MESSAGE_TYPE_INVALID: return {true, Kiv_Blacklist_Reason::MESSAGE_TYPE_INVALID};
        case Kiv_Blacklist_Reason__dv8::MESSAGE_SIZE_INVALID: return {true, Kiv_Blacklist_Reason::MESSAGE_SIZE_INVALID};
        case Kiv_Blacklist_Reason__dv8::MANUALLY_ADDED: return {true, Kiv_Blacklist_Reason::MANUALLY_ADDED};
        case Kiv_Blacklist_Reason__dv8::LOGIN_FAILED: return {true, Kiv_Blacklist_Reason::LOGIN_FAILED};
    }
    // Reached by a stored byte outside the five names, such as 9: the entry is kept, so its
    // address stays listed.
    return {true, Kiv_Blacklist_Reason::MANUALLY_ADDED};
}

void kiv_firewall_upgrade_from_dv8(Kiv_Firewall__dv8 &old, Kiv_Firewall *out, Dideri_Time now) {
    out->whitelist.clear();
    out->whitelist.reserve(old.whitelist.size());
    for (Kiv_Whitelist_Entry__dv8 &e : old.whitelist) out->whitelist.push_back(Kiv_Whitelist_Entry{std::move(e.ip)});
    out->blacklist.clear();
    for (Kiv_Blacklist_Entry__dv8 &e : old.blacklist) {
        Kiv_Blacklist_Reason_Upgrade r = kiv_blacklist_reason_from_dv8(e.reason);
        // The test is strict, so an entry that expires exactly at now is kept.
        if (!r.keep || e.time_expires < now) continue;
        out->blacklist.push_back(Kiv_Blacklist_Entry{std::move(e.ip), e.time_expires, r.reason});
    }
}

bool dv_upgrade(Kiv_Firewall__dv8 &old, Kiv_Firewall *out) {
    kiv_firewall_upgrade_from_dv8(old, out, current_time());
    return true;
}
