#pragma once
// The question the accept step asks before it admits a peer.
#include <string_view>

// Whether a peer at this address (its numeric text) may connect. For now
// every peer is admitted; the white- and blacklist rules take this place.
bool kiv_firewall_allows(std::string_view address);
