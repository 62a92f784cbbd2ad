#pragma once
// The firewall's rules and its file: which address texts may enter a list,
// which peers the lists admit, how long a blacklisting lasts, and
// firewall.db (text, under "firewall") with its load and save.
#include "users/Kiv_Firewall.h"

constexpr s64 KIV_FAILED_LOGIN_LIMIT = 10;       // failures that blacklist an address
constexpr f64 KIV_FAILED_LOGIN_WINDOW = 1200.0;  // seconds a failure is remembered
// An unknown e-mail guesses no account (a typo behind an office's one
// address, or a scan), so those are counted apart and many more are let by.
constexpr s64 KIV_UNKNOWN_EMAIL_LIMIT = 30;
constexpr f64 KIV_BLACKLIST_LOGIN_FAILED_SECONDS = 2592000.0;  // 30 days
// The ban of an address for failed logins: short, since the address may be
// shared, and growing with each ban that follows within a day of the last.
constexpr f64 KIV_LOGIN_BAN_FIRST_SECONDS = 300.0;
constexpr f64 KIV_LOGIN_BAN_LONGEST_SECONDS = 86400.0;
f64 kiv_login_ban_seconds(s32 earlier_bans);
// A manual ban, and one of a peer that sent a corrupt frame (a client of
// ours never does): 3,650,000 days.
constexpr f64 KIV_BLACKLIST_LONG_SECONDS = 315360000000.0;

struct Kiv_Ip_Validation {
    bool valid = false;
    bool dotted = false;  // read in the dotted form (also for an empty text)
};
Kiv_Ip_Validation kiv_ip_validate(std::string_view ip);

struct Kiv_Firewall_Match {
    bool found = false;
    std::string_view ip;  // the entry that matched (the address itself for a built-in one)
};
// "127.0.0.1" and "::1" always; else the first entry that matches. Dotted
// entries match part by part ("*" any value) by number; colon-form entries
// match by their 16 bytes when both texts are addresses, else by text with
// A-Z folded.
Kiv_Firewall_Match kiv_firewall_is_whitelisted(const Kiv_Firewall &firewall, std::string_view ip);
// The same over the blacklist entries that have not expired.
Kiv_Firewall_Match kiv_firewall_is_blacklisted(const Kiv_Firewall &firewall, std::string_view ip);
// Whether a peer at this address may connect: the whitelist exempts from
// the blacklist; only the blacklist refuses.
bool kiv_firewall_admits(const Kiv_Firewall &firewall, std::string_view ip);

f64 kiv_get_blacklist_seconds_for_reason(Kiv_Blacklist_Reason reason);
// The same span as a time, to add to the current time.
Dideri_Time kiv_get_blacklist_time_for_reason(Kiv_Blacklist_Reason reason);
// The client's expiry of an entry it just added: 3000-01-01 for the long
// reasons, now + 30 days for LOGIN_FAILED.
Dideri_Time kiv_get_blacklist_expire_time(Kiv_Blacklist_Reason reason);

enum class Kiv_Firewall_Load : u8 { LOADED, MISSING, UNREADABLE };
// Reads folder + "firewall.db" into an empty firewall, dropping expired
// blacklist entries (and then saving); an unreadable file leaves the lists
// empty (logged) and must not be saved over.
Kiv_Firewall_Load kiv_firewall_load(Kiv_Firewall *firewall, std::string_view folder);
// Drops the blacklist entries that expired before now; true when any did.
bool kiv_firewall_drop_expired(Kiv_Firewall *firewall, Dideri_Time now);
[[nodiscard]] bool kiv_firewall_save(const Kiv_Firewall &firewall, std::string_view folder);

// dst must be empty; is_dirty is not copied.
void kiv_firewall_copy(Kiv_Firewall *dst, const Kiv_Firewall &src);
void kiv_firewall_free(Kiv_Firewall *firewall);

// Client side: pages of FIREWALL_GET are appended as they come; the entries move in.
void kiv_firewall_append_taking_memory_ownership(Kiv_Firewall *firewall, Array<Kiv_Whitelist_Entry> &entries);
void kiv_firewall_append_taking_memory_ownership(Kiv_Firewall *firewall, Array<Kiv_Blacklist_Entry> &entries);
void kiv_firewall_append_taking_memory_ownership(Kiv_Firewall *firewall, Array<Kiv_Failed_Login> &entries);
// Client side: an edit the server accepted; null does nothing. An empty ip
// in a removal empties the list.
void kiv_firewall_update(Kiv_Firewall *firewall, std::string_view ip, bool is_adding, bool to_whitelist);
