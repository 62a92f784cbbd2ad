/*
 * Decides which addresses the firewall lets in, and keeps its lists on disk and in step with
 * edits. A check tries the whitelist first and the blacklist second, both through find_match.
 * Loading reads the text, converts older lists from version 8 on, tests a current file by writing
 * it again, then drops expired entries and saves if the lists were upgraded or shortened. Removals
 * fill the gap with the last entry, so code here must not rely on the order of a list.
 */
#include "users/Kiv_Firewall_Db.h"

#include <algorithm>
#include <cstring>

#include "Platform/Platform_File.h"
#include "Platform/Platform_Socket.h"
#include "users/Kiv_Server_Files.h"
#include "util/Kiv_File_System.h"

// 3000-01-01 00:00:00 UTC
static const Dideri_Time FAR_EXPIRY = dideri_from_value((__int128)32517862941LL * FEMTOSECONDS_PER_SECOND);

static bool is_built_in(std::string_view ip) { return ip == "127.0.0.1" || ip == "::1"; }

// Splits at every separator, keeping empty parts.
static Array<std::string_view> split(std::string_view text, char separator) {
    Array<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

static bool all_of(std::string_view text, bool (*pred)(char)) {
    for (char c : text)
        if (!pred(c)) return false;
    return true;
}
static bool is_digit(char c) { return c >= '0' && c <= '9'; }
static bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A text with a dot is judged as dotted, and only one without a dot is tried in the colon form.
// 10.0.*.7 is valid; 10.0.1 has three parts and fails with dotted still true. ::1 splits into two
// empty parts and "1", which is why empty parts must pass in the colon form. A text with neither
// separator fails with dotted false.
Kiv_Ip_Validation kiv_ip_validate(std::string_view ip) {
    Kiv_Ip_Validation v;
    v.dotted = true;
    if (ip.empty()) return v;
    Array<std::string_view> parts = split(ip, '.');
    if (parts.size() > 1) {
        if (parts.size() != 4) return v;
        for (std::string_view p : parts)
            if (p != "*" && (p.empty() || p.size() > 3 || !all_of(p, is_digit))) return v;
        v.valid = true;
        return v;
    }
    v.dotted = false;
    parts = split(ip, ':');
    if (parts.size() < 2) return v;
    for (std::string_view p : parts)
        if (p.size() > 4 || !all_of(p, is_hex)) return v;
    v.valid = true;
    return v;
}

// Callers pass at most three digits, so the value stays within 999 and cannot overflow; 010 runs
// through 0, 1, 10.
static s32 part_value(std::string_view part) {
    s32 value = 0;
    for (char c : part) value = value * 10 + (c - '0');
    return value;
}

// Dotted parts are compared as the numbers they are, so 010 and 10 are one byte.
static bool dotted_part_matches(std::string_view entry, std::string_view address) {
    if (entry == "*") return true;
    // A wildcard in the address itself is covered only by a wildcard in the entry.
    if (address == "*") return false;
    // The digit and length checks must come before part_value, which would turn other characters
    // into meaningless numbers. Parts that fail them are compared as text.
    bool numbers = !entry.empty() && entry.size() <= 3 && all_of(entry, is_digit) && !address.empty() &&
                   address.size() <= 3 && all_of(address, is_digit);
    return numbers ? part_value(entry) == part_value(address) : entry == address;
}

// Demanding length 16 gives the memcmp in find_match 16 bytes on both sides. Comparing bytes lets
// two spellings of one address match, such as ::1 and 0:0:0:0:0:0:0:1.
static bool colon_address(std::string_view text, Socket_Address *out) {
    return text.find(':') != std::string_view::npos && socket_address_from_text(text, out) && out->length == 16;
}

template <class Entry>
static Kiv_Firewall_Match find_match(const Array<Entry> &list, std::string_view ip, const Dideri_Time *now) {
    Kiv_Firewall_Match m;
    Array<std::string_view> parts = split(ip, '.');
    Socket_Address address;
    bool address_is_v6 = parts.size() != 4 && colon_address(ip, &address);
    for (const Entry &e : list) {
        // Whitelist entries have no time_expires, so this test exists only in the blacklist's
        // instance.
        if constexpr (requires { e.time_expires; }) {
            if (now && e.time_expires < *now) continue;
        }
        bool matches = false;
        if (parts.size() == 4) {
            Array<std::string_view> entry_parts = split(e.ip, '.');
            matches = entry_parts.size() == 4;
            for (size_t i = 0; matches && i < 4; i++) matches = dotted_part_matches(entry_parts[i], parts[i]);
        } else {
            Socket_Address entry_address;
            if (address_is_v6 && colon_address(e.ip, &entry_address))
                matches = memcmp(address.bytes, entry_address.bytes, 16) == 0;
            else
                matches = kiv_equals_nocase_ascii(e.ip, ip);
        }
        if (matches) {
            m.found = true;
            m.ip = e.ip;
            return m;
        }
    }
    return m;
}

Kiv_Firewall_Match kiv_firewall_is_whitelisted(const Kiv_Firewall &firewall, std::string_view ip) {
    if (is_built_in(ip)) return Kiv_Firewall_Match{true, ip};
    return find_match(firewall.whitelist, ip, nullptr);
}

// Expired entries may still lie in the list. They are passed over here, so a ban ends on time
// whether or not kiv_firewall_drop_expired has run.
Kiv_Firewall_Match kiv_firewall_is_blacklisted(const Kiv_Firewall &firewall, std::string_view ip) {
    Dideri_Time now = current_time();
    return find_match(firewall.blacklist, ip, &now);
}

bool kiv_firewall_admits(const Kiv_Firewall &firewall, std::string_view ip) {
    if (kiv_firewall_is_whitelisted(firewall, ip).found) return true;
    return !kiv_firewall_is_blacklisted(firewall, ip).found;
}

f64 kiv_get_blacklist_seconds_for_reason(Kiv_Blacklist_Reason reason) {
    return reason == Kiv_Blacklist_Reason::LOGIN_FAILED ? KIV_BLACKLIST_LOGIN_FAILED_SECONDS
                                                        : KIV_BLACKLIST_LONG_SECONDS;
}

f64 kiv_login_ban_seconds(s32 earlier_bans) {
    f64 seconds = KIV_LOGIN_BAN_FIRST_SECONDS;
    // Doubles once per earlier ban: 0 gives 300 seconds, 1 gives 600, 8 gives 76800, and 9 reaches
    // 153600, which is cut to 86400. Stopping at the limit keeps a huge count from looping on, and
    // a negative count gives the first length.
    for (s32 i = 0; i < earlier_bans && seconds < KIV_LOGIN_BAN_LONGEST_SECONDS; i++) seconds *= 2;
    return std::min(seconds, KIV_LOGIN_BAN_LONGEST_SECONDS);
}

Dideri_Time kiv_get_blacklist_time_for_reason(Kiv_Blacklist_Reason reason) {
    // The product needs 128 bits: the long span of 315360000000 seconds counted in femtoseconds is
    // far beyond a 64-bit integer.
    return dideri_from_value((__int128)(s64)kiv_get_blacklist_seconds_for_reason(reason) * FEMTOSECONDS_PER_SECOND);
}

Dideri_Time kiv_get_blacklist_expire_time(Kiv_Blacklist_Reason reason) {
    // The other reasons get one fixed instant instead of a sum with the current time, so entries
    // added at different moments carry the same expiry.
    if (reason != Kiv_Blacklist_Reason::LOGIN_FAILED) return FAR_EXPIRY;
    return dideri_add_seconds(current_time(), kiv_get_blacklist_seconds_for_reason(reason));
}

// ---- File -----------------------------------------------------------------------

static std::string firewall_path(std::string_view folder) {
    return std::string(folder) + std::string(KIV_FIREWALL_FILE);
}

bool kiv_firewall_save(const Kiv_Firewall &firewall, std::string_view folder) {
    std::string path = firewall_path(folder);
    if (!kiv_write_dv(path, firewall, "firewall")) {
        log_error("Failed to write %", path);
        return false;
    }
    return true;
}

Kiv_Firewall_Load kiv_firewall_load(Kiv_Firewall *firewall, std::string_view folder) {
    std::string path = firewall_path(folder);
    Kiv_Dv_File file = kiv_read_dv(path);
    if (!file.read && file.missing) return Kiv_Firewall_Load::MISSING;
    // Binary files and versions below 8 are refused, as no branch below reads them.
    bool ok = file.read && file.format == Dv_Format::TEXT && file.data_version >= 8;
    s64 offset = file.offset;
    if (ok && file.data_version >= CURRENT_DATA_VERSION) {
        ok = read_text(file.bytes, &offset, firewall, 0);
    } else if (ok) {
        Kiv_Firewall__dv8 old;
        ok = read_text(file.bytes, &offset, &old, 0);
        if (ok) kiv_firewall_upgrade_from_dv8(old, firewall, current_time());
    }
    ok = ok && dv_text_rest_is_blank(file.bytes, offset);
    // The reader takes a file cut short as far as it goes; our own writer
    // must give back exactly the text that was read.
    if (ok && file.data_version == CURRENT_DATA_VERSION) {
        std::string again;
        write_text(again, *firewall, "firewall", 0);
        // The comparison runs to the end of the file, so a missing tail and an extra one both
        // fail.
        ok = file.bytes.compare((size_t)file.offset, std::string::npos, again) == 0;
    }
    if (!ok) {
        // Part of the lists taken would lose the rest at the next save.
        log_error("Failed to read %", path);
        kiv_firewall_free(firewall);
        return Kiv_Firewall_Load::UNREADABLE;
    }
    bool dropped = kiv_firewall_drop_expired(firewall, current_time());
    bool upgraded = file.data_version < CURRENT_DATA_VERSION;
    if (upgraded || dropped) (void)kiv_firewall_save(*firewall, folder);  // logged; the lists stay in memory
    if (upgraded) kiv_log_file_upgrade(path, file.data_version);
    return Kiv_Firewall_Load::LOADED;
}

bool kiv_firewall_drop_expired(Kiv_Firewall *firewall, Dideri_Time now) {
    bool dropped = false;
    for (size_t i = 0; i < firewall->blacklist.size();) {
        if (firewall->blacklist[i].time_expires < now) {
            // The index stays put after a removal, because the entry brought in from the back has
            // not been tested yet. With expiries 5, 9, 3 and now 6, the 3 replaces the 5, is then
            // dropped itself, and the 9 remains.
            firewall->blacklist[i] = std::move(firewall->blacklist.back());
            firewall->blacklist.pop_back();
            dropped = true;
        } else {
            i++;
        }
    }
    return dropped;
}

void kiv_firewall_copy(Kiv_Firewall *dst, const Kiv_Firewall &src) {
    dst->whitelist = src.whitelist;
    dst->blacklist = src.blacklist;
    dst->failed_logins = src.failed_logins;
}

void kiv_firewall_free(Kiv_Firewall *firewall) { *firewall = Kiv_Firewall{}; }

// The source array ends up empty, since its strings have been moved out and its entries must not
// be used again.
template <class Entry> static void append_moving(Array<Entry> *list, Array<Entry> &entries) {
    for (Entry &e : entries) list->push_back(std::move(e));
    entries.clear();
}

void kiv_firewall_append_taking_memory_ownership(Kiv_Firewall *firewall, Array<Kiv_Whitelist_Entry> &entries) {
    append_moving(&firewall->whitelist, entries);
    firewall->is_dirty = true;
}
void kiv_firewall_append_taking_memory_ownership(Kiv_Firewall *firewall, Array<Kiv_Blacklist_Entry> &entries) {
    append_moving(&firewall->blacklist, entries);
    firewall->is_dirty = true;
}
void kiv_firewall_append_taking_memory_ownership(Kiv_Firewall *firewall, Array<Kiv_Failed_Login> &entries) {
    append_moving(&firewall->failed_logins, entries);
    firewall->is_dirty = true;
}

template <class Entry> static void remove_first(Array<Entry> *list, std::string_view ip) {
    if (ip.empty()) {
        Array<Entry>().swap(*list);
        return;
    }
    for (size_t i = 0; i < list->size(); i++) {
        if ((*list)[i].ip == ip) {
            (*list)[i] = std::move(list->back());
            list->pop_back();
            return;
        }
    }
}

void kiv_firewall_update(Kiv_Firewall *firewall, std::string_view ip, bool is_adding, bool to_whitelist) {
    if (!firewall) return;
    // Set even when a removal finds nothing, which costs the view no more than a needless rebuild.
    firewall->is_dirty = true;
    if (is_adding && to_whitelist) {
        // No search for an equal entry is made, so adding an address twice lists it twice and
        // takes two removals to undo.
        firewall->whitelist.push_back(Kiv_Whitelist_Entry{std::string(ip)});
    } else if (is_adding) {
        Kiv_Blacklist_Entry e;
        e.ip = std::string(ip);
        e.time_expires = kiv_get_blacklist_expire_time(Kiv_Blacklist_Reason::MANUALLY_ADDED);
        e.reason = Kiv_Blacklist_Reason::MANUALLY_ADDED;
        firewall->blacklist.push_back(std::move(e));
    } else if (to_whitelist) {
        remove_first(&firewall->whitelist, ip);
    } else {
        remove_first(&firewall->blacklist, ip);
    }
}
