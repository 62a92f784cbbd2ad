#pragma once
// The question the accept step asks before it admits a peer, answered by
// the firewall the server has put in place.
#include <string_view>

struct Kiv_Firewall;

// The firewall that answers from now on; null admits every peer.
void kiv_firewall_check_use(const Kiv_Firewall *firewall);
// Whether a peer at this address (its numeric text) may connect.
bool kiv_firewall_allows(std::string_view address);
