#pragma once
// The certificates a client has accepted, one per server address: the first
// handshake with an address pins what the server showed, later ones must
// show the same.
#include "Base/Types.h"
#include "Ssl_Certificate/Ssl_Certificate.h"

// 0 when the fingerprint is the pinned one or has just been pinned;
// KIV_SSL_ERR_CERTIFICATE_CHANGED (logged) when another one is pinned.
int kiv_network_check_pin(std::string_view host, std::string_view port, const Ssl_Fingerprint &fingerprint);
