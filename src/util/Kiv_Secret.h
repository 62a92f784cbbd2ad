#pragma once
// Sealing small secrets (a bot workspace's token) for files that other
// programs of the same user may read: AES-256-GCM under a key of this user,
// kept in a file only its owner can read. A copied workspace.cfg alone gives
// nothing away.
#include "Base/Types.h"

// The key file, created on first use (mode 0600). Set once at start-up.
void kiv_secret_set_key_path(std::string_view path);

// "k1:" then hex of nonce, ciphertext and tag. False (logged) when the key
// cannot be had.
bool kiv_secret_seal(u64 value, std::string *sealed);
// False for anything that was not sealed with this user's key.
bool kiv_secret_open(std::string_view sealed, u64 *value);
