#pragma once
// The "Server Firewall" panel: the server's white- and blacklist as the
// shown client fetched them, filtered by address, with entries added and
// removed through queued requests (the server takes them from an admin
// only). One state for the whole GUI, made on the first draw and kept.
#include "users/Kiv_Firewall.h"

struct Kiv_Client;
struct Kiv_User;

struct Kiv_Gui_Server_Firewall_Panel {
    char whitelist_input_buffer[66] = {};
    char blacklist_input_buffer[66] = {};
    bool firewall_requested = false;
    bool show_auto_blacklisted = false;
    char filter_buffer[128] = {};
    std::string filter;  // trimmed of blanks
    // Positions in the client's copy of the entries that match the filter,
    // rebuilt whenever the copy changed: they are never used on another copy.
    Array<s64> filtered_whitelist;
    Array<s64> filtered_blacklist;
    s64 num_auto_blacklisted = 0;
};
extern Kiv_Gui_Server_Firewall_Panel *gui_server_firewall_panel;

// The entries of the lists whose address holds any of the filter's terms
// (split at single spaces, each trimmed; empty ones dropped), and the count
// of blacklist entries the server added by itself (with or without a filter).
struct Kiv_Gui_Firewall_Filtered {
    Array<s64> whitelist;
    Array<s64> blacklist;
    s64 num_auto_blacklisted = 0;
};
Kiv_Gui_Firewall_Filtered kiv_gui_firewall_filter(const Kiv_Firewall &firewall, std::string_view filter);

// "Add" takes a valid address that no entry of the list covers yet; found
// names the covering entry.
struct Kiv_Gui_Firewall_Add {
    bool enabled = false;
    std::string found;
};
// Why the user may not see or change the server's lists (the server refuses
// anyone but an administrator); empty when he may.
std::string_view kiv_gui_firewall_notice_tprint(bool connected, const Kiv_User *user);
Kiv_Gui_Firewall_Add kiv_gui_firewall_can_add(const Kiv_Firewall &firewall, std::string_view ip, bool to_whitelist);

void kiv_gui_server_firewall_filter(Kiv_Client *client);
// Queues the fetch that refills the client's copy (emptied at once).
void kiv_gui_server_firewall_fetch(Kiv_Client *client);
void kiv_gui_server_firewall_panel(Kiv_Client *client);
