#pragma once
// The firewall's lists as firewall.db (text, under "firewall") and the
// FIREWALL_GET pages (binary) carry them, with the layout of data version 8.
#include "Base/Types.h"
#include "Dv_Serialization/Dv_Serialization.h"
#include "Platform/Platform_Time.h"

// 2 to 15 name no reason.
DV_ENUM(Kiv_Blacklist_Reason, u8, (MANUALLY_ADDED, 0), (LOGIN_FAILED, 1), (MESSAGE_TYPE_INVALID, 16),
        (MESSAGE_SIZE_INVALID, 17))

// Address texts are kept exactly as entered: a dotted IPv4 form whose parts
// may be "*", or the colon form of IPv6.
// clang-format off
DV_RECORD(Kiv_Whitelist_Entry,
    (std::string, ip, "dv"))
// clang-format on

// clang-format off
DV_RECORD(Kiv_Blacklist_Entry,
    (std::string, ip, "dv"),
    (Dideri_Time, time_expires, "dv"),  // after this instant the entry no longer counts
    (Kiv_Blacklist_Reason, reason, "dv"))
// clang-format on

// clang-format off
DV_RECORD(Kiv_Failed_Login,
    (std::string, ip, "dv"),
    (Dideri_Time, time_expires, "dv"),
    (s32, num_failed_attempts, "dv"))
// clang-format on

// Failed logins only travel in FIREWALL_GET pages; the file never holds them.
// clang-format off
DV_RECORD(Kiv_Firewall,
    (Array<Kiv_Whitelist_Entry>, whitelist, "dv"),
    (Array<Kiv_Blacklist_Entry>, blacklist, "dv"),
    (Array<Kiv_Failed_Login>, failed_logins, ()),
    (bool, is_dirty, ()))  // client side: its view rebuilds its lists
// clang-format on

// ---- Data version 8 ------------------------------------------------------------
// clang-format off
DV_ENUM(Kiv_Blacklist_Reason__dv8, u8,
    (DEPRECATED_SSL_CONNECTION_FAILED, 0), (MESSAGE_TYPE_INVALID, 1), (MESSAGE_SIZE_INVALID, 2), (MANUALLY_ADDED, 3),
    (LOGIN_FAILED, 4))
// clang-format on

using Kiv_Ip_Parts__dv8 = Array<std::string_view>;
using Kiv_Failed_Login_Table__dv8 = Table<std::string, Kiv_Failed_Login>;

// clang-format off
DV_OLD_RECORD(Kiv_Whitelist_Entry__dv8, 8,
    (std::string, ip, "dv"),
    (Kiv_Ip_Parts__dv8, ipv4, ()))
// clang-format on

// clang-format off
DV_OLD_RECORD(Kiv_Blacklist_Entry__dv8, 8,
    (std::string, ip, "dv"),
    (Kiv_Ip_Parts__dv8, ipv4, ()),
    (Dideri_Time, time_expires, "dv"),
    (Kiv_Blacklist_Reason__dv8, reason, "dv"))
// clang-format on

// clang-format off
DV_OLD_RECORD(Kiv_Firewall__dv8, 8,
    (Array<Kiv_Whitelist_Entry__dv8>, whitelist, "dv"),
    (Array<Kiv_Blacklist_Entry__dv8>, blacklist, "dv"),
    (s64, built_from_admin_log_index_count, "dv"),
    (Kiv_Failed_Login_Table__dv8, failed_logins, ()))
// clang-format on

struct Kiv_Blacklist_Reason_Upgrade {
    bool keep = false;  // entries of the retired reason are dropped
    Kiv_Blacklist_Reason reason = Kiv_Blacklist_Reason::MANUALLY_ADDED;
};
// By name; a value that names no reason becomes MANUALLY_ADDED.
Kiv_Blacklist_Reason_Upgrade kiv_blacklist_reason_from_dv8(Kiv_Blacklist_Reason__dv8 reason);

// Whitelist kept in order; blacklist entries renumbered, those of the retired
// reason and those expired before now dropped; the admin-log count dropped.
// Moves the strings out of old.
void kiv_firewall_upgrade_from_dv8(Kiv_Firewall__dv8 &old, Kiv_Firewall *out, Dideri_Time now);
// The same at the current time.
bool dv_upgrade(Kiv_Firewall__dv8 &old, Kiv_Firewall *out);
DV_UPGRADES(Kiv_Firewall, Kiv_Firewall__dv8)
